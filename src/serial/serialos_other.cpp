// Systems without a file of their own: what Qt Serial Port does alone. RS-485 mode is refused,
// pseudo-terminals are not told apart, and the lock files are Qt's.

#include "serialos.h"

#include <QSerialPort>

namespace serialos {

QString openName(const QString &device) { return device; }

bool isPtyDevice(const QString &) { return false; }

bool heldByAnotherProgram(const QString &) { return false; }

bool holdDevice(QSerialPort &) { return true; }

port::Failure::Kind permissionFailure(const QString &) { return port::Failure::Kind::NoPermission; }

bool dialoutRemedy() { return false; }

bool lacksModemLines(bool pty, bool) { return pty; }

bool setRs485(QSerialPort &, const SioLineControl &, SioOpenNote &, std::function<void()> *, QString *why)
{
    *why = QStringLiteral("not available on this system");
    return false;
}

void askLowLatency(QSerialPort &, const QString &, bool, SioOpenNote &) {}

bool drain(QSerialPort &) { return false; }

} // namespace serialos
