// The simulated line as a listener on it hears it: the tap, a second master sharing the line,
// the faults to hear, and the line's log.

#include "codec.h"
#include "linelog.h"
#include "masterpoll.h"
#include "processes.h"
#include "simulator.h"
#include "wire.h"

#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using sim::wire::CharFormat;
using sim::wire::UartListener;

namespace {

QByteArray frame(const QString &text)
{
    const auto f = codec::frameFromHexText(text.simplified());
    if (!f)
        qFatal("bad hex text in test: %s", qPrintable(text));
    return *f;
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

speed_t speedOf(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 115200: return B115200;
    default: return B9600;
    }
}

// A pty opened raw as a serial port at `baud`, with `iflags` added (INPCK, IGNPAR).
class Port
{
public:
    explicit Port(const QString &path, int baud = 9600, tcflag_t iflags = 0)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, speedOf(baud));
        ::cfsetospeed(&t, speedOf(baud));
        t.c_iflag |= iflags;
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~Port()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;
    bool ok() const { return m_fd >= 0; }

    bool write(const QByteArray &bytes)
    {
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Reads until `expected` bytes are in or `timeoutMs` have passed; each byte stamped with
    // the time its read returned.
    QByteArray read(qsizetype expected, int timeoutMs, QVector<qint64> *stamps = nullptr)
    {
        QByteArray got;
        const qint64 deadline = nowNs() + qint64(timeoutMs) * 1'000'000;
        char buf[512];
        while (got.size() < expected && nowNs() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, int((deadline - nowNs() + 999'999) / 1'000'000));
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                got.append(buf[i]);
                if (stamps)
                    stamps->append(nowNs());
            }
        }
        return got;
    }

private:
    int m_fd = -1;
};

// Runs `work` on a thread of its own while this thread's event loop serves the simulator.
template <typename Work>
auto whileServing(Work work) -> decltype(work())
{
    QEventLoop loop;
    auto future = std::async(std::launch::async, [&] {
        auto result = work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        return result;
    });
    loop.exec();
    return future.get();
}

sim::ModuleOptions station(quint16 address, int baud = 9600)
{
    sim::ModuleOptions o;
    o.drift = false;
    o.link.address = address;
    o.link.baudCode = quint16(sim::codeForBaud(baud));
    return o;
}

sim::LineOptions paced()
{
    sim::LineOptions line;
    line.paced = true;
    line.seed = 7;
    return line;
}

struct Heard
{
    QByteArray pc;       // what the PC's end read
    QByteArray tap;      // what the listener read
    QVector<qint64> tapNs;
};

// The PC end writes `request` and reads `pcExpected` bytes while a listener on the tap at
// `listenBaud` reads `tapExpected`.
Heard exchangeWithListener(sim::Simulator &s, const QByteArray &request, qsizetype pcExpected, qsizetype tapExpected,
                           int listenBaud = 9600, tcflag_t listenFlags = 0)
{
    return whileServing([&] {
        Heard h;
        Port listener(s.tapPath(), listenBaud, listenFlags);
        Port pc(s.portPath());
        auto heard = std::async(std::launch::async, [&] { return listener.read(tapExpected, 3000, &h.tapNs); });
        pc.write(request);
        h.pc = pc.read(pcExpected, 3000);
        h.tap = heard.get();
        return h;
    });
}

} // namespace

class tst_simline : public QObject
{
    Q_OBJECT
private slots:
    void uartAtOtherSettings_data();
    void uartAtOtherSettings();
    void tapHearsAPacedExchange();
    void tapHearsACollision();
    void tapHearsAtTheListenersRate();
    void listenerWritesNothingOnTheLine();
    void tapOfTheExecutable();
    void masterPollsAtItsPeriod();
    void masterAndPcCollide();
    void faultsToHear_data();
    void faultsToHear();
    void lineLogOfTheExecutable();
    void refusedOptions_data();
    void refusedOptions();
};

namespace {

using Kind = sim::LineEvent::Kind;

// The line's events while a second master polls, until `enough` of them are in (or 5 s).
QVector<sim::LineEvent> whilePolling(sim::Simulator &s, sim::MasterPoll::Options o, int enough)
{
    QVector<sim::LineEvent> events;
    QEventLoop loop; // not qWaitFor, which sleeps 10 ms between its turns: the line's timers are finer
    QObject::connect(&s, &sim::Simulator::lineEvent, &loop, [&](const sim::LineEvent &e) {
        events.append(e);
        if (events.size() >= enough)
            loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    sim::MasterPoll master(s, o);
    master.start();
    loop.exec();
    master.stop();
    return events;
}

sim::MasterPoll::Options poll(const QString &text)
{
    QString error;
    const auto o = sim::MasterPoll::parsePoll(text, &error);
    if (!o)
        qFatal("%s", qPrintable(error));
    return *o;
}

} // namespace

void tst_simline::masterPollsAtItsPeriod()
{
    sim::Simulator s(QVector<sim::ModuleOptions>{station(1), station(5)});
    s.setLineOptions(paced());
    QVERIFY(s.start());
    sim::MasterPoll::Options o = poll("1,5:03:0x001E:2@60ms");
    QString error;
    o.write = sim::MasterPoll::parseWrite("5:0x00C8:0x2D@after=3", &error);
    QVERIFY2(o.write, qPrintable(error));
    const auto events = whilePolling(s, o, 12);
    QCOMPARE(events.size(), 12);
    const double charNs = 10 * 1e9 / 9600;
    const QStringList want{"01 03 00 1E 00 02", "05 03 00 1E 00 02", "01 03 00 1E 00 02", "05 06 00 C8 00 2D", "05 03 00 1E 00 02", "01 03 00 1E 00 02"};
    for (int i = 0; i < 6; ++i) {
        const sim::LineEvent &request = events[2 * i];
        const sim::LineEvent &reply = events[2 * i + 1];
        QCOMPARE(request.kind, Kind::Request);
        QCOMPARE(request.origin, QString("master"));
        QCOMPARE(request.bytes.toHex(' '), frame(want[i]).toHex(' '));
        QCOMPARE(reply.kind, Kind::Reply);
        QVERIFY(reply.answers);
        QCOMPARE(reply.request, request.request);
        QCOMPARE(reply.origin, QString("station %1").arg(quint8(request.bytes[0])));
        if (i == 0)
            continue;
        // At its period, and never before 3.5 characters of silence.
        const double sincePreviousMs = double(request.startNs - events[2 * i - 2].startNs) / 1e6;
        QVERIFY2(sincePreviousMs >= 60 - 1 && sincePreviousMs < 60 + 150, qPrintable(QString::number(sincePreviousMs)));
        QVERIFY(request.startNs - events[2 * i - 1].endNs >= qint64(3.5 * charNs));
    }
    QVector<quint16> range;
    s.bank(1).read(sim::RegisterBank::Space::Holding, 0x00C8, 1, range);
    QCOMPARE(range, QVector<quint16>{0x2D});
}

// The PC talks while the master's request is on the line: one burst, the OR of both from where
// they met, and no module answers it; the tap hears the same burst.
void tst_simline::masterAndPcCollide()
{
    sim::Simulator s(station(1, 1200));
    s.setLineOptions(paced());
    QVERIFY(s.start());
    QString error;
    QVERIFY2(s.openTap(&error), qPrintable(error));
    QVector<sim::LineEvent> events;
    connect(&s, &sim::Simulator::lineEvent, this, [&](const sim::LineEvent &e) { events.append(e); });
    const QByteArray masters = frame("01 03 00 1E 00 01");
    const QByteArray pcs = frame("01 04 00 00 00 02");
    const QByteArray heard = whileServing([&] {
        Port listener(s.tapPath(), 1200);
        Port pc(s.portPath(), 1200);
        QMetaObject::invokeMethod(&s, [&] { s.masterRequest(masters); }, Qt::BlockingQueuedConnection);
        pc.write(pcs); // 8 characters at 1200 bit/s take 67 ms: the master's are still going
        return listener.read(100, 600);
    });
    QTRY_VERIFY(!events.isEmpty());
    QTest::qWait(200);
    QCOMPARE(events.size(), 1);
    const sim::LineEvent &burst = events.front();
    QCOMPARE(burst.kind, Kind::Collision);
    QCOMPARE(burst.origin, QString("master+pc"));
    QVERIFY(burst.bytes.size() >= masters.size());
    QVERIFY(burst.bytes != masters);
    for (qsizetype n = 4; n <= burst.bytes.size(); ++n)
        QVERIFY(!codec::CheckCRC(burst.bytes, int(n)));
    QVERIFY(burst.bytes.startsWith(masters.left(1)));
    QCOMPARE(heard.toHex(' '), burst.bytes.toHex(' '));
}

void tst_simline::faultsToHear_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("a station that does not answer") << "no-answer";
    QTest::newRow("a corrupted request") << "request-noise";
    QTest::newRow("bytes of no frame between frames") << "idle-noise";
    QTest::newRow("a reply before the silence") << "early-reply";
    QTest::newRow("a request too soon after a reply") << "short-gap";
}

// Each fault, always on, as the line's events show it to a listener.
void tst_simline::faultsToHear()
{
    QFETCH(QString, fault);
    sim::Simulator s(QVector<sim::ModuleOptions>{station(1), station(5)});
    sim::LineOptions line = paced();
    sim::MasterPoll::Options o = poll("1,5:03:0x001E:2@50ms");
    if (fault == "no-answer") {
        line.noAnswer = 1;
        line.noAnswerAt = {5};
    } else if (fault == "request-noise") {
        line.requestNoise = 1;
    } else if (fault == "idle-noise") {
        line.idleNoise = 1;
    } else if (fault == "early-reply") {
        line.earlyReply = 1;
    } else {
        o.shortGap = 1;
    }
    s.setLineOptions(line);
    QVERIFY(s.start());
    const auto events = whilePolling(s, o, 6);
    QVERIFY(events.size() >= 6);
    const double charNs = 10 * 1e9 / 9600;
    QStringList kinds;
    for (const auto &e : events)
        kinds.append(QString("%1:%2").arg(int(e.kind)).arg(e.origin));
    const QString seen = kinds.join(' ');
    if (fault == "no-answer") {
        // Station 1 answers, station 5 never: its request is owed a reply that does not come.
        QCOMPARE(events[1].kind, Kind::Reply);
        QCOMPARE(events[3].kind, Kind::Missing);
        QCOMPARE(events[3].request, events[2].request);
        QCOMPARE(events[3].station, 5);
        QVERIFY2(!seen.contains(QString("%1:station 5").arg(int(Kind::Reply))), qPrintable(seen));
    } else if (fault == "request-noise") {
        for (const auto &e : events) {
            QCOMPARE(e.kind, Kind::Request);
            QVERIFY(!codec::CheckCRC(e.bytes, int(e.bytes.size())));
        }
    } else if (fault == "idle-noise") {
        QCOMPARE(events[2].kind, Kind::Noise);
        QVERIFY(events[2].startNs - events[1].endNs >= qint64(3.5 * charNs));
        QVERIFY(events[2].bytes.size() >= 1 && events[2].bytes.size() <= 3);
        QVERIFY(events[3].startNs - events[2].endNs >= qint64(3.5 * charNs));
    } else if (fault == "early-reply") {
        QCOMPARE(events[1].kind, Kind::Reply);
        QVERIFY2(events[1].startNs - events[0].endNs < qint64(3.5 * charNs), qPrintable(QString::number(events[1].startNs - events[0].endNs)));
    } else {
        QCOMPARE(events[2].kind, Kind::Request);
        const qint64 gap = events[2].startNs - events[1].endNs;
        QVERIFY2(gap < qint64(3.5 * charNs) && gap >= qint64(1.4 * charNs), qPrintable(QString::number(gap)));
    }
}

// The log the program writes holds what the PC sent and got, each reply naming its request,
// and the reply that did not come.
void tst_simline::lineLogOfTheExecutable()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("line.jsonl");
    SimProcess simulator({"--paced", "--line-log", logPath});
    QVERIFY(simulator.ok());
    Port pc(simulator.port());
    const QList<QByteArray> requests{frame("01 03 00 1E 00 01"), frame("09 03 00 1E 00 01"), frame("01 03 00 99 00 01")};
    QList<QByteArray> replies;
    for (const QByteArray &r : requests) {
        pc.write(r);
        replies.append(pc.read(7, 600));
    }
    QCOMPARE(replies[0].size(), 7);
    QVERIFY(replies[1].isEmpty());
    QCOMPARE(replies[2].size(), 5);
    QList<QJsonObject> lines;
    QTRY_VERIFY([&] {
        lines.clear();
        for (const QString &l : readTextFile(logPath).split('\n', Qt::SkipEmptyParts))
            lines.append(QJsonDocument::fromJson(l.toUtf8()).object());
        return lines.size() >= 6;
    }());
    QCOMPARE(lines.size(), 6);
    const QStringList kinds{"request", "reply", "request", "missing", "request", "exception"};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(lines[i]["kind"].toString(), kinds[i]);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject request = lines[2 * i];
        const QJsonObject answer = lines[2 * i + 1];
        QCOMPARE(request["origin"].toString(), QString("pc"));
        QCOMPARE(request["bytes"].toString(), codec::GetHEXString(requests[i]));
        QCOMPARE(request["crc_ok"].toBool(), true);
        QCOMPARE(request["baud"].toInt(), 9600);
        QCOMPARE(answer["answers"].toInteger(), request["request"].toInteger());
        QVERIFY(request["end_ns"].toDouble() > request["t_ns"].toDouble());
        if (i != 1) {
            QCOMPARE(answer["bytes"].toString(), codec::GetHEXString(replies[i]));
            QCOMPARE(answer["origin"].toString(), QString("station 1"));
            // The reply starts after the module's response time (5 ms), and takes its wire time.
            QVERIFY(answer["t_ns"].toDouble() - request["end_ns"].toDouble() >= 5e6 - 1e5);
            QVERIFY(answer["end_ns"].toDouble() - answer["t_ns"].toDouble() >= replies[i].size() * 1e10 / 9600 - 1e5);
        }
    }
    QCOMPARE(lines[3]["station"].toInt(), 9);
}

