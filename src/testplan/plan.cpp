#include "plan.h"

#include "backupfile.h"
#include "boundedread.h"
#include "catalogue.h"
#include "record.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace testplan {

namespace {

inline const QString FormatName = QStringLiteral("rv42-test-plan");
constexpr int FormatVersion = 1;

struct KindInfo
{
    Step::Kind kind;
    const char *name;
    QStringList fields; // besides "kind" and "name"
};

const QVector<KindInfo> &kinds()
{
    static const QVector<KindInfo> table{
        {Step::Kind::Prompt, "prompt", {QStringLiteral("text")}},
        {Step::Kind::Identify, "identify", {}},
        {Step::Kind::Configure, "configure", {QStringLiteral("file"), QStringLiteral("with-calibration")}},
        {Step::Kind::Set, "set", {QStringLiteral("values"), QStringLiteral("unit")}},
        {Step::Kind::Measure,
         "measure",
         {QStringLiteral("parameter"), QStringLiteral("count"), QStringLiteral("interval-ms"), QStringLiteral("low"),
          QStringLiteral("high"), QStringLiteral("marginal")}},
        {Step::Kind::Loop,
         "loop",
         {QStringLiteral("output"), QStringLiteral("input"), QStringLiteral("points"), QStringLiteral("points-unit"),
          QStringLiteral("settle-ms"), QStringLiteral("tolerance"), QStringLiteral("tolerance-unit")}},
        {Step::Kind::Meter,
         "meter",
         {QStringLiteral("output"), QStringLiteral("unit"), QStringLiteral("set"), QStringLiteral("settle-ms"),
          QStringLiteral("count"), QStringLiteral("interval-ms"), QStringLiteral("low"), QStringLiteral("high"),
          QStringLiteral("marginal")}},
        {Step::Kind::CalibrateOutput,
         "calibrate-output",
         {QStringLiteral("output"), QStringLiteral("unit"), QStringLiteral("tolerance-percent"), QStringLiteral("tries"),
          QStringLiteral("settle-ms")}},
        {Step::Kind::Restore, "restore", {QStringLiteral("file"), QStringLiteral("with-calibration")}},
    };
    return table;
}

QString numberText(double v) { return QString::number(v, 'g', 10); }

// What a JSON value is, for messages: "\"abc\"", "12", "true", "a list", "an object", "null".
QString shown(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String: return QStringLiteral("\"%1\"").arg(v.toString());
    case QJsonValue::Double: return numberText(v.toDouble());
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    default: return QStringLiteral("null");
    }
}

// Reads one step's fields, keeping the first fault found.
class StepReader
{
public:
    StepReader(const QJsonObject &o, QString where) : m_o(o), m_where(std::move(where)) {}

    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    bool has(const QString &key) const { return m_o.contains(key); }

    void fail(const QString &key, const QString &what)
    {
        if (m_error.isEmpty())
            m_error = key.isEmpty() ? QStringLiteral("%1: %2").arg(m_where, what)
                                    : QStringLiteral("%1: \"%2\" %3").arg(m_where, key, what);
    }

