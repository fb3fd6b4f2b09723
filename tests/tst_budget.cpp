// The bus budget of a plant round on a shared line: the wire time counted for each exchange, the
// wait that keeps a round within its share of a rolling 10 s window, the option refused, and the
// budget on the wire, where another master polls the same gateway.

#include "backupfile.h"
#include "bustime.h"
#include "plantfile.h"
#include "processes.h"
#include "round.h"
#include "rtumaster.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
}

// A JSON plant file's text with ' for ".
QByteArray quoted(QString text)
{
    return text.replace(QLatin1Char('\''), QLatin1Char('"')).toUtf8();
}

// The share that rv42ctl's summary gives for `names`: "line3: 4.8% of the bus (budget 5%)".
std::optional<double> printedShare(const QString &err, const QString &names, const QString &budget)
{
    const QRegularExpression line(QStringLiteral("^%1: ([0-9.]+)% of the bus \\(budget %2\\)$")
                                      .arg(QRegularExpression::escape(names), QRegularExpression::escape(budget)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(err);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toDouble() / 100;
}

// Another master on the same gateway: it reads one register of its own station again and again,
// as fast as the gateway answers it, and notes when each reply came.
class Poller
{
public:
    Poller(const QString &gateway, quint8 station) : m_gateway(gateway), m_station(station)
    {
        m_clock.start();
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
    }
    ~Poller() { stop(); }

    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    void stop()
    {
        m_stop = true;
        if (m_thread)
            m_thread->wait();
    }
    bool failed() const { return m_failed; }
    // Replies per second between two moments of nowNs(); after stop().
    double rate(qint64 fromNs, qint64 toNs) const
    {
        const auto n = std::count_if(m_replies.cbegin(), m_replies.cend(), [&](qint64 t) { return t >= fromNs && t < toNs; });
        return double(n) / (double(toNs - fromNs) / 1e9);
    }

private:
    void run()
    {
        master::RtuMaster m;
        if (!m.open(port::fromText(m_gateway), {9600, 0, 1}).ok()) {
            m_failed = true;
            return;
        }
        while (!m_stop) {
            const master::Result r = m.readRegisters(m_station, 0x03, 0x001E, 1);
            if (r.ok())
                m_replies.append(m_clock.nsecsElapsed());
            else if (r.error == master::Error::PortGone)
                m_failed = true;
        }
    }

    const QString m_gateway;
    const quint8 m_station;
    QElapsedTimer m_clock;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    QVector<qint64> m_replies; // written by the poller's thread alone, read after stop()
    std::unique_ptr<QThread> m_thread;
};

} // namespace

class tst_budget : public QObject
{
    Q_OBJECT
private slots:
    void wireTime_data();
    void wireTime();
    void budgetText_data();
    void budgetText();
    void budgetRefused_data();
    void budgetRefused();
    void oneConnectionPerServer();
    void stopEndsTheWait();
    void budgetOnTheWire();

private:
    // Backups of the gateway's stations 1 and 2, and a plant of one shared line of them on it.
    QString plantOn(const QString &gateway);
    QTemporaryDir m_dir;
};

// The wire time of exchanges and the wait of the next request, on a fake clock. At 9600 bit/s
// with even parity and two stop bits a character is 12 bits, 1.25 ms; the gap 3.5 of them,
// 4.375 ms. Each step is "at ms, request bytes, reply bytes, elapsed ms": an exchange that ended
// then. After the steps, at the last one's time: the wire time counted, the highest share of a
// window, and how long a read of one register (8 bytes, its reply 7) waits.
void tst_budget::wireTime_data()
{
    QTest::addColumn<double>("budget");
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<double>("usedMs");
    QTest::addColumn<double>("peak");
    QTest::addColumn<double>("holdMs");
    // 18.75 ms of frames, 6.25 ms of wait, the gap after it.
    QTest::newRow("a reply") << 0.05 << 9600 << "0,8,7,25" << 29.375 << 0.0029375 << 0.0;
    // The module may answer no sooner than the gap that ends the request.
    QTest::newRow("a reply before the gap ended") << 0.05 << 9600 << "0,8,7,20" << 27.5 << 0.00275 << 0.0;
    // Above 19200 bit/s the gap is 1.75 ms: 1.30 ms of frames, 3.70 ms of wait.
    QTest::newRow("a reply at 115200 bit/s") << 0.05 << 115200 << "0,8,7,5" << 6.75 << 0.000675 << 0.0;
    // The time-out held the bus: 10 ms of request, 510 of waiting for nothing. Over the budget's
    // 500 ms of the window, so the next request waits until the window's start has passed all
    // but what fits beside it.
    QTest::newRow("a missing reply") << 0.05 << 9600 << "0,8,0,520" << 524.375 << 0.0524375 << 9500.0;
    QTest::newRow("a missing reply, no budget") << 0.0 << 9600 << "0,8,0,520" << 524.375 << 0.0524375 << 0.0;
    // 200 ms 9.4 s ago and 300 ms now: the window holds 500 ms. The next exchange (27.5 ms, with
    // no answered wait to go by) fits once 27.5 ms of the old one have slid out of the window.
    QTest::newRow("the window sliding") << 0.05 << 9600 << "-9400,8,0,195.625;0,8,0,295.625" << 500.0 << 0.05 << 400.0;
    // Once the old one has slid out altogether, its time no longer counts for the peak.
    QTest::newRow("an exchange out of the window") << 0.05 << 9600 << "-10400,8,0,195.625;0,8,0,295.625" << 500.0 << 0.03 << 0.0;
    // Ten exchanges a second apart: 293.75 ms, well within the budget.
    QTest::newRow("within the budget")
        << 0.05 << 9600 << "-9000,8,7,25;-8000,8,7,25;-7000,8,7,25;-6000,8,7,25;-5000,8,7,25;-4000,8,7,25;-3000,8,7,25;-2000,8,7,25;-1000,8,7,25;0,8,7,25"
        << 293.75 << 0.029375 << 0.0;
    // An exchange larger than the whole budget (10 ms a window) goes once the window is empty.
    QTest::newRow("more than the whole budget") << 0.001 << 9600 << "0,8,7,25" << 29.375 << 0.0029375 << 9970.625;
}

void tst_budget::wireTime()
{
    QFETCH(double, budget);
    QFETCH(qint32, baud);
    QFETCH(QString, steps);
    QFETCH(double, usedMs);
    QFETCH(double, peak);
    QFETCH(double, holdMs);
    qint64 now = 0;
    plant::BusTime bus({baud, baud == 9600 ? 2 : 0, baud == 9600 ? 2 : 1}, budget, [&now] { return now; });
    for (const QString &step : steps.split(QLatin1Char(';'))) {
        const QStringList f = step.split(QLatin1Char(','));
        now = qint64(f[0].toDouble() * 1e6);
        bus.record(f[1].toInt(), f[2].toInt(), f[3].toDouble());
    }
    QCOMPARE(qRound64(bus.usedMs() * 1000), qRound64(usedMs * 1000));
    QCOMPARE(qRound64(bus.peakShare() * 1e7), qRound64(peak * 1e7));
    const double hold = double(bus.holdNs(8, 7)) / 1e6;
    QVERIFY2(qAbs(hold - holdMs) < 0.001, qPrintable(QString::number(hold, 'f', 6)));
    // To the ms, the request may go once it has waited that long, and not before.
    const qint64 last = now;
    now = last + qint64(holdMs * 1e6);
    QCOMPARE(bus.holdNs(8, 7), 0);
    if (holdMs > 0) {
        now = last + qint64((holdMs - 1) * 1e6);
        QVERIFY(bus.holdNs(8, 7) > 0);
    }
    // A new round starts its figures again; the window carries on.
    bus.startRound();
    QCOMPARE(bus.usedMs(), 0.0);
    now = last;
    QVERIFY2(qAbs(double(bus.holdNs(8, 7)) / 1e6 - holdMs) < 0.001, "the window was forgotten");
}

void tst_budget::budgetText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("share"); // -1: refused
    QTest::newRow("5%") << "5%" << 0.05;
    QTest::newRow("5") << "5" << 0.05;
    QTest::newRow("2.5 %") << " 2.5 % " << 0.025;
    QTest::newRow(".5") << ".5" << 0.005;
    QTest::newRow("100%") << "100%" << 1.0;
    QTest::newRow("0") << "0" << -1.0;
    QTest::newRow("0%") << "0%" << -1.0;
    QTest::newRow("0.0") << "0.0" << -1.0;
    QTest::newRow("negative") << "-5" << -1.0;
    QTest::newRow("over 100") << "100.5" << -1.0;
    QTest::newRow("a share, not a percentage") << "0.05%%" << -1.0;
    QTest::newRow("junk") << "five" << -1.0;
    QTest::newRow("empty") << "" << -1.0;
    QTest::newRow("the sign alone") << "%" << -1.0;
    QTest::newRow("two numbers") << "5 5" << -1.0;
    QTest::newRow("an exponent") << "1e1" << -1.0;
    QTest::newRow("not a number") << "nan" << -1.0;
}

