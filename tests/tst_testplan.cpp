// Test plans: every fault of a plan refused before anything is sent, naming the step, the field
// and what is wrong; runs of rv42ctl test against the simulator (limits, a marginal result, loop
// checks and calibration against the simulator's meter, a lost meter or port, Ctrl-C, a module
// that is not the one expected); the record and its index.

#include "job.h"
#include "meter.h"
#include "plan.h"
#include "processes.h"
#include "ptypair.h"
#include "record.h"
#include "rtumaster.h"

#include <QDir>
#include <cmath>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

// `extra` goes in right after the revision, so it has to bring its own leading comma, as in `,
// "stpes": 1`. Both texts are put in by one call of arg(), which replaces the markers in a single
// pass: a "%" inside the steps, such as a points-unit, is not taken for a marker. Empty `steps`
// give `"steps": []`.
QByteArray planWith(const QString &steps, const QString &extra = {})
{
    return QStringLiteral(R"({"format": "rv42-test-plan", "version": 1, "name": "t", "revision": "1"%1, "steps": [%2]})")
        .arg(extra, steps)
        .toUtf8();
}

// A plan file in `dir`.
QString writePlan(const QTemporaryDir &dir, const QByteArray &plan, const QString &name = QStringLiteral("plan.json"))
{
    QFile f(dir.filePath(name));
    // A file that cannot be opened gives an empty path and no test failure here; the run that is
    // handed the path then fails on it.
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(plan);
    // The file object goes out of scope on return, which flushes and closes it, so the plan is
    // complete on disk before a caller passes the path to another process.
    return f.fileName();
}

// The record of the one run in `folder`, and its index row.
struct Kept
{
    // Empty when the folder holds no record or the record does not pass keptRun's checks. Lookups
    // in an empty object give default values, so a test that compares an outcome fails with a
    // plain message and does not crash.
    QJsonObject record;
    QByteArray bytes;
    // The bare name without the folder, as the index row holds it.
    QString file;
    // The index's first line is a heading, so one run gives two lines and its row is at(1).
    QStringList indexLines;
};

// Takes the last record by name. Tests that run more than one plan give each run a folder of its
// own, so that "the last" is the run they mean. All fields stay empty when there is no record.
Kept keptRun(const QString &folder)
{
    Kept k;
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return k;
    k.file = files.last();
    QFile f(QDir(folder).filePath(k.file));
    if (f.open(QIODevice::ReadOnly))
        k.bytes = f.readAll();
    k.record = QJsonDocument::fromJson(k.bytes).object();
    // Every record a run keeps reads back (its values agree with its outcomes) and matches its
    // row in the index; one that does not is no record here.
    QString why;
    // The two checks run in this order because of the short circuit: the index is looked at only
    // for a record that parses. `why` is filled by fromJson alone, so a warning caused by the
    // index check says nothing more than the file's name.
    if (!testplan::fromJson(k.bytes, &why)
        || testplan::checkIndex(QDir(folder).filePath(k.file), k.bytes).verdict != testplan::IndexCheck::Verdict::Matches) {
        qWarning() << k.file << "does not read back:" << why;
        k.record = QJsonObject();
    }
    // Rows end in CR LF. Skipping empty parts drops the piece after the last line end, which would
    // otherwise count as one more line in the tests that check the size.
    k.indexLines = readTextFile(QDir(folder).filePath(testplan::IndexFileName)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    return k;
}

// `index` counts from 1, as the run's output and messages do, while the JSON array counts from 0.
// An index past the end gives an empty object, whose outcome then compares as an empty text.
QJsonObject stepOf(const Kept &k, int index) { return k.record[QStringLiteral("steps")].toArray().at(index - 1).toObject(); }

// The simulator as a test bench: out1 wired to in1 (0~10V there), out2 to in5 (4~20mA), the
// outputs with gain errors, a SCPI meter on the output written last.
struct Bench
{
    // `more` follows the fixed options, so a test can add to them, for instance a meter fault.
    // Port 0 lets the system pick a free port for the meter, so several test programs can run side
    // by side; the real port is then known only from what the simulator prints.
    explicit Bench(const QStringList &more = {})
        : sim(QStringList{"--static", "--wire", "out1:in1,out2:in5", "--output-error", "out1=1.7,out2=-2.3",
                          "--meter", "127.0.0.1:0"}
              + more)
    {
        const QString line = sim.readOutputLine();
        if (line.startsWith(QLatin1String("meter ")))
            meter = QStringLiteral("scpi://") + line.mid(6);
    }
    SimProcess sim;
    QString meter;
};

// Runs rv42ctl test on the bench's module; the plan and the record folder in `dir`.
CtlRun runTest(Bench &bench, const QTemporaryDir &dir, const QByteArray &plan, const QStringList &more = {})
{
    // The plan and the records share the test's temporary directory, and `more` comes after the
    // usual options. Calling this twice with the same directory writes over the first plan and
    // puts both runs into one record folder, so tests use a second directory for a second run.
    const QString path = writePlan(dir, plan);
    return rv42ctl(QStringList{"-p", bench.sim.port(), "test", path, "--record", dir.filePath("records"), "--operator",
                               "Li", "--station", "bench-3", "--meter", bench.meter}
                       + more,
                   120000);
}

// A TCP relay between rv42ctl and the simulator's device server that cuts the first connection
// when its client sends its `cutAt`-th request, and relays every later one: a device server's
// connection lost mid-plan, and there again for the next connect.
class Relay : public QObject
{
public:
    // `cutAt` counts the requests of the first connection from 1: with 4, three requests are
    // passed on and the fourth is dropped along with the connection. The relay has no thread of
    // its own, so its sockets move only while this thread's event loop runs.
    Relay(quint16 target, int cutAt) : m_target(target), m_cutAt(cutAt)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting clients, so the queue is
            // emptied each time.
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                // The upstream socket is a child of the client's, so deleting the client closes
                // and deletes both sides of the pair.
                auto *upstream = new QTcpSocket(client);
                // Connecting finishes later, in the event loop. Bytes written before then wait in
                // the socket's buffer, so the first request is not lost.
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
                // The answer is taken once per connection and captured by value below, so a later
                // connection does not change what the first one does.
                const bool first = m_connections++ == 0;
                connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, first] {
                    const QByteArray bytes = client->readAll();
                    // Counts arrivals of bytes, one for each readyRead. That matches requests
                    // because the master sends a short frame and waits for the answer before it
                    // sends another. The counter moves only for the first connection, thanks to
                    // the short circuit.
                    if (first && ++m_requests >= m_cutAt) {
                        // The request that triggers the cut is not passed on, so the simulator
                        // does not see it and the module keeps the value from the request before.
                        // deleteLater is needed because this code runs inside a signal of the same
                        // socket.
                        client->abort();
                        client->deleteLater();
                        return;
                    }
                    upstream->write(bytes);
                });
                // The client is the context object here, so the connection ends with it and the
                // lambda cannot run on a deleted socket.
                connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // Counts clients accepted, the one that was cut included: a run that loses its port and opens
    // it again makes two.
    int connections() const { return m_connections; }
    // Cuts every connection and takes no more: the device server gone for good.
    void cutForGood()
    {
        // The server is closed first, so that a client that tries to connect again after the abort
        // is refused. Only direct children are wanted: accepted sockets belong to the server, and
        // their upstream sockets are one level deeper and go when their client is deleted.
        m_server.close();
        for (QTcpSocket *client : m_server.findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
            client->abort();
    }

private:
    QTcpServer m_server;
    quint16 m_target;
    int m_cutAt;
    int m_connections = 0;
    int m_requests = 0;
};

// Matches the bench's wiring: out1 feeds in1 in volts and out2 feeds in5 in milliamperes. It is
// one step, so in plans that begin with it the next step is number 2.
const char *const Ranges = R"({"kind": "set", "values": {"in1.range": "0~10V", "in5.range": "4~20mA"}})";

// A bench's settings as a plan finds them, and a first step that changes every one of them (the
// output value and a trim besides, by the steps after it).
const char *const BenchAsFound[] = {"in1.range=4~20mA", "in5.range=0~10V", "out1.source=in3", "out2.source=in4",
                                    "in2.range=4~20mA", "in2.upper=100",  "in2.lower=0",    "in2.mode=physical",
                                    "in2.rate=8",       "out2.calibration=0", "out1.value=777"};
// Each value here differs from the one in BenchAsFound, for instance in2.rate 8 becomes 32;
// out1.value is missing because a later meter step writes it. A setting added to BenchAsFound
// needs a change here too, since the tests expect all of benchNames() among the settings put back.
const char *const ChangeEverything = R"({"kind": "set", "name": "bench settings", "values": {"in1.range": "0~10V",
    "in5.range": "4~20mA", "out1.source": "set", "out2.source": "set", "in2.range": "0~20mA", "in2.upper": "50",
    "in2.lower": "-5", "in2.mode": "raw", "in2.rate": "32", "out2.calibration": "5"}})";

