#include "netlink.h"

#include <QSettings>
#include <QTcpSocket>

namespace netlink {

namespace {

constexpr int DefaultConnectTimeoutMs = 3000;

port::Failure::Kind classify(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return port::Failure::Kind::HostNotFound;
    case QAbstractSocket::ConnectionRefusedError:
        return port::Failure::Kind::Refused;
    case QAbstractSocket::SocketTimeoutError:
        return port::Failure::Kind::ConnectTimeout;
    default:
        return port::Failure::Kind::DeviceError;
    }
}

} // namespace

int connectTimeoutMs()
{
    bool ok = false;
    const int ms = QSettings().value(QStringLiteral("Ports/ConnectTimeoutMs")).toString().toInt(&ok);
    return ok && ms > 0 && ms <= 60000 ? ms : DefaultConnectTimeoutMs;
}

std::unique_ptr<QTcpSocket> connectTo(const QString &host, quint16 port, port::Failure *failure)
{
    auto tcp = std::make_unique<QTcpSocket>();
    tcp->connectToHost(host, port);
    if (!tcp->waitForConnected(connectTimeoutMs())) {
        failure->kind = classify(tcp->error());
        failure->system = tcp->errorString();
        tcp->abort();
        return nullptr;
    }
    // Frames are short and every one waits for an answer: no batching of small writes.
    tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return tcp;
}

} // namespace netlink

NetworkTransport::NetworkTransport(QString host, quint16 port) : m_host(std::move(host)), m_port(port) {}

NetworkTransport::~NetworkTransport() { close(); }

void NetworkTransport::close()
{
    if (m_tcp)
        m_tcp->abort();
}

int NetworkTransport::setLine(qint32 rate, int, bool)
{
    m_rate = rate;
    return 0;
}

QIODevice *NetworkTransport::stream() { return m_tcp.get(); }

port::Failure NetworkTransport::connect(const SioLineControl &control)
{
    port::Failure f;
    m_tcp = netlink::connectTo(m_host, m_port, &f);
    if (m_tcp)
        m_note.networkPort = control.rs485 || control.rtsToggle;
    return f;
}

QString NetworkTransport::socketError() const
{
    return m_tcp && m_tcp->error() != QAbstractSocket::UnknownSocketError ? m_tcp->errorString() : QString();
}
