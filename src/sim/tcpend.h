#pragma once
// The line over TCP, as a serial device server passes the line's bytes on: it listens at
// host:port and serves one client at a time; the next is taken when it leaves. The client's
// line settings cannot be seen: a request takes the wire time of the line's own.

#include "lineend.h"

class QTcpServer;
class QTcpSocket;

namespace sim {

// A TCP server of `parent` listening at host:port (port 0: a free one), or nothing, with the
// reason in `error`. `url` gets scheme://host:port as a client names it (an IPv6 host in
// brackets). The simulator's device server and its gateway listen through it.
QTcpServer *listenTcp(QObject *parent, const QString &host, quint16 port, const QString &scheme, QString *url,
                      QString *error);

class TcpEnd : public LineEnd
{
public:
    TcpEnd(const QString &host, quint16 port, QObject *parent = nullptr);
    ~TcpEnd() override;

    bool open(const LinkSettings &link, QString *error) override;
    void close() override;
    QString path() const override { return m_url; } // tcp://host:port
    void write(const QByteArray &bytes, bool now) override;

private:
    void takeClient();

    QString m_host;
    quint16 m_port = 0;
    QString m_url;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_client = nullptr;
};

} // namespace sim
