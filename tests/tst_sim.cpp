#include "codec.h"
#include "gateway.h"
#include "meterend.h"
#include "processes.h"
#include "ptypair.h"
#include "registerbank.h"
#include "rtuslave.h"
#include "simulator.h"

#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

using sim::RegisterBank;
using LineFault = sim::Simulator::LineFault;

// A frame as it is logged, "01 03 00 1E 00 01", with its CRC appended.
static QByteArray frame(const QString &text)
{
    const auto f = codec::frameFromHexText(text.simplified());
    if (!f)
        qFatal("bad hex text in test: %s", qPrintable(text));
    return *f;
}

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Milliseconds that `bytes` characters of `bits` bits take on the line at `baud`.
double wireMs(qsizetype bytes, double bits, int baud)
{
    return double(bytes) * bits * 1000.0 / baud;
}

// What a client saw of one exchange, by the steady clock: when it wrote each piece of the
// request, and each piece of the answer as it read it.
struct Exchange
{
    QVector<qint64> writtenNs;
    QVector<std::pair<qint64, QByteArray>> pieces;
    bool closed = false; // the server closed the connection

    QByteArray bytes() const
    {
        QByteArray all;
        for (const auto &piece : pieces)
            all += piece.second;
        return all;
    }
    // Milliseconds from the first write until byte k (1 = the first) of the answer was read.
    double msToByte(qsizetype k) const
    {
        qsizetype seen = 0;
        for (const auto &[ns, bytes] : pieces) {
            seen += bytes.size();
            if (seen >= k)
                return double(ns - writtenNs.front()) / 1e6;
        }
        return -1;
    }
};

