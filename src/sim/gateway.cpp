#include "gateway.h"

#include "codec.h"
#include "mbap.h"
#include "rtuframing.h"
#include "tcpclients.h"
#include "tcpend.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace sim {

namespace {

constexpr int kMaxFrame = mbap::LengthEnd + mbap::MaxLengthField;
// What Qt reads ahead from a client's socket; beyond it TCP holds the client back.
constexpr qint64 kReadBuffer = 4096;
// Replies a client has not read yet, before the gateway stops taking its requests.
constexpr qint64 kMaxUnsent = 16 * kMaxFrame;

quint16 word(const QByteArray &bytes, int at)
{
    return quint16(quint8(bytes.at(at)) << 8 | quint8(bytes.at(at + 1)));
}

} // namespace

Gateway::Gateway(Simulator &line, QObject *parent) : QObject(parent), m_line(line)
{
    // Precise: the client must not get 0x0B before the time-out it was promised.
    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, &Gateway::timedOut);
}

Gateway::~Gateway()
{
    stop();
}

void Gateway::setTimeoutMs(int ms)
{
    m_timeoutMs = std::clamp(ms, 1, kMaxTimeoutMs);
}

bool Gateway::start(const QString &host, quint16 port)
{
    stop();
    m_server = listenTcp(this, host, port, QStringLiteral("mbtcp"), &m_address, &m_error);
    if (!m_server)
        return false;
    m_line.startLine();
    // Queued: the line's own log of the reply comes first, and on the ideal line the reply,
    // which comes within lineRequest(), is taken once that call is over.
    connect(&m_line, &Simulator::replyTo, this, &Gateway::lineReply, Qt::QueuedConnection);
    connect(m_server, &QTcpServer::newConnection, this, &Gateway::takeClients);
    return true;
}

void Gateway::stop()
{
    m_timeout.stop();
    m_queue.clear();
    m_current.reset();
    for (const auto &c : m_connections)
        dropClient(this, c->socket);
    m_connections.clear();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
        disconnect(&m_line, &Simulator::replyTo, this, &Gateway::lineReply);
        m_line.stop();
    }
}

void Gateway::takeClients()
{
    const auto refused = [this](const QString &why) { emit dropped(why); };
    while (QTcpSocket *socket = nextClient(m_server, m_connections.size(), kMaxClients, refused)) {
        auto c = std::make_unique<Connection>();
        c->id = m_nextId++;
        c->socket = socket;
        socket->setReadBufferSize(kReadBuffer);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const quint64 id = c->id;
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        // A client held back for replies it did not read goes on once they have left.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { readFrom(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { close(id, {}); });
        m_connections.push_back(std::move(c));
        readFrom(id);
    }
}

Gateway::Connection *Gateway::connection(quint64 id)
{
    for (const auto &c : m_connections)
        if (c->id == id)
            return c.get();
    return nullptr;
}

// Takes the client's whole frames into the queue. The buffer holds at most one frame; the rest
// waits in the socket.
void Gateway::readFrom(quint64 id)
{
    for (;;) {
        Connection *c = connection(id);
        if (!c || c->waiting >= kMaxWaiting || c->socket->bytesToWrite() > kMaxUnsent)
            return;
        if (c->buffer.size() < kMaxFrame)
            c->buffer += c->socket->read(kMaxFrame - c->buffer.size());
        if (c->buffer.size() < mbap::LengthEnd)
            return;
        const quint16 transaction = word(c->buffer, 0);
        const quint16 protocol = word(c->buffer, 2);
        const quint16 length = word(c->buffer, 4);
        if (length < mbap::MinLengthField || length > mbap::MaxLengthField) {
            // Where the next frame starts is lost with the length.
            close(id, QStringLiteral("MBAP length %1, not %2 to %3: %4")
                          .arg(length)
                          .arg(mbap::MinLengthField)
                          .arg(mbap::MaxLengthField)
                          .arg(codec::GetHEXString(c->buffer.left(mbap::LengthEnd))));
            return;
        }
        const qsizetype size = 6 + length;
        if (c->buffer.size() < size)
            return; // the socket had no more: the buffer had room for the whole frame
        const QByteArray adu = c->buffer.left(size);
        c->buffer.remove(0, size);
        if (protocol != 0) {
            emit dropped(QStringLiteral("MBAP protocol id %1, not 0: %2").arg(protocol).arg(codec::GetHEXString(adu)));
            continue;
        }
        ++c->waiting;
        m_queue.push_back(Request{id, transaction, quint8(adu.at(6)), adu.mid(mbap::HeaderLength)});
        emit mbapReceived(adu);
        scheduleNext();
    }
}

