// The RTU master: finding the reply among what comes back (pure), and the master itself against
// a scripted peer on a pseudo-terminal, answering from its own thread while the master blocks.

#include "codec.h"
#include "ptypair.h"
#include "rtumaster.h"
#include "sio.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Takes the bytes as they stand and adds no CRC, so rows can hold noise, fragments and unsound
// frames.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }
// Turns the text of a frame into the frame with its two CRC bytes: "01 03 00 1E 00 01" gives the 8
// bytes the peer records for that read. Text that cannot be read gives an empty array, not an
// error.
QByteArray crc(const char *text) { return codec::frameFromHexText(QString::fromLatin1(text)).value_or(QByteArray()); }

// The peer: for each request it reads, runs the next step of the script.
class ScriptedPeer
{
public:
    using Step = std::function<void(PtyPair &, const QByteArray &request)>;

    // The pair is kept by reference and used from the peer's thread, so it must be declared before
    // the peer and outlive it.
    explicit ScriptedPeer(PtyPair &pty, QList<Step> steps) : m_pty(pty), m_steps(std::move(steps))
    {
        // Started in the body, not in the initialiser list: m_stop, the mutex and the lists are
        // declared after m_thread, and serve() needs them constructed.
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedPeer()
    {
        // The flag must be set before the join, or serve() would loop on and the join never
        // return. A step already running is finished first.
        m_stop = true;
        m_thread.join();
    }
    // Returns a copy made under the lock, since serve() may append while the test looks.
    QList<QByteArray> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // When each request was complete, in ms since the peer started.
    QList<qint64> arrivals() const
    {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

private:
    // Runs on the peer's own thread: gathers bytes until one request is whole, records it, then
    // plays the next step. A step that sleeps also holds up the reading of the next request.
    void serve()
    {
        QElapsedTimer clock;
        clock.start();
        QByteArray pending;
        int step = 0;
        while (!m_stop) {
            pending += m_pty.readAvailable();
            // Requests are 8 bytes (03, 04, 06) or 9 + byte count (10).
            const int need = pending.size() >= 7 && quint8(pending.at(1)) == 0x10 ? 9 + quint8(pending.at(6)) : 8;
            // The byte count of function 10 is at index 6, so below 7 bytes the length is taken as
            // 8 and the loop reads on. Two registers written give a count of 4 and a need of 13: 7
            // bytes of head, 4 of data, 2 of CRC.
            if (pending.size() < need) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const QByteArray request = pending.left(need);
            // Bytes beyond this request stay in pending as the start of the next one.
            pending.remove(0, need);
            {
                // Recorded before the step answers, so once the master has a reply, requests()
                // already holds the request it belongs to. The lock is let go before the step
                // runs, and a sleeping step does not block the getters.
                std::lock_guard lock(m_mutex);
                m_requests.append(request);
                m_arrivals.append(clock.elapsed());
            }
            // Past the end of the script a request is still recorded but gets no answer.
            if (step < m_steps.size())
                m_steps[step++](m_pty, request);
        }
    }

    PtyPair &m_pty;
    QList<Step> m_steps;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    QList<qint64> m_arrivals;
};

// The bytes are captured by value, because the step runs later on the peer's thread, when the
// caller's temporary is gone.
ScriptedPeer::Step answer(QByteArray bytes)
{
    return [bytes](PtyPair &pty, const QByteArray &) { pty.write(bytes); };
}

// Uses up one step of the script without writing, so the master runs into its time-out while the
// request is still counted.
ScriptedPeer::Step silence()
{
    return [](PtyPair &, const QByteArray &) {};
}

} // namespace

class tst_master : public QObject
{
    Q_OBJECT
private slots:
    void expectedLength_data();
    void expectedLength();
    void findReply_data();
    void findReply();
    void roundTrips();
    void faults();
    void gapBetweenFrames();
    void firstSingleWrite_data();
    void firstSingleWrite();
    void brokenEcho_data();
    void brokenEcho();
    void portGoneAndInterrupt();
};

void tst_master::expectedLength_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    // Station, function, byte count and CRC make 5 bytes, and each register adds 2: one register
    // gives 7, eight give 21.
    QTest::newRow("read one") << crc("01 03 00 1E 00 01") << 7;
    QTest::newRow("read eight") << crc("01 03 00 28 00 08") << 21;
    QTest::newRow("read input registers") << crc("01 04 00 00 00 08") << 21;
    QTest::newRow("write one") << crc("01 06 00 1E 00 05") << 8;
    // The reply repeats only the station, function, first address and register count, then the
    // CRC: 8 bytes however many registers were written.
    QTest::newRow("write several") << crc("01 10 01 18 00 02 04 00 01 00 01") << 8;
    // 0 stands for a length that cannot be told, here for a function outside the reads and writes
    // above, below for a request that is too short.
    QTest::newRow("other function") << crc("01 2B 0E 01 00") << 0;
    QTest::newRow("too short") << hex("0103") << 0;
}

