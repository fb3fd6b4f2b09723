/*
 * Hands out waiting connections one per call, so a caller repeats the call with an updated count
 * until it gets null.
 */
#include "tcpclients.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

QTcpSocket *nextClient(QTcpServer *server, std::size_t connected, std::size_t most,
                       const std::function<void(const QString &)> &refused)
{
    while (server && server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            return nullptr;
        if (connected < most)
            return socket;
        // The address is read before abort(), which resets the socket and clears its peer.
        refused(QStringLiteral("connection from %1 refused: %2 clients connected")
                    .arg(socket->peerAddress().toString(), QString::number(most)));
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void dropClient(QObject *owner, QTcpSocket *socket)
{
    // Cut first, since abort() can emit disconnected and would run the owner's slots.
    socket->disconnect(owner);
    socket->abort();
    socket->deleteLater();
}
