// Ports behind Modbus TCP gateways (mbtcp://): the MBAP framing, and the master through a
// scripted gateway that answers each request as a test tells it to, bad answers included.

#include "catalogue.h"
#include "codec.h"
#include "mbap.h"
#include "readout.h"
#include "rtumaster.h"
#include "sio.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <mutex>

namespace {

QByteArray hex(const char *text) { return *codec::GetByteArrForHexString(QString::fromLatin1(text)); }

QByteArray withCrc(const char *text)
{
    QByteArray b = hex(text);
    quint8 lo = 0, hi = 0;
    codec::GetCRC(b, int(b.size()), lo, hi);
    b.append(char(lo));
    b.append(char(hi));
    return b;
}

// One MBAP frame: transaction, protocol, unit and PDU; the length field from them unless given.
QByteArray mbapFrame(quint16 transaction, quint8 unit, const QByteArray &pdu, int protocol = 0, int length = -1)
{
    QByteArray f;
    const quint16 len = quint16(length >= 0 ? length : 1 + pdu.size());
    for (quint16 w : {transaction, quint16(protocol), len}) {
        f.append(char(w >> 8));
        f.append(char(w & 0xFF));
    }
    f.append(char(unit));
    f.append(pdu);
    return f;
}

// A request as the gateway saw it.
struct Request
{
    quint16 transaction = 0;
    quint8 unit = 0;
    QByteArray pdu;
};

// What the gateway does with one request: bytes to send back (none: silence), and whether it
// then closes the connection, and whether it stops listening too.
struct Answer
{
    QList<QByteArray> pieces;
    bool close = false;
    bool stopListening = false;
};
using Script = std::function<Answer(const Request &, int index)>;

// A Modbus TCP gateway on loopback, on a thread of its own (the master blocks its caller's).
class ScriptedGateway : public QObject
{
public:
    explicit ScriptedGateway(Script script) : m_script(std::move(script))
    {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(this, [this] {
            m_server = new QTcpServer(this);
            m_server->listen(QHostAddress::LocalHost, 0);
            connect(m_server, &QTcpServer::newConnection, this, &ScriptedGateway::take);
            m_port = m_server->serverPort();
        }, Qt::BlockingQueuedConnection);
    }
    ~ScriptedGateway() override
    {
        QMetaObject::invokeMethod(this, [this] {
            delete m_server;
            m_server = nullptr;
        }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString address() const { return QStringLiteral("mbtcp://127.0.0.1:%1").arg(m_port); }
    int connections() const { return m_connections; }
    int requests() const { return m_requests; }

private:
    void take()
    {
        while (QTcpSocket *s = m_server ? m_server->nextPendingConnection() : nullptr) {
            ++m_connections;
            auto buffer = std::make_shared<QByteArray>();
            connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                buffer->append(s->readAll());
                while (buffer->size() >= 7) {
                    const int len = quint8(buffer->at(4)) << 8 | quint8(buffer->at(5));
                    if (buffer->size() < 6 + len)
                        return;
                    Request r;
                    r.transaction = quint16(quint8(buffer->at(0)) << 8 | quint8(buffer->at(1)));
                    r.unit = quint8(buffer->at(6));
                    r.pdu = buffer->mid(7, len - 1);
                    buffer->remove(0, 6 + len);
                    const Answer a = m_script(r, m_requests++);
                    for (const QByteArray &piece : a.pieces) {
                        s->write(piece);
                        s->flush();
                        QThread::msleep(5);
                    }
                    if (a.stopListening && m_server)
                        m_server->close();
                    if (a.close) {
                        s->disconnectFromHost();
                        return;
                    }
                }
            });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    }

    Script m_script;
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_requests{0};
};

// The right reply to a read of one register at 0x001E: the value 0x002A.
QByteArray rightReply(const Request &r) { return mbapFrame(r.transaction, r.unit, hex("03 02 00 2A")); }

const QByteArray ReadRequestPdu = hex("03 00 1E 00 01");

struct Opened
{
    master::RtuMaster m;
    int port = 0;
    bool ok = false;
};

void openOn(Opened &o, const QString &address)
{
    o.port = port::forDevice(address);
    o.ok = o.m.open(port::of(o.port), {9600, 0, 1}).ok();
}

} // namespace

class tst_gateway : public QObject
{
    Q_OBJECT
private slots:
    void wrapRequest_data();
    void wrapRequest();
    void takeFrame_data();
    void takeFrame();
    void badAnswers_data();
    void badAnswers();
    void gatewayExceptions_data();
    void gatewayExceptions();
    void readingEndsAtTheGatewaysWord_data();
    void readingEndsAtTheGatewaysWord();
    void idleConnectionClosed();
    void connectionDroppedMidRead();
    void replyInThePortWhenTheTimeRunsOut();
};

void tst_gateway::wrapRequest_data()
{
    QTest::addColumn<QByteArray>("rtu");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<QByteArray>("mbap"); // empty: refused
    QTest::newRow("read") << withCrc("01 03 00 1E 00 01") << 7 << hex("00 07 00 00 00 06 01 03 00 1E 00 01");
    QTest::newRow("write several, station 17")
        << withCrc("11 10 01 18 00 02 04 00 01 00 01") << 0x1234 << hex("12 34 00 00 00 0B 11 10 01 18 00 02 04 00 01 00 01");
    QTest::newRow("broadcast") << withCrc("00 03 00 1E 00 01") << 1 << hex("00 01 00 00 00 06 00 03 00 1E 00 01");
    QTest::newRow("bad CRC: never sent") << hex("01 03 00 1E 00 01 00 00") << 1 << QByteArray();
    QTest::newRow("no function: never sent") << hex("01") << 1 << QByteArray();
}

void tst_gateway::wrapRequest()
{
    QFETCH(QByteArray, rtu);
    QFETCH(int, transaction);
    QFETCH(QByteArray, mbap);
    const auto got = mbap::wrapRequest(quint16(transaction), rtu);
    QCOMPARE(got.has_value(), !mbap.isEmpty());
    if (got)
        QCOMPARE(*got, mbap);
}

void tst_gateway::takeFrame_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("outcomes"); // one letter a frame: R reply, I incomplete, or the drop
    QTest::addColumn<QByteArray>("rtu");   // the reply taken
    QTest::addColumn<int>("left");         // bytes left in the stream
    const QByteArray reply = mbapFrame(7, 1, hex("03 02 00 2A"));
    QTest::newRow("the reply") << reply << "R" << withCrc("01 03 02 00 2A") << 0;
    QTest::newRow("in two pieces: first half") << reply.left(5) << "I" << QByteArray() << 5;
    QTest::newRow("a late reply, then the reply")
        << mbapFrame(6, 1, hex("03 02 00 01")) + reply << "TR" << withCrc("01 03 02 00 2A") << 0;
    QTest::newRow("another unit") << mbapFrame(7, 2, hex("03 02 00 2A")) << "U" << QByteArray() << 0;
    QTest::newRow("exception 0B") << mbapFrame(7, 1, hex("83 0B")) << "R" << withCrc("01 83 0B") << 0;
    QTest::newRow("byte count and length disagree")
        << mbapFrame(7, 1, hex("03 04 00 2A")) << "L" << QByteArray() << 0;
    QTest::newRow("length longer than the data") << mbapFrame(7, 1, hex("03 02 00 2A"), 0, 9) << "I" << QByteArray() << 11;
    QTest::newRow("length 1: no function") << mbapFrame(7, 1, QByteArray(), 0, 1) << "L" << QByteArray() << 0;
    QTest::newRow("length beyond any frame") << mbapFrame(7, 1, hex("03 02 00 2A"), 0, 300) << "L" << QByteArray() << 0;
    QTest::newRow("protocol 1: the stream is not followed")
        << mbapFrame(7, 1, hex("03 02 00 2A"), 1) + reply << "P" << QByteArray() << 0;
    QTest::newRow("a function whose length its content does not tell")
        << mbapFrame(7, 1, hex("2B 0E 01 01")) << "R" << withCrc("01 2B 0E 01 01") << 0;
}