void tst_master::expectedLength()
{
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    QCOMPARE(master::expectedReplyLength(request), length);
}

void tst_master::findReply_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("frame");
    const QByteArray read = crc("01 03 00 1E 00 01");
    const QByteArray reply = crc("01 03 02 00 05");
    const QByteArray write = crc("01 06 02 58 00 02");
    using F = master::Found;
    QTest::newRow("the reply") << read << reply << int(F::Reply) << reply;
    QTest::newRow("half of it") << read << reply.left(4) << int(F::Incomplete) << QByteArray();
    QTest::newRow("noise first") << read << hex("FF0001") + reply << int(F::Reply) << reply;
    QTest::newRow("another station first") << read << crc("05 03 02 00 07") + reply << int(F::Reply) << reply;
    // A sound frame from station 5 does not end the wait for station 1: the result is Incomplete,
    // as if the reply were still to come.
    QTest::newRow("only another station") << read << crc("05 03 02 00 07") << int(F::Incomplete) << QByteArray();
    QTest::newRow("CRC broken") << read << hex("010302000579") << int(F::Incomplete) << QByteArray();
    QTest::newRow("exception") << read << crc("01 83 02") << int(F::Exception) << crc("01 83 02");
    // An exception carries the request's function with the high bit set, so a read with 03 can
    // only be answered by 83; 86 belongs to function 06.
    QTest::newRow("exception to another function") << read << crc("01 86 02") << int(F::Refused) << crc("01 86 02");
    // The request asks for one register, 2 data bytes, and this frame carries 4. Its CRC is sound
    // and its station right, so it is Refused and handed back rather than Incomplete.
    QTest::newRow("byte count of two registers") << read << crc("01 03 04 00 05 00 06") << int(F::Refused) << crc("01 03 04 00 05 00 06");
    QTest::newRow("reply of another function") << read << crc("01 04 02 00 05") << int(F::Refused) << crc("01 04 02 00 05");
    QTest::newRow("the echo of a write") << write << write << int(F::Reply) << write;
    QTest::newRow("an echo of another value") << write << crc("01 06 02 58 00 03") << int(F::Refused) << crc("01 06 02 58 00 03");
    // A refused frame does not end the search: a fitting reply behind it wins.
    QTest::newRow("refused, then the reply") << read << crc("01 03 04 00 05 00 06") + reply << int(F::Reply) << reply;
    QTest::newRow("write several: echo") << crc("01 10 01 18 00 02 04 00 01 00 01") << crc("01 10 01 18 00 02")
                                         << int(F::Reply) << crc("01 10 01 18 00 02");
    QTest::newRow("broadcast answered as 0") << crc("00 03 00 21 00 01") << crc("00 03 02 0A 0B") << int(F::Reply)
                                             << crc("00 03 02 0A 0B");
    // Nothing says which station byte a module puts in its reply to a broadcast.
    QTest::newRow("broadcast answered with its address") << crc("00 03 00 1E 00 01") << crc("11 03 02 00 11")
                                                         << int(F::Reply) << crc("11 03 02 00 11");
    // Any station may answer a broadcast, but the size is still held against the request: 4 data
    // bytes for one register are refused.
    QTest::newRow("broadcast, a byte count that does not fit") << crc("00 03 00 1E 00 01") << crc("11 03 04 00 11 00 00")
                                                               << int(F::Refused) << crc("11 03 04 00 11 00 00");
    // Seven bytes, as long as a reply to one register, but with no sound frame among them, so
    // length alone does not make a reply.
    QTest::newRow("broadcast, collided replies") << crc("00 03 00 1E 00 01") << hex("1103020011") + hex("1513")
                                                 << int(F::Incomplete) << QByteArray();
}