void tst_simline::refusedOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("a poll on the ideal line") << QStringList{"--master-poll", "1:03:0:1@100ms"} << "--master-poll needs --paced";
    QTest::newRow("function 06 polled") << QStringList{"--paced", "--master-poll", "1:06:0:1@100ms"} << "function 03, 04 or 10";
    QTest::newRow("station 0 polled") << QStringList{"--paced", "--master-poll", "0:03:0:1@100ms"} << "stations 1 to 247";
    QTest::newRow("no period") << QStringList{"--paced", "--master-poll", "1:03:0:1"} << "four fields and a period";
    QTest::newRow("a period too short") << QStringList{"--paced", "--master-poll", "1:03:0:1@1ms"} << "a period of 10 ms";
    QTest::newRow("a write too long") << QStringList{"--paced", "--master-poll", "1:10:0:124@0"} << "to 123 for 10";
    QTest::newRow("a write without polls") << QStringList{"--paced", "--master-write", "5:0x00C8:0x2D@after=3"} << "--master-write needs --master-poll";
    QTest::newRow("a write without when") << QStringList{"--paced", "--master-poll", "1:03:0:1@100ms", "--master-write", "5:0x00C8:3"}
                                          << "STATION:REGISTER:VALUE@after=N";
    QTest::newRow("a gateway's line") << QStringList{"--paced", "--modbus-tcp", "127.0.0.1:0", "--master-poll", "1:03:0:1@100ms"}
                                      << "the gateway is the master of its line";
    QTest::newRow("no-answer of station 300") << QStringList{"--no-answer", "0.5:300"} << "stations 1 to 247";
    QTest::newRow("early replies on the ideal line") << QStringList{"--early-reply", "1"} << "--early-reply needs --paced";
}

