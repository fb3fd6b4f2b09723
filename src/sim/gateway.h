#pragma once
// A Modbus TCP gateway in front of the simulated modules, as plants reach RS-485 modules over
// Ethernet. Clients send MBAP frames (transaction id, protocol id 0, length, unit id, PDU; no
// CRC); the gateway puts each request on its serial side as an RTU frame (the unit id as the
// station, CRC appended), one at a time in the order they came from all its clients, and sends
// the module's reply back as MBAP to the client and transaction that asked.
//
// The serial side is a Simulator's line of its own (Simulator::startLine()): the modules, their
// registers, the pacing and the faults of the line are the ones of a pty or TCP line.
//
// Replies the client gets besides the module's own (exceptions 01, 02, 03 passed on as they are):
// exception 0x0B ("gateway target device failed to respond") when no reply that answers the
// request has come timeoutMs() after the request started on the serial side - an absent
// station, a request lost on the line, a reply too late or with a bad CRC. A reply that comes
// after its request's time-out is dropped, also while the next request is on the line: the line
// knows which request each reply answers, as a gateway's own serial side does. A request to unit 0
// (broadcast) is carried out by the modules but gets no reply at all.
//
// Malformed MBAP headers are dropped: a protocol id other than 0 costs the frame, a length
// outside 2..254 (the stream cannot be resynchronised) the connection. Every buffer is bounded:
// a client's unread requests wait in its socket (TCP holds the client back) while it has
// kMaxWaiting requests queued, or replies it does not read.

#include "simulator.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace sim {

class Gateway : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 1000;
    static constexpr int kMaxTimeoutMs = 60000;
    static constexpr int kMaxClients = 32;
    // Requests of one client in the queue (or on the line) before the gateway stops reading it.
    static constexpr int kMaxWaiting = 16;

    // The gateway serves `line`'s modules; start() puts the simulator on its own line.
    explicit Gateway(Simulator &line, QObject *parent = nullptr);
    ~Gateway() override;

    // Listens at host:port (port 0: a free one; address() tells which, as mbtcp://host:port,
    // an IPv6 host in brackets). Returns false, with errorString(), when it cannot.
    bool start(const QString &host, quint16 port);
    void stop();
    bool isRunning() const { return m_server != nullptr; }
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }

    // Held to 1..kMaxTimeoutMs; takes effect for the next request.
    void setTimeoutMs(int ms);
    int timeoutMs() const { return m_timeoutMs; }

signals:
    // Every request taken from a client, and every reply sent to one, as whole MBAP frames.
    void mbapReceived(const QByteArray &adu);
    void mbapSent(const QByteArray &adu);
    // What the gateway threw away, and why: a malformed header, a reply on the line that is
    // not passed on, a request no module answered in time, a connection it closed or refused.
    void dropped(const QString &what);

private:
    struct Connection
    {
        quint64 id = 0;
        QTcpSocket *socket = nullptr;
        QByteArray buffer; // the start of a frame not yet whole, at most one frame
        int waiting = 0;   // its requests in the queue or on the line
    };
    struct Request
    {
        quint64 connection = 0;
        quint16 transaction = 0;
        quint8 unit = 0;
        QByteArray pdu; // function and data
    };

    void takeClients();
    void readFrom(quint64 id);
    void close(quint64 id, const QString &why);
    Connection *connection(quint64 id);
    void scheduleNext();
    void serveNext();
    void lineReply(quint64 request, const QByteArray &frame);
    void timedOut();
    // Ends the request on the line; `replyPdu` goes to its client, none for a broadcast.
    void finish(const std::optional<QByteArray> &replyPdu);

    Simulator &m_line; // outlives the gateway
    QTcpServer *m_server = nullptr;
    QString m_address;
    QString m_error;
    int m_timeoutMs = kDefaultTimeoutMs;
    std::vector<std::unique_ptr<Connection>> m_connections;
    quint64 m_nextId = 1;
    std::deque<Request> m_queue;
    std::optional<Request> m_current; // on the serial side
    quint64 m_currentFrame = 0;       // the line's number for it: a reply to another is late
    QElapsedTimer m_since;            // since m_current started on the serial side
    int m_currentTimeoutMs = kDefaultTimeoutMs;
    QTimer m_timeout;
    bool m_nextScheduled = false;
};

} // namespace sim