void tst_master::findReply()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, received);
    QFETCH(int, kind);
    QFETCH(QByteArray, frame);
    const master::Found f = master::findReply(received, request);
    QCOMPARE(int(f.kind), kind);
    QCOMPARE(f.frame.toHex(' '), frame.toHex(' '));
    if (f.kind == master::Found::Refused)
        QVERIFY(!f.why.isEmpty());
    // Another station's sound frame is passed over and counted, never taken.
    QCOMPARE(f.foreign, QTest::currentDataTag() == QByteArray("another station first")
                                || QTest::currentDataTag() == QByteArray("only another station")
                            ? 1
                            : 0);
}

// Replies taken as soon as they are complete, split or not, and retried after noise.
void tst_master::roundTrips()
{
    PtyPair pty;
    // Makes the pseudo-terminal's slave end known as COM5, the port that port::of(5) opens below;
    // it has to be set before the open.
    qputenv("RV42_PORTS", ("COM5=" + pty.slavePath()).toLocal8Bit());
    ScriptedPeer peer(pty, {
        answer(crc("01 03 04 00 01 00 05")),
        [](PtyPair &p, const QByteArray &) {
            // The 7 bytes come as 3 and 4 with 30 ms between them. That is far more than 3.5
            // characters at 9600 bit/s (about 3.6 ms), so a pause must not be taken for the end of
            // the reply.
            const QByteArray r = crc("01 03 02 0A 0B");
            p.write(r.left(3));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            p.write(r.mid(3));
        },
        answer(hex("A5A5") + crc("07 03 02 00 01") + crc("01 06 00 22 00 02")),
        answer(hex("0103020005")), // a broken CRC: the master tries again
        answer(crc("01 03 02 00 2A")),
    });
    master::RtuMaster m;
    m.setRetries(1);
    QVERIFY(m.open(port::of(5), {9600, 0, 1}).ok());

    master::Result r = m.readRegisters(1, 0x03, 0x1E, 2);
    QVERIFY(r.ok());
    QCOMPARE(r.registers(), (QVector<quint16>{1, 5}));
    r = m.readRegisters(1, 0x03, 0x21, 1);
    QVERIFY(r.ok());
    // Registers come high byte first: 0A 0B is 10 * 256 + 11 = 2571.
    QCOMPARE(r.registers(), QVector<quint16>{2571});
    // The echo of this write stands behind two stray bytes and a sound frame of station 7, and
    // both must be passed over.
    r = m.writeRegister(1, 0x22, 2);
    QVERIFY2(r.ok(), qPrintable(master::errorText(r)));
    r = m.readRegisters(1, 0x03, 0x20, 1);
    QVERIFY(r.ok());
    QCOMPARE(r.attempts, 2);
    QCOMPARE(r.registers(), QVector<quint16>{42});
    QCOMPARE(peer.requests().value(0).toHex(' '), crc("01 03 00 1E 00 02").toHex(' '));
    // Four calls, five requests: only the last read was sent twice. The write needed no read
    // before it to learn the echo, as reads had already gone over the line.
    QCOMPARE(peer.requests().size(), 5);
}

void tst_master::faults()
{
    PtyPair pty;
    qputenv("RV42_PORTS", ("COM5=" + pty.slavePath()).toLocal8Bit());
    ScriptedPeer peer(pty, {
        answer(crc("01 83 02")),                                             // exception: not retried
        silence(), silence(), silence(),                                     // no answer, three tries
        answer(crc("01 03 04 00 01 00 02")), answer(crc("01 03 04 00 01 00 02")), // wrong size twice
    });
    master::RtuMaster m;
    m.setRetries(2);
    // Kept short because three tries are left to run out in full.
    m.setResponseTimeoutMs(60);
    QVERIFY(m.open(port::of(5), {9600, 0, 1}).ok());

    master::Result r = m.readRegisters(1, 0x03, 0x24, 1);
    QCOMPARE(r.error, master::Error::Exception);
    QCOMPARE(r.exceptionCode, 2);
    QCOMPARE(master::errorText(r), QString("exception 02 (illegal data address)"));
    // A retry here would use up one of the silent steps and shift the rest of the script.
    QCOMPARE(r.attempts, 1);

    r = m.readRegisters(1, 0x03, 0x1E, 1);
    QCOMPARE(r.error, master::Error::Timeout);
    QCOMPARE(r.attempts, 3);
    QCOMPARE(master::errorText(r), QString("no answer"));

    // Two tries for the two wrong-sized replies: unlike an exception, a bad reply is asked for
    // again.
    m.setRetries(1);
    r = m.readRegisters(1, 0x03, 0x1E, 1);
    QCOMPARE(r.error, master::Error::BadReply);
    QCOMPARE(r.attempts, 2);
    QVERIFY2(master::errorText(r).contains("4 data bytes for 1 registers"), qPrintable(master::errorText(r)));
    // One request for the exception, three unanswered, two for the bad replies.
    QCOMPARE(peer.requests().size(), 6);
}

