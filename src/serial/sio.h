#pragma once
// Serial library calls as the port object uses them, implemented over QSerialPort.
// Port numbers 1..100 name devices through the port map (portmap.h). A port mapped to a serial
// device server (tcp://host:port) is a TCP connection carrying the line's bytes unchanged: its
// line settings are accepted and left to the server, and a dropped connection is a device gone.
// A port mapped to a Modbus TCP gateway (mbtcp://host[:port]) is a TCP connection too, whose
// frames are converted here (sio_isGateway): above this layer every port speaks RTU.
// Every call returns 0 (SIO_OK) on success and a negative code on failure, except where noted.

#include "echo.h"

#include <QByteArray>
#include <QString>

#include <functional>

enum SioResult {
    SIO_OK = 0,
    SIO_BADPORT = -1,    // number outside 1..100, no device mapped to it, or port not open
    SIO_OPENFAIL = -2,   // the device exists but did not open (see sio_openError)
    SIO_BADPARM = -3,    // a setting the device cannot take
    SIO_NODEVICE = -4,   // the device went away while open (adapter unplugged, peer gone)
    SIO_WRITETIMEOUT = -5,
};

// Why the last sio_open of a port failed. DeviceError: the device is there but the system would
// not open it, for a reason sio_openErrorText gives. The last three are a network port's
// (tcp://, mbtcp://): its host name is unknown, it refused the connection, or it did not answer
// within the connect time-out (the setting Ports/ConnectTimeoutMs, 3000 ms by default). Other
// is left to the caller: a port that opened and did not take its settings.
enum class SioOpenError { None, NotFound, InUse, NoPermission, Other, HostNotFound, Refused, ConnectTimeout, DeviceError };

int sio_open(int port);
int sio_close(int port);                          // also for ports that are not open
int sio_ioctl(int port, int baudCode, int mode);  // mode = parity | data bits | stop bits codes
int sio_flowctrl(int port, int mode);
int sio_DTR(int port, int mode);
int sio_RTS(int port, int mode);
long sio_getbaud(int port);                       // bits per second now set, <= 0 when unknown
int sio_SetWriteTimeouts(int port, unsigned long timeoutMs);
int sio_GetWriteTimeouts(int port, unsigned long *timeoutMs);
int sio_write(int port, const char *buf, int len);  // bytes written, or a negative code
int sio_read(int port, char *buf, int len);         // bytes read (0: nothing), or a negative code

// Our additions: why an open failed, the device behind a number, and whether it is a pseudo-terminal.
SioOpenError sio_openError(int port);
// The system's words for the last failed sio_open of a port ("Invalid function.").
QString sio_openErrorText(int port);
QString sio_device(int port);
bool sio_isPty(int port);
// Whether the port is (or names) a TCP address: a serial device server's or a gateway's.
bool sio_isNetwork(int port);
// Whether the port is (or names) a Modbus TCP gateway (mbtcp://). Such a port takes and gives
// RTU frames like any other: sio_write takes a whole request frame (CRC included) and sends it
// as MBAP, sio_read gives the reply to it as the RTU frame the module sent (the CRC computed
// anew). A frame that does not answer the request awaiting a reply (another transaction id,
// another unit id, a length that does not fit, a protocol id other than 0) is dropped and
// counted. A gateway that closes the connection while no reply is awaited is connected to again
// at the next request; while a reply is awaited, a closed connection is a device gone.
bool sio_isGateway(int port);

struct SioGatewayCounts
{
    int otherTransaction = 0; // late replies to earlier requests
    int otherUnit = 0;
    int badLength = 0;
    int badProtocol = 0;
    int cut = 0; // frames that never came whole
    int total() const { return otherTransaction + otherUnit + badLength + badProtocol + cut; }
};
// The frames a gateway port dropped since it opened.
SioGatewayCounts sio_gatewayCounts(int port);
// Whether the connection to a gateway was made anew since the last call (the gateway had closed
// it while idle).
bool sio_takeReconnected(int port);

// What a port's transport does below the RTU frames, for a program's trace (rv42ctl -v): the
// MBAP frames sent to and taken from a gateway, those dropped (`note` says why) and reconnections.
enum class SioTraceKind { GatewaySent, GatewayReceived, GatewayDropped, Reconnected };
using SioTrace = std::function<void(SioTraceKind kind, const QByteArray &bytes, const QString &note)>;
// Called on the thread that uses the port, until it closes.
void sio_setTrace(int port, SioTrace trace);

// Waits up to timeoutMs for received bytes, without an event loop (programs that block on the
// line): 1 when bytes are waiting for sio_read, 0 when none came in time, or a negative code
// (SIO_NODEVICE when the device went away).
int sio_waitRead(int port, int timeoutMs);

class QIODevice;
// The open port's stream, for its readyRead signal: a program with an event loop learns at once
// that bytes arrived instead of asking at intervals. Read them with sio_read, never from the
// stream itself. nullptr when the port is not open; the stream goes when the port closes.
QIODevice *sio_stream(int port);

// A number for a device given by its path: the port map's number when the settings store or
// RV42_PORTS map the device (the system's ports are not walked for it),
// else a number of this process's own beyond the map's range (from 101), which sio_open and
// sio_device accept like a mapped one. 0 for an empty path.
int sio_portForDevice(const QString &device);

// The line's echo of each request (echo.h): on, off, or learned once per open port (auto, the
// default), for every port of the process. Whoever reads a reply cuts the echo off with
// echo::cut and tells the port what it learned.
void sio_setEchoMode(echo::Mode mode);
echo::Mode sio_echoMode();
// What the open port has learned of its line's echo; Unknown until an exchange showed it.
echo::Known sio_echoKnown(int port);
void sio_setEchoKnown(int port, echo::Known known);

// While a batch runs, the port map is built once instead of at every sio_open.
class SioBatch
{
public:
    SioBatch();
    ~SioBatch();
    SioBatch(const SioBatch &) = delete;
    SioBatch &operator=(const SioBatch &) = delete;
};