void tst_simline::refusedOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CtlRun run = rv42sim(args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
}

void tst_simline::uartAtOtherSettings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("lineBaud");
    QTest::addColumn<int>("lineParity"); // 0 none, 1 odd, 2 even
    QTest::addColumn<double>("lineStop");
    QTest::addColumn<int>("baud"); // the listener's
    QTest::addColumn<int>("parity");
    QTest::addColumn<bool>("check"); // INPCK
    QTest::addColumn<bool>("ignore"); // IGNPAR
    QTest::addColumn<QByteArray>("heard");
    const QByteArray req = frame("01 03 00 1E 00 01");
    QTest::newRow("9600 8N1 as itself") << req << 9600 << 0 << 1.0 << 9600 << 0 << false << false << req;
    QTest::newRow("8E1 as itself") << req << 9600 << 2 << 1.0 << 9600 << 2 << true << false << req;
    QTest::newRow("two stop bits heard with one") << req << 9600 << 0 << 2.0 << 9600 << 0 << false << false << req;
    QTest::newRow("one stop bit heard with two: a UART checks the first") << req << 9600 << 0 << 1.0 << 9600 << 0 << false << false << req;
    // Twice the rate: the start bit lasts two of the listener's bits, so bit 0 reads low.
    QTest::newRow("FF at 19200") << QByteArray("\xFF") << 9600 << 0 << 1.0 << 19200 << 0 << false << false << QByteArray("\xFE");
    // Half the rate: bits 0..2 fall on the data, the rest on the stop bit and the idle line.
    QTest::newRow("00 at 4800") << QByteArray(1, '\0') << 9600 << 0 << 1.0 << 4800 << 0 << false << false << QByteArray("\xF8");
    // Every falling edge of 55 is followed, half a slow bit later, by a high bit: no start bit.
    QTest::newRow("55 at 4800: glitches only") << QByteArray("\x55") << 9600 << 0 << 1.0 << 4800 << 0 << false << false << QByteArray();
    // 8E1 heard as 8N1: the parity bit is taken for the stop bit; where it is 0 (an even count
    // of ones), a framing error: a 0 byte, or nothing with IGNPAR.
    QTest::newRow("8E1 as 8N1") << QByteArray("\x01\x03\x07") << 9600 << 2 << 1.0 << 9600 << 0 << false << false
                                << QByteArray("\x01\x00\x07", 3);
    QTest::newRow("8E1 as 8N1, IGNPAR") << QByteArray("\x01\x03\x07") << 9600 << 2 << 1.0 << 9600 << 0 << false << true
                                        << QByteArray("\x01\x07");
    // 8N1 heard as 8E1: the stop bit is taken for parity, the next start bit for the stop bit.
    QTest::newRow("8N1 as 8E1, one byte with the wrong parity") << QByteArray("\x03") << 9600 << 0 << 1.0 << 9600 << 2 << true << false
                                                              << QByteArray(1, '\0');
    QTest::newRow("8N1 as 8E1, no parity check") << QByteArray("\x03") << 9600 << 0 << 1.0 << 9600 << 2 << false << false << QByteArray("\x03");
    QTest::newRow("8N1 as 8O1, the right parity by chance") << QByteArray("\x03") << 9600 << 0 << 1.0 << 9600 << 1 << true << false << QByteArray("\x03");
}

