// Commissioning a batch of new modules against the simulator: modules are plugged in (and out)
// as the job asks for the next one, as a technician connects them, and each must end at its
// address and rate with the configuration's settings, with a row in the record.

#include "backupfile.h"
#include "catalogue.h"
#include "commission.h"
#include "registers.h"
#include "simulator.h"
#include "sio.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>

Q_DECLARE_METATYPE(commission::Refusal::Kind)

namespace {

constexpr quint16 FirstIdentity = 5001;

sim::ModuleOptions factoryModule(quint16 identity, int restartMs = 150)
{
    sim::ModuleOptions m;
    m.identity = identity;
    m.drift = false;
    m.restartMs = restartMs; // a restart takes a moment: the job must wait for the module to come back
    return m;
}

// The configuration every module gets: a few settings off their factory values, and no link
// settings (the job gives its own).
config::Backup plantConfiguration()
{
    config::Backup b;
    const auto add = [&b](const char *name, const char *text) {
        const module::Parameter *p = module::findParameter(QString::fromLatin1(name));
        config::BackupEntry e;
        e.parameter = p;
        e.raw = module::encodeValue(*p, QString::fromLatin1(text)).word;
        e.value = QString::fromLatin1(text);
        b.entries.append(e);
    };
    add("in1.range", "0~10V");
    add("in2.rate", "16SPS");
    add("out1.source", "CH3");
    add("out2.upper", "50");
    return b;
}

// What the job did, as its events told it, and the test's hands on the line.
struct Bench
{
    sim::Simulator line{QVector<sim::ModuleOptions>{}};
    QTemporaryDir dir;
    commission::Record record;
    QVector<commission::Event::Kind> events;
    QStringList finished; // "identity address ok|failed|unverified"
    int waits = 0;
    quint16 nextIdentity = FirstIdentity;
    int restartMs = 150; // of the modules plugged next
    // Called on this thread at each Waiting event: what a technician does when asked for the
    // next module; and at every event.
    std::function<void(Bench &)> onWaiting;
    std::function<void(Bench &, const commission::Event &)> onEvent;

    bool start()
    {
        return line.start();
    }

    commission::Settings settings()
    {
        commission::Settings s;
        s.port = port::forDevice(line.portPath());
        s.addresses = {11, 12, 13, 14, 15, 16, 17};
        s.line = {19200, 2, 1};
        s.pollMs = 100;
        s.restartTimeoutMs = 3000;
        return s;
    }

    void plug() { line.addModule(factoryModule(nextIdentity++, restartMs)); }

