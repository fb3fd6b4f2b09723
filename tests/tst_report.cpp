// The reports made from a test record alone: the JUnit XML read back by junitparser, the
// certificate's HTML in both languages (escaped, self-contained, drawn by headless Chromium),
// its PDF from rv42-certificate (the same bytes every time, one A4 page through poppler's
// pdftoppm, its Chinese text through pdftotext) and rv42ctl report end to end.

#include "record.h"
#include "report.h"
#include "reportrecords.h"

#include <QDir>
#include <QJsonValue>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <unistd.h>

using testplan::Language;
using testplan::Outcome;
using testplan::Record;
using testplan::RunOutcome;

// QTest::addColumn and QFETCH carry their values in a QVariant, which takes a type of the program
// only when it is declared as a metatype. The declarations stand outside the unnamed namespace and
// before the first _data function, since the macro specialises a Qt template. A new column type of
// testplan needs its own line here, or the test does not compile.
Q_DECLARE_METATYPE(testplan::Record)
Q_DECLARE_METATYPE(testplan::Measurement)
Q_DECLARE_METATYPE(testplan::Language)
Q_DECLARE_METATYPE(testplan::RunOutcome)

namespace {

// RV42_BIN_DIR has to be a string literal given by the build: it is joined to "/" by the compiler,
// inside QStringLiteral. The tests run the programs as built there, not installed ones from the
// PATH.
QString binary(const char *name)
{
    return QStringLiteral(RV42_BIN_DIR "/") + QLatin1String(name);
}

// A file that cannot be opened gives empty bytes, the same as an empty file. Callers therefore
// check what came back, for its size or a start such as "%PDF-", before they rely on it.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly empties a file that is already there, so a test can write a changed
// record over the first one. A write that takes fewer bytes than given counts as a failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A program run to its end: its exit code (-1 when it crashed or did not end within two
// minutes), its output and its messages.
struct Run
{
    // Stays -1 unless the program ended by itself, so a test that wants 0 or 2 fails on a crash, a
    // timeout or a program that did not start.
    int code = -1;
    QByteArray out;
    QString err;
};

// Blocks until the program has ended, then gathers both of its streams. The environment replaces
// the whole of the child's, so callers start from the system's and change single variables; left
// out, the child sees what the test itself sees.
Run run(const QString &program, const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    Run r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A program that is missing or cannot be executed ends here, after 30 seconds at the latest:
    // the code stays -1 and the message is QProcess's own, since the program had no chance to
    // print one.
    if (!p.waitForStarted(30000)) {
        r.err = p.errorString();
        return r;
    }
    // The child reads end of file on its standard input. Without this, a program that waited for
    // input would hang until the two minutes are over.
    p.closeWriteChannel();
    // On a timeout the process is killed and then waited for, so that the QProcess is not
    // destroyed with its child still running. What it printed until then is read below all the
    // same, which helps to tell where it hung.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
    } else if (p.exitStatus() == QProcess::NormalExit) {
        // Reached only for a normal exit: after a crash exitCode() means nothing, so the -1 is
        // kept.
        r.code = p.exitCode();
    }
    r.out = p.readAllStandardOutput();
    r.err += QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The environment rv42ctl runs in here: settings in a scratch folder.
QProcessEnvironment ctlEnvironment(const QString &configDir)
{
    // Starts from the caller's environment, because rv42ctl still needs things like the PATH to
    // find rv42-certificate. The settings folder is swapped so that a developer's own settings
    // neither change the result nor get changed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
    // Taken out so that a value set in the shell that started the tests does not reach rv42ctl.
    env.remove(QStringLiteral("RV42_PORTS"));
    return env;
}

// Debian's python3 with junitparser (python3-junitparser), found before another python3 on the
// PATH, which may not see Debian's modules; empty where none has it.
QString pythonWithJunitparser()
{
    // The order matters: the first interpreter that can import the module wins. If the PATH leads
    // to /usr/bin/python3 too, it is in the list twice, which costs one more try and changes
    // nothing.
    QStringList candidates{QStringLiteral("/usr/bin/python3")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty())
        candidates.append(onPath);
    // The test is a real import in a child process: exit code 0 means the module was found,
    // anything else moves on to the next candidate. The check for an executable file comes first
    // and saves starting a path that does not exist.
    for (const QString &python : candidates)
        if (QFileInfo(python).isExecutable()
            && run(python, {QStringLiteral("-c"), QStringLiteral("import junitparser")}).code == 0)
            return python;
    return {};
}

// Reads a JUnit file with junitparser and prints what it found as JSON.
const char *JunitReader = R"(
import json, sys
from junitparser import JUnitXml
xml = JUnitXml.fromfile(sys.argv[1])
out = {"tests": xml.tests, "failures": xml.failures, "errors": xml.errors, "skipped": xml.skipped, "suites": []}
for suite in xml:
    s = {"name": suite.name, "tests": suite.tests, "failures": suite.failures, "errors": suite.errors,
         "skipped": suite.skipped, "time": suite.time, "timestamp": suite.timestamp,
         "properties": {p.name: p.value for p in suite.properties()}, "cases": []}
    for case in suite:
        results = case.result
        s["cases"].append({
            "name": case.name, "classname": case.classname, "time": case.time,
            "result": type(results[0]).__name__.lower() if results else "passed",
            "message": results[0].message if results else None,
            "out": case.system_out or ""})
    out["suites"].append(s)
print(json.dumps(out))
)";

// Lists folders as well as files, so that a stray folder is noticed too, and sorts by name. Lists
// compared with this one must be in the same order, which is why callers sort theirs or write them
// sorted.
QStringList fileNames(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Counts the pixels within `tolerance` of `colour` in each channel.
int pixelsNear(const QImage &image, QColor colour, int tolerance = 24)
{
    // RGB32 has one 32-bit QRgb for each pixel, which makes the cast of the scan line below valid.
    // The file may have been loaded in another format, with other bytes per pixel.
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (std::abs(qRed(line[x]) - colour.red()) <= tolerance && std::abs(qGreen(line[x]) - colour.green()) <= tolerance
                && std::abs(qBlue(line[x]) - colour.blue()) <= tolerance)
                ++n;
    }
    return n;
}

// The record comes in by value, so the caller's is not changed. Only the run's outcome is set and
// the steps stay as they are: a PASS may stand over a failed step. The HTML is made straight from
// such a record, without fromJson, which refuses that contradiction.
Record withOutcome(Record r, RunOutcome o)
{
    r.outcome = o;
    return r;
}

// The mixed record with texts that would be markup if they were not escaped.
Record hostile()
{
    // Each text goes to a different place of the reports: the plan's name, a step's name, a step's
    // detail and the operator. An escape forgotten in one of them shows up by itself.
    Record r = reportrecords::mixed();
    r.planName = QStringLiteral("Plan \"A\" <b>bold</b>");
    r.steps[0].name = QStringLiteral("<script>alert('x')</script> & co");
    r.steps[2].detail = QStringLiteral("<img src=x onerror=alert(1)>");
    // The literal is split in two because a hex escape takes all the hex digits that follow it:
    // "\x01b" would be the single character 0x1b, not 0x01 and a "b".
    r.operatorName = QStringLiteral("a\x01" "b");
    return r;
}

// The record's file with one value set (an undefined value takes the key out), at a path of
// keys and list indexes: "steps/3/measurements/0/value".
QByteArray edited(const QByteArray &json, const QString &path, const QJsonValue &value)
{
    // Walks down one key a call and returns a changed copy of the value it was given. Qt's JSON
    // types are values, so each level has to put its changed child back into its own copy. For
    // "steps/3/measurements/0/value" the calls go through object, list, object, list and object,
    // and the new value travels back up. It is a std::function because the lambda calls itself by
    // name.
    const std::function<QJsonValue(QJsonValue, QStringList)> set = [&](QJsonValue at, QStringList keys) -> QJsonValue {
        // The list of keys is a copy of this call's own, so taking the first one off does not
        // disturb the caller's. It must not be empty; split() gives at least one part.
        const QString key = keys.takeFirst();
        if (at.isArray()) {
            // In a list the key is read as a number counted from 0, and the index has to exist
            // already: nothing is added to a list here.
            QJsonArray a = at.toArray();
            a[key.toInt()] = keys.isEmpty() ? value : set(a.at(key.toInt()), keys);
            return a;
        }
        // A value that is no object turns into an empty one, and a missing key is created by the
        // assignment. A mistyped path therefore does not fail here but adds a key.
        QJsonObject o = at.toObject();
        // Only the last key of the path can take something out, and only from an object. A test
        // uses it for a record without a step's duration.
        if (keys.isEmpty() && value.isUndefined())
            o.remove(key);
        else
            o[key] = keys.isEmpty() ? value : set(o.value(key), keys);
        return o;
    };
    // QJsonDocument writes the whole text anew in its own layout, so the result is for a reader of
    // JSON. It is not meant to be compared byte by byte with what toJson wrote.
    const QJsonValue root = QJsonDocument::fromJson(json).object();
    return QJsonDocument(set(root, path.split(QLatin1Char('/'))).toObject()).toJson();
}

// The same for a record in memory, by way of the text that its file would hold.
QByteArray edited(const Record &record, const QString &path, const QJsonValue &value)
{
    return edited(testplan::toJson(record), path, value);
}

} // namespace

// Qt Test runs initTestCase first and then the private slots in the order they are declared. A
// slot whose name ends in _data is not a test: it fills the table for the slot of the same name,
// which then runs once for each row. A new table must therefore carry exactly the test's name plus
// _data. The tests do not build on each other's results; each makes its records and folders
// afresh.
class tst_report : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void numbers_data();
    void numbers();
    void measurementTexts_data();
    void measurementTexts();
    void sameBytesFromTheRecordFile();
    void junitReadByJunitparser_data();
    void junitReadByJunitparser();
    void htmlOutcomeAndEscaping_data();
    void htmlOutcomeAndEscaping();
    void htmlSelfContainedWithTheRecord();
    void pdfByCertificateProgram_data();
    void pdfByCertificateProgram();
    void pdfLayout_data();
    void pdfLayout();
    void pdfTextIsTheTextShown_data();
    void pdfTextIsTheTextShown();
    void pdfPagesOfALongRun_data();
    void pdfPagesOfALongRun();
    void certificateRefusesBadInput_data();
    void certificateRefusesBadInput();
    void htmlInChromium_data();
    void htmlInChromium();
    void reportCommand_data();
    void reportCommand();
    void reportRefusesBadInput_data();
    void reportRefusesBadInput();
    void reportFindsTheCertificateProgram();
    void recordReadBack_data();
    void recordReadBack();
    void durationsDoNotOverflow();
    void reportHoldsTheRecordAgainstItsIndex_data();
    void reportHoldsTheRecordAgainstItsIndex();
    void certificateHoldsTheRecordAgainstItsIndex();
    void certificateWordsTheFacts_data();
    void certificateWordsTheFacts();

private:
    // The settings folder of every rv42ctl run in this class, removed with the object. It is the
    // one thing the tests share; records and reports go to a folder of each test's own.
    QTemporaryDir m_config;
};

void tst_report::initTestCase()
{
    // A failure in initTestCase stops the whole program before its first test. A missing build is
    // so reported once and with its reason, instead of as an exit code of -1 in many tests.
    QVERIFY(m_config.isValid());
    QVERIFY2(QFileInfo(binary("rv42ctl")).isExecutable(), "build rv42ctl first");
    QVERIFY2(QFileInfo(binary("rv42-certificate")).isExecutable(), "build rv42-certificate first");
}