    QString text(const QString &key, bool required)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined()) {
            if (required)
                fail(key, QStringLiteral("is missing"));
            return {};
        }
        if (!v.isString() || v.toString().trimmed().isEmpty()) {
            fail(key, QStringLiteral("must be a text that is not empty, not %1").arg(shown(v)));
            return {};
        }
        return v.toString();
    }

    bool flag(const QString &key, bool otherwise)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined())
            return otherwise;
        if (!v.isBool())
            fail(key, QStringLiteral("must be true or false, not %1").arg(shown(v)));
        return v.toBool(otherwise);
    }

    int whole(const QString &key, int lo, int hi, std::optional<int> otherwise)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined()) {
            if (!otherwise)
                fail(key, QStringLiteral("is missing (a whole number from %1 to %2)").arg(lo).arg(hi));
            return otherwise.value_or(lo);
        }
        const double d = v.toDouble();
        if (!v.isDouble() || d != std::floor(d) || d < lo || d > hi) {
            fail(key, QStringLiteral("must be a whole number from %1 to %2, not %3").arg(lo).arg(hi).arg(shown(v)));
            return otherwise.value_or(lo);
        }
        return int(d);
    }

    std::optional<double> number(const QString &key, double lo, double hi, bool required)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined()) {
            if (required)
                fail(key, QStringLiteral("is missing (a number from %1 to %2)").arg(numberText(lo), numberText(hi)));
            return std::nullopt;
        }
        if (!v.isDouble() || !(v.toDouble() >= lo && v.toDouble() <= hi)) {
            fail(key, QStringLiteral("must be a number from %1 to %2, not %3").arg(numberText(lo), numberText(hi), shown(v)));
            return std::nullopt;
        }
        return v.toDouble();
    }

    // One of `names` (case as given), or the first when the field is missing and not required.
    int choice(const QString &key, const QStringList &names, bool required)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined()) {
            if (required)
                fail(key, QStringLiteral("is missing (one of %1)").arg(names.join(QStringLiteral(", "))));
            return 0;
        }
        const qsizetype at = names.indexOf(v.toString());
        if (!v.isString() || at < 0) {
            fail(key, QStringLiteral("must be one of %1, not %2").arg(names.join(QStringLiteral(", ")), shown(v)));
            return 0;
        }
        return int(at);
    }

    Limits limits(double lo, double hi)
    {
        Limits l;
        l.low = number(QStringLiteral("low"), lo, hi, false);
        l.high = number(QStringLiteral("high"), lo, hi, false);
        l.marginal = number(QStringLiteral("marginal"), 0, hi - lo, false).value_or(0);
        if (failed())
            return l;
        if (!l.low && !l.high)
            fail({}, QStringLiteral("needs its limits: \"low\", \"high\" or both"));
        else if (l.low && l.high && *l.low > *l.high)
            fail(QStringLiteral("low"), QStringLiteral("(%1) is above \"high\" (%2)").arg(numberText(*l.low), numberText(*l.high)));
        else if (l.low && l.high && 2 * l.marginal >= *l.high - *l.low && l.marginal > 0)
            fail(QStringLiteral("marginal"), QStringLiteral("(%1) leaves nothing between the limits that passes clearly")
                                                 .arg(numberText(l.marginal)));
        return l;
    }

    OutputUnit unit(const QString &key)
    {
        return choice(key, {QStringLiteral("V"), QStringLiteral("mA")}, true) == 1 ? OutputUnit::Milliamps
                                                                                   : OutputUnit::Volts;
    }

private:
    const QJsonObject &m_o;
    QString m_where;
    QString m_error;
};

// A configuration file named by a step: read now, so that a plan is refused before anything is
// sent when its file is missing or is not one.
bool readConfiguration(StepReader &in, Step &s, const QString &folder)
{
    s.file = in.text(QStringLiteral("file"), false);
    if (s.file.isEmpty())
        return !in.failed();
    const QString path = QDir(folder).filePath(s.file);
    config::ReadFailure failure;
    const auto bytes = config::readWhole(path, config::FileKind::Configuration, &failure);
    if (!bytes) {
        in.fail(QStringLiteral("file"), QStringLiteral("cannot be read (%1: %2)").arg(path, failure.reason));
        return false;
    }
    s.fileBytes = *bytes;
    QString why;
    if (!config::readBackup(s.fileBytes, &why)) {
        in.fail(QStringLiteral("file"), QStringLiteral("is not a configuration file (%1: %2)").arg(path, why));
        return false;
    }
    return true;
}

// A parameter a plan may read: one whose value is a number.
bool numeric(const module::Parameter &p)
{
    using E = module::Encoding;
    switch (p.encoding) {
    case E::Number:
    case E::OutputCount:
    case E::Calibration:
    case E::SignedWord:
    case E::Tenths:
    case E::Reading:
    case E::RawCount:
    case E::StationAddress:
        return true;
    default:
        return false;
    }
}

