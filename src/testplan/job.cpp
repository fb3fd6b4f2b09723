#include "job.h"

#include "backupfile.h"
#include "catalogue.h"
#include "module.h"
#include "report.h"
#include "writeplan.h"

#include <QElapsedTimer>
#include <QMap>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace testplan {

namespace {

// Counts of an output value at full scale, as the window writes it (10 V or 20 mA).
constexpr int OutputFullScaleCounts = module::kOutputWriteCounts;
constexpr int TrimLowest = -128;
constexpr int TrimHighest = 127;
// The first trim tried is this far from the one found; the secant takes over from the second.
constexpr int FirstTrimStep = 4;

// A number as the record keeps it: six significant digits.
double tidy(double v) { return QString::number(v, 'g', 6).toDouble(); }

// The value of a register as a number in the parameter's unit; nothing for a failed reading.
std::optional<double> numericValue(const module::Parameter &p, quint16 word)
{
    const qint16 s = qint16(word);
    using E = module::Encoding;
    switch (p.encoding) {
    case E::Reading:
        return s == module::kFailedReading ? std::nullopt : std::optional<double>(s / 10.0);
    case E::Tenths:
        return s / 10.0;
    case E::Calibration:
    case E::SignedWord:
        return double(s);
    default:
        return double(word);
    }
}

Outcome judge(double value, const Limits &l)
{
    if ((l.low && value < *l.low) || (l.high && value > *l.high))
        return Outcome::Fail;
    if (l.marginal > 0 && ((l.low && value < *l.low + l.marginal) || (l.high && value > *l.high - l.marginal)))
        return Outcome::Marginal;
    return Outcome::Pass;
}

// The worse of two outcomes, for a step made of several measurements and for the run.
Outcome worse(Outcome a, Outcome b)
{
    const auto rank = [](Outcome o) {
        switch (o) {
        case Outcome::Pass: return 0;
        case Outcome::Skipped: return 0;
        case Outcome::Marginal: return 1;
        case Outcome::Fail: return 2;
        case Outcome::Error: return 3;
        case Outcome::Aborted: return 4;
        }
        return 0;
    };
    return rank(b) > rank(a) ? b : a;
}

const module::Parameter &param(const QString &name)
{
    const module::Parameter *p = module::findParameter(name);
    Q_ASSERT(p);
    return *p;
}

class Job
{
public:
    Job(const Plan &plan, const RunSettings &s, master::RtuMaster &master, Meter *meter, Operator &op,
        const std::atomic<bool> *stop, const Observer &observer)
        : m_plan(plan), m_s(s), m_master(master), m_meter(meter), m_op(op), m_stop(stop), m_observer(observer)
    {
    }

    RunResult go()
    {
        Record &r = m_result.record;
        r.planName = m_plan.name;
        r.planRevision = m_plan.revision;
        r.planSha256 = m_plan.sha256;
        r.planFile = m_plan.fileName;
        r.station = m_s.stationName;
        r.operatorName = m_s.operatorName;
        r.software = m_s.software;
        r.start = QDateTime::currentDateTimeUtc();
        r.address = m_s.station;
        r.port = m_s.portName;
        r.device = m_s.device;
        r.baud = m_master.line().baud;
        r.expectedIdentity = m_s.expectedIdentity.trimmed();
        if (m_meter) {
            r.meterKind = m_meter->kind();
            r.meterAddress = m_meter->address();
            r.meterIdentity = m_meterIdentity;
        }
        for (int i = 0; i < m_plan.steps.size(); ++i) {
            StepRecord sr;
            sr.index = i + 1;
            sr.kind = kindName(m_plan.steps[i].kind);
            sr.name = m_plan.steps[i].name;
            r.steps.append(sr);
        }
        m_master.setInterrupt(m_stop);

        if (identifyModule()) {
            const bool goOn = m_s.continueOnFailure || m_plan.continueOnFailure;
            int i = 0;
            for (; i < m_plan.steps.size(); ++i) {
                if (stopped()) {
                    m_ended = Outcome::Aborted;
                    break;
                }
                const Outcome o = step(i);
                if (o == Outcome::Error || o == Outcome::Aborted) {
                    m_ended = o;
                    break;
                }
                if (o == Outcome::Fail && !goOn)
                    break;
            }
            // A plan that stops at a failure, or at an error of the module, still puts the module
            // back as its restore steps say; a stop or a lost port ends it at once.
            const bool tidyUp = m_ended != Outcome::Aborted && !m_portLost && !stopped();
            for (++i; tidyUp && i < m_plan.steps.size(); ++i)
                if (m_plan.steps[i].kind == Step::Kind::Restore)
                    step(i);
        }
        putBack();
        finish();
        return m_result;
    }