QStringList benchNames()
{
    QStringList names;
    // Keeps what stands before the first "=", so "in1.range=4~20mA" gives "in1.range". The order
    // is that of BenchAsFound, which keeps the text of `get` comparable; tests that compare with a
    // record's names sort both sides.
    for (const char *setting : BenchAsFound)
        names.append(QString::fromLatin1(setting).section(QLatin1Char('='), 0, 0));
    return names;
}

// Sets the module's settings as BenchAsFound has them; what rv42ctl get then shows of them.
QString benchAsFound(const QString &port)
{
    QStringList set{"-p", port, "set"};
    for (const char *setting : BenchAsFound)
        set.append(QString::fromLatin1(setting));
    // A failed `set` gives an empty text, which callers must check for before they go on:
    // otherwise a comparison of "before" and "after" would say nothing about the settings.
    if (rv42ctl(set).code != 0)
        return {};
    // The text is compared as a whole with a second `get` of the same names after the run, so one
    // setting left changed is enough to make the test fail.
    return rv42ctl(QStringList{"-p", port, "get"} + benchNames()).out;
}

// The parameters a record says were put back, and those it says were not.
QStringList putBackIn(const QJsonObject &record, bool done)
{
    // Each row of the record's put-back list falls under exactly one of the two values of `done`;
    // a row without the field counts as not done. The names are sorted because the order in which
    // a run puts settings back is not part of what the tests check.
    QStringList names;
    for (const QJsonValue &v : record["put-back"].toArray())
        if (v.toObject()["done"].toBool() == done)
            names.append(v.toObject()["parameter"].toString());
    names.sort();
    return names;
}

} // namespace

// Qt Test calls the private slots in the order declared and runs a slot once for each row of the
// slot with the same name and "_data". The class has no members and no init(): a test that needs a
// module starts its own simulator, so it can change settings without regard to the tests after it.
class tst_testplan : public QObject
{
    Q_OBJECT
private slots:
    void planRefused_data();
    void planRefused();
    void planRead();
    void passAndFailingLimit();
    void marginal();
    void calibrationConverges_data();
    void calibrationConverges();
    void calibrationOutOfReach();
    void loopCheck();
    void meterOnASerialPort();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void meterAnswers_data();
    void meterAnswers();
    void meterLost_data();
    void meterLost();
    void portLost();
    void wrongModuleWritesNothing();
    void interrupted();
    void endedEarlyPutsBackEverySetting_data();
    void endedEarlyPutsBackEverySetting();
    void jobStopPutsBackEverySetting();
    void cutForGoodSaysWhatStayed();
    void putBackReadsBack();
    void readmeExampleRuns();
};

// Each row holds a plan with a fault and a piece of the refusal it must cause. The piece is
// searched for inside the message, so it can leave out the end of a long one; most rows include
// the step's number and kind, which is what a plan's author needs to find the fault.
void tst_testplan::planRefused_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QString>("error");
    // The expected texts are UTF-8, as one of them contains "°C", and must be decoded as such to
    // match.
    const auto row = [](const char *name, const QByteArray &plan, const char *error) {
        QTest::newRow(name) << plan << QString::fromUtf8(error);
    };
    row("not JSON", "{\"format\": ", "not JSON");
    // The format is judged first: this text also lacks a name, a revision and steps, yet the
    // message must be about the format.
    row("another format", R"({"format": "rv42-backup", "version": 1})", "\"format\" must be \"rv42-test-plan\"");
    // Has two faults, the version and the empty list of steps. The version has to be reported, as
    // the rest of a plan in another version cannot be judged by these rules.
    row("another version", R"({"format": "rv42-test-plan", "version": 2, "name": "t", "revision": "1", "steps": []})",
        "\"version\" must be 1");
    row("no name", R"({"format": "rv42-test-plan", "version": 1, "revision": "1", "steps": [{"kind": "identify"}]})",
        "\"name\" must be the plan's name");
    row("no revision", R"({"format": "rv42-test-plan", "version": 1, "name": "t", "steps": [{"kind": "identify"}]})",
        "\"revision\" must be the plan's own version");
    row("unknown top field", planWith(R"({"kind": "identify"})", R"(, "stpes": 1)"), "\"stpes\" is not a field of a test plan");
    row("no steps", planWith(""), "\"steps\" must be a list of at least one step, not an empty list");
    // A step of unknown kind has no kind to show in brackets, so the message goes straight from
    // the number to the field. The first step is good, which shows that the count goes on over
    // good steps.
    row("unknown kind", planWith(R"({"kind": "identify"}, {"kind": "mesure"})"),
        "step 2: \"kind\" must be one of prompt, identify");
    row("unknown field", planWith(R"({"kind": "measure", "parameter": "temperature", "high": 40, "cout": 3})"),
        "step 1 (measure): \"cout\" is not a field of this kind of step");
    row("prompt without text", planWith(R"({"kind": "prompt"})"), "step 1 (prompt): \"text\" is missing");
    row("unknown parameter", planWith(R"({"kind": "measure", "parameter": "in9.reading", "high": 1})"),
        "step 1 (measure): \"parameter\" \"in9.reading\" is not a parameter");
    row("a choice measured", planWith(R"({"kind": "measure", "parameter": "in1.range", "high": 1})"),
        "step 1 (measure): \"parameter\" \"in1.range\" holds a choice");
    row("count zero", planWith(R"({"kind": "measure", "parameter": "temperature", "count": 0, "high": 40})"),
        "step 1 (measure): \"count\" must be a whole number from 1 to 1000, not 0");
    row("count a fraction", planWith(R"({"kind": "measure", "parameter": "temperature", "count": 2.5, "high": 40})"),
        "\"count\" must be a whole number from 1 to 1000, not 2.5");
    row("no limits", planWith(R"({"kind": "measure", "parameter": "temperature"})"),
        "step 1 (measure): needs its limits");
    row("limits crossed", planWith(R"({"kind": "measure", "parameter": "temperature", "low": 40, "high": 10})"),
        "\"low\" (40) is above \"high\" (10)");
    // The band reaches 5 inwards from each limit: 10 + 5 and 20 - 5 meet at 15. No value would be
    // left that is a plain pass, so the boundary case is refused as well.
    row("marginal band too wide", planWith(R"({"kind": "measure", "parameter": "temperature", "low": 10, "high": 20, "marginal": 5})"),
        "\"marginal\" (5) leaves nothing between the limits");
    row("set: read-only", planWith(R"({"kind": "set", "values": {"in1.reading": "5"}})"),
        "step 1 (set): \"values.in1.reading\" cannot be written");
    row("set: link setting", planWith(R"({"kind": "set", "values": {"address": "5"}})"),
        "\"values.address\" is a link setting");
    row("set: bad value", planWith(R"({"kind": "set", "values": {"in1.range": "0~12V"}})"),
        "step 1 (set): \"values.in1.range\" cannot be \"0~12V\": ");
    row("set: empty", planWith(R"({"kind": "set", "values": {}})"),
        "step 1 (set): \"values\" must be an object of parameters and their values, such as {\"in1.range\": \"0~10V\"}, not an empty object");
    row("loop: output 3", planWith(R"({"kind": "loop", "output": 3, "input": 1, "points": [0], "points-unit": "%", "tolerance": 1})"),
        "step 1 (loop): \"output\" must be a whole number from 1 to 2, not 3");
    row("loop: no input", planWith(R"({"kind": "loop", "output": 1, "points": [0], "points-unit": "%", "tolerance": 1})"),
        "step 1 (loop): \"input\" is missing");
    // The first point, 0, is in range. The message must name 12, the value at fault, and give the
    // bounds in the unit that the step chose: 10 for V here, 20 for mA in the meter row below.
    row("loop: point beyond full scale", planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [0, 12], "points-unit": "V", "tolerance": 1})"),
        "\"points\" must hold numbers from 0 to 10 (V), not 12");
    row("loop: no points", planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [], "points-unit": "%", "tolerance": 1})"),
        "step 1 (loop): \"points\" must be a list of the output's points, such as [0, 25, 50, 75, 100], not an empty list");
    row("loop: points unit", planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [0], "points-unit": "A", "tolerance": 1})"),
        "\"points-unit\" must be one of %, V, mA, not \"A\"");
    row("loop: no tolerance", planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [0], "points-unit": "%"})"),
        "\"tolerance\" is missing");
    row("loop: zero tolerance", planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [0], "points-unit": "%", "tolerance": 0})"),
        "\"tolerance\" must be more than 0");
    // The unit in this row is 23 characters long, over the limit of 16.
    row("loop: reading unit too long",
        planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [0], "points-unit": "%", "tolerance": 1, "reading-unit": "degrees Celsius, tenths"})"),
        "\"reading-unit\" must be a unit of at most 16 characters, such as \"%\" or \"°C\", not \"degrees Celsius, tenths\"");
    row("meter: no unit", planWith(R"({"kind": "meter", "output": 1, "low": 1})"), "step 1 (meter): \"unit\" is missing");
    row("meter: set beyond full scale", planWith(R"({"kind": "meter", "output": 1, "unit": "mA", "set": 21, "low": 1})"),
        "\"set\" must be a number from 0 to 20, not 21");
    row("calibrate: tries", planWith(R"({"kind": "calibrate-output", "output": 1, "unit": "V", "tries": 1})"),
        "step 1 (calibrate-output): \"tries\" must be a whole number from 2 to 32, not 1");
    row("configure without file", planWith(R"({"kind": "configure"})"), "step 1 (configure): \"file\" is missing");
    // The file is looked for in the folder given to parsePlan while the plan is read, so a missing
    // one is found before a run begins.
    row("configure: missing file", planWith(R"({"kind": "configure", "file": "no-such-file.json"})"),
        "step 1 (configure): \"file\" cannot be read");
    row("restore: calibration without file", planWith(R"({"kind": "restore", "with-calibration": true})"),
        "step 1 (restore): \"with-calibration\" goes with \"file\"");
    row("second step named", planWith(R"({"kind": "identify"}, {"kind": "identify", "name": 5})"),
        "step 2 (identify): \"name\" must be a text");
}

