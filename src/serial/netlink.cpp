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