void tst_simline::uartAtOtherSettings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, lineBaud);
    QFETCH(int, lineParity);
    QFETCH(double, lineStop);
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(bool, check);
    QFETCH(bool, ignore);
    QFETCH(QByteArray, heard);
    const UartListener listener{{baud, parity, 1}, check, ignore};
    QCOMPARE(sim::wire::heardAs(bytes, {lineBaud, lineParity, lineStop}, listener).toHex(' '), heard.toHex(' '));
}

// A whole request heard at the wrong rate is other bytes, and no frame: a listener hunting the
// rate knows it has not found it.
void tst_simline::tapHearsAtTheListenersRate()
{
    sim::Simulator s(station(1));
    s.setLineOptions(paced());
    QVERIFY(s.start());
    QString error;
    QVERIFY2(s.openTap(&error), qPrintable(error));
    const QByteArray request = frame("01 03 00 1E 00 01");
    for (int baud : {19200, 4800}) {
        const Heard h = exchangeWithListener(s, request, 7, 100, baud);
        QCOMPARE(h.pc.size(), 7);
        QVERIFY2(!h.tap.isEmpty(), qPrintable(QString::number(baud)));
        QVERIFY2(!h.tap.startsWith(request), qPrintable(h.tap.toHex(' ')));
        for (qsizetype n = 4; n <= h.tap.size(); ++n)
            QVERIFY2(!codec::CheckCRC(h.tap, int(n)), qPrintable(QString("%1: %2").arg(baud).arg(h.tap.toHex(' '))));
        QCOMPARE(h.tap, sim::wire::heardAs(request, {9600, 0, 1}, {{baud, 0, 1}, false, false})
                            + sim::wire::heardAs(h.pc, {9600, 0, 1}, {{baud, 0, 1}, false, false}));
    }
}