    void setMeterIdentity(const QString &identity) { m_meterIdentity = identity; }

    Outcome step(int i)
    {
        StepRecord &sr = m_result.record.steps[i];
        emitEvent({Event::StepStarted, i + 1, &m_plan.steps[i], &sr, {}});
        sr.start = QDateTime::currentDateTimeUtc();
        QElapsedTimer took;
        took.start();
        runStep(m_plan.steps[i], sr);
        sr.durationMs = took.elapsed();
        emitEvent({Event::StepFinished, i + 1, &m_plan.steps[i], &sr, {}});
        noteFirst(sr);
        return sr.outcome;
    }

private:
    // ---------------------------------------------------------------------------------------
    // The line

    bool stopped() const { return m_stop && m_stop->load(); }

    // Waits `ms`, looking at the stop every 20 ms; false when stopped.
    bool wait(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (stopped())
                return false;
            QThread::msleep(quint64(std::min<qint64>(20, ms - t.elapsed())));
        }
        return !stopped();
    }

    // Words a failed request as the step's outcome. False always, for `return fail(...)`.
    bool failed(StepRecord &sr, const master::Result &res, const QString &what)
    {
        sr.detail = QStringLiteral("%1: %2").arg(what, master::errorText(res));
        switch (res.error) {
        case master::Error::Interrupted:
            sr.outcome = Outcome::Aborted;
            sr.detail = QStringLiteral("stopped");
            break;
        case master::Error::PortGone:
        case master::Error::NotOpen:
        case master::Error::WriteFailed:
            sr.outcome = Outcome::Error;
            m_portLost = true;
            setCause(RunResult::Cause::Port);
            break;
        case master::Error::Exception:
            // The module refused the request: it is the module that fails the test.
            sr.outcome = Outcome::Fail;
            break;
        default:
            sr.outcome = Outcome::Error;
            setCause(RunResult::Cause::Module);
            break;
        }
        return false;
    }

    void setCause(RunResult::Cause c)
    {
        if (m_result.cause == RunResult::Cause::None)
            m_result.cause = c;
    }

    std::optional<quint16> readWord(const module::Parameter &p, StepRecord &sr)
    {
        const master::Result res = m_master.readRegisters(m_s.station, p.readFunction, p.address, 1);
        if (!res.ok() || res.registers().isEmpty()) {
            failed(sr, res, QStringLiteral("reading %1").arg(p.name));
            return std::nullopt;
        }
        return res.registers().first();
    }

    // Writes a value the job sets itself (an output, a trim), keeping the value found before the
    // first write so that it can be put back.
    bool writeWord(const module::Parameter &p, quint16 word, StepRecord &sr)
    {
        if (!m_found.contains(&p)) {
            const auto before = readWord(p, sr);
            if (!before)
                return false;
            m_found.insert(&p, *before);
            m_current.insert(&p, *before);
        }
        if (m_current.value(&p) == word && m_current.contains(&p))
            return true;
        const master::Result res = m_master.writeRegister(m_s.station, p.address, word);
        if (!res.ok())
            return failed(sr, res, QStringLiteral("writing %1").arg(p.name));
        m_current.insert(&p, word);
        return true;
    }