// One end of the line as a program holds it: the pty opened at a rate and stop bits (raw, as a
// serial port), or a TCP connection to a device server's tcp://host:port or a gateway's
// mbtcp://host:port. It blocks: run it off the thread of an in-process simulator.
class Client
{
public:
    explicit Client(const QString &port, int baud = 9600, int stopBits = 1)
    {
        if (port.startsWith("tcp://") || port.startsWith("mbtcp://")) {
            m_socket = true;
            const QString hostPort = port.mid(port.indexOf("://") + 3);
            const qsizetype colon = hostPort.lastIndexOf(':');
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(quint16(hostPort.mid(colon + 1).toUInt()));
            if (::inet_pton(AF_INET, hostPort.left(colon).toLatin1().constData(), &to.sin_addr) != 1)
                return;
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
            return;
        }
        m_fd = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        const speed_t speed = baud == 1200 ? B1200 : baud == 2400 ? B2400 : baud == 4800 ? B4800
                            : baud == 19200 ? B19200 : baud == 38400 ? B38400 : baud == 115200 ? B115200 : B9600;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        if (stopBits == 2)
            t.c_cflag |= CSTOPB;
        else
            t.c_cflag &= ~tcflag_t(CSTOPB);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool ok() const { return m_fd >= 0; }

    // Writes the request's pieces `pauseMs` apart, then reads until `expected` bytes are in or
    // `timeoutMs` have passed since the last piece, and then for `lingerMs` more: whatever else
    // comes is part of the answer too.
    Exchange exchange(const QList<QByteArray> &request, qsizetype expected, int timeoutMs = 2000, int pauseMs = 0,
                      int lingerMs = 0)
    {
        Exchange e;
        char buf[512];
        while (::read(m_fd, buf, sizeof buf) > 0) {
            // an earlier exchange's leftovers
        }
        for (const QByteArray &piece : request) {
            if (!e.writtenNs.isEmpty())
                ::usleep(useconds_t(pauseMs) * 1000);
            e.writtenNs.append(nowNs());
            for (qsizetype done = 0; done < piece.size();) {
                // No SIGPIPE when the server has closed the connection.
                const ssize_t n = m_socket ? ::send(m_fd, piece.constData() + done, size_t(piece.size() - done), MSG_NOSIGNAL)
                                           : ::write(m_fd, piece.constData() + done, size_t(piece.size() - done));
                if (n > 0)
                    done += n;
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return e;
            }
        }
        qint64 deadline = e.writtenNs.back() + qint64(timeoutMs) * 1'000'000;
        qsizetype got = 0;
        bool lingering = false;
        for (;;) {
            if (!lingering && got >= expected) {
                lingering = true;
                deadline = nowNs() + qint64(lingerMs) * 1'000'000;
            }
            const qint64 left = deadline - nowNs();
            if (left <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, int((left + 999'999) / 1'000'000));
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                e.pieces.append({nowNs(), QByteArray(buf, n)});
                got += n;
            } else if (n == 0 && m_socket) {
                e.closed = true;
                break;
            }
        }
        return e;
    }

    // Reads, without writing, until `expected` bytes are in or `timeoutMs` have passed.
    QByteArray readFor(qsizetype expected, int timeoutMs)
    {
        QByteArray got;
        const qint64 deadline = nowNs() + qint64(timeoutMs) * 1'000'000;
        char buf[512];
        while (got.size() < expected && nowNs() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, int((deadline - nowNs() + 999'999) / 1'000'000));
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else if (n == 0 && m_socket)
                break;
        }
        return got;
    }

private:
    int m_fd = -1;
    bool m_socket = false;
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

// Whether any leading run of `bytes`, 4 bytes or more, passes the CRC: what a master cutting a
// reply at its expected length, or at the line's silence, would take for a frame.
bool startsWithAFrame(const QByteArray &bytes)
{
    for (qsizetype n = 4; n <= bytes.size(); ++n)
        if (codec::CheckCRC(bytes, int(n)))
            return true;
    return false;
}

int differingBytes(const QByteArray &a, const QByteArray &b)
{
    int d = 0;
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
        d += a[i] != b[i];
    return d + int(std::abs(a.size() - b.size()));
}

} // namespace

class tst_sim : public QObject
{
    Q_OBJECT
private slots:
    void exchanges_data();
    void exchanges();
    void restartAppliesStoredLink();
    void rawCounts_data();
    void rawCounts();
    void drift();
    void wiredInputs_data();
    void wiredInputs();
    void wiredInputFollowsEveryWrite();
    void trimCorrectsGainError_data();
    void trimCorrectsGainError();
    void inputNoise_data();
    void inputNoise();
    void meterAnswers_data();
    void meterAnswers();

    void servesASerialDevice();
    void tcpReplyLeavesWithItsClient();
    void tcpClientWaitsItsTurn();
    void pacedRoundTrip_data();
    void pacedRoundTrip();
    void broadcastOnASharedLine_data();
    void broadcastOnASharedLine();
    void faultsFollowTheSeed();
    void droppedRequestIsNotCarriedOut();
    void faultsOfTheExecutable_data();
    void faultsOfTheExecutable();
    void echoOfTheExecutable_data();
    void echoOfTheExecutable();
    void latencyOfTheExecutable_data();
    void latencyOfTheExecutable();
    void refusedLineOptions_data();
    void refusedLineOptions();
    void meterOfTheExecutable_data();
    void meterOfTheExecutable();
    void inputNoiseOfTheExecutable();
    void refusedBenchOptions_data();
    void refusedBenchOptions();

    void gatewayExchanges_data();
    void gatewayExchanges();
    void gatewayTimeouts_data();
    void gatewayTimeouts();
    void gatewayDropsLateReplies();
    void gatewayServesClientsInTurn();
    void gatewayClientStream_data();
    void gatewayClientStream();
    void gatewayPaced_data();
    void gatewayPaced();
    void gatewayOfTheExecutable_data();
    void gatewayOfTheExecutable();

    void restartTakesTime_data();
    void restartTakesTime();
    void restartTimeOfTheExecutable();
    void hotplugOfTheExecutable_data();
    void hotplugOfTheExecutable();
    void plugWhileAnotherAnswers();
    void unplugWhileTheLineIsBusy_data();
    void unplugWhileTheLineIsBusy();
    void commissionedModuleKeepsItsLink();

private:
    static sim::ModuleOptions still()
    {
        sim::ModuleOptions o;
        o.drift = false;
        return o;
    }
    // The module with still readings and a clock the test moves by hand.
    struct Module
    {
        explicit Module(const sim::ModuleOptions &options = still()) : bank(options, [this] { return now; }) {}
        qint64 now = 100000;
        RegisterBank bank;
        sim::RtuSlave slave{bank};
    };
    static void converse(Module &m, const QStringList &steps);
};

// Each row is a conversation with a freshly powered-up module. A step is
//   "request => reply"   both as logged, CRC appended by the test; "-" for no reply;
//                        "raw" in front of a request sends its bytes as written (no CRC added)
//   "wait N"             N milliseconds pass
void tst_sim::exchanges_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("read station address")
        << QStringList{"01 03 00 1E 00 01 => 01 03 02 00 01"};
    QTest::newRow("read the link block and identity")
        << QStringList{"01 03 00 1E 00 06 => 01 03 0C 00 01 00 05 00 FD 0A 0B 00 00 00 00"};
    QTest::newRow("search probe at address 0: five raw counts")
        << QStringList{"00 03 00 00 00 05 => 00 03 0A 33 33 37 0A 3A E1 3E B8 42 8F"};
    QTest::newRow("input registers, protocol 2")
        << QStringList{"01 04 00 00 00 02 => 01 04 04 33 33 37 0A"};
    QTest::newRow("read all eight readings")
        << QStringList{"01 03 00 28 00 08 => 01 03 10 00 C8 00 D7 00 E6 00 F5 01 04 01 13 01 22 01 31"};
    QTest::newRow("other station ignored") << QStringList{"02 03 00 1E 00 01 => -"};
    QTest::newRow("bad CRC ignored") << QStringList{"raw 01 03 00 1E 00 01 E4 0D => -"};
    QTest::newRow("frame under 4 bytes ignored") << QStringList{"01 => -"};
    QTest::newRow("truncated read ignored") << QStringList{"01 03 00 1E 00 => -"};
    QTest::newRow("unknown function") << QStringList{"01 07 => 01 87 01"};
    QTest::newRow("unknown function at address 0") << QStringList{"00 2B 0E 01 00 => 00 AB 01"};
    QTest::newRow("range runs into an absent register")
        << QStringList{"01 03 00 1E 00 07 => 01 83 02"};
    QTest::newRow("restart register is write-only") << QStringList{"01 03 00 25 00 01 => 01 83 02"};
    QTest::newRow("no input register beyond the raw counts") << QStringList{"01 04 00 07 00 02 => 01 84 02"};
    QTest::newRow("read quantity 0") << QStringList{"01 03 00 00 00 00 => 01 83 03"};
    QTest::newRow("read quantity 126") << QStringList{"01 04 00 00 00 7E => 01 84 03"};
    QTest::newRow("read quantity 125 checks registers") << QStringList{"01 03 00 00 00 7D => 01 83 02"};
    QTest::newRow("identity is read-only") << QStringList{"01 06 00 21 00 05 => 01 86 02"};
    QTest::newRow("reading is read-only") << QStringList{"01 06 00 28 00 05 => 01 86 02"};

    QTest::newRow("output value echoed and read back")
        << QStringList{"01 06 01 A5 3E 80 => 01 06 01 A5 3E 80", "01 03 01 A4 00 02 => 01 03 04 00 00 3E 80"};
    QTest::newRow("signed values read back as written")
        << QStringList{"01 06 01 B8 FF FB => 01 06 01 B8 FF FB", "01 06 02 1C FE D4 => 01 06 02 1C FE D4",
                       "01 06 01 7C FF 80 => 01 06 01 7C FF 80", "01 06 00 50 F8 00 => 01 06 00 50 F8 00",
                       "01 03 01 B8 00 01 => 01 03 02 FF FB", "01 03 02 1C 00 01 => 01 03 02 FE D4",
                       "01 03 01 7C 00 01 => 01 03 02 FF 80", "01 03 00 50 00 01 => 01 03 02 F8 00"};
    QTest::newRow("write at address 0 is served")
        << QStringList{"00 06 00 DC 00 10 => 00 06 00 DC 00 10", "01 03 00 DC 00 01 => 01 03 02 00 10"};
    QTest::newRow("refused codes")
        << QStringList{"01 06 00 DC 00 02 => 01 86 03", "01 06 00 DC 00 18 => 01 86 03",
                       "01 06 01 18 00 02 => 01 86 03", "01 06 02 58 00 09 => 01 86 03",
                       "01 06 00 C8 00 2B => 01 86 03", "01 06 02 09 00 09 => 01 86 03",
                       "01 06 00 1F 00 01 => 01 86 03", "01 06 00 1F 00 0C => 01 86 03",
                       "01 06 00 1E 00 00 => 01 86 03", "01 06 00 22 00 03 => 01 86 03",
                       "01 06 00 23 00 03 => 01 86 03", "01 06 00 25 12 34 => 01 86 03",
                       "01 03 00 DC 00 01 => 01 03 02 00 00", "01 03 00 C8 00 01 => 01 03 02 00 42"};
    QTest::newRow("accepted codes at the edges")
        << QStringList{"01 06 00 DC 00 17 => 01 06 00 DC 00 17", "01 06 02 58 00 08 => 01 06 02 58 00 08",
                       "01 06 00 C8 00 2A => 01 06 00 C8 00 2A", "01 06 02 09 00 08 => 01 06 02 09 00 08"};
    QTest::newRow("write several: display modes of all channels")
        << QStringList{"01 10 01 18 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 => 01 10 01 18 00 08",
                       "01 03 01 18 00 08 => 01 03 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"};
    QTest::newRow("write several: one refused value writes nothing")
        << QStringList{"01 10 00 C8 00 08 10 00 2D 00 2D 00 2D 00 2D 00 2D 00 2D 00 2B 00 2D => 01 90 03",
                       "01 03 00 C8 00 02 => 01 03 04 00 42 00 42"};
    QTest::newRow("write several: byte count not twice the quantity")
        << QStringList{"01 10 02 58 00 02 02 00 01 => 01 90 03"};
    QTest::newRow("write several: quantity 0") << QStringList{"01 10 02 58 00 00 00 => 01 90 03"};
    QTest::newRow("write several: quantity 124")
        << QStringList{"01 10 02 58 00 7C F8" + QString(" 00").repeated(248) + " => 01 90 03"};
    QTest::newRow("write several: into a read-only register")
        << QStringList{"01 10 00 20 00 02 04 00 01 00 02 => 01 90 02"};
    QTest::newRow("write several: frame shorter than its byte count")
        << QStringList{"01 10 02 58 00 02 04 00 01 => -"};

    QTest::newRow("new address after restart only")
        << QStringList{"01 06 00 1E 00 05 => 01 06 00 1E 00 05", "01 03 00 1E 00 01 => 01 03 02 00 05",
                       "05 03 00 1E 00 01 => -", "01 06 00 25 55 AA => 01 06 00 25 55 AA",
                       "01 03 00 1E 00 01 => -", "05 03 00 1E 00 01 => 05 03 02 00 05"};
    QTest::newRow("restart takes the outputs to their power-up values")
        << QStringList{"01 06 01 F5 0F A0 => 01 06 01 F5 0F A0", "01 06 01 A5 00 07 => 01 06 01 A5 00 07",
                       "01 06 00 25 55 AA => 01 06 00 25 55 AA", "01 03 01 A5 00 01 => 01 03 02 0F A0"};
    QTest::newRow("reset within 2 s of restart")
        << QStringList{"01 06 00 1E 00 07 => 01 06 00 1E 00 07", "01 06 00 1F 00 0B => 01 06 00 1F 00 0B",
                       "01 06 00 23 00 02 => 01 06 00 23 00 02", "01 06 00 25 55 AA => 01 06 00 25 55 AA",
                       "wait 1900", "07 06 01 09 A5 5A => 07 06 01 09 A5 5A", "07 03 00 1E 00 01 => -",
                       "01 03 00 1E 00 06 => 01 03 0C 00 01 00 05 00 FD 0A 0B 00 00 00 00"};
    QTest::newRow("reset within 2 s of power-up")
        << QStringList{"wait 1500", "01 06 01 09 A5 5A => 01 06 01 09 A5 5A"};
    QTest::newRow("reset after 2 s refused")
        << QStringList{"01 06 00 1E 00 07 => 01 06 00 1E 00 07", "01 06 00 25 55 AA => 01 06 00 25 55 AA",
                       "wait 2100", "07 06 01 09 A5 5A => 07 86 03", "07 03 00 1E 00 01 => 07 03 02 00 07"};
    QTest::newRow("reset with a wrong key refused") << QStringList{"01 06 01 09 5A A5 => 01 86 03"};
}

void tst_sim::exchanges()
{
    QFETCH(QStringList, steps);
    Module m;
    converse(m, steps);
}

// Runs the steps of a conversation as exchanges_data() writes them.
void tst_sim::converse(Module &m, const QStringList &steps)
{
    for (const QString &step : steps) {
        if (step.startsWith("wait ")) {
            m.now += step.mid(5).toLongLong();
            continue;
        }
        const QStringList parts = step.split("=>");
        QCOMPARE(parts.size(), 2);
        QString request = parts[0].trimmed();
        const QString expected = parts[1].trimmed();
        const QByteArray sent = request.startsWith("raw ") ? QByteArray::fromHex(request.mid(4).toLatin1())
                                                           : frame(request);
        const auto reply = m.slave.handle(sent);
        const QString got = reply ? codec::GetHEXString(*reply) : QStringLiteral("-");
        const QString want = expected == "-" ? expected : codec::GetHEXString(frame(expected));
        if (got != want)
            qWarning("step: %s", qPrintable(step));
        QCOMPARE(got, want);
    }
}

// The line changes with the restart, not with the writes; the reset needs no restart.
void tst_sim::restartAppliesStoredLink()
{
    Module m;
    QVERIFY(m.bank.write(sim::reg::BaudCode, {6}) == RegisterBank::Status::Ok);
    QVERIFY(m.bank.write(sim::reg::StopBitsCode, {2}) == RegisterBank::Status::Ok);
    QVERIFY(m.bank.write(sim::reg::ParityCode, {1}) == RegisterBank::Status::Ok);
    QCOMPARE(m.bank.activeLink(), sim::LinkSettings{});
    QCOMPARE(m.bank.storedLink(), (sim::LinkSettings{1, 6, 2, 1}));

    QVERIFY(m.bank.write(sim::reg::Restart, {0x55AA}) == RegisterBank::Status::Ok);
    QCOMPARE(m.bank.activeLink(), (sim::LinkSettings{1, 6, 2, 1}));
    QCOMPARE(m.bank.restartCount(), 1);

    QVERIFY(m.bank.write(sim::reg::LinkReset, {0xA55A}) == RegisterBank::Status::Ok);
    QCOMPARE(m.bank.activeLink(), sim::LinkSettings{});
    QCOMPARE(m.bank.storedLink(), sim::LinkSettings{});

    // The keys are settings of the console, so the module takes others when told.
    Module other;
    sim::ModuleOptions o = still();
    o.restartKey = 0x1234;
    o.resetKey = 0x4321;
    RegisterBank keyed(o, [&] { return other.now; });
    QVERIFY(keyed.write(sim::reg::Restart, {0x55AA}) == RegisterBank::Status::BadValue);
    QVERIFY(keyed.write(sim::reg::Restart, {0x1234}) == RegisterBank::Status::Ok);
    QVERIFY(keyed.write(sim::reg::LinkReset, {0x4321}) == RegisterBank::Status::Ok);
}

// Counts for a channel whose physical range is 0 to 100.0: the reading's place in that range
// is the signal's place in the analog range, written in the three count forms.
void tst_sim::rawCounts_data()
{
    QTest::addColumn<int>("rangeCode");
    QTest::addColumn<int>("reading");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("shownReading");
    QTest::addColumn<int>("protocol1");
    QTest::addColumn<int>("protocol2");
    QTest::addColumn<int>("qirell");
    const int none = int(RegisterBank::Fault::None), failed = int(RegisterBank::Fault::Failed),
              open = int(RegisterBank::Fault::Open), shorted = int(RegisterBank::Fault::Shorted);
    QTest::newRow("4~20mA at mid range") << 66 << 500 << none << 500 << 32768 << 32768 << 10000;
    QTest::newRow("0~5V at mid range: offset count") << 42 << 500 << none << 500 << 49151 << 32768 << 25000;
    QTest::newRow("0~10V at the top") << 45 << 1000 << none << 1000 << 65535 << 65535 << 10000;
    QTest::newRow("0~20mA at zero") << 64 << 0 << none << 0 << 32767 << 0 << 0;
    QTest::newRow("2~10V at a quarter") << 47 << 250 << none << 250 << 16384 << 16384 << 2500;
    QTest::newRow("1~5V above the range is held at the top") << 44 << 1200 << none << 1200 << 65535 << 65535 << 50000;
    QTest::newRow("4~20mA below the range is held at the bottom") << 66 << -50 << none << -50 << 0 << 0 << 0;
    QTest::newRow("failed reading, counts go on") << 66 << 500 << failed << -2048 << 32768 << 32768 << 10000;
    QTest::newRow("4~20mA open") << 66 << 500 << open << -2048 << 0 << 0 << 0x7FF0;
    QTest::newRow("4~20mA shorted") << 66 << 500 << shorted << -2048 << 65535 << 65535 << 0x7FFF;
    QTest::newRow("0~5V open") << 42 << 500 << open << -2048 << 32767 << 0 << 0x7FF0;
}

void tst_sim::rawCounts()
{
    QFETCH(int, rangeCode);
    QFETCH(int, reading);
    QFETCH(int, fault);
    QFETCH(int, shownReading);
    QFETCH(int, protocol1);
    QFETCH(int, protocol2);
    QFETCH(int, qirell);
    const int c = 3; // any channel but the first, to catch a wrong offset
    Module m;
    QVERIFY(m.bank.write(sim::reg::InputRange + c, {quint16(rangeCode)}) == RegisterBank::Status::Ok);
    m.bank.set(sim::reg::Reading + c, quint16(reading));
    m.bank.setChannelFault(c, RegisterBank::Fault(fault));

    QCOMPARE(qint16(m.bank.get(sim::reg::Reading + c)), qint16(shownReading));
    QCOMPARE(int(m.bank.get(sim::reg::RawCount + c)), protocol1);
    QCOMPARE(int(m.bank.get(sim::reg::QirellCount + c)), qirell);
    QVector<quint16> input;
    QVERIFY(m.bank.read(RegisterBank::Space::Input, sim::reg::RawCount + c, 1, input) == RegisterBank::Status::Ok);
    QCOMPARE(int(input.value(0)), protocol2);
    // The neighbours keep their own state.
    QCOMPARE(m.bank.channelFault(c + 1), RegisterBank::Fault::None);
    QCOMPARE(qint16(m.bank.get(sim::reg::Reading + c + 1)), qint16(200 + 15 * (c + 1)));
}

// Drifting readings move over time but stay near their value; still ones do not move.
void tst_sim::drift()
{
    Module m;
    m.bank.setDrift(true);
    QSet<quint16> seen;
    QSet<quint16> counts;
    for (int s = 0; s < 120; ++s) {
        m.now += 1000;
        const auto v = qint16(m.bank.get(sim::reg::Reading + 2));
        QVERIFY2(v >= 230 - 14 && v <= 230 + 14, qPrintable(QString::number(v)));
        const auto t = qint16(m.bank.get(sim::reg::Temperature));
        QVERIFY(t >= 250 && t <= 256);
        seen.insert(quint16(v));
        counts.insert(m.bank.get(sim::reg::QirellCount + 2));
    }
    QVERIFY(seen.size() > 5);
    QVERIFY(counts.size() > 5);

    m.bank.setDrift(false);
    for (int s = 0; s < 10; ++s) {
        m.now += 700;
        QCOMPARE(m.bank.get(sim::reg::Reading + 2), quint16(230));
    }
}

// An output wired to an input: its count is a signal of count / 16000 of 10 V (a voltage input)
// or 20 mA (a current input) times the output's gain, which the input reads through its range
// and physical limits, its raw counts following the same signal.
void tst_sim::wiredInputs_data()
{
    QTest::addColumn<int>("output"); // 1 or 2
    QTest::addColumn<int>("input");  // 1 to 8
    QTest::addColumn<int>("rangeCode");
    QTest::addColumn<int>("lower"); // tenths
    QTest::addColumn<int>("upper");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("errorPct");
    QTest::addColumn<int>("trim");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("reading");
    QTest::addColumn<int>("protocol1");
    QTest::addColumn<int>("protocol2");
    QTest::addColumn<int>("qirell");
    const int none = int(RegisterBank::Fault::None);
    const int v0_10 = 45, v0_5 = 42, v1_5 = 44, v2_10 = 47, mA0_20 = 64, mA4_20 = 66;
    QTest::newRow("0~10V at 0") << 1 << 1 << v0_10 << 0 << 1000 << 0 << 0.0 << 0 << none << 0 << 32767 << 0 << 0;
    QTest::newRow("0~10V at half scale") << 1 << 1 << v0_10 << 0 << 1000 << 8000 << 0.0 << 0 << none << 500 << 49151 << 32768 << 5000;
    QTest::newRow("0~10V at full scale") << 1 << 1 << v0_10 << 0 << 1000 << 16000 << 0.0 << 0 << none << 1000 << 65535 << 65535 << 10000;
    QTest::newRow("4~20mA at 0: below the range, the lower limit") << 1 << 1 << mA4_20 << 0 << 1000 << 0 << 0.0 << 0 << none << 0 << 0 << 0 << 0;
    QTest::newRow("4~20mA at 3 mA: the lower limit") << 1 << 1 << mA4_20 << 0 << 1000 << 2400 << 0.0 << 0 << none << 0 << 0 << 0 << 0;
    QTest::newRow("4~20mA at half scale, 10 mA") << 1 << 1 << mA4_20 << 0 << 1000 << 8000 << 0.0 << 0 << none << 375 << 24576 << 24576 << 7500;
    QTest::newRow("4~20mA at full scale") << 1 << 1 << mA4_20 << 0 << 1000 << 16000 << 0.0 << 0 << none << 1000 << 65535 << 65535 << 20000;
    QTest::newRow("4~20mA at 12 mA, limits -20..80") << 1 << 1 << mA4_20 << -200 << 800 << 9600 << 0.0 << 0 << none << 300 << 32768 << 32768 << 10000;
    QTest::newRow("out2 to in5, 0~5V: 10 V full scale, 2.5 V") << 2 << 5 << v0_5 << 0 << 1000 << 4000 << 0.0 << 0 << none << 500 << 49151 << 32768 << 25000;
    QTest::newRow("0~5V at 7.5 V: the upper limit") << 2 << 5 << v0_5 << 0 << 1000 << 12000 << 0.0 << 0 << none << 1000 << 65535 << 65535 << 50000;
    QTest::newRow("1~5V at 2.5 V, limits 0..50: rounded to tenths") << 1 << 8 << v1_5 << 0 << 500 << 4000 << 0.0 << 0 << none << 188 << 24576 << 24576 << 18750;
    QTest::newRow("0~20mA at 5 mA") << 2 << 2 << mA0_20 << 0 << 1000 << 4000 << 0.0 << 0 << none << 250 << 40959 << 16384 << 5000;
    QTest::newRow("2~10V at 5 V") << 1 << 3 << v2_10 << 0 << 1000 << 8000 << 0.0 << 0 << none << 375 << 24576 << 24576 << 3750;
    QTest::newRow("inverted limits: the reading falls, the counts follow the signal")
        << 1 << 1 << v0_10 << 1000 << 0 << 4000 << 0.0 << 0 << none << 750 << 40959 << 16384 << 2500;
    QTest::newRow("a gain error of +10 %") << 1 << 1 << v0_10 << 0 << 1000 << 8000 << 10.0 << 0 << none << 550 << 50789 << 36044 << 5500;
    QTest::newRow("-5 % and a trim of +20") << 2 << 4 << v0_10 << 0 << 1000 << 6000 << -5.0 << 20 << none << 363 << 44674 << 23814 << 3634;
    QTest::newRow("a trim of -17 alone") << 1 << 1 << v0_10 << 0 << 1000 << 4000 << 0.0 << -17 << none << 246 << 40820 << 16105 << 2458;
    QTest::newRow("a trim word of 200 acts as 127") << 1 << 1 << v0_10 << 0 << 1000 << 4000 << 0.0 << 200 << none << 282 << 41999 << 18464 << 2818;
    QTest::newRow("+1.7 % trimmed by -17, current") << 1 << 1 << mA4_20 << 0 << 1000 << 16000 << 1.7 << -17 << none << 1000 << 65511 << 65511 << 19993;
    QTest::newRow("a failed wired input: -2048, the counts go on")
        << 1 << 1 << mA4_20 << 0 << 1000 << 8000 << 0.0 << 0 << int(RegisterBank::Fault::Failed) << -2048 << 24576 << 24576 << 7500;
    QTest::newRow("an open wired input") << 1 << 1 << mA4_20 << 0 << 1000 << 8000 << 0.0 << 0 << int(RegisterBank::Fault::Open) << -2048 << 0 << 0 << 0x7FF0;
    QTest::newRow("a shorted wired input") << 2 << 6 << mA4_20 << 0 << 1000 << 8000 << 0.0 << 0 << int(RegisterBank::Fault::Shorted) << -2048 << 65535 << 65535 << 0x7FFF;
}

void tst_sim::wiredInputs()
{
    QFETCH(int, output);
    QFETCH(int, input);
    QFETCH(int, rangeCode);
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(int, count);
    QFETCH(double, errorPct);
    QFETCH(int, trim);
    QFETCH(int, fault);
    QFETCH(int, reading);
    QFETCH(int, protocol1);
    QFETCH(int, protocol2);
    QFETCH(int, qirell);
    const int d = output - 1, c = input - 1;
    sim::ModuleOptions o = still();
    o.wires = {{d, c}};
    o.outputErrorPct[size_t(d)] = errorPct;
    Module m(o);
    const auto ok = RegisterBank::Status::Ok;
    // As the console writes them; the other output holds a count of its own.
    QVERIFY(m.bank.write(sim::reg::InputRange + c, {quint16(rangeCode)}) == ok);
    QVERIFY(m.bank.write(sim::reg::PhysicalUpper + c, {quint16(qint16(upper))}) == ok);
    QVERIFY(m.bank.write(sim::reg::PhysicalLower + c, {quint16(qint16(lower))}) == ok);
    QVERIFY(m.bank.write(sim::reg::OutputCalibration + d, {quint16(qint16(trim))}) == ok);
    QVERIFY(m.bank.write(sim::reg::OutputValue + d, {quint16(count)}) == ok);
    QVERIFY(m.bank.write(sim::reg::OutputValue + (1 - d), {12345}) == ok);
    m.bank.setChannelFault(c, RegisterBank::Fault(fault));
    QCOMPARE(m.bank.wiredOutput(c), d);

    QCOMPARE(qint16(m.bank.get(sim::reg::Reading + c)), qint16(reading));
    QCOMPARE(int(m.bank.get(sim::reg::RawCount + c)), protocol1);
    QCOMPARE(int(m.bank.get(sim::reg::QirellCount + c)), qirell);
    QVector<quint16> counts;
    QVERIFY(m.bank.read(RegisterBank::Space::Input, sim::reg::RawCount + c, 1, counts) == ok);
    QCOMPARE(int(counts.value(0)), protocol2);
    // The wire feeds its input alone: the neighbour keeps its reading.
    const int other = (c + 1) % sim::InputChannels;
    QCOMPARE(m.bank.wiredOutput(other), -1);
    QCOMPARE(qint16(m.bank.get(sim::reg::Reading + other)), qint16(200 + 15 * other));
}

// A wired input reads what the module's registers say at the moment of the read: the output's
// count and trim, the input's range and limits; it does not drift, and a power-up takes the
// output to its power-up value.
void tst_sim::wiredInputFollowsEveryWrite()
{
    sim::ModuleOptions o;
    o.drift = true;
    o.wires = {{1, 6}}; // out2 to in7
    Module m(o);
    const int c = 6;
    const auto write = [&m](quint16 address, int value) {
        return m.bank.write(address, {quint16(qint16(value))}) == RegisterBank::Status::Ok;
    };
    const auto reading = [&m, c] { return int(qint16(m.bank.get(sim::reg::Reading + c))); };
    QCOMPARE(reading(), 0); // out2 at 0, 4~20mA: below the range
    QVERIFY(write(sim::reg::OutputValue + 1, 8000));
    QCOMPARE(reading(), 375);
    QVERIFY(write(sim::reg::InputRange + c, 45)); // 0~10V
    QCOMPARE(reading(), 500);
    QVERIFY(write(sim::reg::PhysicalUpper + c, 2000));
    QCOMPARE(reading(), 1000);
    QVERIFY(write(sim::reg::PhysicalLower + c, -1000));
    QCOMPARE(reading(), 500);
    QVERIFY(write(sim::reg::OutputCalibration + 1, 100)); // gain 1.1: 5.5 V
    QCOMPARE(reading(), 650);
    QVERIFY(write(sim::reg::OutputValue + 0, 16000)); // the other output
    QCOMPARE(reading(), 650);
    for (int s = 0; s < 90; ++s) {
        m.now += 1000;
        QCOMPARE(reading(), 650);
    }
    QVERIFY(write(sim::reg::PowerUpValue + 1, 4000));
    m.bank.powerUp();
    QCOMPARE(reading(), -175); // 2.75 V
}

// The gain error of an output and the trim that corrects it: gain = (1 + error / 100) *
// (1 + trim / 1000). Among all trims the module takes, the best leaves the output within half a
// trim step (0.05 %) of its full scale, where the trim's reach allows.
void tst_sim::trimCorrectsGainError_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<double>("errorPct");
    QTest::addColumn<int>("bestTrim");
    QTest::addColumn<double>("residualPct"); // of full scale, with the best trim
    QTest::newRow("+1.7 %: -17") << 1 << 1.7 << -17 << -0.0289;
    QTest::newRow("-2.3 % on out2: +24") << 2 << -2.3 << 24 << 0.0448;
    QTest::newRow("no error: 0") << 1 << 0.0 << 0 << 0.0;
    QTest::newRow("+12 %: -107") << 2 << 12.0 << -107 << 0.016;
    QTest::newRow("-20 %: beyond reach, the trim at its end") << 1 << -20.0 << 127 << -9.84;
}

void tst_sim::trimCorrectsGainError()
{
    QFETCH(int, output);
    QFETCH(double, errorPct);
    QFETCH(int, bestTrim);
    QFETCH(double, residualPct);
    const int d = output - 1;
    sim::ModuleOptions o = still();
    o.outputErrorPct[size_t(d)] = errorPct;
    o.wires = {{d, 0}};
    Module m(o);
    QVERIFY(m.bank.write(sim::reg::InputRange, {45}) == RegisterBank::Status::Ok); // 0~10V, 0..100.0
    QVERIFY(m.bank.write(sim::reg::OutputValue + d, {16000}) == RegisterBank::Status::Ok);
    QVERIFY(qAbs(m.bank.outputShare(d) - (1 + errorPct / 100)) < 1e-12);
    int best = 1000;
    double bestError = 1e9;
    for (int trim = -128; trim <= 127; ++trim) {
        QVERIFY(m.bank.write(sim::reg::OutputCalibration + d, {quint16(qint16(trim))}) == RegisterBank::Status::Ok);
        const double error = m.bank.outputShare(d) - 1;
        if (qAbs(error) < qAbs(bestError)) {
            best = trim;
            bestError = error;
        }
    }
    QCOMPARE(best, bestTrim);
    QVERIFY2(qAbs(bestError * 100 - residualPct) < 0.0005, qPrintable(QString::number(bestError * 100)));
    // The input the output is wired to sees the same: with the best trim, full scale is 100.0
    // as near as the input's tenths show it.
    QVERIFY(m.bank.write(sim::reg::OutputCalibration + d, {quint16(qint16(best))}) == RegisterBank::Status::Ok);
    QCOMPARE(int(m.bank.get(sim::reg::Reading)), int(std::min(1000L, std::lround(1000 * (1 + bestError)))));
}

// --input-noise X: every read of a reading is off by up to X of its units (in whole tenths, X
// never exceeded), each offset drawn anew; the raw counts carry the same offset; the draws
// follow the seed.
void tst_sim::inputNoise_data()
{
    QTest::addColumn<double>("noise");
    QTest::addColumn<bool>("wired");
    QTest::addColumn<int>("most"); // tenths
    QTest::newRow("0.2, unwired: +-2 tenths") << 0.2 << false << 2;
    QTest::newRow("0.2, wired: +-2 tenths") << 0.2 << true << 2;
    QTest::newRow("0.25: never beyond X, +-2 tenths") << 0.25 << false << 2;
    QTest::newRow("5, wired: +-50 tenths") << 5.0 << true << 50;
    QTest::newRow("0: no noise") << 0.0 << true << 0;
}

void tst_sim::inputNoise()
{
    QFETCH(double, noise);
    QFETCH(bool, wired);
    QFETCH(int, most);
    const int c = 2;
    sim::ModuleOptions o = still();
    o.inputNoise = noise;
    o.noiseSeed = 7;
    if (wired)
        o.wires = {{0, c}};
    // 4~20mA, limits 0..100.0: a tenth of the reading is 20 QIRELL counts.
    const auto reads = [&](quint32 seed) {
        o.noiseSeed = seed;
        Module m(o);
        if (wired)
            m.bank.write(sim::reg::OutputValue, {9600}); // 12 mA: 500
        m.bank.set(sim::reg::Reading + c, 500);
        QVector<int> offsets;
        for (int i = 0; i < 400; ++i) {
            const int reading = qint16(m.bank.get(sim::reg::Reading + c));
            const int qirell = m.bank.get(sim::reg::QirellCount + c);
            if (qAbs(reading - 500) > most || qAbs(qirell - 10000) > 20 * most)
                qWarning("read %d: reading %d, QIRELL count %d", i, reading, qirell);
            offsets.append(reading - 500);
            offsets.append(qirell - 10000);
        }
        return offsets;
    };
    const QVector<int> offsets = reads(7);
    QVector<int> readings;
    for (qsizetype i = 0; i < offsets.size(); i += 2) {
        QVERIFY(qAbs(offsets[i]) <= most);
        QVERIFY(qAbs(offsets[i + 1]) <= 20 * most);
        readings.append(offsets[i]);
    }
    const auto [low, high] = std::minmax_element(readings.begin(), readings.end());
    QCOMPARE(*low, -most);
    QCOMPARE(*high, most);
    // The same seed, the same draws; another seed, others.
    QCOMPARE(reads(7), offsets);
    if (most > 0)
        QVERIFY(reads(8) != offsets);
}

// The meter on the module's outputs, command by command. A step is
//   "outN = COUNT"        the module writes the output's count (outN trim = T: its trim)
//   "write ADDR V [V...]" a write of the module as function 10 makes it (ADDR in hex)
//   "COMMAND => ANSWER"   the meter's answer to one command line, "-" for none
void tst_sim::meterAnswers_data()
{
    QTest::addColumn<int>("modules");
    QTest::addColumn<QString>("probe"); // "", "out1", "out2"
    QTest::addColumn<QString>("fault"); // "", "garbage", "silent"
    QTest::addColumn<double>("errorPct"); // of out1
    QTest::addColumn<QStringList>("steps");
    const QString zero = "+0.00000000E+00";
    QTest::newRow("identity, and what it answers nothing")
        << 1 << "" << "" << 0.0
        << QStringList{"*IDN? => RV42-SIM,DMM,0,1.1.0", "*idn? => RV42-SIM,DMM,0,1.1.0", "*RST => -", "*CLS => -",
                       "FOO? => -", "MEAS:VOLT:AC? => -", "MEAS:RES? => -", "MEAS:VOLT:DC => -", "MEAS:VOLTS:DC? => -",
                       "MEAS? => -", "MEAS:VOLT:DC:X? => -", "VOLT? => -"};
    QTest::newRow("volts and amperes at zero, half and full scale")
        << 1 << "" << "" << 0.0
        << QStringList{"MEAS:VOLT:DC? => " + zero, "MEAS:CURR:DC? => " + zero, "out1 = 8000", "MEAS:VOLT:DC? => +5.00000000E+00",
                       "MEAS:CURR:DC? => +1.00000000E-02", "out1 = 16000", "MEAS:VOLT:DC? => +1.00000000E+01",
                       "MEAS:CURR:DC? => +2.00000000E-02", "out1 = 1", "MEAS:VOLT:DC? => +6.25000000E-04"};
    QTest::newRow("short and long forms, any case, parameters taken")
        << 1 << "" << "" << 0.0
        << QStringList{"out1 = 4000", "meas:volt? => +2.50000000E+00", ":MEASure:VOLTage:DC? => +2.50000000E+00",
                       "MEAS:VOLT:DC? 10,0.0001 => +2.50000000E+00", "Meas:Curr:Dc? => +5.00000000E-03",
                       "MEASURE:CURRENT? AUTO => +5.00000000E-03", "  MEAS:VOLT?   => +2.50000000E+00"};
    QTest::newRow("the probe follows the output written last")
        << 1 << "" << "" << 0.0
        << QStringList{"out2 = 12000", "MEAS:VOLT:DC? => +7.50000000E+00", "out1 = 4000", "MEAS:VOLT:DC? => +2.50000000E+00",
                       "out2 trim = 10", "MEAS:VOLT:DC? => +7.57500000E+00", "write 01A4 8000 16000",
                       "MEAS:VOLT:DC? => +1.01000000E+01", "out1 trim = 0", "MEAS:VOLT:DC? => +5.00000000E+00",
                       // a write to another register, or a refused one, leaves it where it is
                       "write 01F5 100", "write 0208 1", "write 01A5 0 7", "MEAS:VOLT:DC? => +5.00000000E+00"};
    QTest::newRow("@out2: the probe stays there")
        << 1 << "out2" << "" << 0.0
        << QStringList{"MEAS:VOLT:DC? => " + zero, "out2 = 16000", "out1 = 8000", "MEAS:VOLT:DC? => +1.00000000E+01",
                       "out1 trim = -17", "MEAS:CURR:DC? => +2.00000000E-02"};
    QTest::newRow("@out1, while out2 is written") << 1 << "out1" << "" << 0.0
                                                  << QStringList{"out1 = 8000", "out2 = 16000", "MEAS:VOLT:DC? => +5.00000000E+00"};
    QTest::newRow("+1.7 % corrected by a trim of -17")
        << 1 << "" << "" << 1.7
        << QStringList{"out1 = 16000", "MEAS:VOLT:DC? => +1.01700000E+01", "out1 trim = -17", "MEAS:VOLT:DC? => +9.99711000E+00",
                       "MEAS:CURR:DC? => +1.99942200E-02"};
    QTest::newRow("the first module's outputs, on a line of two")
        << 2 << "" << "" << 0.0 << QStringList{"out1 = 8000", "MEAS:VOLT:DC? => +5.00000000E+00"};
    QTest::newRow("garbage for a measurement, *IDN? as ever")
        << 1 << "" << "garbage" << 0.0
        << QStringList{"out1 = 8000", "MEAS:VOLT:DC? => #?~!*%@&", "MEAS:CURR:DC? => #?~!*%@&", "*IDN? => RV42-SIM,DMM,0,1.1.0"};
    QTest::newRow("silent for a measurement, *IDN? as ever")
        << 1 << "" << "silent" << 0.0 << QStringList{"out1 = 8000", "MEAS:VOLT:DC? => -", "*IDN? => RV42-SIM,DMM,0,1.1.0"};
    QTest::newRow("a line with no module: 0") << 0 << "" << "" << 0.0
                                              << QStringList{"MEAS:VOLT:DC? => " + zero, "*IDN? => RV42-SIM,DMM,0,1.1.0"};
}

void tst_sim::meterAnswers()
{
    QFETCH(int, modules);
    QFETCH(QString, probe);
    QFETCH(QString, fault);
    QFETCH(double, errorPct);
    QFETCH(QStringList, steps);
    sim::ModuleOptions o = still();
    o.outputErrorPct[0] = errorPct;
    QVector<sim::ModuleOptions> line;
    for (int i = 0; i < modules; ++i) {
        o.link.address = quint16(1 + i);
        line.append(o);
    }
    sim::Simulator s(line);
    sim::Meter meter(s);
    sim::Meter::Options options;
    if (!probe.isEmpty())
        options.output = probe == "out2" ? 1 : 0;
    options.fault = fault == "garbage" ? sim::Meter::Fault::Garbage
                  : fault == "silent"  ? sim::Meter::Fault::Silent
                                       : sim::Meter::Fault::None;
    meter.setOptions(options);
    // The other modules' outputs at full scale, which the probe never reaches.
    for (int i = 1; i < modules; ++i)
        QVERIFY(s.bank(i).write(sim::reg::OutputValue, {16000, 16000}) == RegisterBank::Status::Ok);
    int unknown = 0;
    connect(&meter, &sim::Meter::unknownCommand, this, [&unknown] { ++unknown; });
    int expectedUnknown = 0;
    static const QRegularExpression output(R"(^out([12])( trim)? = (-?\d+)$)");
    for (const QString &step : steps) {
        if (const auto m = output.match(step); m.hasMatch()) {
            const int d = m.captured(1).toInt() - 1;
            const quint16 first = quint16((m.captured(2).isEmpty() ? sim::reg::OutputValue : sim::reg::OutputCalibration) + d);
            QVERIFY(s.bank(0).write(first, {quint16(qint16(m.captured(3).toInt()))}) == RegisterBank::Status::Ok);
            continue;
        }
        if (step.startsWith("write ")) {
            const QStringList words = step.split(' ', Qt::SkipEmptyParts);
            QVector<quint16> values;
            for (const QString &w : words.mid(2))
                values.append(quint16(w.toInt()));
            s.bank(0).write(quint16(words[1].toUInt(nullptr, 16)), values); // refused or not
            continue;
        }
        const qsizetype arrow = step.lastIndexOf("=>");
        QVERIFY(arrow > 0);
        const QByteArray command = step.left(arrow).toLatin1();
        const QString expected = step.mid(arrow + 2).trimmed();
        const auto answer = meter.reply(command.endsWith(' ') ? command.chopped(1) : command);
        const QString got = answer ? QString::fromLatin1(*answer) : QStringLiteral("-");
        if (got != expected)
            qWarning("step: %s", qPrintable(step));
        QCOMPARE(got, expected);
        // An unknown line is reported, a command or a query the meter knows is not.
        const bool known = expected != "-" || command.trimmed().startsWith("*RST") || command.trimmed().startsWith("*CLS")
                           || fault == "silent";
        expectedUnknown += known ? 0 : 1;
        QCOMPARE(unknown, expectedUnknown);
    }
}

// The modules of a line, "address@baud[/stop bits][#identity][!restart key]" apart by spaces;
// still readings, identity 2600 + address unless given.
static QVector<sim::ModuleOptions> modulesOf(const QString &layout)
{
    static const QRegularExpression module(R"((\d+)@(\d+)(?:/(\d))?(?:#(\d+))?(?:!0x([0-9A-Fa-f]+))?)");
    QVector<sim::ModuleOptions> modules;
    for (const QString &text : layout.split(' ', Qt::SkipEmptyParts)) {
        const auto m = module.match(text);
        if (!m.hasMatch())
            qFatal("bad module in test: %s", qPrintable(text));
        sim::ModuleOptions o;
        o.drift = false;
        o.link.address = quint16(m.captured(1).toUInt());
        o.link.baudCode = quint16(sim::codeForBaud(m.captured(2).toInt()));
        o.link.stopBitsCode = m.captured(3) == "2" ? 2 : 0;
        o.identity = quint16(m.captured(4).isEmpty() ? 2600 + o.link.address : m.captured(4).toUInt());
        if (!m.captured(5).isEmpty())
            o.restartKey = quint16(m.captured(5).toUInt(nullptr, 16));
        modules.append(o);
    }
    return modules;
}

// What `options`'s module answers to `request`, alone on an ideal line.
static std::optional<QByteArray> aloneAnswers(const sim::ModuleOptions &options, const QByteArray &request)
{
    RegisterBank bank(options, [] { return qint64(100000); });
    return sim::RtuSlave(bank).handle(request);
}

// On an existing serial device (here the slave of a pty pair, whose master side sees its
// settings) the simulator sets the UART to the module's line, and sets it anew once the reply
// to the restart that changes the line has gone out.
void tst_sim::servesASerialDevice()
{
    RV42_SKIP_WITHOUT_PTY();
    sim::ModuleOptions options = still();
    options.link.baudCode = quint16(sim::codeForBaud(19200));
    options.link.stopBitsCode = 2;
    sim::Simulator s(options);
    QVERIFY(!s.startOnDevice("/nonexistent/ttyS9"));
    QVERIFY2(s.errorString().startsWith("cannot open /nonexistent/ttyS9: "), qPrintable(s.errorString()));
    QVERIFY(!s.isRunning());

    PtyPair pair;
    QVERIFY(pair.isValid());
    QVERIFY2(s.startOnDevice(pair.slavePath()), qPrintable(s.errorString()));
    QCOMPARE(s.portPath(), pair.slavePath());
    const auto uart = [&pair] {
        termios t{};
        ::tcgetattr(pair.masterFd(), &t);
        return std::pair{int(cfgetospeed(&t)), (t.c_cflag & CSTOPB) != 0};
    };
    QCOMPARE(uart(), std::pair(int(B19200), true));

    // Read the identity; store 9600 bit/s and one stop bit; restart.
    const QList<std::pair<QString, QString>> exchanges{
        {"01 03 00 21 00 01", "01 03 02 0A 0B"},
        {"01 06 00 1F 00 05", "01 06 00 1F 00 05"},
        {"01 06 00 22 00 00", "01 06 00 22 00 00"},
        {"01 06 00 25 55 AA", "01 06 00 25 55 AA"},
    };
    for (const auto &[request, reply] : exchanges) {
        QCOMPARE(uart(), std::pair(int(B19200), true));
        QVERIFY(pair.write(frame(request)));
        QByteArray got;
        QTRY_COMPARE((got += pair.readAvailable(), codec::GetHEXString(got)), codec::GetHEXString(frame(reply)));
    }
    QTRY_COMPARE(uart(), std::pair(int(B9600), false));
    s.stop();
    QVERIFY(!s.isRunning());
}

// Over TCP a reply still on its way to a client that has left is lost with it: the next client
// gets the replies to its own requests only.
void tst_sim::tcpReplyLeavesWithItsClient()
{
    sim::Simulator s(still());
    sim::LineOptions line;
    line.lateMs = 300;
    s.setLineOptions(line);
    QVERIFY2(s.startTcp("127.0.0.1", 0), qPrintable(s.errorString()));
    int frames = 0;
    connect(&s, &sim::Simulator::frameReceived, this, [&frames] { ++frames; });
    const QByteArray request = frame("01 03 00 21 00 01");
    const QByteArray reply = frame("01 03 02 0A 0B");
    const QString port = s.portPath();
    auto first = whileServing([&] {
        auto client = std::make_unique<Client>(port);
        client->exchange({request}, 0, 0); // writes the request, reads nothing
        return client;
    });
    QVERIFY(first->ok());
    // Taken: the next client waits until this one leaves, which it does before its reply.
    QTRY_COMPARE(frames, 1);
    const Exchange next = whileServing([&] {
        first.reset();
        Client second(port);
        return second.exchange({request}, reply.size(), 3000, 0, 600);
    });
    QCOMPARE(frames, 2);
    QCOMPARE(codec::GetHEXString(next.bytes()), codec::GetHEXString(reply));
}

// A client that connects and sends while another is served waits its turn, with its request:
// once the first leaves, the second is served from what it sent (and one that left meanwhile is
// let go, so that the next is taken).
void tst_sim::tcpClientWaitsItsTurn()
{
    sim::Simulator s(still());
    QVERIFY2(s.startTcp("127.0.0.1", 0), qPrintable(s.errorString()));
    const QByteArray request = frame("01 03 00 21 00 01");
    const QByteArray reply = frame("01 03 02 0A 0B");
    const QString port = s.portPath();
    const QByteArray got = whileServing([&] {
        auto first = std::make_unique<Client>(port);
        if (first->exchange({request}, reply.size(), 3000).bytes() != reply)
            return QByteArray("first not served");
        { Client leaving(port); } // connects and leaves while it waits
        Client second(port);
        second.exchange({request}, 0, 0); // sent while the first is still served
        ::usleep(200 * 1000);
        first.reset();
        return second.readFor(reply.size(), 3000);
    });
    QCOMPARE(codec::GetHEXString(got), codec::GetHEXString(reply));
}

// A paced line: the module takes a request when its last byte would have arrived, answers after
// its response time, and the reply's bytes come no faster than the line carries them. Only lower
// bounds: a busy machine may make the simulator late, never early.
void tst_sim::pacedRoundTrip_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<double>("bits"); // of one character on such a line
    QTest::addColumn<int>("responseMs");
    QTest::addColumn<QList<QByteArray>>("request"); // written in these pieces, pauseMs apart
    QTest::addColumn<int>("pauseMs");
    const QByteArray link = frame("01 03 00 1E 00 06"); // 8 bytes out, 17 back
    const QByteArray modes = frame("01 10 01 18 00 08 10" + QString(" 00 01").repeated(8)); // 25 out, 8 back
    QTest::newRow("9600 8N1, the link block") << 9600 << 1 << 0 << 10.0 << 5 << QList{link} << 0;
    QTest::newRow("1200 8N1, a slow line") << 1200 << 1 << 0 << 10.0 << 5 << QList{link} << 0;
    QTest::newRow("2400 8N2: two stop bits") << 2400 << 2 << 0 << 11.0 << 5 << QList{link} << 0;
    QTest::newRow("2400 8E1: a parity bit") << 2400 << 1 << 2 << 11.0 << 5 << QList{link} << 0;
    QTest::newRow("4800: a long request") << 4800 << 1 << 0 << 10.0 << 5 << QList{modes} << 0;
    QTest::newRow("19200: a module slow to answer") << 19200 << 1 << 0 << 10.0 << 40 << QList{link} << 0;
    QTest::newRow("9600: a module that answers at once") << 9600 << 1 << 0 << 10.0 << 0 << QList{link} << 0;
    // The first byte is on the line for 8.3 ms; the rest follow after a pause shorter than the
    // silence that ends a frame, so the request ends 7 characters after they were written.
    QTest::newRow("1200: a request written in two pieces") << 1200 << 1 << 0 << 10.0 << 5 << QList{link.left(1), link.mid(1)} << 12;
}

void tst_sim::pacedRoundTrip()
{
    QFETCH(int, baud);
    QFETCH(int, stopBits);
    QFETCH(int, parity);
    QFETCH(double, bits);
    QFETCH(int, responseMs);
    QFETCH(QList<QByteArray>, request);
    QFETCH(int, pauseMs);
    sim::ModuleOptions o = still();
    o.link.baudCode = quint16(sim::codeForBaud(baud));
    o.link.stopBitsCode = stopBits == 2 ? 2 : 0;
    o.link.parityCode = quint16(parity);
    const auto expected = aloneAnswers(o, request.join());
    QVERIFY(expected);

    sim::Simulator s(o);
    sim::LineOptions line;
    line.paced = true;
    line.responseMs = responseMs;
    s.setLineOptions(line);
    QVERIFY2(s.start(), qPrintable(s.errorString()));
    qint64 takenNs = 0;
    connect(&s, &sim::Simulator::frameReceived, this, [&] { takenNs = nowNs(); });
    Client client(s.portPath(), baud, stopBits);
    QVERIFY(client.ok());
    const Exchange e = whileServing([&] { return client.exchange(request, expected->size(), 3000, pauseMs); });
    QCOMPARE(e.bytes().toHex(' '), expected->toHex(' '));

    // The line carries each piece from its write, or from the end of the piece before.
    double requestEndMs = 0;
    for (int i = 0; i < request.size(); ++i)
        requestEndMs = std::max(requestEndMs, double(e.writtenNs[i] - e.writtenNs[0]) / 1e6) + wireMs(request[i].size(), bits, baud);
    const double takenMs = double(takenNs - e.writtenNs[0]) / 1e6;
    QVERIFY2(takenMs >= requestEndMs, qPrintable(QString("taken after %1 ms, its last byte arrives at %2 ms").arg(takenMs).arg(requestEndMs)));
    for (qsizetype k = 1; k <= expected->size(); ++k) {
        const double earliest = requestEndMs + responseMs + wireMs(k, bits, baud);
        QVERIFY2(e.msToByte(k) >= earliest,
                 qPrintable(QString("reply byte %1 read after %2 ms, on the line not before %3 ms").arg(k).arg(e.msToByte(k)).arg(earliest)));
    }
    // At the line's pace, not in one lump at the end: a long reply comes in several pieces.
    if (wireMs(expected->size(), bits, baud) >= 50)
        QVERIFY2(e.pieces.size() > 1, qPrintable(QString::number(e.pieces.size())));
}

// Every module at the line's rate and stop bits answers a request to address 0 as it would
// alone; with two or more the line carries their replies mixed, which no master may take for a
// frame, and a module at another rate neither hears nor answers.
void tst_sim::broadcastOnASharedLine_data()
{
    QTest::addColumn<QString>("modules");
    QTest::addColumn<int>("baud"); // the client's, with its stop bits
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<bool>("paced");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<int>>("answering"); // the modules whose replies the line carries
    QTest::addColumn<int>("reg");              // written by the request: the answering modules hold it
    const QByteArray readId = frame("00 03 00 21 00 01");
    const QByteArray writeOut = frame("00 06 01 A5 3E 80");
    const QString mixed = "1@9600 5@9600 17@19200";
    QTest::newRow("one module answers a broadcast") << "1@9600" << 9600 << 1 << false << readId << QList<int>{0} << -1;
    QTest::newRow("two at one rate: the replies collide") << "1@9600 5@9600" << 9600 << 1 << false << readId << QList<int>{0, 1} << -1;
    QTest::newRow("identical replies collide too") << "1@9600#2571 5@9600#2571" << 9600 << 1 << false << readId << QList<int>{0, 1} << -1;
    QTest::newRow("a write: every module takes it, the echoes collide")
        << "1@9600 5@9600 17@9600" << 9600 << 1 << false << writeOut << QList<int>{0, 1, 2} << 0x01A5;
    QTest::newRow("an echo meets an exception") << "1@9600 5@9600!0x1234" << 9600 << 1 << false << frame("00 06 00 25 55 AA")
                                                << QList<int>{0, 1} << -1;
    QTest::newRow("alone at 19200 among others at 9600: a clean answer") << mixed << 19200 << 1 << false << readId << QList<int>{2} << -1;
    QTest::newRow("at 9600 the others collide") << mixed << 9600 << 1 << false << readId << QList<int>{0, 1} << -1;
    QTest::newRow("a write at 19200 reaches the module there only") << mixed << 19200 << 1 << false << writeOut << QList<int>{2} << 0x01A5;
    QTest::newRow("a write at 9600 misses the module at 19200") << mixed << 9600 << 1 << false << writeOut << QList<int>{0, 1} << 0x01A5;
    QTest::newRow("two stop bits set a module apart") << "1@9600 5@9600 17@9600/2" << 9600 << 2 << false << readId << QList<int>{2} << -1;
    QTest::newRow("no module at the client's rate: silence") << "1@9600 5@9600" << 4800 << 1 << false << readId << QList<int>{} << -1;
    QTest::newRow("one address among several") << "1@9600 5@9600" << 9600 << 1 << false << frame("05 03 00 21 00 01") << QList<int>{1} << -1;
    QTest::newRow("paced: the mix takes the longest reply's wire time")
        << "1@1200 5@1200" << 1200 << 1 << true << frame("00 03 00 1E 00 06") << QList<int>{0, 1} << -1;
}

void tst_sim::broadcastOnASharedLine()
{
    QFETCH(QString, modules);
    QFETCH(int, baud);
    QFETCH(int, stopBits);
    QFETCH(bool, paced);
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, answering);
    QFETCH(int, reg);
    const QVector<sim::ModuleOptions> options = modulesOf(modules);
    QByteArray alone;
    qsizetype longest = 0;
    for (int i : answering) {
        const auto reply = aloneAnswers(options[i], request);
        QVERIFY(reply);
        alone = *reply;
        longest = std::max(longest, reply->size());
    }

    sim::Simulator s(options);
    sim::LineOptions line;
    line.paced = paced;
    s.setLineOptions(line);
    QVERIFY2(s.start(), qPrintable(s.errorString()));
    Client client(s.portPath(), baud, stopBits);
    QVERIFY(client.ok());
    // Silence is waited for; after an answer the line is watched a while for bytes beyond it.
    const Exchange e = whileServing([&] { return client.exchange({request}, std::max<qsizetype>(longest, 1), answering.isEmpty() ? 300 : 3000, 0, 100); });
    const QByteArray got = e.bytes();

    if (answering.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got.toHex(' ')));
    else if (answering.size() == 1)
        QCOMPARE(got.toHex(' '), alone.toHex(' '));
    else {
        QCOMPARE(got.size(), longest);
        QVERIFY2(!startsWithAFrame(got), qPrintable(got.toHex(' ')));
    }
    QCOMPARE(s.faultCount(LineFault::Collision), answering.size() > 1 ? 1 : 0);
    if (reg >= 0) {
        const quint16 value = quint16(quint8(request[4]) << 8 | quint8(request[5]));
        for (int i = 0; i < s.moduleCount(); ++i)
            QVERIFY2((s.bank(i).get(quint16(reg)) == value) == answering.contains(i), qPrintable(QString("module %1").arg(i)));
    }
    if (paced) {
        const double earliest = wireMs(request.size() + longest, 10, baud) + line.responseMs;
        QVERIFY2(e.msToByte(longest) >= earliest, qPrintable(QString("%1 ms, not before %2 ms").arg(e.msToByte(longest)).arg(earliest)));
    }
}