void tst_gateway::takeFrame()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, outcomes);
    QFETCH(QByteArray, rtu);
    QFETCH(int, left);
    QString seen;
    QByteArray taken;
    for (int guard = 0; guard < 10; ++guard) {
        const mbap::Taken t = mbap::takeFrame(stream, 7, 1);
        if (t.kind == mbap::Taken::Incomplete) {
            if (!stream.isEmpty())
                seen += 'I';
            break;
        }
        if (t.kind == mbap::Taken::Reply) {
            seen += 'R';
            taken = t.rtu;
            continue;
        }
        switch (t.why) {
        case mbap::Drop::OtherTransaction: seen += 'T'; break;
        case mbap::Drop::OtherUnit: seen += 'U'; break;
        case mbap::Drop::BadLength: seen += 'L'; break;
        case mbap::Drop::BadProtocol: seen += 'P'; break;
        case mbap::Drop::Cut: seen += 'C'; break;
        }
    }
    QCOMPARE(seen, outcomes);
    QCOMPARE(taken, rtu);
    QCOMPARE(int(stream.size()), left);
}

// Answers that are not the reply are dropped and counted; the master waits on for the reply and
// takes nothing else for it.
void tst_gateway::badAnswers_data()
{
    QTest::addColumn<int>("kind");        // what the gateway sends before (or instead of) the reply
    QTest::addColumn<bool>("thenReply");  // whether the right reply follows
    QTest::addColumn<QString>("counted"); // which count goes up
    enum { Late, OtherUnit, Protocol, LongLength, CutHeader, LengthMismatch };
    QTest::newRow("a late reply to an earlier request, then the reply") << int(Late) << true << "otherTransaction";
    QTest::newRow("a late reply alone") << int(Late) << false << "otherTransaction";
    QTest::newRow("another unit id") << int(OtherUnit) << false << "otherUnit";
    QTest::newRow("protocol id 1") << int(Protocol) << false << "badProtocol";
    QTest::newRow("length field longer than the data") << int(LongLength) << false << "cut";
    QTest::newRow("cut MBAP header") << int(CutHeader) << false << "cut";
    QTest::newRow("length field and byte count disagree, then the reply") << int(LengthMismatch) << true << "badLength";
}

