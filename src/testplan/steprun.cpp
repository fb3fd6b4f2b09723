/*
 * Runs a step's requests to the module and the meter, and turns what goes wrong into an outcome
 * and a fact in the step's record. Writes go through a journal: found keeps a value from before
 * the first write and current the one the plan last left, so that the originals stay at hand for
 * putting back. From the methods that take the record, a false or empty return means that the
 * record already holds the reason. The free functions at the end convert between register words,
 * counts and recorded numbers, and rank outcomes.
 */
#include "steprun.h"

#include "catalogue.h"
#include "module.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace testplan {

bool StepRun::wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (stopped())
            return false;
        QThread::msleep(quint64(std::min<qint64>(20, ms - t.elapsed())));
    }
    // Looks once more, so that a stop during the last sleep, or with ms at zero, still gives
    // false.
    return !stopped();
}

bool StepRun::stoppedIn(StepRecord &sr)
{
    sr.outcome = Outcome::Aborted;
    // Drops what was there before, such as the request that failed() records before it comes here.
    sr.fact = {};
    sr.fact.kind = Fact::Kind::Stopped;
    return false;
}

bool StepRun::failed(StepRecord &sr, const master::Result &res, Fact::Access access, const QString &parameter)
{
    sr.fact = Fact::request(access, parameter, res);
    switch (res.error) {
    case master::Error::Interrupted:
        return stoppedIn(sr);
    case master::Error::PortGone:
    case master::Error::NotOpen:
    case master::Error::WriteFailed:
        sr.outcome = Outcome::Error;
        m_portLost = true;
        // setCause() keeps the first cause of a run, so a later module error does not hide the
        // lost port.
        setCause(RunCause::Port);
        break;
    case master::Error::Exception:
        // The module refused the request: it is the module that fails the test.
        sr.outcome = Outcome::Fail;
        break;
    default:
        sr.outcome = Outcome::Error;
        setCause(RunCause::Module);
        break;
    }
    return false;
}

std::optional<quint16> StepRun::readWord(const module::Parameter &p, StepRecord &sr)
{
    const master::Result res = m_master.readRegisters(m_station, p.readFunction, p.address, 1);
    if (!res.ok() || res.registers().isEmpty()) {
        failed(sr, res, Fact::Access::Read, p.name);
        return std::nullopt;
    }
    return res.registers().first();
}

bool StepRun::writeWord(const module::Parameter &p, quint16 word, StepRecord &sr)
{
    // The first write to a parameter reads its old value, and if that fails nothing is written, as
    // the value could not be put back. The journal is keyed by address, so a copy of a parameter
    // would count as another one.
    if (!found.contains(&p)) {
        const auto before = readWord(p, sr);
        if (!before)
            return false;
        found.insert(&p, *before);
        current.insert(&p, *before);
    }
    // value() gives 0 for a missing key: without contains(), a 0 would be skipped after a failed
    // write had removed the entry.
    if (current.value(&p) == word && current.contains(&p))
        return true;
    const master::Result res = m_master.writeRegister(m_station, p.address, word);
    if (!res.ok()) {
        current.remove(&p); // a write cut short may still have reached the module
        return failed(sr, res, Fact::Access::Write, p.name);
    }
    current.insert(&p, word);
    calibrated.remove(&p);
    return true;
}