// The faults follow the seed: the same seed gives the same faults on the same traffic, another
// seed others. Each fault is counted, and each one shows in what the client gets.
void tst_sim::faultsFollowTheSeed()
{
    const QByteArray request = frame("01 03 00 21 00 01");
    const QByteArray clean = frame("01 03 02 0A 0B");
    struct Run
    {
        QStringList outcomes;
        int drops = 0, noises = 0, lates = 0;
    };
    const auto run = [&](quint32 seed) {
        Run r;
        sim::Simulator s(still());
        sim::LineOptions line;
        line.noise = 0.3;
        line.drop = 0.3;
        line.lateMs = 40;
        line.lateShare = 0.3;
        line.seed = seed;
        s.setLineOptions(line);
        if (!s.start())
            return r;
        bool late = false;
        connect(&s, &sim::Simulator::lineFault, this, [&](LineFault f) { late = late || f == LineFault::Late; });
        Client client(s.portPath());
        for (int i = 0; i < 20; ++i) {
            late = false;
            const Exchange e = whileServing([&] { return client.exchange({request}, clean.size(), 150); });
            const QByteArray got = e.bytes();
            QString outcome = got.isEmpty()                                                        ? "silence"
                              : got == clean                                                       ? "clean"
                              : differingBytes(got, clean) == 1 && !codec::CheckCRC(got, int(got.size())) ? "noise"
                                                                                                   : "garbage " + got.toHex(' ');
            if (late)
                outcome += e.msToByte(clean.size()) >= 40 ? " late" : " late but on time";
            r.outcomes.append(outcome);
        }
        r.drops = s.faultCount(LineFault::Drop);
        r.noises = s.faultCount(LineFault::Noise);
        r.lates = s.faultCount(LineFault::Late);
        return r;
    };
    const Run first = run(42);
    const QString all = first.outcomes.join(", ");
    for (const char *kind : {"silence", "noise", "late", "clean"})
        QVERIFY2(all.contains(kind), qPrintable(all));
    QVERIFY2(!all.contains("garbage") && !all.contains("on time"), qPrintable(all));
    QCOMPARE(first.drops, int(first.outcomes.count("silence")));
    QCOMPARE(first.noises, int(first.outcomes.filter(QRegularExpression("^noise")).size()));
    QCOMPARE(first.lates, int(first.outcomes.filter(" late").size()));

    QCOMPARE(run(42).outcomes, first.outcomes);
    QVERIFY(run(4242).outcomes != first.outcomes);
}

