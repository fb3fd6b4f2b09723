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
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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
// Rs485Refused: the device opened but its driver would not take RS-485 mode (a pseudo-terminal,
// a plain UART driver); RtsRefused: it would not set its RTS line for RTS toggling. In both the
// port was closed again and nothing was sent; sio_openErrorText gives the system's words.
enum class SioOpenError { None, NotFound, InUse, NoPermission, Other, HostNotFound, Refused, ConnectTimeout, DeviceError,
                          Rs485Refused, RtsRefused };

// Opens a port; a serial device gets the line control of sio_setLineControl.
int sio_open(int port);
// Whether the port opens, without touching its line: opened and closed again at once (listing
// the ports that open). SIO_OK or what sio_open would return.
int sio_probe(int port);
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
// The mode that holds on a port: the process's, but off on a gateway's port (mbtcp://), whose
// replies are the gateway's MBAP frames: the line and its echo stay on the gateway's side.
echo::Mode sio_echoMode(int port);
// What the open port has learned of its line's echo; Unknown until an exchange showed it.
echo::Known sio_echoKnown(int port);
void sio_setEchoKnown(int port, echo::Known known);

// Who turns an RS-485 line between sending and listening, and how soon a USB adapter hands over
// what it received, for every serial device the process opens from then on. A device server's
// or a gateway's port (tcp://, mbtcp://) drives its own line and is left alone.
//   rs485       the driver's RS-485 mode: RTS up while it sends, delayBeforeMs before the first
//               bit and delayAfterMs after the last (Linux: TIOCSRS485, put back as it was at
//               close; Windows: RTS_CONTROL_TOGGLE, which has no delays). A driver that refuses
//               fails the open (SioOpenError::Rs485Refused).
//   rtsToggle   the same done here, for converters driven by RTS on drivers without that mode:
//               RTS up, write, wait until the last bit has left the PC, RTS down. RTS rests low.
//               A pseudo-terminal has no RTS: there only the wait is kept.
//   lowLatency  a USB adapter's driver is asked to hand over received bytes at once instead of
//               when its latency timer runs out (Linux: ASYNC_LOW_LATENCY). A refusal is a note
//               (sio_takeOpenNote), not a failure.
// RS-485 mode and RTS toggling exclude each other; with both set RS-485 mode is used.
struct SioLineControl
{
    static constexpr int MaxDelayMs = 100; // Linux cuts longer RTS delays to 100 ms
    bool rs485 = false;
    int delayBeforeMs = 0;
    int delayAfterMs = 0;
    bool rtsToggle = false;
    bool lowLatency = true;
};
void sio_setLineControl(const SioLineControl &control);
SioLineControl sio_lineControl();

// The line control the settings store asks for: Config/RS485, Config/RS485DelayBeforeMs,
// Config/RS485DelayAfterMs, Config/RtsToggle, Config/LowLatency (true/false, on/off, yes/no or
// 1/0; delays 0..100 ms).
// A value the key does not take keeps the default and is put into `refused` (key -> an English
// sentence naming the key and the value); Config/RtsToggle beside Config/RS485 is refused too.
SioLineControl sio_lineControlFromSettings(QMap<QString, QString> *refused = nullptr);
// A switch of the settings or the command line: true/false, on/off, yes/no, 1/0; nothing for
// other text.
std::optional<bool> sio_switchFromText(const QString &text);
// An RTS delay in ms from text: 0..SioLineControl::MaxDelayMs; nothing for other text.
std::optional<int> sio_delayFromText(const QString &text);

// What sio_open did to a serial device's line beyond opening it, for the program to tell.
struct SioOpenNote
{
    enum class LowLatency {
        NotAsked,  // not a USB adapter, not on Linux, or not wanted
        AlreadyOn, // the driver had it on
        Set,
        Ignored,   // the driver took the request and kept nothing: the adapter has no such timer
        Refused,   // lowLatencyWhy says why; the adapter answers after its latency timer
    };
    bool rs485 = false;              // RS-485 mode is on, with these delays as the driver took them
    int delayBeforeMs = 0;
    int delayAfterMs = 0;
    bool rs485DelaysDropped = false; // delays were asked for where the driver has none (Windows)
    bool rtsToggle = false;
    bool noRtsLine = false;          // RTS toggling on a device without RTS: only the wait is kept
    bool networkPort = false;        // direction control asked for on a tcp:// or mbtcp:// port, left alone
    LowLatency lowLatency = LowLatency::NotAsked;
    QString lowLatencyWhy;
};
// What the last sio_open of the port did; given once, a default note afterwards.
SioOpenNote sio_takeOpenNote(int port);
// The note as lines for a program's trace (rv42ctl -v), `portName` naming the port: one for each
// thing done or refused ("rs485: on (delays 0/0 ms)", "low latency: COM1 (/dev/ttyUSB0) refused
// it (Operation not permitted); ..."), none when nothing was asked.
QStringList sio_openNoteLines(const SioOpenNote &note, const QString &portName);

// Whether a serial device sits on USB: from its sysfs device (the target of
// /sys/class/tty/NAME/device, empty when there is none), else from its name (ttyUSB*, ttyACM*).
bool sio_isUsbSerial(const QString &deviceName, const QString &sysfsDevice);
// What asking a USB adapter for low latency came to, from the system's error numbers of reading
// the driver's flags (TIOCGSERIAL) and of writing them (TIOCSSERIAL), 0 for success, and the
// flag as read before and after. `why` gets the reason of a refusal.
SioOpenNote::LowLatency sio_lowLatencyOutcome(int readError, bool wasOn, int writeError, bool keptOn, QString *why);

// While a batch runs, the port map is built once instead of at every sio_open.
class SioBatch
{
public:
    SioBatch();
    ~SioBatch();
    SioBatch(const SioBatch &) = delete;
    SioBatch &operator=(const SioBatch &) = delete;
};