// A plan with a fault is refused before anything is sent, and the refusal says where.
void tst_testplan::planRefused()
{
    // Parses in this process, without a simulator or a port, so a refusal here cannot have come
    // from the module. The temporary folder is only the base for a step's "file".
    QFETCH(QByteArray, plan);
    QFETCH(QString, error);
    QString why;
    QVERIFY(!testplan::parsePlan(plan, QDir::tempPath(), &why));
    QVERIFY2(why.contains(error), qPrintable(why));
}

// Reads plans in two ways: through the program with --check, for its output and exit codes, and
// through parsePlan, for the values that the steps get when the plan leaves fields out.
void tst_testplan::planRead()
{
    // --check reads a plan offline: nothing is opened.
    {
        QTemporaryDir dir;
        // No -p is given, so the check has to do without a port. Neither step has a name, which
        // makes the listing show names made from the kind, such as "restore as found".
        const CtlRun good = rv42ctl({"test", "--check", writePlan(dir, planWith(R"({"kind": "identify"}, {"kind": "restore"})"))});
        QCOMPARE(good.code, 0);
        QVERIFY2(good.out.contains("a test plan, t revision 1: 2 steps") && good.out.contains("  2 restore as found"), qPrintable(good.out));
        // The faulty plan has a file name of its own, because the message must begin with the file
        // at fault.
        const CtlRun bad = rv42ctl({"test", "--check", writePlan(dir, planWith(R"({"kind": "identify", "x": 1})"), "bad.json")});
        QCOMPARE(bad.code, 2);
        QVERIFY2(bad.err.contains("bad.json: step 1 (identify): \"x\" is not a field"), qPrintable(bad.err));
        // The plan's name is shown as it stands, a "%3" in it too.
        const CtlRun named = rv42ctl({"test", "--check", writePlan(dir, planWith(R"({"kind": "identify"})").replace("\"name\": \"t\"", "\"name\": \"bench %3\""), "named.json")});
        // A "%3" in the name would be replaced by a later argument if the line were built by one
        // arg() after the other with the name put in early.
        QVERIFY2(named.out.contains("a test plan, bench %3 revision 1: 1 steps"), qPrintable(named.out));
    }
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("base.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(R"({"format": "rv42-backup", "version": 1, "parameters": {"in1.range": {"value": "0~10V"}}})");
    // Closed here so that the bytes are on disk when parsePlan reads the file for the configure
    // step.
    config.close();
    const QByteArray bytes = planWith(
        R"({"kind": "prompt", "text": "Wire OUT1 to IN1"},
           {"kind": "configure", "file": "base.json"},
           {"kind": "set", "values": {"out1.value": "5"}, "unit": "V"},
           {"kind": "measure", "parameter": "temperature", "high": 40},
           {"kind": "loop", "output": 1, "input": 1, "points": [0, 50, 100], "points-unit": "%", "tolerance": 0.5, "tolerance-unit": "%"},
           {"kind": "calibrate-output", "output": 2, "unit": "mA"},
           {"kind": "restore"})",
        R"(, "continue-on-failure": true)");
    // The folder of base.json is passed as the base, so the plan can name the file without a path.
    QString why;
    const auto plan = testplan::parsePlan(bytes, dir.path(), &why);
    QVERIFY2(plan, qPrintable(why));
    QCOMPARE(plan->steps.size(), 7);
    QVERIFY(plan->continueOnFailure);
    // The checksum is over the bytes as given, not over the parsed plan, so a change of white
    // space alone gives another one.
    QCOMPARE(plan->sha256, testplan::sha256Hex(bytes));
    // There is no step of kind "meter" in this plan; calibrate-output is the step that reads one.
    // A check for the kind "meter" alone would miss it.
    QVERIFY(plan->usesMeter());
    // Defaults and names made from what a step does.
    const auto &measure = plan->steps[3].as<testplan::MeasureFields>();
    QCOMPARE(measure.count, 1);
    QCOMPARE(plan->steps[3].name, QStringLiteral("temperature"));
    QCOMPARE(measure.limits.high, std::optional<double>(40));
    // A limit that is left out is empty and not 0: with 0 a temperature below zero would fail a
    // plan that set only "high".
    QVERIFY(!measure.limits.low);
    const auto &set = plan->steps[2].as<testplan::SetFields>();
    QCOMPARE(set.values.size(), 1);
    QCOMPARE(set.values.first().second, quint16(8000)); // 5 V: 16000 counts to 10 V, as the window writes
    const auto &loop = plan->steps[4].as<testplan::LoopFields>();
    QVERIFY(loop.pointsInPercent && loop.toleranceInPercent);
    QCOMPARE(loop.settleMs, 200);
    QCOMPARE(plan->steps[4].name, QStringLiteral("out1 to in1"));
    const auto &calibrate = plan->steps[5].as<testplan::CalibrateFields>();
    QCOMPARE(calibrate.unit, testplan::OutputUnit::Milliamps);
    QCOMPARE(calibrate.tries, 8);
    // the configuration file, read once when the plan was checked
    QVERIFY(plan->steps[1].as<testplan::ConfigurationFields>().backup);
}

// A plan that passes exits 0; one limit that fails exits 1, names the step with its value and
// limits, stops the plan (the next measurement is not taken) and still runs its restore.
void tst_testplan::passAndFailingLimit()
{
    // One simulator serves both runs. The first plan ends with a restore, so the second finds the
    // ranges as they were before the first.
    Bench bench;
    QVERIFY(bench.sim.ok() && !bench.meter.isEmpty());
    QTemporaryDir dir;
    // Only the upper limit differs between the runs. The static simulator reads 25.3 °C, which
    // passes with 10..45 and fails with 10..20.
    const QString measure = QStringLiteral(R"({"kind": "measure", "parameter": "temperature", "count": 3, "low": 10, "high": %1})");
    CtlRun run = runTest(bench, dir, planWith(QString(Ranges) + ", " + measure.arg(45) + R"(, {"kind": "restore"})"));
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains("2 measure temperature: 25.3 °C (3 samples, 25.3..25.3), limits 10..45 °C: pass"), qPrintable(run.out));
    QVERIFY(run.out.contains("\nPASS\n"));

    // A folder of its own for the second run, so that its index holds a heading and one row.
    QTemporaryDir failing;
    // Step 3 has a limit far above what in1 reads, so it would pass if it were taken. That it ends
    // as skipped therefore comes from step 2, as the plan does not set "continue-on-failure".
    run = runTest(bench, failing,
                  planWith(QString(Ranges) + ", " + measure.arg(20) + R"(, {"kind": "measure", "parameter": "in1.reading", "high": 1000}, {"kind": "restore"})"));
    QCOMPARE(run.code, 1);
    QVERIFY2(run.out.contains("2 measure temperature: 25.3 °C (3 samples, 25.3..25.3), limits 10..20 °C: fail"), qPrintable(run.out));
    QVERIFY(run.out.contains("FAIL: step 2 (temperature): 25.3 °C"));
    const Kept k = keptRun(failing.filePath("records"));
    QCOMPARE(k.record["outcome"].toString(), QStringLiteral("FAIL"));
    QCOMPARE(stepOf(k, 2)["outcome"].toString(), QStringLiteral("fail"));
    const QJsonObject m = stepOf(k, 2)["measurements"].toArray().first().toObject();
    QCOMPARE(m["value"].toDouble(), 25.3);
    QCOMPARE(m["high"].toDouble(), 20.0);
    QCOMPARE(stepOf(k, 3)["outcome"].toString(), QStringLiteral("skipped"));
    QCOMPARE(stepOf(k, 4)["outcome"].toString(), QStringLiteral("pass")); // the restore ran
    // The ranges are back as found.
    const CtlRun ranges = rv42ctl({"-p", bench.sim.port(), "get", "in1.range", "in5.range"});
    // in1.range is the one that proves the restore: the plan set it to 0~10V. in5.range was set to
    // 4~20mA, the value it already had, so it reads the same either way.
    QVERIFY2(ranges.out.contains("in1.range  4~20mA") && ranges.out.contains("in5.range  4~20mA"), qPrintable(ranges.out));
    // The record and its index row: the row's sha256 is the record file's.
    QCOMPARE(k.record["module"].toObject()["identity"].toInt(), 2571);
    QCOMPARE(k.record["operator"].toString(), QStringLiteral("Li"));
    QVERIFY(k.file.startsWith(QLatin1String("2571-")));
    QCOMPARE(k.indexLines.size(), 2);
    // The row is built here from the file's real name and bytes, so an index written with another
    // checksum or for another file does not match. Only the beginning is compared, because the
    // rest of the row varies from run to run.
    QVERIFY(k.indexLines.at(1).startsWith(k.file + "," + testplan::sha256Hex(k.bytes) + ",2571,1,t,1,FAIL,"));
}

