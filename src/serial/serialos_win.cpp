// Windows: COM names (\\.\COMn from COM10 up), one program a port, and RTS toggled by the driver
// (RTS_CONTROL_TOGGLE) for RS-485 mode.

#include "portmap.h"
#include "serialos.h"

#include <QRegularExpression>
#include <QSerialPort>

#include <windows.h> // with NOMINMAX and WIN32_LEAN_AND_MEAN from CMake

namespace {

// Qt's regular expressions keep a JIT stack per thread in a thread_local of Qt's DLL. With the
// MinGW runtime, a process in which two or more threads of its own ran a match can then hang at
// exit, in the thread-exit bookkeeping of that thread_local; the port listing tries every COM port
// on a thread of its own, each naming its port with a match. Without the JIT, matching leaves no
// per-thread state behind. Set before main(): Qt reads it once, at the first pattern it compiles.
// A value the user set is kept.
const bool regexJitOff = [] {
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
    return true;
}();

} // namespace

namespace serialos {

// Another COM port under this number ("COM3=COM12"); devices have no paths on Windows.
QString deviceRefusal(const QString &device)
{
    static const QRegularExpression com(QStringLiteral("^COM[1-9][0-9]*$"), QRegularExpression::CaseInsensitiveOption);
    return com.match(device).hasMatch() ? QString()
                                        : QStringLiteral("not a COM port, tcp://host:port or mbtcp://host[:port]");
}

// Number n is COMn: the system's list is not walked.
QStringList systemDevices() { return {}; }

QString defaultDevice(int number) { return QStringLiteral("COM%1").arg(number); }

QString openName(const QString &device) { return PortMap::windowsDevicePath(device); }

bool isPtyDevice(const QString &) { return false; }

bool deviceMissing(const QString &) { return false; }

// Windows opens a COM port for one program at a time anyway.
bool heldByAnotherProgram(const QString &) { return false; }

bool holdDevice(QSerialPort &) { return true; }

// Windows opens a COM port for one program at a time and answers any other with "access denied".
port::Failure::Kind permissionFailure(const QString &) { return port::Failure::Kind::InUse; }

bool dialoutRemedy() { return false; }

// Some virtual ports (a pty behind Wine's COM port, some null-modem emulators) have no modem
// lines and cannot be told apart from real ones: there only a device that went away fails.
bool lacksModemLines(bool, bool deviceFailed) { return !deviceFailed; }

// The driver raises RTS while bytes go out and drops it once they are gone; it has no delays.
bool setRs485(QSerialPort &serial, const SioLineControl &control, SioOpenNote &note, std::function<void()> *,
              QString *why)
{
    const HANDLE handle = serial.handle();
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        *why = qt_error_string();
        return false;
    }
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    if (!SetCommState(handle, &dcb)) {
        *why = qt_error_string();
        return false;
    }
    note.rs485DelaysDropped = control.delayBeforeMs > 0 || control.delayAfterMs > 0;
    return true;
}

void askLowLatency(QSerialPort &, const QString &, bool, SioOpenNote &) {}

bool drain(QSerialPort &) { return false; }

// The device control block's fParity: the driver checks parity and flags errors.
bool setParityCheck(QSerialPort &serial, int parity)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(serial.handle());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        return false;
    dcb.fParity = parity != 0 ? TRUE : FALSE;
    return SetCommState(handle, &dcb) != 0;
}

} // namespace serialos