// The 3.5-character silence between one reply and the next request, at 1200 bit/s: 29 ms.
void tst_master::gapBetweenFrames()
{
    PtyPair pty;
    qputenv("RV42_PORTS", ("COM5=" + pty.slavePath()).toLocal8Bit());
    // The first write is preceded by the read that learns whether the line echoes.
    ScriptedPeer peer(pty, {answer(crc("01 03 02 00 07")), answer(crc("01 06 00 22 00 02")), answer(crc("01 06 00 22 00 02"))});
    master::RtuMaster m;
    QVERIFY(m.open(port::of(5), {1200, 0, 1}).ok());
    QVERIFY(m.writeRegister(1, 0x22, 2).ok());
    QVERIFY(m.writeRegister(1, 0x22, 2).ok());
    const QList<qint64> at = peer.arrivals();
    QCOMPARE(at.size(), 3);
    // Request-to-request times also hold the reply, so this is a lower bound: 3.5 characters of 10
    // bits at 1200 bit/s are 29.17 ms, cut to 29.
    for (int i = 1; i < 3; ++i)
        QVERIFY2(at[i] - at[i - 1] >= qint64(3.5 * 10 * 1000 / 1200), qPrintable(QString::number(at[i] - at[i - 1])));
}

// A single write as the first exchange, with the line's echo learned (auto): its reply is a copy
// of itself, so one copy alone could be the reply or the echo. A read of the station address
// (which every module answers; the restart key would answer exception 02) goes first and tells;
// the write is never reported done on its own echo.
void tst_master::firstSingleWrite_data()
{
    QTest::addColumn<bool>("echoes");
    QTest::addColumn<bool>("module");
    QTest::newRow("no echo, a module") << false << true;
    QTest::newRow("an echo, a module") << true << true;
    QTest::newRow("an echo, no module") << true << false;
    QTest::newRow("no echo, no module") << false << false;
}

void tst_master::firstSingleWrite()
{
    QFETCH(bool, echoes);
    QFETCH(bool, module);
    PtyPair pty;
    qputenv("RV42_PORTS", ("COM5=" + pty.slavePath()).toLocal8Bit());
    // Builds a step that gives back the request if the line echoes, then the reply if there is a
    // module; with neither it writes nothing. The inner lambda copies what it needs, as it runs on
    // the peer's thread.
    const auto line = [&](const QByteArray &reply) -> ScriptedPeer::Step {
        return [=](PtyPair &p, const QByteArray &request) { p.write((echoes ? request : QByteArray()) + (module ? reply : QByteArray())); };
    };
    const QByteArray write = crc("01 06 00 25 55 AA");
    ScriptedPeer peer(pty, {line(crc("01 03 02 00 01")), line(write)});
    master::RtuMaster m;
    m.setResponseTimeoutMs(100);
    QVERIFY(m.open(port::of(5), {9600, 0, 1}).ok());
    const master::Result r = m.writeRegister(1, 0x25, 0x55AA, 0);
    // With an echo and no module, the bytes that come back equal a correct reply to the write, and
    // the result must still be a time-out.
    QCOMPARE(r.error, module ? master::Error::None : master::Error::Timeout);
    if (!module)
        QCOMPARE(master::errorText(r), echoes ? QString("no answer (the line's echo of the request came back, and nothing after it)")
                                              : QString("no answer"));
    // The same two requests in all four rows: the read goes first even if nothing answers it, and
    // the write is sent once, also when it times out.
    QCOMPARE(peer.requests(), (QList<QByteArray>{crc("01 03 00 1E 00 01"), write}));
    // The echo is settled without a module too: the request coming back shows it present, and
    // silence counts as absent.
    QCOMPARE(sio_echoKnown(5), echoes ? echo::Known::Present : echo::Known::Absent);
}