// Inside a limit, but within the marginal band of it: marginal, which passes.
void tst_testplan::marginal()
{
    Bench bench;
    QVERIFY(bench.sim.ok());
    QTemporaryDir dir;
    // With an upper limit of 26 and a band of 1, values from 25 to 26 are marginal. The
    // simulator's 25.3 is 0.7 below the limit: inside it, and inside the band.
    const CtlRun run = runTest(bench, dir, planWith(R"({"kind": "measure", "parameter": "temperature", "low": 10, "high": 26, "marginal": 1})"));
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains("limits 10..26 °C: marginal"), qPrintable(run.out));
    const Kept k = keptRun(dir.filePath("records"));
    QCOMPARE(k.record["outcome"].toString(), QStringLiteral("PASS"));
    // The record keeps the band itself beside the outcome, so a reader can work out again why the
    // value was called marginal.
    QCOMPARE(stepOf(k, 1)["measurements"].toArray().first().toObject()["marginal"].toDouble(), 1.0);
}

// The trim has to undo the gain, so its sign is opposite. A gain of 0.977 needs a factor of
// 1/0.977 = 1.0235, more than the error of 2.3 %, which is why 24 is expected and not 23; a gain
// of 1.017 needs 0.9833, which gives -17. The rows cover both signs and both units.
void tst_testplan::calibrationConverges_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("output");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("trim");
    QTest::newRow("+1.7 % in V") << "out1=1.7" << 1 << "V" << -17;
    QTest::newRow("-2.3 % in mA") << "out2=-2.3" << 2 << "mA" << 24;
    QTest::newRow("-2.3 % in V") << "out1=-2.3" << 1 << "V" << 24;
}

// The trim converges from the two measured points, whatever the gain error's sign; the as-left
// error is within the tolerance, and the output is back at its value as found.
void tst_testplan::calibrationConverges()
{
    QFETCH(QString, error);
    QFETCH(int, output);
    QFETCH(QString, unit);
    QFETCH(int, trim);
    SimProcess sim({"--static", "--output-error", error, "--meter", "127.0.0.1:0"});
    const QString meter = QStringLiteral("scpi://") + sim.readOutputLine().mid(6);
    QVERIFY(sim.ok());
    // The output gets a value that the calibration would hardly leave by chance, so that finding
    // 1234 afterwards shows that it was put back.
    QVERIFY(rv42ctl({"-p", sim.port(), "set", QStringLiteral("out%1.value=1234").arg(output)}).code == 0);
    QTemporaryDir dir;
    // The tolerance is half the ±0.1 % that a step without the field gets, which ties the result
    // to the exact trim in the row. No settling time is needed with a simulated output.
    const QString path = writePlan(dir, planWith(QStringLiteral(R"({"kind": "calibrate-output", "output": %1, "unit": "%2", "tolerance-percent": 0.05, "settle-ms": 0})")
                                                     .arg(output)
                                                     .arg(unit)
                                                     .toUtf8()));
    const CtlRun run = rv42ctl({"-p", sim.port(), "test", path, "--record", dir.filePath("r"), "--meter", meter});
    QCOMPARE(run.code, 0);
    const Kept k = keptRun(dir.filePath("r"));
    const QJsonObject c = stepOf(k, 1)["calibration"].toObject();
    QCOMPARE(c["as-found"].toObject()["trim"].toInt(), 0);
    QCOMPARE(c["as-left"].toObject()["trim"].toInt(), trim);
    QVERIFY(std::abs(c["as-left"].toObject()["error-percent"].toDouble()) <= 0.05);
    // Makes sure that there was an error to correct. Without this a simulator that ignored
    // --output-error would satisfy the tolerance check above.
    QVERIFY(std::abs(c["as-found"].toObject()["error-percent"].toDouble()) > 1.5);
    // Stricter than the default of 8 tries: a search that creeps towards the trim one count at a
    // time would get there too late and fail here.
    QVERIFY(c["tries"].toInt() <= 4);
    QCOMPARE(k.record["calibrations"].toArray().size(), 1);
    const CtlRun after = rv42ctl({"-p", sim.port(), "get", QStringLiteral("out%1.value").arg(output), QStringLiteral("out%1.calibration").arg(output)});
    // `get` pads names to the longest one asked for. "out1.calibration" has 16 characters and two
    // spaces follow, so "out1.value" with its 10 is followed by eight. Asking for other names
    // changes the spaces expected here.
    QVERIFY2(after.out.contains(QStringLiteral("out%1.value        1234").arg(output)), qPrintable(after.out));
    QVERIFY2(after.out.contains(QStringLiteral("out%1.calibration  %2").arg(output).arg(trim)), qPrintable(after.out));
}

// A gain error beyond the trim's reach: FAIL, and the trim left as found.
void tst_testplan::calibrationOutOfReach()
{
    SimProcess sim({"--static", "--output-error", "out1=16", "--meter", "127.0.0.1:0"});
    const QString meter = QStringLiteral("scpi://") + sim.readOutputLine().mid(6);
    QVERIFY(sim.ok());
    // The trim starts at 3 and not at 0, so "left as found" can be told from a trim that was reset
    // to zero.
    QVERIFY(rv42ctl({"-p", sim.port(), "set", "out1.calibration=3"}).code == 0);
    QTemporaryDir dir;
    const QString path = writePlan(dir, planWith(R"({"kind": "calibrate-output", "output": 1, "unit": "V", "settle-ms": 0, "tries": 6})"));
    const CtlRun run = rv42ctl({"-p", sim.port(), "test", path, "--record", dir.filePath("r"), "--meter", meter});
    // Exit 1 is a failed test, not an error: the meter and the port worked, but the output could
    // not be brought within the tolerance. The step sets none, so the message shows the default of
    // ±0.1 %.
    QCOMPARE(run.code, 1);
    QVERIFY2(run.out.contains("did not come within ±0.1 %") && run.out.contains("the trim is left as found (3,"), qPrintable(run.out));
    const QJsonObject c = stepOf(keptRun(dir.filePath("r")), 1)["calibration"].toObject();
    QCOMPARE(c["outcome"].toString(), QStringLiteral("fail"));
    QCOMPARE(c["as-left"].toObject()["trim"].toInt(), 3);
    QVERIFY(rv42ctl({"-p", sim.port(), "get", "out1.calibration"}).out.contains("out1.calibration  3"));
}

