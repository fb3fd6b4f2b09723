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

namespace {

// Configuration files are looked for here: a folder that is not there, so that none is read.
const QString Folder = QStringLiteral("/nonexistent/rv42-fuzz-plan");

QString number(const std::optional<double> &v) { return v ? QString::number(*v, 'g', 17) : QStringLiteral("-"); }

// Everything a plan says, as text, to compare two readings of it.
QString describe(const testplan::Plan &p)
{
    QString out = QStringLiteral("%1|%2|%3\n").arg(p.name, p.revision).arg(p.continueOnFailure);
    for (const testplan::Step &s : p.steps) {
        out += QStringLiteral("%1|%2|%3|%4|%5|%6|").arg(testplan::kindName(s.kind), s.name, s.text, s.file).arg(s.withCalibration).arg(s.givenName);
        for (const auto &[param, word] : s.values)
            out += param->name + QLatin1Char('=') + QString::number(word) + QLatin1Char(',');
        out += QStringLiteral("|%1|%2|%3|%4|%5|%6|%7|%8|%9|")
                   .arg(s.parameter ? s.parameter->name : QString())
                   .arg(s.count)
                   .arg(s.intervalMs)
                   .arg(number(s.limits.low), number(s.limits.high), number(s.limits.marginal))
                   .arg(s.output)
                   .arg(s.input)
                   .arg(int(s.unit));
        for (double point : s.points)
            out += number(point) + QLatin1Char(',');
        out += QStringLiteral("|%1|%2|%3|%4|%5|%6|%7\n")
                   .arg(s.pointsInPercent)
                   .arg(number(s.tolerance))
                   .arg(s.toleranceInPercent)
                   .arg(s.settleMs)
                   .arg(number(s.setTo), number(s.tolerancePercent))
                   .arg(s.tries);
    }
    return out;
}

void checkRefusal(const QByteArray &input, const QString &error)
{
    FUZZ_CHECK(!error.isEmpty());
    static const QRegularExpression atByte(QStringLiteral("^not JSON: .* at byte (\\d+)$"));
    if (const auto m = atByte.match(error); m.hasMatch()) {
        FUZZ_CHECK(m.captured(1).toLongLong() <= input.size());
        return;
    }
    const QJsonObject root = QJsonDocument::fromJson(input).object();
    static const QRegularExpression topField(QStringLiteral("^\"(.*)\" is not a field of a test plan"),
                                             QRegularExpression::DotMatchesEverythingOption);
    if (const auto m = topField.match(error); m.hasMatch())
        FUZZ_CHECK(root.contains(m.captured(1)));
    static const QRegularExpression step(QStringLiteral("^step (\\d+)"));
    const auto m = step.match(error);
    if (!m.hasMatch())
        return;
    const QJsonArray steps = root.value(QStringLiteral("steps")).toArray();
    const int n = m.captured(1).toInt();
    FUZZ_CHECK(n >= 1 && n <= steps.size());
    const QJsonObject o = steps.at(n - 1).toObject();
    static const QRegularExpression field(QStringLiteral("^step \\d+ \\([^)]*\\): \"(.*)\" is not a field of this kind"),
                                          QRegularExpression::DotMatchesEverythingOption);
    if (const auto f = field.match(error); f.hasMatch())
        FUZZ_CHECK(o.contains(f.captured(1)));
    static const QRegularExpression value(QStringLiteral("^step \\d+ \\([^)]*\\): \"values\\.(.*)\" (is not a parameter|cannot)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    if (const auto v = value.match(error); v.hasMatch())
        FUZZ_CHECK(o.value(QStringLiteral("values")).toObject().contains(v.captured(1)));
}

void checkRanges(const testplan::Plan &plan, const QByteArray &input)
{
    using K = testplan::Step::Kind;
    FUZZ_CHECK(plan.sha256 == testplan::sha256Hex(input));
    FUZZ_CHECK(!plan.name.trimmed().isEmpty());
    FUZZ_CHECK(!plan.steps.isEmpty());
    const QJsonArray steps = QJsonDocument::fromJson(input).object().value(QStringLiteral("steps")).toArray();
    FUZZ_CHECK(steps.size() == plan.steps.size());
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        const testplan::Step &s = plan.steps[i];
        FUZZ_CHECK(steps.at(i).toObject().value(QStringLiteral("kind")).toString() == testplan::kindName(s.kind));
        FUZZ_CHECK(!s.name.isEmpty());
        const testplan::Limits &l = s.limits;
        switch (s.kind) {
        case K::Measure:
        case K::Meter:
            FUZZ_CHECK(s.count >= 1 && s.count <= 1000);
            FUZZ_CHECK(s.intervalMs >= 0 && s.intervalMs <= 60000);
            FUZZ_CHECK(l.low || l.high);
            FUZZ_CHECK(!(l.low && l.high) || *l.low <= *l.high);
            FUZZ_CHECK(l.marginal >= 0 && std::isfinite(l.marginal));
            FUZZ_CHECK(!(l.low && l.high && l.marginal > 0) || 2 * l.marginal < *l.high - *l.low);
            if (s.kind == K::Measure)
                FUZZ_CHECK(s.parameter != nullptr);
            else
                FUZZ_CHECK(s.output == 1 || s.output == 2);
            break;
        case K::Loop:
            FUZZ_CHECK(s.output == 1 || s.output == 2);
            FUZZ_CHECK(s.input >= 1 && s.input <= 8);
            FUZZ_CHECK(!s.points.isEmpty());
            for (double p : s.points)
                FUZZ_CHECK(p >= 0 && p <= (s.pointsInPercent ? 100 : testplan::fullScale(s.unit)));
            FUZZ_CHECK(s.tolerance > 0 && std::isfinite(s.tolerance));
            FUZZ_CHECK(s.settleMs >= 0 && s.settleMs <= 60000);
            break;
        case K::CalibrateOutput:
            FUZZ_CHECK(s.output == 1 || s.output == 2);
            FUZZ_CHECK(s.tolerancePercent > 0 && s.tolerancePercent <= 10);
            FUZZ_CHECK(s.tries >= 2 && s.tries <= 32);
            break;
        case K::Set:
            FUZZ_CHECK(!s.values.isEmpty());
            for (const auto &[param, word] : s.values) {
                FUZZ_CHECK(param != nullptr && param->writable);
                FUZZ_CHECK(param->group != module::Group::Link);
            }
            break;
        case K::Prompt:
            FUZZ_CHECK(!s.text.trimmed().isEmpty());
            break;
        case K::Configure:
            FUZZ_CHECK(false); // no configuration file can be read from Folder
            break;
        case K::Identify:
        case K::Restore:
            FUZZ_CHECK(s.file.isEmpty());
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
    FUZZ_CHECK(describe(*second) == describe(*plan));
    return 0;
}
