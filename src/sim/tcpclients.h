#pragma once
// The simulator's TCP servers with more than one client (the gateway, the meter) take them alike:
// up to a number at once, any further one refused with a line saying so, and closed.

#include <QString>

#include <cstddef>
#include <functional>

class QObject;
class QTcpServer;
class QTcpSocket;

// The next client waiting on `server` while fewer than `most` are `connected`; one beyond that
// number is told to `refused` ("connection from ADDRESS refused: N clients connected") and
// closed. Null once none waits.
QTcpSocket *nextClient(QTcpServer *server, std::size_t connected, std::size_t most,
                       const std::function<void(const QString &)> &refused);

// Ends a client at once: nothing more of it reaches `owner`, and the socket goes once control
// is back in the event loop (this may come from one of its own slots).
void dropClient(QObject *owner, QTcpSocket *socket);
