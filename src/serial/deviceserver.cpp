// A serial device server (tcp://host:port): a TCP connection carrying the line's bytes unchanged
// both ways. The server holds the line settings; the rate set here only times the waits. A
// dropped connection is a device gone.

#include "netlink.h"
#include "sio.h"
#include "transport.h"

#include <QTcpSocket>

namespace {

class DeviceServer final : public NetworkTransport
{
public:
    using NetworkTransport::NetworkTransport;

    port::Failure open(const SioLineControl &control) override
    {
        const port::Failure f = connect(control);
        if (!m_tcp)
            return f;
        QTcpSocket *raw = m_tcp.get();
        QObject::connect(raw, &QTcpSocket::disconnected, raw, [this] { m_gone = true; });
        QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::SocketTimeoutError)
                m_gone = true;
        });
        return f;
    }

    int write(const char *buf, int len, unsigned long timeoutMs) override
    {
        if (m_gone)
            return SIO_NODEVICE;
        const int outcome = writeAll(*m_tcp, buf, len, timeoutMs);
        if (outcome != 0) {
            m_writeError = socketError();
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
    port::Link link() const override { return port::Link::DeviceServer; }

private:
    bool gone() const { return m_gone || m_tcp->state() != QAbstractSocket::ConnectedState; }

    bool m_gone = false;
};

} // namespace

std::unique_ptr<Transport> makeDeviceServer(const QString &host, quint16 port)
{
    return std::make_unique<DeviceServer>(host, port);
}