void tst_budget::budgetText()
{
    QFETCH(QString, text);
    QFETCH(double, share);
    const auto got = plant::budgetFromText(text);
    if (share < 0)
        QVERIFY2(!got, qPrintable(QString::number(got.value_or(0))));
    else
        QCOMPARE(got, std::optional<double>(share));
}

void tst_budget::budgetRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("value");
    QTest::newRow("inventory, 0") << "inventory" << "0";
    QTest::newRow("drift, negative") << "drift" << "-5%";
    QTest::newRow("snapshot, over 100") << "snapshot" << "101";
    QTest::newRow("drift, junk") << "drift" << "lots";
}

// A budget that is no share of the bus is refused before the plant's lines are touched, and the
// snapshot's store is not made.
void tst_budget::budgetRefused()
{
    QFETCH(QString, command);
    QFETCH(QString, value);
    SimProcess gate({"--modbus-tcp", "127.0.0.1:0", "--address", "1,2", "--id", "501,502"});
    QVERIFY(gate.ok());
    const QString plant = plantOn(gate.port());
    const int before = gate.framesReceived();
    const QString store = m_dir.filePath(QStringLiteral("store-") + QTest::currentDataTag());
    QStringList args{command, plant, QStringLiteral("--budget"), value};
    if (command == QLatin1String("snapshot"))
        args << QStringLiteral("--store") << store;
    const CtlRun run = rv42ctl(args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(QStringLiteral("--budget takes a share of the bus in percent, above 0 and at most 100 "
                                             "(such as 5% or 2.5), not \"%1\"; nothing was sent")
                                  .arg(value)),
             qPrintable(run.err));
    QCOMPARE(gate.framesReceived(), before);
    QVERIFY(!QFileInfo::exists(store));
}

