/*
 * Turns facts, step titles and measurement names into JSON objects and back. Enumerators travel as
 * the names in the tables, which nameOf() and valueOf() search in opposite directions. The writing
 * functions fill a Writer, which leaves out values equal to their default; the reading ones use a
 * Reader, which puts the default back for a missing key and remembers in one flag whether a value
 * did not fit. The key and the default of a field must therefore agree on both sides, and an
 * object that does not fit is given up whole, as nullopt.
 */
#include "facts.h"

#include <QJsonArray>

#include <array>
#include <cmath>

namespace testplan {

namespace {

// The array's size must match its entries: one too large would still compile and leave a zeroed
// pair at the end, whose name is a null pointer. The same holds for the tables below.
constexpr std::array<std::pair<StepKind, const char *>, 9> StepKindNames{{
    {StepKind::Prompt, "prompt"},
    {StepKind::Identify, "identify"},
    {StepKind::Configure, "configure"},
    {StepKind::Set, "set"},
    {StepKind::Measure, "measure"},
    {StepKind::Loop, "loop"},
    {StepKind::Meter, "meter"},
    {StepKind::CalibrateOutput, "calibrate-output"},
    {StepKind::Restore, "restore"},
}};

using FK = Fact::Kind;
// These names are the JSON form of a kind. Renaming one makes factFromJson() refuse objects
// written under the old name, and a new kind needs its entry here to be read back.
constexpr std::array<std::pair<FK, const char *>, 25> FactKindNames{{
    {FK::None, "none"},
    {FK::Stopped, "stopped"},
    {FK::NotReached, "not-reached"},
    {FK::Confirmed, "confirmed"},
    {FK::OperatorStopped, "operator-stopped"},
    {FK::OperatorUnanswered, "operator-unanswered"},
    {FK::RequestFailed, "request-failed"},
    {FK::SettingHeld, "setting-held"},
    {FK::MeterMissing, "meter-missing"},
    {FK::MeterFailed, "meter-failed"},
    {FK::Identity, "identity"},
    {FK::IdentityMismatch, "identity-mismatch"},
    {FK::SettingsWritten, "settings-written"},
    {FK::NothingToPutBack, "nothing-to-put-back"},
    {FK::Measured, "measured"},
    {FK::ReadingsFailed, "readings-failed"},
    {FK::RangeNotAnalog, "range-not-analog"},
    {FK::RangeUnitMismatch, "range-unit-mismatch"},
    {FK::LoopPoints, "loop-points"},
    {FK::CalibratedAsFound, "calibrated-as-found"},
    {FK::Calibrated, "calibrated"},
    {FK::NotCalibrated, "not-calibrated"},
    {FK::RunStopped, "run-stopped"},
    {FK::NotPutBack, "not-put-back"},
    {FK::PortNotReopened, "port-not-reopened"},
}};

constexpr std::array<std::pair<Fact::Access, const char *>, 3> AccessNames{{
    {Fact::Access::Read, "read"},
    {Fact::Access::Write, "write"},
    {Fact::Access::ReadBack, "read-back"},
}};

using E = master::Error;
constexpr std::array<std::pair<E, const char *>, 9> ErrorNames{{
    {E::None, "none"},
    {E::Timeout, "timeout"},
    {E::Exception, "exception"},
    {E::BadReply, "bad-reply"},
    {E::PortGone, "port-gone"},
    {E::WriteFailed, "write-failed"},
    {E::NotOpen, "not-open"},
    {E::Interrupted, "interrupted"},
    {E::NoReplyAtUnit0, "no-reply-at-unit-0"},
}};

using MK = MeasurementName::Kind;
constexpr std::array<std::pair<MK, const char *>, 6> NameKindNames{{
    {MK::None, "none"},
    {MK::Parameter, "parameter"},
    {MK::Identity, "identity"},
    {MK::LoopPoint, "loop-point"},
    {MK::MeterReading, "meter-reading"},
    {MK::ErrorAsLeft, "error-as-left"},
}};

// A value that is not in the table gives an empty string, which valueOf() matches to no entry, so
// an object written with it is refused on reading.
template <typename T, size_t N>
QString nameOf(const std::array<std::pair<T, const char *>, N> &table, T value)
{
    for (const auto &[v, name] : table)
        if (v == value)
            return QString::fromLatin1(name);
    return {};
}

// A missing key arrives as an undefined value, which is no string, and so ends as nullopt just
// like an unknown name. The comparison is case-sensitive.
template <typename T, size_t N>
std::optional<T> valueOf(const std::array<std::pair<T, const char *>, N> &table, const QJsonValue &name)
{
    if (!name.isString())
        return std::nullopt;
    for (const auto &[v, text] : table)
        if (name.toString() == QLatin1String(text))
            return v;
    return std::nullopt;
}

// Writes only what differs from a fact's defaults, so that a fact says what it holds.
struct Writer
{
    QJsonObject o;
    void text(const char *key, const QString &v)
    {
        if (!v.isEmpty())
            o.insert(QLatin1String(key), v);
    }
    // `otherwise` has to be the default the Reader gives for the same key. The index shows why:
    // its default is -1, so -1 is left out and comes back as -1, while 0 is written.
    void whole(const char *key, int v, int otherwise = 0)
    {
        if (v != otherwise)
            o.insert(QLatin1String(key), v);
    }
    void flag(const char *key, bool v)
    {
        if (v)
            o.insert(QLatin1String(key), true);
    }
    // Absent and zero stay distinct here: an error of 0.0 is written, and only an empty optional
    // leaves the key out.
    void number(const char *key, const std::optional<double> &v)
    {
        if (v)
            o.insert(QLatin1String(key), *v);
    }
};

// Reads what a Writer wrote; a value of the wrong type makes the whole object none.
struct Reader
{
    // Only a reference: the object read must outlive the Reader, so it may not be a temporary.
    const QJsonObject &o;
    // Once set it stays set, so a caller can read all the fields in a row and check it a single
    // time at the end.
    bool bad = false;
    QString text(const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return {};
        bad |= !v.isString();
        return v.toString();
    }
    // Both bounds are inclusive. A field that can pass the default ones needs wider bounds from
    // its caller, since the Writer sets no limit.
    int whole(const char *key, int otherwise = 0, int lo = -1000000, int hi = 1000000)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return otherwise;
        const double d = v.toDouble();
        // JSON has one number type, so a whole number is checked as a double: 3.0 passes, 3.5 does
        // not. The range is checked before the cast, as converting a double that int cannot hold
        // is undefined.
        if (!v.isDouble() || d != std::floor(d) || d < lo || d > hi) {
            bad = true;
            return otherwise;
        }
        return int(d);
    }
    bool flag(const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing key is not an error: toBool() turns it into false, the value that
        // Writer::flag() leaves out.
        bad |= !v.isUndefined() && !v.isBool();
        return v.toBool();
    }
    std::optional<double> number(const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return std::nullopt;
        // Nullopt alone does not tell a missing number from one of the wrong type; only the latter
        // sets `bad`.
        bad |= !v.isDouble();
        return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
    }
};

} // namespace