// Points in % of the input's range and in mA, against the input's physical limits; a point
// that the input reads wrong (its limits changed behind the plan's back) fails by name.
void tst_testplan::loopCheck()
{
    // The bench's outputs are off by +1.7 % and -2.3 %, more than the 0.5 that the loops allow.
    // The first plan therefore calibrates both outputs before its loops, and the loops pass only
    // if those trims are in effect.
    Bench bench;
    QVERIFY(bench.sim.ok());
    QTemporaryDir dir;
    CtlRun run = runTest(bench, dir, planWith(QString(Ranges) + R"(,
        {"kind": "calibrate-output", "output": 1, "unit": "V", "settle-ms": 0},
        {"kind": "calibrate-output", "output": 2, "unit": "mA", "settle-ms": 0},
        {"kind": "loop", "output": 1, "input": 1, "points": [0, 50, 100], "points-unit": "%", "settle-ms": 0, "tolerance": 0.5, "tolerance-unit": "%"},
        {"kind": "loop", "output": 2, "input": 5, "points": [4, 12, 20], "points-unit": "mA", "settle-ms": 0, "tolerance": 0.5,
         "reading-unit": "%"})"));
    QCOMPARE(run.code, 0);
    Kept k = keptRun(dir.filePath("records"));
    const QJsonArray points = stepOf(k, 5)["measurements"].toArray();
    QCOMPARE(points.size(), 3);
    // Each point is a measurement with a name made of the input and the point in the plan's own
    // unit, so that a failure can be found by name.
    QCOMPARE(points.at(1).toObject()["name"].toString(), QStringLiteral("in5 at 12 mA"));
    // The readings in the unit that the plan gives the input's physical range.
    for (const QJsonValue &point : points)
        QCOMPARE(point.toObject()["unit"].toString(), QStringLiteral("%"));
    // The value expected is worked out from the input's range and limits: (12 - 4) / 16 of the way
    // from 0 to 100 is 50.
    QCOMPARE(points.at(1).toObject()["expected"].toDouble(), 50.0); // 12 mA on 4~20mA, limits 0..100
    QVERIFY(std::abs(points.at(1).toObject()["value"].toDouble() - 50.0) <= 0.5);

    // Without the calibration, out1's +1.7 % reads 50.8 at half scale: beyond ±0.5 % of the span.
    QTemporaryDir uncalibrated;
    // The trim is set to 0 by the plan, so the result does not depend on what the first run left.
    // The gain error shows only at the second point: 0 V times 1.017 is still 0 V, while 5 V
    // becomes 5.085 V.
    run = runTest(bench, uncalibrated, planWith(QString(Ranges) + R"(,
        {"kind": "set", "values": {"out1.calibration": "0"}},
        {"kind": "loop", "output": 1, "input": 1, "points": [0, 50], "points-unit": "%", "settle-ms": 0, "tolerance": 0.5, "tolerance-unit": "%"})"));
    QCOMPARE(run.code, 1);
    QVERIFY2(run.out.contains("in1 at 50 % (5 V): 50.8, expected 50, limits 49.5..50.5: fail"), qPrintable(run.out));
}

void tst_testplan::meterAnswers_data()
{
    // A meter's answer as a reading, or why there is none; a meter's control characters are
    // shown as \xNN, never sent to the terminal raw.
    QTest::addColumn<bool>("current");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<double>("value"); // NaN: none
    QTest::addColumn<QString>("error");
    // NaN stands for "no value" in this table, because the column holds plain doubles. It is not
    // equal to itself, so the test asks std::isnan and compares numbers only when there is one.
    const double none = std::nan("");
    QTest::newRow("volts") << false << QByteArray("+5.00012E+00") << 5.00012 << "";
    // The meter answers in amperes and a current is wanted in milliamperes: -1.23e-3 times 1000 is
    // -1.23.
    QTest::newRow("amperes in mA") << true << QByteArray("-1.23e-3") << -1.23 << "";
    QTest::newRow("white space around") << false << QByteArray(" 12.5 \r") << 12.5 << "";
    // 9.9E37 is a number that parses, but SCPI meters send it for an overload. It has to be
    // recognised before it is taken for a reading.
    QTest::newRow("over range") << false << QByteArray("9.9E37") << none
                                << "the meter is over range (\"9.9E37\" to MEAS:VOLT:DC?)";
    // The backslash at the end is shown as \x5c too, so that a backslash in the message can only
    // be the start of an escape and the meter's bytes can be told exactly.
    QTest::newRow("control characters") << false << QByteArray("\x1b[2J5\\") << none
                                        << "the meter answered \"\\x1b[2J5\\x5c\" to MEAS:VOLT:DC?, which is not a number";
    // An answer of 100 characters is cut to 60 and an ellipsis, which keeps a meter's garbage from
    // filling the message.
    QTest::newRow("long garbage") << true << QByteArray(100, 'x') << none
                                  << "the meter answered \"" + QString(60, 'x') + "…\" to MEAS:CURR:DC?, which is not a number";
}

void tst_testplan::meterAnswers()
{
    QFETCH(bool, current);
    QFETCH(QByteArray, answer);
    QFETCH(double, value);
    QFETCH(QString, error);
    // scpiReading is given the text alone, so the cases need no meter. The quantity decides both
    // the factor and the command that the messages quote.
    const auto r = testplan::scpiReading(current ? testplan::Meter::Quantity::Current : testplan::Meter::Quantity::Voltage,
                                         answer);
    QCOMPARE(r.error, error);
    QCOMPARE(r.value.has_value(), !std::isnan(value));
    if (r.value)
        QCOMPARE(*r.value, value);
}

// Three ways to lose a meter: its connection ends, it answers with something that is no number, or
// it says nothing. The last one waits out the full 5000 ms, so this row takes longer than the
// others.
void tst_testplan::meterLost_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said");
    QTest::newRow("goes away") << "close-after=3" << "the meter scpi://";
    QTest::newRow("answers garbage") << "garbage" << "which is not a number";
    QTest::newRow("does not answer") << "silent" << "did not answer MEAS:VOLT:DC?: no answer within 5000 ms";
}

// A meter that goes away or answers garbage mid-plan ends the run as ERROR (exit 3), with the
// output it drove back at its value as found and the record written.
void tst_testplan::meterLost()
{
    QFETCH(QString, fault);
    QFETCH(QString, said);
    Bench bench({"--meter-fault", fault});
    QVERIFY(bench.sim.ok());
    // A value other than the ones the plan writes, so that the 777 read at the end can only come
    // from the run putting the output back.
    QVERIFY(rv42ctl({"-p", bench.sim.port(), "set", "out1.value=777"}).code == 0);
    QTemporaryDir dir;
    // The limits are a volt to either side, far wider than out1's error of 1.7 % (5 V reads about
    // 5.085 V). A step can then end the run only because of the meter, not because of a limit.
    const CtlRun run = runTest(bench, dir, planWith(R"(
        {"kind": "meter", "output": 1, "unit": "V", "set": 5, "settle-ms": 0, "low": 4, "high": 6},
        {"kind": "meter", "output": 1, "unit": "V", "set": 8, "settle-ms": 0, "low": 7, "high": 9},
        {"kind": "meter", "output": 1, "unit": "V", "set": 2, "settle-ms": 0, "low": 1, "high": 3})"));
    // Exit 3 means that the test could not be carried out. It differs from 1, a measured failure,
    // so a script can tell a bad module from a bad bench.
    QCOMPARE(run.code, 3);
    QVERIFY2(run.out.contains(said), qPrintable(run.out));
    const Kept k = keptRun(dir.filePath("records"));
    QCOMPARE(k.record["outcome"].toString(), QStringLiteral("ERROR"));
    QVERIFY(k.record["outputs-restored"].toBool());
    QVERIFY(rv42ctl({"-p", bench.sim.port(), "get", "out1.value"}).out.contains("out1.value  777"));
}

// The port lost mid-plan (a device server's connection cut): ERROR (exit 3); the port is opened
// again to put the output back, and the record says it was.
void tst_testplan::portLost()
{
    SimProcess sim({"--static", "--tcp", "127.0.0.1:0", "--meter", "127.0.0.1:0"});
    QVERIFY(sim.ok());
    const QString meter = QStringLiteral("scpi://") + sim.readOutputLine().mid(6);
    // The port's name ends in ":" and the number, so the last section between colons is the number
    // that the relay connects to.
    const quint16 target = quint16(sim.port().section(QLatin1Char(':'), -1).toUInt());
    QVERIFY(rv42ctl({"-p", sim.port(), "set", "out1.value=777"}).code == 0);
    // Requests: the identity, out1.value as found, its first write; the cut comes at the second.
    Relay relay(target, 4);
    QTemporaryDir dir;
    const QString path = writePlan(dir, planWith(R"(
        {"kind": "meter", "output": 1, "unit": "V", "set": 5, "settle-ms": 0, "low": 4, "high": 6},
        {"kind": "meter", "output": 1, "unit": "V", "set": 8, "settle-ms": 0, "low": 7, "high": 9})"));
    // The module is reached through the relay but the meter directly, so meter readings do not
    // count among the relay's requests. Without retries a lost request is not sent again, which
    // keeps the count that decides the moment of the cut as written above.
    auto proc = startRv42ctl({"-p", QStringLiteral("tcp://127.0.0.1:%1").arg(relay.port()), "test", path, "--record",
                              dir.filePath("r"), "--meter", meter, "--retries", "0"});
    // The wait must run this thread's event loop, because the relay lives in it. A call that
    // blocked until the program ended would leave the relay idle, and the program without answers.
    QTRY_VERIFY_WITH_TIMEOUT(proc->state() == QProcess::NotRunning, 60000);
    const QString out = QString::fromUtf8(proc->readAllStandardOutput());
    QCOMPARE(proc->exitCode(), 3);
    QVERIFY2(out.contains("ERROR: step 2") && out.contains("the port went away"), qPrintable(out));
    // The first connection is the run's own and the second the one opened to put the output back;
    // the relay cuts only the first.
    QCOMPARE(relay.connections(), 2);
    const Kept k = keptRun(dir.filePath("r"));
    QCOMPARE(k.record["outcome"].toString(), QStringLiteral("ERROR"));
    QVERIFY(k.record["outputs-restored"].toBool());
    // Asks the simulator directly and not through the relay, so the value does not depend on the
    // connection under test.
    QVERIFY(rv42ctl({"-p", sim.port(), "get", "out1.value"}).out.contains("out1.value  777"));
}

// SCPI over a serial port: a meter on RS-232 answers line by line on a pseudo-terminal here.
void tst_testplan::meterOnASerialPort()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    std::atomic<bool> done{false};
    // The meter's side needs a thread of its own, as open() and measure() below block this one
    // while they wait for answers.
    std::thread meter([&] {
        QByteArray in;
        while (!done) {
            in += pty.readAvailable();
            // A line may arrive in pieces. Bytes without a line end stay in the buffer until the
            // rest has come, and the short sleep keeps the loop from taking a whole processor.
            const qsizetype end = in.indexOf('\n');
            if (end < 0) {
                QThread::msleep(2);
                continue;
            }
            // trimmed() drops a carriage return as well, so the comparison holds whichever line
            // end the program sends.
            const QByteArray line = in.left(end).trimmed();
            in.remove(0, end + 1);
            if (line == "*IDN?")
                pty.write("PTY-DMM,0,1\r\n");
            else if (line == "MEAS:VOLT:DC?")
                pty.write("+1.25000E+00\r\n");
            else if (line == "MEAS:CURR:DC?")
                pty.write("OVLD\n");
        }
    });
    QString why, identity;
    // No operator is passed: a serial meter answers by itself, unlike the "manual" one, which asks
    // for its readings.
    auto m = testplan::makeMeter(QStringLiteral("serial:%1,9600").arg(pty.slavePath()), nullptr, &why);
    QVERIFY2(m, qPrintable(why));
    // The result is kept and checked only after the thread has been joined. A QVERIFY that fails
    // returns at once, and destroying a std::thread that is still running ends the whole process.
    const bool opened = m->open(&identity, &why);
    const testplan::Meter::Reading volts = m->measure(testplan::Meter::Quantity::Voltage, QStringLiteral("out1"));
    const testplan::Meter::Reading amps = m->measure(testplan::Meter::Quantity::Current, QStringLiteral("out1"));
    m->close();
    // The thread looks at this flag on every turn of its loop, so it ends soon after; only then
    // can it be joined without waiting for ever.
    done = true;
    meter.join();
    QVERIFY2(opened, qPrintable(why));
    QCOMPARE(identity, QStringLiteral("PTY-DMM,0,1"));
    QCOMPARE(volts.value, std::optional<double>(1.25));
    // The answer "OVLD" ends in a bare line feed while the others end in CR LF, so both line ends
    // are covered. It gives no value and an error that quotes it.
    QVERIFY(!amps.value);
    QVERIFY2(amps.error.contains("\"OVLD\" to MEAS:CURR:DC?, which is not a number"), qPrintable(amps.error));
    QCOMPARE(m->kind(), QStringLiteral("serial"));
}

// Each row has one fault, in the plan or in the options, with the exit code and words expected.
// Code 2 stands for input that can be judged offline, code 3 for a meter that had to be tried and
// could not be reached.
void tst_testplan::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    const QByteArray meterPlan = planWith(R"({"kind": "meter", "output": 1, "unit": "V", "low": 1})");
    const QByteArray measure = planWith(R"({"kind": "measure", "parameter": "temperature", "high": 40})");
    QTest::newRow("a plan with a fault") << planWith(R"({"kind": "measure", "parameter": "temperature"})") << QStringList{}
                                         << 2 << "step 1 (measure): needs its limits";
    // An empty --record is the fault under test here; its presence in the options keeps the test
    // from adding a folder of its own.
    QTest::newRow("no record folder") << measure << QStringList{"--record", ""} << 2 << "no record folder";
    QTest::newRow("a meter the plan needs") << meterPlan << QStringList{} << 2 << "the plan reads a meter";
    QTest::newRow("a meter named wrong") << meterPlan << QStringList{"--meter", "dmm://x"} << 2 << "names no meter";
    QTest::newRow("a --dut that is no identity") << measure << QStringList{"--dut", "A-17"} << 2 << "--dut \"A-17\" is not an identity";
    // The name is well formed, but no meter is expected to listen on port 1 of this machine, so
    // the connection is refused at once and no time limit has to pass.
    QTest::newRow("a meter that is not there") << meterPlan << QStringList{"--meter", "scpi://127.0.0.1:1"} << 3
                                               << "the meter scpi://127.0.0.1:1: connection refused";
}

// Bad input is refused with exit 2 (3 for a meter that cannot be reached) before anything goes
// to the module, and no record is kept; --check reads the plan offline.
void tst_testplan::refusedBeforeAnythingIsSent()
{
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, said);
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    const QString path = writePlan(dir, plan);
    QStringList args{"-p", sim.port(), "test", path};
    // Added only when the row does not bring its own, since a second --record would hide what the
    // row is about.
    if (!options.contains("--record"))
        args << "--record" << dir.filePath("r");
    const CtlRun run = rv42ctl(args + options);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // The simulator counts the frames that reach it, reads included, so this is stricter than
    // "nothing was written".
    QCOMPARE(sim.framesReceived(), 0);
    // Not even the folder may be made, as an empty one would look like a run whose record was
    // lost.
    QVERIFY(!QFileInfo::exists(dir.filePath("r")));
}

