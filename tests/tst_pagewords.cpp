// The window's words for commissioning's refusals, its record's faults and the end of a batch,
// and for a test run's refusals and facts: each kind has its own words in the window's language,
// naming what the kind names, with no English sentence of the record or rv42ctl in them; the
// kinds of step are named as the certificate names them.

#include "commissionwords.h"
#include "linewords.h"
#include "language.h"
#include "report.h"
#include "testwords.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// Words of the record's and rv42ctl's English that must not reach the Chinese window.
bool english(const QString &text)
{
    // The match is case-sensitive and on whole words: "this" does not count as "is", and the
    // fillers WHY, UNDO and SUBJECT pass. A bare "--" counts anywhere, since it stands outside the
    // word group. Without the Unicode option \b takes a Chinese character for a non-word one, so
    // an English word set directly against Chinese text is still found.
    static const QRegularExpression sentence(
        QStringLiteral("\\b(the|is|not|cannot|was|nothing|takes|as expected|written|read back|stopped)\\b|--"));
    return sentence.match(text).hasMatch();
}

// What an English text never holds: Chinese characters and the full-width forms that come with them.
bool chinese(const QString &text)
{
    // One character in either range is enough. The first range also takes in Chinese punctuation
    // such as "、", the second full-width marks such as "（" and "；", so an English text with only a
    // full-width bracket left in it counts as Chinese.
    static const QRegularExpression writing(QStringLiteral("[\\x{2e80}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return writing.match(text).hasMatch();
}

// Listed by hand: a kind of step missing here goes untested in kindsAsTheCertificateNamesThem.
const QList<testplan::StepKind> AllKinds{testplan::StepKind::Prompt,  testplan::StepKind::Identify,
                                         testplan::StepKind::Configure, testplan::StepKind::Set,
                                         testplan::StepKind::Measure, testplan::StepKind::Loop,
                                         testplan::StepKind::Meter,   testplan::StepKind::CalibrateOutput,
                                         testplan::StepKind::Restore};

// A fact of every kind, its fields filled with what the kind names.
QList<testplan::Fact> everyFact()
{
    using K = testplan::Fact::Kind;
    // Each fact gets the same values whatever its kind, so two kinds can differ only in their
    // wording, which is what the search for duplicates in factsInTheWindowsLanguage relies on.
    QList<testplan::Fact> facts;
    // The walk needs the enumerators to be contiguous, with Stopped first and PortNotReopened
    // last; a kind added after PortNotReopened would be left out. Facts are appended in enum
    // order, and the later lookups by int(kind) - 1 find the kind they name only while Stopped is
    // 1.
    for (int k = int(K::Stopped); k <= int(K::PortNotReopened); ++k) {
        testplan::Fact f;
        f.kind = K(k);
        f.access = testplan::Fact::Access::Write;
        f.parameter = QStringLiteral("in1.range");
        f.error = master::Error::Timeout;
        f.text = QStringLiteral("Connect OUT1");
        f.name = QStringLiteral("4~20mA");
        f.unit = QStringLiteral("V");
        f.written = QStringLiteral("0~10V");
        f.held = QStringLiteral("4~20mA");
        f.expected = QStringLiteral("2599");
        f.identity = 2571;
        f.asExpected = true;
        f.count = 2;
        f.total = 3;
        f.input = 1;
        f.code = 77;
        // The lists handed over with these facts come from oneMeasurement() and hold one entry, so
        // 0 is the only index within them.
        f.index = 0;
        f.trimFound = 12;
        f.trimLeft = -17;
        f.tolerance = 0.5;
        f.low = 4;
        f.high = 20;
        f.errorFound = 1.7;
        f.errorLeft = 0.01;
        // The trail agrees with the fields above: it starts at the error found, 1.7, and ends at
        // the trim left, -17, with the error left, 0.01.
        f.trail = {{0, 1.7}, {-17, 0.01}};
        facts.append(f);
    }
    return facts;
}

// A loop point described twice: as the record's English name, and in parts under `what`, from
// which words in either language can be put together. Input 1, point 50 in percent and signal 5 V
// belong to "in1 于 50 %（5 V）", which factsInTheWindowsLanguage expects. The value 50.2 lies within
// its limits, 49.5 to 50.5.
QVector<testplan::Measurement> oneMeasurement()
{
    testplan::Measurement m;
    m.name = QStringLiteral("in1 at 50 % (5 V)");
    m.what.kind = testplan::MeasurementName::Kind::LoopPoint;
    m.what.input = 1;
    m.what.point = 50;
    m.what.percent = true;
    m.what.signal = 5;
    m.what.unit = QStringLiteral("V");
    m.value = 50.2;
    m.unit = QStringLiteral("%");
    m.expected = 50;
    m.low = 49.5;
    m.high = 50.5;
    return {m};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, in one process. The window's
// language is shared by them all, so a slot that switches it must go back to Chinese before it
// ends.
class tst_pagewords : public QObject
{
    Q_OBJECT

private slots:
    void commissionRefusals();
    void recordFaults();
    void summaryProblems();
    void testRefusals();
    void kindsAsTheCertificateNamesThem();
    void factsInTheWindowsLanguage();
    void notPutBack();
};

// Every refusal of commissioning has words of its own, with its address, rate or file.
void tst_pagewords::commissionRefusals()
{
    using K = commission::Refusal::Kind;
    // Holds the words met so far. All the refusals carry the same fields, so a repeat means that
    // two kinds share one wording.
    QSet<QString> seen;
    for (K kind : {K::NoAddresses, K::AddressOutOfRange, K::RateNotTaken, K::LineNotTaken, K::FactoryAddressGivenOut,
                   K::NetworkLineFixed, K::ConfigUnreadable, K::ConfigInvalid, K::CalibrationWithoutConfig,
                   K::RecordUnusable}) {
        // All fields are filled for each kind, needed or not; the checks below pick out those the
        // kind must show. The address 248 is one above Modbus's highest station address, 247.
        commission::Refusal r;
        r.kind = kind;
        r.address = 248;
        r.baud = 12345;
        r.path = QStringLiteral("plant.json");
        r.why = QStringLiteral("WHY");
        // The nested fault has a file of its own, so that RecordUnusable is seen to name
        // cabinet.csv from here and not the plant.json of the refusal itself.
        r.record.kind = commission::RecordFault::Kind::NotARecord;
        r.record.path = QStringLiteral("cabinet.csv");
        const QString words = commissionRefusalWords(r);
        QVERIFY2(!words.isEmpty() && !seen.contains(words), qPrintable(QString::number(int(kind)) + ": " + words));
        seen.insert(words);
        QVERIFY2(!english(words), qPrintable(words));
        if (kind == K::AddressOutOfRange || kind == K::FactoryAddressGivenOut)
            QVERIFY2(words.contains("248"), qPrintable(words));
        if (kind == K::RateNotTaken)
            QVERIFY2(words.contains("12345"), qPrintable(words));
        if (kind == K::ConfigUnreadable || kind == K::ConfigInvalid)
            QVERIFY2(words.contains("plant.json") && words.contains("WHY"), qPrintable(words));
        if (kind == K::RecordUnusable)
            QVERIFY2(words.contains("cabinet.csv"), qPrintable(words));
    }
    // A default refusal means that nothing was refused, and it must give no words.
    QVERIFY(commissionRefusalWords({}).isEmpty());
}

// Gives each kind of fault the same file, row, reason and undo text, then checks that the wording
// is unique and names what that kind needs.
void tst_pagewords::recordFaults()
{
    using K = commission::RecordFault::Kind;
    QSet<QString> seen;
    for (K kind : {K::NoName, K::Unreadable, K::NotARecord, K::RowCutShort, K::NotARow, K::Unwritable, K::RowNotTaken,
                   K::RowLeftInPart}) {
        // The values go in by position: kind, file, row 7, reason, and what became of undoing the
        // row. A change in the order of the struct's fields must be followed here.
        const commission::RecordFault f{kind, QStringLiteral("cabinet.csv"), 7, QStringLiteral("WHY"), QStringLiteral("UNDO")};
        const QString words = recordFaultWords(f);
        QVERIFY2(!words.isEmpty() && !seen.contains(words), qPrintable(words));
        seen.insert(words);
        QVERIFY2(!english(words), qPrintable(words));
        // NoName is left out because it is the fault of having no file name to show.
        if (kind != K::NoName)
            QVERIFY2(words.contains("cabinet.csv"), qPrintable(words));
        // No other filler holds a 7, so the digit can come only from the row number.
        if (kind == K::RowCutShort || kind == K::NotARow)
            QVERIFY2(words.contains("7"), qPrintable(words));
        if (kind == K::Unreadable || kind == K::Unwritable || kind == K::RowNotTaken || kind == K::RowLeftInPart)
            QVERIFY2(words.contains("WHY"), qPrintable(words));
        if (kind == K::RowLeftInPart)
            QVERIFY2(words.contains("UNDO"), qPrintable(words));
    }
}

// What ended a batch: the record's fault before the port that went, as the job sets them.
void tst_pagewords::summaryProblems()
{
    // The summary is filled step by step and nothing is cleared, so each comparison also shows
    // precedence: a failed opening is told although lostBy still says PortGone, and a record's
    // fault is told although openFailed is still set.
    commission::Summary s;
    QVERIFY(summaryProblemWords(s).isEmpty());
    s.lostBy.error = master::Error::PortGone;
    QCOMPARE(summaryProblemWords(s), requestWords(s.lostBy));
    s.openFailed = true;
    s.openBaud = 19200;
    QVERIFY2(summaryProblemWords(s).contains("19200"), qPrintable(summaryProblemWords(s)));
    s.recordFailed = true;
    s.recordFault = {commission::RecordFault::Kind::RowNotTaken, QStringLiteral("cabinet.csv"), 0, QStringLiteral("WHY"), {}};
    QCOMPARE(summaryProblemWords(s), recordFaultWords(s.recordFault));
    s.refused.kind = commission::Refusal::Kind::NoAddresses;
    QVERIFY(!summaryProblemWords(s).isEmpty() && !english(summaryProblemWords(s)));
    // Here the words need only exist and be free of English; unlike the refusals, two errors may
    // share a wording.
    for (master::Error e : {master::Error::Timeout, master::Error::Exception, master::Error::BadReply,
                            master::Error::PortGone, master::Error::WriteFailed, master::Error::NotOpen,
                            master::Error::Interrupted, master::Error::NoReplyAtUnit0}) {
        master::Result r;
        r.error = e;
        r.exceptionCode = 2;
        QVERIFY2(!requestWords(r).isEmpty() && !english(requestWords(r)), qPrintable(requestWords(r)));
    }
}

// SUBJECT and WHY are markers that must come through untouched for the kinds that name them. The
// kinds without a check of their own, such as NoRecordFolder, need only a wording that no other
// kind has.
void tst_pagewords::testRefusals()
{
    using K = testplan::Refusal::Kind;
    QSet<QString> seen;
    for (K kind : {K::Plan, K::NoRecordFolder, K::RecordFolderNotWritable, K::Identity, K::GatewayBroadcast, K::Meter,
                   K::MeterNeeded}) {
        const testplan::Refusal r{kind, QStringLiteral("SUBJECT"), QStringLiteral("WHY")};
        const QString words = testRefusalWords(r);
        QVERIFY2(!words.isEmpty() && !seen.contains(words), qPrintable(words));
        seen.insert(words);
        QVERIFY2(!english(words), qPrintable(words));
        if (kind == K::RecordFolderNotWritable || kind == K::Identity)
            QVERIFY2(words.contains("SUBJECT"), qPrintable(words));
        if (kind == K::Plan || kind == K::Meter)
            QVERIFY2(words.contains("WHY"), qPrintable(words));
    }
}

// The page names a step's kind as the certificate does, in Chinese and in English, and an
// unnamed step's title starts with it.
void tst_pagewords::kindsAsTheCertificateNamesThem()
{
    // Pairs the window's choice of language with the certificate's, which are separate enums, so
    // that both sides of each comparison speak the same language.
    for (const auto &[choice, language] : {std::pair{language::Choice::Chinese, testplan::Language::Chinese},
                                           std::pair{language::Choice::English, testplan::Language::English}}) {
        QVERIFY(language::apply(choice));
        for (testplan::StepKind kind : AllKinds) {
            // The title gets no name, so its words must be made from the kind; the other fields
            // are there for whichever kind uses them.
            testplan::StepTitle title;
            title.kind = kind;
            title.output = 1;
            title.input = 2;
            title.parameter = QStringLiteral("temperature");
            title.file = QStringLiteral("final.json");
            title.values = {QStringLiteral("in1.range=0~10V")};
            const QString certificate = testplan::kindTitle(kind, language);
            QCOMPARE(kindWords(kind), certificate);
            QVERIFY2(titleWords(title).startsWith(certificate), qPrintable(titleWords(title)));
            // Checks both ways: a Chinese title must hold Chinese writing, and an English one not
            // even a full-width bracket.
            QCOMPARE(chinese(titleWords(title)), language == testplan::Language::Chinese);
        }
    }
    // The slots after this one expect Chinese without asking for it.
    QVERIFY(language::apply(language::Choice::Chinese));
}

// Every fact has words of its own in Chinese without the record's English, and in English the
// translation's, which say what the record's English says.
void tst_pagewords::factsInTheWindowsLanguage()
{
    const QVector<testplan::Measurement> measurements = oneMeasurement();
    QSet<QString> seen;
    for (const testplan::Fact &f : everyFact()) {
        const QString words = factWords(f, measurements);
        const QString where = QString::number(int(f.kind)) + ": " + words;
        QVERIFY2(!words.isEmpty() && !seen.contains(words), qPrintable(where));
        seen.insert(words);
        QVERIFY2(!english(words), qPrintable(where));
        QVERIFY2(chinese(words), qPrintable(where));
    }
    // A fact without a kind says nothing, which is how an unset reason stays silent.
    QVERIFY(factWords({}).isEmpty());
    QCOMPARE(measurementWords(measurements[0]), QString("in1 于 50 %（5 V）"));

    QVERIFY(language::apply(language::Choice::English));
    // The English words are gathered first and checked only once Chinese is back. A failing
    // QVERIFY2 returns from the slot at once, so a check made in between would leave English on
    // for the slots that follow.
    QStringList inEnglish;
    for (const testplan::Fact &f : everyFact())
        inEnglish.append(factWords(f, measurements));
    const QString name = measurementWords(measurements[0]);
    QVERIFY(language::apply(language::Choice::Chinese));
    for (const QString &words : inEnglish)
        QVERIFY2(!words.isEmpty() && !chinese(words), qPrintable(words));
    QCOMPARE(name, testplan::measurementLabel(measurements[0], testplan::Language::English));
    using K = testplan::Fact::Kind;
    // Only these kinds must match the record's English to the letter; for the others the checks
    // above ask just for some text without Chinese.
    for (K kind : {K::Identity, K::IdentityMismatch, K::SettingsWritten, K::LoopPoints, K::CalibratedAsFound,
                   K::Calibrated, K::NotCalibrated, K::RangeNotAnalog, K::RunStopped}) {
        const testplan::Fact f = everyFact().at(int(kind) - 1);
        QCOMPARE(inEnglish.at(int(kind) - 1), testplan::factText(f, testplan::Language::English, measurements));
    }
}

// The note names every setting the run could not put back, with why, and none put back; a record
// from before facts keeps its note.
void tst_pagewords::notPutBack()
{
    // A new record counts its outputs as restored, so there is no note.
    testplan::Record r;
    QVERIFY(notPutBackWords(r).isEmpty());
    r.outputsRestored = false;
    r.outputsNote = QStringLiteral("not put back: out1.value (no answer)");
    // With no putBack entries to go by, the record's own note is shown as it stands, English
    // included, after the Chinese opening.
    QCOMPARE(notPutBackWords(r), QString("未能恢复原值：not put back: out1.value (no answer)"));
    testplan::Fact noAnswer = testplan::Fact::request(testplan::Fact::Access::Write, QStringLiteral("out1.value"),
                                                      master::Result{master::Error::Timeout, 0, {}, {}, 0});
    testplan::Fact gone;
    gone.kind = testplan::Fact::Kind::PortNotReopened;
    // The third value says whether the setting was put back, so out2.value stays out of the note.
    // Settings with the same reason share one bracket, even with another entry between them:
    // out1.value and in1.range are joined by "、", and out1.calibration follows after "；" with its
    // own reason.
    r.putBack = {{QStringLiteral("out1.value"), 0, false, QStringLiteral("no answer"), noAnswer},
                 {QStringLiteral("out2.value"), 0, true, {}, {}},
                 {QStringLiteral("in1.range"), 0, false, QStringLiteral("no answer"), noAnswer},
                 {QStringLiteral("out1.calibration"), 0, false, QStringLiteral("the port went away"), gone}};
    QCOMPARE(notPutBackWords(r), QString("未能恢复原值：out1.value、in1.range（无应答）；out1.calibration（串口已断开，未能重新打开）"));
    r.reason.kind = testplan::Fact::Kind::NotPutBack;
    QVERIFY2(runDetailsWords(r).isEmpty(), qPrintable(runDetailsWords(r))); // the note says it
    // One entry without its reason is enough to bring back the record's own note for all of them,
    // although the other entries still have theirs.
    r.putBack[0].why = {};
    QCOMPARE(notPutBackWords(r), "未能恢复原值：" + r.outputsNote);
}

// Runs the slots on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_pagewords)
#include "tst_pagewords.moc"