void tst_simline::tapHearsAPacedExchange()
{
    sim::Simulator s(station(1));
    s.setLineOptions(paced());
    QVERIFY(s.start());
    QString error;
    QVERIFY2(s.openTap(&error), qPrintable(error));
    const QByteArray request = frame("01 03 00 1E 00 03");
    const Heard h = exchangeWithListener(s, request, 11, 8 + 11);
    QCOMPARE(h.pc.size(), 11);
    QCOMPARE(h.tap.toHex(' '), (request + h.pc).toHex(' '));
    // One character is 10 bits, 1.04 ms at 9600: the bytes of a frame come about that far apart
    // (a loaded machine reads late, then several at once), the reply after the response time.
    const double charMs = 10 * 1000.0 / 9600;
    const auto ms = [&](int from, int to) { return double(h.tapNs[to] - h.tapNs[from]) / 1e6; };
    // The request's own spacing is not held against it: the listener's thread may begin to read
    // after the request has begun, and then reads its first bytes at once. The reply comes later,
    // when the listener reads.
    QVERIFY2(ms(8, 18) >= 10 * charMs * 0.8, qPrintable(QString::number(ms(8, 18))));
    QVERIFY2(ms(7, 8) >= 5 * 0.8, qPrintable(QString::number(ms(7, 8)))); // the module's response time
    int together = 0;
    for (int k = 1; k < h.tapNs.size(); ++k)
        together += h.tapNs[k] - h.tapNs[k - 1] < qint64(charMs * 0.3 * 1e6);
    QVERIFY2(together <= h.tapNs.size() / 2, qPrintable(QString("%1 of %2 bytes came with the one before").arg(together).arg(h.tapNs.size())));
}