void tst_gateway::badAnswers()
{
    QFETCH(int, kind);
    QFETCH(bool, thenReply);
    QFETCH(QString, counted);
    ScriptedGateway gateway([&](const Request &r, int index) {
        if (index > 0)
            return Answer{{rightReply(r)}};
        QByteArray bad;
        switch (kind) {
        case 0: bad = mbapFrame(quint16(r.transaction - 1), r.unit, hex("03 02 00 01")); break;
        case 1: bad = mbapFrame(r.transaction, quint8(r.unit + 1), hex("03 02 00 01")); break;
        case 2: bad = mbapFrame(r.transaction, r.unit, hex("03 02 00 01"), 1); break;
        case 3: bad = mbapFrame(r.transaction, r.unit, hex("03 02 00 01"), 0, 12); break;
        case 4: bad = mbapFrame(r.transaction, r.unit, hex("03 02 00 01")).left(4); break;
        case 5: bad = mbapFrame(r.transaction, r.unit, hex("03 04 00 01")); break;
        }
        Answer a{{bad}};
        if (thenReply)
            a.pieces.append(rightReply(r));
        return a;
    });
    Opened o;
    openOn(o, gateway.address());
    QVERIFY(o.ok);
    o.m.setRetries(0);
    o.m.setResponseTimeoutMs(300);
    const master::Result first = o.m.transact(1, ReadRequestPdu);
    if (thenReply) {
        QVERIFY2(first.ok(), qPrintable(master::errorText(first)));
        QCOMPARE(first.registers(), QVector<quint16>{0x2A});
    } else {
        QCOMPARE(first.error, master::Error::Timeout);
        QVERIFY(first.reply.isEmpty());
    }
    // The next request gets its own reply, whatever the first left behind.
    const master::Result second = o.m.transact(1, ReadRequestPdu);
    QVERIFY2(second.ok(), qPrintable(master::errorText(second)));
    QCOMPARE(second.registers(), QVector<quint16>{0x2A});

    const SioGatewayCounts c = sio_gatewayCounts(o.port);
    const QMap<QString, int> counts{{"otherTransaction", c.otherTransaction}, {"otherUnit", c.otherUnit},
                                    {"badLength", c.badLength}, {"badProtocol", c.badProtocol}, {"cut", c.cut}};
    QCOMPARE(counts.value(counted), 1);
    QCOMPARE(c.total(), 1);
}

// The gateway's own exceptions end the request at once, named; 0B (the station is silent) is
// not tried again, so that a missing station costs the gateway's time-out once.
void tst_gateway::gatewayExceptions_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0A") << 0x0A << "exception 0a (gateway path unavailable)";
    QTest::newRow("0B") << 0x0B << "exception 0b (gateway target device failed to respond)";
}

void tst_gateway::gatewayExceptions()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    ScriptedGateway gateway([code](const Request &r, int) {
        QByteArray pdu;
        pdu.append(char(quint8(r.pdu.at(0)) | 0x80));
        pdu.append(char(code));
        return Answer{{mbapFrame(r.transaction, r.unit, pdu)}};
    });
    Opened o;
    openOn(o, gateway.address());
    QVERIFY(o.ok);
    o.m.setRetries(2);
    const master::Result r = o.m.transact(9, ReadRequestPdu);
    QCOMPARE(r.error, master::Error::Exception);
    QCOMPARE(r.exceptionCode, code);
    QCOMPARE(r.attempts, 1);
    QCOMPARE(master::errorText(r).toLower(), text);
    QCOMPARE(r.reply, withCrc(code == 0x0A ? "09 83 0A" : "09 83 0B"));
}