void tst_report::numbers_data()
{
    // The type in each addColumn has to be the one named in the matching QFETCH, and the rows give
    // their values in the columns' order. Both are checked only when the test runs.
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("two decimals") << 4.87 << "4.87";
    // In binary the sum is 0.30000000000000004; the digits past the seventh have to go, and the
    // zeros they leave with them.
    QTest::newRow("sum with a binary tail") << 0.1 + 0.2 << "0.3";
    // Zeros at the end are dropped only behind a decimal point: here they are part of the number.
    QTest::newRow("whole") << 16000.0 << "16000";
    QTest::newRow("negative") << -0.125 << "-0.125";
    // The value compares equal to zero but carries a sign, which printf-like formatting would show
    // as "-0".
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("rounded to 7 digits") << 4.99283333333 << "4.992833";
    // Rounding to 7 digits carries over into a new leading digit, 9.99999996 to 10.00000, and the
    // zeros after the point are then dropped.
    QTest::newRow("rounds up into the next decade") << 9.99999996 << "10";
    // The usual %g formatting would turn to 1.23e-05 at this size; a certificate has to show plain
    // decimals.
    QTest::newRow("small, no exponent") << 0.0000123 << "0.0000123";
    // Seven digits end at the units here, so the fraction is rounded into the last one: 1234567.89
    // becomes 1234568, without a point.
    QTest::newRow("large, no exponent") << 1234567.89 << "1234568";
}

void tst_report::numbers()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(testplan::numberText(value), text);
}

void tst_report::measurementTexts_data()
{
    QTest::addColumn<testplan::Measurement>("measurement");
    QTest::addColumn<QString>("text");
    using reportrecords::measurement;
    // The arguments are the name, the value, the unit, the low and the high limit and the outcome.
    // The outcome does not appear in the text, and the unit is written once after the value and
    // once after the limits.
    QTest::newRow("both limits") << measurement("in1 at 5 V", 4.87, "V", 4.95, 5.05, Outcome::Fail)
                                 << "in1 at 5 V: 4.87 V, limits 4.95..5.05 V";
    // A missing limit is std::nullopt, not a zero or an infinity, and turns the range into a
    // one-sided ">=" or "<=". The value 3.0 is shown as 3, by the same rule for numbers as in the
    // test above.
    QTest::newRow("low limit") << measurement("in2", 3.0, "mA", 4.0, std::nullopt, Outcome::Fail)
                               << "in2: 3 mA, limits >= 4 mA";
    QTest::newRow("high limit") << measurement("temperature", 71.5, "°C", std::nullopt, 70.0, Outcome::Fail)
                                << "temperature: 71.5 °C, limits <= 70 °C";
    // A measurement without a value still names its limits with their unit, so that the reader
    // sees what should have been met.
    QTest::newRow("no value") << measurement("in3", std::nullopt, "V", -0.05, 0.05, Outcome::Error)
                              << "in3: no value, limits -0.05..0.05 V";
    // An empty unit must not leave a space behind the number, and no limits at all is said in
    // words.
    QTest::newRow("no limits, no unit") << measurement("count", 12.0, "", std::nullopt, std::nullopt, Outcome::Pass)
                                        << "count: 12, no limits";
    testplan::Measurement loop = measurement("loop 12 mA", 11.93, "mA", 11.9, 12.1, Outcome::Marginal);
    // The helper has no argument for the expected value, so it is set afterwards. It appears
    // between the value and the limits.
    loop.expected = 12;
    QTest::newRow("expected") << loop << "loop 12 mA: 11.93 mA, expected 12 mA, limits 11.9..12.1 mA";
}

void tst_report::measurementTexts()
{
    QFETCH(testplan::Measurement, measurement);
    QFETCH(QString, text);
    QCOMPARE(testplan::measurementText(measurement), text);
}

void tst_report::sameBytesFromTheRecordFile()
{
    // Every report made from the record file twice, and once more from the record after a
    // round trip through fromJson and toJson: the same bytes each time.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The three records cover a run with each kind of outcome, a plain passing one, and one whose
    // texts need escaping. The last also shows that a control character in a name survives the
    // JSON file.
    for (const Record &built : {reportrecords::mixed(), reportrecords::passingRun(), hostile()}) {
        const QString path = dir.filePath(QStringLiteral("record.json"));
        QVERIFY(writeBytes(path, testplan::toJson(built)));
        // One list for each pass, each with the JUnit file, the Chinese HTML and the English HTML
        // in that order; the loops below compare them by that position.
        QVector<QByteArray> made[3];
        for (int pass = 0; pass < 3; ++pass) {
            QString why;
            auto record = testplan::fromJson(readBytes(path), &why);
            QVERIFY2(record, qPrintable(why));
            // The third pass writes the record out again from memory and reads that. A field that
            // fromJson dropped, or toJson wrote differently, would change a report here while the
            // first two passes still agreed.
            if (pass == 2) {
                record = testplan::fromJson(testplan::toJson(*record), &why);
                QVERIFY2(record, qPrintable(why));
            }
            made[pass] = {testplan::junitXml(*record), testplan::certificateHtml(*record, Language::Chinese).toUtf8(),
                          testplan::certificateHtml(*record, Language::English).toUtf8()};
        }
        // The check for emptiness comes first, since three empty reports would be equal to each
        // other as well.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!made[0][i].isEmpty());
            QCOMPARE(made[1][i], made[0][i]);
            QCOMPARE(made[2][i], made[0][i]);
        }
        // The Chinese and the English page have to differ. Otherwise a language that was ignored
        // would pass all the comparisons above.
        QVERIFY(made[0][1] != made[0][2]);
    }
}

void tst_report::junitReadByJunitparser_data()
{
    // The counts stand in the order tests, failures, errors, skipped, which is the order of the
    // names array in the test. The parts of a case are separated by "|", so no text in these lists
    // may hold that character.
    QTest::addColumn<Record>("record");
    QTest::addColumn<QList<int>>("counts"); // tests, failures, errors, skipped
    // Each case: its name, its result as junitparser tells it, and its message (or, for a case
    // that passed, a text its system-out holds).
    QTest::addColumn<QStringList>("cases");

    // Six steps give one failure, one error and one skipped. JUnit knows nothing of a marginal
    // result: it counts as passed, and the warning is kept in the case's output.
    QTest::newRow("a step of each outcome")
        << reportrecords::mixed() << QList<int>{6, 1, 1, 1}
        << QStringList{"01 identify: read the identity|passed|identity 2571",
                       "02 measure: temperature|passed|marginal: temperature: 39.6 °C, limits 10..40 °C, within 0.5 °C of a limit",
                       "03 measure: input 1 at 5 V|failure|in1 at 5 V: 4.87 V, limits 4.95..5.05 V",
                       "04 calibrate-output: trim output 1|passed|trim -17 as left, error 0.03 %",
                       "05 meter: read the meter|error|the meter did not answer *IDN?",
                       "06 loop: loop out2 to in2|skipped|not reached"};

    // Names that would be markup, and a character XML has not: read back as they were written
    // (the character as U+FFFD).
    QTest::newRow("texts that would be markup")
        << hostile() << QList<int>{6, 1, 1, 1}
        << QStringList{"01 identify: <script>alert('x')</script> & co|passed|identity 2571",
                       "02 measure: temperature|passed|marginal: temperature: 39.6 °C, limits 10..40 °C, within 0.5 °C of a limit",
                       "03 measure: input 1 at 5 V|failure|in1 at 5 V: 4.87 V, limits 4.95..5.05 V",
                       "04 calibrate-output: trim output 1|passed|",
                       "05 meter: read the meter|error|the meter did not answer *IDN?",
                       "06 loop: loop out2 to in2|skipped|not reached"};

    // Cut to three steps: one passed, one stopped while it ran and one not reached. Both of the
    // last two lose their detail or measurements of the full run, which would otherwise be
    // reported for work that was not done.
    Record aborted = reportrecords::mixed();
    aborted.outcome = RunOutcome::Aborted;
    aborted.steps.resize(3);
    aborted.steps[1].outcome = Outcome::Aborted;
    aborted.steps[1].detail = QStringLiteral("Ctrl-C");
    aborted.steps[1].measurements.clear();
    aborted.steps[2].outcome = Outcome::Skipped;
    aborted.steps[2].detail.clear();
    aborted.steps[2].measurements.clear();
    aborted.details = QStringLiteral("step 2 (temperature): stopped");
    // An aborted run is an error of its own, so that a dashboard never shows it as passed.
    QTest::newRow("aborted by the operator")
        << aborted << QList<int>{4, 0, 1, 2}
        << QStringList{"01 identify: read the identity|passed|", "02 measure: temperature|skipped|aborted by the operator: Ctrl-C",
                       "03 measure: input 1 at 5 V|skipped|not reached", "run|error|aborted: step 2 (temperature): stopped"};
    // Stopped between two steps, so no step carries the Aborted outcome. The skipped third step is
    // copied over the second, which then needs its own index and name back; both are of the kind
    // "measure", so that can stay. The counts remain 4, 0, 1 and 2: one passed, two skipped, and
    // the run's own error.
    Record betweenSteps = aborted;
    betweenSteps.steps[1] = betweenSteps.steps[2];
    betweenSteps.steps[1].index = 2;
    betweenSteps.steps[1].name = QStringLiteral("temperature");
    betweenSteps.details = QStringLiteral("stopped by the operator");
    QTest::newRow("aborted between steps")
        << betweenSteps << QList<int>{4, 0, 1, 2}
        << QStringList{"01 identify: read the identity|passed|", "02 measure: temperature|skipped|not reached",
                       "03 measure: input 1 at 5 V|skipped|not reached", "run|error|aborted: stopped by the operator"};

    // The expected names are built from the record: the index with two digits, the kind, a colon
    // and the step's name. The text after the last "|" stays empty, and since any output contains
    // an empty text, only the name and the result are checked for those steps.
    Record passing = reportrecords::passingRun();
    QStringList passingCases;
    for (const testplan::StepRecord &s : passing.steps)
        passingCases.append(QStringLiteral("%1 %2: %3|passed|").arg(s.index, 2, 10, QLatin1Char('0')).arg(s.kind, s.name));
    // Index 6 is step 7. For this one step the output is checked too: it has to hold a passing
    // measurement with its expected value, its limits and its outcome.
    passingCases[6] += QStringLiteral("out1 → in1 at 5 V: 5.0021 V, expected 5 V, limits 4.95..5.05 V (pass)");
    QTest::newRow("a passing run") << passing << QList<int>{9, 0, 0, 0} << passingCases;

    // The run ended in error after every step had passed: a case of its own says so.
    Record notRestored = reportrecords::passingRun();
    // Nine passed steps alone would look like a good run on a dashboard. The tenth case, named
    // "run", carries the error that belongs to no step, so the counts go from 9 and 0 errors to 10
    // and 1.
    notRestored.outcome = RunOutcome::Error;
    notRestored.outputsRestored = false;
    notRestored.outputsNote = QStringLiteral("out2 did not answer");
    notRestored.details = QStringLiteral("the outputs were not put back: out2 did not answer");
    QStringList notRestoredCases = passingCases;
    notRestoredCases.append(QStringLiteral("run|error|the outputs were not put back: out2 did not answer"));
    QTest::newRow("error after the steps") << notRestored << QList<int>{10, 0, 1, 0} << notRestoredCases;

    // A run that ended before its first step has no cases to report. The "run" case keeps the file
    // from being an empty suite, which could be taken for success.
    Record noSteps = reportrecords::header(RunOutcome::Error);
    noSteps.details = QStringLiteral("cannot open COM3: not found");
    QTest::newRow("no step reached") << noSteps << QList<int>{1, 0, 1, 0}
                                     << QStringList{"run|error|cannot open COM3: not found"};
}