// A dropped request is lost on the line: the module never hears it, so a write does not happen.
void tst_sim::droppedRequestIsNotCarriedOut()
{
    sim::Simulator s(still());
    sim::LineOptions line;
    line.drop = 1;
    s.setLineOptions(line);
    QVERIFY(s.start());
    const quint16 before = s.bank().get(0x01A5);
    Client client(s.portPath());
    const Exchange e = whileServing([&] { return client.exchange({frame("01 06 01 A5 3E 80")}, 1, 300); });
    QVERIFY(e.bytes().isEmpty());
    QCOMPARE(s.faultCount(LineFault::Drop), 1);
    QCOMPARE(s.bank().get(0x01A5), before);
    QVERIFY(before != 0x3E80);
}

// The faults of rv42-sim's command line, on a pty and over TCP, as a client sees them and as
// the verbose log counts them.
void tst_sim::faultsOfTheExecutable_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("baud"); // of the pty client
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("expect");   // clean, noise (one byte off the clean reply), collision, silence
    QTest::addColumn<double>("atLeastMs"); // the reply's last byte is not read before
    QTest::addColumn<QString>("logged");   // the line the fault leaves in the log, once
    const QByteArray readId = frame("01 03 00 21 00 01");
    // 8 bytes out and 7 back at 1200 bit/s, and the response time.
    const double paced1200 = wireMs(8 + 7, 10, 1200) + 5;
    for (const char *transport : {"pty", "tcp"}) {
        const QStringList on = QString(transport) == "tcp" ? QStringList{"--tcp", "127.0.0.1:0"} : QStringList{};
        QTest::addRow("%s: --drop 1 silences the line", transport)
            << on + QStringList{"--drop", "1", "--seed", "1"} << 9600 << readId << "silence" << 0.0 << "DROP";
        QTest::addRow("%s: --noise 1 corrupts a byte", transport)
            << on + QStringList{"--noise", "1", "--seed", "7"} << 9600 << readId << "noise" << 0.0 << "NOISE";
        QTest::addRow("%s: --late 300", transport) << on + QStringList{"--late", "300"} << 9600 << readId << "clean" << 300.0 << "LATE";
        QTest::addRow("%s: --paced at 1200 bit/s", transport)
            << on + QStringList{"--paced", "--baud", "1200"} << 1200 << readId << "clean" << paced1200 << "";
        QTest::addRow("%s: two modules answer a broadcast", transport)
            << on + QStringList{"--address", "1,5"} << 9600 << frame("00 03 00 21 00 01") << "collision" << 0.0 << "COLLISION";
    }
}

