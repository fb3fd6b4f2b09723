// The RTU master, the scan and the configuration file over a TCP line: the simulated modules
// behind a simulated serial device server (tcp://127.0.0.1:port), in this process. Needs no
// pseudo-terminal, so it runs on every system the programs build for, Windows included.

#include "backupfile.h"
#include "busscan.h"
#include "catalogue.h"
#include "readout.h"
#include "registers.h"
#include "rtumaster.h"
#include "simulator.h"
#include "sio.h"
#include "writeplan.h"

#include <QtTest>

#include <QThread>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Runs `work` on a thread of its own while this thread's event loop serves the simulator. A
// QThread, as the programs use: the port's Qt objects live on a thread that Qt knows.
template <typename Work>
auto whileServing(Work work) -> decltype(work())
{
    decltype(work()) result;
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = work(); }));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    return result;
}

QVector<sim::ModuleOptions> modulesAt(const QVector<int> &addresses)
{
    QVector<sim::ModuleOptions> modules;
    for (int a : addresses) {
        sim::ModuleOptions m;
        m.link.address = quint16(a);
        m.identity = quint16(3000 + a);
        m.drift = false;
        modules.append(m);
    }
    return modules;
}

QVector<const module::Parameter *> settingsOnly()
{
    QVector<const module::Parameter *> out;
    for (const module::Parameter &p : module::catalogue())
        if (!p.live)
            out.append(&p);
    return out;
}

} // namespace

class tst_tcpline : public QObject
{
    Q_OBJECT
private slots:
    void masterRoundTrips();
    void scanFindsEveryModule_data();
    void scanFindsEveryModule();
    void backupWriteAndCompare();
};

void tst_tcpline::masterRoundTrips()
{
    sim::Simulator sim(modulesAt({1, 5}));
    QVERIFY2(sim.startTcp(QStringLiteral("127.0.0.1"), 0), qPrintable(sim.errorString()));
    const int port = port::forDevice(sim.portPath());

    struct Seen
    {
        port::Failure opened{port::Failure::Kind::NotFound, {}, {}};
        master::Result id1, id5, write, readBack, refused, absent;
    };
    const Seen seen = whileServing([port] {
        Seen s;
        master::RtuMaster m;
        s.opened = m.open(port::of(port), {9600, 0, 1});
        if (!s.opened.ok())
            return s;
        const auto *identity = module::findParameter(QStringLiteral("id"));
        const auto *out1 = module::findParameter(QStringLiteral("out1.value"));
        s.id1 = m.readRegisters(1, 0x03, identity->address, 1);
        s.id5 = m.readRegisters(5, 0x03, identity->address, 1);
        s.write = m.writeRegister(5, out1->address, 1234);
        s.readBack = m.readRegisters(5, out1->readFunction, out1->address, 1);
        s.refused = m.readRegisters(1, 0x03, 0x7000, 1);
        m.setRetries(0);
        s.absent = m.readRegisters(9, 0x03, identity->address, 1);
        return s;
    });
    QVERIFY(seen.opened.ok());
    QVERIFY2(seen.id1.ok(), qPrintable(master::errorText(seen.id1)));
    QCOMPARE(seen.id1.registers(), QVector<quint16>{3001});
    QCOMPARE(seen.id5.registers(), QVector<quint16>{3005});
    QVERIFY2(seen.write.ok(), qPrintable(master::errorText(seen.write)));
    QCOMPARE(seen.readBack.registers(), QVector<quint16>{1234});
    QCOMPARE(seen.refused.error, master::Error::Exception);
    QCOMPARE(seen.refused.exceptionCode, 2);
    QCOMPARE(seen.absent.error, master::Error::Timeout);
    QCOMPARE(seen.absent.attempts, 1);
}

void tst_tcpline::scanFindsEveryModule_data()
{
    QTest::addColumn<QVector<int>>("addresses");
    QTest::addColumn<int>("outcome");
    QTest::newRow("one module: the broadcast names it") << QVector<int>{17} << int(scan::RateReport::OneModule);
    QTest::newRow("three: replies collide, the addresses are swept") << QVector<int>{1, 5, 17}
                                                                     << int(scan::RateReport::Swept);
}

