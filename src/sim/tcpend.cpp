/*
 * Bridges a line's bytes to one TCP client at a time. open() starts the server, whose
 * newConnection leads to takeClient(); from then on the socket's readyRead becomes received() and
 * write() goes to that socket. A null m_client marks the place as free, which takeClient(),
 * write() and close() check first.
 */
#include "tcpend.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace sim {

QTcpServer *listenTcp(QObject *parent, const QString &host, quint16 port, const QString &scheme, QString *url,
                      QString *error)
{
    const QHostAddress address(host);
    if (address.isNull()) {
        *error = QStringLiteral("\"%1\" is not an IP address").arg(host);
        return nullptr;
    }
    auto *server = new QTcpServer(parent);
    if (!server->listen(address, port)) {
        *error = QStringLiteral("cannot listen at %1:%2: %3").arg(host, QString::number(port), server->errorString());
        delete server;
        return nullptr;
    }
    // An IPv6 host such as ::1 becomes [::1], keeping its colons apart from the port's.
    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    *url = QStringLiteral("%1://%2:%3").arg(scheme, shown, QString::number(server->serverPort()));
    return server;
}

TcpEnd::TcpEnd(const QString &host, quint16 port, QObject *parent) : LineEnd(parent), m_host(host), m_port(port) {}

TcpEnd::~TcpEnd()
{
    close();
}

bool TcpEnd::open(const LinkSettings &, QString *error)
{
    m_server = listenTcp(this, m_host, m_port, QStringLiteral("tcp"), &m_url, error);
    if (!m_server)
        return false;
    connect(m_server, &QTcpServer::newConnection, this, &TcpEnd::takeClient);
    return true;
}

void TcpEnd::takeClient()
{
    if (m_client || !m_server)
        return;
    m_client = m_server->nextPendingConnection();
    if (!m_client)
        return;
    // One client at a time: the next waits in the listen queue until this one leaves.
    m_server->pauseAccepting();
    m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    emit clientCame();
    connect(m_client, &QTcpSocket::readyRead, this, [this] {
        if (m_client)
            emit received(m_client->readAll());
    });
    connect(m_client, &QTcpSocket::disconnected, this, [this] {
        // Cleared before clientLeft(), so a slot that calls write() finds no client; the socket is
        // still emitting, hence deleteLater().
        QTcpSocket *gone = m_client;
        m_client = nullptr;
        emit clientLeft();
        if (gone)
            gone->deleteLater();
        if (m_server) {
            // A connection already pending raises no further newConnection, so it has to be
            // fetched here.
            m_server->resumeAccepting();
            takeClient();
        }
    });
}

void TcpEnd::close()
{
    if (m_client) {
        // Without this, abort() would run the disconnected handler, which announces clientLeft()
        // and takes the next client during closing.
        m_client->disconnect(this);
        m_client->abort();
        m_client->deleteLater();
        m_client = nullptr;
    }
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

void TcpEnd::write(const QByteArray &bytes, bool now)
{
    // Bytes written while nobody is connected are dropped, not queued.
    if (!m_client)
        return;
    m_client->write(bytes);
    // A piece (or a burst) leaves when it is due, not at the next turn of the loop.
    if (now)
        m_client->flush();
}

} // namespace sim