    // Runs the job on a thread of its own while this thread's event loop serves the line.
    commission::Summary run(const commission::Settings &s, std::atomic<bool> *stop = nullptr)
    {
        commission::Summary summary;
        QEventLoop loop;
        std::atomic<bool> giveUp{false};
        std::atomic<bool> *flag = stop ? stop : &giveUp;
        // A job that waits for ever fails its test instead of hanging it.
        QTimer::singleShot(60000, &loop, [flag] { *flag = true; });
        std::unique_ptr<QThread> job(QThread::create([&] {
            summary = commission::run(s, record, flag, [&](const commission::Event &e) {
                // The job's thread: what the test does goes to this one, and the job goes on.
                commission::Event copy = e;
                const QString row = e.row ? QStringLiteral("%1 %2 %3").arg(e.row->identity).arg(e.row->address)
                                                .arg(commission::resultText(e.row->result))
                                          : QString();
                QMetaObject::invokeMethod(&loop, [this, copy, row] {
                    events.append(copy.kind);
                    if (copy.kind == commission::Event::Waiting) {
                        ++waits;
                        if (onWaiting)
                            onWaiting(*this);
                    }
                    if (copy.kind == commission::Event::Finished)
                        finished.append(row);
                    if (onEvent)
                        onEvent(*this, copy);
                }, Qt::BlockingQueuedConnection);
            });
        }));
        QObject::connect(job.get(), &QThread::finished, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
        job->wait();
        return summary;
    }

    // The module with this identity, by its registers.
    sim::RegisterBank *bank(quint16 identity)
    {
        for (int i = 0; i < line.moduleCount(); ++i)
            if (line.bank(i).get(module::regs::Identity) == identity)
                return &line.bank(i);
        return nullptr;
    }
};

// A row as the job writes it.
commission::Row sampleRow(quint16 identity, int address)
{
    commission::Row row;
    row.time = QDateTime::currentDateTimeUtc();
    row.identity = identity;
    row.address = address;
    row.line = {19200, 2, 1};
    row.result = commission::Row::Result::Ok;
    row.detail = QString("link settings written, restarted, answers at address %1, 19200 bit/s").arg(address);
    return row;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// While it lives, this process's files cannot grow past `bytes`: the system cuts a write that
// crosses the limit short there and fails the next one (EFBIG), as a full disk does (ENOSPC).
struct FileSizeLimit
{
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the process
        rlimit limit = old;
        limit.rlim_cur = bytes;
        set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    bool set = false;
};

QString word(const char *name, const char *text)
{
    return QString::number(*module::encodeValue(*module::findParameter(QString::fromLatin1(name)), QString::fromLatin1(text)).word);
}

} // namespace

class tst_commission : public QObject
{
    Q_OBJECT
private slots:
    void batchOfFive_data();
    void batchOfFive();
    void takenAddressesSkipped();
    void sameModuleAgain();
    void readBackFails();
    void unpluggedMidWrite();
    void stopEndsWithTheRecordWhole();
    void recordThatCannotBeWritten();
    void refusals_data();
    void refusals();
    void prepared_data();
    void prepared();
    void recordContinued();
    void recordEndings_data();
    void recordEndings();
    void recordOnAFullDisk();
    void stoppedWhileRestarting_data();
    void stoppedWhileRestarting();
    void addressHeldUntilSilent();
    void twoAtTheFactoryAddress();
};

// Five modules one after another: taken off the bench after each, or left on the line while the
// next is added. Each ends at its address, rate, parity and stop bits, with the configuration's
// values, and the record holds its row.
void tst_commission::batchOfFive_data()
{
    QTest::addColumn<bool>("stayOnTheLine");
    QTest::newRow("taken off the bench") << false;
    QTest::newRow("left on the line") << true;
}

void tst_commission::batchOfFive()
{
    QFETCH(bool, stayOnTheLine);
    Bench b;
    QVERIFY(b.start());
    QString error;
    QVERIFY2(b.record.open(b.dir.filePath("record.csv"), &error), qPrintable(error));
    commission::Settings s = b.settings();
    s.count = 5;
    s.configuration = plantConfiguration();
    s.configurationName = "plant.json";
    s.configurationSha256 = QString(64, 'a');
    b.onWaiting = [](Bench &bench) { bench.plug(); };
    b.onEvent = [stayOnTheLine](Bench &bench, const commission::Event &e) {
        if (e.kind == commission::Event::Finished && !stayOnTheLine)
            bench.line.removeModule(e.identity);
    };
    const commission::Summary done = b.run(s);
    QCOMPARE(done.commissioned, 5);
    QCOMPARE(done.failed, 0);
    // Nothing refused, lost or left out of the record (what the job's English error once said).
    QVERIFY2(done.refused.ok() && !done.lost && !done.recordFailed, qPrintable(commission::refusalText(done.refused)));
    QCOMPARE(b.finished, (QStringList{"5001 11 ok", "5002 12 ok", "5003 13 ok", "5004 14 ok", "5005 15 ok"}));
    QCOMPARE(b.line.moduleCount(), stayOnTheLine ? 5 : 0);

    // Each module as it now answers: at its address and line, with the configuration's values.
    if (stayOnTheLine) {
        for (quint16 id = FirstIdentity; id < FirstIdentity + 5; ++id) {
            const sim::RegisterBank *m = b.bank(id);
            QVERIFY(m);
            QCOMPARE(int(m->activeLink().address), 11 + (id - FirstIdentity));
            QCOMPARE(sim::baudForCode(m->activeLink().baudCode), 19200);
            QCOMPARE(int(m->activeLink().parityCode), 2);
            QCOMPARE(QString::number(m->get(module::regs::InputRange)), word("in1.range", "0~10V"));
            QCOMPARE(QString::number(m->get(module::regs::ConversionRate + 1)), word("in2.rate", "16SPS"));
            QCOMPARE(QString::number(m->get(module::regs::OutputSource)), word("out1.source", "CH3"));
            QCOMPARE(QString::number(m->get(module::regs::OutputUpper + 1)), word("out2.upper", "50"));
        }
    }

    // The record on disk: the header and a row for each, in UTF-8 CSV.
    QFile f(b.dir.filePath("record.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QString("time,identity,address,baud,parity,stop-bits,config,config-sha256,result,detail"));
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,5003,13,19200,even,1,plant.json,a{64},ok,")
                 .match(lines[3]).hasMatch(),
             qPrintable(lines[3]));
}

// An address that answers on the line, and one the record gives, are not given out.
void tst_commission::takenAddressesSkipped()
{
    Bench b;
    sim::ModuleOptions there = factoryModule(4000);
    there.link.address = 11;
    there.link.baudCode = quint16(sim::codeForBaud(19200));
    there.link.parityCode = 2;
    b.line.addModule(there);
    QVERIFY(b.start());
    QString error;
    QFile old(b.dir.filePath("record.csv"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("time,identity,address,baud,parity,stop-bits,config,config-sha256,result,detail\r\n"
              "2026-12-01T08:00:00.000Z,4100,12,19200,even,1,,,ok,\r\n"
              "2026-12-01T08:01:00.000Z,4101,13,19200,even,1,,,failed,no answer\r\n");
    old.close();
    QVERIFY2(b.record.open(old.fileName(), &error), qPrintable(error));
    commission::Settings s = b.settings();
    s.count = 2;
    b.onWaiting = [](Bench &bench) { bench.plug(); };
    const commission::Summary done = b.run(s);
    QCOMPARE(done.commissioned, 2);
    // 11 answers, 12 is the record's; 13 failed before, so it is free.
    QCOMPARE(b.finished, (QStringList{"5001 13 ok", "5002 14 ok"}));
}

// A module commissioned before, connected again at the factory address, is named and left alone.
void tst_commission::sameModuleAgain()
{
    Bench b;
    QVERIFY(b.start());
    QString error;
    QFile old(b.dir.filePath("record.csv"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("time,identity,address,baud,parity,stop-bits,config,config-sha256,result,detail\r\n"
              "2026-12-01T08:00:00.000Z,4200,11,19200,even,1,,,ok,\r\n");
    old.close();
    QVERIFY2(b.record.open(old.fileName(), &error), qPrintable(error));
    b.line.addModule(factoryModule(4200)); // reset to the factory's settings and connected again
    commission::Settings s = b.settings();
    s.count = 1;
    bool leftAlone = false;
    b.onEvent = [&leftAlone](Bench &bench, const commission::Event &e) {
        if (e.kind == commission::Event::AlreadyDone) { // the technician takes it off, connects a new one
            leftAlone = e.identity == 4200 && bench.bank(4200)->storedLink().address == 1
                        && bench.bank(4200)->restartCount() == 0;
            bench.line.removeModule(4200);
            bench.plug();
        }
    };
    const commission::Summary done = b.run(s);
    QVERIFY(b.events.contains(commission::Event::AlreadyDone));
    QCOMPARE(b.finished, QStringList{"5001 12 ok"});
    QVERIFY(leftAlone);
    QCOMPARE(done.commissioned, 1);
}

// A setting the module does not keep fails its read-back: the row says so, the module is left at
// the factory address, and its address is not used up.
void tst_commission::readBackFails()
{
    Bench b;
    QVERIFY(b.start());
    QString error;
    QVERIFY2(b.record.open(b.dir.filePath("record.csv"), &error), qPrintable(error));
    commission::Settings s = b.settings();
    s.count = 1;
    s.configuration = plantConfiguration();
    const quint16 outputSource = module::regs::OutputSource;
    // The first module puts its output source back to 0 after every write.
    QObject::connect(&b.line, &sim::Simulator::replySent, &b.line, [&b, outputSource](const QByteArray &frame) {
        if (frame.size() >= 4 && quint8(frame.at(1)) == 0x06 && quint16(quint8(frame.at(2)) << 8 | quint8(frame.at(3))) == outputSource)
            if (sim::RegisterBank *first = b.bank(FirstIdentity))
                first->set(outputSource, 0);
    });
    b.onWaiting = [](Bench &bench) {
        if (bench.waits == 1)
            bench.plug();
    };
    b.onEvent = [](Bench &bench, const commission::Event &e) {
        if (e.kind == commission::Event::Finished && e.identity == FirstIdentity) {
            bench.line.removeModule(FirstIdentity); // taken off, a good one connected
            bench.plug();
        }
    };
    const commission::Summary done = b.run(s);
    QCOMPARE(done.failed, 1);
    QCOMPARE(done.commissioned, 1);
    QCOMPARE(b.finished, (QStringList{"5001 11 failed", "5002 11 ok"}));
    const commission::Row &failed = b.record.rows().first();
    QVERIFY2(failed.detail.contains("out1.source: wrote CH3, the module holds "), qPrintable(failed.detail));
    QVERIFY2(failed.detail.contains("left still at the factory address 1, 9600 bit/s"), qPrintable(failed.detail));
}

// A module unplugged while it is written: its row is failed, and the next module gets the same
// address.
void tst_commission::unpluggedMidWrite()
{
    Bench b;
    QVERIFY(b.start());
    QString error;
    QVERIFY2(b.record.open(b.dir.filePath("record.csv"), &error), qPrintable(error));
    commission::Settings s = b.settings();
    s.count = 1;
    s.configuration = plantConfiguration();
    s.retries = 0;
    QObject::connect(&b.line, &sim::Simulator::frameReceived, &b.line, [&b](const QByteArray &frame) {
        // Pulled while its configuration is being written (its first write).
        if (frame.size() > 2 && quint8(frame.at(1)) == 0x06 && b.bank(FirstIdentity))
            QMetaObject::invokeMethod(&b.line, [&b] { b.line.removeModule(FirstIdentity); }, Qt::QueuedConnection);
    });
    b.onWaiting = [](Bench &bench) {
        if (bench.waits <= 2)
            bench.plug();
    };
    const commission::Summary done = b.run(s);
    QVERIFY2(b.finished.size() == 2, qPrintable(b.finished.join(" / ") + " " + commission::refusalText(done.refused)));
    QCOMPARE(b.finished, (QStringList{"5001 11 failed", "5002 11 ok"}));
    QVERIFY2(b.record.rows().first().detail.contains("no answer"), qPrintable(b.record.rows().first().detail));
    QCOMPARE(done.failed, 1);
}

// A stop (Ctrl-C) while waiting ends the job at once; the rows written stay.
void tst_commission::stopEndsWithTheRecordWhole()
{
    Bench b;
    QVERIFY(b.start());
    QString error;
    QVERIFY2(b.record.open(b.dir.filePath("record.csv"), &error), qPrintable(error));
    std::atomic<bool> stop{false};
    b.onWaiting = [&stop](Bench &bench) {
        if (bench.waits == 1)
            bench.plug();
        else
            QTimer::singleShot(300, [&stop] { stop = true; });
    };
    const commission::Summary done = b.run(b.settings(), &stop);
    QVERIFY(done.interrupted);
    QCOMPARE(done.commissioned, 1);
    commission::Record again;
    QVERIFY2(again.open(b.dir.filePath("record.csv"), &error), qPrintable(error));
    QCOMPARE(again.rows().size(), 1);
    QVERIFY(again.done(FirstIdentity));
}

// A record that cannot be written is refused before anything is sent, as a kind with the file
// and the system's reason, and in rv42ctl's words.
void tst_commission::recordThatCannotBeWritten()
{
    QTemporaryDir dir;
    commission::Record record;
    commission::RecordFault fault;
    const QString missing = dir.filePath("no-such-folder/record.csv");
    QVERIFY(!record.open(missing, &fault));
    QCOMPARE(fault.kind, commission::RecordFault::Kind::Unwritable);
    QCOMPARE(fault.path, missing);
    QVERIFY(!fault.why.isEmpty());
    QString error;
    QVERIFY(!record.open(missing, &error));
    QCOMPARE(error, "cannot write the record " + missing + ": " + fault.why);
    QFile other(dir.filePath("notes.csv"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("name,value\r\n");
    other.close();
    QVERIFY(!record.open(other.fileName(), &fault));
    QCOMPARE(fault.kind, commission::RecordFault::Kind::NotARecord);
    QVERIFY(!record.open(other.fileName(), &error));
    QVERIFY2(error.contains("is not a commissioning record"), qPrintable(error));
    QVERIFY(!record.open(" ", &fault));
    QCOMPARE(fault.kind, commission::RecordFault::Kind::NoName);
}

void tst_commission::refusals_data()
{
    using K = commission::Refusal::Kind;
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QString>("port"); // empty: the test's own serial line
    QTest::addColumn<bool>("calibration");
    QTest::addColumn<K>("kind");
    QTest::addColumn<int>("detail"); // the address or the rate named
    QTest::addColumn<QString>("text"); // rv42ctl's English, as it always was
    QTest::newRow("held") << QList<int>{11, 12} << 19200 << 0 << 1 << "" << false << K::None << 0 << "";
    QTest::newRow("no address") << QList<int>{} << 19200 << 0 << 1 << "" << false << K::NoAddresses << 0
                                << "no address to give out";
    QTest::newRow("address 248") << QList<int>{11, 248, 0} << 19200 << 0 << 1 << "" << false << K::AddressOutOfRange
                                 << 248 << "address 248 is not one a module takes (1 to 247)";
    QTest::newRow("a rate the module lacks") << QList<int>{11} << 12345 << 0 << 1 << "" << false << K::RateNotTaken
                                             << 12345 << "the module does not take 12345 bit/s";
    QTest::newRow("mark parity") << QList<int>{11} << 19200 << 3 << 1 << "" << false << K::LineNotTaken << 0
                                 << "the module takes parity none, odd or even and 1 or 2 stop bits";
    QTest::newRow("3 stop bits") << QList<int>{11} << 19200 << 0 << 3 << "" << false << K::LineNotTaken << 0
                                 << "the module takes parity none, odd or even and 1 or 2 stop bits";
    QTest::newRow("the factory address") << QList<int>{2, 1} << 9600 << 0 << 1 << "" << false
                                         << K::FactoryAddressGivenOut << 1
                                         << "address 1 at the factory's line is where new modules answer: it "
                                            "cannot be given out";
    QTest::newRow("address 1 at another rate") << QList<int>{1} << 19200 << 0 << 1 << "" << false << K::None << 0 << "";
    QTest::newRow("a device server's rate") << QList<int>{11} << 19200 << 0 << 1 << "tcp://127.0.0.1:4001" << false
                                            << K::NetworkLineFixed << 0
                                            << "the line's rate is set in the device server or gateway: a module "
                                               "behind it cannot be moved to another rate, parity or stop bits from here";
    QTest::newRow("a device server at its rate") << QList<int>{11} << 9600 << 0 << 1 << "tcp://127.0.0.1:4001" << false
                                                 << K::None << 0 << "";
    QTest::newRow("trims without a configuration") << QList<int>{11} << 19200 << 0 << 1 << "" << true
                                                   << K::CalibrationWithoutConfig << 0
                                                   << "calibration trims are written only with a configuration";
}

// The settings are refused before anything is sent, each fault a kind with what it names; the
// English of rv42ctl stays word for word.
void tst_commission::refusals()
{
    QFETCH(QList<int>, addresses);
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(QString, port);
    QFETCH(bool, calibration);
    QFETCH(commission::Refusal::Kind, kind);
    QFETCH(int, detail);
    QFETCH(QString, text);
    commission::Settings s;
    s.port = port.isEmpty() ? port::forDevice(QStringLiteral("/dev/null")) : port::fromText(port).number;
    QVERIFY(s.port > 0);
    s.addresses = addresses;
    s.line = {baud, parity, stopBits};
    s.withCalibration = calibration;
    const commission::Refusal r = commission::check(s);
    QCOMPARE(r.kind, kind);
    QCOMPARE(r.address + r.baud, detail);
    QCOMPARE(commission::refusalText(r), text);
    // run() refuses the same, having sent nothing.
    if (!r.ok()) {
        commission::Record record;
        record.openNone();
        const commission::Summary done = commission::run(s, record, nullptr, {});
        QCOMPARE(done.refused.kind, kind);
        QCOMPARE(done.commissioned + done.failed + done.unverified, 0);
    }
}

void tst_commission::prepared_data()
{
    using K = commission::Refusal::Kind;
    QTest::addColumn<QByteArray>("config"); // the file's bytes; "-": no such file
    QTest::addColumn<bool>("calibration");
    QTest::addColumn<QByteArray>("record"); // an existing record's bytes; empty: a new one
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<K>("kind");
    QTest::addColumn<QString>("why"); // a part of the reason given, for a refusal
    const QByteArray plant = config::writeBackup(plantConfiguration());
    const QList<int> range{11, 12};
    QTest::newRow("no configuration") << QByteArray() << false << QByteArray() << range << K::None << "";
    QTest::newRow("a configuration") << plant << true << QByteArray() << range << K::None << "";
    QTest::newRow("no such file") << QByteArray("-") << false << QByteArray() << range << K::ConfigUnreadable
                                  << qt_error_string(ENOENT);
    QTest::newRow("no configuration file") << QByteArray("{\"format\": \"rv42-test-plan\"}") << false << QByteArray()
                                           << range << K::ConfigInvalid << "not a backup";
    QTest::newRow("cut short") << plant.left(plant.size() / 2) << false << QByteArray() << range << K::ConfigInvalid
                               << "not valid JSON";
    QTest::newRow("a record that is none") << plant << false << QByteArray("name,value\r\n") << range
                                           << K::RecordUnusable << "";
    QTest::newRow("refused settings, no record made") << plant << false << QByteArray() << QList<int>{}
                                                      << K::NoAddresses << "";
}

// prepare() reads the configuration once, names it with the SHA-256 of the bytes it checked,
// checks the settings, and only then opens the record: a refusal leaves no record behind.
void tst_commission::prepared()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, calibration);
    QFETCH(QByteArray, record);
    QFETCH(QList<int>, addresses);
    QFETCH(commission::Refusal::Kind, kind);
    QFETCH(QString, why);
    QTemporaryDir dir;
    commission::Files files;
    if (!config.isEmpty()) {
        files.configuration = dir.filePath("plant.json");
        if (config != "-") {
            QFile f(files.configuration);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(config) == config.size());
        }
    }
    files.record = dir.filePath("cabinet.csv");
    if (!record.isEmpty()) {
        QFile f(files.record);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(record) == record.size());
    }
    commission::Settings s;
    s.port = port::forDevice(QStringLiteral("/dev/null"));
    s.addresses = addresses;
    s.line = {19200, 0, 1};
    s.withCalibration = calibration;
    commission::Record r;
    const commission::Refusal refused = commission::prepare(s, files, &r);
    QCOMPARE(refused.kind, kind);
    QVERIFY2(refused.why.contains(why), qPrintable(refused.why));
    if (kind == commission::Refusal::Kind::RecordUnusable) {
        QCOMPARE(refused.record.kind, commission::RecordFault::Kind::NotARecord);
        QCOMPARE(fileBytes(files.record), record);
    }
    if (kind == commission::Refusal::Kind::ConfigUnreadable || kind == commission::Refusal::Kind::ConfigInvalid)
        QCOMPARE(refused.path, files.configuration);
    if (!refused.ok()) {
        QVERIFY(!r.isOpen());
        QCOMPARE(QFile::exists(files.record), !record.isEmpty());
        return;
    }
    QVERIFY(r.isOpen());
    QCOMPARE(s.configuration.has_value(), !config.isEmpty());
    if (config.isEmpty()) {
        QVERIFY(s.configurationName.isEmpty() && s.configurationSha256.isEmpty());
        return;
    }
    QCOMPARE(s.configuration->entries.size(), plantConfiguration().entries.size());
    QCOMPARE(s.configurationName, QString("plant.json"));
    QCOMPARE(s.configurationSha256, QString::fromLatin1(QCryptographicHash::hash(config, QCryptographicHash::Sha256).toHex()));
}

// Rows written and read back as they were written: a detail with commas, quotes and a space at
// its end, a configuration's name with line breaks in it, and the row after it.
void tst_commission::recordContinued()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r.csv");
    QString error;
    commission::Row row;
    row.time = QDateTime::currentDateTimeUtc();
    row.identity = 7;
    row.address = 20;
    row.line = {38400, 1, 2};
    row.config = "bench 3\nrig \"A\",\r\nfinal.json";
    row.detail = "link settings: baud: no answer, \"twice\" ";
    const commission::Row next = sampleRow(2571, 21);
    {
        commission::Record r;
        QVERIFY(r.open(path, &error));
        QVERIFY(r.append(row, &error));
        QVERIFY(r.append(next, &error));
    }
    commission::Record r;
    QVERIFY2(r.open(path, &error), qPrintable(error));
    QCOMPARE(r.rows().size(), 2);
    QCOMPARE(r.rows()[0].config, row.config);
    QCOMPARE(r.rows()[0].detail, row.detail);
    QCOMPARE(r.rows()[0].line.parity, 1);
    QCOMPARE(r.rows()[0].line.stopBits, 2);
    QCOMPARE(commission::Record::lineText(r.rows()[0]), commission::Record::lineText(row));
    QCOMPARE(commission::Record::lineText(r.rows()[1]), commission::Record::lineText(next));
    QVERIFY(!r.given(20)); // failed rows give no address
    QVERIFY(r.given(21));
}

void tst_commission::recordEndings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("rows");       // the rows read; -1: refused
    QTest::addColumn<QString>("refusal"); // a part of the refusal
    const QByteArray header = "time,identity,address,baud,parity,stop-bits,config,config-sha256,result,detail";
    const QByteArray row = "2026-12-01T08:00:00.000Z,4100,12,19200,even,1,,,ok,"
                           "\"link settings written, restarted, answers at address 12, 19200 bit/s\"";
    const QByteArray failed = "2026-12-01T08:01:00.000Z,4101,13,19200,even,1,,,failed,"
                              "\"restart: no answer; left at the factory address 1, 9600 bit/s until it restarts\"";
    const QByteArray unverified = "2026-12-01T08:01:00.000Z,4101,13,19200,even,1,,,unverified,"
                                  "\"interrupted; left restarted, unverified at address 13, 19200 bit/s\"";
    QTest::newRow("line ends") << header + "\r\n" + row + "\r\n" + failed + "\r\n" << 2 << "";
    QTest::newRow("last row without line end") << header + "\r\n" + row + "\r\n" + failed << 2 << "";
    QTest::newRow("LF, last row without") << header + "\n" + row + "\n" + failed << 2 << "";
    QTest::newRow("header alone without line end") << header << 0 << "";
    QTest::newRow("an unverified row") << header + "\r\n" + row + "\r\n" + unverified + "\r\n" << 2 << "";
    QTest::newRow("a result of no such kind")
        << header + "\r\n" + QByteArray(unverified).replace(",unverified,", ",unknown,") + "\r\n" + row + "\r\n" << -1
        << "line 2: not a row of the record";
    QTest::newRow("cut inside the detail") << header + "\r\n" + row + "\r\n" + failed.left(failed.size() - 30) << -1
                                           << "line 3: a row cut short";
    QTest::newRow("cut after the result") << header + "\r\n" + row + "\r\n" + failed.left(failed.indexOf("failed,") + 7)
                                          << -1 << "line 3: a row cut short";
    QTest::newRow("cut before the result") << header + "\r\n" + row + "\r\n" + failed.left(40) << -1
                                           << "line 3: a row cut short";
    // Identities are 16 bits: 70000 is no module's (taken modulo 65536 it would be module 4464's).
    QTest::newRow("identity above 65535") << header + "\r\n" + row + "\r\n" + QByteArray(failed).replace(",4101,", ",70000,") + "\r\n"
                                          << -1 << "line 3: the identity 70000 is not one a module has (0 to 65535)";
    QTest::newRow("a line break inside a field")
        << header + "\r\n" + row + "\r\n" + QByteArray(failed).replace(",,,failed", ",\"bench\r\n2.json\",,failed") + "\r\n" << 2 << "";
    QTest::newRow("a refusal after a line break names its own line")
        << header + "\r\n" + QByteArray(row).replace(",,,ok", ",\"bench\r\n2.json\",,ok") + "\r\nnot a row\r\n" << -1
        << "line 4: not a row of the record";
}

// An existing record is continued on a line of its own, whether or not its last line has a line
// end; a last line that is no whole row (a write cut short) is refused with its number, and the
// record is left as it was.
void tst_commission::recordEndings()
{
    QFETCH(QByteArray, text);
    QFETCH(int, rows);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString path = dir.filePath("r.csv");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
    f.close();
    QString error;
    {
        commission::Record record;
        const bool opened = record.open(path, &error);
        if (rows < 0) {
            QVERIFY(!opened);
            QVERIFY2(error.contains(refusal), qPrintable(error));
            QCOMPARE(fileBytes(path), text);
            return;
        }
        QVERIFY2(opened, qPrintable(error));
        QCOMPARE(record.rows().size(), rows);
        QVERIFY(record.append(sampleRow(2571, 14), &error));
    }
    commission::Record again;
    QVERIFY2(again.open(path, &error), qPrintable(error));
    QCOMPARE(again.rows().size(), rows + 1);
    if (rows > 0)
        QCOMPARE(again.rows()[rows - 1].identity, quint16(4100 + rows - 1));
    QCOMPARE(again.rows().last().identity, quint16(2571));
    QCOMPARE(again.rows().last().detail, sampleRow(2571, 14).detail);
}

// A row goes in whole or not at all. A disk that takes only a part of it leaves the record as it
// was, and the system's reason is named; with room again the next row goes in, and the record
// reads back whole. (The limit is the system's own on a file's size: it cuts the write short
// exactly as a full disk does, with its own reason.)
void tst_commission::recordOnAFullDisk()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r.csv");
    QString error;
    commission::Record record;
    QVERIFY2(record.open(path, &error), qPrintable(error));
    QVERIFY(record.append(sampleRow(2571, 11), &error));
    const QByteArray before = fileBytes(path);
    {
        FileSizeLimit limit(rlim_t(before.size() + 20)); // room for a part of the next row
        QVERIFY(limit.set);
        QVERIFY(!record.append(sampleRow(2572, 12), &error));
    }
    QVERIFY2(error.contains(qt_error_string(EFBIG)) && error.contains("the row is not in it"), qPrintable(error));
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(record.rows().size(), 1);
    QVERIFY2(record.append(sampleRow(2573, 13), &error), qPrintable(error));
    commission::Record again;
    QVERIFY2(again.open(path, &error), qPrintable(error));
    QCOMPARE(again.rows().size(), 2);
    QCOMPARE(again.rows()[1].identity, quint16(2573));

    // No room for a new record's header: the reason is named, and no record is left behind.
    {
        const QString fresh = dir.filePath("fresh.csv");
        commission::Record none;
        FileSizeLimit limit(10);
        QVERIFY(limit.set);
        QVERIFY(!none.open(fresh, &error));
        QVERIFY2(error.contains(qt_error_string(EFBIG)), qPrintable(error));
        QVERIFY(!QFile::exists(fresh));
    }
    // A device is no new record, though it tells no size: what it holds is read, up to a
    // record's size (/dev/full reads as zeros without end).
    if (QFile::exists("/dev/full")) {
        commission::Record full;
        QVERIFY(!full.open("/dev/full", &error));
        QVERIFY2(error.contains("it is larger than 64 MiB, the most a commissioning record may hold"), qPrintable(error));
    }
}

void tst_commission::stoppedWhileRestarting_data()
{
    QTest::addColumn<int>("restartMs");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("detail");
    QTest::newRow("back within the brief look") << 150 << "ok"
                                                << "link settings written, restarted, answers at address 11, 19200 bit/s";
    QTest::newRow("still restarting") << 4000 << "unverified"
                                      << "interrupted; left restarted, unverified at address 11, 19200 bit/s";
}

// A stop (Ctrl-C) while the module restarts: it is looked for at its new address for a moment,
// and is commissioned when it answers there; one that does not answer yet is recorded as
// unverified at its address, neither failed nor a module still to be taken off, and is counted
// apart. The record reads back the same.
void tst_commission::stoppedWhileRestarting()
{
    QFETCH(int, restartMs);
    QFETCH(QString, result);
    QFETCH(QString, detail);
    Bench b;
    b.restartMs = restartMs;
    QVERIFY(b.start());
    QString error;
    QVERIFY2(b.record.open(b.dir.filePath("record.csv"), &error), qPrintable(error));
    std::atomic<bool> stop{false};
    b.onWaiting = [](Bench &bench) {
        if (bench.waits == 1)
            bench.plug();
    };
    b.onEvent = [&stop](Bench &, const commission::Event &e) {
        if (e.kind == commission::Event::Verifying)
            stop = true;
    };
    const commission::Summary done = b.run(b.settings(), &stop);
    QVERIFY(done.interrupted);
    QCOMPARE(b.finished, QStringList{"5001 11 " + result});
    QCOMPARE(b.record.rows().first().detail, detail);
    const bool unverified = result == "unverified";
    QCOMPARE(done.commissioned, unverified ? 0 : 1);
    QCOMPARE(done.failed, 0);
    QCOMPARE(done.unverified, unverified ? 1 : 0);

    const QString path = b.record.path();
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    QCOMPARE(lines.size(), 3); // the header, the row, nothing after its line end
    QVERIFY2(lines[1].contains(",5001,11,19200,even,1,,," + result.toUtf8() + ",\"" + detail.toUtf8() + "\"\r"),
             lines[1].constData());
    commission::Record again;
    QVERIFY2(again.open(path, &error), qPrintable(error));
    QCOMPARE(again.rows().size(), 1);
    QCOMPARE(commission::resultText(again.rows().first().result), result);
    // Only a module seen at its address is one done: an unverified one that shows up at the
    // factory address again is written again.
    QCOMPARE(again.done(FirstIdentity) != nullptr, !unverified);
}

// A module restarted to its address but not found there in time may answer there later: the
// address goes to the next module only once it is silent.
void tst_commission::addressHeldUntilSilent()
{
    Bench b;
    b.restartMs = 1500;
    QVERIFY(b.start());
    QString error;
    QVERIFY2(b.record.open(b.dir.filePath("record.csv"), &error), qPrintable(error));
    commission::Settings s = b.settings();
    s.count = 1;
    s.restartTimeoutMs = 500;
    b.onWaiting = [](Bench &bench) {
        if (bench.waits == 1) {
            bench.plug();
        } else if (bench.waits == 2) {
            // The technician connects the next module once the first is back, at its address.
            QTRY_VERIFY_WITH_TIMEOUT(!bench.bank(FirstIdentity)->restarting(), 10000);
            bench.restartMs = 150;
            bench.plug();
        }
    };
    const commission::Summary done = b.run(s);
    QCOMPARE(b.finished, (QStringList{"5001 11 failed", "5002 12 ok"}));
    QVERIFY2(b.record.rows().first().detail.startsWith("no answer at address 11, 19200 bit/s within 500 ms"),
             qPrintable(b.record.rows().first().detail));
    QCOMPARE(done.commissioned, 1);
    QCOMPARE(int(b.bank(FirstIdentity)->activeLink().address), 11);
}

// A module commissioned before comes back at the factory's settings, and a new one is connected
// beside it: both answer at the factory address and their replies collide. The job says so, and
// goes on once one is taken off.
void tst_commission::twoAtTheFactoryAddress()
{
    Bench b;
    QVERIFY(b.start());
    QString error;
    QFile old(b.dir.filePath("record.csv"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("time,identity,address,baud,parity,stop-bits,config,config-sha256,result,detail\r\n"
              "2026-12-01T08:00:00.000Z,4200,11,19200,even,1,,,ok,\"answers at address 11, 19200 bit/s\"\r\n");
    old.close();
    QVERIFY2(b.record.open(old.fileName(), &error), qPrintable(error));
    b.line.addModule(factoryModule(4200));
    commission::Settings s = b.settings();
    s.count = 1;
    b.onEvent = [](Bench &bench, const commission::Event &e) {
        if (e.kind == commission::Event::AlreadyDone)
            bench.plug(); // the new one, beside the old one
        if (e.kind == commission::Event::Crowded) {
            QCOMPARE(e.address, 1);
            bench.line.removeModule(4200);
        }
    };
    const commission::Summary done = b.run(s);
    QVERIFY(b.events.contains(commission::Event::Crowded));
    QCOMPARE(b.finished, QStringList{"5001 12 ok"});
    QCOMPARE(done.commissioned, 1);
}

QTEST_MAIN(tst_commission)
#include "tst_commission.moc"
