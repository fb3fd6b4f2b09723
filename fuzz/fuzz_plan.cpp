// The test plan's reader on arbitrary bytes: no crash; a refusal names a place that is there (a
// byte of the input, a step the plan has, a field that the plan or that step holds); a plan
// taken has every field within its documented range, and the same JSON written again (keys in
// order, no spaces) reads back as the same plan.

#include "catalogue.h"
#include "fuzzcheck.h"
#include "plan.h"
#include "record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <variant>

namespace {

// Configuration files are looked for here: a folder that is not there, so that none is read.
const QString Folder = QStringLiteral("/nonexistent/rv42-fuzz-plan");

// Seventeen significant digits tell apart any two unequal finite doubles, so comparing the texts
// compares the values: 0.1 gives 0.10000000000000001. An absent value gives "-", which keeps "no
// limit" distinct from a limit of 0.
QString number(const std::optional<double> &v) { return v ? QString::number(*v, 'g', 17) : QStringLiteral("-"); }

// Each kind's fields, as text.
QString fieldsText(std::monostate) { return {}; }
QString fieldsText(const testplan::PromptFields &f) { return f.text; }
QString fieldsText(const testplan::ConfigurationFields &f) { return QStringLiteral("%1|%2").arg(f.file).arg(f.withCalibration); }
// The raw words and the texts are both written, in the order held, so a second reading that gives
// the same words in another order counts as a different plan.
QString fieldsText(const testplan::SetFields &f)
{
    QString out;
    for (const auto &[param, word] : f.values)
        out += param->name + QLatin1Char('=') + QString::number(word) + QLatin1Char(',');
    return out + QLatin1Char('|') + f.valueTexts.join(QLatin1Char(','));
}
QString limitsText(const testplan::Limits &l)
{
    return QStringLiteral("%1|%2|%3").arg(number(l.low), number(l.high), number(l.marginal));
}
// The second reading of a plan is described without going through checkRanges, so a null parameter
// must be survivable here; it gives an empty name.
QString fieldsText(const testplan::MeasureFields &f)
{
    return QStringLiteral("%1|%2|%3|%4")
        .arg(f.parameter ? f.parameter->name : QString())
        .arg(f.count)
        .arg(f.intervalMs)
        .arg(limitsText(f.limits));
}
QString fieldsText(const testplan::LoopFields &f)
{
    QString out = QStringLiteral("%1|%2|%3|").arg(f.output).arg(f.input).arg(int(f.unit));
    for (double point : f.points)
        out += number(point) + QLatin1Char(',');
    // The percent flags belong in the text: a point of 20 in percent and a point of 20 in the
    // output's unit would otherwise read the same.
    return out + QStringLiteral("|%1|%2|%3|%4|%5")
                     .arg(f.pointsInPercent)
                     .arg(number(f.tolerance))
                     .arg(f.toleranceInPercent)
                     .arg(f.settleMs)
                     .arg(f.readingUnit);
}
QString fieldsText(const testplan::MeterFields &f)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(f.output)
        .arg(int(f.unit))
        .arg(number(f.setTo))
        .arg(f.settleMs)
        .arg(f.count)
        .arg(f.intervalMs)
        .arg(limitsText(f.limits));
}
QString fieldsText(const testplan::CalibrateFields &f)
{
    return QStringLiteral("%1|%2|%3|%4|%5").arg(f.output).arg(int(f.unit)).arg(number(f.tolerancePercent)).arg(f.tries).arg(f.settleMs);
}

// Everything a plan says, as text, to compare two readings of it.
QString describe(const testplan::Plan &p)
{
    // The plan's sha256 is left out on purpose: it is the hash of the bytes read, and the
    // rewritten JSON may differ from the input in spacing and key order while saying the same.
    QString out = QStringLiteral("%1|%2|%3\n").arg(p.name, p.revision).arg(p.continueOnFailure);
    // The index of the variant is written beside the fields' text because two alternatives can
    // give the same text: no fields at all and a prompt with an empty text both give nothing.
    for (const testplan::Step &s : p.steps)
        out += QStringLiteral("%1|%2|%3|%4|%5\n")
                   .arg(testplan::kindName(s.kind), s.name)
                   .arg(s.givenName)
                   .arg(s.fields.index())
                   .arg(std::visit([](const auto &f) { return fieldsText(f); }, s.fields));
    return out;
}