void tst_sim::faultsOfTheExecutable()
{
    QFETCH(QStringList, args);
    QFETCH(int, baud);
    QFETCH(QByteArray, request);
    QFETCH(QString, expect);
    QFETCH(double, atLeastMs);
    QFETCH(QString, logged);
    const QByteArray clean = frame("01 03 02 0A 0B");
    SimProcess sim(QStringList{"--static"} + args);
    QVERIFY(sim.ok());
    Client client(sim.port(), baud);
    QVERIFY(client.ok());
    const bool silence = expect == "silence";
    const Exchange e = client.exchange({request}, silence ? 1 : clean.size(), silence ? 500 : 3000, 0, 100);
    const QByteArray got = e.bytes();

    if (silence) {
        QVERIFY2(got.isEmpty(), qPrintable(got.toHex(' ')));
    } else if (expect == "clean") {
        QCOMPARE(got.toHex(' '), clean.toHex(' '));
    } else if (expect == "noise") {
        QCOMPARE(got.size(), clean.size());
        QCOMPARE(differingBytes(got, clean), 1);
        QVERIFY(!codec::CheckCRC(got, int(got.size())));
    } else {
        QCOMPARE(got.size(), clean.size());
        QVERIFY2(!startsWithAFrame(got), qPrintable(got.toHex(' ')));
    }
    if (!got.isEmpty())
        QVERIFY2(e.msToByte(got.size()) >= atLeastMs, qPrintable(QString::number(e.msToByte(got.size()))));
    QTRY_COMPARE(sim.framesReceived(), 1);
    QTRY_COMPARE(sim.linesLogged("TX"), silence ? 0 : 1);
    if (!logged.isEmpty())
        QTRY_COMPARE(sim.linesLogged(logged), 1);
}

// The line's echo (--echo, --echo-cut) as a client of rv42-sim sees it, on a pty and over TCP:
// two requests in a row, each answered by its echo and then the module's reply, if any.
void tst_sim::echoOfTheExecutable_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("baud"); // of the pty client, and of the paced line
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("echo");  // what comes back ahead of the reply
    QTest::addColumn<QByteArray>("reply"); // the module's; empty for none
    QTest::addColumn<int>("responseMs");   // of the paced line; -1 unpaced
    const QByteArray readId = frame("01 03 00 21 00 01");
    const QByteArray id = frame("01 03 02 0A 0B");
    const QByteArray writeOut = frame("01 06 01 A5 3E 80");
    const QByteArray other = frame("05 03 00 21 00 01");
    const QByteArray noise = QByteArray::fromHex("55AA01");
    // The echo of --echo-cut n: the first n bytes of the read, the next one inverted.
    const auto cut = [&](int n) {
        QByteArray b = readId.left(n + 1);
        b[n] = char(quint8(b[n]) ^ 0xFF);
        return b;
    };
    const QStringList echo{"--echo"};
    const QStringList cut3{"--echo-cut", "3"};
    // A response time long enough that the echo and the reply stand apart.
    const QStringList paced{"--echo", "--paced", "--baud", "1200", "--response-ms", "300"};
    const QStringList tcp{"--tcp", "127.0.0.1:0"};
    QTest::newRow("a read: its echo, then the reply") << echo << 9600 << readId << readId << id << -1;
    QTest::newRow("a write of one register: two copies") << echo << 9600 << writeOut << writeOut << writeOut << -1;
    QTest::newRow("another station's request: the echo alone") << echo << 9600 << other << other << QByteArray() << -1;
    QTest::newRow("bytes that are no frame come back as they are") << echo << 9600 << noise << noise << QByteArray() << -1;
    QTest::newRow("--echo-cut 3: three bytes, a wrong one, then the reply") << echo + cut3 << 9600 << readId << cut(3) << id << -1;
    QTest::newRow("--echo-cut 0: a wrong first byte only") << echo + QStringList{"--echo-cut", "0"} << 9600 << readId << cut(0) << id << -1;
    QTest::newRow("--echo-cut 8, the request's length: the echo whole")
        << echo + QStringList{"--echo-cut", "8"} << 9600 << readId << readId << id << -1;
    QTest::newRow("paced at 1200 bit/s: the echo at the line's pace, the reply after it")
        << paced << 1200 << readId << readId << id << 300;
    QTest::newRow("paced, --echo-cut 3") << paced + cut3 << 1200 << readId << cut(3) << id << 300;
    QTest::newRow("tcp: a read") << tcp + echo << 9600 << readId << readId << id << -1;
    QTest::newRow("tcp: paced at the module's 1200 bit/s") << tcp + paced << 1200 << readId << readId << id << 300;
}

void tst_sim::echoOfTheExecutable()
{
    QFETCH(QStringList, args);
    QFETCH(int, baud);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, echo);
    QFETCH(QByteArray, reply);
    QFETCH(int, responseMs);
    SimProcess sim(QStringList{"--static"} + args);
    QVERIFY(sim.ok());
    Client client(sim.port(), baud);
    QVERIFY(client.ok());
    const QByteArray back = echo + reply;
    // Twice: the echo, and its cut, count from each request's first byte.
    for (int round = 0; round < 2; ++round) {
        const Exchange e = client.exchange({request}, back.size(), 3000, 0, 100);
        QCOMPARE(e.bytes().toHex(' '), back.toHex(' '));
        if (responseMs < 0)
            continue;
        // Paced: an echoed byte comes back once it has gone out, the reply's bytes no earlier
        // than the line carries them after the response time (lower bounds: a busy machine
        // makes the simulator late, never early)...
        for (qsizetype k = 1; k <= echo.size(); ++k) {
            const double earliest = wireMs(k, 10, baud);
            QVERIFY2(e.msToByte(k) >= earliest,
                     qPrintable(QString("echo byte %1 read after %2 ms, out on the line at %3 ms").arg(k).arg(e.msToByte(k)).arg(earliest)));
        }
        const double requestMs = wireMs(request.size(), 10, baud);
        for (qsizetype k = 1; k <= reply.size(); ++k) {
            const double earliest = requestMs + responseMs + wireMs(k, 10, baud);
            const double ms = e.msToByte(echo.size() + k);
            QVERIFY2(ms >= earliest, qPrintable(QString("reply byte %1 read after %2 ms, on the line not before %3 ms").arg(k).arg(ms).arg(earliest)));
        }
        // ...and the echo is back while the module is still silent, not held for its reply.
        const double silenceMs = e.msToByte(echo.size() + 1) - e.msToByte(echo.size());
        QVERIFY2(silenceMs >= responseMs / 2.0, qPrintable(QString("%1 ms between the echo and the reply").arg(silenceMs)));
    }
    // The module took both requests; the echo is not logged as a reply.
    QTRY_COMPARE(sim.framesReceived(), 2);
    QTRY_COMPARE(sim.linesLogged("TX"), reply.isEmpty() ? 0 : 2);
}

// A USB adapter's latency timer (--latency 200): the client gets what the line sends in bursts
// on a periodic tick. The second of two requests in a row is written just after a burst, so its
// answer waits for the next tick: nothing of it comes back in the first half of the tick, however
// fast the module answers, and its bursts come no closer than that. A busy machine makes a
// tick late, never early; half a tick is the margin.
void tst_sim::latencyOfTheExecutable_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("baud"); // of the pty client
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("back"); // everything that comes back to it
    QTest::addColumn<int>("leastBursts");
    QTest::addColumn<int>("mostBursts");
    const QStringList latency{"--latency", "200"};
    const QByteArray readId = frame("01 03 00 21 00 01");
    const QByteArray id = frame("01 03 02 0A 0B");
    const QByteArray modes = frame("01 10 01 18 00 08 10" + QString(" 00 01").repeated(8));
    QTest::newRow("the reply waits for the tick") << latency << 9600 << 1 << readId << id << 1 << 1;
    QTest::newRow("--echo: the echo and the reply in one burst") << latency + QStringList{"--echo"} << 9600 << 1 << readId << readId + id << 1 << 1;
    // 25 characters out and 8 back at 12 bits each, with no pause: 330 ms of the line, more than
    // a tick, which a hold until the line falls silent would hand over in one burst.
    QTest::newRow("--paced --echo at 1200 8E2: bursts a tick apart")
        << latency + QStringList{"--echo", "--paced", "--baud", "1200", "--parity", "even", "--stop-bits", "2", "--response-ms", "0"}
        << 1200 << 2 << modes << modes + frame("01 10 01 18 00 08") << 2 << 4;
    QTest::newRow("tcp: --echo, the reply waits for the tick")
        << QStringList{"--tcp", "127.0.0.1:0", "--echo"} + latency << 9600 << 1 << readId << readId + id << 1 << 1;
}

void tst_sim::latencyOfTheExecutable()
{
    QFETCH(QStringList, args);
    QFETCH(int, baud);
    QFETCH(int, stopBits);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, back);
    QFETCH(int, leastBursts);
    QFETCH(int, mostBursts);
    const double tickMs = 200;
    SimProcess sim(QStringList{"--static"} + args);
    QVERIFY(sim.ok());
    Client client(sim.port(), baud, stopBits);
    QVERIFY(client.ok());
    Exchange e = client.exchange({request}, back.size(), 3000);
    QCOMPARE(e.bytes().toHex(' '), back.toHex(' '));
    e = client.exchange({request}, back.size(), 3000);
    QCOMPARE(e.bytes().toHex(' '), back.toHex(' '));
    QVERIFY2(e.pieces.size() >= leastBursts && e.pieces.size() <= mostBursts, qPrintable(QString("%1 bursts").arg(e.pieces.size())));
    QVERIFY2(e.msToByte(1) >= tickMs / 2, qPrintable(QString("the first byte read after %1 ms").arg(e.msToByte(1))));
    for (qsizetype i = 1; i < e.pieces.size(); ++i) {
        const double gapMs = double(e.pieces[i].first - e.pieces[i - 1].first) / 1e6;
        QVERIFY2(gapMs >= tickMs / 2, qPrintable(QString("burst %1 read %2 ms after the one before").arg(i + 1).arg(gapMs)));
    }
}

void tst_sim::refusedLineOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("noise above 1") << QStringList{"--noise", "2"} << "--noise takes a share from 0 to 1";
    QTest::newRow("noise not a number") << QStringList{"--noise", "nan"} << "--noise takes a share from 0 to 1";
    QTest::newRow("drop below 0") << QStringList{"--drop=-0.1"} << "--drop takes a share from 0 to 1";
    QTest::newRow("late share above 1") << QStringList{"--late", "50", "--late-share", "1.5"} << "--late-share takes a share";
    QTest::newRow("late share without late") << QStringList{"--late-share", "0.5"} << "--late-share needs --late";
    QTest::newRow("late not a time") << QStringList{"--late", "soon"} << "--late takes milliseconds";
    QTest::newRow("response time without pacing") << QStringList{"--response-ms", "20"} << "--response-ms needs --paced";
    QTest::newRow("negative response time") << QStringList{"--paced", "--response-ms=-1"} << "--response-ms takes milliseconds";
    QTest::newRow("seed not a number") << QStringList{"--seed", "x"} << "--seed takes a number";
    QTest::newRow("negative restart time") << QStringList{"--restart-ms=-1"} << "--restart-ms takes milliseconds from 0 to 60000";
    QTest::newRow("a rate for a line that starts empty")
        << QStringList{"--hotplug", "--baud", "19200"} << "--baud, --stop-bits and --parity set the modules of --address";
    const QStringList gateway{"--modbus-tcp", "127.0.0.1:0"};
    QTest::newRow("gateway and a serial device") << gateway + QStringList{"--device", "/dev/null"} << "--modbus-tcp and --device exclude each other";
    QTest::newRow("gateway and RTU over TCP") << gateway + QStringList{"--tcp", "127.0.0.1:0"} << "--modbus-tcp and --tcp exclude each other";
    QTest::newRow("gateway and a pty link") << gateway + QStringList{"--link", "/tmp/rv42-gateway-link"} << "--link names a pty; with --modbus-tcp";
    QTest::newRow("gateway without a port") << QStringList{"--modbus-tcp", "127.0.0.1"} << "--modbus-tcp takes HOST:PORT";
    QTest::newRow("gateway time-out 0") << gateway + QStringList{"--gateway-timeout", "0"} << "--gateway-timeout takes milliseconds from 1 to 60000";
    QTest::newRow("gateway time-out above a minute") << gateway + QStringList{"--gateway-timeout", "60001"} << "--gateway-timeout takes milliseconds from 1 to 60000";
    QTest::newRow("gateway time-out without a gateway") << QStringList{"--gateway-timeout", "500"} << "--gateway-timeout needs --modbus-tcp";
    QTest::newRow("echo cut without an echo") << QStringList{"--echo-cut", "3"} << "--echo-cut needs --echo";
    QTest::newRow("echo cut beyond the longest frame") << QStringList{"--echo", "--echo-cut", "257"} << "--echo-cut takes a number of bytes from 0 to 256";
    QTest::newRow("echo behind a gateway") << gateway + QStringList{"--echo"} << "--echo and --modbus-tcp exclude each other";
    QTest::newRow("latency 0") << QStringList{"--latency", "0"} << "--latency takes milliseconds from 1 to 1000";
    QTest::newRow("latency of 5 s") << QStringList{"--latency", "5000"} << "--latency takes milliseconds from 1 to 1000";
    QTest::newRow("latency behind a gateway") << gateway + QStringList{"--latency", "50"} << "--latency and --modbus-tcp exclude each other";
}

void tst_sim::refusedLineOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CtlRun run = rv42sim(args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out)); // no port served
}

// rv42-sim --meter: the meter's address on the line after the first, and the meter as clients
// of it and of the module see them. A step is
//   "meter: LINES => ANSWER"   LINES sent to the meter's newest client, each ended by "\n";
//                              ANSWER the one line back, or "closed" when the meter closes
//                              the connection instead
//   "module: REQUEST => REPLY" a frame to the module and its reply, as logged
//   "connect"                  one more client of the meter, the others staying connected
//   "refused"                  a new client is refused
void tst_sim::meterOfTheExecutable_data()
{
    QTest::addColumn<QStringList>("args"); // besides --static
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("logged"); // a tag the log has once, after the steps
    const QString id = "*IDN? => RV42-SIM,DMM,0,1.1.0", volts = "MEAS:VOLT:DC?", zero = "+0.00000000E+00";
    const QString out1Half = "module: 01 06 01 A4 1F 40 => 01 06 01 A4 1F 40";
    const QString out2Full = "module: 01 06 01 A5 3E 80 => 01 06 01 A5 3E 80";
    QTest::newRow("wired, following the output written last, two clients")
        << QStringList{"--wire", "out1:in1", "--meter", "127.0.0.1:0"}
        << QStringList{"meter: *IDN?\r => RV42-SIM,DMM,0,1.1.0", "meter: " + volts + " => " + zero, out1Half,
                       "meter: " + volts + " => +5.00000000E+00", "connect", "meter: MEAS:CURR:DC? => +1.00000000E-02",
                       // in1, 4~20mA from 0 to 100.0, reads 10 mA
                       "module: 01 03 00 28 00 01 => 01 03 02 01 77", out2Full,
                       "meter: FOO?\nMEAS:VOLT:DC? => +1.00000000E+01"}
        << "METER-UNKNOWN";
    QTest::newRow("over TCP, @out2, the output's gain error and its trim")
        << QStringList{"--tcp", "127.0.0.1:0", "--meter", "127.0.0.1:0@out2", "--output-error", "out2=1.7"}
        << QStringList{out2Full, "meter: " + volts + " => +1.01700000E+01", "module: 01 06 01 B9 FF EF => 01 06 01 B9 FF EF",
                       "meter: " + volts + " => +9.99711000E+00", out1Half, "meter: " + volts + " => +9.99711000E+00"}
        << "";
    QTest::newRow("--meter-fault garbage")
        << QStringList{"--meter", "127.0.0.1:0", "--meter-fault", "garbage"}
        << QStringList{"meter: " + id, out1Half, "meter: " + volts + " => #?~!*%@&"} << "";
    QTest::newRow("--meter-fault silent: a measurement gets no answer")
        << QStringList{"--meter", "127.0.0.1:0", "--meter-fault", "silent"}
        << QStringList{"meter: " + volts + "\n*IDN? => RV42-SIM,DMM,0,1.1.0"} << "";
    QTest::newRow("--meter-fault close-after=2: two answers, then the meter goes away")
        << QStringList{"--meter", "127.0.0.1:0", "--meter-fault", "close-after=2"}
        << QStringList{"meter: " + id, "meter: *RST\nFOO?\n" + volts + " => " + zero, "meter: MEAS:CURR:DC? => closed", "refused"}
        << "METER-CLOSE";
}

