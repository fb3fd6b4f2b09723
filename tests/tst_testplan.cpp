// Test plans: every fault of a plan refused before anything is sent, naming the step, the field
// and what is wrong; runs of rv42ctl test against the simulator (limits, a marginal result, loop
// checks and calibration against the simulator's meter, a lost meter or port, Ctrl-C, a module
// that is not the one expected); the record and its index.

#include "job.h"
#include "plan.h"
#include "processes.h"
#include "record.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray planWith(const QString &steps, const QString &extra = {})
{
    return QStringLiteral(R"({"format": "rv42-test-plan", "version": 1, "name": "t", "revision": "1"%1, "steps": [%2]})")
        .arg(extra, steps)
        .toUtf8();
}

} // namespace

class tst_testplan : public QObject
{
    Q_OBJECT
private slots:
    void planRefused_data();
    void planRefused();
    void planRead();
};

void tst_testplan::planRefused_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QString>("error");
    const auto row = [](const char *name, const QByteArray &plan, const char *error) {
        QTest::newRow(name) << plan << QString::fromUtf8(error);
    };
    row("not JSON", "{\"format\": ", "not JSON");
    row("another format", R"({"format": "rv42-backup", "version": 1})", "\"format\" must be \"rv42-test-plan\"");
    row("another version", R"({"format": "rv42-test-plan", "version": 2, "name": "t", "revision": "1", "steps": []})",
        "\"version\" must be 1");
    row("no name", R"({"format": "rv42-test-plan", "version": 1, "revision": "1", "steps": [{"kind": "identify"}]})",
        "\"name\" must be the plan's name");
    row("no revision", R"({"format": "rv42-test-plan", "version": 1, "name": "t", "steps": [{"kind": "identify"}]})",
        "\"revision\" must be the plan's own version");
    row("unknown top field", planWith(R"({"kind": "identify"})", R"(, "stpes": 1)"), "\"stpes\" is not a field of a test plan");
    row("no steps", planWith(""), "\"steps\" must be a list of at least one step");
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
    row("marginal band too wide", planWith(R"({"kind": "measure", "parameter": "temperature", "low": 10, "high": 20, "marginal": 5})"),
        "\"marginal\" (5) leaves nothing between the limits");
    row("set: read-only", planWith(R"({"kind": "set", "values": {"in1.reading": "5"}})"),
        "step 1 (set): \"values.in1.reading\" cannot be written");
    row("set: link setting", planWith(R"({"kind": "set", "values": {"address": "5"}})"),
        "\"values.address\" is a link setting");
    row("set: bad value", planWith(R"({"kind": "set", "values": {"in1.range": "0~12V"}})"),
        "step 1 (set): \"values.in1.range\" cannot be \"0~12V\": ");
    row("set: empty", planWith(R"({"kind": "set", "values": {}})"), "step 1 (set): \"values\" must be an object");
    row("loop: output 3", planWith(R"({"kind": "loop", "output": 3, "input": 1, "points": [0], "points-unit": "%", "tolerance": 1})"),
        "step 1 (loop): \"output\" must be a whole number from 1 to 2, not 3");
    row("loop: no input", planWith(R"({"kind": "loop", "output": 1, "points": [0], "points-unit": "%", "tolerance": 1})"),
        "step 1 (loop): \"input\" is missing");
    row("loop: point beyond full scale", planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [0, 12], "points-unit": "V", "tolerance": 1})"),
        "\"points\" must hold numbers from 0 to 10 (V), not 12");
    row("loop: points unit", planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [0], "points-unit": "A", "tolerance": 1})"),
        "\"points-unit\" must be one of %, V, mA, not \"A\"");
    row("loop: no tolerance", planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [0], "points-unit": "%"})"),
        "\"tolerance\" is missing");
    row("loop: zero tolerance", planWith(R"({"kind": "loop", "output": 1, "input": 1, "points": [0], "points-unit": "%", "tolerance": 0})"),
        "\"tolerance\" must be more than 0");
    row("meter: no unit", planWith(R"({"kind": "meter", "output": 1, "low": 1})"), "step 1 (meter): \"unit\" is missing");
    row("meter: set beyond full scale", planWith(R"({"kind": "meter", "output": 1, "unit": "mA", "set": 21, "low": 1})"),
        "\"set\" must be a number from 0 to 20, not 21");
    row("calibrate: tries", planWith(R"({"kind": "calibrate-output", "output": 1, "unit": "V", "tries": 1})"),
        "step 1 (calibrate-output): \"tries\" must be a whole number from 2 to 32, not 1");
    row("configure without file", planWith(R"({"kind": "configure"})"), "step 1 (configure): \"file\" is missing");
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
    QFETCH(QByteArray, plan);
    QFETCH(QString, error);
    QString why;
    QVERIFY(!testplan::parsePlan(plan, QDir::tempPath(), &why));
    QVERIFY2(why.contains(error), qPrintable(why));
}

void tst_testplan::planRead()
{
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("base.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(R"({"format": "rv42-backup", "version": 1, "parameters": {"in1.range": {"value": "0~10V"}}})");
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
    QString why;
    const auto plan = testplan::parsePlan(bytes, dir.path(), &why);
    QVERIFY2(plan, qPrintable(why));
    QCOMPARE(plan->steps.size(), 7);
    QVERIFY(plan->continueOnFailure);
    QCOMPARE(plan->sha256, testplan::sha256Hex(bytes));
    QVERIFY(plan->usesMeter());
    // Defaults and names made from what a step does.
    const testplan::Step &measure = plan->steps[3];
    QCOMPARE(measure.count, 1);
    QCOMPARE(measure.name, QStringLiteral("temperature"));
    QCOMPARE(measure.limits.high, std::optional<double>(40));
    QVERIFY(!measure.limits.low);
    const testplan::Step &set = plan->steps[2];
    QCOMPARE(set.values.size(), 1);
    QCOMPARE(set.values.first().second, quint16(8000)); // 5 V: 16000 counts to 10 V, as the window writes
    const testplan::Step &loop = plan->steps[4];
    QVERIFY(loop.pointsInPercent && loop.toleranceInPercent);
    QCOMPARE(loop.settleMs, 200);
    QCOMPARE(loop.name, QStringLiteral("out1 to in1"));
    QCOMPARE(plan->steps[5].unit, testplan::OutputUnit::Milliamps);
    QCOMPARE(plan->steps[5].tries, 8);
    QVERIFY(!plan->steps[1].fileBytes.isEmpty());
}

QTEST_MAIN(tst_testplan)
#include "tst_testplan.moc"