    // Writes settings as rv42ctl's restore does: those that differ, each read back.
    bool writeSettings(QVector<config::WriteStep> steps, StepRecord &sr, bool journal)
    {
        config::orderForWriting(steps);
        if (const auto failure = config::readBefore(m_master, m_s.station, steps))
            return failed(sr, *failure, QStringLiteral("reading the settings"));
        for (const config::WriteStep &w : steps) {
            if (journal && !m_found.contains(w.parameter) && w.before)
                m_found.insert(w.parameter, *w.before);
        }
        const auto failure = config::writeSteps(m_master, m_s.station, steps);
        int written = 0, unchanged = 0;
        for (const config::WriteStep &w : steps) {
            if (w.status == config::WriteStep::Written || w.status == config::WriteStep::Unchanged)
                m_current.insert(w.parameter, w.target);
            written += w.status == config::WriteStep::Written;
            unchanged += w.status == config::WriteStep::Unchanged;
        }
        if (failure) {
            for (const config::WriteStep &w : steps) {
                if (w.status != config::WriteStep::Failed)
                    continue;
                if (w.held) {
                    sr.outcome = Outcome::Fail;
                    sr.detail = QStringLiteral("%1: %2").arg(w.parameter->name, w.why);
                    return false;
                }
                return failed(sr, w.result, QStringLiteral("writing %1").arg(w.parameter->name));
            }
            return failed(sr, *failure, QStringLiteral("writing the settings"));
        }
        sr.outcome = Outcome::Pass;
        sr.detail = QStringLiteral("%1 written and read back, %2 unchanged").arg(written).arg(unchanged);
        return true;
    }

    std::optional<double> measureMeter(Meter::Quantity q, const QString &what, StepRecord &sr)
    {
        if (!m_meter) {
            sr.outcome = Outcome::Error;
            sr.detail = QStringLiteral("the plan reads a meter and none was given (--meter)");
            setCause(RunResult::Cause::Meter);
            return std::nullopt;
        }
        const Meter::Reading reading = m_meter->measure(q, what);
        if (!reading.value) {
            sr.outcome = stopped() ? Outcome::Aborted : Outcome::Error;
            sr.detail = stopped() ? QStringLiteral("stopped") : reading.error;
            if (!stopped())
                setCause(RunResult::Cause::Meter);
            return std::nullopt;
        }
        return reading.value;
    }

    // ---------------------------------------------------------------------------------------
    // The steps

    bool identifyModule()
    {
        // The identity names the record, and an expected one is checked before anything is written.
        StepRecord probe;
        const auto id = readWord(param(QStringLiteral("id")), probe);
        if (!id) {
            m_ended = probe.outcome == Outcome::Aborted ? Outcome::Aborted : Outcome::Error;
            m_result.record.details = probe.detail;
            if (probe.outcome == Outcome::Fail)
                setCause(RunResult::Cause::Module);
            return false;
        }
        m_result.record.identity = *id;
        return checkExpected(*id, probe);
    }

    bool checkExpected(quint16 id, StepRecord &sr)
    {
        const QString expected = m_s.expectedIdentity.trimmed();
        if (expected.isEmpty() || expected == QString::number(id))
            return true;
        sr.outcome = Outcome::Error;
        sr.detail = QStringLiteral("the module's identity is %1, not the %2 expected (--dut); nothing was written")
                        .arg(id)
                        .arg(expected);
        m_result.record.details = sr.detail;
        m_ended = Outcome::Error;
        setCause(RunResult::Cause::Module);
        return false;
    }