void tst_sim::meterOfTheExecutable()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, steps);
    QFETCH(QString, logged);
    SimProcess sim(QStringList{"--static"} + args);
    QVERIFY(sim.ok());
    const QString line = sim.readOutputLine();
    const auto at = QRegularExpression(R"(^meter (127\.0\.0\.1:[1-9]\d*)$)").match(line);
    QVERIFY2(at.hasMatch(), qPrintable(line));
    const QString meterUrl = "tcp://" + at.captured(1);
    Client module(sim.port());
    QVERIFY(module.ok());
    std::vector<std::unique_ptr<Client>> meters;
    meters.push_back(std::make_unique<Client>(meterUrl));
    QVERIFY(meters.back()->ok());
    for (const QString &step : steps) {
        if (step == "connect" || step == "refused") {
            meters.push_back(std::make_unique<Client>(meterUrl));
            QCOMPARE(meters.back()->ok(), step == "connect");
            continue;
        }
        const qsizetype arrow = step.lastIndexOf("=>");
        QVERIFY2(arrow > 0, qPrintable(step));
        const QString sent = step.left(arrow).trimmed();
        const QString expected = step.mid(arrow + 2).trimmed();
        if (sent.startsWith("module: ")) {
            const QByteArray reply = frame(expected);
            const Exchange e = module.exchange({frame(sent.mid(8))}, reply.size(), 3000);
            QCOMPARE(e.bytes().toHex(' '), reply.toHex(' '));
            continue;
        }
        QVERIFY2(sent.startsWith("meter: "), qPrintable(step));
        const QByteArray lines = sent.mid(7).toLatin1() + '\n';
        const bool closes = expected == "closed";
        const QByteArray answer = closes ? QByteArray() : expected.toLatin1() + '\n';
        const Exchange e = meters.back()->exchange({lines}, closes ? 1 : answer.size(), 3000);
        if (e.bytes() != answer)
            qWarning("step: %s", qPrintable(step));
        QCOMPARE(e.bytes(), answer);
        QCOMPARE(e.closed, closes);
    }
    if (!logged.isEmpty())
        QTRY_COMPARE(sim.linesLogged(logged), 1);
}

// rv42-sim --input-noise with --seed: the readings of one run are off by no more than the noise,
// and a run with the same seed reads the same, one with another seed does not.
void tst_sim::inputNoiseOfTheExecutable()
{
    const auto run = [](const QString &seed) {
        QVector<int> readings;
        SimProcess sim({"--static", "--input-noise", "2", "--seed", seed, "--wire", "out2:in8"});
        if (!sim.ok())
            return readings;
        Client client(sim.port());
        for (int i = 0; i < 20; ++i) {
            const QByteArray reply = client.exchange({frame("01 03 00 28 00 08")}, 21, 3000).bytes();
            if (reply.size() != 21 || !codec::CheckCRC(reply, 21))
                return QVector<int>{};
            for (int c = 0; c < 8; ++c)
                readings.append(qint16(quint16(quint8(reply[3 + 2 * c]) << 8 | quint8(reply[4 + 2 * c]))));
        }
        return readings;
    };
    const QVector<int> first = run("9");
    QCOMPARE(first.size(), 20 * 8);
    QSet<int> offsets;
    for (qsizetype i = 0; i < first.size(); ++i) {
        const int c = int(i % 8);
        const int noiseless = c == 7 ? 0 : 200 + 15 * c; // in8 is wired to out2, at 0
        QVERIFY2(qAbs(first[i] - noiseless) <= 20, qPrintable(QString("in%1 read %2").arg(c + 1).arg(first[i])));
        offsets.insert(first[i] - noiseless);
    }
    QVERIFY(offsets.size() > 10);
    QCOMPARE(run("9"), first);
    const QVector<int> other = run("10");
    QCOMPARE(other.size(), first.size());
    QVERIFY(other != first);
}

void tst_sim::refusedBenchOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("wire: no such output") << QStringList{"--wire", "out3:in1"} << "--wire takes the outputs out1 and out2, not out3 in \"out3:in1\"";
    QTest::newRow("wire: output 0") << QStringList{"--wire", "out0:in1"} << "--wire takes the outputs out1 and out2, not out0";
    QTest::newRow("wire: no such input") << QStringList{"--wire", "out1:in9"} << "--wire takes the inputs in1 to in8, not in9 in \"out1:in9\"";
    QTest::newRow("wire: input 0") << QStringList{"--wire", "out2:in0"} << "--wire takes the inputs in1 to in8, not in0";
    QTest::newRow("wire: not a pair") << QStringList{"--wire", "out1-in1"} << "--wire takes OUTPUT:INPUT pairs such as out1:in1, not \"out1-in1\"";
    QTest::newRow("wire: an input twice in a list")
        << QStringList{"--wire", "out1:in1,out2:in1"} << "--wire feeds in1 twice, by \"out1:in1\" and \"out2:in1\"";
    QTest::newRow("wire: an input twice, the option repeated")
        << QStringList{"--wire", "out1:in3", "--wire", "out1:in3"} << "--wire feeds in3 twice";
    QTest::newRow("output error above 20") << QStringList{"--output-error", "25"} << "--output-error takes a percentage from -20 to 20 for both outputs, or out1=PCT,out2=PCT, not \"25\"";
    QTest::newRow("output error below -20") << QStringList{"--output-error=-20.5"} << "--output-error takes a percentage from -20 to 20";
    QTest::newRow("output error not a number") << QStringList{"--output-error", "out1=abc"} << "not \"out1=abc\"";
    QTest::newRow("output error of no output") << QStringList{"--output-error", "out3=1"} << "--output-error takes the outputs out1 and out2, not out3";
    QTest::newRow("output error twice for out2")
        << QStringList{"--output-error", "1.7,out2=-2"} << "--output-error sets out2 twice, by \"1.7\" and \"out2=-2\"";
    QTest::newRow("input noise above 100") << QStringList{"--input-noise", "101"} << "--input-noise takes the reading's units from 0 to 100, such as 0.2, not \"101\"";
    QTest::newRow("input noise below 0") << QStringList{"--input-noise=-0.1"} << "--input-noise takes the reading's units from 0 to 100";
    QTest::newRow("input noise not a number") << QStringList{"--input-noise", "some"} << "--input-noise takes the reading's units";
    QTest::newRow("meter without a port") << QStringList{"--meter", "127.0.0.1"} << "--meter takes HOST:PORT, such as 127.0.0.1:5025, not \"127.0.0.1\"";
    QTest::newRow("meter on no such output")
        << QStringList{"--meter", "127.0.0.1:0@out3"} << "--meter takes HOST:PORT, HOST:PORT@out1 or HOST:PORT@out2, not \"127.0.0.1:0@out3\"";
    QTest::newRow("meter on a line that starts empty") << QStringList{"--hotplug", "--meter", "127.0.0.1:0"} << "--meter measures the outputs of the first module";
    QTest::newRow("meter fault without a meter") << QStringList{"--meter-fault", "garbage"} << "--meter-fault needs --meter";
    QTest::newRow("meter fault of no kind")
        << QStringList{"--meter", "127.0.0.1:0", "--meter-fault", "loud"} << "--meter-fault takes garbage, silent or close-after=N (N answers, 0 to 1000000), not \"loud\"";
    QTest::newRow("meter closing after -1 answers")
        << QStringList{"--meter", "127.0.0.1:0", "--meter-fault", "close-after=-1"} << "--meter-fault takes garbage, silent or close-after=N";
}

void tst_sim::refusedBenchOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CtlRun run = rv42sim(args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out)); // nothing served
}

// The modules behind a Modbus TCP gateway. Modules as modulesOf() lays them out: identity 2600 +
// address, so that a reply shows which station gave it.

namespace {

// An MBAP frame: transaction id, protocol id, length, unit id and the PDU, written as logged.
QByteArray mbap(quint16 transaction, quint8 unit, const QString &pdu, quint16 protocol = 0)
{
    const QByteArray body = QByteArray::fromHex(pdu.toLatin1());
    const int length = 1 + int(body.size());
    QByteArray adu;
    for (int byte : {transaction >> 8, transaction & 0xFF, protocol >> 8, protocol & 0xFF, length >> 8, length & 0xFF, int(unit)})
        adu.append(char(byte));
    return adu + body;
}

// The MBAP reply a gateway passes on from the module of `options` alone on its line.
QByteArray passedOn(const sim::ModuleOptions &options, quint16 transaction, quint8 unit, const QString &pdu)
{
    const auto reply = aloneAnswers(options, frame(QStringLiteral("%1 %2").arg(unit, 2, 16, QLatin1Char('0')).arg(pdu)));
    if (!reply)
        qFatal("no reply in test: %s", qPrintable(pdu));
    return mbap(transaction, unit, codec::GetHEXString(reply->mid(1, reply->size() - 3)));
}

// A gateway of this process in front of `modules`, at a free port of 127.0.0.1.
struct GatewayRig
{
    sim::Simulator line;
    sim::Gateway gateway{line};

    GatewayRig(const QString &modules, int timeoutMs, const sim::LineOptions &options = {}) : line(modulesOf(modules))
    {
        line.setLineOptions(options);
        gateway.setTimeoutMs(timeoutMs);
        gateway.start(QStringLiteral("127.0.0.1"), 0);
    }
};

} // namespace

// Each row is a conversation over one connection with a gateway in front of stations 1 and 5
// (but where a row names its own; time-out 300 ms). A step is "unit: request PDU => reply PDU"
// as logged, "-" for no reply; the transaction ids count up from 0xFFFF, through 0.
void tst_sim::gatewayExchanges_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("modules");
    QTest::newRow("reads at two stations")
        << QStringList{"1: 03 00 21 00 01 => 03 02 0A 29", "5: 03 00 21 00 01 => 03 02 0A 2D",
                       "5: 03 00 1E 00 02 => 03 04 00 05 00 05", "1: 04 00 00 00 02 => 04 04 33 33 37 0A"} << QString();
    QTest::newRow("writes at two stations, each to its own registers")
        << QStringList{"1: 06 01 A5 3E 80 => 06 01 A5 3E 80", "5: 10 01 A4 00 02 04 00 07 00 08 => 10 01 A4 00 02",
                       "1: 03 01 A4 00 02 => 03 04 00 00 3E 80", "5: 03 01 A4 00 02 => 03 04 00 07 00 08"} << QString();
    QTest::newRow("the modules' exceptions passed on as they are")
        << QStringList{"1: 03 00 1E 00 07 => 83 02", "5: 07 => 87 01", "1: 03 00 00 00 00 => 83 03",
                       "5: 06 00 21 00 05 => 86 02"} << QString();
    QTest::newRow("an absent station: 0x0B, then the gateway goes on")
        << QStringList{"7: 03 00 21 00 01 => 83 0B", "1: 03 00 21 00 01 => 03 02 0A 29"} << QString();
    QTest::newRow("unit 0: the write is carried out, nothing comes back")
        << QStringList{"0: 06 01 A5 3E 80 => -", "1: 03 01 A5 00 01 => 03 02 3E 80", "5: 03 01 A5 00 01 => 03 02 3E 80"} << QString();
    QTest::newRow("unit 0: the modules' answers to a read are not passed on")
        << QStringList{"0: 03 00 21 00 01 => -", "5: 03 00 21 00 01 => 03 02 0A 2D"} << QString();
    // Alone on the line its answer to unit 0 is a clean frame, which a client must not get either.
    QTest::newRow("unit 0 with one station: its clean answer is not passed on")
        << QStringList{"0: 06 01 A5 3E 80 => -", "1: 03 01 A5 00 01 => 03 02 3E 80"} << "1@9600";
    QTest::newRow("the longest frame (length 254) reaches the station")
        << QStringList{"1: 41" + QString(" 00").repeated(252) + " => C1 01"} << QString();
    QTest::newRow("a station restarted at another address answers that unit")
        << QStringList{"1: 06 00 1E 00 09 => 06 00 1E 00 09", "1: 06 00 25 55 AA => 06 00 25 55 AA",
                       "9: 03 00 1E 00 01 => 03 02 00 09", "1: 03 00 1E 00 01 => 83 0B"} << QString();
}

void tst_sim::gatewayExchanges()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, modules);
    const int timeoutMs = 300;
    GatewayRig rig(modules.isEmpty() ? "1@9600 5@9600" : modules, timeoutMs);
    QVERIFY2(rig.gateway.isRunning(), qPrintable(rig.gateway.errorString()));
    Client client(rig.gateway.address());
    QVERIFY(client.ok());
    quint16 transaction = 0xFFFE;
    static const QRegularExpression form(R"(^(\d+): (.+) => (.+)$)");
    for (const QString &step : steps) {
        const auto m = form.match(step);
        QVERIFY2(m.hasMatch(), qPrintable(step));
        const quint8 unit = quint8(m.captured(1).toUInt());
        const bool none = m.captured(3) == "-";
        ++transaction;
        const QByteArray expected = none ? QByteArray() : mbap(transaction, unit, m.captured(3));
        // Silence is watched past the time-out, when a 0x0B would have come.
        const Exchange e = whileServing([&] {
            return client.exchange({mbap(transaction, unit, m.captured(2))}, std::max<qsizetype>(expected.size(), 1),
                                   none ? 2 * timeoutMs : 3000, 0, 50);
        });
        if (e.bytes() != expected)
            qWarning("step: %s", qPrintable(step));
        QCOMPARE(e.bytes().toHex(' '), expected.toHex(' '));
    }
}

// The client gets 0x0B once the time-out has passed from the request's start on the serial
// side, and not much later, whatever kept the reply from it; then the gateway goes on with the
// next request, and passes on that request's reply, not a late one to the request before.
void tst_sim::gatewayTimeouts_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("fault");
    QTest::newRow("an absent station") << 7 << "";
    QTest::newRow("the request lost on the line") << 1 << "drop";
    QTest::newRow("the reply corrupted on the line") << 1 << "noise";
    QTest::newRow("the reply later than the time-out") << 1 << "late";
}

void tst_sim::gatewayTimeouts()
{
    QFETCH(int, unit);
    QFETCH(QString, fault);
    const int timeoutMs = 300;
    sim::LineOptions line;
    line.seed = 2; // the noise hits a data byte, which only the CRC shows
    line.drop = fault == "drop" ? 1 : 0;
    line.noise = fault == "noise" ? 1 : 0;
    line.lateMs = fault == "late" ? timeoutMs * 3 / 2 : 0;
    GatewayRig rig("1@9600 5@9600", timeoutMs, line);
    QVERIFY2(rig.gateway.isRunning(), qPrintable(rig.gateway.errorString()));
    Client client(rig.gateway.address());
    QVERIFY(client.ok());

    const QByteArray refused = mbap(0x0101, quint8(unit), "83 0B");
    Exchange e = whileServing([&] { return client.exchange({mbap(0x0101, quint8(unit), "03 00 21 00 01")}, refused.size(), 3000, 0, 50); });
    QCOMPARE(e.bytes().toHex(' '), refused.toHex(' '));
    const double ms = e.msToByte(1);
    QVERIFY2(ms >= timeoutMs && ms < 2 * timeoutMs, qPrintable(QString("0x0B after %1 ms, the time-out is %2 ms").arg(ms).arg(timeoutMs)));
    if (!fault.isEmpty())
        QCOMPARE(rig.line.faultCount(fault == "drop" ? LineFault::Drop : fault == "noise" ? LineFault::Noise : LineFault::Late), 1);

    // A read of two registers: a late reply to the read of one would come first.
    rig.line.setLineOptions({});
    const QByteArray next = mbap(0x0102, 1, "03 04 00 01 00 05");
    e = whileServing([&] { return client.exchange({mbap(0x0102, 1, "03 00 1E 00 02")}, next.size(), 3000, 0, 50); });
    QCOMPARE(e.bytes().toHex(' '), next.toHex(' '));
}

