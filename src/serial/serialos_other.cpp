// Systems without a file of their own: what Qt Serial Port does alone. RS-485 mode is refused,
// pseudo-terminals are not told apart, and the lock files are Qt's.

#include "serialos.h"

#include <QSerialPort>
#include <QSerialPortInfo>

namespace serialos {

QString deviceRefusal(const QString &device)
{
    if (device.isEmpty())
        return QStringLiteral("no device");
    if (!device.startsWith(QLatin1Char('/')))
        return QStringLiteral("not an absolute device path, tcp://host:port or mbtcp://host[:port]");
    for (const QChar ch : device) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F || ch == QChar::ReplacementCharacter)
            return QStringLiteral("the path holds characters no device name has");
    }
    return {};
}

QStringList systemDevices()
{
    QStringList system;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        system.append(info.systemLocation());
    return system;
}

QString defaultDevice(int) { return {}; }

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
