// The output's calibration: calibrate-output trims an output's full scale against the reference
// meter. Its reading from the plan into its fields (calibratestep.h), its running and the facts
// it reports.

#include "calibratestep.h"

#include "catalogue.h"
#include "plan.h"
#include "report.h"
#include "stepreader.h"
#include "steprun.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace testplan {

namespace {

constexpr int TrimLowest = -128;
constexpr int TrimHighest = 127;
// The first trim tried is this far from the one found; the secant takes over from the second.
constexpr int FirstTrimStep = 4;

void readCalibrate(StepReader &in, Step &s)
{
    CalibrateFields &f = s.make<CalibrateFields>();
    f.output = in.whole(QStringLiteral("output"), 1, 2, std::nullopt);
    f.unit = in.unit(QStringLiteral("unit"));
    f.tolerancePercent = in.number(QStringLiteral("tolerance-percent"), 0, 10, false).value_or(0.1);
    if (!in.failed() && f.tolerancePercent <= 0)
        in.fail(QStringLiteral("tolerance-percent"), QStringLiteral("must be more than 0"));
    f.tries = in.whole(QStringLiteral("tries"), 2, 32, 8);
    f.settleMs = in.whole(QStringLiteral("settle-ms"), 0, 60000, 200);
    s.title.output = f.output;
}

// The output's error at full scale, in % of full scale, as the meter measures it.
std::optional<double> fullScaleError(StepRun &run, const CalibrateFields &s, StepRecord &sr)
{
    if (!run.wait(s.settleMs)) {
        run.stoppedIn(sr);
        return std::nullopt;
    }
    const double fs = fullScale(s.unit);
    const auto v = run.measureMeter(s.unit == OutputUnit::Volts ? Meter::Quantity::Voltage : Meter::Quantity::Current,
                                QStringLiteral("out%1 at full scale (%2 %3)").arg(s.output).arg(fs).arg(unitName(s.unit)), sr);
    if (!v)
        return std::nullopt;
    return tidy((*v - fs) / fs * 100.0);
}

// Trims the output's full scale against the meter. Only a monotonic trim is assumed, not its
// unit: the next trim comes from the last two measured (secant), the first two from a small
// step. A calibration that does not reach its tolerance leaves the trim as found.
void runCalibrate(StepRun &run, const Step &step, StepRecord &sr)
{
    const CalibrateFields &s = step.as<CalibrateFields>();
    const module::Parameter &trimParam = param(QStringLiteral("out%1.calibration").arg(s.output));
    Calibration c;
    c.output = s.output;
    c.unit = unitName(s.unit);
    c.tolerancePercent = s.tolerancePercent;
    const auto trimWord = run.readWord(trimParam, sr);
    if (!trimWord)
        return;
    const int found = qint16(*trimWord);
    c.trimFound = c.trimLeft = found;
    if (!run.found.contains(&trimParam)) // a trim the plan set before stays as found before that
        run.found.insert(&trimParam, *trimWord);
    run.current.insert(&trimParam, *trimWord);
    if (!run.writeWord(outputValue(s.output), outputFullScaleCounts(), sr))
        return;
    const auto e0 = fullScaleError(run, s, sr);
    if (!e0) {
        sr.calibration = c;
        return;
    }
    c.errorFoundPercent = c.errorLeftPercent = *e0;
    // The error as left is the step's measurement; the trims tried on the way are its trail.
    const auto measureLeft = [&](double error) {
        Measurement m;
        m.what.kind = MeasurementName::Kind::ErrorAsLeft;
        m.what.output = s.output;
        m.name = measurementNameText(m.what, Language::English);
        m.value = error;
        m.unit = QStringLiteral("%");
        m.low = -s.tolerancePercent;
        m.high = s.tolerancePercent;
        m.samples = 1;
        m.outcome = judge(error, {m.low, m.high, 0});
        sr.measurements.append(m);
    };
    QVector<QPair<int, double>> trail;
    const auto within = [&](double e) { return std::abs(e) <= s.tolerancePercent; };
    QMap<int, double> tried{{found, *e0}};
    bool converged = within(*e0);
    int previous = found;
    double previousError = *e0;
    int trim = std::clamp(found + (*e0 > 0 ? -FirstTrimStep : FirstTrimStep), TrimLowest, TrimHighest);
    run.trimToPutBack.insert(s.output, found); // until the calibration passes
    while (!converged && c.tries < s.tries && !tried.contains(trim)) {
        ++c.tries;
        if (!run.writeWord(trimParam, quint16(qint16(trim)), sr))
            break;
        const auto e = fullScaleError(run, s, sr);
        if (!e)
            break;
        tried.insert(trim, *e);
        trail.append({trim, *e});
        if (within(*e)) {
            converged = true;
            break;
        }
        int next;
        if (std::abs(*e - previousError) < 1e-9) {
            // No change yet: the trim's step is finer than the meter sees; a wider step.
            next = trim + 4 * (trim - previous);
        } else {
            next = int(std::lround(trim - *e * double(trim - previous) / (*e - previousError)));
            if (next == trim) // the rounding stalls: one step the way the error goes down
                next = trim + ((*e > 0) == ((*e - previousError) / double(trim - previous) > 0) ? -1 : 1);
        }
        previous = trim;
        previousError = *e;
        trim = std::clamp(next, TrimLowest, TrimHighest);
    }
    if (sr.outcome == Outcome::Error || sr.outcome == Outcome::Aborted) {
        sr.calibration = c; // the trim goes back as found at the end
        return;
    }
    // The best trim measured.
    int best = found;
    for (auto it = tried.cbegin(); it != tried.cend(); ++it)
        if (std::abs(it.value()) < std::abs(tried.value(best)))
            best = it.key();
    if (converged) {
        if (!run.writeWord(trimParam, quint16(qint16(best)), sr)) {
            sr.calibration = c;
            return;
        }
        run.trimToPutBack.remove(s.output);
        run.calibrated.insert(&trimParam); // the trim as left is the calibration's result: it stays
        c.trimLeft = best;
        c.errorLeftPercent = tried.value(best);
        c.outcome = Outcome::Pass;
        measureLeft(tried.value(best));
        sr.outcome = Outcome::Pass;
        sr.fact.kind = c.tries == 0 ? Fact::Kind::CalibratedAsFound : Fact::Kind::Calibrated;
        sr.fact.tolerance = s.tolerancePercent;
        sr.fact.errorFound = *e0;
        sr.fact.trimFound = found;
        if (c.tries > 0) {
            sr.fact.errorLeft = tried.value(best);
            sr.fact.trimLeft = best;
            sr.fact.trail = trail;
        }
    } else {
        // Not within the tolerance: the module is left with its trim as found.
        if (!run.writeWord(trimParam, quint16(qint16(found)), sr)) {
            sr.calibration = c;
            return;
        }
        run.trimToPutBack.remove(s.output);
        c.trimLeft = found;
        c.errorLeftPercent = *e0;
        c.outcome = Outcome::Fail;
        measureLeft(*e0);
        sr.outcome = Outcome::Fail;
        sr.fact.kind = Fact::Kind::NotCalibrated;
        sr.fact.tolerance = s.tolerancePercent;
        sr.fact.trail = trail;
        sr.fact.errorLeft = tried.value(best);
        sr.fact.trimLeft = best;
        sr.fact.trimFound = found;
        sr.fact.errorFound = *e0;
    }
    sr.calibration = c;
}


} // namespace

QVector<KindInfo> calibrateKinds()
{
    return {
        {StepKind::CalibrateOutput,
         "calibrate-output",
         {QStringLiteral("output"), QStringLiteral("unit"), QStringLiteral("tolerance-percent"), QStringLiteral("tries"),
          QStringLiteral("settle-ms")},
         true,
         readCalibrate,
         runCalibrate},
    };
}

} // namespace testplan