void tst_tcpline::scanFindsEveryModule()
{
    QFETCH(QVector<int>, addresses);
    QFETCH(int, outcome);
    sim::Simulator sim(modulesAt(addresses));
    QVERIFY2(sim.startTcp(QStringLiteral("127.0.0.1"), 0), qPrintable(sim.errorString()));
    scan::Settings settings;
    settings.rates = {9600, 19200};
    for (int a = 1; a <= 20; ++a)
        settings.addresses.append(a);
    const scan::Port port = port::fromText(sim.portPath());
    QVERIFY(port.network());

    const auto reports = whileServing([&] { return scan::scanPorts({port}, settings); });
    QCOMPARE(reports.size(), 1);
    const scan::PortReport &r = reports.front();
    QVERIFY(!r.lost && !r.openFailed);
    QCOMPARE(r.rates.size(), 1); // a device server's port is scanned at one rate only
    QCOMPARE(int(r.rates.front().outcome), outcome);
    QVector<int> found;
    for (const scan::Module &m : r.modules) {
        found.append(m.address);
        QCOMPARE(m.identity, std::optional<quint16>(quint16(3000 + m.address)));
    }
    QCOMPARE(found, addresses);
}

// A full reading becomes a backup file; the file read back restores a changed module, and the
// module then reads equal to the file.
void tst_tcpline::backupWriteAndCompare()
{
    sim::Simulator sim(modulesAt({1}));
    QVERIFY2(sim.startTcp(QStringLiteral("127.0.0.1"), 0), qPrintable(sim.errorString()));
    const int port = port::forDevice(sim.portPath());
    const auto parameters = settingsOnly();

    struct Seen
    {
        QByteArray file;
        QString readError;
        QVector<config::WriteStep> steps;
        std::optional<master::Result> stopped;
        QVector<config::ReadValue> after;
    };
    const auto *out2 = module::findParameter(QStringLiteral("out2.power-up"));
    const auto *rate = module::findParameter(QStringLiteral("in3.rate"));
    Seen seen = whileServing([&] {
        Seen s;
        master::RtuMaster m;
        if (!m.open(port::of(port), {9600, 0, 1}).ok())
            return s;
        config::Backup backup;
        backup.address = 1;
        if (config::fillBackup(backup, config::readParameters(m, 1, parameters)))
            return s;
        s.file = config::writeBackup(backup);
        return s;
    });
    QVERIFY(!seen.file.isEmpty());

    // The module changes; the file brings it back.
    sim.bank().set(out2->address, 777);
    sim.bank().set(rate->address, quint16(sim.bank().get(rate->address) ^ 1));
    const auto backup = config::readBackup(seen.file, &seen.readError);
    QVERIFY2(backup, qPrintable(seen.readError));
    seen = whileServing([&] {
        Seen s;
        master::RtuMaster m;
        if (!m.open(port::of(port), {9600, 0, 1}).ok())
            return s;
        for (const config::BackupEntry &e : backup->entries)
            if (e.raw && e.parameter->writable && !e.parameter->calibration)
                s.steps.append(config::WriteStep::of(e.parameter, *e.raw));
        config::orderForWriting(s.steps);
        config::readBefore(m, 1, s.steps);
        s.stopped = config::writeSteps(m, 1, s.steps);
        s.after = config::readParameters(m, 1, parameters);
        return s;
    });
    QVERIFY(!seen.stopped);
    int written = 0;
    for (const config::WriteStep &s : std::as_const(seen.steps)) {
        QVERIFY2(s.status == config::WriteStep::Written || s.status == config::WriteStep::Unchanged,
                 qPrintable(s.parameter->name + QLatin1String(": ") + config::statusText(s)));
        written += s.status == config::WriteStep::Written;
    }
    QCOMPARE(written, 2);
    QCOMPARE(seen.after.size(), backup->entries.size());
    for (qsizetype i = 0; i < seen.after.size(); ++i)
        QCOMPARE(seen.after[i].word, backup->entries[i].raw);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tst_tcpline test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int result = QTest::qExec(&test, argc, argv);
#ifdef Q_OS_WIN
    // Under Wine the process now and then never finishes its exit (its last thread stuck in the
    // system's teardown) after sockets were used from a second thread. The results are written:
    // the process ends here, without the teardown.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(result));
#endif
    return result;
}

#include "tst_tcpline.moc"
