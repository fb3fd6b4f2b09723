/*
 * Converts the record of a test run to JSON and back, judges measured values against their limits,
 * and keeps records in a folder with a CSV index of their hashes. keepRecord picks a free file
 * name, writes the bytes made by toJson and has appendIndex list the SHA-256 of those same bytes;
 * checkIndex later compares a record's bytes with that row. fromJson gathers the first fault in a
 * Reader and, when there is none, asks contradiction whether the outcomes agree with the numbers
 * beside them. The name tables serve writing and reading alike, so both directions change
 * together.
 */
#include "record.h"

#include "boundedread.h"
#include "csv.h"
#include "report.h"
#include "syncedfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>

namespace testplan {

namespace {

inline const QString FormatName = QStringLiteral("rv42-test-record");
constexpr int FormatVersion = 1;

// These texts are stored in the files: changing one makes records already written unreadable. An
// outcome without a row here would be written as an empty text, which outcomeFromName refuses.
const std::array<std::pair<Outcome, const char *>, 6> OutcomeNames{{
    {Outcome::Pass, "pass"},
    {Outcome::Marginal, "marginal"},
    {Outcome::Fail, "fail"},
    {Outcome::Error, "error"},
    {Outcome::Aborted, "aborted"},
    {Outcome::Skipped, "skipped"},
}};

// A run's outcomes are in capitals and a step's are not, and names are matched exactly, so "pass"
// is refused as the outcome of a run.
const std::array<std::pair<RunOutcome, const char *>, 4> RunOutcomeNames{{
    {RunOutcome::Pass, "PASS"},
    {RunOutcome::Fail, "FAIL"},
    {RunOutcome::Error, "ERROR"},
    {RunOutcome::Aborted, "ABORTED"},
}};

// Times are written in UTC with milliseconds. An invalid time becomes an empty text, which timeOf
// turns back into an invalid time.
QString timeText(const QDateTime &t) { return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString(); }

// A text that is no time gives an invalid time and no fault, since a record may hold an empty one.
// Qt takes a text without an offset as local time, hence the conversion to UTC.
QDateTime timeOf(const QJsonValue &v)
{
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

// An absent number is written as null, which keeps it apart from a measured 0.
QJsonValue number(const std::optional<double> &v) { return v ? QJsonValue(*v) : QJsonValue(); }

// The other half of number(): null, a missing key and a value of another type all come back as no
// number, without a fault being noted.
std::optional<double> numberOf(const QJsonValue &v)
{
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

// The numeric keys are written even when they hold nothing, as null, so each measurement has the
// same basic shape.
QJsonObject measurementJson(const Measurement &m)
{
    QJsonObject o{
        {QStringLiteral("name"), m.name},
        {QStringLiteral("value"), number(m.value)},
        {QStringLiteral("unit"), m.unit},
        {QStringLiteral("low"), number(m.low)},
        {QStringLiteral("high"), number(m.high)},
        {QStringLiteral("marginal"), number(m.marginal)},
        {QStringLiteral("expected"), number(m.expected)},
        {QStringLiteral("minimum"), number(m.minimum)},
        {QStringLiteral("maximum"), number(m.maximum)},
        {QStringLiteral("samples"), m.samples},
        {QStringLiteral("outcome"), outcomeName(m.outcome)},
    };
    // Left out when there is nothing to say; fromJson reads a measurement without this key as
    // having no such name.
    if (m.what.kind != MeasurementName::Kind::None)
        o.insert(QStringLiteral("what"), measurementNameJson(m.what));
    return o;
}

// Used twice by toJson, inside the step and in the list at the top of the record, so the two
// copies have the same form.
QJsonObject calibrationJson(const Calibration &c)
{
    return QJsonObject{
        {QStringLiteral("output"), c.output},
        {QStringLiteral("unit"), c.unit},
        {QStringLiteral("as-found"),
         QJsonObject{{QStringLiteral("trim"), c.trimFound}, {QStringLiteral("error-percent"), number(c.errorFoundPercent)}}},
        {QStringLiteral("as-left"),
         QJsonObject{{QStringLiteral("trim"), c.trimLeft}, {QStringLiteral("error-percent"), number(c.errorLeftPercent)}}},
        {QStringLiteral("tolerance-percent"), c.tolerancePercent},
        {QStringLiteral("tries"), c.tries},
        {QStringLiteral("outcome"), outcomeName(c.outcome)},
    };
}

// Reads what `get` asks for, noting the first thing that is missing or of the wrong kind.
struct Reader
{
    // Empty means that nothing has failed yet. The methods go on after a fault and return a
    // stand-by value, so the caller must look here before it uses what was read.
    QString error;

    // With a wrong type the result is an empty object, and reads from it fail in turn; their
    // messages are dropped because the first one is kept.
    QJsonObject object(const QJsonObject &o, const QString &key, const QString &where)
    {
        if (!o.value(key).isObject())
            fail(where, key, QStringLiteral("an object"));
        return o.value(key).toObject();
    }
    QJsonArray array(const QJsonObject &o, const QString &key, const QString &where)
    {
        if (!o.value(key).isArray())
            fail(where, key, QStringLiteral("a list"));
        return o.value(key).toArray();
    }
    QString text(const QJsonObject &o, const QString &key, const QString &where)
    {
        if (!o.value(key).isString())
            fail(where, key, QStringLiteral("a text"));
        return o.value(key).toString();
    }
    int whole(const QJsonObject &o, const QString &key, const QString &where)
    {
        const QJsonValue v = o.value(key);
        // toInt gives 0 for a number that is not whole or does not fit an int, so the comparison
        // catches both: 2.5 and 3000000000 each become 0, differ from it and are refused, while a
        // real 0 equals it and passes.
        if (!v.isDouble() || v.toDouble() != double(v.toInt()))
            fail(where, key, QStringLiteral("a whole number"));
        return v.toInt();
    }
    // A duration in whole milliseconds, from 0 to MaxDurationMs (exact in the file's numbers
    // and in a qint64; a larger one would not convert to one).
    qint64 milliseconds(const QJsonObject &o, const QString &key, const QString &where)
    {
        const QJsonValue v = o.value(key);
        const double d = v.toDouble(-1);
        // The range is tested before the cast below, because converting a double that a qint64
        // cannot hold is undefined. The floor test refuses parts of a millisecond: 1500.5 has the
        // floor 1500.
        if (!v.isDouble() || !(d >= 0 && d <= double(MaxDurationMs)) || d != std::floor(d)) {
            fail(where, key, QStringLiteral("a whole number of milliseconds from 0 to %1 (ten years)").arg(MaxDurationMs));
            return 0;
        }
        return qint64(d);
    }
    Outcome outcome(const QJsonObject &o, const QString &where)
    {
        const auto got = outcomeFromName(o.value(QStringLiteral("outcome")).toString());
        if (!got)
            fail(where, QStringLiteral("outcome"), QStringLiteral("pass, marginal, fail, error, aborted or skipped"));
        // The stand-by value is Error, not a passing outcome; the fault just noted has the record
        // refused anyway.
        return got.value_or(Outcome::Error);
    }
    // A fact where there is one; none where there is not (a record from before facts).
    Fact fact(const QJsonObject &o, const QString &key, const QString &where)
    {
        // A missing key alone is let through quietly. A key that is there goes to factFromJson, as
        // an empty object if its value is not an object.
        if (!o.contains(key))
            return {};
        const auto f = factFromJson(o.value(key).toObject());
        if (!f)
            fail(where, key, QStringLiteral("a fact of the run"));
        return f.value_or(Fact{});
    }
    // Keeps the first fault and ignores later ones, which often follow from it. With "step 3" and
    // "index" the message starts: step 3: "index" is not; at the top of the record the place is
    // empty and its prefix is left out.
    void fail(const QString &where, const QString &key, const QString &wanted)
    {
        if (error.isEmpty())
            error = QStringLiteral("%1\"%2\" is not %3").arg(where.isEmpty() ? QString() : where + QStringLiteral(": "), key, wanted);
    }
};

} // namespace

// Gives an empty text for a value that is not in the table.
QString outcomeName(Outcome o)
{
    for (const auto &[value, name] : OutcomeNames)
        if (value == o)
            return QString::fromLatin1(name);
    return {};
}

// The match is exact, capitals included; an unknown name gives nothing, and the caller decides
// what that means.
std::optional<Outcome> outcomeFromName(const QString &name)
{
    for (const auto &[value, text] : OutcomeNames)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

QString runOutcomeName(RunOutcome o)
{
    for (const auto &[value, name] : RunOutcomeNames)
        if (value == o)
            return QString::fromLatin1(name);
    return {};
}

std::optional<RunOutcome> runOutcomeFromName(const QString &name)
{
    for (const auto &[value, text] : RunOutcomeNames)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

// Copies the calibrations in the order of the steps. They are held in the steps alone, so there is
// no second list to keep in step.
QVector<Calibration> Record::calibrations() const
{
    QVector<Calibration> out;
    for (const StepRecord &s : steps)
        if (s.calibration)
            out.append(*s.calibration);
    return out;
}

// Builds the parts from the inside out: measurements into steps, then put-back entries, then the
// root. A key added here that fromJson demands would make older records unreadable, which is why
// later additions are written and read as optional.
QByteArray toJson(const Record &r)
{
    QJsonArray steps;
    for (const StepRecord &s : r.steps) {
        QJsonArray measurements;
        for (const Measurement &m : s.measurements)
            measurements.append(measurementJson(m));
        QJsonObject step{
            {QStringLiteral("index"), s.index},
            {QStringLiteral("kind"), s.kind},
            {QStringLiteral("name"), s.name},
            {QStringLiteral("outcome"), outcomeName(s.outcome)},
            {QStringLiteral("detail"), s.detail},
            {QStringLiteral("start"), timeText(s.start)},
            {QStringLiteral("duration-ms"), double(s.durationMs)},
            {QStringLiteral("measurements"), measurements},
        };
        // Calibration, fact and title appear only where the step has them; fromJson accepts a step
        // without these keys.
        if (s.calibration)
            step.insert(QStringLiteral("calibration"), calibrationJson(*s.calibration));
        if (!s.fact.isNone())
            step.insert(QStringLiteral("fact"), factJson(s.fact));
        if (s.title)
            step.insert(QStringLiteral("title"), titleJson(*s.title));
        steps.append(step);
    }
    // A copy for readers of the file. fromJson does not look at it and takes the calibrations from
    // the steps.
    QJsonArray calibrations;
    for (const Calibration &c : r.calibrations())
        calibrations.append(calibrationJson(c));
    QJsonArray putBack;
    for (const PutBack &b : r.putBack) {
        QJsonObject o{{QStringLiteral("parameter"), b.parameter},
                      {QStringLiteral("raw"), int(b.raw)},
                      {QStringLiteral("done"), b.done},
                      {QStringLiteral("error"), b.error}};
        // Written only when there is a reason to give; fromJson treats the missing key as no fact.
        if (!b.why.isNone())
            o.insert(QStringLiteral("why"), factJson(b.why));
        putBack.append(o);
    }
    // An identity that was not read is written as null and not as 0, because 0 is within the range
    // fromJson accepts as an identity.
    QJsonObject root{
        {QStringLiteral("format"), FormatName},
        {QStringLiteral("version"), FormatVersion},
        {QStringLiteral("plan"),
         QJsonObject{{QStringLiteral("name"), r.planName},
                     {QStringLiteral("revision"), r.planRevision},
                     {QStringLiteral("sha256"), r.planSha256},
                     {QStringLiteral("file"), r.planFile}}},
        {QStringLiteral("station"), r.station},
        {QStringLiteral("operator"), r.operatorName},
        {QStringLiteral("software"), r.software},
        {QStringLiteral("start"), timeText(r.start)},
        {QStringLiteral("end"), timeText(r.end)},
        {QStringLiteral("module"),
         QJsonObject{{QStringLiteral("identity"), r.identity ? QJsonValue(int(*r.identity)) : QJsonValue()},
                     {QStringLiteral("expected-identity"), r.expectedIdentity},
                     {QStringLiteral("address"), r.address},
                     {QStringLiteral("port"), r.port},
                     {QStringLiteral("device"), r.device},
                     {QStringLiteral("baud"), r.baud}}},
        {QStringLiteral("meter"),
         QJsonObject{{QStringLiteral("kind"), r.meterKind},
                     {QStringLiteral("address"), r.meterAddress},
                     {QStringLiteral("identity"), r.meterIdentity}}},
        {QStringLiteral("outcome"), runOutcomeName(r.outcome)},
        {QStringLiteral("details"), r.details},
        {QStringLiteral("outputs-restored"), r.outputsRestored},
        {QStringLiteral("outputs-note"), r.outputsNote},
        {QStringLiteral("put-back"), putBack},
        {QStringLiteral("steps"), steps},
        {QStringLiteral("calibrations"), calibrations},
    };
    // The facts beside the words, where there are any: a record from before reads as it did.
    if (!r.reason.isNone())
        root.insert(QStringLiteral("reason"), factJson(r.reason));
    // Steps count from 1, so 0 stands for no step and leaves the key out.
    if (r.reasonStep > 0)
        root.insert(QStringLiteral("reason-step"), r.reasonStep);
    // QJsonObject keeps its keys in order of their names: the same record, the same bytes.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Gives a record only if its fields can be read and contradiction finds nothing against it. Here
// the error pointer may be null, which the other functions with such a pointer in this file do not
// allow.
std::optional<Record> fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // One test covers two cases: text that is not JSON gives an empty document, and valid JSON may
    // hold a list. The parser's error tells them apart for the message.
    if (!doc.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError
                         // Qt's parser may point one past the end (a string left open): the last byte then.
                         ? QStringLiteral("not JSON: %1 at byte %2")
                               .arg(parseError.errorString())
                               .arg(std::min<qsizetype>(parseError.offset, json.size()))
                         : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != FormatName) {
        if (error)
            *error = QStringLiteral("not a test record (\"format\" is not \"%1\")").arg(FormatName);
        return std::nullopt;
    }
    // toInt gives 0 for a text or a fraction, so "1" and 1.5 are refused like any other version.
    // The message shows the value as the file has it.
    if (root.value(QStringLiteral("version")).toInt() != FormatVersion) {
        if (error)
            *error = QStringLiteral("a test record of version %1; this program reads version %2")
                         .arg(root.value(QStringLiteral("version")).toVariant().toString(), QString::number(FormatVersion));
        return std::nullopt;
    }
    // From here on nothing returns early: faults collect in the reader and are looked at once,
    // after the last step, so the message names the first one in the order of reading.
    Reader in;
    Record r;
    const QJsonObject plan = in.object(root, QStringLiteral("plan"), {});
    r.planName = in.text(plan, QStringLiteral("name"), QStringLiteral("plan"));
    r.planRevision = in.text(plan, QStringLiteral("revision"), QStringLiteral("plan"));
    r.planSha256 = in.text(plan, QStringLiteral("sha256"), QStringLiteral("plan"));
    r.planFile = in.text(plan, QStringLiteral("file"), QStringLiteral("plan"));
    r.station = in.text(root, QStringLiteral("station"), {});
    r.operatorName = in.text(root, QStringLiteral("operator"), {});
    r.software = in.text(root, QStringLiteral("software"), {});
    // Times are not checked as the other fields are, because an empty text is what toJson writes
    // for a time that was not set.
    r.start = timeOf(root.value(QStringLiteral("start")));
    r.end = timeOf(root.value(QStringLiteral("end")));
    const QJsonObject module = in.object(root, QStringLiteral("module"), {});
    // The identity is the module's register 0x0000: a number of 16 bits. A larger one is no
    // module's (taken modulo 65536 it would name another one).
    if (module.value(QStringLiteral("identity")).isDouble()) {
        // Null, as written for an identity that was not read, does not get here and leaves the
        // field empty.
        const QJsonValue id = module.value(QStringLiteral("identity"));
        // The test comes before the cast to 16 bits, which would turn 70000 into 4464.
        if (id.toDouble() >= 0 && id.toDouble() <= 65535 && id.toDouble() == std::floor(id.toDouble()))
            r.identity = quint16(id.toInt());
        else
            in.fail(QStringLiteral("module"), QStringLiteral("identity"), QStringLiteral("a whole number from 0 to 65535"));
    }
    r.expectedIdentity = in.text(module, QStringLiteral("expected-identity"), QStringLiteral("module"));
    r.address = in.whole(module, QStringLiteral("address"), QStringLiteral("module"));
    r.port = in.text(module, QStringLiteral("port"), QStringLiteral("module"));
    r.device = in.text(module, QStringLiteral("device"), QStringLiteral("module"));
    r.baud = in.whole(module, QStringLiteral("baud"), QStringLiteral("module"));
    const QJsonObject meter = in.object(root, QStringLiteral("meter"), {});
    r.meterKind = in.text(meter, QStringLiteral("kind"), QStringLiteral("meter"));
    r.meterAddress = in.text(meter, QStringLiteral("address"), QStringLiteral("meter"));
    r.meterIdentity = in.text(meter, QStringLiteral("identity"), QStringLiteral("meter"));
    const auto outcome = runOutcomeFromName(root.value(QStringLiteral("outcome")).toString());
    if (!outcome)
        in.fail({}, QStringLiteral("outcome"), QStringLiteral("PASS, FAIL, ERROR or ABORTED"));
    // The stand-by value does not reach the caller, since the fault noted above has the record
    // refused.
    r.outcome = outcome.value_or(RunOutcome::Error);
    r.details = in.text(root, QStringLiteral("details"), {});
    // A record without this key counts as restored, so contradiction has no objection to it on
    // that ground.
    r.outputsRestored = root.value(QStringLiteral("outputs-restored")).toBool(true);
    r.outputsNote = in.text(root, QStringLiteral("outputs-note"), {});
    r.reason = in.fact(root, QStringLiteral("reason"), {});
    // toJson leaves this key out when no step is named, so its absence is no fault. A negative
    // number is.
    if (root.contains(QStringLiteral("reason-step"))) {
        r.reasonStep = in.whole(root, QStringLiteral("reason-step"), {});
        if (r.reasonStep < 0)
            in.fail({}, QStringLiteral("reason-step"), QStringLiteral("a step's number"));
    }
    // Records made before the settings put back were listed have no "put-back".
    if (root.contains(QStringLiteral("put-back"))) {
        for (const QJsonValue &v : in.array(root, QStringLiteral("put-back"), {})) {
            // An entry that is not an object becomes an empty one, and its first missing field is
            // reported as the fault.
            const QJsonObject o = v.toObject();
            // Entries are numbered by those already taken, so the first is 1 in the messages.
            const QString where = QStringLiteral("put-back %1").arg(r.putBack.size() + 1);
            PutBack b;
            b.parameter = in.text(o, QStringLiteral("parameter"), where);
            // Held as an int until its range is checked: as a 16-bit word 65536 would already be 0
            // and look valid.
            const int raw = in.whole(o, QStringLiteral("raw"), where);
            if (raw < 0 || raw > 0xFFFF)
                in.fail(where, QStringLiteral("raw"), QStringLiteral("a register's word, 0 to 65535"));
            b.raw = quint16(raw);
            // A missing flag reads as not done.
            b.done = o.value(QStringLiteral("done")).toBool();
            b.error = in.text(o, QStringLiteral("error"), where);
            b.why = in.fact(o, QStringLiteral("why"), where);
            r.putBack.append(b);
        }
    }
    const QJsonArray steps = in.array(root, QStringLiteral("steps"), {});
    for (const QJsonValue &v : steps) {
        const QJsonObject o = v.toObject();
        // The number in the messages is the place in the list, not the step's own "index", which
        // is read from the file and may differ.
        const QString where = QStringLiteral("step %1").arg(r.steps.size() + 1);
        StepRecord s;
        s.index = in.whole(o, QStringLiteral("index"), where);
        s.kind = in.text(o, QStringLiteral("kind"), where);
        s.name = in.text(o, QStringLiteral("name"), where);
        s.outcome = in.outcome(o, where);
        s.detail = in.text(o, QStringLiteral("detail"), where);
        s.start = timeOf(o.value(QStringLiteral("start")));
        s.durationMs = in.milliseconds(o, QStringLiteral("duration-ms"), where);
        // A fault in a measurement is reported under the number of its step; the message does not
        // say which measurement it was.
        for (const QJsonValue &mv : in.array(o, QStringLiteral("measurements"), where)) {
            const QJsonObject mo = mv.toObject();
            Measurement m;
            m.name = in.text(mo, QStringLiteral("name"), where);
            // The value and the limits may be null, so they are read without noting a fault.
            // Whether a measurement may go without a value is left to contradiction, which demands
            // one for a passing outcome.
            m.value = numberOf(mo.value(QStringLiteral("value")));
            m.unit = in.text(mo, QStringLiteral("unit"), where);
            m.low = numberOf(mo.value(QStringLiteral("low")));
            m.high = numberOf(mo.value(QStringLiteral("high")));
            m.marginal = numberOf(mo.value(QStringLiteral("marginal")));
            m.expected = numberOf(mo.value(QStringLiteral("expected")));
            m.minimum = numberOf(mo.value(QStringLiteral("minimum")));
            m.maximum = numberOf(mo.value(QStringLiteral("maximum")));
            m.samples = in.whole(mo, QStringLiteral("samples"), where);
            m.outcome = in.outcome(mo, where);
            // Optional, but if it is there it must be readable; an unknown one is refused rather
            // than dropped.
            if (mo.contains(QStringLiteral("what"))) {
                const auto what = measurementNameFromJson(mo.value(QStringLiteral("what")).toObject());
                if (!what)
                    in.fail(where, QStringLiteral("what"), QStringLiteral("what a measurement measured"));
                m.what = what.value_or(MeasurementName{});
            }
            s.measurements.append(m);
        }
        // Any value that is not an object is taken as no calibration, and the step is read without
        // one.
        if (o.value(QStringLiteral("calibration")).isObject()) {
            const QJsonObject co = o.value(QStringLiteral("calibration")).toObject();
            Calibration c;
            c.output = in.whole(co, QStringLiteral("output"), where);
            c.unit = in.text(co, QStringLiteral("unit"), where);
            const QJsonObject found = in.object(co, QStringLiteral("as-found"), where);
            const QJsonObject left = in.object(co, QStringLiteral("as-left"), where);
            c.trimFound = in.whole(found, QStringLiteral("trim"), where);
            c.errorFoundPercent = numberOf(found.value(QStringLiteral("error-percent")));
            c.trimLeft = in.whole(left, QStringLiteral("trim"), where);
            c.errorLeftPercent = numberOf(left.value(QStringLiteral("error-percent")));
            // A missing tolerance reads as 0, and contradiction then accepts a passing step only
            // if the error left is exactly 0.
            c.tolerancePercent = co.value(QStringLiteral("tolerance-percent")).toDouble();
            c.tries = in.whole(co, QStringLiteral("tries"), where);
            c.outcome = in.outcome(co, where);
            s.calibration = c;
        }
        s.fact = in.fact(o, QStringLiteral("fact"), where);
        if (o.contains(QStringLiteral("title"))) {
            s.title = titleFromJson(o.value(QStringLiteral("title")).toObject());
            // The key was there, so an empty result means it could not be read, which is a fault;
            // a step without the key does not get here.
            if (!s.title)
                in.fail(where, QStringLiteral("title"), QStringLiteral("what a step is"));
        }
        r.steps.append(s);
    }
    // Asked only when every field could be read. Stand-by values such as 0 or Error would make it
    // report a contradiction that is not in the file.
    if (in.error.isEmpty())
        in.error = contradiction(r);
    if (!in.error.isEmpty()) {
        if (error)
            *error = in.error;
        return std::nullopt;
    }
    return r;
}

Outcome judgeValue(double value, std::optional<double> low, std::optional<double> high, double marginal)
{
    if ((low && value < *low) || (high && value > *high))
        return Outcome::Fail;
    // Comes after the test for failure, because a value beyond a limit also lies within this
    // condition. A margin of 0 or less switches the marginal band off.
    if (marginal > 0 && ((low && value < *low + marginal) || (high && value > *high - marginal)))
        return Outcome::Marginal;
    return Outcome::Pass;
}

// Returns the first disagreement as a sentence, or an empty text if there is none. Apart from the
// check on minimum and maximum, it questions only passing outcomes: a step marked fail with good
// numbers is accepted, since it may have failed for another reason.
QString contradiction(const Record &r)
{
    // Pass, marginal, fail: a step or a run is no better than the worst of what it is made of.
    const auto rank = [](Outcome o) {
        // Skipped ranks with pass, so it makes nothing worse, while fail, error and aborted share
        // the top rank. A step marked pass (0) with a marginal measurement (1) is a contradiction;
        // a marginal step whose measurements pass is not.
        return o == Outcome::Pass || o == Outcome::Skipped ? 0 : o == Outcome::Marginal ? 1 : 2;
    };
    const auto passed = [](Outcome o) { return o == Outcome::Pass || o == Outcome::Marginal; };
    for (qsizetype i = 0; i < r.steps.size(); ++i) {
        const StepRecord &s = r.steps[i];
        const QString where = QStringLiteral("step %1").arg(i + 1);
        for (const Measurement &m : s.measurements) {
            // The mean of the samples lies between their minimum and maximum (a hair's slack for
            // the mean's own rounding).
            if (m.value && m.minimum && m.maximum) {
                // The slack grows with the size of the numbers: for samples around 20000 it is
                // 0.00002. The 1.0 keeps it at 0.000000001 for samples near zero, where it would
                // otherwise shrink to nothing.
                const double slack = 1e-9 * std::max({std::abs(*m.minimum), std::abs(*m.maximum), 1.0});
                // Written as a negated condition so that a value that is not a number is caught
                // too, as its comparisons come out false.
                if (!(*m.value >= *m.minimum - slack && *m.value <= *m.maximum + slack))
                    return QStringLiteral("%1: \"%2\" is %3, outside its samples' own %4..%5")
                        .arg(where, m.name, numberText(*m.value), numberText(*m.minimum), numberText(*m.maximum));
            }
            if (passed(m.outcome)) {
                if (!m.value)
                    return QStringLiteral("%1: \"%2\" is marked %3, but it has no value")
                        .arg(where, m.name, outcomeName(m.outcome));
                // The value is judged again by the limits in the record, and the result must be
                // the same outcome: pass in place of marginal is refused, and so is the reverse. A
                // change to judgeValue can therefore make records already kept unreadable.
                const Outcome judged = judgeValue(*m.value, m.low, m.high, m.marginal.value_or(0));
                if (judged != m.outcome)
                    return QStringLiteral("%1: \"%2\" is marked %3, but its value makes it %4: %5")
                        .arg(where, m.name, outcomeName(m.outcome), outcomeName(judged), measurementText(m, false));
            }
            // Asked for passing steps alone; one marked fail, error or aborted already claims no
            // better than its measurements.
            if (passed(s.outcome) && rank(m.outcome) > rank(s.outcome))
                return QStringLiteral("%1 is marked %2, but its measurement \"%3\" is %4")
                    .arg(where, outcomeName(s.outcome), m.name, outcomeName(m.outcome));
        }
        if (passed(s.outcome) && s.calibration) {
            const Calibration &c = *s.calibration;
            if (!passed(c.outcome))
                return QStringLiteral("%1 is marked %2, but its calibration is %3")
                    .arg(where, outcomeName(s.outcome), outcomeName(c.outcome));
            // A passing step needs an error that was measured after the calibration. Its sign does
            // not matter and the limit is included: with a tolerance of 0.1, an error of -0.1 is
            // accepted and 0.11 is not.
            if (!c.errorLeftPercent || !(std::abs(*c.errorLeftPercent) <= c.tolerancePercent))
                return QStringLiteral("%1 is marked %2, but its calibration left an error of %3, outside its "
                                      "tolerance of ±%4 %")
                    .arg(where, outcomeName(s.outcome),
                         c.errorLeftPercent ? numberText(*c.errorLeftPercent) + QStringLiteral(" %") : QStringLiteral("none measured"),
                         numberText(c.tolerancePercent));
        }
        // A run marked PASS may hold marginal and skipped steps, but none that failed, ended in
        // error or was aborted.
        if (r.outcome == RunOutcome::Pass && !passed(s.outcome) && s.outcome != Outcome::Skipped)
            return QStringLiteral("the run is marked PASS, but %1 is %2").arg(where, outcomeName(s.outcome));
    }
    // The checks below concern what a PASS promises, so a run with another outcome is done here.
    if (r.outcome != RunOutcome::Pass)
        return {};
    if (!r.outputsRestored)
        return QStringLiteral("the run is marked PASS, but its outputs were not put back");
    // Must come before the comparison below, which reads the identity without asking whether there
    // is one.
    if (!r.identity)
        return QStringLiteral("the run is marked PASS, but the module's identity was not read");
    // An empty expectation means that any identity will do. The two are compared as texts once
    // outer spaces are removed, so "042" does not match the identity 42.
    if (!r.expectedIdentity.trimmed().isEmpty() && r.expectedIdentity.trimmed() != QString::number(*r.identity))
        return QStringLiteral("the run is marked PASS, but the module's identity is %1, not the %2 expected")
            .arg(QString::number(*r.identity), r.expectedIdentity.trimmed());
    return {};
}

// The identity, or "unknown" if it was not read, then the start in UTC to the second. Without
// milliseconds, two runs of one module in the same second get the same name, which keepRecord
// sorts out. There are no colons in the time, as Windows does not allow them in file names.
QString recordBaseName(const Record &r)
{
    return QStringLiteral("%1-%2")
        .arg(r.identity ? QString::number(*r.identity) : QStringLiteral("unknown"),
             r.start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
}

// Gives 64 lower-case hex digits. checkIndex relies on the lower case when it compares a listed
// hash with this one.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Adds one row to the folder's index. The bytes must be exactly those in the record file, since
// checkIndex compares their hash with the file's later.
bool appendIndex(const QString &folder, const QString &recordFile, const QByteArray &recordBytes, const Record &r,
                 QString *error)
{
    // The order here and that of the row below must stay the same. checkIndex finds the name and
    // the hash by place, in the first two columns, and knows an index by these two headings.
    static const QStringList Header{QStringLiteral("record"),   QStringLiteral("sha256"),   QStringLiteral("identity"),
                                    QStringLiteral("address"),  QStringLiteral("plan"),     QStringLiteral("revision"),
                                    QStringLiteral("outcome"),  QStringLiteral("start"),    QStringLiteral("end"),
                                    QStringLiteral("operator"), QStringLiteral("station")};
    QFile file(QDir(folder).filePath(IndexFileName));
    // An empty file counts as new, so it gets a header too; without one checkIndex would refuse
    // the index.
    const bool fresh = !file.exists() || file.size() == 0;
    bool needsLineEnd = false;
    if (!fresh) {
        // A last line without its line end (written by hand, or by another program) gets one
        // before the next row, so that the row does not glue onto it.
        if (file.open(QIODevice::ReadOnly)) {
            // The file has at least one byte here, because an empty one counts as fresh, so this
            // lands on its last byte. If the file cannot be opened for reading, the check is
            // passed over and opening it for writing decides.
            file.seek(file.size() - 1);
            needsLineEnd = file.read(1) != "\n";
            file.close();
        }
    }
    // Append mode leaves the rows already there in place and puts the new bytes at the end.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    // The missing line end or the header goes into one buffer with the row and is handed over in
    // one call, so the message about a failure covers them together.
    QByteArray bytes;
    if (fresh)
        bytes += config::csvLine(Header).toUtf8() + "\r\n";
    else if (needsLineEnd)
        bytes += "\r\n";
    // In the order of the header. An identity that was not read leaves its column empty, so it
    // cannot be taken for 0.
    const QStringList row{recordFile,
                          sha256Hex(recordBytes),
                          r.identity ? QString::number(*r.identity) : QString(),
                          QString::number(r.address),
                          r.planName,
                          r.planRevision,
                          runOutcomeName(r.outcome),
                          timeText(r.start),
                          timeText(r.end),
                          r.operatorName,
                          r.station};
    bytes += config::csvLine(row).toUtf8() + "\r\n";
    QString why, undo;
    // A filled undo text means that part of the row is still in the file. The two messages differ
    // so that the user knows whether the index needs mending by hand.
    if (!config::appendSynced(file, bytes, &why, &undo)) {
        *error = undo.isEmpty() ? QStringLiteral("cannot write %1: %2 (the row is not in it)").arg(file.fileName(), why)
                                : QStringLiteral("cannot write %1: %2, and the part of the row written could not be "
                                                 "taken back (%3)")
                                      .arg(file.fileName(), why, undo);
        return false;
    }
    return true;
}

// Compares a record's bytes with the hash listed for its file name. The verdict is set only once a
// row is found; the earlier returns leave it at its starting value and give the reason in the
// message. A match carries no message.
IndexCheck checkIndex(const QString &recordPath, const QByteArray &recordBytes)
{
    const QFileInfo record(recordPath);
    IndexCheck check;
    // The index is looked for in the record's own folder, where keepRecord puts both.
    check.indexPath = QDir(record.path()).filePath(IndexFileName);
    if (!QFileInfo::exists(check.indexPath)) {
        check.message = QStringLiteral("%1 is not listed in %2: there is no such index beside it")
                            .arg(recordPath, check.indexPath);
        return check;
    }
    config::ReadFailure failure;
    const auto indexBytes = config::readWhole(check.indexPath, config::FileKind::RecordsIndex, &failure);
    if (!indexBytes) {
        check.message = QStringLiteral("%1 cannot be checked against %2: %3")
                            .arg(recordPath, check.indexPath, failure.reason);
        return check;
    }
    const QString text = QString::fromUtf8(*indexBytes);
    // Rows as appendIndex writes them, one a line; a quoted field (a plan's name, say) may hold
    // a line break, so a row goes on while a quote is open.
    QStringList row;
    bool first = true;
    // Kept apart from an empty text: no value means there is no row for the record, an empty one
    // means a row without a hash, which counts as a difference.
    std::optional<QString> listed;
    QString pending;
    // A plan name with a line break in it arrives as two pieces. After the first the quote is
    // still open, so the line feed is put back and the next piece is joined on before the row is
    // split again.
    for (const QString &piece : text.split(QLatin1Char('\n'))) {
        pending += piece;
        if (pending.endsWith(QLatin1Char('\r')))
            pending.chop(1);
        bool closed = true;
        const QStringList fields = config::csvFields(pending, &closed);
        if (!closed) {
            pending += QLatin1Char('\n');
            continue;
        }
        // Cleared once the row is complete; an open row has to stay for the next piece.
        pending.clear();
        if (first) {
            first = false;
            // value() gives an empty text for a column that is not there, so a blank or short
            // first line is refused here without reading past the end.
            if (fields.value(0) != QLatin1String("record") || fields.value(1) != QLatin1String("sha256")) {
                check.message = QStringLiteral("%1 cannot be checked against %2: it is not an index of test records "
                                               "(its first line is not the header \"record,sha256,...\")")
                                    .arg(recordPath, check.indexPath);
                return check;
            }
            continue;
        }
        // The loop does not stop at a match, so the last row for a name counts. Only the file name
        // is compared, not its path, which means a renamed record is not found. Spaces around the
        // hash and capitals in it are forgiven.
        if (fields.size() >= 2 && fields.at(0) == record.fileName())
            listed = fields.at(1).trimmed().toLower();
    }
    if (!listed) {
        check.message = QStringLiteral("%1 is not listed in %2").arg(recordPath, check.indexPath);
        return check;
    }
    const QString sha = sha256Hex(recordBytes);
    if (*listed != sha) {
        check.verdict = IndexCheck::Verdict::Differs;
        check.message = QStringLiteral("%1 does not match its row in %2: its sha256 is %3, the index has %4 (the "
                                       "record was changed after the run)")
                            .arg(recordPath, check.indexPath, sha, listed->isEmpty() ? QStringLiteral("none") : *listed);
        return check;
    }
    check.verdict = IndexCheck::Verdict::Matches;
    return check;
}

// Writes the record first and its index row second, so a row is added only for a file that was
// written. If the row fails, the caller gets no path, but the record file stays in the folder.
std::optional<QString> keepRecord(const QString &folder, const Record &record, QString *error)
{
    // mkpath also succeeds when the folder is already there, so this is no obstacle from the
    // second record on.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make the record folder %1").arg(folder);
        return std::nullopt;
    }
    // If the plain name is taken, the loop below tries the same name ending in -2, then -3, until
    // one is free, so an earlier record is not overwritten.
    QString name = recordBaseName(record) + QStringLiteral(".json");
    // Two runs of one module within a second: the second gets a number of its own.
    for (int n = 2; QFileInfo::exists(QDir(folder).filePath(name)); ++n)
        name = QStringLiteral("%1-%2.json").arg(recordBaseName(record)).arg(n);
    const QString path = QDir(folder).filePath(name);
    // Made once and used for both the file and the index, so the listed hash is that of the bytes
    // handed over for writing.
    const QByteArray bytes = toJson(record);
    QString why;
    if (!config::writeWhole(path, bytes, &why)) {
        *error = QStringLiteral("cannot write the record %1: %2").arg(path, why);
        return std::nullopt;
    }
    // The index gets the bare file name, not the path, because checkIndex looks for just that; the
    // folder can then be moved as a whole.
    if (!appendIndex(folder, name, bytes, record, error))
        return std::nullopt;
    return path;
}

} // namespace testplan