// Told the line echoes (--echo on), what comes back where the echo belongs: a reply behind a
// broken echo is found where it starts; anything else is named for what it is.
void tst_master::brokenEcho_data()
{
    QTest::addColumn<QByteArray>("back"); // what the line gives back to a read of one register
    QTest::addColumn<QString>("result");  // "ok", or the error text
    const QByteArray read = crc("01 03 00 1E 00 01"), reply = crc("01 03 02 00 01");
    // The fourth byte 1E becomes E1, and the reply starts at the fifth byte. Skipping a fixed 8
    // bytes for the echo would cut into the reply.
    QTest::newRow("three bytes of the echo, a wrong one, the reply")
        << read.left(3) + QByteArray(1, char(read.at(3) ^ 0xFF)) + reply << "ok";
    QTest::newRow("a wrong first byte, the reply") << QByteArray(1, char(read.at(0) ^ 0xFF)) + reply << "ok";
    QTest::newRow("the reply with no echo before it")
        << reply << "bad reply: the module's reply came with no echo of the request before it: this line does not echo "
                    "(--echo auto or off)";
    QTest::newRow("an echo cut short")
        << read.left(5) << "bad reply: the line's echo of the request was cut short (5 of its 8 bytes), and no reply "
                           "came after it";
    // E1 is 1E with all bits flipped, the same wrong byte as in the first row, but with no reply
    // behind it.
    QTest::newRow("a wrong byte, no reply")
        << read.left(3) + QByteArray(1, char(0xE1)) << "bad reply: the line's echo of the request came back wrong (3 of its "
                                                        "8 bytes, then E1 for 1E), and no valid reply came after it";
}

void tst_master::brokenEcho()
{
    QFETCH(QByteArray, back);
    QFETCH(QString, result);
    PtyPair pty;
    qputenv("RV42_PORTS", ("COM5=" + pty.slavePath()).toLocal8Bit());
    ScriptedPeer peer(pty, {answer(back)});
    sio_setEchoMode(echo::Mode::On);
    master::RtuMaster m;
    m.setResponseTimeoutMs(100);
    // The script has one step, so a second try would meet silence and the error would no longer be
    // that of these bytes.
    m.setRetries(0);
    QVERIFY(m.open(port::of(5), {9600, 0, 1}).ok());
    const master::Result r = m.readRegisters(1, 0x03, 0x1E, 1);
    // The mode is set outside the master and would carry over to later tests, so it goes back to
    // Auto before the checks below, which leave the function when they fail.
    sio_setEchoMode(echo::Mode::Auto);
    if (result == "ok") {
        QVERIFY2(r.ok(), qPrintable(master::errorText(r)));
        QCOMPARE(r.registers(), QVector<quint16>{1});
    } else {
        QCOMPARE(master::errorText(r), result);
    }
}

void tst_master::portGoneAndInterrupt()
{
    {
        PtyPair pty;
        qputenv("RV42_PORTS", ("COM5=" + pty.slavePath()).toLocal8Bit());
        master::RtuMaster m;
        // Far longer than the 20 s checked below, so a quick return can only come from the loss of
        // the port.
        m.setResponseTimeoutMs(30000);
        QVERIFY(m.open(port::of(5), {9600, 0, 1}).ok());
        // The read blocks this thread, so the other end is closed from a second one, after 100 ms
        // in which the read gets under way.
        std::thread closer([&pty] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pty.closeMaster();
        });
        QElapsedTimer t;
        t.start();
        const master::Result r = m.readRegisters(1, 0x03, 0x1E, 1);
        // Joined before the first check: a failing check returns at once, and destroying a thread
        // that is still joinable ends the program.
        closer.join();
        QCOMPARE(r.error, master::Error::PortGone);
        QVERIFY(t.elapsed() < 20000); // the loss ends the wait, not the 30 s time-out
        QVERIFY(!m.isOpen());
    }
    {
        PtyPair pty;
        qputenv("RV42_PORTS", ("COM5=" + pty.slavePath()).toLocal8Bit());
        // Declared before the master, which is given its address, so that it is destroyed after
        // it.
        std::atomic<bool> stop{false};
        master::RtuMaster m;
        m.setInterrupt(&stop);
        m.setResponseTimeoutMs(30000);
        m.setRetries(3);
        QVERIFY(m.open(port::of(5), {9600, 0, 1}).ok());
        std::thread interrupter([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop = true;
        });
        const master::Result r = m.readRegisters(1, 0x03, 0x1E, 1);
        interrupter.join();
        QCOMPARE(r.error, master::Error::Interrupted);
        // Three retries are allowed, yet an interrupted exchange is not tried again.
        QCOMPARE(r.attempts, 1);
    }
}

QTEST_MAIN(tst_master)
#include "tst_master.moc"
