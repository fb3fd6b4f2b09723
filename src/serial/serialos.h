#pragma once
// What a serial device needs of its operating system beyond Qt Serial Port: one file for each
// system, chosen by CMake (serialos_linux.cpp, serialos_win.cpp, and serialos_other.cpp, which
// refuses what it cannot do). Used by the serial device's transport and the port facts only.

#include "linecontrol.h"
#include "portfacts.h"

#include <QString>
#include <QStringList>

#include <functional>

class QSerialPort;

namespace serialos {

// What the port map needs of the system.
// Why a device text that is not a network address is not taken, or nothing when it is: an
// absolute device path free of control characters (Linux), COMn (Windows).
QString deviceRefusal(const QString &device);
// The serial devices the system reports; none where a number stands for its port anyway.
QStringList systemDevices();
// What a number stands for when nothing maps it: COMn on Windows, nothing elsewhere.
QString defaultDevice(int number);

// The name Qt opens the device by (Windows: "\\.\COM10" from COM10 up).
QString openName(const QString &device);
// Whether the device is a pseudo-terminal.
bool isPtyDevice(const QString &device);
// Whether the device is plainly not there (a device path that names nothing); false where only
// the open can tell (Windows).
bool deviceMissing(const QString &device);
// Whether a running program holds the device's lock file, whatever the lock's age.
bool heldByAnotherProgram(const QString &device);
// Takes the open device for this program alone where the system can say so; false when another
// program holds it.
bool holdDevice(QSerialPort &serial);
// What Qt's "permission denied" on opening the device means here: another program's hold, or
// no right to open it.
port::Failure::Kind permissionFailure(const QString &device);
// Whether joining the group dialout is what gives a user the right to open serial devices.
bool dialoutRemedy();
// Whether a failure to set DTR or RTS means only that the device has no modem lines: a
// pseudo-terminal has none, nor have some virtual ports on Windows, which cannot be told apart
// from real ones there. `deviceFailed`: the device reported an error that ends it.
bool lacksModemLines(bool pty, bool deviceFailed);
// Puts the driver into RS-485 mode (RTS up while it sends), noting in `note` what it took.
// False, with the system's words in `why`, when it will not. `restore` gets what puts the
// driver's settings back as they were, where there is anything to put back.
bool setRs485(QSerialPort &serial, const SioLineControl &control, SioOpenNote &note, std::function<void()> *restore,
              QString *why);
// Asks a USB adapter's driver to hand over received bytes at once; what came of it goes into
// `note`. Nothing for other devices.
void askLowLatency(QSerialPort &serial, const QString &device, bool pty, SioOpenNote &note);
// Has the receiver check the parity of what comes in (on: INPCK, odd with PARODD), a character
// with a parity error dropped; off: no check. False where the system refuses.
bool setParityCheck(QSerialPort &serial, int parity);
// Waits until the last bit written has left the PC, where the driver can tell; false where it
// cannot (the caller waits the bytes' wire time instead).
bool drain(QSerialPort &serial);

} // namespace serialos
