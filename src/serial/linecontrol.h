#pragma once
// How the process drives its lines, set once by a front end for every port it opens: who turns
// an RS-485 line between sending and listening, a USB adapter's latency, and whether the line
// echoes each request; and what a port's transport reports below the RTU frames (a gateway's
// MBAP frames, drops and reconnections) for a program's trace.

#include "echo.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Who turns an RS-485 line between sending and listening, and how soon a USB adapter hands over
// what it received, for every serial device the process opens from then on. A device server's
// or a gateway's port (tcp://, mbtcp://) drives its own line and is left alone.
//   rs485       the driver's RS-485 mode: RTS up while it sends, delayBeforeMs before the first
//               bit and delayAfterMs after the last (Linux: TIOCSRS485, put back as it was at
//               close; Windows: RTS_CONTROL_TOGGLE, which has no delays). A driver that refuses
//               fails the open (port::Failure::Kind::Rs485Refused).
//   rtsToggle   the same done here, for converters driven by RTS on drivers without that mode:
//               RTS up, write, wait until the last bit has left the PC, RTS down. RTS rests low.
//               A pseudo-terminal has no RTS: there only the wait is kept.
//   lowLatency  a USB adapter's driver is asked to hand over received bytes at once instead of
//               when its latency timer runs out (Linux: ASYNC_LOW_LATENCY). A refusal is a note
//               (SioOpenNote), not a failure.
//   checkParity a listener's: with parity, the receiver checks it (INPCK), so that a character
//               whose parity is wrong never passes for a sound one: a listener at even parity on
//               an odd line hears no frame. A master's ports keep the library's default.
// RS-485 mode and RTS toggling exclude each other; with both set RS-485 mode is used.
struct SioLineControl
{
    static constexpr int MaxDelayMs = 100; // Linux cuts longer RTS delays to 100 ms
    bool rs485 = false;
    int delayBeforeMs = 0;
    int delayAfterMs = 0;
    bool rtsToggle = false;
    bool lowLatency = true;
    bool checkParity = false;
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

// What opening a serial device did to its line beyond opening it, for the program to tell.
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

// The line's echo of each request (echo.h): on, off, or learned once per open port (auto, the
// default), for every port of the process. A gateway's port has none whatever is set here.
void sio_setEchoMode(echo::Mode mode);
echo::Mode sio_echoMode();

// Frames a gateway port dropped since it opened, by why.
struct SioGatewayCounts
{
    int otherTransaction = 0; // late replies to earlier requests
    int otherUnit = 0;
    int badLength = 0;
    int badProtocol = 0;
    int cut = 0; // frames that never came whole
    int total() const { return otherTransaction + otherUnit + badLength + badProtocol + cut; }
};

// What a port's transport does below the RTU frames, for a program's trace (rv42ctl -v): the
// MBAP frames sent to and taken from a gateway, those dropped (`note` says why) and reconnections.
enum class SioTraceKind { GatewaySent, GatewayReceived, GatewayDropped, Reconnected };
using SioTrace = std::function<void(SioTraceKind kind, const QByteArray &bytes, const QString &note)>;