// A module that is not the one expected: ERROR before anything is written.
void tst_testplan::wrongModuleWritesNothing()
{
    Bench bench;
    QVERIFY(bench.sim.ok());
    QTemporaryDir dir;
    const CtlRun run = runTest(bench, dir, planWith(QString(Ranges) + R"(, {"kind": "meter", "output": 1, "unit": "V", "set": 5, "low": 4})"),
                               {"--dut", "2572"});
    // This error exits with 1, unlike a lost meter or port with 3: the bench works, but the module
    // on it is the wrong one.
    QCOMPARE(run.code, 1);
    QVERIFY2(run.out.contains("the module's identity is 2571, not the 2572 expected; nothing was written"), qPrintable(run.out));
    // Looks in the simulator's log for requests to address 01 with Modbus function 06 or 10
    // (hexadecimal), which write one register or several. Reads are allowed, as the identity has
    // to be read before it can be compared.
    QCOMPARE(bench.sim.log().count(QRegularExpression(QStringLiteral("RX 01 (06|10) "))), 0);
    const Kept k = keptRun(dir.filePath("records"));
    QCOMPARE(k.record["outcome"].toString(), QStringLiteral("ERROR"));
    // The record keeps the fact beside its words, and names no option of the command line.
    QVERIFY2(!k.bytes.contains("--dut"), k.bytes.constData());
    const QJsonObject reason = k.record["reason"].toObject();
    // Kind, identity found and identity expected are stored as separate fields, so a program can
    // use them without taking the sentence apart. The one found is a number; the one expected
    // stays the text that was given.
    QCOMPARE(reason["kind"].toString(), QStringLiteral("identity-mismatch"));
    QCOMPARE(reason["identity"].toInt(), 2571);
    QCOMPARE(reason["expected"].toString(), QStringLiteral("2572"));
    QCOMPARE(k.record["module"].toObject()["expected-identity"].toString(), QStringLiteral("2572"));
    QCOMPARE(stepOf(k, 1)["outcome"].toString(), QStringLiteral("skipped"));
}

