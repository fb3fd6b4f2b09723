// A test run as rv42ctl test and the page 测试 make it: the checks before anything is opened or
// sent (each a kind with what it names), the meter opened on the run's thread, the run's
// settings in the record, and the record kept with its JUnit XML and certificate.

#include "portfacts.h"
#include "processes.h"
#include "rtumaster.h"
#include "session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(testplan::Refusal::Kind)

namespace {

QByteArray planWith(const QString &steps)
{
    return QStringLiteral(R"({"format": "rv42-test-plan", "version": 1, "name": "t", "revision": "1", "steps": [%1]})")
        .arg(steps)
        .toUtf8();
}

const char *const Measure = R"({"kind": "measure", "parameter": "temperature", "high": 80})";
const char *const ReadsMeter = R"({"kind": "meter", "output": 1, "unit": "V", "set": 5, "low": 4, "high": 6})";

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return f.fileName();
}

// Answers every prompt; a reading by hand is never asked for here.
struct Yes : testplan::Operator
{
    bool confirm(const QString &) override { return true; }
    std::optional<double> reading(const QString &, const QString &) override { return std::nullopt; }
};

} // namespace

class tst_session : public QObject
{
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void runKeptWithItsReports();
    void meterThatDoesNotOpen();
    void refusedByRv42ctl_data();
    void refusedByRv42ctl();
};

void tst_session::refusals_data()
{
    using K = testplan::Refusal::Kind;
    QTest::addColumn<QByteArray>("plan");   // empty: no plan file
    QTest::addColumn<QString>("folder");    // FILE: a file there; DIR: a folder there; NEW: none yet
    QTest::addColumn<QString>("dut");
    QTest::addColumn<QString>("meter");     // "-": none given
    QTest::addColumn<bool>("gateway");
    QTest::addColumn<K>("kind");
    QTest::addColumn<QString>("subject");   // PLAN and FOLDER stand for their paths
    QTest::addColumn<QString>("why");       // a part of the reader's words
    const QByteArray measure = planWith(Measure);
    const QByteArray meter = planWith(ReadsMeter);
    QTest::newRow("held") << measure << "NEW" << "" << "-" << false << K::None << "" << "";
    QTest::newRow("held, the folder there") << measure << "DIR" << " 2571 " << "manual" << false << K::None << "" << "";
    QTest::newRow("a meter by hand") << meter << "NEW" << "" << "manual" << false << K::None << "" << "";
    QTest::newRow("no plan file") << QByteArray() << "NEW" << "" << "-" << false << K::Plan << "PLAN" << "plan.json";
    QTest::newRow("a plan with a fault, no folder")
        << planWith(R"({"kind": "measure", "parameter": "temperature"})") << "" << "" << "-" << false << K::Plan << "PLAN"
        << "step 1 (measure): needs its limits";
    QTest::newRow("no record folder") << measure << "  " << "" << "-" << false << K::NoRecordFolder << "  " << "";
    QTest::newRow("a file for a folder") << measure << "FILE" << "" << "-" << false << K::RecordFolderNotWritable
                                         << "FOLDER" << "";
    QTest::newRow("identity 65536") << measure << "NEW" << "65536" << "-" << false << K::Identity << "65536" << "";
    QTest::newRow("identity A-17") << measure << "NEW" << " A-17" << "-" << false << K::Identity << "A-17" << "";
    QTest::newRow("unit 0 of a gateway") << measure << "NEW" << "" << "-" << true << K::GatewayBroadcast << "1" << "";
    QTest::newRow("a meter named wrong") << measure << "NEW" << "" << "dmm://x" << false << K::Meter << "dmm://x"
                                         << "names no meter";
    QTest::newRow("a meter named by nothing") << meter << "NEW" << "" << "" << false << K::Meter << "" << "names no meter";
    QTest::newRow("a meter the plan needs") << meter << "NEW" << "" << "-" << false << K::MeterNeeded << "" << "";
}

// Each fault of the request is refused before anything is opened, as its kind with what it
// names, in the order the front ends have always checked them.
void tst_session::refusals()
{
    QFETCH(QByteArray, plan);
    QFETCH(QString, folder);
    QFETCH(QString, dut);
    QFETCH(QString, meter);
    QFETCH(bool, gateway);
    QFETCH(testplan::Refusal::Kind, kind);
    QFETCH(QString, subject);
    QFETCH(QString, why);
    QTemporaryDir dir;
    testplan::SessionRequest request;
    request.planPath = plan.isEmpty() ? dir.filePath("plan.json") : writeFile(dir, "plan.json", plan);
    if (folder == "FILE")
        folder = writeFile(dir, "records", "not a folder");
    else if (folder == "DIR")
        folder = QDir(dir.path()).mkdir("records") ? dir.filePath("records") : QString();
    else if (folder == "NEW")
        folder = dir.filePath("records");
    request.recordFolder = folder;
    request.expectedIdentity = dut;
    if (meter != "-")
        request.meter = meter;
    request.gatewayBroadcast = gateway;
    const bool there = QFileInfo::exists(dir.filePath("records"));
    const testplan::Session session = testplan::Session::prepare(request);
    QCOMPARE(session.refusal().kind, kind);
    QCOMPARE(session.ok(), kind == testplan::Refusal::Kind::None);
    subject.replace("PLAN", request.planPath).replace("FOLDER", folder);
    QCOMPARE(session.refusal().subject, subject);
    QVERIFY2(session.refusal().why.contains(why), qPrintable(session.refusal().why));
    // The plan is there to show once it was read, whatever came after it.
    QCOMPARE(session.plan().has_value(), kind != testplan::Refusal::Kind::Plan);
    if (session.ok())
        QCOMPARE(session.request().expectedIdentity, dut.trimmed());
    // Nothing was made: no record folder, and nothing in a folder there.
    QCOMPARE(QFileInfo::exists(dir.filePath("records")), there);
    if (QFileInfo(dir.filePath("records")).isDir())
        QVERIFY(QDir(dir.filePath("records")).isEmpty());
}

