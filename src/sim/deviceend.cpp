/*
 * Carries the line's bytes over a QSerialPort that exists only between a successful open() and the
 * next close(). Incoming bytes leave through the received signal, and write() does nothing without
 * a port. open() and setLink() both store the settings and leave the UART to apply().
 */
#include "deviceend.h"

#include <QSerialPort>

namespace sim {

DeviceEnd::DeviceEnd(const QString &device, QObject *parent) : LineEnd(parent), m_device(device) {}

DeviceEnd::~DeviceEnd()
{
    close();
}

bool DeviceEnd::open(const LinkSettings &link, QString *error)
{
    m_port = new QSerialPort(m_device, this);
    m_link = link;
    // The port is not open yet, so this only stores the settings in QSerialPort, which its open()
    // then uses.
    apply();
    if (!m_port->open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open %1: %2").arg(m_device, m_port->errorString());
        delete m_port;
        m_port = nullptr;
        return false;
    }
    apply();
    connect(m_port, &QSerialPort::readyRead, this, [this] { emit received(m_port->readAll()); });
    return true;
}

void DeviceEnd::close()
{
    if (!m_port)
        return;
    m_port->close();
    delete m_port;
    m_port = nullptr;
}

void DeviceEnd::write(const QByteArray &bytes, bool)
{
    if (m_port)
        m_port->write(bytes);
}

void DeviceEnd::setLink(const LinkSettings &link)
{
    m_link = link;
    apply();
}

void DeviceEnd::apply()
{
    if (!m_port)
        return;
    if (m_port->isOpen()) {
        // Let the echo leave under the old settings before the line changes.
        m_port->waitForBytesWritten(200);
        // The wait above hands Qt's buffer to the driver; this waits for the driver to send it.
        drain();
    }
    m_port->setBaudRate(baudForCode(m_link.baudCode));
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(m_link.parityCode == 1   ? QSerialPort::OddParity
                      : m_link.parityCode == 2 ? QSerialPort::EvenParity
                                               : QSerialPort::NoParity);
    m_port->setStopBits(m_link.stopBitsCode == 0 ? QSerialPort::OneStop : QSerialPort::TwoStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
}

} // namespace sim
