// The test record's reader on arbitrary bytes, and the reports made from what it takes: no
// crash; a refusal names a place that is there (a byte of the input, a step the file has, a key
// of the record's format, a measurement of that step); a record taken has no value that
// contradicts its outcomes, writes back to a file that reads back the same, and makes JUnit XML
// that reads as XML (a case a step, the module's identity) and certificates whose only markup is
// the certificate's own, the same bytes each time.

#include "fuzzcheck.h"
#include "record.h"
#include "report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace {

// The keys of the record's format, at any depth.
const QSet<QString> &recordKeys()
{
    static const QSet<QString> keys{
        "format", "version", "plan", "name", "revision", "sha256", "file", "station", "operator", "software", "start",
        "end", "module", "identity", "expected-identity", "address", "port", "device", "baud", "meter", "kind",
        "outcome", "details", "outputs-restored", "outputs-note", "steps", "calibrations", "index", "detail",
        "duration-ms", "measurements", "value", "unit", "low", "high", "marginal", "expected", "minimum", "maximum",
        "samples", "calibration", "output", "as-found", "as-left", "trim", "error-percent", "tolerance-percent",
        "tries"};
    return keys;
}

void checkRefusal(const QByteArray &input, const QString &error)
{
    FUZZ_CHECK(!error.isEmpty());
    static const QRegularExpression atByte(QStringLiteral("^not JSON: .* at byte (\\d+)$"));
    if (const auto m = atByte.match(error); m.hasMatch()) {
        FUZZ_CHECK(m.captured(1).toLongLong() <= input.size());
        return;
    }
    const QJsonArray steps = QJsonDocument::fromJson(input).object().value(QStringLiteral("steps")).toArray();
    static const QRegularExpression step(QStringLiteral("^(?:the run is marked PASS, but )?step (\\d+)\\b"));
    if (const auto m = step.match(error); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        FUZZ_CHECK(n >= 1 && n <= steps.size());
        // A measurement it names is one of that step's.
        static const QRegularExpression named(QStringLiteral("^step \\d+: \"(.*)\" is (marked|-?[0-9])"),
                                              QRegularExpression::DotMatchesEverythingOption);
        if (const auto nm = named.match(error); nm.hasMatch()) {
            bool found = false;
            for (const QJsonValue &mv : steps.at(n - 1).toObject().value(QStringLiteral("measurements")).toArray())
                found |= mv.toObject().value(QStringLiteral("name")).toString() == nm.captured(1);
            FUZZ_CHECK(found);
        }
    }
    static const QRegularExpression key(QStringLiteral("^(?:[a-z0-9 ]+: )?\"([^\"]*)\" is not "));
    if (const auto m = key.match(error); m.hasMatch())
        FUZZ_CHECK(recordKeys().contains(m.captured(1)));
}

// The certificate's markup: every tag is one of its own (a text from the record is escaped).
void checkMarkup(const QString &html)
{
    static const QSet<QString> tags{"!DOCTYPE", "html", "head", "meta", "title", "style", "body", "div", "h1", "h2",
                                    "p", "table", "tr", "td", "th", "thead", "tbody", "b", "br", "span"};
    static const QRegularExpression tag(QStringLiteral("<(/?)([^\\s>/]*)"));
    for (auto it = tag.globalMatch(html); it.hasNext();)
        FUZZ_CHECK(tags.contains(it.next().captured(2)));
}

void checkJunit(const testplan::Record &r, const QByteArray &xml)
{
    QXmlStreamReader in(xml);
    qsizetype cases = 0;
    bool identitySeen = false;
    while (!in.atEnd()) {
        if (in.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (in.name() == QLatin1String("testcase"))
            ++cases;
        if (in.name() == QLatin1String("property")
            && in.attributes().value(QLatin1String("name")) == QLatin1String("module.identity")) {
            identitySeen = true;
            FUZZ_CHECK(in.attributes().value(QLatin1String("value"))
                       == (r.identity ? QString::number(*r.identity) : QString()));
        }
    }
    FUZZ_CHECK(!in.hasError());
    FUZZ_CHECK(identitySeen);
    FUZZ_CHECK(cases == r.steps.size() || cases == r.steps.size() + 1);
}

} // namespace

int fuzz_record(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto record = testplan::fromJson(input, &error);
    if (!record) {
        checkRefusal(input, error);
        return 0;
    }
    // What it takes: no contradiction, every duration in range, no pass outside its limits.
    FUZZ_CHECK(testplan::contradiction(*record).isEmpty());
    for (const testplan::StepRecord &s : record->steps) {
        FUZZ_CHECK(s.durationMs >= 0 && s.durationMs <= testplan::MaxDurationMs);
        for (const testplan::Measurement &m : s.measurements)
            if (m.outcome == testplan::Outcome::Pass || m.outcome == testplan::Outcome::Marginal) {
                FUZZ_CHECK(m.value.has_value());
                FUZZ_CHECK(!(m.low && *m.value < *m.low) && !(m.high && *m.value > *m.high));
            }
        if (record->outcome == testplan::RunOutcome::Pass)
            FUZZ_CHECK(s.outcome != testplan::Outcome::Fail && s.outcome != testplan::Outcome::Error
                       && s.outcome != testplan::Outcome::Aborted);
    }
    // What it took is what the file says: the module's identity, each step's duration.
    const QJsonObject root = QJsonDocument::fromJson(input).object();
    const QJsonValue identity = root.value(QStringLiteral("module")).toObject().value(QStringLiteral("identity"));
    FUZZ_CHECK(identity.isDouble() ? record->identity && double(*record->identity) == identity.toDouble()
                                   : !record->identity);
    const QJsonArray steps = root.value(QStringLiteral("steps")).toArray();
    FUZZ_CHECK(steps.size() == record->steps.size());
    for (qsizetype i = 0; i < steps.size(); ++i)
        FUZZ_CHECK(double(record->steps[i].durationMs)
                   == steps.at(i).toObject().value(QStringLiteral("duration-ms")).toDouble());
    // Written back, it reads back the same.
    const QByteArray bytes = testplan::toJson(*record);
    const auto again = testplan::fromJson(bytes, &error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(testplan::toJson(*again) == bytes);
    FUZZ_CHECK(testplan::recordBaseName(*again) == testplan::recordBaseName(*record));

    // The reports: the same bytes from the same record, XML that reads, markup of their own.
    const QByteArray xml = testplan::junitXml(*record);
    FUZZ_CHECK(xml == testplan::junitXml(*again));
    checkJunit(*record, xml);
    for (const testplan::Language language : {testplan::Language::Chinese, testplan::Language::English}) {
        const QString html = testplan::certificateHtml(*record, language);
        FUZZ_CHECK(html == testplan::certificateHtml(*again, language));
        checkMarkup(html);
        const QString unverified = testplan::certificateHtml(*record, language, testplan::IndexCheck::Verdict::Differs);
        FUZZ_CHECK(unverified.contains(language == testplan::Language::Chinese ? QStringLiteral("未经核实")
                                                                                : QStringLiteral("NOT VERIFIED")));
    }
    return 0;
}
