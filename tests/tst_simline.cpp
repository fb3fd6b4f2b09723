// The simulated line as a listener on it hears it: the tap, a second master sharing the line,
// the faults to hear, and the line's log.

#include "codec.h"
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
};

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
    QVERIFY2(ms(0, 7) >= 7 * charMs * 0.8, qPrintable(QString::number(ms(0, 7))));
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
