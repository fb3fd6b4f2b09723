#include "job.h"

#include "catalogue.h"
#include "module.h"
#include "report.h"
#include "steprun.h"
#include "writeplan.h"

#include <QElapsedTimer>
#include <QMap>
#include <QThread>

#include <algorithm>

namespace testplan {

namespace {

// A failed write of a setting as a fact: the read before it, the write, the read back, or the
// value the module held instead.
Fact writeFact(const config::WriteStep &w)
{
    if (w.held) {
        Fact f;
        f.kind = Fact::Kind::SettingHeld;
        f.parameter = w.parameter->name;
        f.written = module::displayText(*w.parameter, w.target);
        f.held = module::displayText(*w.parameter, *w.held);
        f.text = w.why;
        return f;
    }
    const Fact::Access access = w.readBack ? Fact::Access::ReadBack : w.before ? Fact::Access::Write : Fact::Access::Read;
    return Fact::request(access, w.parameter->name, w.result);
}

// The run: the plan's steps in their order, each run by its kind, then the module put back as
// found, and the record. What a step does is its kind's (step.h); the job only lends it the line
// (StepRun) and keeps what it reports.
class Job
{
public:
    Job(const Plan &plan, const RunSettings &s, master::RtuMaster &master, Meter *meter, Operator &op,
        const std::atomic<bool> *stop, const Observer &observer)
        : m_plan(plan), m_s(s), m_master(master), m_meter(meter), m_stop(stop), m_observer(observer),
          m_run(master, s.station, meter, op, stop, s.expectedIdentity)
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
            r.meterIdentity = m_s.meterIdentity;
        }
        for (int i = 0; i < m_plan.steps.size(); ++i) {
            const Step &step = m_plan.steps[i];
            StepRecord sr;
            sr.index = i + 1;
            sr.kind = kindName(step.kind);
            sr.name = step.name;
            if (!step.givenName)
                sr.title = step.title;
            r.steps.append(sr);
        }
        m_master.setInterrupt(m_stop);