// Two lines behind one device server, which serves one client at a time: they take its one
// connection in turn, and its bus's budget is one.
void tst_budget::oneConnectionPerServer()
{
    SimProcess server({"--tcp", "127.0.0.1:0", "--address", "2,3", "--id", "602,603"});
    QVERIFY(server.ok());
    QString upper = server.port();
    upper.replace(QStringLiteral("tcp://"), QStringLiteral("TCP://"));
    const QString plant = m_dir.filePath(QStringLiteral("one-server.json"));
    writeFile(plant, quoted(QStringLiteral(
        "{'format': 'rv42-plant', 'version': 1, 'name': 'south', 'lines': [\n"
        " {'name': 'a', 'port': '%1', 'rates': [9600], 'addresses': '1-2', 'shared': true},\n"
        " {'name': 'b', 'port': '%2', 'rates': [9600], 'addresses': '3-4', 'shared': true}\n"
        "]}").arg(server.port(), upper)));
    const CtlRun run = rv42ctl({"--csv", "inventory", plant, "--budget", "50"});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(run.out.split("\r\n", Qt::SkipEmptyParts),
             (QStringList{"line,address,rate,identity,status,note", "a,2,9600,602,unexpected,", "b,3,9600,603,unexpected,"}));
    const auto share = printedShare(run.err, QStringLiteral("a, b"), QStringLiteral("50%"));
    QVERIFY2(share && *share > 0, qPrintable(run.err));
    QVERIFY2(!run.err.contains(QRegularExpression("^[ab]: ", QRegularExpression::MultilineOption)), qPrintable(run.err));
}

// A request held back for the budget goes out no later than the stop: the round ends at once, not
// when the window would have let it go.
void tst_budget::stopEndsTheWait()
{
    // A device server that takes the connection and never answers: each address costs its
    // whole time-out, more than the budget of a window.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString path = m_dir.filePath(QStringLiteral("silent.json"));
    writeFile(path, quoted(QStringLiteral("{'format': 'rv42-plant', 'version': 1, 'name': 'quiet', 'lines': [\n"
                                          " {'name': 'q', 'port': 'tcp://127.0.0.1:%1', 'rates': [9600], 'addresses': '1-8', 'shared': true}\n"
                                          "]}").arg(silent.serverPort())));
    plant::Refusal refusal;
    const auto p = plant::readPlant(path, &refusal);
    QVERIFY(p);
    std::atomic<bool> stop{false};
    plant::Round round;
    std::unique_ptr<QThread> worker(QThread::create([&] { round = plant::runRound(*p, {}, &stop); }));
    QElapsedTimer clock;
    clock.start();
    worker->start();
    // The first address's time-out (about half a second) is over, the second held back.
    QTest::qWait(1500);
    QVERIFY(worker->isRunning());
    stop = true;
    const qint64 stoppedAt = clock.elapsed();
    QVERIFY(worker->wait(30000));
    const qint64 afterStop = clock.elapsed() - stoppedAt;
    QVERIFY(round.interrupted);
    QCOMPARE(round.lines[0].exchanges.requests, 1);
    QVERIFY(round.lines[0].bus.heldMs > 500);
    // The hold had some 8 s to go.
    QVERIFY2(afterStop < 3000, qPrintable(QString::number(afterStop)));
}