QString kindName(StepKind kind) { return nameOf(StepKindNames, kind); }

// Wrapped in a QJsonValue so that a plain name goes through the same lookup as one read from JSON.
std::optional<StepKind> kindFromName(const QString &name) { return valueOf(StepKindNames, QJsonValue(name)); }

// The inverse of result(): the error, the exception code and the detail, kept in `text`, come back
// from there unchanged. The access and the parameter are the fact's own additions.
Fact Fact::request(Access access, const QString &parameter, const master::Result &result)
{
    Fact f;
    f.kind = Kind::RequestFailed;
    f.access = access;
    f.parameter = parameter;
    f.error = result.error;
    f.exceptionCode = result.exceptionCode;
    f.text = result.detail;
    return f;
}

master::Result Fact::result() const
{
    master::Result r;
    r.error = error;
    r.exceptionCode = exceptionCode;
    r.detail = text;
    return r;
}

QJsonObject factJson(const Fact &f)
{
    Writer w;
    w.o.insert(QStringLiteral("kind"), nameOf(FactKindNames, f.kind));
    // Written for a failed request even when the value is a default one, because factFromJson()
    // refuses such a fact without both names. For other kinds the two are dropped.
    if (f.kind == Fact::Kind::RequestFailed) {
        w.o.insert(QStringLiteral("access"), nameOf(AccessNames, f.access));
        w.o.insert(QStringLiteral("error"), nameOf(ErrorNames, f.error));
    }
    w.text("parameter", f.parameter);
    w.whole("exception", f.exceptionCode);
    w.text("text", f.text);
    w.text("name", f.name);
    w.text("unit", f.unit);
    w.text("written", f.written);
    w.text("held", f.held);
    w.text("expected", f.expected);
    // Inserted directly, not through whole(): an identity of 0 is a value that was read and must
    // not vanish as a default would.
    if (f.identity)
        w.o.insert(QStringLiteral("identity"), int(*f.identity));
    w.flag("as-expected", f.asExpected);
    w.flag("as-found", f.asFound);
    w.flag("milliamps", f.milliamps);
    w.whole("count", f.count);
    w.whole("total", f.total);
    w.whole("input", f.input);
    w.whole("code", f.code);
    w.whole("index", f.index, -1);
    w.whole("trim-found", f.trimFound);
    w.whole("trim-left", f.trimLeft);
    w.number("tolerance", f.tolerance);
    w.number("low", f.low);
    w.number("high", f.high);
    w.number("error-found", f.errorFound);
    w.number("error-left", f.errorLeft);
    // The array keeps the order of the tries. Each entry carries both keys, a trim of 0 included.
    if (!f.trail.isEmpty()) {
        QJsonArray trail;
        for (const auto &[trim, error] : f.trail)
            trail.append(QJsonObject{{QStringLiteral("trim"), trim}, {QStringLiteral("error"), error}});
        w.o.insert(QStringLiteral("trail"), trail);
    }
    return w.o;
}