void tst_report::junitReadByJunitparser()
{
    QFETCH(Record, record);
    QFETCH(QList<int>, counts);
    QFETCH(QStringList, cases);
    // Looked up again for each row, by starting python. Where the module is missing the row is
    // skipped, not passed, so that the log shows what was not tested.
    const QString python = pythonWithJunitparser();
    if (python.isEmpty())
        QSKIP("python3-junitparser is not installed (scripts/deps installs it)");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.xml"));
    QVERIFY(writeBytes(path, testplan::junitXml(record)));
    // With -c python puts "-c" itself into sys.argv[0], so the path is sys.argv[1], as the script
    // expects. The script answers on standard output in JSON, and its exceptions arrive in the
    // messages shown on failure.
    const Run read = run(python, {QStringLiteral("-c"), QString::fromLatin1(JunitReader), path});
    QVERIFY2(read.code == 0, qPrintable(read.err));
    const QJsonObject all = QJsonDocument::fromJson(read.out).object();
    const QJsonArray suites = all.value("suites").toArray();
    QCOMPARE(suites.size(), 1);
    const QJsonObject suite = suites.first().toObject();
    QCOMPARE(suite.value("name").toString(), record.planName);
    const char *names[] = {"tests", "failures", "errors", "skipped"};
    // The totals stand both on the suite and on the root element, and readers differ in which one
    // they use. The default of -1 keeps a number that is missing from passing as a zero.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(suite.value(names[i]).toInt(-1), counts[i]);
        QCOMPARE(all.value(names[i]).toInt(-1), counts[i]);
    }
    // The test records all start at the same moment, so one fixed text serves each row. It is
    // written without a zone, as the JUnit format has it.
    QCOMPARE(suite.value("timestamp").toString(), QString("2027-01-03T19:30:00"));
    // The suite's time runs from the record's start to its end, in seconds, and is not the sum of
    // the steps. For the mixed record that is 19:30:00 to 19:31:12, or 72 seconds.
    QCOMPARE(suite.value("time").toDouble(), double(record.start.msecsTo(record.end)) / 1000);
    const QJsonObject properties = suite.value("properties").toObject();
    QCOMPARE(properties.value("plan.revision").toString(), record.planRevision);
    QCOMPARE(properties.value("plan.sha256").toString(), record.planSha256);
    QCOMPARE(properties.value("module.identity").toString(), QString("2571"));
    // XML 1.0 has no way to write U+0001, not even as a reference, so the reader must find the
    // replacement character there. For the other records the replace changes nothing.
    QCOMPARE(properties.value("operator").toString(), QString(record.operatorName).replace(QChar(1), QChar(0xFFFD)));
    QCOMPARE(properties.value("meter.identity").toString(), record.meterIdentity);
    QCOMPARE(properties.value("outcome").toString(), testplan::runOutcomeName(record.outcome));

    const QJsonArray got = suite.value("cases").toArray();
    QCOMPARE(got.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QStringList want = cases[i].split(QLatin1Char('|'));
        const QJsonObject c = got[i].toObject();
        QCOMPARE(c.value("name").toString(), want[0]);
        QCOMPARE(c.value("classname").toString(), record.planName);
        QCOMPARE(c.value("result").toString(), want[1]);
        // A passed case has no message element, so its text is looked for in its output, and a
        // part of it is enough. A failure, an error or a skipped case must give exactly the
        // message expected.
        if (want[1] == QLatin1String("passed"))
            QVERIFY2(c.value("out").toString().contains(want[2]), qPrintable(c.value("out").toString()));
        else
            QCOMPARE(c.value("message").toString(), want[2]);
        // The "run" case stands after the steps and has no step record to take a duration from;
        // the check on the index keeps the loop within the steps.
        if (i < record.steps.size())
            QCOMPARE(c.value("time").toDouble(), double(record.steps[i].durationMs) / 1000);
    }
}

void tst_report::htmlOutcomeAndEscaping_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<RunOutcome>("outcome");
    QTest::addColumn<QString>("word");
    // Words of the language that the page must hold, and the other language's title.
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("otherTitle");
    // The words are the page's title, its column headings and two outcomes of steps. Both lists
    // hold the same terms in the same order, so that each language is tested for the same places.
    const QStringList chinese{"测试证书", "测量值", "限值", "校准前误差", "校准后微调", "临界", "未执行"};
    const QStringList english{"Test certificate", "Value", "Limits", "Error as found", "Trim as left", "marginal", "skipped"};
    QTest::newRow("zh pass") << Language::Chinese << RunOutcome::Pass << "合格" << chinese << "Test certificate";
    QTest::newRow("zh fail") << Language::Chinese << RunOutcome::Fail << "不合格" << chinese << "Test certificate";
    QTest::newRow("zh error") << Language::Chinese << RunOutcome::Error << "错误" << chinese << "Test certificate";
    QTest::newRow("zh aborted") << Language::Chinese << RunOutcome::Aborted << "已中止" << chinese << "Test certificate";
    QTest::newRow("en pass") << Language::English << RunOutcome::Pass << "PASS" << english << "测试证书";
    QTest::newRow("en fail") << Language::English << RunOutcome::Fail << "FAIL" << english << "测试证书";
    QTest::newRow("en error") << Language::English << RunOutcome::Error << "ERROR" << english << "测试证书";
    QTest::newRow("en aborted") << Language::English << RunOutcome::Aborted << "ABORTED" << english << "测试证书";
}

void tst_report::htmlOutcomeAndEscaping()
{
    QFETCH(Language, language);
    QFETCH(RunOutcome, outcome);
    QFETCH(QString, word);
    QFETCH(QStringList, words);
    QFETCH(QString, otherTitle);
    // The mixed steps are the same in all the rows and only the run's outcome changes. The verdict
    // must follow that outcome and not be worked out again from the steps.
    const QString html = testplan::certificateHtml(withOutcome(hostile(), outcome), language);
    // The verdict: the word in the verdict's cell, in the outcome's colour.
    const QString cls = QStringLiteral("verdict-word o-") + testplan::runOutcomeName(outcome).toLower();
    // The class name must stand in the page with the outcome's name in small letters, such as
    // "verdict-word o-fail". indexOf gives -1 when it does not, and the next line needs a true
    // position.
    const qsizetype at = html.indexOf(cls);
    QVERIFY2(at >= 0, qPrintable(cls));
    // Compares the cell's whole text, from the ">" that ends its tag up to "</td>", which is 5
    // characters. For PASS that makes 9 characters, "PASS</td>". Looking for the word anywhere
    // would not do: 合格, the pass, is a part of 不合格, the fail.
    QCOMPARE(html.mid(html.indexOf(QLatin1Char('>'), at) + 1, word.size() + 5), word + QStringLiteral("</td>"));
    for (const QString &w : words)
        QVERIFY2(html.contains(w), qPrintable(w));
    QVERIFY(!html.contains(otherTitle));
    // Every text of the record escaped: none of it is markup.
    QVERIFY(!html.contains(QStringLiteral("<script")));
    // The detail and the plan's name are checked apart from the step's name, as each is put into
    // the page at a place of its own. The lines after these ask for the escaped form, so a text
    // that was left out altogether does not pass either.
    QVERIFY(!html.contains(QStringLiteral("<img")));
    QVERIFY(!html.contains(QStringLiteral("<b>bold")));
    QVERIFY(html.contains(QStringLiteral("&lt;script&gt;alert('x')&lt;/script&gt; &amp; co")));
    QVERIFY(html.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")));
    QVERIFY(html.contains(QStringLiteral("Plan &quot;A&quot; &lt;b&gt;bold&lt;/b&gt;")));
    // A control character is no character of HTML.
    QVERIFY(!html.contains(QChar(0x01)));
    // The character is replaced by U+FFFD and not dropped, so the reader can see that something
    // stood between the "a" and the "b".
    QVERIFY(html.contains(QStringLiteral("a\uFFFDb")));
}

void tst_report::htmlSelfContainedWithTheRecord()
{
    // The texts looked for below come from the record's own fields where they are shown as they
    // are, and are written out where the page formats them, as with times, ranges and percentages.
    const Record r = reportrecords::mixed();
    for (const Language language : {Language::Chinese, Language::English}) {
        const QString html = testplan::certificateHtml(r, language);
        // One file: nothing fetched, nothing run.
        for (const char *outside : {"<script", "src=", "href=", "url(", "@import", "<link", "http:", "https:"})
            QVERIFY2(!html.contains(QLatin1String(outside)), outside);
        // Start and end are checked to show that the page is whole and carries its own
        // declarations: the encoding, the paper size and the font for Chinese all have to be in
        // the one file.
        QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(html.endsWith(QStringLiteral("</html>\n")));
        QVERIFY(html.contains(QStringLiteral("<meta charset=\"utf-8\">")));
        QVERIFY(html.contains(QStringLiteral("size: A4 portrait")));
        QVERIFY(html.contains(QStringLiteral("Noto Sans CJK SC")));
        // What the certificate must say about the run.
        for (const QString &text :
             {QStringLiteral("2571"), r.port, r.device, r.planName, r.planRevision, r.planSha256, r.planFile,
              r.operatorName, r.station, r.software, QStringLiteral("2027-01-03 19:30:00"),
              QStringLiteral("2027-01-03 19:31:12"), r.meterKind, r.meterAddress, r.meterIdentity, r.details,
              QStringLiteral("in1 at 5 V"), QStringLiteral("4.87"), QStringLiteral("4.95 … 5.05"),
              QStringLiteral("4.868 … 4.872"), QStringLiteral("0.42 %"), QStringLiteral("0.03 %"), QStringLiteral("-17"),
              QStringLiteral("± 0.1 %"), QStringLiteral("the meter did not answer *IDN?"),
              QStringLiteral("2571-20270103T193000Z.json")})
            QVERIFY2(html.contains(text), qPrintable(text));
        // This sentence is the page's own wording and not a text of the record, so it depends on
        // the language; the fields above are the same in both.
        QVERIFY(html.contains(language == Language::Chinese ? QStringLiteral("输出已恢复为测试前的值。")
                                                            : QStringLiteral("The outputs were put back to their values as found.")));
    }
    // Outputs that were not put back, and why.
    Record notRestored = r;
    // The opposite case, on a copy: the page must say it in a sentence of its own and give the
    // note with the reason as it was recorded.
    notRestored.outputsRestored = false;
    notRestored.outputsNote = QStringLiteral("out2 did not answer");
    const QString html = testplan::certificateHtml(notRestored, Language::Chinese);
    QVERIFY(html.contains(QStringLiteral("输出未能全部恢复为测试前的值。")));
    QVERIFY(html.contains(QStringLiteral("out2 did not answer")));
}

void tst_report::pdfByCertificateProgram_data()
{
    // An empty list means that no --lang is given, and the result must then be Chinese: the row
    // tests the default as well.
    QTest::addColumn<QStringList>("lang");
    QTest::addColumn<QStringList>("texts"); // what pdftotext finds on the first page
    QTest::newRow("zh") << QStringList{} << QStringList{"测试证书", "不合格", "测量值", "in1 at 5 V", "2571"};
    QTest::newRow("en") << QStringList{"--lang", "en"}
                        << QStringList{"Test certificate", "FAIL", "Value", "in1 at 5 V", "2571"};
}

void tst_report::pdfByCertificateProgram()
{
    QFETCH(QStringList, lang);
    QFETCH(QStringList, texts);
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.json"));
    // keep() writes the record together with its row in the index beside it. A record without that
    // row would be refused by rv42-certificate with code 2, so plain writeBytes() is not enough
    // here.
    QVERIFY(reportrecords::keep(record, reportrecords::mixed()));
    // Gives the PDF's bytes, or nothing when the program failed or printed to its standard output,
    // which has to stay empty. Empty bytes then fail the caller's next check. The output path
    // differs from call to call, so equal bytes also show that the path is not in the file.
    const auto make = [&](const QString &recordFile, const QString &pdf, const QProcessEnvironment &env) {
        const Run r = run(binary("rv42-certificate"), QStringList{recordFile, QStringLiteral("-o"), pdf} + lang, env);
        if (r.code != 0)
            qWarning() << "rv42-certificate:" << r.code << r.err;
        return r.code == 0 && r.out.isEmpty() ? readBytes(pdf) : QByteArray();
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // it chooses its platform itself
    const QByteArray first = make(record, dir.filePath(QStringLiteral("a.pdf")), env);
    QVERIFY(first.startsWith("%PDF-"));
    QVERIFY(first.trimmed().endsWith("%%EOF"));
    // Again, in another time zone and with another hash seed: the same bytes.
    QProcessEnvironment elsewhere = env;
    // Times are shown in UTC, so the local zone must not show up in the text or in the PDF's own
    // dates.
    elsewhere.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Shanghai"));
    elsewhere.insert(QStringLiteral("QT_HASH_SEED"), QStringLiteral("12345"));
    QCOMPARE(make(record, dir.filePath(QStringLiteral("b.pdf")), elsewhere), first);
    // From the record after a round trip through fromJson and toJson.
    QString why;
    // The copy goes to a file of another name, again.json, and must still give the same PDF. The
    // record's name printed on the certificate comes from its contents,
    // 2571-20270103T193000Z.json, and not from the path that was given.
    const auto back = testplan::fromJson(readBytes(record), &why);
    QVERIFY2(back, qPrintable(why));
    const QString again = dir.filePath(QStringLiteral("again.json"));
    QVERIFY(reportrecords::keep(again, *back));
    QCOMPARE(make(again, dir.filePath(QStringLiteral("c.pdf")), env), first);
    // The file's date is the record's end, not the time it was made.
    QVERIFY(first.contains("/CreationDate (D:20270103193112Z)"));

    // Looked up only here, so that the comparisons of bytes above have run on a machine without
    // poppler too.
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftoppm.isEmpty() || pdftotext.isEmpty())
        QSKIP("poppler-utils is not installed (scripts/deps installs it)");
    // Page 1 as a picture: A4's proportions, 297 by 210.
    const Run png = run(pdftoppm, {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"), QStringLiteral("-f"),
                                   QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"),
                                   dir.filePath(QStringLiteral("a.pdf")), dir.filePath(QStringLiteral("page"))});
    QVERIFY2(png.code == 0, qPrintable(png.err));
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    QVERIFY(!page.isNull());
    // 297 by 210 is a ratio of 1.4143. At 40 dots an inch a page is only about 331 by 468 pixels,
    // so rounding to whole pixels moves the ratio a little; 0.01 allows for that and still rules
    // out Letter paper, at 1.294.
    QVERIFY2(std::abs(double(page.height()) / page.width() - 297.0 / 210.0) < 0.01,
             qPrintable(QStringLiteral("%1 x %2").arg(page.width()).arg(page.height())));
    // The words are text in the PDF, Chinese included, on the first page.
    const Run text = run(pdftotext, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                     dir.filePath(QStringLiteral("a.pdf")), QStringLiteral("-")});
    QVERIFY2(text.code == 0, qPrintable(text.err));
    const QString words = QString::fromUtf8(text.out);
    for (const QString &t : texts)
        QVERIFY2(words.contains(t), qPrintable(t + QStringLiteral(" not in:\n") + words));
    // Chinese is set in a CJK face embedded in the file.
    const QString pdffonts = QStandardPaths::findExecutable(QStringLiteral("pdffonts"));
    // The fonts are looked at for the Chinese certificate only. Without pdffonts the row ends as
    // passed, since what was checked up to here did run.
    if (!lang.isEmpty() || pdffonts.isEmpty())
        return;
    const Run fonts = run(pdffonts, {dir.filePath(QStringLiteral("a.pdf"))});
    QVERIFY2(fonts.code == 0, qPrintable(fonts.err));
    bool cjkEmbedded = false;
    // pdffonts prints a line for each font, with yes or no in its columns for embedding. One
    // matching line is enough, and the "or" keeps it when later lines are about other fonts.
    for (const QByteArray &line : fonts.out.split('\n'))
        cjkEmbedded |= line.contains("CJK") && line.contains(" yes ");
    QVERIFY2(cjkEmbedded, fonts.out.constData());
}

