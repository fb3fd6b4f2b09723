#pragma once
// A TCP connection to a serial device server or a Modbus TCP gateway, for the two transports
// that reach their line over the network.

#include "portfacts.h"

#include <QString>

#include <memory>

class QTcpSocket;

namespace netlink {

// How long a connect may take: the setting Ports/ConnectTimeoutMs (3000 ms by default).
int connectTimeoutMs();
// A connection to host:port with small writes sent at once, or none and why in `failure`.
std::unique_ptr<QTcpSocket> connectTo(const QString &host, quint16 port, port::Failure *failure);

} // namespace netlink