std::optional<Fact> factFromJson(const QJsonObject &o)
{
    const auto kind = valueOf(FactKindNames, o.value(QStringLiteral("kind")));
    if (!kind)
        return std::nullopt;
    Reader in{o};
    Fact f;
    f.kind = *kind;
    if (f.kind == Fact::Kind::RequestFailed) {
        const auto access = valueOf(AccessNames, o.value(QStringLiteral("access")));
        const auto error = valueOf(ErrorNames, o.value(QStringLiteral("error")));
        if (!access || !error)
            return std::nullopt;
        f.access = *access;
        f.error = *error;
    }
    f.parameter = in.text("parameter");
    f.exceptionCode = in.whole("exception", 0, 0, 255);
    f.text = in.text("text");
    f.name = in.text("name");
    f.unit = in.text("unit");
    f.written = in.text("written");
    f.held = in.text("held");
    f.expected = in.text("expected");
    // The key is tested first so that a missing identity stays an empty optional instead of
    // becoming 0.
    if (o.contains(QStringLiteral("identity")))
        f.identity = quint16(in.whole("identity", 0, 0, 65535));
    f.asExpected = in.flag("as-expected");
    f.asFound = in.flag("as-found");
    f.milliamps = in.flag("milliamps");
    f.count = in.whole("count");
    f.total = in.whole("total");
    f.input = in.whole("input");
    f.code = in.whole("code");
    // The default and the lower bound are both -1, matching the default given to the Writer in
    // factJson().
    f.index = in.whole("index", -1, -1, 1000000);
    f.trimFound = in.whole("trim-found");
    f.trimLeft = in.whole("trim-left");
    f.tolerance = in.number("tolerance");
    f.low = in.number("low");
    f.high = in.number("high");
    f.errorFound = in.number("error-found");
    f.errorLeft = in.number("error-left");
    const QJsonValue trail = o.value(QStringLiteral("trail"));
    if (!trail.isUndefined()) {
        if (!trail.isArray())
            return std::nullopt;
        for (const QJsonValue &v : trail.toArray()) {
            // Named, because the Reader below refers to it. An entry that is no object becomes an
            // empty one here and is then refused for its missing error.
            const QJsonObject t = v.toObject();
            Reader step{t};
            // The bounds are those of a signed 16-bit word. A missing trim counts as 0, but a
            // missing error refuses the whole fact.
            const int trim = step.whole("trim", 0, -32768, 32767);
            const auto error = step.number("error");
            if (step.bad || !error)
                return std::nullopt;
            f.trail.append({trim, *error});
        }
    }
    // Checked after the last field, since any of the reads above may have set it; a partly filled
    // fact is never handed out.
    if (in.bad)
        return std::nullopt;
    return f;
}