void tst_report::pdfLayout_data()
{
    // The number of pages is a lower bound: fonts of another version may set the text a little
    // wider and push it further. The failed run needs only one page to be worth checking.
    QTest::addColumn<Record>("record");
    QTest::addColumn<QStringList>("lang");
    QTest::addColumn<int>("pages"); // at least
    // The passing run takes two pages, a step's row broken across them.
    QTest::newRow("passing run, zh") << reportrecords::passingRun() << QStringList{} << 2;
    QTest::newRow("passing run, en") << reportrecords::passingRun() << QStringList{"--lang", "en"} << 2;
    QTest::newRow("failed run, zh") << reportrecords::mixed() << QStringList{} << 1;
    QTest::newRow("failed run, en") << reportrecords::mixed() << QStringList{"--lang", "en"} << 1;
}

void tst_report::pdfLayout()
{
    // Every word of every page, as poppler finds it: inside the page's margins (no table wider
    // than the page) and on none other (no text drawn over text).
    QFETCH(Record, record);
    QFETCH(QStringList, lang);
    QFETCH(int, pages);
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        QSKIP("poppler-utils is not installed (scripts/deps installs it)");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.json"));
    const QString pdf = dir.filePath(QStringLiteral("record.pdf"));
    // The record needs its index row here as well, or the program would stop before it drew
    // anything.
    QVERIFY(reportrecords::keep(path, record));
    const Run made = run(binary("rv42-certificate"), QStringList{path, QStringLiteral("-o"), pdf} + lang);
    QVERIFY2(made.code == 0, qPrintable(made.err));
    // With -bbox pdftotext writes XHTML instead of plain text: a page element with its size, and
    // in it a word element for each word with the corners of its box. The unit is the point and
    // the origin is the top left corner.
    const Run words = run(pdftotext, {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    QVERIFY2(words.code == 0, qPrintable(words.err));

    struct Word
    {
        QRectF box;
        QString text;
    };
    // One list of words for each page, in page order. A page that holds no words still gets its
    // list, which the loop below then reports.
    QVector<QVector<Word>> found;
    QSizeF size;
    QXmlStreamReader xml(words.out);
    while (!xml.atEnd()) {
        // The reader also stops at end tags, text and white space; only the start of an element
        // has the attributes wanted here.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const auto number = [&a](const char *name) { return a.value(QLatin1String(name)).toDouble(); };
        if (xml.name() == QLatin1String("page")) {
            found.append(QVector<Word>());
            size = QSizeF(number("width"), number("height"));
        } else if (xml.name() == QLatin1String("word") && !found.isEmpty()) {
            const QRectF box(QPointF(number("xMin"), number("yMin")), QPointF(number("xMax"), number("yMax")));
            // The box is taken from the attributes first, because readElementText() moves the
            // reader on to the word's end tag. Words go to the page seen last, which is why one
            // outside of any page is left out.
            found.last().append({box, xml.readElementText()});
        }
    }
    // A broken document ends the loop just as a complete one does, since atEnd() is true after an
    // error. This line tells the two apart before the words found so far are judged.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY2(found.size() >= pages, qPrintable(QString::number(found.size())));
    // A4 is 210 by 297 mm, which comes to 595.28 by 841.89 points; the file is expected to give it
    // in whole points.
    QCOMPARE(size, QSizeF(595, 842)); // A4 in points
    // The margins are 15 mm left and right, 14 mm at the top and the bottom.
    const double mm = 72 / 25.4;
    // One millimetre is 72 / 25.4, about 2.835 points, so 15 mm are 42.5 and 14 mm are 39.7. The
    // area allowed runs from 41.5 to 553.5 across and from 38.7 to 803.3 down. The extra point on
    // each side takes up rounding.
    const QRectF body(QPointF(15 * mm - 1, 14 * mm - 1), QPointF(595 - 15 * mm + 1, 842 - 14 * mm + 1));
    for (int page = 0; page < found.size(); ++page) {
        const QVector<Word> &list = found[page];
        QVERIFY(!list.isEmpty());
        for (int i = 0; i < list.size(); ++i) {
            QVERIFY2(body.contains(list[i].box),
                     qPrintable(QStringLiteral("page %1: \"%2\" outside the margins").arg(page + 1).arg(list[i].text)));
            // Starting at i + 1 compares each pair of words once and no word with itself. The
            // number of pairs grows with the square of the words on a page, which is fine for a
            // page of a certificate.
            for (int j = i + 1; j < list.size(); ++j) {
                // Boxes that do not meet give an empty rectangle with an area of 0. The overlap is
                // held against the smaller of the two, so that a short word drawn over a long one
                // is not lost in the long one's area.
                const QRectF both = list[i].box.intersected(list[j].box);
                const double smaller = std::min(list[i].box.width() * list[i].box.height(),
                                                list[j].box.width() * list[j].box.height());
                // Boxes include the font's height above and below the letters, so close lines may
                // overlap slightly. With boxes of 200 and 100 square points the overlap must stay
                // under 20.
                QVERIFY2(both.width() * both.height() < 0.2 * smaller,
                         qPrintable(QStringLiteral("page %1: \"%2\" over \"%3\"")
                                        .arg(page + 1)
                                        .arg(list[i].text, list[j].text)));
            }
        }
    }
}

// The text of a certificate's HTML body as a reader sees it: no tags, the entities read.
QString shownText(const QString &html)
{
    // Starts at the body so that the style sheet and the title in the head do not count as text
    // shown on the page.
    QString text = html.mid(html.indexOf(QStringLiteral("<body>")));
    // A tag becomes a space and not nothing, or the texts of neighbouring cells would run together
    // into one word.
    text.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
    static const QRegularExpression numeric(QStringLiteral("&#(\\d+);"));
    // Searches again from the start after each replacement, because the text gets shorter and an
    // earlier match's position would no longer fit. Each round removes one reference, so the loop
    // ends. A reference such as &#160; gives the single character U+00A0.
    for (QRegularExpressionMatch m = numeric.match(text); m.hasMatch(); m = numeric.match(text))
        text.replace(m.capturedStart(), m.capturedLength(), QChar(char16_t(m.captured(1).toInt())));
    // &amp; has to come last. The text "&lt;" is written "&amp;lt;" in HTML; with &amp; first it
    // would become "&lt;" and then a "<" that the reader does not see.
    for (const auto &[entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
        text.replace(QLatin1String(entity), QLatin1String(character));
    return text;
}

// The certificate made by rv42-certificate, and its text as pdftotext reads it, page by page.
struct MadePdf
{
    // Empty when all went well. The pages may be used only then, so callers check it before
    // anything else.
    QString error;
    // Index 0 is page 1. The text is in the order pdftotext thinks it is read, which may take the
    // cells of a table row apart; the raw order keeps together what was drawn together.
    QStringList pages;
    QStringList drawn; // the pages' text in the order it is drawn (pdftotext -raw)
};

MadePdf pdfPages(const Record &record, Language language)
{
    MadePdf made;
    // The callers have already skipped their test where pdftotext is missing, so it is taken as
    // found.
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    // Removed with the PDF in it when the function returns, so all that is needed is read into
    // strings before that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.json"));
    const QString pdf = dir.filePath(QStringLiteral("record.pdf"));
    if (!reportrecords::keep(path, record)) {
        made.error = QStringLiteral("the record or its index could not be written");
        return made;
    }
    // Chinese is the program's default and gets no option; only English is asked for by name.
    QStringList args{path, QStringLiteral("-o"), pdf};
    if (language == Language::English)
        args << QStringLiteral("--lang") << QStringLiteral("en");
    const Run r = run(binary("rv42-certificate"), args);
    if (r.code != 0) {
        made.error = r.err;
        return made;
    }
    const Run text = run(pdftotext, {pdf, QStringLiteral("-")});
    if (text.code != 0)
        made.error = text.err;
    // A second pass over the same PDF, in the order of drawing. An error in either pass is kept in
    // the result, and the pages are filled in regardless.
    const Run drawn = run(pdftotext, {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    if (drawn.code != 0)
        made.error = drawn.err;
    // pdftotext ends each page with a form feed.
    const auto pagesOf = [](const QByteArray &out) {
        // "one\ftwo\f" splits into "one", "two" and an empty rest, and that rest is no page. Only
        // this last piece is removed: an empty page in the middle has to keep its place, or the
        // numbers after it would be wrong.
        QStringList pages = QString::fromUtf8(out).split(QLatin1Char('\f'));
        if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
            pages.removeLast();
        return pages;
    };
    made.pages = pagesOf(text.out);
    made.drawn = pagesOf(drawn.out);
    return made;
}

void tst_report::pdfTextIsTheTextShown_data()
{
    QTest::addColumn<Language>("language");
    QTest::newRow("zh") << Language::Chinese;
    QTest::newRow("en") << Language::English;
}

// What the PDF's text layer gives (a search, a copy) is the text it shows, character for
// character: no look-alike radical for 入, 口, 工, 方 (U+2F0A, U+2F1D, U+2F2F, U+2F45) or for 民
// (U+2EA0), no tab for a space.
void tst_report::pdfTextIsTheTextShown()
{
    QFETCH(Language, language);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("poppler-utils is not installed (scripts/deps installs it)");
    // The operator and the note are set to texts with the characters in question, so that they are
    // on the page in both languages. The Chinese labels alone would leave the English certificate
    // untested.
    Record r = reportrecords::passingRun();
    r.operatorName = QStringLiteral("李民 07");
    r.outputsNote = QStringLiteral("入口 工位 方案 out1 0 V");
    const MadePdf made = pdfPages(r, language);
    QVERIFY2(made.error.isEmpty(), qPrintable(made.error));
    const QString found = made.pages.join(QString());
    // The heading and the page number are added because the PDF's text holds them beside the
    // body's. The number of pages is known only from the finished PDF, so the page numbers are
    // worked out after it.
    QString shown = shownText(testplan::certificateHtml(r, language)) + testplan::certificatePageHeading(r, language);
    for (int page = 1; page <= made.pages.size(); ++page)
        shown += testplan::certificatePageNumber(page, int(made.pages.size()), language);
    // White space and control characters are left out of the comparison: line breaks differ
    // between the two texts, and the form feeds between pages belong to pdftotext.
    const auto visible = [](QChar c) { return !c.isSpace() && c.category() != QChar::Other_Control; };
    // Compares which characters occur, in both directions, and not their order, since the PDF's
    // text breaks and orders lines in its own way. The first direction finds a look-alike that
    // came in, the second a character that was lost.
    for (const QChar c : found)
        QVERIFY2(!visible(c) || shown.contains(c),
                 qPrintable(QStringLiteral("U+%1 %2 is in the PDF's text but not shown")
                                .arg(c.unicode(), 4, 16, QLatin1Char('0')).arg(c)));
    for (const QChar c : shown)
        QVERIFY2(!visible(c) || found.contains(c),
                 qPrintable(QStringLiteral("U+%1 %2 is shown but not in the PDF's text")
                                .arg(c.unicode(), 4, 16, QLatin1Char('0')).arg(c)));
    // These words stand for labels and texts in which the characters are used; the English page
    // has no Chinese labels, so they are asked for in the Chinese one only.
    for (const char *words : {"工位", "方案", "输入", "端口", "李民"})
        QVERIFY2(language == Language::English || found.contains(QString::fromUtf8(words)), words);
    // The loops above ignore white space, so this is the check that the gaps between words come
    // back as plain spaces, in both languages.
    QVERIFY(found.contains(QStringLiteral("入口 工位 方案")));
}

void tst_report::pdfPagesOfALongRun_data()
{
    // The second column is the wording before the list of failed steps in the verdict, which
    // differs by language while the list itself does not.
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("failed"); // the verdict's words before the failed steps
    QTest::newRow("zh") << Language::Chinese << "不合格步骤";
    QTest::newRow("en") << Language::English << "Failed steps";
}

// A run of many steps over several pages: each page names the module and the plan and says
// which page of how many it is; a step's rows, its measurements with it, stay on one page; the
// verdict names every failed step.
void tst_report::pdfPagesOfALongRun()
{
    QFETCH(Language, language);
    QFETCH(QString, failed);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("poppler-utils is not installed (scripts/deps installs it)");
    // The passing run lends its header, and its steps are replaced. The outcome is set to Fail to
    // match the two failed steps below, as the record has to go through the reader, which refuses
    // a PASS over them.
    Record r = reportrecords::passingRun();
    r.outcome = RunOutcome::Fail;
    r.steps.clear();
    for (int i = 1; i <= 40; ++i) {
        // The number has two digits, as in S07, and stands in the step's name and in those of its
        // measurements. Any word found in the PDF can so be traced to its step.
        const QString tag = QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0'));
        // Steps 7 and 29 lie far apart, so that the second falls on a later page than the verdict
        // that names it. Neither is one of the "set" steps, so both have measurements.
        const Outcome outcome = i == 7 || i == 29 ? Outcome::Fail : Outcome::Pass;
        // Every fifth a step without measurements, a row of its own: the row that grows when the
        // step after it moves to the next page.
        const bool set = i % 5 == 3;
        // The steps 3, 8, 13 and so on up to 38 are "set" steps. Each step starts a second after
        // the one before it and lasts half a second.
        testplan::StepRecord s = reportrecords::step(i, set ? QStringLiteral("set") : QStringLiteral("measure"),
                                                     tag + QStringLiteral("name"), outcome, {}, r.start.addSecs(i), 500);
        // The other steps have 1 + i % 4 measurements: one for step 4, four for step 7, two for
        // step 29. Blocks of changing height make the page breaks fall at different places within
        // them.
        for (int m = 1; !set && m <= 1 + i % 4; ++m)
            s.measurements.append(reportrecords::measurement(tag + QStringLiteral("m%1").arg(m), 5.0, QStringLiteral("V"),
                                                             4.95, 5.05, outcome));
        r.steps.append(s);
    }
    const MadePdf made = pdfPages(r, language);
    QVERIFY2(made.error.isEmpty(), qPrintable(made.error));
    const int pages = int(made.pages.size());
    // At least three pages, so that there is one in the middle, neither with the verdict nor with
    // the end of the certificate.
    QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));
    for (int page = 1; page <= pages; ++page) {
        const QString &text = made.pages[page - 1];
        for (const QString &must : {QStringLiteral("2571"), r.planName, testplan::certificatePageNumber(page, pages, language)})
            QVERIFY2(text.contains(must), qPrintable(QStringLiteral("page %1 lacks %2:\n%3").arg(page).arg(must, text)));
    }
    // The certificate's end, after the steps, on the last page.
    QVERIFY2(made.pages.last().contains(QStringLiteral("2571-20270103T193000Z.json")), qPrintable(made.pages.last()));
    // Gives all the pages that hold the word, counted from 1, so that a text found twice is
    // noticed and not just its first place.
    const auto pageOf = [&made](const QString &word) {
        QList<int> on;
        for (int page = 0; page < made.pages.size(); ++page)
            if (made.pages[page].contains(word))
                on.append(page + 1);
        return on;
    };
    for (const testplan::StepRecord &s : r.steps) {
        // A failed step's name is also in the verdict on page 1. Found on pages 1 and 4, say, the
        // step itself is on 4 and the 1 is dropped. Found on one page only, the step stands on the
        // first page together with the verdict, and the list is left as it is.
        QList<int> name = pageOf(s.name);
        if (s.outcome == Outcome::Fail && name.size() == 2 && name.first() == 1)
            name.removeFirst(); // named in the verdict too
        QCOMPARE(name.size(), 1);
        // The kind under the step's name, on its page: a row that grew to the page's foot
        // kept its second line with it.
        const QString onPage = made.drawn.value(name.first() - 1).simplified();
        // The record holds the kind as the word of the file, while the page shows its title in the
        // certificate's language, so the title is asked for from the same function.
        const QString kind = testplan::kindTitle(s.kind == QLatin1String("set") ? testplan::StepKind::Set
                                                                                 : testplan::StepKind::Measure,
                                                 language);
        QVERIFY2(onPage.contains(s.name + QLatin1Char(' ') + kind),
                 qPrintable(QStringLiteral("%1 without its kind %2 on page %3").arg(s.name, kind).arg(name.first())));
        // The lists of pages have to be equal, so a measurement may be neither on the next page
        // nor on two pages.
        for (const testplan::Measurement &m : s.measurements)
            QVERIFY2(pageOf(m.name) == name, qPrintable(QStringLiteral("%1 on page %2, %3 apart from it")
                                                            .arg(s.name).arg(name.first()).arg(m.name)));
    }
    // Both failed steps, in the verdict on the first page and in the HTML's.
    const QString first = made.pages.first().simplified();
    // The number and name of each failed step, with "; " between them. The text is simplified
    // first, because the line may be broken at any space on the page.
    QVERIFY2(first.contains(failed + QStringLiteral(": 7 S07name; 29 S29name")), qPrintable(first));
    const QString html = testplan::certificateHtml(r, language);
    // Everything before the first h2 is the head of the certificate with its verdict; the step's
    // own row further down must not be what is found.
    QVERIFY(html.left(html.indexOf(QStringLiteral("<h2>"))).contains(QStringLiteral("7 S07name; 29 S29name")));
}

void tst_report::certificateRefusesBadInput_data()
{
    QTest::addColumn<QByteArray>("content"); // of the record file; empty: there is none
    QTest::addColumn<QStringList>("args");   // {record} and {out} stand for the paths
    QTest::addColumn<QString>("message");
    // The placeholders are needed because the folder does not exist yet when the table is filled;
    // the test puts the true paths in.
    const QStringList usual{"{record}", "-o", "{out}"};
    QTest::newRow("not JSON") << QByteArray("hello\n") << usual << "{record}: not JSON: illegal value at byte 1; nothing written";
    QTest::newRow("another file's JSON") << QByteArray(R"({"format": "rv42-backup", "version": 1})") << usual
                                         << "{record}: not a test record (\"format\" is not \"rv42-test-record\"); nothing written";
    // Changes the text that toJson writes, so the pattern must match its spacing. The file has no
    // index beside it, and the message expected is the one about the contents: a record that
    // cannot be read is reported before the index is consulted.
    QTest::newRow("a record's step without its kind")
        << testplan::toJson(reportrecords::mixed()).replace("\"kind\": \"identify\"", "\"kind\": 7") << usual
        << "{record}: step 1: \"kind\" is not a text; nothing written";
    QTest::newRow("no such file") << QByteArray() << usual << "cannot read {record}";
    // The two rows with a good record are mistakes in the options. They are told apart from a bad
    // record by their message, the exit code being 2 for both.
    QTest::newRow("no -o") << testplan::toJson(reportrecords::mixed()) << QStringList{"{record}"} << "give the PDF to write with -o";
    QTest::newRow("bad --lang") << testplan::toJson(reportrecords::mixed()) << QStringList{"{record}", "-o", "{out}", "--lang", "fr"}
                                << "--lang takes zh or en, not \"fr\"";
}

void tst_report::certificateRefusesBadInput()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.json"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    // An empty content means the file is not written at all, for the row about a missing file.
    if (!content.isEmpty())
        QVERIFY(writeBytes(record, content));
    args.replaceInStrings(QStringLiteral("{record}"), record);
    args.replaceInStrings(QStringLiteral("{out}"), out);
    const Run r = run(binary("rv42-certificate"), args);
    QCOMPARE(r.code, 2);
    // Its one message, on a line of its own (Qt may note its environment before it).
    const QString line = QStringLiteral("rv42-certificate: ") + QString(message).replace(QStringLiteral("{record}"), record);
    QVERIFY2(r.err.startsWith(line) || r.err.contains(QLatin1Char('\n') + line), qPrintable(r.err));
    // After a refusal there is no PDF, not even an empty one, and no temporary file either: the
    // folder holds what the test put there and nothing more.
    QVERIFY(!QFile::exists(out));
    QCOMPARE(fileNames(dir.path()), content.isEmpty() ? QStringList{} : QStringList{"record.json"});
}

void tst_report::htmlInChromium_data()
{
    // The colours are those of the verdict's word on the page. Changing them in the style sheet
    // means changing them here.
    QTest::addColumn<Record>("record");
    QTest::addColumn<QColor>("verdict");
    QTest::newRow("a failed run, in red") << reportrecords::mixed() << QColor(0xc0, 0x26, 0x1d);
    QTest::newRow("a passing run, in green") << reportrecords::passingRun() << QColor(0x1b, 0x7a, 0x34);
}

void tst_report::htmlInChromium()
{
    QFETCH(Record, record);
    QFETCH(QColor, verdict);
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/deps installs it)");
    QTemporaryDir dir;
    const QString html = dir.filePath(QStringLiteral("certificate.html"));
    const QString png = dir.filePath(QStringLiteral("certificate.png"));
    QVERIFY(writeBytes(html, testplan::certificateHtml(record, Language::Chinese).toUtf8()));
    // The profile goes into the test's own folder, so that a running browser or a user's settings
    // do not interfere, and the features that go to the network are switched off.
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                     QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                     QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                     QStringLiteral("--screenshot=") + png, QStringLiteral("--window-size=1240,1754")};
    if (geteuid() == 0) // Chromium's sandbox refuses to run as root
        args.append(QStringLiteral("--no-sandbox"));
    args.append(QUrl::fromLocalFile(html).toString());
    const Run r = run(chromium, args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QImage image(png);
    QVERIFY2(!image.isNull(), qPrintable(r.err));
    // 1240 by 1754 is A4 at 150 dots an inch. A screenshot of another size means that the window
    // option was not followed, and the numbers of pixels below would then not fit.
    QCOMPARE(image.size(), QSize(1240, 1754));
    // Drawn: dark text on white, and the verdict in its colour.
    QVERIFY(pixelsNear(image, QColor(0x11, 0x11, 0x11), 40) > 2000);
    // The verdict's word is large enough to give more than 500 pixels close to its colour even
    // without its blurred edges. The limit is low on purpose: it shows that the word was drawn in
    // that colour, not how.
    QVERIFY(pixelsNear(image, verdict) > 500);
}

void tst_report::reportCommand_data()
{
    QTest::addColumn<QStringList>("options");  // DIR stands for a folder of the test's
    QTest::addColumn<QStringList>("expected"); // the files written, in the order printed
    QTest::addColumn<bool>("intoDir");
    QTest::addColumn<Language>("language");
    // Without an option for a format all three are made, beside the record and in Chinese.
    QTest::newRow("all three") << QStringList{} << QStringList{".xml", ".html", ".pdf"} << false << Language::Chinese;
    QTest::newRow("all three in English")
        << QStringList{"--lang", "en"} << QStringList{".xml", ".html", ".pdf"} << false << Language::English;
    QTest::newRow("the HTML in English") << QStringList{"--html", "--lang", "en"} << QStringList{".html"} << false
                                         << Language::English;
    QTest::newRow("JUnit into a new folder")
        << QStringList{"--junit", "-o", "DIR"} << QStringList{".xml"} << true << Language::Chinese;
    // The options name the PDF first, but the XML is expected first: the order of the output is
    // fixed and does not follow the command line. The row also uses the long form of -o.
    QTest::newRow("PDF and JUnit into a folder")
        << QStringList{"--pdf", "--junit", "--output", "DIR"} << QStringList{".xml", ".pdf"} << true << Language::Chinese;
}

void tst_report::reportCommand()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, expected);
    QFETCH(bool, intoDir);
    QFETCH(Language, language);
    QTemporaryDir dir;
    const Record record = reportrecords::mixed();
    const QString base = testplan::recordBaseName(record);
    const QString path = dir.filePath(base + QStringLiteral(".json"));
    QVERIFY(reportrecords::keep(path, record));
    // Two levels that do not exist yet, with a space in the name: rv42ctl has to create the whole
    // path and handle the space.
    const QString outDir = intoDir ? dir.filePath(QStringLiteral("reports/run 1")) : dir.path();
    options.replaceInStrings(QStringLiteral("DIR"), outDir);

    const Run r = run(binary("rv42ctl"), QStringList{QStringLiteral("report"), path} + options,
                      ctlEnvironment(m_config.path()));
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QStringList lines;
    for (const QString &suffix : expected)
        lines.append(QDir(outDir).filePath(base + suffix));
    // One full path a line and nothing else, since scripts may read this output.
    QCOMPARE(QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
    // Nothing else written: beside the record only what was asked for there.
    QStringList beside{base + QStringLiteral(".json"), testplan::IndexFileName};
    // With -o the record's own folder gains only the new folder, and the reports are all inside
    // it. Without it they stand beside the record, under its base name.
    if (intoDir) {
        beside.append(QStringLiteral("reports"));
        QStringList inDir;
        for (const QString &suffix : expected)
            inDir.append(base + suffix);
        inDir.sort();
        QCOMPARE(fileNames(outDir), inDir);
    } else {
        for (const QString &suffix : expected)
            beside.append(base + suffix);
    }
    beside.sort();
    QCOMPARE(fileNames(dir.path()), beside);

    // Each file as the record makes it.
    for (const QString &file : lines) {
        const QByteArray bytes = readBytes(file);
        if (file.endsWith(QLatin1String(".xml"))) {
            QCOMPARE(bytes, testplan::junitXml(record));
        } else if (file.endsWith(QLatin1String(".html"))) {
            QCOMPARE(bytes, testplan::certificateHtml(record, language).toUtf8());
        } else {
            QVERIFY(bytes.startsWith("%PDF-"));
            // The PDF from rv42ctl has to be the one that rv42-certificate makes when called
            // directly. This file is made after the folders were compared and is removed again, so
            // it does not disturb those lists.
            const QString direct = dir.filePath(QStringLiteral("direct.pdf"));
            QStringList args{path, QStringLiteral("-o"), direct};
            if (language == Language::English)
                args << QStringLiteral("--lang") << QStringLiteral("en");
            QCOMPARE(run(binary("rv42-certificate"), args).code, 0);
            QCOMPARE(bytes, readBytes(direct));
            QFile::remove(direct);
        }
    }
}

void tst_report::reportRefusesBadInput_data()
{
    QTest::addColumn<QByteArray>("content"); // of the record file; empty: there is none
    QTest::addColumn<QStringList>("args");   // after "report"; {record} stands for its path
    QTest::addColumn<QString>("message");
    // The good record for the rows in which only the command line is wrong. It is written without
    // an index, and the message about the options is still the one expected.
    const QByteArray record = testplan::toJson(reportrecords::mixed());
    QTest::newRow("not JSON") << QByteArray("step 1: pass\n") << QStringList{"{record}"}
                              << "{record}: not JSON: illegal value at byte 1; nothing written";
    QTest::newRow("a backup file") << QByteArray(R"({"format": "rv42-backup", "version": 1, "values": []})")
                                   << QStringList{"{record}", "--html"}
                                   << "{record}: not a test record (\"format\" is not \"rv42-test-record\"); nothing written";
    // A newer version is refused even though all else in the file is as before, because this
    // program cannot know what that version changed.
    QTest::newRow("a newer record") << QByteArray(record).replace("\"version\": 1", "\"version\": 2") << QStringList{"{record}"}
                                    << "{record}: a test record of version 2; this program reads version 1; nothing written";
    QTest::newRow("no such record") << QByteArray() << QStringList{"{record}"} << "cannot read {record}";
    QTest::newRow("no record named") << record << QStringList{"--junit"} << "report takes one RECORD.json";
    QTest::newRow("two records") << record << QStringList{"{record}", "{record}"} << "report takes one RECORD.json";
    QTest::newRow("bad --lang") << record << QStringList{"{record}", "--lang", "de"} << "--lang takes zh or en, not \"de\"";
    // The record itself serves as the file that exists where a folder was named.
    QTest::newRow("-o names a file") << record << QStringList{"{record}", "-o", "{record}"}
                                     << "-o takes a folder; {record} is a file";
}

void tst_report::reportRefusesBadInput()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("2571-20270103T193000Z.json"));
    if (!content.isEmpty())
        QVERIFY(writeBytes(record, content));
    // Taken after the record was written, so that the last line can show that the refused command
    // neither added nor removed a file.
    const QStringList before = fileNames(dir.path());
    args.replaceInStrings(QStringLiteral("{record}"), record);
    const Run r = run(binary("rv42ctl"), QStringList{QStringLiteral("report")} + args, ctlEnvironment(m_config.path()));
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(QStringLiteral("rv42ctl: ") + QString(message).replace(QStringLiteral("{record}"), record)),
             qPrintable(r.err));
    // Standard output lists the files written, so it must be empty when there are none.
    QVERIFY(r.out.isEmpty());
    QCOMPARE(fileNames(dir.path()), before);
}