    void runStep(const Step &s, StepRecord &sr)
    {
        using K = Step::Kind;
        switch (s.kind) {
        case K::Prompt:
            if (m_op.confirm(s.text)) {
                sr.outcome = Outcome::Pass;
                sr.detail = QStringLiteral("confirmed");
            } else {
                sr.outcome = Outcome::Aborted;
                sr.detail = QStringLiteral("the operator stopped at: %1").arg(s.text);
            }
            return;
        case K::Identify: {
            const auto id = readWord(param(QStringLiteral("id")), sr);
            if (!id)
                return;
            Measurement m;
            m.name = QStringLiteral("identity");
            m.value = *id;
            m.samples = 1;
            sr.measurements.append(m);
            if (!checkExpected(*id, sr))
                return;
            sr.outcome = Outcome::Pass;
            sr.detail = m_s.expectedIdentity.trimmed().isEmpty() ? QStringLiteral("identity %1").arg(*id)
                                                                 : QStringLiteral("identity %1, as expected").arg(*id);
            return;
        }
        case K::Set: {
            QVector<config::WriteStep> steps;
            for (const auto &[p, word] : s.values)
                steps.append(config::WriteStep::of(p, word));
            writeSettings(steps, sr, true);
            return;
        }
        case K::Configure:
        case K::Restore:
            if (!s.file.isEmpty()) {
                QString why;
                const auto backup = config::readBackup(s.fileBytes, &why);
                if (!backup) {
                    sr.outcome = Outcome::Error;
                    sr.detail = why;
                    return;
                }
                // The link settings stay: a test does not move the module it tests.
                writeSettings(config::stepsFromBackup(*backup, s.withCalibration, true), sr, s.kind == K::Configure);
                return;
            }
            restoreAsFound(sr);
            return;
        case K::Measure:
            measure(s, sr);
            return;
        case K::Loop:
            loop(s, sr);
            return;
        case K::Meter:
            meterStep(s, sr);
            return;
        case K::CalibrateOutput:
            calibrate(s, sr);
            return;
        }
    }

    // Puts back every setting the plan changed, as found; a trim the plan calibrated stays.
    void restoreAsFound(StepRecord &sr)
    {
        QVector<config::WriteStep> steps;
        for (auto it = m_found.cbegin(); it != m_found.cend(); ++it)
            if (!it.key()->calibration)
                steps.append(config::WriteStep::of(it.key(), it.value()));
        if (steps.isEmpty()) {
            sr.outcome = Outcome::Pass;
            sr.detail = QStringLiteral("nothing to put back");
            return;
        }
        if (writeSettings(steps, sr, false))
            sr.detail = QStringLiteral("put back as found: ") + sr.detail;
    }

    void measure(const Step &s, StepRecord &sr)
    {
        Measurement m;
        m.name = s.parameter->name;
        m.unit = s.parameter->unit;
        m.low = s.limits.low;
        m.high = s.limits.high;
        if (s.limits.marginal > 0)
            m.marginal = s.limits.marginal;
        QVector<double> values;
        int failedReadings = 0;
        for (int i = 0; i < s.count; ++i) {
            if (i > 0 && !wait(s.intervalMs)) {
                sr.outcome = Outcome::Aborted;
                sr.detail = QStringLiteral("stopped");
                return;
            }
            const auto word = readWord(*s.parameter, sr);
            if (!word)
                return;
            if (const auto v = numericValue(*s.parameter, *word))
                values.append(*v);
            else
                ++failedReadings;
        }
        addSamples(m, values);
        if (failedReadings > 0) {
            m.outcome = Outcome::Fail;
            sr.detail = QStringLiteral("%1 of %2 readings failed (错误)").arg(failedReadings).arg(s.count);
        } else {
            m.outcome = judge(*m.value, s.limits);
            sr.detail = measurementText(m, false, true);
        }
        sr.measurements.append(m);
        sr.outcome = m.outcome;
    }