// Ctrl-C at a prompt: ABORTED (exit 130), the outputs back, the record written.
void tst_testplan::interrupted()
{
    Bench bench;
    QVERIFY(bench.sim.ok());
    QTemporaryDir dir;
    // The output is driven before the prompt, so there is something to put back at the moment of
    // the interrupt. 12 mA with an error of -2.3 % is about 11.7 mA, inside the limits, so step 1
    // passes.
    const QString path = writePlan(dir, planWith(R"(
        {"kind": "meter", "output": 2, "unit": "mA", "set": 12, "settle-ms": 0, "low": 11, "high": 13},
        {"kind": "prompt", "text": "Move the meter to OUT1"},
        {"kind": "measure", "parameter": "temperature", "high": 40})"));
    auto proc = startRv42ctl({"-p", bench.sim.port(), "test", path, "--record", dir.filePath("r"), "--meter", bench.meter});
    QByteArray said;
    // The text is collected over many reads, as the prompt may come in pieces. The wait also ends
    // when the program has stopped, so an early exit shows at once in the next check and not after
    // 30 s.
    QTRY_VERIFY_WITH_TIMEOUT((said += proc->readAllStandardError()).contains("Move the meter to OUT1") || proc->state() != QProcess::Running, 30000);
    QCOMPARE(proc->state(), QProcess::Running);
    ::kill(pid_t(proc->processId()), SIGINT);
    QVERIFY(proc->waitForFinished(30000));
    // 130 is 128 plus 2, the number of SIGINT: the code that shells use for a program ended by
    // Ctrl-C.
    QCOMPARE(proc->exitCode(), 130);
    const QString out = QString::fromUtf8(proc->readAllStandardOutput());
    QVERIFY2(out.contains("ABORTED"), qPrintable(out));
    const Kept k = keptRun(dir.filePath("r"));
    QCOMPARE(k.record["outcome"].toString(), QStringLiteral("ABORTED"));
    QCOMPARE(stepOf(k, 1)["outcome"].toString(), QStringLiteral("pass"));
    QCOMPARE(stepOf(k, 2)["outcome"].toString(), QStringLiteral("aborted"));
    QCOMPARE(stepOf(k, 3)["outcome"].toString(), QStringLiteral("skipped"));
    QVERIFY(k.record["outputs-restored"].toBool());
    // The test did not set out2 beforehand, so the value to go back to is the simulator's starting
    // value, 0.
    QVERIFY(rv42ctl({"-p", bench.sim.port(), "get", "out2.value"}).out.contains("out2.value  0"));
}

// `how` says what ends the run and `sim` holds extra options for the simulator; only the lost
// meter needs any.
void tst_testplan::endedEarlyPutsBackEverySetting_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Ctrl-C in the middle of a step") << "sigint" << QStringList{} << 130 << "ABORTED";
    QTest::newRow("q at a prompt") << "q" << QStringList{} << 130 << "ABORTED";
    QTest::newRow("the meter goes away") << "meter" << QStringList{"--meter-fault", "close-after=2"} << 3 << "ERROR";
}