void tst_report::reportFindsTheCertificateProgram()
{
    // rv42ctl where rv42-certificate is neither beside it nor on the PATH (an rv42-tools install
    // without rv42-console), then with it on the PATH only.
    QTemporaryDir dir;
    const QString alone = dir.filePath(QStringLiteral("tools"));
    const QString path = dir.filePath(QStringLiteral("path"));
    const QString runs = dir.filePath(QStringLiteral("runs"));
    QVERIFY(QDir().mkpath(alone) && QDir().mkpath(path) && QDir().mkpath(runs));
    const QString ctl = QDir(alone).filePath(QStringLiteral("rv42ctl"));
    // A copy in a folder of its own, because rv42ctl looks for rv42-certificate beside itself and
    // in the build folder it would find it. QFile::copy keeps the permission to execute.
    QVERIFY(QFile::copy(binary("rv42ctl"), ctl));
    const QString record = QDir(runs).filePath(QStringLiteral("run.json"));
    QVERIFY(reportrecords::keep(record, reportrecords::passingRun()));
    QProcessEnvironment env = ctlEnvironment(m_config.path());
    // The PATH is cut down to one folder that is still empty, so that an installed
    // rv42-certificate is not found either.
    env.insert(QStringLiteral("PATH"), path);

    const QString refusal = QStringLiteral("rv42ctl: --pdf needs rv42-certificate, which the rv42-console package installs");
    // Three ways to ask for a PDF: by default, alone, and together with the HTML. The folder must
    // be unchanged after each: the program is looked for before the first report is written, so no
    // half of a set is left behind.
    for (const QStringList &options : {QStringList{}, QStringList{"--pdf"}, QStringList{"--html", "--pdf"}}) {
        const Run r = run(ctl, QStringList{QStringLiteral("report"), record} + options, env);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(refusal), qPrintable(r.err));
        QCOMPARE(fileNames(runs), (QStringList{"records.csv", "run.json"}));
    }
    // What needs no PDF is made without it.
    const Run some = run(ctl, {QStringLiteral("report"), record, QStringLiteral("--junit"), QStringLiteral("--html")}, env);
    QVERIFY2(some.code == 0, qPrintable(some.err));
    QCOMPARE(fileNames(runs), (QStringList{"records.csv", "run.html", "run.json", "run.xml"}));

    // On the PATH.
    QVERIFY(QFile::copy(binary("rv42-certificate"), QDir(path).filePath(QStringLiteral("rv42-certificate"))));
    // The same command that was refused above now works, with the program on the PATH as the only
    // change.
    const Run pdf = run(ctl, {QStringLiteral("report"), record, QStringLiteral("--pdf")}, env);
    QVERIFY2(pdf.code == 0, qPrintable(pdf.err));
    QCOMPARE(QString::fromUtf8(pdf.out), QDir(runs).filePath(QStringLiteral("run.pdf")) + QLatin1Char('\n'));
    QVERIFY(readBytes(QDir(runs).filePath(QStringLiteral("run.pdf"))).startsWith("%PDF-"));
}