QString tst_budget::plantOn(const QString &gateway)
{
    for (const char *address : {"1", "2"}) {
        const CtlRun backup = rv42ctl({"-p", gateway, "-a", address, "backup", m_dir.filePath(QStringLiteral("m%1.json").arg(address))});
        if (backup.code != 0)
            qWarning("backup: %s", qPrintable(backup.err));
    }
    const QString path = m_dir.filePath(QStringLiteral("plant.json"));
    writeFile(path, quoted(QStringLiteral(
        "{'format': 'rv42-plant', 'version': 1, 'name': 'north', 'lines': [\n"
        " {'name': 'line3', 'port': '%1', 'rates': [9600], 'addresses': '1-2', 'shared': true,\n"
        "  'modules': {'1': {'approved': 'm1.json', 'identity': 501}, '2': {'approved': 'm2.json', 'identity': 502}}}\n"
        "]}").arg(gateway)));
    return path;
}

// A SCADA polls station 9 behind a gateway whose line takes its wire time, as fast as the gateway
// answers. A drift round on the same line at the default budget costs it no more than the budget
// of its replies; one at full speed costs it much more.
void tst_budget::budgetOnTheWire()
{
    SimProcess gate({"--modbus-tcp", "127.0.0.1:0", "--paced", "--static", "--address", "1,2,9", "--id", "501,502,509"});
    QVERIFY(gate.ok());
    const QString plant = plantOn(gate.port());
    Poller scada(gate.port(), 9);
    // The SCADA's rate alone, and with each round; each round from its start to its end.
    const auto alone = [&](int ms) {
        const qint64 from = scada.nowNs();
        QTest::qWait(ms);
        return std::pair(from, scada.nowNs());
    };
    const auto round = [&](const QStringList &more, CtlRun *run) {
        const qint64 from = scada.nowNs();
        *run = rv42ctl(QStringList{"drift", plant} + more, 180000);
        return std::pair(from, scada.nowNs());
    };
    QTest::qWait(500); // the poller connected and under way
    const auto alone1 = alone(4000);
    CtlRun budgeted, full;
    const auto withBudget = round({}, &budgeted);
    const auto alone2 = alone(4000);
    const auto fullSpeed = round({"--budget", "100"}, &full);
    scada.stop();
    QVERIFY(!scada.failed());
    QVERIFY2(budgeted.code == 0, qPrintable(budgeted.out + budgeted.err));
    QVERIFY2(full.code == 0, qPrintable(full.out + full.err));

    const double rateAlone = (scada.rate(alone1.first, alone1.second) + scada.rate(alone2.first, alone2.second)) / 2;
    const double dropBudgeted = 1 - scada.rate(withBudget.first, withBudget.second) / rateAlone;
    const double dropFull = 1 - scada.rate(fullSpeed.first, fullSpeed.second) / rateAlone;
    const double seconds = double(withBudget.second - withBudget.first) / 1e9;
    qInfo("SCADA alone %.1f replies/s; with a round at 5%%: %.1f%% fewer over %.1f s; at full speed: %.1f%% fewer over %.1f s",
          rateAlone, dropBudgeted * 100, seconds, dropFull * 100, double(fullSpeed.second - fullSpeed.first) / 1e9);
    QVERIFY(rateAlone > 10);
    // The budget is 5 %; a loaded machine's poller varies by a few more.
    QVERIFY2(dropBudgeted <= 0.10, qPrintable(QString::number(dropBudgeted)));
    QVERIFY2(dropFull >= 0.30, qPrintable(QString::number(dropFull)));
    // The round kept to its budget over more than one window, and says what it took.
    QVERIFY2(seconds > 10, qPrintable(QString::number(seconds)));
    const auto share = printedShare(budgeted.err, QStringLiteral("line3"), QStringLiteral("5%"));
    QVERIFY2(share && *share > 0.03 && *share <= 0.052, qPrintable(budgeted.err));
    const auto fullShare = printedShare(full.err, QStringLiteral("line3"), QStringLiteral("100%"));
    QVERIFY2(fullShare && *fullShare > 0.05, qPrintable(full.err));
}

QTEST_GUILESS_MAIN(tst_budget)
#include "tst_budget.moc"