QJsonObject titleJson(const StepTitle &t)
{
    Writer w;
    w.o.insert(QStringLiteral("kind"), kindName(t.kind));
    w.whole("output", t.output);
    w.whole("input", t.input);
    w.text("parameter", t.parameter);
    w.text("file", t.file);
    // An empty list and a missing key mean the same, and titleFromJson() gives an empty list for
    // either.
    if (!t.values.isEmpty())
        w.o.insert(QStringLiteral("values"), QJsonArray::fromStringList(t.values));
    return w.o;
}

std::optional<StepTitle> titleFromJson(const QJsonObject &o)
{
    const auto kind = valueOf(StepKindNames, o.value(QStringLiteral("kind")));
    if (!kind)
        return std::nullopt;
    Reader in{o};
    StepTitle t;
    t.kind = *kind;
    t.output = in.whole("output", 0, 0, 255);
    t.input = in.whole("input", 0, 0, 255);
    t.parameter = in.text("parameter");
    t.file = in.text("file");
    const QJsonValue values = o.value(QStringLiteral("values"));
    if (!values.isUndefined()) {
        if (!values.isArray())
            return std::nullopt;
        for (const QJsonValue &v : values.toArray()) {
            // No conversion is tried: a bare number such as 5 among the values refuses the title,
            // while "5" is taken.
            if (!v.isString())
                return std::nullopt;
            t.values.append(v.toString());
        }
    }
    if (in.bad)
        return std::nullopt;
    return t;
}

QJsonObject measurementNameJson(const MeasurementName &n)
{
    Writer w;
    w.o.insert(QStringLiteral("kind"), nameOf(NameKindNames, n.kind));
    w.text("parameter", n.parameter);
    w.whole("input", n.input);
    w.whole("output", n.output);
    // A loop point is written even at 0, so that its place on the loop can be read from the
    // object. For other kinds the point is dropped and reads back as 0.
    if (n.kind == MK::LoopPoint)
        w.o.insert(QStringLiteral("point"), n.point);
    w.flag("percent", n.percent);
    w.number("signal", n.signal);
    w.number("set", n.setTo);
    w.text("unit", n.unit);
    return w.o;
}

std::optional<MeasurementName> measurementNameFromJson(const QJsonObject &o)
{
    const auto kind = valueOf(NameKindNames, o.value(QStringLiteral("kind")));
    if (!kind)
        return std::nullopt;
    Reader in{o};
    MeasurementName n;
    n.kind = *kind;
    n.parameter = in.text("parameter");
    n.input = in.whole("input", 0, 0, 255);
    n.output = in.whole("output", 0, 0, 255);
    // A missing point becomes 0. One of the wrong type does so too, but it has set `bad`, so the
    // name is refused below.
    n.point = in.number("point").value_or(0);
    n.percent = in.flag("percent");
    n.signal = in.number("signal");
    n.setTo = in.number("set");
    n.unit = in.text("unit");
    if (in.bad)
        return std::nullopt;
    return n;
}

} // namespace testplan