    static void addSamples(Measurement &m, const QVector<double> &values)
    {
        m.samples = int(values.size());
        if (values.isEmpty())
            return;
        double sum = 0;
        for (double v : values)
            sum += v;
        m.value = tidy(sum / double(values.size()));
        m.minimum = tidy(*std::min_element(values.cbegin(), values.cend()));
        m.maximum = tidy(*std::max_element(values.cbegin(), values.cend()));
    }

    static quint16 countsFor(double value, OutputUnit unit)
    {
        return quint16(std::clamp(std::lround(value / fullScale(unit) * OutputFullScaleCounts), 0L, 65535L));
    }

    const module::Parameter &outputValue(int output) { return param(QStringLiteral("out%1.value").arg(output)); }

    void loop(const Step &s, StepRecord &sr)
    {
        const QString in = QStringLiteral("in%1").arg(s.input);
        const auto range = readWord(param(in + QStringLiteral(".range")), sr);
        if (!range)
            return;
        qint16 rangeIndex = -1;
        if (*range <= 0xFF)
            module::Analog_type_to_ListIndex(quint8(*range), rangeIndex);
        const std::optional<module::AnalogSpan> span = module::analogSpan(rangeIndex);
        if (!span) {
            sr.outcome = Outcome::Error;
            sr.detail = QStringLiteral("%1.range holds code %2, which is no analog range the module lists").arg(in).arg(*range);
            return;
        }
        const OutputUnit unit = span->milliamps ? OutputUnit::Milliamps : OutputUnit::Volts;
        const QString rangeName = module::displayText(param(in + QStringLiteral(".range")), *range);
        if (!s.pointsInPercent && unit != s.unit) {
            sr.outcome = Outcome::Error;
            sr.detail = QStringLiteral("%1's range is %2, a %3; the points are in %4")
                            .arg(in, rangeName, span->milliamps ? QStringLiteral("current") : QStringLiteral("voltage"),
                                 unitName(s.unit));
            return;
        }
        const auto upperWord = readWord(param(in + QStringLiteral(".upper")), sr);
        const auto lowerWord = readWord(param(in + QStringLiteral(".lower")), sr);
        if (!upperWord || !lowerWord)
            return;
        const double upper = qint16(*upperWord) / 10.0, lower = qint16(*lowerWord) / 10.0;
        const double tolerance = s.toleranceInPercent ? s.tolerance / 100.0 * std::abs(upper - lower) : s.tolerance;
        Outcome outcome = Outcome::Pass;
        const module::Parameter &reading = param(in + QStringLiteral(".reading"));
        for (double point : s.points) {
            const double signal = s.pointsInPercent ? span->low + point / 100.0 * (span->high - span->low) : point;
            if (!writeWord(outputValue(s.output), countsFor(signal, unit), sr))
                return;
            if (!wait(s.settleMs)) {
                sr.outcome = Outcome::Aborted;
                sr.detail = QStringLiteral("stopped");
                return;
            }
            const auto word = readWord(reading, sr);
            if (!word)
                return;
            const double f = std::clamp((signal - span->low) / (span->high - span->low), 0.0, 1.0);
            Measurement m;
            m.name = s.pointsInPercent ? QStringLiteral("%1 at %2 % (%3 %4)").arg(in, numberText(point), numberText(tidy(signal)), unitName(unit))
                                       : QStringLiteral("%1 at %2 %3").arg(in, numberText(point), unitName(unit));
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
        int passed = 0;
        for (const Measurement &m : sr.measurements)
            passed += m.outcome == Outcome::Pass || m.outcome == Outcome::Marginal;
        sr.detail = QStringLiteral("%1 of %2 points within ±%3 of the expected reading (%4, %5..%6)")
                        .arg(passed)
                        .arg(sr.measurements.size())
                        .arg(numberText(tidy(tolerance)), rangeName, numberText(lower), numberText(upper));
        for (const Measurement &m : sr.measurements)
            if (m.outcome == Outcome::Fail) {
                sr.detail += QStringLiteral("; ") + measurementText(m);
                break;
            }
    }

    void meterStep(const Step &s, StepRecord &sr)
    {
        const QString out = QStringLiteral("out%1").arg(s.output);
        if (s.setTo) {
            if (!writeWord(outputValue(s.output), countsFor(*s.setTo, s.unit), sr))
                return;
            if (!wait(s.settleMs)) {
                sr.outcome = Outcome::Aborted;
                sr.detail = QStringLiteral("stopped");
                return;
            }
        }
        Measurement m;
        m.name = s.setTo ? QStringLiteral("%1 at %2 %3 (meter)").arg(out, numberText(*s.setTo), unitName(s.unit))
                         : QStringLiteral("%1 (meter)").arg(out);
        m.unit = unitName(s.unit);
        m.low = s.limits.low;
        m.high = s.limits.high;
        if (s.limits.marginal > 0)
            m.marginal = s.limits.marginal;
        QVector<double> values;
        const Meter::Quantity q = s.unit == OutputUnit::Volts ? Meter::Quantity::Voltage : Meter::Quantity::Current;
        for (int i = 0; i < s.count; ++i) {
            if (i > 0 && !wait(s.intervalMs)) {
                sr.outcome = Outcome::Aborted;
                sr.detail = QStringLiteral("stopped");
                return;
            }
            const auto v = measureMeter(q, m.name, sr);
            if (!v)
                return;
            values.append(*v);
        }
        addSamples(m, values);
        m.outcome = judge(*m.value, s.limits);
        sr.measurements.append(m);
        sr.outcome = m.outcome;
        sr.detail = measurementText(m, false, true);
    }

    // The output's error at full scale, in % of full scale, as the meter measures it.
    std::optional<double> fullScaleError(const Step &s, StepRecord &sr)
    {
        if (!wait(s.settleMs)) {
            sr.outcome = Outcome::Aborted;
            sr.detail = QStringLiteral("stopped");
            return std::nullopt;
        }
        const double fs = fullScale(s.unit);
        const auto v = measureMeter(s.unit == OutputUnit::Volts ? Meter::Quantity::Voltage : Meter::Quantity::Current,
                                    QStringLiteral("out%1 at full scale (%2 %3)").arg(s.output).arg(fs).arg(unitName(s.unit)), sr);
        if (!v)
            return std::nullopt;
        return tidy((*v - fs) / fs * 100.0);
    }

    // Trims the output's full scale against the meter. Only a monotonic trim is assumed, not its
    // unit: the next trim comes from the last two measured (secant), the first two from a small
    // step. A calibration that does not reach its tolerance leaves the trim as found.
    void calibrate(const Step &s, StepRecord &sr)
    {
        const module::Parameter &trimParam = param(QStringLiteral("out%1.calibration").arg(s.output));
        Calibration c;
        c.output = s.output;
        c.unit = unitName(s.unit);
        c.tolerancePercent = s.tolerancePercent;
        const auto trimWord = readWord(trimParam, sr);
        if (!trimWord)
            return;
        const int found = qint16(*trimWord);
        c.trimFound = c.trimLeft = found;
        m_found.insert(&trimParam, *trimWord);
        m_current.insert(&trimParam, *trimWord);
        if (!writeWord(outputValue(s.output), OutputFullScaleCounts, sr))
            return;
        const auto e0 = fullScaleError(s, sr);
        if (!e0) {
            sr.calibration = c;
            return;
        }
        c.errorFoundPercent = c.errorLeftPercent = *e0;
        // The error as left is the step's measurement; the trims tried on the way are its trail.
        const auto measureLeft = [&](double error) {
            Measurement m;
            m.name = QStringLiteral("out%1 full-scale error as left").arg(s.output);
            m.value = error;
            m.unit = QStringLiteral("%");
            m.low = -s.tolerancePercent;
            m.high = s.tolerancePercent;
            m.samples = 1;
            m.outcome = judge(error, {m.low, m.high, 0});
            sr.measurements.append(m);
        };
        QStringList trail;
        const auto within = [&](double e) { return std::abs(e) <= s.tolerancePercent; };
        QMap<int, double> tried{{found, *e0}};
        bool converged = within(*e0);
        int previous = found;
        double previousError = *e0;
        int trim = std::clamp(found + (*e0 > 0 ? -FirstTrimStep : FirstTrimStep), TrimLowest, TrimHighest);
        m_trimToPutBack.insert(s.output, found); // until the calibration passes
        while (!converged && c.tries < s.tries && !tried.contains(trim)) {
            ++c.tries;
            if (!writeWord(trimParam, quint16(qint16(trim)), sr))
                break;
            const auto e = fullScaleError(s, sr);
            if (!e)
                break;
            tried.insert(trim, *e);
            trail.append(QStringLiteral("%1 (%2 %)").arg(trim).arg(numberText(*e)));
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
            if (!writeWord(trimParam, quint16(qint16(best)), sr)) {
                sr.calibration = c;
                return;
            }
            m_trimToPutBack.remove(s.output);
            c.trimLeft = best;
            c.errorLeftPercent = tried.value(best);
            c.outcome = Outcome::Pass;
            measureLeft(tried.value(best));
            sr.outcome = Outcome::Pass;
            sr.detail = c.tries == 0 ? QStringLiteral("within ±%1 % as found (%2 % at trim %3): left as it was")
                                           .arg(numberText(s.tolerancePercent), numberText(*e0))
                                           .arg(found)
                                     : QStringLiteral("as found %1 % at trim %2, as left %3 % at trim %4 (trims tried: %5)")
                                           .arg(numberText(*e0))
                                           .arg(found)
                                           .arg(numberText(tried.value(best)))
                                           .arg(best)
                                           .arg(trail.join(QStringLiteral(", ")));
        } else {
            // Not within the tolerance: the module is left with its trim as found.
            if (!writeWord(trimParam, quint16(qint16(found)), sr)) {
                sr.calibration = c;
                return;
            }
            m_trimToPutBack.remove(s.output);
            c.trimLeft = found;
            c.errorLeftPercent = *e0;
            c.outcome = Outcome::Fail;
            measureLeft(*e0);
            sr.outcome = Outcome::Fail;
            sr.detail = QStringLiteral("did not come within ±%1 % (trims tried: %2; best %3 % at trim %4); the trim is left "
                                       "as found (%5, %6 %)")
                            .arg(numberText(s.tolerancePercent), trail.join(QStringLiteral(", ")),
                                 numberText(tried.value(best)))
                            .arg(best)
                            .arg(found)
                            .arg(numberText(*e0));
        }
        sr.calibration = c;
    }

    // ---------------------------------------------------------------------------------------
    // The end

    // The outputs (and a trim whose calibration did not end) back to their values as found,
    // whatever ended the run; a stop does not stop this.
    void putBack()
    {
        QVector<QPair<const module::Parameter *, quint16>> back;
        for (auto it = m_trimToPutBack.cbegin(); it != m_trimToPutBack.cend(); ++it) {
            const module::Parameter &p = param(QStringLiteral("out%1.calibration").arg(it.key()));
            if (m_current.value(&p) != quint16(qint16(it.value())))
                back.append({&p, quint16(qint16(it.value()))});
        }
        for (int output = 1; output <= module::regs::OutputChannels; ++output) {
            const module::Parameter &p = outputValue(output);
            if (m_found.contains(&p) && m_current.value(&p) != m_found.value(&p))
                back.append({&p, m_found.value(&p)});
        }
        Record &r = m_result.record;
        if (back.isEmpty())
            return;
        m_master.setInterrupt(nullptr);
        emitEvent({Event::Note, 0, nullptr, nullptr, QStringLiteral("putting the outputs back as found")});
        if (m_portLost || !m_master.isOpen()) {
            // The port went away (a cable, a device server's connection): it is opened again to
            // put the outputs back, if it comes.
            const port::Facts port = m_master.facts();
            const master::LineSettings line = m_master.line();
            m_master.close();
            QThread::msleep(300);
            m_master.open(port, line);
        }
        QStringList notBack;
        for (const auto &[p, word] : back) {
            master::Result res;
            res.error = master::Error::NotOpen;
            if (m_master.isOpen())
                res = m_master.writeRegister(m_s.station, p->address, word);
            if (res.ok())
                m_current.insert(p, word);
            else
                notBack.append(QStringLiteral("%1 (%2)").arg(p->name, master::errorText(res)));
        }
        m_master.setInterrupt(m_stop);
        r.outputsRestored = notBack.isEmpty();
        r.outputsNote = notBack.isEmpty() ? QStringLiteral("put back as found")
                                          : QStringLiteral("not put back: ") + notBack.join(QStringLiteral(", "));
    }

    void noteFirst(const StepRecord &sr)
    {
        if (!m_result.record.details.isEmpty() || sr.outcome == Outcome::Pass || sr.outcome == Outcome::Marginal)
            return;
        m_result.record.details = QStringLiteral("step %1 (%2): %3").arg(sr.index).arg(sr.name, sr.detail);
    }

    void finish()
    {
        Record &r = m_result.record;
        Outcome worst = m_ended;
        for (StepRecord &sr : r.steps) {
            if (!sr.start.isValid() && sr.outcome == Outcome::Skipped && m_ended == Outcome::Aborted)
                sr.detail = QStringLiteral("not reached: stopped");
            worst = worse(worst, sr.outcome);
        }
        r.outcome = worst == Outcome::Aborted ? RunOutcome::Aborted
                    : worst == Outcome::Error ? RunOutcome::Error
                    : worst == Outcome::Fail  ? RunOutcome::Fail
                                              : RunOutcome::Pass;
        if (r.outcome == RunOutcome::Aborted && r.details.isEmpty())
            r.details = QStringLiteral("stopped by the operator");
        if (r.outcome == RunOutcome::Pass)
            r.details.clear();
        if (!r.outputsRestored && r.outcome == RunOutcome::Pass)
            r.outcome = RunOutcome::Error;
        r.end = QDateTime::currentDateTimeUtc();
    }

    void emitEvent(const Event &e)
    {
        if (m_observer)
            m_observer(e);
    }

    const Plan &m_plan;
    const RunSettings &m_s;
    master::RtuMaster &m_master;
    Meter *m_meter;
    Operator &m_op;
    const std::atomic<bool> *m_stop;
    const Observer &m_observer;
    QString m_meterIdentity;
    RunResult m_result;
    Outcome m_ended = Outcome::Pass; // an error or a stop that ended the run
    bool m_portLost = false;
    QMap<const module::Parameter *, quint16> m_found;   // as found, before the plan first wrote it
    QMap<const module::Parameter *, quint16> m_current; // as the plan last left it
    QMap<int, int> m_trimToPutBack;                     // output -> trim as found, while it calibrates
};

} // namespace

QString stepLine(const StepRecord &step)
{
    // A step the plan did not name is named by its kind alone.
    const QString what = step.name == step.kind ? step.kind : QStringLiteral("%1 %2").arg(step.kind, step.name);
    return QStringLiteral("%1 %2: %3: %4").arg(step.index).arg(what, step.detail, outcomeName(step.outcome));
}

RunResult run(const Plan &plan, const RunSettings &settings, master::RtuMaster &master, Meter *meter, Operator &op,
              const std::atomic<bool> *stop, const Observer &observer)
{
    Job job(plan, settings, master, meter, op, stop, observer);
    job.setMeterIdentity(settings.meterIdentity);
    return job.go();
}

} // namespace testplan