// A time-out shorter than the line's round trip (15 ms; a read takes 21 ms at 9600 bit/s): the
// reply to the first read comes while the second, of the same shape, is on the line. It is late,
// and dropped: each read gets 0x0B, never the other register's value (the station address).
void tst_sim::gatewayDropsLateReplies()
{
    sim::LineOptions line;
    line.paced = true;
    GatewayRig rig("1@9600", 15, line);
    QVERIFY2(rig.gateway.isRunning(), qPrintable(rig.gateway.errorString()));
    QStringList drops;
    connect(&rig.gateway, &sim::Gateway::dropped, this, [&drops](const QString &what) { drops.append(what); });
    Client client(rig.gateway.address());
    QVERIFY(client.ok());
    const QByteArray refused = mbap(1, 1, "83 0B") + mbap(2, 1, "83 0B");
    const Exchange e = whileServing([&] {
        return client.exchange({mbap(1, 1, "03 00 1E 00 01") + mbap(2, 1, "03 00 1F 00 01")}, refused.size(), 3000, 0, 100);
    });
    QCOMPARE(e.bytes().toHex(' '), refused.toHex(' '));
    QVERIFY2(drops.filter("late reply to an earlier request: 01 03 02 00 01").size() == 1, qPrintable(drops.join('\n')));
}

// Two clients at once, each with more requests in one write than the gateway queues for one
// client: every reply goes to the client that asked, with its transaction id and its station's
// data, and the line carries one request at a time (paced, so that the requests wait).
void tst_sim::gatewayServesClientsInTurn()
{
    sim::LineOptions line;
    line.paced = true;
    GatewayRig rig("1@9600 5@9600", 1000, line);
    QVERIFY2(rig.gateway.isRunning(), qPrintable(rig.gateway.errorString()));
    const QVector<sim::ModuleOptions> modules = modulesOf("1@9600 5@9600");
    int frames = 0;
    connect(&rig.line, &sim::Simulator::frameReceived, this, [&] { ++frames; });

    struct Side
    {
        quint16 firstTransaction;
        quint8 unit;
        const sim::ModuleOptions &module;
        QByteArray requests, replies;
    };
    Side sides[] = {{0x1100, 1, modules[0], {}, {}}, {0x5500, 5, modules[1], {}, {}}};
    const int count = sim::Gateway::kMaxWaiting + 4;
    for (Side &side : sides) {
        for (int i = 0; i < count; ++i) {
            const QString pdu = QStringLiteral("03 00 1E 00 %1").arg(i % 4 + 1, 2, 10, QLatin1Char('0'));
            side.requests += mbap(quint16(side.firstTransaction + i), side.unit, pdu);
            side.replies += passedOn(side.module, quint16(side.firstTransaction + i), side.unit, pdu);
        }
    }
    Client a(rig.gateway.address()), b(rig.gateway.address());
    QVERIFY(a.ok() && b.ok());
    const auto [ea, eb] = whileServing([&] {
        auto fa = std::async(std::launch::async, [&] { return a.exchange({sides[0].requests}, sides[0].replies.size(), 10000); });
        auto fb = std::async(std::launch::async, [&] { return b.exchange({sides[1].requests}, sides[1].replies.size(), 10000); });
        return std::make_pair(fa.get(), fb.get());
    });
    QCOMPARE(ea.bytes().toHex(' '), sides[0].replies.toHex(' '));
    QCOMPARE(eb.bytes().toHex(' '), sides[1].replies.toHex(' '));
    QCOMPARE(frames, 2 * count);
    QCOMPARE(rig.line.faultCount(LineFault::Collision), 0);
}

// What a client writes, and what becomes of it: a frame with a protocol id other than 0 is
// dropped, a length that loses the frame's end costs the connection; nothing of either reaches
// the line. Whole frames are taken however the stream cuts them. The gateway serves on.
void tst_sim::gatewayClientStream_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // written 2 ms apart
    QTest::addColumn<QByteArray>("reply");         // what the client gets
    QTest::addColumn<int>("requests");             // frames that reach the line
    QTest::addColumn<bool>("closed");
    const QByteArray read = mbap(0x0A0B, 1, "03 00 21 00 01");
    const QByteArray answer = mbap(0x0A0B, 1, "03 02 0A 29");
    const QByteArray foreign = mbap(0x0A0A, 1, "03 00 21 00 01", 1);
    QTest::newRow("protocol id 1: the frame is dropped") << QList{foreign} << QByteArray() << 0 << false;
    QTest::newRow("a dropped frame and a request in one write") << QList{foreign + read} << answer << 1 << false;
    QTest::newRow("length 0") << QList{QByteArray::fromHex("0001 0000 0000")} << QByteArray() << 0 << true;
    QTest::newRow("length 1: no function") << QList{QByteArray::fromHex("0001 0000 0001 01")} << QByteArray() << 0 << true;
    QTest::newRow("length 255: longer than an RTU frame")
        << QList{QByteArray::fromHex("0001 0000 00FF 01 41") + QByteArray(253, '\0')} << QByteArray() << 0 << true;
    QTest::newRow("length 65535") << QList{QByteArray::fromHex("0001 0000 FFFF 01 03")} << QByteArray() << 0 << true;
    QTest::newRow("not Modbus: an HTTP request") << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"} << QByteArray() << 0 << true;
    QList<QByteArray> bytes;
    for (char c : read)
        bytes.append(QByteArray(1, c));
    QTest::newRow("a request a byte at a time") << bytes << answer << 1 << false;
    QTest::newRow("two requests in one write") << QList{read + mbap(0x0A0C, 5, "03 00 21 00 01")}
                                               << answer + mbap(0x0A0C, 5, "03 02 0A 2D") << 2 << false;
    // Nothing is written back to a broadcast, yet the client's queue moves on.
    const int broadcasts = sim::Gateway::kMaxWaiting + 4;
    QTest::newRow("more broadcasts in one write than a client may queue, then a read")
        << QList{mbap(0x0A0A, 0, "06 01 A5 00 01").repeated(broadcasts) + read} << answer << broadcasts + 1 << false;
}

void tst_sim::gatewayClientStream()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, reply);
    QFETCH(int, requests);
    QFETCH(bool, closed);
    const int timeoutMs = 300;
    GatewayRig rig("1@9600 5@9600", timeoutMs);
    QVERIFY2(rig.gateway.isRunning(), qPrintable(rig.gateway.errorString()));
    int frames = 0;
    connect(&rig.line, &sim::Simulator::frameReceived, this, [&] { ++frames; });
    const QByteArray read = mbap(0x0B0B, 5, "03 00 21 00 01");
    const QByteArray answer = mbap(0x0B0B, 5, "03 02 0A 2D");

    Client client(rig.gateway.address());
    QVERIFY(client.ok());
    Exchange e = whileServing([&] { return client.exchange(pieces, std::max<qsizetype>(reply.size(), 1), 2 * timeoutMs, 2, 50); });
    QCOMPARE(e.bytes().toHex(' '), reply.toHex(' '));
    QCOMPARE(e.closed, closed);
    QCOMPARE(frames, requests);
    if (!closed) {
        e = whileServing([&] { return client.exchange({read}, answer.size(), 3000); });
        QCOMPARE(e.bytes().toHex(' '), answer.toHex(' '));
    }
    Client next(rig.gateway.address());
    QVERIFY(next.ok());
    e = whileServing([&] { return next.exchange({read}, answer.size(), 3000); });
    QCOMPARE(e.bytes().toHex(' '), answer.toHex(' '));
}

// Paced, the serial side takes the request's wire time at the addressed module's rate, the
// module's response time and the reply's wire time; the client gets the MBAP reply whole, not
// before the RTU reply's last byte has come. Only lower bounds: a busy machine may be late.
void tst_sim::gatewayPaced_data()
{
    QTest::addColumn<QString>("modules");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("baud"); // of the module at `unit`
    QTest::addColumn<int>("responseMs");
    QTest::addColumn<QString>("request");
    QTest::newRow("1200 bit/s, the link block") << "1@1200" << 1 << 1200 << 5 << "03 00 1E 00 06";
    QTest::newRow("the station at 1200 among others at 9600") << "1@9600 5@1200" << 5 << 1200 << 5 << "03 00 1E 00 06";
    QTest::newRow("a long write to a module slow to answer")
        << "1@9600" << 1 << 9600 << 40 << "10 01 18 00 08 10" + QString(" 00 01").repeated(8);
}

void tst_sim::gatewayPaced()
{
    QFETCH(QString, modules);
    QFETCH(int, unit);
    QFETCH(int, baud);
    QFETCH(int, responseMs);
    QFETCH(QString, request);
    const QVector<sim::ModuleOptions> options = modulesOf(modules);
    const auto module = std::find_if(options.begin(), options.end(), [&](const auto &o) { return o.link.address == unit; });
    QVERIFY(module != options.end());
    const QByteArray expected = passedOn(*module, 0x0042, quint8(unit), request);
    const qsizetype requestSize = QByteArray::fromHex(request.toLatin1()).size() + 3; // station, PDU, CRC
    const qsizetype replySize = expected.size() - 6 + 2; // the unit id and PDU, and the CRC

    sim::LineOptions line;
    line.paced = true;
    line.responseMs = responseMs;
    GatewayRig rig(modules, 2000, line);
    QVERIFY2(rig.gateway.isRunning(), qPrintable(rig.gateway.errorString()));
    Client client(rig.gateway.address());
    QVERIFY(client.ok());
    const Exchange e = whileServing([&] { return client.exchange({mbap(0x0042, quint8(unit), request)}, expected.size(), 3000); });
    QCOMPARE(e.bytes().toHex(' '), expected.toHex(' '));
    const double earliest = wireMs(requestSize, 10, baud) + responseMs + wireMs(replySize, 10, baud);
    QVERIFY2(e.msToByte(1) >= earliest,
             qPrintable(QString("reply read after %1 ms, its RTU reply is whole at %2 ms").arg(e.msToByte(1)).arg(earliest)));
}

// rv42-sim --modbus-tcp: the address it prints, what a client gets with the line's faults on
// the serial side, and the whole log, line by line in order (each line starts as given).
void tst_sim::gatewayOfTheExecutable_data()
{
    QTest::addColumn<QStringList>("args"); // besides --address 1,5 --static --gateway-timeout 200
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply"); // "-" for none
    QTest::addColumn<QStringList>("log");
    const QString readId = "03 00 21 00 01";
    const QString in = "MBAP-IN 00 07 00 00 00 06 05 03 00 21 00 01", rx = "RX 05 03 00 21 00 01 D5 84";
    const QString refused = "MBAP-OUT 00 07 00 00 00 03 05 83 0B", noReply = "MBAP-DROP no reply from unit 5 in 200 ms";
    QTest::newRow("a clean line") << QStringList{} << 5 << readId << "03 02 0A 0C"
                                  << QStringList{in, rx, "TX 05 03 02 0A 0C 4F 21", "MBAP-OUT 00 07 00 00 00 05 05 03 02 0A 0C"};
    QTest::newRow("--noise 1: the gateway checks the CRC")
        << QStringList{"--noise", "1", "--seed", "2"} << 5 << readId << "83 0B"
        << QStringList{in, rx, "NOISE byte ", "TX 05 ", "MBAP-DROP reply with a bad CRC: 05 ", noReply, refused};
    QTest::newRow("--drop 1") << QStringList{"--drop", "1"} << 5 << readId << "83 0B"
                              << QStringList{in, rx, "DROP " + rx.mid(3), noReply, refused};
    QTest::newRow("--late 400, beyond the time-out")
        << QStringList{"--late", "400"} << 5 << readId << "83 0B"
        << QStringList{in, rx, "LATE 400 ms", noReply, refused, "TX 05 03 02 0A 0C 4F 21",
                       "MBAP-DROP reply with no request waiting: 05 03 02 0A 0C 4F 21"};
    QTest::newRow("unit 0: the echoes collide on the line, the client gets nothing")
        << QStringList{} << 0 << "06 01 A5 3E 80" << "-"
        << QStringList{"MBAP-IN 00 07 00 00 00 06 00 06 01 A5 3E 80", "RX 00 06 01 A5 3E 80", "COLLISION 2 replies", "TX 00 06 01 A5 3E 80"};
}

void tst_sim::gatewayOfTheExecutable()
{
    QFETCH(QStringList, args);
    QFETCH(int, unit);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);
    SimProcess sim(QStringList{"--modbus-tcp", "127.0.0.1:0", "--address", "1,5", "--static", "--gateway-timeout", "200"} + args);
    QVERIFY2(QRegularExpression(R"(^mbtcp://127\.0\.0\.1:[1-9]\d*$)").match(sim.port()).hasMatch(), qPrintable(sim.port()));
    // The log's lines but the seed's.
    const auto logLines = [&sim] {
        QStringList lines = sim.log().split('\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString &line) { return line.startsWith("SEED "); });
        return lines;
    };
    Client client(sim.port());
    QVERIFY(client.ok());
    const QByteArray expected = reply == "-" ? QByteArray() : mbap(7, quint8(unit), reply);
    const Exchange e = client.exchange({mbap(7, quint8(unit), request)}, std::max<qsizetype>(expected.size(), 1), reply == "-" ? 400 : 3000);
    QCOMPARE(e.bytes().toHex(' '), expected.toHex(' '));
    QTRY_COMPARE(logLines().size(), log.size());
    const QStringList got = logLines();
    for (int i = 0; i < log.size(); ++i)
        QVERIFY2(got[i].startsWith(log[i]), qPrintable(QString("line %1: %2\n%3").arg(i).arg(log[i], got.join('\n'))));
}

// A module that takes 500 ms to restart: the reply to the write that restarts it goes out, then
// it hears nothing until it is back (no reply, nothing carried out, no part in a broadcast), and
// its reset window opens when it is back.
void tst_sim::restartTakesTime_data()
{
    QTest::addColumn<QStringList>("steps");
    const QString readId = "01 03 00 21 00 01", id = "01 03 02 0A 0B";
    QTest::newRow("restart by key: silent to its end")
        << QStringList{"01 06 00 25 55 AA => 01 06 00 25 55 AA", readId + " => -", "wait 499", readId + " => -", "wait 1",
                       readId + " => " + id};
    QTest::newRow("link reset: silent at the factory address too")
        << QStringList{"01 06 00 1E 00 07 => 01 06 00 1E 00 07", "01 06 00 25 55 AA => 01 06 00 25 55 AA", "wait 500",
                       "07 06 01 09 A5 5A => 07 06 01 09 A5 5A", readId + " => -", "wait 499", readId + " => -", "wait 1",
                       readId + " => " + id};
    QTest::newRow("a write while restarting is not carried out")
        << QStringList{"01 06 00 25 55 AA => 01 06 00 25 55 AA", "01 06 01 A5 3E 80 => -", "wait 500",
                       "01 03 01 A5 00 01 => 01 03 02 00 00"};
    QTest::newRow("nor is a broadcast")
        << QStringList{"00 06 00 25 55 AA => 00 06 00 25 55 AA", "00 03 00 21 00 01 => -", "wait 500",
                       "00 03 00 21 00 01 => 00 03 02 0A 0B"};
    QTest::newRow("the reset window opens when the module is back")
        << QStringList{"01 06 00 25 55 AA => 01 06 00 25 55 AA", "wait 2400", "01 06 01 09 A5 5A => 01 06 01 09 A5 5A"};
    QTest::newRow("and closes 2 s later")
        << QStringList{"01 06 00 25 55 AA => 01 06 00 25 55 AA", "wait 2600", "01 06 01 09 A5 5A => 01 86 03"};
    QTest::newRow("a wrong restart key: no restart, no silence")
        << QStringList{"01 06 00 25 12 34 => 01 86 03", readId + " => " + id};
    QTest::newRow("link writes alone: no silence")
        << QStringList{"01 06 00 1E 00 07 => 01 06 00 1E 00 07", "01 06 00 1F 00 06 => 01 06 00 1F 00 06", readId + " => " + id};
}

void tst_sim::restartTakesTime()
{
    QFETCH(QStringList, steps);
    sim::ModuleOptions o = still();
    o.restartMs = 500;
    Module m(o);
    converse(m, steps);
}