std::optional<Step> readStep(const QJsonValue &value, int index, const QString &folder, QString *error)
{
    const QString at = QStringLiteral("step %1").arg(index);
    if (!value.isObject()) {
        *error = QStringLiteral("%1: must be an object with a \"kind\", not %2").arg(at, shown(value));
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    const QString kindText = o.value(QStringLiteral("kind")).toString();
    const KindInfo *info = nullptr;
    QStringList kindNames;
    for (const KindInfo &k : kinds()) {
        kindNames.append(QString::fromLatin1(k.name));
        if (kindText == QLatin1String(k.name))
            info = &k;
    }
    if (!info) {
        *error = QStringLiteral("%1: \"kind\" must be one of %2, not %3")
                     .arg(at, kindNames.join(QStringLiteral(", ")), shown(o.value(QStringLiteral("kind"))));
        return std::nullopt;
    }
    StepReader in(o, QStringLiteral("%1 (%2)").arg(at, kindText));
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        if (it.key() != QLatin1String("kind") && it.key() != QLatin1String("name") && !info->fields.contains(it.key()))
            in.fail(it.key(), info->fields.isEmpty()
                                  ? QStringLiteral("is not a field of this kind of step (it takes only \"name\")")
                                  : QStringLiteral("is not a field of this kind of step (it takes %1)")
                                        .arg(QStringLiteral("\"") + info->fields.join(QStringLiteral("\", \"")) + QStringLiteral("\"")));
    Step s;
    s.kind = info->kind;
    s.name = in.text(QStringLiteral("name"), false);
    s.givenName = !s.name.isEmpty();
    using K = Step::Kind;
    switch (s.kind) {
    case K::Prompt:
        s.text = in.text(QStringLiteral("text"), true);
        break;
    case K::Identify:
        break;
    case K::Configure:
        if (!in.has(QStringLiteral("file")))
            in.fail(QStringLiteral("file"), QStringLiteral("is missing (a configuration file, as rv42ctl backup writes it)"));
        readConfiguration(in, s, folder);
        s.withCalibration = in.flag(QStringLiteral("with-calibration"), false);
        break;
    case K::Restore:
        readConfiguration(in, s, folder);
        s.withCalibration = in.flag(QStringLiteral("with-calibration"), false);
        if (!s.file.isEmpty() || !in.has(QStringLiteral("with-calibration")))
            break;
        in.fail(QStringLiteral("with-calibration"), QStringLiteral("goes with \"file\": without one, the step puts back "
                                                                   "what the plan changed, which is no calibration"));
        break;
    case K::Set: {
        std::optional<module::Unit> unit;
        if (in.has(QStringLiteral("unit")))
            unit = in.unit(QStringLiteral("unit")) == OutputUnit::Milliamps ? module::Unit::Milliamps : module::Unit::Volts;
        const QJsonValue values = o.value(QStringLiteral("values"));
        if (!values.isObject() || values.toObject().isEmpty()) {
            in.fail(QStringLiteral("values"), QStringLiteral("must be an object of parameters and their values, such as "
                                                             "{\"in1.range\": \"0~10V\"}, not %1")
                                                  .arg(shown(values)));
            break;
        }
        const QJsonObject map = values.toObject();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            const module::Parameter *p = module::findParameter(it.key());
            const QString key = QStringLiteral("values.%1").arg(it.key());
            if (!p) {
                in.fail(key, QStringLiteral("is not a parameter (rv42ctl params lists them)"));
                break;
            }
            if (!p->writable) {
                in.fail(key, QStringLiteral("cannot be written: it is read-only"));
                break;
            }
            if (p->group == module::Group::Link) {
                in.fail(key, QStringLiteral("is a link setting: a test plan does not move the module it tests"));
                break;
            }
            const QJsonValue v = it.value();
            const QString text = v.isString() ? v.toString() : v.isDouble() ? numberText(v.toDouble()) : QString();
            const module::Encoded e = module::encodeValue(*p, text, unit);
            if (text.isEmpty() || !e.ok()) {
                in.fail(key, QStringLiteral("cannot be %1: %2")
                                 .arg(shown(v), text.isEmpty() ? QStringLiteral("give a text or a number")
                                                               : module::refusalText(*p, e.refusal, unit)));
                break;
            }
            s.values.append({p, *e.word});
            s.valueTexts.append(QStringLiteral("%1=%2").arg(it.key(), text));
        }
        break;
    }
    case K::Measure: {
        const QString name = in.text(QStringLiteral("parameter"), true);
        s.parameter = name.isEmpty() ? nullptr : module::findParameter(name);
        if (!name.isEmpty() && !s.parameter)
            in.fail(QStringLiteral("parameter"), QStringLiteral("\"%1\" is not a parameter (rv42ctl params lists them)").arg(name));
        else if (s.parameter && !numeric(*s.parameter))
            in.fail(QStringLiteral("parameter"), QStringLiteral("\"%1\" holds a choice, not a number to measure").arg(name));
        s.count = in.whole(QStringLiteral("count"), 1, 1000, 1);
        s.intervalMs = in.whole(QStringLiteral("interval-ms"), 0, 60000, 0);
        s.limits = in.limits(-1e9, 1e9);
        break;
    }
    case K::Loop: {
        s.output = in.whole(QStringLiteral("output"), 1, 2, std::nullopt);
        s.input = in.whole(QStringLiteral("input"), 1, 8, std::nullopt);
        const int pointsUnit = in.choice(QStringLiteral("points-unit"), {QStringLiteral("%"), QStringLiteral("V"), QStringLiteral("mA")}, true);
        s.pointsInPercent = pointsUnit == 0;
        s.unit = pointsUnit == 2 ? OutputUnit::Milliamps : OutputUnit::Volts;
        const double most = s.pointsInPercent ? 100 : fullScale(s.unit);
        const QJsonValue points = o.value(QStringLiteral("points"));
        if (!points.isArray() || points.toArray().isEmpty())
            in.fail(QStringLiteral("points"), QStringLiteral("must be a list of the output's points, such as [0, 25, 50, 75, 100], not %1")
                                                  .arg(shown(points)));
        for (const QJsonValue &p : points.toArray()) {
            if (!p.isDouble() || !(p.toDouble() >= 0 && p.toDouble() <= most)) {
                in.fail(QStringLiteral("points"), QStringLiteral("must hold numbers from 0 to %1 (%2), not %3")
                                                      .arg(numberText(most), s.pointsInPercent ? QStringLiteral("%") : unitName(s.unit), shown(p)));
                break;
            }
            s.points.append(p.toDouble());
        }
        s.settleMs = in.whole(QStringLiteral("settle-ms"), 0, 60000, 200);
        s.toleranceInPercent = in.choice(QStringLiteral("tolerance-unit"), {QStringLiteral("abs"), QStringLiteral("%")}, false) == 1;
        s.tolerance = in.number(QStringLiteral("tolerance"), 0, s.toleranceInPercent ? 100 : 1e6, true).value_or(0);
        if (!in.failed() && s.tolerance <= 0)
            in.fail(QStringLiteral("tolerance"), QStringLiteral("must be more than 0"));
        break;
    }
    case K::Meter: {
        s.output = in.whole(QStringLiteral("output"), 1, 2, std::nullopt);
        s.unit = in.unit(QStringLiteral("unit"));
        s.setTo = in.number(QStringLiteral("set"), 0, fullScale(s.unit), false);
        s.settleMs = in.whole(QStringLiteral("settle-ms"), 0, 60000, 200);
        s.count = in.whole(QStringLiteral("count"), 1, 1000, 1);
        s.intervalMs = in.whole(QStringLiteral("interval-ms"), 0, 60000, 0);
        s.limits = in.limits(-1e6, 1e6);
        break;
    }
    case K::CalibrateOutput:
        s.output = in.whole(QStringLiteral("output"), 1, 2, std::nullopt);
        s.unit = in.unit(QStringLiteral("unit"));
        s.tolerancePercent = in.number(QStringLiteral("tolerance-percent"), 0, 10, false).value_or(0.1);
        if (!in.failed() && s.tolerancePercent <= 0)
            in.fail(QStringLiteral("tolerance-percent"), QStringLiteral("must be more than 0"));
        s.tries = in.whole(QStringLiteral("tries"), 2, 32, 8);
        s.settleMs = in.whole(QStringLiteral("settle-ms"), 0, 60000, 200);
        break;
    }
    if (in.failed()) {
        *error = in.error();
        return std::nullopt;
    }
    if (s.name.isEmpty()) {
        // A name made from what the step does, for the lines, the record and the reports.
        switch (s.kind) {
        case K::Measure: s.name = s.parameter->name; break;
        case K::Loop: s.name = QStringLiteral("out%1 to in%2").arg(s.output).arg(s.input); break;
        case K::Meter: s.name = QStringLiteral("out%1 on the meter").arg(s.output); break;
        case K::CalibrateOutput: s.name = QStringLiteral("out%1 full scale").arg(s.output); break;
        case K::Configure: s.name = QFileInfo(s.file).fileName(); break;
        case K::Restore: s.name = s.file.isEmpty() ? QStringLiteral("as found") : QFileInfo(s.file).fileName(); break;
        default: s.name = kindText; break;
        }
    }
    return s;
}

} // namespace

