// A Modbus TCP gateway (mbtcp://host[:port]): requests leave wrapped in MBAP, replies are judged
// against the request that awaits one and handed up as the RTU frame the module sent (the CRC
// computed anew), so that above this transport every port speaks RTU. A frame that answers no
// request awaiting a reply (another transaction id, another unit id, a length that does not fit,
// a protocol id other than 0) is dropped and counted. A gateway that closes the connection while
// no reply is awaited is connected to again at the next request, since gateways close
// connections that stay idle; while a reply is awaited, a closed connection is a device gone.

#include "mbap.h"
#include "netlink.h"
#include "sio.h"
#include "transport.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <algorithm>

namespace {

class Gateway final : public NetworkTransport
{
public:
    using NetworkTransport::NetworkTransport;

    port::Failure open(const SioLineControl &control) override
    {
        const port::Failure f = connect(control);
        if (m_tcp)
            watch(m_tcp.get());
        return f;
    }
    int write(const char *buf, int len, unsigned long timeoutMs) override;
    int read(char *buf, int len) override;
    int waitRead(int timeoutMs) override;
    port::Link link() const override { return port::Link::Gateway; }
    SioGatewayCounts gatewayCounts() const override { return m_counts; }
    bool takeReconnected() override { return std::exchange(m_reconnected, false); }

private:
    // The connection's end is noted; only the present connection's counts.
    void watch(QTcpSocket *raw)
    {
        const auto lost = [this, raw] {
            if (m_tcp.get() == raw)
                m_closed = true;
        };
        QObject::connect(raw, &QTcpSocket::disconnected, raw, lost);
        QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [lost](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::SocketTimeoutError)
                lost();
        });
    }
    void countDrop(mbap::Drop why, const QByteArray &frame);
    // Judges what the gateway sent: the reply that answers the request awaiting one goes to
    // m_replies, everything else is dropped and counted.
    void take();

    bool m_gone = false;     // the connection went while a reply was awaited, or could not be made again
    quint16 m_transaction = 0; // of the last request
    quint8 m_unit = 0;       // the station the last request went to
    bool m_awaiting = false; // a request is out and its reply not yet taken
    bool m_closed = false;   // the gateway closed the connection; the next request opens it again
    bool m_reconnected = false;
    QByteArray m_in;      // bytes from the gateway not yet judged
    QByteArray m_replies; // replies taken, as RTU, for read()
    SioGatewayCounts m_counts;
};

void Gateway::countDrop(mbap::Drop why, const QByteArray &frame)
{
    switch (why) {
    case mbap::Drop::OtherTransaction: ++m_counts.otherTransaction; break;
    case mbap::Drop::OtherUnit: ++m_counts.otherUnit; break;
    case mbap::Drop::BadLength: ++m_counts.badLength; break;
    case mbap::Drop::BadProtocol: ++m_counts.badProtocol; break;
    case mbap::Drop::Cut: ++m_counts.cut; break;
    }
    trace(SioTraceKind::GatewayDropped, frame, mbap::dropText(why));
}

void Gateway::take()
{
    const QByteArray arrived = m_tcp->readAll();
    if (!arrived.isEmpty()) {
        m_in.append(arrived);
        // A peer that sends without end is not a gateway; what it sent is judged a frame at a time.
        if (m_in.size() > 16 * mbap::MaxFrameLength) {
            countDrop(mbap::Drop::BadLength, m_in);
            m_in.clear();
        }
    }
    for (;;) {
        const mbap::Taken t = mbap::takeFrame(m_in, m_transaction, m_unit);
        if (t.kind == mbap::Taken::Incomplete)
            return;
        if (t.kind == mbap::Taken::Dropped || !m_awaiting) {
            countDrop(t.kind == mbap::Taken::Dropped ? t.why : mbap::Drop::OtherTransaction, t.frame);
            continue;
        }
        trace(SioTraceKind::GatewayReceived, t.frame);
        m_awaiting = false;
        m_replies.append(t.rtu);
    }
}

// Sends an RTU request to the gateway as MBAP, connecting again first when the gateway closed the
// idle connection.
int Gateway::write(const char *buf, int len, unsigned long timeoutMs)
{
    if (m_gone)
        return SIO_NODEVICE;
    const QByteArray rtu(buf, len);
    const auto frame = mbap::wrapRequest(quint16(m_transaction + 1), rtu);
    if (!frame)
        return SIO_BADPARM; // not a whole RTU frame: nothing a gateway could carry
    // A program without an event loop learns of a closed connection only by looking.
    if (m_tcp->state() == QAbstractSocket::ConnectedState && !m_closed)
        m_tcp->waitForReadyRead(0);
    take();
    if (!m_in.isEmpty()) {
        // The rest of a frame that never came whole answers nothing from now on.
        countDrop(mbap::Drop::Cut, m_in);
        m_in.clear();
    }
    if (m_closed || m_tcp->state() != QAbstractSocket::ConnectedState) {
        port::Failure why;
        auto tcp = netlink::connectTo(m_host, m_port, &why);
        if (!tcp) {
            m_gone = true;
            m_writeError = why.system;
            return SIO_NODEVICE;
        }
        // The old connection may be the sender of the signal that led here.
        m_tcp->disconnect();
        m_tcp->abort();
        m_tcp.release()->deleteLater();
        m_tcp = std::move(tcp);
        watch(m_tcp.get());
        m_closed = false;
        m_reconnected = true;
        trace(SioTraceKind::Reconnected, {});
    }
    m_transaction = quint16(m_transaction + 1);
    m_unit = quint8(rtu.at(0));
    m_awaiting = true;
    trace(SioTraceKind::GatewaySent, *frame);
    const int outcome = writeAll(*m_tcp, frame->constData(), int(frame->size()), timeoutMs);
    if (outcome != 0) {
        m_writeError = socketError();
        return outcome == -1 || m_gone ? SIO_NODEVICE : SIO_WRITETIMEOUT;
    }
    return m_gone ? SIO_NODEVICE : len;
}

int Gateway::read(char *buf, int len)
{
    take();
    const int n = int(std::min<qsizetype>(len, m_replies.size()));
    if (n > 0) {
        std::copy_n(m_replies.constData(), n, buf);
        m_replies.remove(0, n);
        return n;
    }
    return m_gone ? SIO_NODEVICE : 0;
}

int Gateway::waitRead(int timeoutMs)
{
    // Bytes of the connection count once they make a reply.
    const QDeadlineTimer deadline(std::max(0, timeoutMs));
    for (;;) {
        take();
        if (!m_replies.isEmpty())
            return 1;
        // The connection went while its reply was awaited: that reply will never come.
        if (m_gone || (m_closed && m_awaiting))
            return SIO_NODEVICE;
        if (m_closed)
            break;
        // Looked at once even with no time left: what has arrived is taken in then.
        if (!m_tcp->waitForReadyRead(int(std::max<qint64>(0, deadline.remainingTime()))) && deadline.hasExpired())
            break;
    }
    take();
    if (!m_replies.isEmpty())
        return 1;
    return m_gone ? SIO_NODEVICE : 0;
}

} // namespace

std::unique_ptr<Transport> makeGateway(const QString &host, quint16 port)
{
    return std::make_unique<Gateway>(host, port);
}