// Reading every parameter of a station the gateway cannot reach: its 0A or 0B ends the reading at
// the first request, and a gateway that does not answer at all at the first request's last try.
// Nothing more is sent; every value carries that result.
void tst_gateway::readingEndsAtTheGatewaysWord_data()
{
    QTest::addColumn<int>("code"); // the exception the gateway answers, 0: none at all
    QTest::addColumn<int>("requests");
    QTest::newRow("0A") << 0x0A << 1;
    QTest::newRow("0B") << 0x0B << 1;
    QTest::newRow("silent: the first request's tries") << 0 << 3;
}

void tst_gateway::readingEndsAtTheGatewaysWord()
{
    QFETCH(int, code);
    QFETCH(int, requests);
    ScriptedGateway gateway([code](const Request &r, int) {
        if (code == 0)
            return Answer{};
        QByteArray pdu;
        pdu.append(char(quint8(r.pdu.at(0)) | 0x80));
        pdu.append(char(code));
        return Answer{{mbapFrame(r.transaction, r.unit, pdu)}};
    });
    Opened o;
    openOn(o, gateway.address());
    QVERIFY(o.ok);
    o.m.setRetries(2);
    o.m.setResponseTimeoutMs(100);
    QVector<const module::Parameter *> all;
    for (const module::Parameter &p : module::catalogue())
        all.append(&p);
    const auto values = config::readParameters(o.m, 9, all);
    QCOMPARE(gateway.requests(), requests);
    for (const config::ReadValue &v : values) {
        QCOMPARE(v.result.error, code ? master::Error::Exception : master::Error::Timeout);
        QCOMPARE(v.result.exceptionCode, code);
    }
}

// Gateways close connections that stay idle: the next request connects again and goes out.
void tst_gateway::idleConnectionClosed()
{
    ScriptedGateway gateway([](const Request &r, int index) {
        Answer a{{rightReply(r)}};
        a.close = index == 0;
        return a;
    });
    Opened o;
    openOn(o, gateway.address());
    QVERIFY(o.ok);
    QVERIFY(o.m.transact(1, ReadRequestPdu).ok());
    QThread::msleep(100); // the gateway has closed the connection; this side has not looked yet
    const master::Result again = o.m.transact(1, ReadRequestPdu);
    QVERIFY2(again.ok(), qPrintable(master::errorText(again)));
    QCOMPARE(gateway.connections(), 2);
    QVERIFY(sio_takeReconnected(o.port));
    QVERIFY(!sio_takeReconnected(o.port));
}

// A connection that drops while a reply is awaited, with the gateway gone: the reading ends at
// once with "the port went away", and what was read before it stands.
void tst_gateway::connectionDroppedMidRead()
{
    ScriptedGateway gateway([](const Request &r, int index) {
        if (index < 3) {
            // Replies of the length each request asks for.
            const int count = quint8(r.pdu.at(4));
            QByteArray pdu;
            pdu.append(r.pdu.at(0));
            pdu.append(char(2 * count));
            pdu.append(QByteArray(2 * count, '\0'));
            return Answer{{mbapFrame(r.transaction, r.unit, pdu)}};
        }
        Answer a;
        a.close = true;
        a.stopListening = true;
        return a;
    });
    Opened o;
    openOn(o, gateway.address());
    QVERIFY(o.ok);
    QVector<const module::Parameter *> all;
    for (const module::Parameter &p : module::catalogue())
        all.append(&p);
    QElapsedTimer clock;
    clock.start();
    const auto values = config::readParameters(o.m, 1, all);
    QVERIFY2(clock.elapsed() < 1500, "a dropped connection was waited out instead of noticed");
    int read = 0, gone = 0;
    for (const config::ReadValue &v : values) {
        read += v.result.ok();
        gone += v.result.error == master::Error::PortGone;
    }
    QVERIFY(read > 0);
    QCOMPARE(read + gone, int(values.size()));
    QCOMPARE(master::errorText(values.last().result), QStringLiteral("the port went away"));
}

// A reply that is in the port when the time-out runs out is taken, not counted as lost: here the
// master's thread is held up (a slow trace) past the time-out while the reply arrives.
void tst_gateway::replyInThePortWhenTheTimeRunsOut()
{
    ScriptedGateway gateway([](const Request &r, int) { return Answer{{rightReply(r)}}; });
    Opened o;
    openOn(o, gateway.address());
    QVERIFY(o.ok);
    o.m.setRetries(0);
    o.m.setResponseTimeoutMs(50);
    o.m.setTrace([](master::RtuMaster::Direction d, const QByteArray &) {
        if (d == master::RtuMaster::Direction::Sent)
            QThread::msleep(300);
    });
    const master::Result r = o.m.transact(1, ReadRequestPdu);
    QVERIFY2(r.ok(), qPrintable(master::errorText(r)));
    QCOMPARE(r.registers(), QVector<quint16>{0x2A});
}

QTEST_GUILESS_MAIN(tst_gateway)
#include "tst_gateway.moc"