void tst_report::recordReadBack_data()
{
    // The passing run with one value changed: what the reader refuses, naming the place, and
    // what it takes ("" for a message).
    QTest::addColumn<QString>("path");
    // The path counts from 0 and the messages count from 1, so "steps/3" is reported as step 4.
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message");
    const QString identityRange = QStringLiteral("module: \"identity\" is not a whole number from 0 to 65535");
    QTest::newRow("identity above 65535") << "module/identity" << QJsonValue(70000) << identityRange;
    QTest::newRow("identity 65536") << "module/identity" << QJsonValue(65536) << identityRange;
    QTest::newRow("negative identity") << "module/identity" << QJsonValue(-1) << identityRange;
    // 65535 is within the range and gets past that check. The refusal comes from the next rule,
    // that a PASS needs the identity expected, which shows that the upper bound itself is allowed.
    QTest::newRow("identity 65535, not expected") << "module/identity" << QJsonValue(65535)
                                                   << "the run is marked PASS, but the module's identity is 65535, "
                                                      "not the 2571 expected";
    const QString duration =
        QStringLiteral("step 2: \"duration-ms\" is not a whole number of milliseconds from 0 to 315360000000 (ten years)");
    // 1e19 is more than a qint64 can hold, about 9.22e18, so the range must be checked on the
    // number as read and before it is converted.
    QTest::newRow("duration 1e19") << "steps/1/duration-ms" << QJsonValue(1e19) << duration;
    QTest::newRow("duration past ten years") << "steps/1/duration-ms" << QJsonValue(315360000001.0) << duration;
    QTest::newRow("negative duration") << "steps/1/duration-ms" << QJsonValue(-5) << duration;
    QTest::newRow("fractional duration") << "steps/1/duration-ms" << QJsonValue(1.5) << duration;
    QTest::newRow("no duration") << "steps/1/duration-ms" << QJsonValue(QJsonValue::Undefined) << duration;
    // Ten years are 3650 days of 86400000 ms, which is 315360000000. The bound itself is taken;
    // the row with one millisecond more is refused.
    QTest::newRow("duration of ten years") << "steps/1/duration-ms" << QJsonValue(315360000000.0) << "";
    QTest::newRow("a value outside its limits marked pass")
        << "steps/3/measurements/0/high" << QJsonValue(20)
        << "step 4: \"temperature\" is marked pass, but its value makes it fail: 24.6 °C, limits 10..20 °C";
    // The value 0.0021 is 0.0479 away from the upper limit of 0.05. With a band of 0.049 that is
    // too close, so the reader works out marginal where the record says pass.
    QTest::newRow("a value in the marginal band marked pass")
        << "steps/6/measurements/0/marginal" << QJsonValue(0.049)
        << "step 7: \"out1 → in1 at 0 V\" is marked pass, but its value makes it marginal: 0.0021 V, expected 0 V, "
           "limits -0.05..0.05 V";
    // 30 °C is well within the limits of 10 to 40, so the outcome would still be right. The
    // contradiction is with the minimum and maximum of the samples recorded beside the value.
    QTest::newRow("a value outside its samples' minimum and maximum")
        << "steps/3/measurements/0/value" << QJsonValue(30)
        << "step 4: \"temperature\" is 30, outside its samples' own 24.598..24.602";
    QTest::newRow("a pass with no value") << "steps/4/measurements/1/value" << QJsonValue(QJsonValue::Null)
                                          << "step 5: \"in2 at 5 V\" is marked pass, but it has no value";
    QTest::newRow("a passed step with a failed measurement")
        << "steps/4/measurements/1/outcome" << QJsonValue("fail")
        << "step 5 is marked pass, but its measurement \"in2 at 5 V\" is fail";
    // A calibration step is judged by the error left after the trim, here 0.3 % against a
    // tolerance of 0.1 %, and not by the error found before it.
    QTest::newRow("a calibration left outside its tolerance")
        << "steps/5/calibration/as-left/error-percent" << QJsonValue(0.3)
        << "step 6 is marked pass, but its calibration left an error of 0.3 %, outside its tolerance of ±0.1 %";
    QTest::newRow("a PASS run with a failed step") << "steps/1/outcome" << QJsonValue("fail")
                                                   << "the run is marked PASS, but step 2 is fail";
    QTest::newRow("a PASS run with its outputs not put back")
        << "outputs-restored" << QJsonValue(false) << "the run is marked PASS, but its outputs were not put back";
    QTest::newRow("a PASS run of another module")
        << "module/expected-identity" << QJsonValue("2572")
        << "the run is marked PASS, but the module's identity is 2571, not the 2572 expected";
    // The same fact that a PASS may not have is allowed when the run says FAIL: the checks hold
    // the record against its own claim.
    QTest::newRow("a FAIL run with its outputs not put back") << "outcome" << QJsonValue("FAIL") << "";
}

