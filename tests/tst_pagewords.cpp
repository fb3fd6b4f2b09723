// The window's words for commissioning's refusals, its record's faults and the end of a batch,
// and for a test run's refusals: each kind has its own words in the window's language, naming
// what the kind names, with no English sentence of the record or rv42ctl in them.

#include "commissionwords.h"
#include "linewords.h"
#include "testwords.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// Words of the record's and rv42ctl's English that must not reach the Chinese window.
bool english(const QString &text)
{
    static const QRegularExpression sentence(QStringLiteral("\\b(the|is|not|cannot|was|nothing|takes)\\b"));
    return sentence.match(text).hasMatch();
}

} // namespace

class tst_pagewords : public QObject
{
    Q_OBJECT

private slots:
    void commissionRefusals();
    void recordFaults();
    void summaryProblems();
    void testRefusals();
};

// Every refusal of commissioning has words of its own, with its address, rate or file.
void tst_pagewords::commissionRefusals()
{
    using K = commission::Refusal::Kind;
    QSet<QString> seen;
    for (K kind : {K::NoAddresses, K::AddressOutOfRange, K::RateNotTaken, K::LineNotTaken, K::FactoryAddressGivenOut,
                   K::NetworkLineFixed, K::ConfigUnreadable, K::ConfigInvalid, K::CalibrationWithoutConfig,
                   K::RecordUnusable}) {
        commission::Refusal r;
        r.kind = kind;
        r.address = 248;
        r.baud = 12345;
        r.path = QStringLiteral("plant.json");
        r.why = QStringLiteral("WHY");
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
    QVERIFY(commissionRefusalWords({}).isEmpty());
}

void tst_pagewords::recordFaults()
{
    using K = commission::RecordFault::Kind;
    QSet<QString> seen;
    for (K kind : {K::NoName, K::Unreadable, K::NotARecord, K::RowCutShort, K::NotARow, K::Unwritable, K::RowNotTaken,
                   K::RowLeftInPart}) {
        const commission::RecordFault f{kind, QStringLiteral("cabinet.csv"), 7, QStringLiteral("WHY"), QStringLiteral("UNDO")};
        const QString words = recordFaultWords(f);
        QVERIFY2(!words.isEmpty() && !seen.contains(words), qPrintable(words));
        seen.insert(words);
        QVERIFY2(!english(words), qPrintable(words));
        if (kind != K::NoName)
            QVERIFY2(words.contains("cabinet.csv"), qPrintable(words));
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
    for (master::Error e : {master::Error::Timeout, master::Error::Exception, master::Error::BadReply,
                            master::Error::PortGone, master::Error::WriteFailed, master::Error::NotOpen,
                            master::Error::Interrupted, master::Error::NoReplyAtUnit0}) {
        master::Result r;
        r.error = e;
        r.exceptionCode = 2;
        QVERIFY2(!requestWords(r).isEmpty() && !english(requestWords(r)), qPrintable(requestWords(r)));
    }
}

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

QTEST_GUILESS_MAIN(tst_pagewords)
#include "tst_pagewords.moc"