bool StepRun::writeSettings(QVector<config::WriteStep> steps, StepRecord &sr)
{
    config::orderForWriting(steps);
    if (const auto failure = config::readBefore(m_master, m_station, steps))
        return failed(sr, *failure, Fact::Access::Read, {});
    // Noted before writeSteps() changes anything, and only where found has no entry, so a setting
    // written twice keeps its first value.
    for (const config::WriteStep &w : steps) {
        if (!found.contains(w.parameter) && w.before)
            found.insert(w.parameter, *w.before);
    }
    const auto failure = config::writeSteps(m_master, m_station, steps);
    int written = 0, unchanged = 0;
    for (const config::WriteStep &w : steps) {
        if (w.status == config::WriteStep::Written || w.status == config::WriteStep::Unchanged)
            current.insert(w.parameter, w.target);
        else if (w.status == config::WriteStep::Failed)
            current.remove(w.parameter); // a write cut short may still have reached the module
        else if (w.before)
            current.insert(w.parameter, *w.before);
        if (w.status == config::WriteStep::Written)
            calibrated.remove(w.parameter);
        written += w.status == config::WriteStep::Written;
        unchanged += w.status == config::WriteStep::Unchanged;
    }
    if (failure) {
        for (const config::WriteStep &w : steps) {
            if (w.status != config::WriteStep::Failed)
                continue;
            // The module answered but holds something else than was written, which is a Fail of
            // the module; a request that failed goes through failed() below.
            if (w.held) {
                sr.outcome = Outcome::Fail;
                sr.fact = {};
                sr.fact.kind = Fact::Kind::SettingHeld;
                sr.fact.parameter = w.parameter->name;
                sr.fact.written = module::displayText(*w.parameter, w.target);
                sr.fact.held = module::displayText(*w.parameter, *w.held);
                sr.fact.text = w.why;
                return false;
            }
            return failed(sr, w.result, w.readBack ? Fact::Access::ReadBack : Fact::Access::Write, w.parameter->name);
        }
        return failed(sr, *failure, Fact::Access::Write, {});
    }
    sr.outcome = Outcome::Pass;
    sr.fact = {};
    sr.fact.kind = Fact::Kind::SettingsWritten;
    sr.fact.count = written;
    // total is the settings left alone, not a sum: 3 written and 1 already right give count 3 and
    // total 1.
    sr.fact.total = unchanged;
    return true;
}

std::optional<double> StepRun::measureMeter(Meter::Quantity q, const QString &what, StepRecord &sr)
{
    if (!m_meter) {
        sr.outcome = Outcome::Error;
        sr.fact = {};
        sr.fact.kind = Fact::Kind::MeterMissing;
        setCause(RunCause::Meter);
        return std::nullopt;
    }
    const Meter::Reading reading = m_meter->measure(q, what);
    if (!reading.value) {
        // The stop is looked at first, so a measurement it cut short is not put down to the meter.
        if (stopped()) {
            stoppedIn(sr);
            return std::nullopt;
        }
        sr.outcome = reading.stopped ? Outcome::Aborted : Outcome::Error;
        sr.fact = {};
        sr.fact.kind = Fact::Kind::MeterFailed;
        sr.fact.text = reading.error;
        if (!reading.stopped)
            setCause(RunCause::Meter);
        return std::nullopt;
    }
    return reading.value;
}

bool StepRun::checkExpected(quint16 id, StepRecord &sr)
{
    // With nothing expected, any module is accepted. The comparison is of text, so "2571" matches
    // 2571 but "02571" does not.
    if (m_expected.isEmpty() || m_expected == QString::number(id))
        return true;
    sr.outcome = Outcome::Error;
    sr.fact = {};
    sr.fact.kind = Fact::Kind::IdentityMismatch;
    sr.fact.identity = id;
    sr.fact.expected = m_expected;
    setCause(RunCause::Module);
    return false;
}

int outputFullScaleCounts() { return module::kOutputWriteCounts; }

double tidy(double v) { return QString::number(v, 'g', 6).toDouble(); }

std::optional<double> numericValue(const module::Parameter &p, quint16 word)
{
    // Tenths need the sign: 246 gives 24.6, and 65526, which is -10 as a signed word, gives -1.0.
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

Outcome judge(double value, const Limits &l) { return judgeValue(value, l.low, l.high, l.marginal); }

Outcome worse(Outcome a, Outcome b)
{
    // Skipped ranks with Pass and a tie keeps a, so a skipped step never makes a result worse.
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

const module::Parameter &outputValue(int output) { return param(QStringLiteral("out%1.value").arg(output)); }

quint16 countsFor(double value, OutputUnit unit)
{
    // With 16000 counts to full scale, 5 V gives 8000 and 4 mA gives 3200. The upper bound is that
    // of the word, not full scale: 12 V gives 19200.
    return quint16(std::clamp(std::lround(value / fullScale(unit) * outputFullScaleCounts()), 0L, 65535L));
}

void addSamples(Measurement &m, const QVector<double> &values)
{
    m.samples = int(values.size());
    // Without samples only the count is set; there is no mean, and no smallest value to
    // dereference.
    if (values.isEmpty())
        return;
    double sum = 0;
    for (double v : values)
        sum += v;
    m.value = tidy(sum / double(values.size()));
    m.minimum = tidy(*std::min_element(values.cbegin(), values.cend()));
    m.maximum = tidy(*std::max_element(values.cbegin(), values.cend()));
}

} // namespace testplan