void tst_report::recordReadBack()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    QString why;
    Record r = reportrecords::passingRun();
    // The table changes one value a row, and this row needs two, so the second is set here, picked
    // by the row's name. Renaming the row means changing this line.
    if (QByteArray(QTest::currentDataTag()).startsWith("a FAIL run"))
        r.outputsRestored = false;
    const auto record = testplan::fromJson(edited(r, path, value), &why);
    if (message.isEmpty()) {
        QVERIFY2(record, qPrintable(why));
        return;
    }
    QVERIFY2(!record, qPrintable(testplan::certificateTitle(*record, Language::English)));
    QCOMPARE(why, message);
}

void tst_report::durationsDoNotOverflow()
{
    // Steps whose durations add up past a qint64 (a record built in memory; the reader takes no
    // step above ten years): the run's time is the sum of each step's bounded one.
    Record r = reportrecords::passingRun();
    // Without a start and an end the run's time cannot be taken from the clock and is added up
    // from the steps instead, which is the sum under test.
    r.start = r.end = QDateTime();
    r.steps.resize(2);
    r.steps[0].durationMs = r.steps[1].durationMs = std::numeric_limits<qint64>::max();
    const QByteArray xml = testplan::junitXml(r);
    // Each step counts for at most ten years, 315360000 seconds, so the two give 630720000. Adding
    // the raw values would pass the largest qint64, which is undefined in C++ for signed numbers.
    QVERIFY2(xml.contains("<testsuites name=\"RV42 出厂终检\" tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"0\" "
                          "time=\"630720000.000\">"),
             xml.left(400).constData());
}

void tst_report::reportHoldsTheRecordAgainstItsIndex_data()
{
    // The words in this column are matched by the test function, which makes the change; a new
    // word needs a branch there.
    QTest::addColumn<QString>("change");       // what becomes of the record after its run
    QTest::addColumn<QStringList>("options");  // after the record
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");      // on stderr; {record} and {index} stand for the paths
    QTest::addColumn<QString>("warning");      // what the certificate says first; "" for nothing
    // Only the start of the message: the checksums after it are not spelled out here.
    const QString differs = QStringLiteral("{record} does not match its row in {index}: its sha256 is ");
    const QString notListed = QStringLiteral("{record} is not listed in {index}");
    const QString refused = QStringLiteral("; nothing written (--unverified makes the reports anyway");
    const QString zhDiffers = QStringLiteral("<b>未经核实</b><br/>本测试记录与其索引 records.csv 不符：记录的 SHA-256 "
                                             "与索引中记下的不同，记录在测试后被改动过。本证书所列内容未经核实，不能作为合格证明。");
    QTest::newRow("listed and unchanged") << "none" << QStringList{"--html", "--junit"} << 0 << "" << "";
    QTest::newRow("edited after the run") << "edited" << QStringList{"--html"} << 2 << differs << "";
    QTest::newRow("edited, all three") << "edited" << QStringList{} << 2 << refused << "";
    QTest::newRow("not listed") << "not listed" << QStringList{"--junit"} << 2 << notListed + refused << "";
    QTest::newRow("no index") << "no index" << QStringList{"--html"} << 2
                              << notListed + ": there is no such index beside it" + refused << "";
    // With --unverified the reports are made and the code is 0, but the mismatch is still told on
    // stderr and in the certificate. The option lifts the refusal and not the warning.
    QTest::newRow("edited, --unverified") << "edited" << QStringList{"--html", "--junit", "--unverified"} << 0
                                          << differs << zhDiffers;
    QTest::newRow("edited, --unverified, in English")
        << "edited" << QStringList{"--html", "--unverified", "--lang", "en"} << 0 << differs
        << "<b>NOT VERIFIED</b><br/>This test record does not match its index records.csv: its SHA-256 is not the one "
           "the index holds, so the record was changed after the run. What this certificate shows is not verified and "
           "certifies nothing.";
    QTest::newRow("not listed, --unverified")
        << "not listed" << QStringList{"--html", "--junit", "--unverified"} << 0 << notListed
        << "<b>未经核实</b><br/>本测试记录与其索引 records.csv 不符：索引中没有这份记录。";
    // --unverified does not help here: it is about the index, and a record that contradicts itself
    // is refused by the reader before that.
    QTest::newRow("a value outside its limits marked pass, even with --unverified")
        << "contradicting" << QStringList{"--html", "--unverified"} << 2
        << "{record}: step 4: \"temperature\" is 99, outside its samples' own 24.598..24.602; nothing written"
        << "";
    // With the samples moved along, the value agrees with them and the check on the limits is the
    // one that finds it. The two rows together reach both rules.
    QTest::newRow("the same with its samples moved too, even with --unverified")
        << "contradicting, samples too" << QStringList{"--html", "--unverified"} << 2
        << "{record}: step 4: \"temperature\" is marked pass, but its value makes it fail: 99 °C, limits 10..40 °C; "
           "nothing written"
        << "";
}