// A run through the session: the meter opened (by hand here), the request's fields and the port
// in the record, and the record kept with its JUnit XML and its certificate in the language asked.
void tst_session::runKeptWithItsReports()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    testplan::SessionRequest request;
    request.planPath = writeFile(dir, "plan.json", planWith(QStringLiteral(R"({"kind": "identify"}, )") + Measure));
    request.recordFolder = dir.filePath("records");
    request.expectedIdentity = "2571";
    request.meter = "manual";
    request.operatorName = "Li";
    request.stationName = "bench-3";
    request.software = "rv42-console 9.9";
    testplan::Session session = testplan::Session::prepare(request);
    QVERIFY2(session.ok(), qPrintable(session.refusal().why));
    master::RtuMaster m;
    QVERIFY(m.open(port::fromText(sim.port()), {9600, 0, 1}).ok());
    session.setPort("COM7", sim.port());
    Yes op;
    QString why;
    QVERIFY2(session.openMeter(op, &why), qPrintable(why));
    QCOMPARE(session.meterIdentity(), QString("read by the operator"));
    const testplan::RunResult done = session.run(m, op, nullptr);
    m.close();
    const testplan::Record &r = done.record;
    QCOMPARE(r.outcome, testplan::RunOutcome::Pass);
    QCOMPARE(r.identity, std::optional<quint16>(2571));
    QCOMPARE(r.expectedIdentity, QString("2571"));
    QCOMPARE(r.operatorName, QString("Li"));
    QCOMPARE(r.station, QString("bench-3"));
    QCOMPARE(r.software, QString("rv42-console 9.9"));
    QCOMPARE(r.port, QString("COM7"));
    QCOMPARE(r.device, sim.port());
    QCOMPARE(r.meterIdentity, QString("read by the operator"));

    const testplan::Session::Kept kept = session.keep(r, testplan::Language::English);
    QVERIFY2(kept.record, qPrintable(kept.recordError));
    QVERIFY2(kept.reportError.isEmpty(), qPrintable(kept.reportError));
    QVERIFY(QFileInfo(*kept.record).dir() == QDir(request.recordFolder));
    QCOMPARE(kept.reports.size(), 2);
    QVERIFY(kept.reports[0].endsWith(".xml") && QFileInfo::exists(kept.reports[0]));
    QCOMPARE(kept.certificate(), kept.reports[1]);
    const QString certificate = readTextFile(kept.certificate());
    QVERIFY2(certificate.contains("Test certificate") && !certificate.contains("测试证书"), qPrintable(certificate.left(400)));
    QFile record(*kept.record);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(testplan::checkIndex(*kept.record, record.readAll()).verdict, testplan::IndexCheck::Verdict::Matches);

    // A record that cannot be kept says why, and no report is made of it.
    testplan::SessionRequest nowhere = request;
    nowhere.recordFolder = writeFile(dir, "plain", "a file") + "/records";
    const testplan::Session::Kept lost = testplan::Session::prepare(nowhere).keep(r, testplan::Language::Chinese);
    QVERIFY(!lost.record);
    QVERIFY(!lost.recordError.isEmpty());
    QVERIFY(lost.reports.isEmpty() && lost.certificate().isEmpty());
}

// The meter is opened on the run's thread, after the port: one that does not answer says why,
// and nothing is left open.
void tst_session::meterThatDoesNotOpen()
{
    QTemporaryDir dir;
    testplan::SessionRequest request;
    request.planPath = writeFile(dir, "plan.json", planWith(ReadsMeter));
    request.recordFolder = dir.filePath("records");
    request.meter = "scpi://127.0.0.1:1";
    testplan::Session session = testplan::Session::prepare(request);
    QVERIFY2(session.ok(), qPrintable(session.refusal().why));
    Yes op;
    QString why;
    QVERIFY(!session.openMeter(op, &why));
    QVERIFY2(why.contains("connection refused"), qPrintable(why));
    QVERIFY(session.meterIdentity().isEmpty());
}

void tst_session::refusedByRv42ctl_data()
{
    QTest::addColumn<QStringList>("args"); // PLAN, FILE: a plan, a plain file
    QTest::addColumn<QString>("said");
    QTest::newRow("a file for the record folder") << QStringList{"test", "PLAN", "--record", "FILE"}
                                                  << "rv42ctl: the record folder FILE is not a folder this user can write "
                                                     "into\n";
    QTest::newRow("a meter given empty") << QStringList{"test", "PLAN", "--record", "NEW", "--meter", ""}
                                         << "rv42ctl: \"\" names no meter: give scpi://HOST[:PORT], serial:PORT[,RATE] "
                                            "or manual\n";
}

// rv42ctl words the session's refusals as it always did, exit 2, nothing sent.
void tst_session::refusedByRv42ctl()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    const QString plan = writeFile(dir, "plan.json", planWith(Measure));
    const QString file = writeFile(dir, "plain", "a file");
    args.replaceInStrings("PLAN", plan).replaceInStrings("FILE", file).replaceInStrings("NEW", dir.filePath("r"));
    said.replace("FILE", file);
    const CtlRun run = rv42ctl(QStringList{"-p", sim.port()} + args);
    QCOMPARE(run.code, 2);
    QCOMPARE(run.err, said);
    QCOMPARE(sim.framesReceived(), 0);
    QVERIFY(!QFileInfo::exists(dir.filePath("r")));
}

QTEST_MAIN(tst_session)
#include "tst_session.moc"