void Gateway::close(quint64 id, const QString &why)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(), [id](const auto &c) { return c->id == id; });
    if (it == m_connections.end())
        return;
    QTcpSocket *socket = (*it)->socket;
    if (!why.isEmpty())
        emit dropped(QStringLiteral("%1; connection from %2 closed").arg(why, socket->peerAddress().toString()));
    dropClient(this, socket);
    m_connections.erase(it);
    // Its requests still queued have nobody to answer; one on the line runs to its end. A
    // broadcast is answered by nobody anyway: it goes on the line, as the client meant.
    std::erase_if(m_queue, [id](const Request &r) { return r.connection == id && r.unit != 0; });
}

// Requests go on the line from the event loop, never from inside the line's own signal: on the
// ideal line a reply comes back within lineRequest().
void Gateway::scheduleNext()
{
    if (m_nextScheduled || m_current || m_queue.empty())
        return;
    m_nextScheduled = true;
    QMetaObject::invokeMethod(this, &Gateway::serveNext, Qt::QueuedConnection);
}

void Gateway::serveNext()
{
    m_nextScheduled = false;
    if (m_current || m_queue.empty() || !m_server)
        return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    m_currentTimeoutMs = m_timeoutMs;
    m_since.start();
    m_timeout.start(m_currentTimeoutMs);
    m_currentFrame = m_line.lineRequest(codec::withCrc(char(m_current->unit) + m_current->pdu));
}

// A reply as the line carried it, once the line has fallen silent after it.
void Gateway::lineReply(quint64 request, const QByteArray &frame)
{
    if (!m_server)
        return;
    if (!m_current) {
        emit dropped(QStringLiteral("reply with no request waiting: %1").arg(codec::GetHEXString(frame)));
        return;
    }
    // A late reply to a request that has had its 0B: never passed on as the reply to this one,
    // however well it would fit.
    if (request != m_currentFrame) {
        emit dropped(QStringLiteral("late reply to an earlier request: %1").arg(codec::GetHEXString(frame)));
        return;
    }
    // A broadcast is over once the modules' answers are (the client gets none).
    if (m_current->unit == 0) {
        finish(std::nullopt);
        return;
    }
    // A gateway checks the CRC and never passes garbage on; it waits on for the time-out. Nor
    // does it pass on a reply that answers another request (a late reply to one that timed
    // out): it checks what a master checks.
    if (frame.size() < 4 || !codec::CheckCRC(frame, int(frame.size()))) {
        emit dropped(QStringLiteral("reply with a bad CRC: %1").arg(codec::GetHEXString(frame)));
        return;
    }
    const master::Found found = master::findReply(frame, codec::withCrc(char(m_current->unit) + m_current->pdu));
    if ((found.kind != master::Found::Reply && found.kind != master::Found::Exception) || found.frame != frame) {
        emit dropped(QStringLiteral("reply that does not answer the request: %1").arg(codec::GetHEXString(frame)));
        return;
    }
    finish(frame.mid(1, frame.size() - 3));
}

void Gateway::timedOut()
{
    if (!m_current)
        return;
    const qint64 leftNs = qint64(m_currentTimeoutMs) * 1'000'000 - m_since.nsecsElapsed();
    if (leftNs > 0) {
        m_timeout.start(int((leftNs + 999'999) / 1'000'000));
        return;
    }
    if (m_current->unit == 0) {
        finish(std::nullopt);
        return;
    }
    emit dropped(QStringLiteral("no reply from unit %1 in %2 ms").arg(m_current->unit).arg(m_currentTimeoutMs));
    // Exception 0x0B: gateway target device failed to respond.
    QByteArray exception(1, char(quint8(m_current->pdu.at(0)) | 0x80));
    exception.append(char(0x0B));
    finish(exception);
}

void Gateway::finish(const std::optional<QByteArray> &replyPdu)
{
    const Request request = *m_current;
    m_current.reset();
    m_timeout.stop();
    if (Connection *c = connection(request.connection)) {
        --c->waiting;
        if (replyPdu) {
            const QByteArray adu = mbap::frame(request.transaction, request.unit, *replyPdu);
            if (c->socket->write(adu) == adu.size()) {
                c->socket->flush();
                emit mbapSent(adu);
            } else {
                emit dropped(QStringLiteral("reply not written: %1").arg(c->socket->errorString()));
            }
        }
        // A client held back for its queued requests goes on.
        const quint64 id = request.connection;
        QMetaObject::invokeMethod(this, [this, id] { readFrom(id); }, Qt::QueuedConnection);
    } else if (replyPdu) {
        emit dropped(QStringLiteral("reply to a client that has left: %1")
                         .arg(codec::GetHEXString(mbap::frame(request.transaction, request.unit, *replyPdu))));
    }
    scheduleNext();
}

} // namespace sim