QString unitName(OutputUnit unit) { return unit == OutputUnit::Milliamps ? QStringLiteral("mA") : QStringLiteral("V"); }

double fullScale(OutputUnit unit)
{
    return module::fullScale(unit == OutputUnit::Milliamps ? module::Unit::Milliamps : module::Unit::Volts);
}

QString kindName(Step::Kind kind)
{
    for (const KindInfo &k : kinds())
        if (k.kind == kind)
            return QString::fromLatin1(k.name);
    return {};
}

bool Plan::usesMeter() const
{
    for (const Step &s : steps)
        if (s.kind == Step::Kind::Meter || s.kind == Step::Kind::CalibrateOutput)
            return true;
    return false;
}

std::optional<Plan> parsePlan(const QByteArray &bytes, const QString &folder, QString *error)
{
    const auto refuse = [error](const QString &why) -> std::optional<Plan> {
        *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("not JSON: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!doc.isObject())
        return refuse(QStringLiteral("not a test plan: a JSON object with \"format\": \"%1\" is one").arg(FormatName));
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != FormatName)
        return refuse(QStringLiteral("not a test plan: \"format\" must be \"%1\", not %2").arg(FormatName, shown(o.value(QStringLiteral("format")))));
    if (o.value(QStringLiteral("version")) != QJsonValue(FormatVersion))
        return refuse(QStringLiteral("\"version\" must be %1 (the plan format this program reads), not %2")
                          .arg(FormatVersion)
                          .arg(shown(o.value(QStringLiteral("version")))));
    static const QStringList fields{QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("name"),
                                    QStringLiteral("revision"), QStringLiteral("description"),
                                    QStringLiteral("continue-on-failure"), QStringLiteral("steps")};
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        if (!fields.contains(it.key()))
            return refuse(QStringLiteral("\"%1\" is not a field of a test plan (it takes \"%2\")").arg(it.key(), fields.join(QStringLiteral("\", \""))));
    Plan plan;
    plan.sha256 = sha256Hex(bytes);
    const QJsonValue name = o.value(QStringLiteral("name"));
    if (!name.isString() || name.toString().trimmed().isEmpty())
        return refuse(QStringLiteral("\"name\" must be the plan's name, a text that is not empty, not %1").arg(shown(name)));
    plan.name = name.toString();
    const QJsonValue revision = o.value(QStringLiteral("revision"));
    if (!revision.isString() && !revision.isDouble())
        return refuse(QStringLiteral("\"revision\" must be the plan's own version (\"3\", \"2027-01\"), not %1").arg(shown(revision)));
    plan.revision = revision.isString() ? revision.toString() : numberText(revision.toDouble());
    const QJsonValue cont = o.value(QStringLiteral("continue-on-failure"));
    if (!cont.isUndefined() && !cont.isBool())
        return refuse(QStringLiteral("\"continue-on-failure\" must be true or false, not %1").arg(shown(cont)));
    plan.continueOnFailure = cont.toBool(false);
    const QJsonValue steps = o.value(QStringLiteral("steps"));
    if (!steps.isArray() || steps.toArray().isEmpty())
        return refuse(QStringLiteral("\"steps\" must be a list of at least one step, not %1").arg(shown(steps)));
    const QJsonArray list = steps.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const auto step = readStep(list.at(i), i + 1, folder, error);
        if (!step)
            return std::nullopt;
        plan.steps.append(*step);
    }
    return plan;
}

std::optional<Plan> loadPlan(const QString &path, QString *error)
{
    config::ReadFailure failure;
    const auto bytes = config::readWhole(path, config::FileKind::Plan, &failure);
    if (!bytes) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, failure.reason);
        return std::nullopt;
    }
    auto plan = parsePlan(*bytes, QFileInfo(path).absolutePath(), error);
    if (plan)
        plan->fileName = QFileInfo(path).fileName();
    else
        *error = QStringLiteral("%1: %2").arg(path, *error);
    return plan;
}

} // namespace testplan