// A run that ends early (Ctrl-C, a q, an error) puts back every setting its plan changed, not
// only the outputs, though the plan has no restore step; the record names each. A trim set by
// the plan goes back too.
void tst_testplan::endedEarlyPutsBackEverySetting()
{
    QFETCH(QString, how);
    QFETCH(QStringList, sim);
    QFETCH(int, code);
    QFETCH(QString, outcome);
    Bench bench(sim);
    QVERIFY(bench.sim.ok());
    const QString before = benchAsFound(bench.sim.port());
    // An empty text means that the settings could not be made; it would then be compared with
    // itself in spirit only, so the test stops here.
    QVERIFY(before.contains("in2.mode"));
    QTemporaryDir dir;
    const QString path = writePlan(dir, planWith(QString(ChangeEverything) + R"(,
        {"kind": "meter", "output": 1, "unit": "V", "set": 5, "settle-ms": 0, "low": 4, "high": 6},
        {"kind": "prompt", "text": "Move the probe"},
        {"kind": "meter", "output": 1, "unit": "V", "set": 8, "settle-ms": 0, "low": 7, "high": 9},
        {"kind": "measure", "parameter": "temperature", "count": 300, "interval-ms": 100, "high": 60})"));
    auto proc = startRv42ctl({"-p", bench.sim.port(), "test", path, "--record", dir.filePath("r"), "--meter", bench.meter});
    // The answer is written before the prompt appears and waits in the pipe. For "q" the run ends
    // at step 3; an empty line confirms the prompt and lets the run go on to step 4.
    proc->write(how == QLatin1String("q") ? "q\n" : "\n");
    proc->closeWriteChannel();
    if (how == QLatin1String("sigint")) {
        // In the middle of the measurement, which takes 30 s.
        QByteArray out;
        // The line of step 4 shows that the run has got past it and into step 5, whose 300 samples
        // at 100 ms leave plenty of time for the signal to arrive in the middle.
        QTRY_VERIFY_WITH_TIMEOUT((out += proc->readAllStandardOutput()).contains("\n4 meter") || proc->state() != QProcess::Running, 60000);
        QCOMPARE(proc->state(), QProcess::Running);
        ::kill(pid_t(proc->processId()), SIGINT);
    }
    QVERIFY(proc->waitForFinished(60000));
    QCOMPARE(proc->exitCode(), code);
    const Kept k = keptRun(dir.filePath("r"));
    QCOMPARE(k.record["outcome"].toString(), outcome);
    QCOMPARE(rv42ctl(QStringList{"-p", bench.sim.port(), "get"} + benchNames()).out, before);
    QVERIFY(k.record["outputs-restored"].toBool());
    QStringList names = benchNames();
    names.sort();
    // Compared with all the names, sorted on both sides: a setting missing from the record fails
    // the test as much as one listed without having been changed.
    QCOMPARE(putBackIn(k.record, true), names);
    QCOMPARE(putBackIn(k.record, false), QStringList{});
}

// The job's stop (the window's 停止) in the middle of a step: the same.
void tst_testplan::jobStopPutsBackEverySetting()
{
    Bench bench;
    QVERIFY(bench.sim.ok());
    const QString before = benchAsFound(bench.sim.port());
    QVERIFY(before.contains("in2.mode"));
    QString why;
    const auto plan = testplan::parsePlan(planWith(QString(ChangeEverything) + R"(,
        {"kind": "meter", "output": 1, "unit": "V", "set": 5, "settle-ms": 0, "low": 4, "high": 6},
        {"kind": "restore"})"), QDir::tempPath(), &why);
    QVERIFY2(plan, qPrintable(why));
    // The stop comes while the meter step waits for its reading, its output written.
    std::atomic<bool> stop{false};
    // Takes the place of a person at the window. Since the manual meter asks here for its reading,
    // the stop falls at the same point in each run, after the output was written, with no timing
    // involved.
    struct StopAtReading : testplan::Operator
    {
        // A pointer member, because a local class cannot use the local variables of the function
        // around it.
        std::atomic<bool> *stop;
        bool confirm(const QString &) override { return true; }
        std::optional<double> reading(const QString &, const QString &) override
        {
            *stop = true;
            return std::nullopt;
        }
    } op;
    op.stop = &stop;
    auto meter = testplan::makeMeter(QStringLiteral("manual"), &op, &why);
    QVERIFY(meter);
    // Gives the simulator's port the number 7 through the environment, so that the port::of(7)
    // below opens it. It must be set before open().
    qputenv("RV42_PORTS", ("COM7=" + bench.sim.port()).toLocal8Bit());
    master::RtuMaster m;
    QVERIFY(m.open(port::of(7), {9600, 0, 1}).ok());
    // The same flag that the operator sets is handed to the run, which ends as aborted once it is
    // true.
    const testplan::Record r = testplan::run(*plan, {}, m, meter.get(), op, &stop).record;
    // Closed before rv42ctl is started below, so that two programs do not use the same line at
    // once.
    m.close();
    QCOMPARE(r.outcome, testplan::RunOutcome::Aborted);
    QCOMPARE(r.steps[1].outcome, testplan::Outcome::Aborted);
    // `steps` counts from 0, so this is the plan's third step, the restore. It was skipped, so the
    // settings went back through the end of the run and not through that step.
    QCOMPARE(r.steps[2].outcome, testplan::Outcome::Skipped);
    QCOMPARE(rv42ctl(QStringList{"-p", bench.sim.port(), "get"} + benchNames()).out, before);
    QVERIFY(r.outputsRestored);
    QStringList names;
    for (const testplan::PutBack &b : r.putBack) {
        QVERIFY2(b.done, qPrintable(b.parameter + ": " + b.error));
        names.append(b.parameter);
    }
    names.sort();
    QStringList all = benchNames();
    all.sort();
    QCOMPARE(names, all);
}

// A device server's connection cut for good in the middle of a step: nothing can be put back,
// and the record names every setting left at the plan's value, and why.
void tst_testplan::cutForGoodSaysWhatStayed()
{
    SimProcess sim({"--static", "--tcp", "127.0.0.1:0"});
    QVERIFY(sim.ok());
    QVERIFY(!benchAsFound(sim.port()).isEmpty());
    // A count that the test does not come near, so the relay passes everything on until
    // cutForGood() is called.
    Relay relay(quint16(sim.port().section(QLatin1Char(':'), -1).toUInt()), 1 << 30);
    QTemporaryDir dir;
    const QString path = writePlan(dir, planWith(QString(ChangeEverything) + R"(,
        {"kind": "measure", "parameter": "temperature", "count": 300, "interval-ms": 100, "high": 60},
        {"kind": "restore"})"));
    auto proc = startRv42ctl({"-p", QStringLiteral("tcp://127.0.0.1:%1").arg(relay.port()), "test", path, "--record",
                              dir.filePath("r"), "--retries", "0"});
    QByteArray out;
    // The line for step 1 shows that all settings have been written. Step 2 then samples for about
    // 30 s, so the cut falls while it reads the module.
    QTRY_VERIFY_WITH_TIMEOUT((out += proc->readAllStandardOutput()).contains("\n1 set") || proc->state() != QProcess::Running, 60000);
    relay.cutForGood();
    QTRY_VERIFY_WITH_TIMEOUT(proc->state() == QProcess::NotRunning, 60000);
    QCOMPARE(proc->exitCode(), 3);
    const QString err = QString::fromUtf8(proc->readAllStandardError());
    // Allows the settings in any order but requires in2.upper among them, and the reason in
    // brackets after the list.
    QVERIFY2(err.contains(QRegularExpression(QStringLiteral(
                 "the module is not left as found: not put back: [a-z0-9., ]*in2.upper[a-z0-9., ]* \\(the port went away and "
                 "could not be opened again\\)\n"))),
             qPrintable(err));
    const Kept k = keptRun(dir.filePath("r"));
    QCOMPARE(k.record["outcome"].toString(), QStringLiteral("ERROR"));
    QVERIFY(!k.record["outputs-restored"].toBool());
    QStringList changed = benchNames();
    // ChangeEverything leaves out1.value alone and this plan has no meter step, so it must not be
    // listed as left behind.
    changed.removeAll(QStringLiteral("out1.value")); // the plan wrote no output
    changed.sort();
    QCOMPARE(putBackIn(k.record, false), changed);
    for (const QJsonValue &v : k.record["put-back"].toArray())
        QCOMPARE(v.toObject()["error"].toString(), QStringLiteral("the port went away and could not be opened again"));
    // What the record says stayed did stay.
    QVERIFY(rv42ctl({"-p", sim.port(), "get", "in2.upper"}).out.contains("in2.upper  50"));
}

// The settings put back read back from the record as written; a record from before they were
// listed reads with none; a word no register holds is refused, naming its row.
void tst_testplan::putBackReadsBack()
{
    // The record is built by hand, with just the fields that the reader needs, so the reading and
    // writing of the list are tested without a run.
    testplan::Record r;
    r.planName = QStringLiteral("t");
    r.start = r.end = QDateTime::currentDateTimeUtc();
    r.outputsRestored = false;
    r.outcome = testplan::RunOutcome::Error; // a run whose module was not left as found
    master::Result timeout;
    timeout.error = master::Error::Timeout;
    // One row that went back, with neither error nor reason, and one that did not, with both. The
    // pair shows that an empty reason stays empty and that a full one keeps its kind, access and
    // error.
    r.putBack = {{QStringLiteral("in1.range"), 3, true, {}, {}},
                 {QStringLiteral("out1.value"), 777, false, QStringLiteral("no answer"),
                  testplan::Fact::request(testplan::Fact::Access::Write, {}, timeout)}};
    const QByteArray bytes = testplan::toJson(r);
    QString why;
    const auto back = testplan::fromJson(bytes, &why);
    QVERIFY2(back, qPrintable(why));
    QCOMPARE(back->putBack.size(), 2);
    QCOMPARE(back->putBack[1].parameter, QStringLiteral("out1.value"));
    QCOMPARE(back->putBack[1].raw, quint16(777));
    QVERIFY(back->putBack[0].done && !back->putBack[1].done);
    QCOMPARE(back->putBack[1].error, QStringLiteral("no answer"));
    QVERIFY(back->putBack[0].why.isNone());
    QCOMPARE(back->putBack[1].why.kind, testplan::Fact::Kind::RequestFailed);
    QCOMPARE(back->putBack[1].why.access, testplan::Fact::Access::Write);
    QCOMPARE(back->putBack[1].why.error, master::Error::Timeout);
    // Writing the record again must give the same bytes, which also covers fields that are not
    // compared one by one above.
    QCOMPARE(testplan::toJson(*back), bytes);

    QJsonObject old = QJsonDocument::fromJson(bytes).object();
    // Without the key the record looks like one from before the list was kept. It must be read
    // with an empty list and not refused.
    old.remove(QStringLiteral("put-back"));
    const auto older = testplan::fromJson(QJsonDocument(old).toJson(), &why);
    QVERIFY2(older, qPrintable(why));
    QVERIFY(older->putBack.isEmpty());

    // 70000 does not fit into 16 bits and would turn into 4464 if it were simply cut, so the
    // reader has to check the range first. The change is made on a copy. The message counts rows
    // from 1, so the second row is "put-back 2".
    QVERIFY(!testplan::fromJson(QByteArray(bytes).replace("\"raw\": 777", "\"raw\": 70000"), &why));
    QVERIFY2(why.contains("put-back 2: \"raw\" is not a register's word, 0 to 65535"), qPrintable(why));
}

// The README's example runs as it stands: its simulator's command line and its plan.
void tst_testplan::readmeExampleRuns()
{
    const QString readme = readTextFile(QStringLiteral(RV42_README));
    // The searches below start at this heading, so examples in earlier parts of the README are not
    // picked up.
    const qsizetype section = readme.indexOf(QLatin1String("### Test plans"));
    QVERIFY(section >= 0);
    const qsizetype simAt = readme.indexOf(QLatin1String("\n    rv42-sim "), section);
    const qsizetype planAt = readme.indexOf(QLatin1String("```json\n"), section);
    QVERIFY(simAt > 0 && planAt > 0);
    // "\n    rv42-sim " is 14 characters long, so the arguments start at simAt + 14 and run to the
    // end of that line. They are split at spaces, which means the README's command must not use
    // quoted arguments that contain one.
    QStringList args = readme.mid(simAt + 14, readme.indexOf(QLatin1Char('\n'), simAt + 1) - simAt - 14)
                           .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype link = args.indexOf(QStringLiteral("--link"));
    QVERIFY(link >= 0);
    args.remove(link, 2); // the fixture names its own link
    // Looked up after the removal above, which moves the later arguments forward by two.
    const qsizetype meterAt = args.indexOf(QStringLiteral("--meter"));
    QVERIFY(meterAt >= 0);
    args[meterAt + 1] = QStringLiteral("127.0.0.1:0"); // 5025 may be taken on a test machine
    const qsizetype planEnd = readme.indexOf(QLatin1String("\n```"), planAt + 8);
    // The opening "```json" and its line end are 8 characters, hence the + 8; the plan ends before
    // the line that closes the block.
    const QByteArray plan = readme.mid(planAt + 8, planEnd - planAt - 8).toUtf8();
    SimProcess sim(args);
    QVERIFY(sim.ok());
    const QString meter = QStringLiteral("scpi://") + sim.readOutputLine().mid(6);
    QTemporaryDir dir;
    auto proc = startRv42ctl({"-p", sim.port(), "test", writePlan(dir, plan, "final.json"), "--record", dir.filePath("runs"),
                              "--operator", "Li", "--meter", meter});
    // One empty line confirms each prompt. A prompt added to the README's plan needs another one
    // here, since the input is closed right after.
    proc->write("\n\n"); // the two prompts
    proc->closeWriteChannel();
    QVERIFY(proc->waitForFinished(120000));
    const QString out = QString::fromUtf8(proc->readAllStandardOutput());
    QVERIFY2(proc->exitCode() == 0, qPrintable(out + QString::fromUtf8(proc->readAllStandardError())));
    QVERIFY(out.contains("\nPASS\n"));
    const Kept k = keptRun(dir.filePath("runs"));
    QCOMPARE(k.record["calibrations"].toArray().size(), 2);
    // These counts belong to the README's plan and have to change along with it.
    QCOMPARE(k.record["steps"].toArray().size(), 11);
}

// Makes the main function with an application object, which the sockets, the processes and the
// waits with an event loop in these tests rely on.
QTEST_MAIN(tst_testplan)
#include "tst_testplan.moc"