// Two modules answer a broadcast at once: the tap hears the burst the PC gets, not either reply.
void tst_simline::tapHearsACollision()
{
    sim::Simulator s(QVector<sim::ModuleOptions>{station(1), station(5)});
    s.setLineOptions(paced());
    QVERIFY(s.start());
    QString error;
    QVERIFY2(s.openTap(&error), qPrintable(error));
    const QByteArray request = frame("00 03 00 21 00 01");
    const Heard h = exchangeWithListener(s, request, 7, 8 + 7);
    QCOMPARE(h.pc.size(), 7);
    QCOMPARE(h.tap.toHex(' '), (request + h.pc).toHex(' '));
    QVERIFY(!codec::CheckCRC(h.pc, 7));
    QCOMPARE(s.faultCount(sim::Simulator::LineFault::Collision), 1);
}

void tst_simline::listenerWritesNothingOnTheLine()
{
    sim::Simulator s(station(1));
    QVERIFY(s.start());
    QString error;
    QVERIFY2(s.openTap(&error), qPrintable(error));
    int frames = 0;
    connect(&s, &sim::Simulator::frameReceived, this, [&] { ++frames; });
    const QByteArray request = frame("01 03 00 1E 00 01");
    const QByteArray pcGot = whileServing([&] {
        Port listener(s.tapPath());
        Port pc(s.portPath());
        listener.write(request);
        return pc.read(1, 500);
    });
    QVERIFY2(pcGot.isEmpty(), qPrintable(pcGot.toHex(' ')));
    QTRY_COMPARE(s.tapBytesIn(), quint64(request.size()));
    QCOMPARE(frames, 0);
}

// The program: the tap's link, what a listener wrote logged and counted at exit, the link gone.
void tst_simline::tapOfTheExecutable()
{
    QTemporaryDir dir;
    const QString tap = dir.filePath("tap");
    QString log;
    {
        SimProcess simulator({"--paced", "--tap", tap});
        QVERIFY(simulator.ok());
        QTRY_VERIFY(QFileInfo::exists(tap));
        const Heard h = [&] {
            Heard h;
            Port listener(tap);
            Port pc(simulator.port());
            listener.write("abc");
            pc.write(frame("01 03 00 1E 00 01"));
            h.pc = pc.read(7, 3000);
            h.tap = listener.read(8 + 7, 3000);
            return h;
        }();
        QCOMPARE(h.pc.size(), 7);
        QCOMPARE(h.tap.toHex(' '), (frame("01 03 00 1E 00 01") + h.pc).toHex(' '));
        QTRY_VERIFY(simulator.log().contains("TAP-IN 3"));
    } // the fixture ends it with SIGTERM
    QVERIFY(!QFileInfo::exists(tap));
}

QTEST_GUILESS_MAIN(tst_simline)
#include "tst_simline.moc"
