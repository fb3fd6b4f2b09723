// The measurements: measure (a parameter of the module), loop (an output wired to an input,
// point by point) and meter (an output on the reference meter). Their reading from the plan
// into their fields (measuresteps.h), their running and the facts they report.

#include "measuresteps.h"

#include "catalogue.h"
#include "module.h"
#include "plan.h"
#include "report.h"
#include "stepreader.h"
#include "steprun.h"

#include <algorithm>
#include <cmath>

namespace testplan {

namespace {

// A parameter a plan may read: one whose value is a number.
bool numeric(const module::Parameter &p)
{
    using E = module::Encoding;
    // An encoding not listed here falls to the default, so readMeasure refuses a newly added one
    // until it is named above.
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

// ---------------------------------------------------------------------------------------------
// Reading

void readMeasure(StepReader &in, Step &s)
{
    MeasureFields &f = s.make<MeasureFields>();
    const QString name = in.text(QStringLiteral("parameter"), true);
    // An empty name gets no message from the two checks below and leaves the pointer null.
    // runMeasure dereferences it unchecked, so a step whose reading failed must not be run.
    f.parameter = name.isEmpty() ? nullptr : module::findParameter(name);
    if (!name.isEmpty() && !f.parameter)
        in.fail(QStringLiteral("parameter"), QStringLiteral("\"%1\" is not a parameter (rv42ctl params lists them)").arg(name));
    else if (f.parameter && !numeric(*f.parameter))
        in.fail(QStringLiteral("parameter"), QStringLiteral("\"%1\" holds a choice, not a number to measure").arg(name));
    f.count = in.whole(QStringLiteral("count"), 1, 1000, 1);
    f.intervalMs = in.whole(QStringLiteral("interval-ms"), 0, 60000, 0);
    f.limits = in.limits(-1e9, 1e9);
    if (f.parameter)
        s.title.parameter = f.parameter->name;
}

void readLoop(StepReader &in, Step &s)
{
    LoopFields &f = s.make<LoopFields>();
    f.output = in.whole(QStringLiteral("output"), 1, 2, std::nullopt);
    f.input = in.whole(QStringLiteral("input"), 1, 8, std::nullopt);
    // The result is an index into this list: 0 is %, 2 is mA, so the order of the entries matters.
    // With % the unit stays at Volts and goes unused, since runLoop takes the unit from the
    // input's range.
    const int pointsUnit = in.choice(QStringLiteral("points-unit"), {QStringLiteral("%"), QStringLiteral("V"), QStringLiteral("mA")}, true);
    f.pointsInPercent = pointsUnit == 0;
    f.unit = pointsUnit == 2 ? OutputUnit::Milliamps : OutputUnit::Volts;
    const double most = f.pointsInPercent ? 100 : fullScale(f.unit);
    const QJsonValue points = in.value(QStringLiteral("points"));
    if (!points.isArray() || points.toArray().isEmpty())
        in.fail(QStringLiteral("points"), QStringLiteral("must be a list of the output's points, such as [0, 25, 50, 75, 100], not %1")
                                              .arg(shown(points)));
    // toArray() of a value that is not an array is empty, so after the message above this loop
    // does nothing. It stops at the first bad point, which gives one message per list.
    for (const QJsonValue &p : points.toArray()) {
        if (!p.isDouble() || !(p.toDouble() >= 0 && p.toDouble() <= most)) {
            in.fail(QStringLiteral("points"), QStringLiteral("must hold numbers from 0 to %1 (%2), not %3")
                                                  .arg(fieldNumber(most), f.pointsInPercent ? QStringLiteral("%") : unitName(f.unit), shown(p)));
            break;
        }
        f.points.append(p.toDouble());
    }
    f.settleMs = in.whole(QStringLiteral("settle-ms"), 0, 60000, 200);
    f.toleranceInPercent = in.choice(QStringLiteral("tolerance-unit"), {QStringLiteral("abs"), QStringLiteral("%")}, false) == 1;
    f.tolerance = in.number(QStringLiteral("tolerance"), 0, f.toleranceInPercent ? 100 : 1e6, true).value_or(0);
    // The range above lets 0 through, so it is refused here. A missing or refused tolerance also
    // arrives as 0 through value_or, and the failed() test keeps it from getting a second message.
    if (!in.failed() && f.tolerance <= 0)
        in.fail(QStringLiteral("tolerance"), QStringLiteral("must be more than 0"));
    f.readingUnit = in.text(QStringLiteral("reading-unit"), false).trimmed();
    if (f.readingUnit.size() > 16)
        in.fail(QStringLiteral("reading-unit"), QStringLiteral("must be a unit of at most 16 characters, such as \"%\" or \"°C\", not %1")
                                                    .arg(shown(in.value(QStringLiteral("reading-unit")))));
    s.title.output = f.output;
    s.title.input = f.input;
}

void readMeter(StepReader &in, Step &s)
{
    MeterFields &f = s.make<MeterFields>();
    f.output = in.whole(QStringLiteral("output"), 1, 2, std::nullopt);
    // The unit has to be read before "set", because its full scale is the upper bound of that
    // value.
    f.unit = in.unit(QStringLiteral("unit"));
    f.setTo = in.number(QStringLiteral("set"), 0, fullScale(f.unit), false);
    f.settleMs = in.whole(QStringLiteral("settle-ms"), 0, 60000, 200);
    f.count = in.whole(QStringLiteral("count"), 1, 1000, 1);
    f.intervalMs = in.whole(QStringLiteral("interval-ms"), 0, 60000, 0);
    f.limits = in.limits(-1e6, 1e6);
    s.title.output = f.output;
}

// ---------------------------------------------------------------------------------------------
// Running

void limitsInto(Measurement &m, const Limits &l)
{
    m.low = l.low;
    m.high = l.high;
    // A marginal of 0 means no marginal band, so the measurement's own field is left as it is.
    if (l.marginal > 0)
        m.marginal = l.marginal;
}

// Reads the parameter count times, then judges the samples as one measurement. A stop or a failed
// read returns before the append, so the samples taken until then do not reach the record.
void runMeasure(StepRun &run, const Step &step, StepRecord &sr)
{
    const MeasureFields &s = step.as<MeasureFields>();
    Measurement m;
    m.what.kind = MeasurementName::Kind::Parameter;
    m.what.parameter = s.parameter->name;
    m.name = measurementNameText(m.what, Language::English);
    m.unit = s.parameter->unit;
    limitsInto(m, s.limits);
    QVector<double> values;
    int failedReadings = 0;
    for (int i = 0; i < s.count; ++i) {
        // The wait falls between readings, not before the first: 3 readings 500 ms apart wait 1000
        // ms in all.
        if (i > 0 && !run.wait(s.intervalMs)) {
            run.stoppedIn(sr);
            return;
        }
        const auto word = run.readWord(*s.parameter, sr);
        if (!word)
            return;
        // A word that arrived but stands for no number is counted and the readings go on, unlike a
        // read that gave no word, which ends the step.
        if (const auto v = numericValue(*s.parameter, *word))
            values.append(*v);
        else
            ++failedReadings;
    }
    addSamples(m, values);
    if (failedReadings > 0) {
        // One failed reading fails the step whatever the others show: with 1 of 5 failed, the fact
        // reports 1 of 5 and the limits are not consulted.
        m.outcome = Outcome::Fail;
        sr.fact.kind = Fact::Kind::ReadingsFailed;
        sr.fact.count = failedReadings;
        sr.fact.total = s.count;
    } else {
        // With no failed reading, values holds count samples, at least one, so there is a value to
        // dereference. In the branch above the list may be empty.
        m.outcome = judge(*m.value, s.limits);
        sr.fact.kind = Fact::Kind::Measured;
        // Taken before the append below, so the size is the position this measurement is about to
        // get.
        sr.fact.index = int(sr.measurements.size());
    }
    sr.measurements.append(m);
    sr.outcome = m.outcome;
}

// Takes the range and scaling from the module, then for each point writes the output, lets it
// settle, reads the input and compares it with the straight line between lower and upper. A point
// out of tolerance does not end the loop; a failed write or read, or a stop, does.
void runLoop(StepRun &run, const Step &step, StepRecord &sr)
{
    const LoopFields &s = step.as<LoopFields>();
    const QString in = QStringLiteral("in%1").arg(s.input);
    const auto range = run.readWord(param(in + QStringLiteral(".range")), sr);
    if (!range)
        return;
    qint16 rangeIndex = -1;
    // The cast keeps only the low byte, so 0x0105 would pass for range 0x05. Larger words leave
    // the index at -1 instead.
    if (*range <= 0xFF)
        module::Analog_type_to_ListIndex(quint8(*range), rangeIndex);
    const std::optional<module::AnalogSpan> span = module::analogSpan(rangeIndex);
    if (!span) {
        sr.outcome = Outcome::Error;
        sr.fact.kind = Fact::Kind::RangeNotAnalog;
        sr.fact.input = s.input;
        sr.fact.code = *range;
        return;
    }
    const OutputUnit unit = span->milliamps ? OutputUnit::Milliamps : OutputUnit::Volts;
    const QString rangeName = module::displayText(param(in + QStringLiteral(".range")), *range);
    // Points in % fit either kind of input, but points in V or mA must match the range. The check
    // comes before the first write, so a mismatch leaves the output untouched.
    if (!s.pointsInPercent && unit != s.unit) {
        sr.outcome = Outcome::Error;
        sr.fact.kind = Fact::Kind::RangeUnitMismatch;
        sr.fact.input = s.input;
        sr.fact.name = rangeName;
        sr.fact.milliamps = span->milliamps;
        sr.fact.unit = unitName(s.unit);
        return;
    }
    const auto upperWord = run.readWord(param(in + QStringLiteral(".upper")), sr);
    const auto lowerWord = run.readWord(param(in + QStringLiteral(".lower")), sr);
    if (!upperWord || !lowerWord)
        return;
    // The registers hold signed tenths: 0xFF9C is -100 as a qint16 and gives -10.0. Without the
    // cast it would read as 6543.6.
    const double upper = qint16(*upperWord) / 10.0, lower = qint16(*lowerWord) / 10.0;
    // A tolerance of 0.5 % on a scale from 0 to 200 allows 1.0 either way. The absolute value
    // keeps it positive when upper is below lower.
    const double tolerance = s.toleranceInPercent ? s.tolerance / 100.0 * std::abs(upper - lower) : s.tolerance;
    Outcome outcome = Outcome::Pass;
    const module::Parameter &reading = param(in + QStringLiteral(".reading"));
    for (double point : s.points) {
        // On a 4~20 mA input, 25 % is 4 + 0.25 * 16 = 8 mA.
        const double signal = s.pointsInPercent ? span->low + point / 100.0 * (span->high - span->low) : point;
        if (!run.writeWord(outputValue(s.output), countsFor(signal, unit), sr))
            return;
        // Points measured before a stop stay in the record, but the summary after the loop is not
        // written.
        if (!run.wait(s.settleMs)) {
            run.stoppedIn(sr);
            return;
        }
        const auto word = run.readWord(reading, sr);
        if (!word)
            return;
        // A point in V or mA may lie outside the input's span. 2 mA on 4~20 mA gives -0.125, which
        // is clamped to 0, so the input is expected to rest at lower.
        const double f = std::clamp((signal - span->low) / (span->high - span->low), 0.0, 1.0);
        Measurement m;
        m.what.kind = MeasurementName::Kind::LoopPoint;
        m.what.input = s.input;
        m.what.point = point;
        m.what.percent = s.pointsInPercent;
        m.what.unit = unitName(unit);
        if (s.pointsInPercent)
            m.what.signal = tidy(signal);
        m.name = measurementNameText(m.what, Language::English);
        m.unit = s.readingUnit;
        // 8 mA on 4~20 mA gives f = 0.25, so a scale from -50 to 150 expects -50 + 0.25 * 200 = 0.
        m.expected = tidy(lower + f * (upper - lower));
        m.low = tidy(*m.expected - tolerance);
        m.high = tidy(*m.expected + tolerance);
        m.samples = 1;
        if (const auto v = numericValue(reading, *word)) {
            m.value = tidy(*v);
            m.minimum = m.maximum = m.value;
            m.outcome = judge(*m.value, {m.low, m.high, 0});
        } else {
            m.outcome = Outcome::Fail; // the reading failed (错误)
        }
        outcome = worse(outcome, m.outcome);
        sr.measurements.append(m);
    }
    sr.outcome = outcome;
    // Marginal points count as passed. The count covers everything in sr.measurements, so it
    // describes this loop only if the record came in without measurements.
    int passed = 0;
    for (const Measurement &m : sr.measurements)
        passed += m.outcome == Outcome::Pass || m.outcome == Outcome::Marginal;
    sr.fact.kind = Fact::Kind::LoopPoints;
    sr.fact.count = passed;
    sr.fact.total = int(sr.measurements.size());
    sr.fact.tolerance = tidy(tolerance);
    sr.fact.name = rangeName;
    sr.fact.low = lower;
    sr.fact.high = upper;
    // The fact points at the first failed point: if the third and fourth of five fail, index is 2
    // and count is 3. With no failure the index is left alone.
    for (qsizetype i = 0; i < sr.measurements.size(); ++i)
        if (sr.measurements[i].outcome == Outcome::Fail) {
            sr.fact.index = int(i);
            break;
        }
}

void runMeter(StepRun &run, const Step &step, StepRecord &sr)
{
    const MeterFields &s = step.as<MeterFields>();
    // This tests whether "set" was given, not its value, so a set of 0 is still written. Without
    // it the output is measured as it stands and settle-ms is not used.
    if (s.setTo) {
        if (!run.writeWord(outputValue(s.output), countsFor(*s.setTo, s.unit), sr))
            return;
        if (!run.wait(s.settleMs)) {
            run.stoppedIn(sr);
            return;
        }
    }
    Measurement m;
    m.what.kind = MeasurementName::Kind::MeterReading;
    m.what.output = s.output;
    m.what.setTo = s.setTo;
    m.what.unit = unitName(s.unit);
    // The name has to be ready before the loop, because each reading passes it on to say what is
    // being measured.
    m.name = measurementNameText(m.what, Language::English);
    m.unit = unitName(s.unit);
    limitsInto(m, s.limits);
    QVector<double> values;
    const Meter::Quantity q = s.unit == OutputUnit::Volts ? Meter::Quantity::Voltage : Meter::Quantity::Current;
    for (int i = 0; i < s.count; ++i) {
        if (i > 0 && !run.wait(s.intervalMs)) {
            run.stoppedIn(sr);
            return;
        }
        const auto v = run.measureMeter(q, m.name, sr);
        // A missing meter value ends the step, so after the loop values holds exactly count
        // samples and the value judged below exists.
        if (!v)
            return;
        values.append(*v);
    }
    addSamples(m, values);
    m.outcome = judge(*m.value, s.limits);
    sr.measurements.append(m);
    sr.outcome = m.outcome;
    sr.fact.kind = Fact::Kind::Measured;
    sr.fact.index = int(sr.measurements.size() - 1);
}

} // namespace

QVector<KindInfo> measureKinds()
{
    // Each entry ties a kind to its plan keys, its reader and its runner, so a key added to a
    // reader belongs in its list too. The flag is true for meter alone, the kind whose runner
    // calls measureMeter.
    return {
        {StepKind::Measure,
         "measure",
         {QStringLiteral("parameter"), QStringLiteral("count"), QStringLiteral("interval-ms"), QStringLiteral("low"),
          QStringLiteral("high"), QStringLiteral("marginal")},
         false,
         readMeasure,
         runMeasure},
        {StepKind::Loop,
         "loop",
         {QStringLiteral("output"), QStringLiteral("input"), QStringLiteral("points"), QStringLiteral("points-unit"),
          QStringLiteral("settle-ms"), QStringLiteral("tolerance"), QStringLiteral("tolerance-unit"),
          QStringLiteral("reading-unit")},
         false,
         readLoop,
         runLoop},
        {StepKind::Meter,
         "meter",
         {QStringLiteral("output"), QStringLiteral("unit"), QStringLiteral("set"), QStringLiteral("settle-ms"),
          QStringLiteral("count"), QStringLiteral("interval-ms"), QStringLiteral("low"), QStringLiteral("high"),
          QStringLiteral("marginal")},
         true,
         readMeter,
         runMeter},
    };
}

} // namespace testplan
