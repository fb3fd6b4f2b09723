// What the port map needs of a system with device paths (Linux and the other Unix systems): the
// serial devices Qt Serial Port finds, named by absolute paths.

#include "serialos.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <termios.h>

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

bool deviceMissing(const QString &device) { return !QFileInfo::exists(device); }

// Qt sets PARENB and IGNPAR but leaves INPCK off, so that a character of the wrong parity
// passes as sound. A pseudo-terminal keeps INPCK and PARODD though not PARENB.
bool setParityCheck(QSerialPort &serial, int parity)
{
    const int fd = int(serial.handle());
    termios t {};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    if (parity == 0) {
        t.c_iflag &= ~tcflag_t(INPCK);
    } else {
        t.c_iflag |= INPCK;
        if (parity == 1)
            t.c_cflag |= PARODD;
        else
            t.c_cflag &= ~tcflag_t(PARODD);
    }
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace serialos
