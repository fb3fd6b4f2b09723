#pragma once
// Serial library calls as the port object uses them, and what the RTU master adds to them.
// Port numbers 1..100 name devices through the port map (portmap.h); a number stands for a
// transport once open (transport.h): a serial device, a serial device server (tcp://host:port),
// whose line settings are left to the server, or a Modbus TCP gateway (mbtcp://host[:port]),
// whose frames are converted below this layer, so that above it every port speaks RTU.
// Every call returns 0 (SIO_OK) on success and a negative code on failure, except where noted.
//
// A port is open only for the thread that opened it: to any other thread it is not open, and a
// second open of its number fails.
//
// For the serial stand-in and the master; the front ends go through the port object (ccomm.h),
// the master, the port facts (portfacts.h) and the line control (linecontrol.h).

#include "echo.h"
#include "linecontrol.h"
#include "portfacts.h"

#include <QByteArray>
#include <QString>

#include <optional>

enum SioResult {
    SIO_OK = 0,
    SIO_BADPORT = -1,    // number outside 1..100, no device mapped to it, or port not open
    SIO_OPENFAIL = -2,   // the device exists but did not open (see sio_failure)
    SIO_BADPARM = -3,    // a setting the device cannot take
    SIO_NODEVICE = -4,   // the device went away while open (adapter unplugged, peer gone)
    SIO_WRITETIMEOUT = -5,
};

// Opens a port; a serial device gets the line control of sio_setLineControl.
int sio_open(int port);
// Opens a port without that line control (no direction control, no latency asked for): the line
// of another instrument than the module, or a look whether the port opens.
int sio_openPlain(int port);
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

// Our additions.

// Opens the port the facts name, by their device (its number is not looked up again), as
// sio_open does; `plain` as sio_openPlain.
int sio_openFacts(const port::Facts &port, bool plain = false);

// Opens the port the facts name to listen to its line: without direction control, a USB
// adapter asked for low latency as the process's line control says (a listener's times matter).
int sio_openListening(const port::Facts &port);

// Opens a port to listen to its line and never to send: the PC's line settings, no flow
// control, DTR up and RTS down, so that a converter whose direction follows RTS stays
// receiving. Fails as sio_openLine does.
port::Failure sio_openListener(const port::Facts &port, const port::LineSettings &line);

// The one opener of a line, for the port object, the RTU master and a meter's line: opens the
// port the facts name and puts the PC's line settings on it: the rate's code and the mode of
// sio_ioctl, no flow control, DTR and RTS up, and a write time-out of three characters (at
// least 100 ms). A rate the PC's port has no code for fails as BadRate before anything is
// opened. On any failure the port is closed again; a device that opened and refused the
// settings fails as Settings.
port::Failure sio_openLine(const port::Facts &port, const port::LineSettings &line, bool plain = false);
// The library's mode for 8 data bits and the line's parity and stop bits, and the parity and
// stop bits of a mode (nothing for a mode the ports cannot take: other data bits, mark or
// space parity): the one place where the mode's bits are made and read.
int sio_lineMode(const port::LineSettings &line);
std::optional<port::LineSettings> sio_modeLine(int mode);

// Whether the port opens, without touching its line: opened and closed again at once (listing
// the ports that open). SIO_OK or what sio_open would return.
int sio_probe(int port);
// Why the last sio_open of a port failed; ok() after one that did not.
port::Failure sio_failure(int port);
// What the last sio_open of the port did to its line; given once, a default note afterwards.
SioOpenNote sio_takeOpenNote(int port);
// The system's words for the last sio_write of the port that failed; empty where it said nothing.
QString sio_writeErrorText(int port);

// Waits up to timeoutMs for received bytes, without an event loop (programs that block on the
// line): 1 when bytes are waiting for sio_read, 0 when none came in time, or a negative code
// (SIO_NODEVICE when the device went away).
int sio_waitRead(int port, int timeoutMs);

class QIODevice;
// The open port's stream, for its readyRead signal: a program with an event loop learns at once
// that bytes arrived instead of asking at intervals. Read them with sio_read, never from the
// stream itself. nullptr when the port is not open; the stream goes when the port closes.
QIODevice *sio_stream(int port);

// What the port's transport does below the RTU frames; called on the thread that uses the port,
// until it closes.
void sio_setTrace(int port, SioTrace trace);
// The frames a gateway port dropped since it opened.
SioGatewayCounts sio_gatewayCounts(int port);
// Whether the connection to a gateway was made anew since the last call (the gateway had closed
// it while idle).
bool sio_takeReconnected(int port);

// How the port reaches its line: an open port's transport says, else its device's text.
port::Link sio_link(int port);

// The echo mode that holds on a port: the process's (sio_setEchoMode), but off on a gateway's
// port (mbtcp://), whose replies are the gateway's MBAP frames: the line and its echo stay on
// the gateway's side.
echo::Mode sio_echoMode(int port);
// What the open port has learned of its line's echo; Unknown until an exchange showed it.
echo::Known sio_echoKnown(int port);
void sio_setEchoKnown(int port, echo::Known known);
// What came back after `request` with the line's echo cut off (echo::cut in the port's mode),
// keeping for the open port what the exchange showed of its echo. The one place where an
// exchange learns the echo: the master, the window's round trip and the port search use it.
echo::Cut sio_cutEcho(int port, const QByteArray &request, const QByteArray &received, bool final);