// rv42-sim --restart-ms: the module restarted by key is off the line for that long, so that a
// broadcast gets the other module's answer alone, and then answers again. A loose lower bound,
// from the write that restarts it.
void tst_sim::restartTimeOfTheExecutable()
{
    const int restartMs = 1000;
    SimProcess sim({"--static", "--address", "1,5", "--restart-ms", QString::number(restartMs)});
    QVERIFY(sim.ok());
    Client client(sim.port());
    QVERIFY(client.ok());
    const QByteArray restart = frame("05 06 00 25 55 AA");
    Exchange e = client.exchange({restart}, restart.size(), 3000);
    QCOMPARE(e.bytes().toHex(' '), restart.toHex(' '));
    const qint64 restartNs = e.writtenNs.front();

    const QByteArray alone = frame("00 03 02 0A 0B"); // module 1's identity, 2571
    e = client.exchange({frame("00 03 00 21 00 01")}, alone.size(), 3000, 0, 50);
    QCOMPARE(e.bytes().toHex(' '), alone.toHex(' '));

    const QByteArray back = frame("05 03 02 0A 0C");
    int unanswered = 0;
    for (; unanswered < 5000 / 200; ++unanswered) {
        e = client.exchange({frame("05 03 00 21 00 01")}, back.size(), 200);
        if (!e.bytes().isEmpty())
            break;
    }
    QCOMPARE(e.bytes().toHex(' '), back.toHex(' '));
    QVERIFY(unanswered > 0);
    const double ms = double(e.pieces.back().first - restartNs) / 1e6;
    QVERIFY2(ms >= restartMs, qPrintable(QString("answered %1 ms after the restart").arg(ms)));
    QCOMPARE(sim.linesLogged("COLLISION"), 0);
}

// rv42-sim --hotplug, as a technician commissions new modules one after another on one line:
// each comes at address 1 with an identity of its own, keeps the address it is given from its
// restart on, and is gone when unplugged. Commands it does not take are refused on stderr and
// the simulator goes on, also after the end of its input. A step is
//   "station: request PDU => reply PDU"   "-" for no reply (a gateway's 0x0B)
//   "> command => output line"            "!" for a refusal: a line on stderr, none on stdout
//   "close"                               the end of the simulator's input
void tst_sim::hotplugOfTheExecutable_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("first");         // the first identity plugged
    QTest::addColumn<QStringList>("stays"); // last steps, for the modules on the line from the start
    QTest::newRow("pty, an empty line") << QStringList{} << 2571 << QStringList{};
    QTest::newRow("pty, paced, replies late") << QStringList{"--paced", "--late", "30"} << 2571 << QStringList{};
    QTest::newRow("pty, the modules of --address on the line")
        << QStringList{"--address", "7,8"} << 2573
        << QStringList{"7: 03 00 21 00 01 => 03 02 0A 0B", "8: 03 00 21 00 01 => 03 02 0A 0C"};
    QTest::newRow("RTU over TCP, identities from --id") << QStringList{"--tcp", "127.0.0.1:0", "--id", "100"} << 100 << QStringList{};
    QTest::newRow("Modbus TCP gateway") << QStringList{"--modbus-tcp", "127.0.0.1:0", "--gateway-timeout", "200"} << 2571 << QStringList{};
}

void tst_sim::hotplugOfTheExecutable()
{
    QFETCH(QStringList, args);
    QFETCH(int, first);
    QFETCH(QStringList, stays);
    const auto id = [](int n) { return QString::number(n); };
    const auto idHex = [](int n) { return QStringLiteral("%1 %2").arg(n >> 8, 2, 16, QLatin1Char('0')).arg(n & 0xFF, 2, 16, QLatin1Char('0')); };
    const QString readId = "03 00 21 00 01 => ";
    const QStringList steps = QStringList{
        "1: " + readId + "-",
        "> plug => plugged " + id(first),
        "1: " + readId + "03 02 " + idHex(first),
        // Commissioned: address 5 from its restart on.
        "1: 06 00 1E 00 05 => 06 00 1E 00 05",
        "1: 06 00 25 55 AA => 06 00 25 55 AA",
        "1: " + readId + "-",
        "5: " + readId + "03 02 " + idHex(first),
        "> plug => plugged " + id(first + 1),
        "1: " + readId + "03 02 " + idHex(first + 1),
        "5: " + readId + "03 02 " + idHex(first),
        "> unplug " + id(first) + " => unplugged " + id(first),
        "5: " + readId + "-",
        "1: " + readId + "03 02 " + idHex(first + 1),
        "> unplug " + id(first) + " => !",
        "> plug 2 => !",
        "> unplug => !",
        "> unplug 1x => !",
        "> eject => !",
        "> unplug " + id(first + 1) + " => unplugged " + id(first + 1),
        "1: " + readId + "-",
        // Identities are never given twice.
        "> plug => plugged " + id(first + 2),
        "1: " + readId + "03 02 " + idHex(first + 2),
        "close",
        "1: " + readId + "03 02 " + idHex(first + 2),
    } + stays;

    const bool gateway = args.contains("--modbus-tcp");
    SimProcess sim(QStringList{"--hotplug", "--static"} + args);
    QVERIFY(sim.ok());
    Client client(sim.port());
    QVERIFY(client.ok());
    quint16 transaction = 0;
    int refused = 0;
    static const QRegularExpression exchangeForm(R"(^(\d+): (.+) => (.+)$)");
    for (const QString &step : steps) {
        if (step == "close") {
            sim.closeInput();
            continue;
        }
        if (step.startsWith("> ")) {
            const QStringList parts = step.mid(2).split(" => ");
            QVERIFY(sim.writeInput(parts[0].toUtf8() + '\n'));
            if (parts[1] == "!") {
                ++refused;
                QTRY_COMPARE(sim.linesLogged("rv42-sim:"), refused);
            } else {
                QCOMPARE(sim.readOutputLine(), parts[1]);
            }
            continue;
        }
        const auto m = exchangeForm.match(step);
        QVERIFY2(m.hasMatch(), qPrintable(step));
        const quint8 station = quint8(m.captured(1).toUInt());
        const bool none = m.captured(3) == "-";
        QByteArray request, expected;
        if (gateway) {
            request = mbap(++transaction, station, m.captured(2));
            const QString refusal = QStringLiteral("%1 0B").arg(quint8(request.at(7)) | 0x80, 2, 16, QLatin1Char('0'));
            expected = mbap(transaction, station, none ? refusal : m.captured(3));
        } else {
            const QString address = QStringLiteral("%1 ").arg(station, 2, 16, QLatin1Char('0'));
            request = frame(address + m.captured(2));
            expected = none ? QByteArray() : frame(address + m.captured(3));
        }
        const Exchange e = client.exchange({request}, std::max<qsizetype>(expected.size(), 1), none && !gateway ? 300 : 3000, 0, 30);
        if (e.bytes() != expected)
            qWarning("step: %s", qPrintable(step));
        QCOMPARE(e.bytes().toHex(' '), expected.toHex(' '));
    }
    QCOMPARE(sim.linesLogged("rv42-sim:"), refused);
}

// A module plugged into a running line answers at once, beside the one there, which goes on
// undisturbed (its reply on the way is not touched); a broadcast reaches both, and after one is
// unplugged again only the other. On an empty line nobody answers until the next is plugged.
void tst_sim::plugWhileAnotherAnswers()
{
    const QVector<sim::ModuleOptions> there = modulesOf("5@1200");
    sim::ModuleOptions fresh = still();
    fresh.link.baudCode = there[0].link.baudCode; // 1200 bit/s, so that the line is busy a while
    sim::Simulator s(there);
    sim::LineOptions line;
    line.paced = true;
    s.setLineOptions(line);
    QVERIFY2(s.start(), qPrintable(s.errorString()));
    Client client(s.portPath(), 1200);
    QVERIFY(client.ok());
    const auto ask = [&](const QString &request, qsizetype expected, int timeoutMs = 3000) {
        return whileServing([&] { return client.exchange({frame(request)}, std::max<qsizetype>(expected, 1), timeoutMs, 0, 30).bytes(); });
    };

    // Plugged 40 ms into the 141 ms of module 5's reply.
    bool plugged = false;
    connect(&s, &sim::Simulator::frameReceived, this, [&] {
        if (!std::exchange(plugged, true))
            QTimer::singleShot(40, Qt::PreciseTimer, &s, [&] { s.addModule(fresh); });
    });
    const auto linkBlock = aloneAnswers(there[0], frame("05 03 00 1E 00 06"));
    QVERIFY(linkBlock);
    QCOMPARE(ask("05 03 00 1E 00 06", linkBlock->size()).toHex(' '), linkBlock->toHex(' '));
    QCOMPARE(s.moduleCount(), 2);
    QCOMPARE(ask("01 03 00 21 00 01", 7).toHex(' '), frame("01 03 02 0A 0B").toHex(' '));
    const QByteArray burst = ask("00 03 00 21 00 01", 7);
    QCOMPARE(burst.size(), 7);
    QVERIFY2(!startsWithAFrame(burst), qPrintable(burst.toHex(' ')));

    QVERIFY(s.removeModule(2605));
    QVERIFY(!s.removeModule(2605));
    QVERIFY(ask("05 03 00 21 00 01", 1, 300).isEmpty());
    QCOMPARE(ask("00 03 00 21 00 01", 7).toHex(' '), frame("00 03 02 0A 0B").toHex(' '));
    QCOMPARE(s.faultCount(LineFault::Collision), 1);

    QVERIFY(s.removeModule(2571));
    QCOMPARE(s.moduleCount(), 0);
    QVERIFY(ask("01 03 00 21 00 01", 1, 300).isEmpty());
    fresh.identity = 2572;
    s.addModule(fresh);
    QCOMPARE(ask("01 03 00 21 00 01", 7).toHex(' '), frame("01 03 02 0A 0C").toHex(' '));
}

// A module unplugged while the line is busy with it: a request it has not carried out yet is
// lost to it, a reply not begun never comes, one on its way is cut where the line has got to,
// and a collision goes on as the replies of the modules left. The line then serves on.
void tst_sim::unplugWhileTheLineIsBusy_data()
{
    QTest::addColumn<QString>("modules"); // modulesOf(); the last one is unplugged
    QTest::addColumn<int>("responseMs");  // paced with this response time; -1: the ideal line
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("when");  // "taken": as the request is taken; "queued": once it is answered; or "N ms" after it is taken
    QTest::addColumn<QString>("expect"); // the reply as logged, "-" for none, "cut" (a start of its reply), "burst" (a collision)
    QTest::addColumn<int>("collisions");
    QTest::newRow("a broadcast write as it is taken: the other module alone takes it")
        << "1@9600 5@9600" << -1 << frame("00 06 01 A5 3E 80") << "taken" << "00 06 01 A5 3E 80" << 0;
    QTest::newRow("a reply not begun never comes")
        << "1@9600 5@9600" << 150 << frame("05 03 00 21 00 01") << "queued" << "-" << 0;
    QTest::newRow("a collision not begun: the other reply alone, clean")
        << "1@9600 5@9600" << 150 << frame("00 03 00 21 00 01") << "queued" << "00 03 02 0A 29" << 1;
    QTest::newRow("a reply on its way is cut")
        << "1@1200 5@1200" << 5 << frame("05 03 00 28 00 08") << "80 ms" << "cut" << 0;
    // Identical replies: what is left of the burst would pass the CRC but for the mix before it.
    QTest::newRow("a collision on its way stays one")
        << "1@1200 5@1200" << 5 << frame("00 03 00 28 00 08") << "60 ms" << "burst" << 1;
}

void tst_sim::unplugWhileTheLineIsBusy()
{
    QFETCH(QString, modules);
    QFETCH(int, responseMs);
    QFETCH(QByteArray, request);
    QFETCH(QString, when);
    QFETCH(QString, expect);
    QFETCH(int, collisions);
    const QVector<sim::ModuleOptions> options = modulesOf(modules);
    const quint16 gone = options.back().identity;
    const int baud = sim::baudForCode(options.front().link.baudCode);
    const auto own = aloneAnswers(options.back(), request);
    QVERIFY(own);

    sim::Simulator s(options);
    sim::LineOptions line;
    line.paced = responseMs >= 0;
    line.responseMs = std::max(0, responseMs);
    s.setLineOptions(line);
    QVERIFY2(s.start(), qPrintable(s.errorString()));
    bool unplugged = false;
    connect(&s, &sim::Simulator::frameReceived, this, [&] {
        if (std::exchange(unplugged, true))
            return;
        if (when == "taken")
            QVERIFY(s.removeModule(gone));
        else
            QTimer::singleShot(when == "queued" ? 0 : when.section(' ', 0, 0).toInt(), Qt::PreciseTimer, &s, [&] { QVERIFY(s.removeModule(gone)); });
    });
    QList<QByteArray> sent;
    connect(&s, &sim::Simulator::replySent, this, [&](const QByteArray &f) { sent.append(f); });
    Client client(s.portPath(), baud);
    QVERIFY(client.ok());
    const QByteArray clean = expect.contains(' ') ? frame(expect) : QByteArray();
    const qsizetype expected = expect == "-" ? 1 : clean.isEmpty() ? own->size() : clean.size();
    const QByteArray got = whileServing([&] { return client.exchange({request}, expected, expect == "cut" ? 600 : 1000, 0, 100).bytes(); });

    if (expect == "-") {
        QVERIFY2(got.isEmpty(), qPrintable(got.toHex(' ')));
        QVERIFY(sent.isEmpty());
    } else if (expect == "cut") {
        QVERIFY2(!got.isEmpty() && got.size() < own->size() && own->startsWith(got), qPrintable(got.toHex(' ')));
    } else if (expect == "burst") {
        QCOMPARE(got.size(), own->size());
        QVERIFY2(!startsWithAFrame(got), qPrintable(got.toHex(' ')));
    } else {
        QCOMPARE(got.toHex(' '), clean.toHex(' '));
    }
    // The log carries what the line did.
    if (!got.isEmpty())
        QTRY_COMPARE(sent.value(0).toHex(' '), got.toHex(' '));
    QCOMPARE(s.faultCount(LineFault::Collision), collisions);
    QCOMPARE(s.moduleCount(), 1);
    if (request.at(1) == 0x06)
        QCOMPARE(s.bank(0).get(0x01A5), quint16(0x3E80));
    const QByteArray next = frame("01 03 02 0A 29");
    const QByteArray after = whileServing([&] { return client.exchange({frame("01 03 00 21 00 01")}, next.size(), 3000).bytes(); });
    QCOMPARE(after.toHex(' '), next.toHex(' '));
}

// A factory-fresh module given address 12 and 19200 bit/s by writes answers there from its
// restart on (the reply to the restart still at 9600), and address 1 at 9600 falls silent until
// the next fresh module is plugged; the two then answer side by side, each at its own rate.
void tst_sim::commissionedModuleKeepsItsLink()
{
    QCOMPARE(sim::baudForCode(6), 19200);
    sim::Simulator s(QVector<sim::ModuleOptions>{});
    QVERIFY2(s.start(), qPrintable(s.errorString()));
    sim::ModuleOptions fresh = still();
    fresh.identity = 2571;
    s.addModule(fresh);
    struct Step
    {
        int baud;
        const char *request;
        const char *reply; // "-" for none
    };
    const auto run = [&](const QVector<Step> &steps) {
        for (const Step &step : steps) {
            Client client(s.portPath(), step.baud);
            QVERIFY(client.ok());
            const bool none = QByteArray(step.reply) == "-";
            const QByteArray expected = none ? QByteArray() : frame(step.reply);
            const QByteArray got = whileServing([&] {
                return client.exchange({frame(step.request)}, std::max<qsizetype>(expected.size(), 1), none ? 300 : 3000, 0, 30).bytes();
            });
            if (got != expected)
                qWarning("step: %d %s", step.baud, step.request);
            QCOMPARE(got.toHex(' '), expected.toHex(' '));
        }
    };
    run({{9600, "01 06 00 1E 00 0C", "01 06 00 1E 00 0C"},
         {9600, "01 06 00 1F 00 06", "01 06 00 1F 00 06"},
         {9600, "01 03 00 1E 00 02", "01 03 04 00 0C 00 06"},
         {9600, "01 06 00 25 55 AA", "01 06 00 25 55 AA"},
         {9600, "01 03 00 21 00 01", "-"},
         {9600, "0C 03 00 21 00 01", "-"},
         {19200, "01 03 00 21 00 01", "-"},
         {19200, "0C 03 00 1E 00 02", "0C 03 04 00 0C 00 06"}});
    if (QTest::currentTestFailed())
        return;
    fresh.identity = 2572;
    s.addModule(fresh);
    run({{9600, "01 03 00 21 00 01", "01 03 02 0A 0C"},
         {19200, "0C 03 00 21 00 01", "0C 03 02 0A 0B"},
         {19200, "01 03 00 21 00 01", "-"},
         {9600, "0C 03 00 21 00 01", "-"}});
}

QTEST_GUILESS_MAIN(tst_sim)
#include "tst_sim.moc"
