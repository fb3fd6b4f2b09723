// A serial device server (tcp://host:port): a TCP connection carrying the line's bytes unchanged
// both ways. The server holds the line settings; the rate set here only times the waits. A
// dropped connection is a device gone.

#include "netlink.h"
#include "sio.h"
#include "transport.h"

#include <QTcpSocket>

namespace {

class DeviceServer final : public Transport
{
public:
    DeviceServer(QString host, quint16 port) : m_host(std::move(host)), m_port(port) {}
    ~DeviceServer() override { close(); }

    port::Failure open(const SioLineControl &control) override
    {
        port::Failure f;
        m_tcp = netlink::connectTo(m_host, m_port, &f);
        if (!m_tcp)
            return f;
        QTcpSocket *raw = m_tcp.get();
        QObject::connect(raw, &QTcpSocket::disconnected, raw, [this] { m_gone = true; });
        QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::SocketTimeoutError)
                m_gone = true;
        });
        m_note.networkPort = control.rs485 || control.rtsToggle;
        return f;
    }
    void close() override
    {
        if (m_tcp)
            m_tcp->abort();
    }
    int setLine(qint32 rate, int, bool) override
    {
        m_rate = rate;
        return SIO_OK;
    }
    qint32 rate() const override { return m_rate; }
    int setFlowControl(int) override { return SIO_OK; }
    int setModemLine(bool, bool) override { return SIO_OK; } // a device server has no modem lines to set

    int write(const char *buf, int len, unsigned long timeoutMs) override
    {
        if (m_gone)
            return SIO_NODEVICE;
        const int outcome = writeAll(*m_tcp, buf, len, timeoutMs);
        if (outcome != 0) {
            m_writeError = m_tcp->error() != QAbstractSocket::UnknownSocketError ? m_tcp->errorString() : QString();
            if (gone())
                return SIO_NODEVICE;
            return outcome == -2 ? SIO_WRITETIMEOUT : SIO_BADPARM;
        }
        return gone() ? SIO_NODEVICE : len;
    }
    int read(char *buf, int len) override
    {
        const qint64 n = m_tcp->read(buf, len);
        if (n > 0)
            return int(n); // what arrived before the connection dropped is still read
        return gone() ? SIO_NODEVICE : 0;
    }
    int waitRead(int timeoutMs) override
    {
        if (m_tcp->bytesAvailable() > 0)
            return 1;
        if (m_gone)
            return SIO_NODEVICE;
        if (m_tcp->waitForReadyRead(std::max(0, timeoutMs)) || m_tcp->bytesAvailable() > 0)
            return 1;
        if (gone()) {
            m_gone = true;
            return SIO_NODEVICE;
        }
        return 0;
    }
    QIODevice *stream() override { return m_tcp.get(); }
    port::Link link() const override { return port::Link::DeviceServer; }

private:
    bool gone() const { return m_gone || m_tcp->state() != QAbstractSocket::ConnectedState; }

    const QString m_host;
    const quint16 m_port;
    std::unique_ptr<QTcpSocket> m_tcp;
    bool m_gone = false;
    qint32 m_rate = 9600; // the rate set for timing; the device server holds the line's own
};

} // namespace

std::unique_ptr<Transport> makeDeviceServer(const QString &host, quint16 port)
{
    return std::make_unique<DeviceServer>(host, port);
}