        if (identifyModule()) {
            const bool goOn = m_s.continueOnFailure || m_plan.continueOnFailure;
            int i = 0;
            for (; i < m_plan.steps.size(); ++i) {
                if (m_run.stopped()) {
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
            const bool tidyUp = m_ended != Outcome::Aborted && !m_run.portLost() && !m_run.stopped();
            for (++i; tidyUp && i < m_plan.steps.size(); ++i)
                if (m_plan.steps[i].kind == StepKind::Restore && step(i) == Outcome::Pass)
                    m_restoredAtEnd = true;
        }
        putBack();
        finish();
        m_result.cause = m_run.cause();
        return m_result;
    }

private:
    Outcome step(int i)
    {
        StepRecord &sr = m_result.record.steps[i];
        const Step &s = m_plan.steps[i];
        emitEvent({Event::StepStarted, i + 1, &s, &sr, {}});
        sr.start = QDateTime::currentDateTimeUtc();
        QElapsedTimer took;
        took.start();
        kindInfo(s.kind).run(m_run, s, sr);
        sr.durationMs = took.elapsed();
        sr.detail = stepDetailText(sr, Language::English);
        emitEvent({Event::StepFinished, i + 1, &s, &sr, {}});
        noteFirst(sr);
        return sr.outcome;
    }

    bool identifyModule()
    {
        // The identity names the record, and an expected one is checked before anything is written.
        StepRecord probe;
        const auto id = m_run.readWord(param(QStringLiteral("id")), probe);
        if (!id) {
            m_ended = probe.outcome == Outcome::Aborted ? Outcome::Aborted : Outcome::Error;
            m_result.record.reason = probe.fact;
            if (probe.outcome == Outcome::Fail)
                m_run.setCause(RunCause::Module);
            return false;
        }
        m_result.record.identity = *id;
        if (m_run.checkExpected(*id, probe))
            return true;
        m_result.record.reason = probe.fact;
        m_ended = Outcome::Error;
        return false;
    }

    // What goes back as found at the end, whatever ended the run: the outputs and a trim whose
    // calibration did not end; after a run that ended early (an error, a stop, the port lost)
    // without its plan's own restore, every setting the plan changed but a trim it calibrated.
    QVector<config::WriteStep> toPutBack() const
    {
        // A stop that comes after the last step ends nothing early: the plan ran whole.
        const bool endedEarly = m_ended == Outcome::Error || m_ended == Outcome::Aborted || m_run.portLost();
        const bool everything = endedEarly && !m_restoredAtEnd;
        QVector<config::WriteStep> back;
        for (auto it = m_run.found.cbegin(); it != m_run.found.cend(); ++it) {
            const module::Parameter *p = it.key();
            std::optional<quint16> target;
            if (everything) {
                if (!m_run.calibrated.contains(p))
                    target = it.value();
            } else {
                for (int output = 1; output <= module::regs::OutputChannels; ++output)
                    if (p == &outputValue(output))
                        target = it.value();
                for (auto trim = m_run.trimToPutBack.cbegin(); trim != m_run.trimToPutBack.cend(); ++trim)
                    if (p == &param(QStringLiteral("out%1.calibration").arg(trim.key())))
                        target = quint16(qint16(trim.value()));
            }
            // Known to hold its value as found: nothing to do. Unknown (a write cut short) or
            // changed: read, and written where it differs.
            if (!target || (m_run.current.contains(p) && m_run.current.value(p) == *target))
                continue;
            back.append(config::WriteStep::of(p, *target));
        }
        config::orderForWriting(back);
        return back;
    }

    // Puts back what toPutBack() names, each read back, while the module answers; a stop does
    // not stop this. A parameter the module refuses is noted and the others still go back; a
    // module that no longer answers, or the port gone for good, ends it, and the rest are
    // noted as not put back with the reason.
    void putBack()
    {
        QVector<config::WriteStep> left = toPutBack();
        if (left.isEmpty())
            return;
        Record &r = m_result.record;
        QStringList names;
        for (const config::WriteStep &w : left)
            names.append(w.parameter->name);
        m_master.setInterrupt(nullptr);
        emitEvent({Event::Note, 0, nullptr, nullptr, QStringLiteral("putting back as found: ") + names.join(QStringLiteral(", "))});
        if (m_run.portLost() || !m_master.isOpen()) {
            // The port went away (a cable, a device server's connection): it is opened again to
            // put the settings back, if it comes.
            const port::Facts port = m_master.facts();
            const master::LineSettings line = m_master.line();
            m_master.close();
            QThread::msleep(300);
            m_master.open(port, line);
        }
        Fact notOpen;
        notOpen.kind = Fact::Kind::PortNotReopened;
        // The record names them in the order they are written in.
        QVector<PutBack> done;
        for (const config::WriteStep &w : left) {
            PutBack b;
            b.parameter = w.parameter->name;
            b.raw = w.target;
            done.append(b);
        }
        const auto settle = [&](const config::WriteStep &w, bool ok, const Fact &why) {
            PutBack &b = *std::find_if(done.begin(), done.end(), [&](const PutBack &d) { return d.parameter == w.parameter->name; });
            b.done = ok;
            b.why = ok ? Fact{} : why;
            b.error = ok ? QString() : putBackErrorText(why, Language::English);
            if (ok)
                m_run.current.insert(w.parameter, w.target);
        };
        while (!left.isEmpty()) {
            if (!m_master.isOpen()) {
                for (const config::WriteStep &w : left)
                    settle(w, false, notOpen);
                break;
            }
            std::optional<master::Result> failure = config::readBefore(m_master, m_s.station, left);
            if (!failure)
                failure = config::writeSteps(m_master, m_s.station, left);
            QVector<config::WriteStep> rest;
            for (const config::WriteStep &w : left) {
                if (w.status == config::WriteStep::Written || w.status == config::WriteStep::Unchanged)
                    settle(w, true, {});
                else if (w.status == config::WriteStep::Failed)
                    settle(w, false, writeFact(w));
                else
                    rest.append(config::WriteStep::of(w.parameter, w.target));
            }
            if (!failure || rest.isEmpty())
                break;
            const bool goesOn = failure->error == master::Error::None || failure->error == master::Error::Exception
                                || failure->error == master::Error::BadReply;
            if (!goesOn || rest.size() == left.size()) {
                for (const config::WriteStep &w : rest)
                    settle(w, false, Fact::request(Fact::Access::Write, {}, *failure));
                break;
            }
            left = rest;
        }
        m_master.setInterrupt(m_stop);
        r.putBack = done;
        r.outputsRestored = std::all_of(done.cbegin(), done.cend(), [](const PutBack &b) { return b.done; });
        r.outputsNote = putBackText(r, Language::English);
    }

    // The first step that did not pass says why the run did not; another module than the one
    // expected is said of the run.
    void noteFirst(const StepRecord &sr)
    {
        Record &r = m_result.record;
        if (sr.fact.kind == Fact::Kind::IdentityMismatch) {
            r.reason = sr.fact;
            r.reasonStep = 0;
            return;
        }
        if (!r.reason.isNone() || r.reasonStep > 0 || sr.outcome == Outcome::Pass || sr.outcome == Outcome::Marginal)
            return;
        r.reasonStep = sr.index;
    }

    void finish()
    {
        Record &r = m_result.record;
        Outcome worst = m_ended;
        for (StepRecord &sr : r.steps) {
            if (!sr.start.isValid() && sr.outcome == Outcome::Skipped && m_ended == Outcome::Aborted) {
                sr.fact.kind = Fact::Kind::NotReached;
                sr.detail = stepDetailText(sr, Language::English);
            }
            worst = worse(worst, sr.outcome);
        }
        r.outcome = worst == Outcome::Aborted ? RunOutcome::Aborted
                    : worst == Outcome::Error ? RunOutcome::Error
                    : worst == Outcome::Fail  ? RunOutcome::Fail
                                              : RunOutcome::Pass;
        if (r.outcome == RunOutcome::Aborted && r.reason.isNone() && r.reasonStep == 0)
            r.reason.kind = Fact::Kind::RunStopped;
        if (r.outcome == RunOutcome::Pass) {
            r.reason = {};
            r.reasonStep = 0;
        }
        if (!r.outputsRestored && r.outcome == RunOutcome::Pass) {
            r.outcome = RunOutcome::Error;
            r.reason.kind = Fact::Kind::NotPutBack;
        }
        r.details = runDetailsText(r, Language::English);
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
    const std::atomic<bool> *m_stop;
    const Observer &m_observer;
    StepRun m_run;
    RunResult m_result;
    Outcome m_ended = Outcome::Pass; // an error or a stop that ended the run
    bool m_restoredAtEnd = false;    // a restore step ran after the plan stopped
};

} // namespace

RunResult run(const Plan &plan, const RunSettings &settings, master::RtuMaster &master, Meter *meter, Operator &op,
              const std::atomic<bool> *stop, const Observer &observer)
{
    return Job(plan, settings, master, meter, op, stop, observer).go();
}

} // namespace testplan