void tst_report::reportHoldsTheRecordAgainstItsIndex()
{
    QFETCH(QString, change);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    const Record record = reportrecords::passingRun();
    const QString path = dir.filePath(testplan::recordBaseName(record) + QStringLiteral(".json"));
    const QString index = dir.filePath(testplan::IndexFileName);
    // Four ways to start: an index that knows another run only, no index at all, and a matching
    // row for both the unchanged record and those edited below. The edits must come after keep(),
    // or the index would hold the checksum of the edited file.
    if (change == QLatin1String("not listed")) {
        // The index lists another run, not this one.
        QVERIFY(reportrecords::keep(dir.filePath(QStringLiteral("2571-20270103T180000Z.json")), reportrecords::mixed()));
        QVERIFY(writeBytes(path, testplan::toJson(record)));
    } else if (change == QLatin1String("no index")) {
        QVERIFY(writeBytes(path, testplan::toJson(record)));
    } else {
        QVERIFY(reportrecords::keep(path, record));
    }
    // Changed with a text editor: the operator's name, or the temperature moved out of its limits.
    QByteArray bytes = readBytes(path);
    // The operator's name plays no part in any outcome, so the file remains a valid record and
    // only the checksum gives the change away.
    if (change == QLatin1String("edited"))
        QVERIFY(writeBytes(path, bytes.replace("检验员 07", "检验员 08")));
    if (change == QLatin1String("contradicting"))
        QVERIFY(writeBytes(path, bytes.replace("\"value\": 24.6", "\"value\": 99")));
    // The three edits build on each other: each round puts the result back into bytes, so the last
    // file written holds all three. Value, minimum and maximum are then 99 together.
    if (change == QLatin1String("contradicting, samples too"))
        for (const char *key : {"value", "minimum", "maximum"})
            QVERIFY(writeBytes(path, bytes = edited(bytes, QStringLiteral("steps/3/measurements/0/") + QLatin1String(key),
                                                     QJsonValue(99))));
    const QStringList before = fileNames(dir.path());

    const Run r = run(binary("rv42ctl"), QStringList{QStringLiteral("report"), path} + options, ctlEnvironment(m_config.path()));
    QVERIFY2(r.code == code, qPrintable(QString::number(r.code) + QLatin1Char(' ') + r.err));
    message.replace(QStringLiteral("{record}"), path).replace(QStringLiteral("{index}"), index);
    // An empty message is contained in any text, so this says nothing for the unchanged record;
    // its silence is checked further down.
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    const QString base = dir.filePath(testplan::recordBaseName(record));
    if (code != 0) {
        QVERIFY(r.out.isEmpty());
        QCOMPARE(fileNames(dir.path()), before);
        return;
    }
    // Something is on stderr exactly when the row expects a message: a record that matches its
    // index must not raise a warning.
    QVERIFY2(message.isEmpty() == r.err.isEmpty(), qPrintable(r.err));
    // All the rows that succeed ask for the HTML, so the file has to be there.
    const QString html = QString::fromUtf8(readBytes(base + QStringLiteral(".html")));
    QVERIFY(!html.isEmpty());
    if (warning.isEmpty()) {
        QVERIFY(!html.contains(QStringLiteral("未经核实")) && !html.contains(QStringLiteral("NOT VERIFIED")));
    } else {
        // Said first: before the verdict.
        QVERIFY2(html.contains(warning), qPrintable(html.left(3000)));
        QVERIFY(html.indexOf(warning) < html.indexOf(QStringLiteral("<td class=\"verdict-word")));
    }
    // The JUnit file carries the same fact as a property of the suite, present if and only if the
    // certificate has its warning.
    if (options.contains(QStringLiteral("--junit")))
        QCOMPARE(readBytes(base + QStringLiteral(".xml")).contains("<property name=\"record.unverified\""),
                 !warning.isEmpty());
}

void tst_report::certificateHoldsTheRecordAgainstItsIndex()
{
    // rv42-certificate given an edited record directly: refused, then made with --unverified and
    // saying so in its text, in both languages.
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("run.json"));
    const QString pdf = dir.filePath(QStringLiteral("run.pdf"));
    QVERIFY(reportrecords::keep(record, reportrecords::mixed()));
    // The operator is changed after the index row was made, so the file still reads as a valid
    // record and only its checksum is wrong.
    QVERIFY(writeBytes(record, readBytes(record).replace("op-07", "op-08")));
    const Run refused = run(binary("rv42-certificate"), {record, QStringLiteral("-o"), pdf});
    QCOMPARE(refused.code, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("rv42-certificate: %1 does not match its row in %2")
                                      .arg(record, dir.filePath(testplan::IndexFileName))),
             qPrintable(refused.err));
    QVERIFY(!QFile::exists(pdf));

    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    // Each pair has the options for a language and words from the three parts of the warning: its
    // heading, what is wrong, and what it means for the certificate.
    for (const auto &[lang, words] : {std::pair{QStringList{}, QStringList{"未经核实", "本测试记录与其索引", "不能作为合格证明"}},
                                      std::pair{QStringList{"--lang", "en"},
                                                QStringList{"NOT VERIFIED", "does not match its index", "certifies nothing"}}}) {
        // Both rounds write to the same path, so the second must replace the first one's PDF.
        const Run made = run(binary("rv42-certificate"), QStringList{record, QStringLiteral("-o"), pdf, QStringLiteral("--unverified")} + lang);
        QVERIFY2(made.code == 0, qPrintable(made.err));
        QVERIFY(readBytes(pdf).startsWith("%PDF-"));
        if (pdftotext.isEmpty())
            QSKIP("poppler-utils is not installed (scripts/deps installs it)");
        const Run text = run(pdftotext, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf,
                                         QStringLiteral("-")});
        // Words may break across lines in the PDF's text: compare without the line breaks.
        const QString page = QString::fromUtf8(text.out).simplified().remove(QLatin1Char(' '));
        // The spaces are taken out of the words looked for as well, since they were taken out of
        // the page. A Chinese sentence broken over two lines is joined again that way.
        for (const QString &w : words)
            QVERIFY2(page.contains(QString(w).remove(QLatin1Char(' '))), qPrintable(w + QStringLiteral(" not in:\n") + page));
    }
}

// The certificate words the run's facts in its own language: the Chinese one holds no English
// sentence (nor an option of the command line), the English one the record's English words. A
// record from before facts keeps its words as written, in either language.
void tst_report::certificateWordsTheFacts_data()
{
    QTest::addColumn<bool>("withFacts");
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");
    // The English words of the same facts. They serve both ways: the English certificate has to
    // show them all and the Chinese one none.
    const QStringList english{QStringLiteral("identity 2571, as expected"), QStringLiteral("3 written and read back, 1 unchanged"),
                              QStringLiteral("the module's identity is 2571, not the 2599 expected; nothing was written"),
                              QStringLiteral("out1 to in1"), QStringLiteral("in1 at 50 % (5 V)"),
                              QStringLiteral("1 of 2 points within ±0.5 of the expected reading (0~10V, 0..100)"),
                              QStringLiteral("not put back: out2.value (no answer). Put back: out1.value")};
    QTest::newRow("facts, Chinese")
        << true << int(testplan::Language::Chinese)
        << QStringList{QStringLiteral("标识号 2571，与应有的一致"), QStringLiteral("写入并读回 3 项，1 项未变"),
                       QStringLiteral("模块标识号为 2571，不是应有的 2599；未写入任何数据"), QStringLiteral("out1 → in1"),
                       QStringLiteral("in1 于 50 %（5 V）"), QStringLiteral("测试方案需要参考仪表，但未给出仪表"),
                       QStringLiteral("校准前 0.42 %（微调 0），校准后 0.03 %（微调 -17）"), QStringLiteral("out1 校准后满量程误差"),
                       QStringLiteral("未恢复：out2.value（无应答）。已恢复：out1.value")}
        << english + QStringList{QStringLiteral("--"), QStringLiteral("as expected"), QStringLiteral("as found")};
    // The wording for a reader of the certificate must not name options of a command line, which
    // mean something only to the person who ran it.
    QTest::newRow("facts, English") << true << int(testplan::Language::English) << english
                                    << QStringList{QStringLiteral("--dut"), QStringLiteral("--meter")};
    // Without facts there is nothing to translate from, so the Chinese certificate is expected to
    // show the English words as they were recorded.
    QTest::newRow("no facts, Chinese") << false << int(testplan::Language::Chinese) << english << QStringList{};
    QTest::newRow("no facts, English") << false << int(testplan::Language::English) << english << QStringList{};
}

void tst_report::certificateWordsTheFacts()
{
    QFETCH(bool, withFacts);
    QFETCH(int, language);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);
    testplan::Record record = reportrecords::factualRun();
    if (!withFacts) {
        // As a record from before facts: its words alone.
        record.reason = {};
        // The facts are cleared wherever a record holds them: the reason of the run, the outputs
        // put back, the steps and their measurements. The words beside them stay. One left over
        // would be worded in Chinese and hide what the row is to show.
        record.reasonStep = 0;
        for (testplan::PutBack &b : record.putBack)
            b.why = {};
        for (testplan::StepRecord &s : record.steps) {
            s.fact = {};
            s.title.reset();
            for (testplan::Measurement &m : s.measurements)
                m.what = {};
        }
    }
    // Through its file, as a certificate is made.
    QString why;
    const auto read = testplan::fromJson(testplan::toJson(record), &why);
    QVERIFY2(read, qPrintable(why));
    // Writing the record that was read must give the same text, so that no fact is lost or changed
    // in the file before the certificate is made from it.
    QCOMPARE(testplan::toJson(*read), testplan::toJson(record));
    const QString html = testplan::certificateHtml(*read, testplan::Language(language));
    // The text a reader sees: the body without its tags, each cell apart.
    QString text = html.mid(html.indexOf(QLatin1String("<body>")));
    // Each tag becomes a "|", which is in none of the separators of the search below, so words in
    // two neighbouring cells do not count as words in a row.
    text.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral("|"));
    for (const auto &[entity, character] : {std::pair{"&#160;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
        text.replace(QLatin1String(entity), QLatin1String(character));
    for (const QString &s : shown)
        QVERIFY2(text.contains(s), qPrintable(s + QStringLiteral(" not in\n") + text));
    for (const QString &s : notShown)
        QVERIFY2(!text.contains(s), qPrintable(s + QStringLiteral(" in\n") + text));
    // The pattern wants two words of at least two small letters with only spaces, commas, colons,
    // semicolons or brackets between them. "read back" matches; "out2.value" does not, because of
    // its digit and point. It catches English phrases that the list of known words does not name.
    if (withFacts && language == int(testplan::Language::Chinese)) {
        // No two English words in a row anywhere: names, units and addresses are no sentence.
        const QRegularExpressionMatch words = QRegularExpression(QStringLiteral("\\b[a-z]{2,}[ ,;:()]+[a-z]{2,}\\b")).match(text);
        QVERIFY2(!words.hasMatch(), qPrintable(words.captured() + QStringLiteral(" in\n") + text));
    }
}

// Makes a program with a QCoreApplication and no window system, so the tests run without a
// display; QImage does not need one. The .moc file has to be included after the class because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_report)
#include "tst_report.moc"
