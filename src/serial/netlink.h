#pragma once
// What the two transports that reach their line over the network share: a TCP connection to a
// serial device server or a Modbus TCP gateway, whose peer holds the line and its settings.

#include "portfacts.h"
#include "transport.h"

#include <QString>

#include <memory>

class QTcpSocket;

namespace netlink {

// How long a connect may take: the setting Ports/ConnectTimeoutMs (3000 ms by default).
int connectTimeoutMs();
// A connection to host:port with small writes sent at once, or none and why in `failure`.
std::unique_ptr<QTcpSocket> connectTo(const QString &host, quint16 port, port::Failure *failure);

} // namespace netlink

// A transport over one TCP connection. The line's settings are the peer's: the rate set here only
// times the waits, and there are no modem lines or handshakes to set.
class NetworkTransport : public Transport
{
public:
    NetworkTransport(QString host, quint16 port);
    ~NetworkTransport() override;

    void close() override;
    int setLine(qint32 rate, int parity, bool twoStopBits) override;
    qint32 rate() const override { return m_rate; }
    int setFlowControl(int) override { return 0; }
    int setModemLine(bool, bool) override { return 0; }
    QIODevice *stream() override;

protected:
    // Connects, noting that direction control asked for is left to the peer; on failure says why.
    port::Failure connect(const SioLineControl &control);
    // The system's words for the connection's last error, or nothing where it has none.
    QString socketError() const;

    const QString m_host;
    const quint16 m_port;
    std::unique_ptr<QTcpSocket> m_tcp;

private:
    qint32 m_rate = 9600;
};