// The patterns here follow the wording of parsePlan's messages, so the two must change together. A
// message that fits none of them is only required not to be empty.
void checkRefusal(const QByteArray &input, const QString &error)
{
    FUZZ_CHECK(!error.isEmpty());
    static const QRegularExpression atByte(QStringLiteral("^not JSON: .* at byte (\\d+)$"));
    if (const auto m = atByte.match(error); m.hasMatch()) {
        // An offset equal to the size is allowed: it is the place just past the last byte, where
        // input that breaks off ends.
        FUZZ_CHECK(m.captured(1).toLongLong() <= input.size());
        return;
    }
    // JSON whose top level is not an object gives an empty object here, so a refusal that names a
    // field or a step of it fails the checks below.
    const QJsonObject root = QJsonDocument::fromJson(input).object();
    // A key may hold line breaks and quotes. The dot therefore matches everything, and the greedy
    // group runs to the last quote that the fixed words follow.
    static const QRegularExpression topField(QStringLiteral("^\"(.*)\" is not a field of a test plan"),
                                             QRegularExpression::DotMatchesEverythingOption);
    if (const auto m = topField.match(error); m.hasMatch())
        FUZZ_CHECK(root.contains(m.captured(1)));
    static const QRegularExpression step(QStringLiteral("^step (\\d+)"));
    const auto m = step.match(error);
    if (!m.hasMatch())
        return;
    const QJsonArray steps = root.value(QStringLiteral("steps")).toArray();
    // Messages count steps from 1, so "step 3" is looked up at index 2. A number too large for an
    // int becomes 0 and fails the range check.
    const int n = m.captured(1).toInt();
    FUZZ_CHECK(n >= 1 && n <= steps.size());
    const QJsonObject o = steps.at(n - 1).toObject();
    static const QRegularExpression field(QStringLiteral("^step \\d+ \\([^)]*\\): \"(.*)\" is not a field of this kind"),
                                          QRegularExpression::DotMatchesEverythingOption);
    if (const auto f = field.match(error); f.hasMatch())
        FUZZ_CHECK(o.contains(f.captured(1)));
    // The message joins the object and its key: for "values.gain" the group captures gain, which
    // must be a key of the step's own "values" object.
    static const QRegularExpression value(QStringLiteral("^step \\d+ \\([^)]*\\): \"values\\.(.*)\" (is not a parameter|cannot)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    if (const auto v = value.match(error); v.hasMatch())
        FUZZ_CHECK(o.value(QStringLiteral("values")).toObject().contains(v.captured(1)));
}

// A measure's or a meter step's readings: how many, how far apart, their limits.
void checkReadings(int count, int intervalMs, const testplan::Limits &l)
{
    FUZZ_CHECK(count >= 1 && count <= 1000);
    FUZZ_CHECK(intervalMs >= 0 && intervalMs <= 60000);
    FUZZ_CHECK(l.low || l.high);
    // With one limit there is nothing to order; with two, equal limits are allowed.
    FUZZ_CHECK(!(l.low && l.high) || *l.low <= *l.high);
    FUZZ_CHECK(l.marginal >= 0 && std::isfinite(l.marginal));
    // With both limits and a marginal above 0, something must remain between the two margins: for
    // limits 4 and 6, 0.9 passes (1.8 < 2) and 1 fails (2 < 2). A marginal of 0 skips this, so
    // equal limits still pass.
    FUZZ_CHECK(!(l.low && l.high && l.marginal > 0) || 2 * l.marginal < *l.high - *l.low);
}

void checkRanges(const testplan::Plan &plan, const QByteArray &input)
{
    using K = testplan::Step::Kind;
    // The hash is of the input exactly as given, not of the JSON written again.
    FUZZ_CHECK(plan.sha256 == testplan::sha256Hex(input));
    FUZZ_CHECK(!plan.name.trimmed().isEmpty());
    FUZZ_CHECK(!plan.steps.isEmpty());
    const QJsonArray steps = QJsonDocument::fromJson(input).object().value(QStringLiteral("steps")).toArray();
    // Equal sizes let the loop pair the steps by position: index i is the same step in the file
    // and in the plan.
    FUZZ_CHECK(steps.size() == plan.steps.size());
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        const testplan::Step &s = plan.steps[i];
        FUZZ_CHECK(steps.at(i).toObject().value(QStringLiteral("kind")).toString() == testplan::kindName(s.kind));
        FUZZ_CHECK(!s.name.isEmpty());
        // The kind decides which fields type is read, so a new kind needs its own case here or its
        // fields go unchecked.
        switch (s.kind) {
        case K::Measure: {
            const auto &f = s.as<testplan::MeasureFields>();
            checkReadings(f.count, f.intervalMs, f.limits);
            FUZZ_CHECK(f.parameter != nullptr);
            break;
        }
        case K::Meter: {
            const auto &f = s.as<testplan::MeterFields>();
            checkReadings(f.count, f.intervalMs, f.limits);
            FUZZ_CHECK(f.output == 1 || f.output == 2);
            FUZZ_CHECK(f.settleMs >= 0 && f.settleMs <= 60000);
            break;
        }
        case K::Loop: {
            const auto &f = s.as<testplan::LoopFields>();
            FUZZ_CHECK(f.output == 1 || f.output == 2);
            FUZZ_CHECK(f.input >= 1 && f.input <= 8);
            FUZZ_CHECK(!f.points.isEmpty());
            // The upper bound depends on the flag: 100 for points in percent, otherwise the full
            // scale of the step's unit.
            for (double p : f.points)
                FUZZ_CHECK(p >= 0 && p <= (f.pointsInPercent ? 100 : testplan::fullScale(f.unit)));
            FUZZ_CHECK(f.tolerance > 0 && std::isfinite(f.tolerance));
            FUZZ_CHECK(f.settleMs >= 0 && f.settleMs <= 60000);
            break;
        }
        case K::CalibrateOutput: {
            const auto &f = s.as<testplan::CalibrateFields>();
            FUZZ_CHECK(f.output == 1 || f.output == 2);
            FUZZ_CHECK(f.tolerancePercent > 0 && f.tolerancePercent <= 10);
            FUZZ_CHECK(f.tries >= 2 && f.tries <= 32);
            break;
        }
        case K::Set: {
            const auto &f = s.as<testplan::SetFields>();
            FUZZ_CHECK(!f.values.isEmpty());
            for (const auto &[param, word] : f.values) {
                FUZZ_CHECK(param != nullptr && param->writable);
                FUZZ_CHECK(param->group != module::Group::Link);
            }
            break;
        }
        case K::Prompt:
            FUZZ_CHECK(!s.as<testplan::PromptFields>().text.trimmed().isEmpty());
            break;
        case K::Configure:
            FUZZ_CHECK(false); // no configuration file can be read from Folder
            break;
        case K::Identify:
            FUZZ_CHECK(std::holds_alternative<std::monostate>(s.fields));
            break;
        case K::Restore:
            FUZZ_CHECK(s.as<testplan::ConfigurationFields>().file.isEmpty());
            break;
        }
    }
}

} // namespace

int fuzz_plan(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto plan = testplan::parsePlan(input, Folder, &error);
    if (!plan) {
        checkRefusal(input, error);
        return 0;
    }
    checkRanges(*plan, input);
    // The same JSON written again reads as the same plan.
    const QByteArray again = QJsonDocument::fromJson(input).toJson(QJsonDocument::Compact);
    const auto second = testplan::parsePlan(again, Folder, &error);
    FUZZ_CHECK(second.has_value());
    // The comparison is by describe's text, so a field added to a step's type is compared only
    // once its fieldsText writes it.
    FUZZ_CHECK(describe(*second) == describe(*plan));
    return 0;
}
