#pragma once
// What the job lends a step while it runs: the module's line, the meter, the operator and the
// stop, and the journal of what the plan changed (each value as found before its first write),
// from which the job puts the module back at the end. A step reports what it did as facts in
// its record (StepRecord::fact); the job words them.

#include "meter.h"
#include "record.h"
#include "rtumaster.h"
#include "step.h"
#include "writeplan.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <atomic>
#include <optional>

namespace testplan {

// What an ERROR came from, for a program's exit code.
enum class RunCause { None, Module, Port, Meter };

class StepRun
{
public:
    StepRun(master::RtuMaster &master, quint8 station, Meter *meter, Operator &op, const std::atomic<bool> *stop,
            QString expectedIdentity)
        : m_master(master), m_station(station), m_meter(meter), m_op(op), m_stop(stop),
          m_expected(std::move(expectedIdentity).trimmed())
    {
    }

    master::RtuMaster &master() { return m_master; }
    quint8 station() const { return m_station; }
    Operator &op() { return m_op; }
    const QString &expectedIdentity() const { return m_expected; }

    bool stopped() const { return m_stop && m_stop->load(); }
    // Waits `ms`, looking at the stop every 20 ms; false when stopped.
    bool wait(int ms);
    // The step stopped by the operator. False always, for `return stoppedIn(sr)`.
    bool stoppedIn(StepRecord &sr);
    // A failed request as the step's outcome and fact. False always, for `return failed(...)`.
    bool failed(StepRecord &sr, const master::Result &res, Fact::Access access, const QString &parameter);

    std::optional<quint16> readWord(const module::Parameter &p, StepRecord &sr);
    // Writes a value the job sets itself (an output, a trim), keeping the value found before the
    // first write so that it can be put back.
    bool writeWord(const module::Parameter &p, quint16 word, StepRecord &sr);
    // Writes settings as rv42ctl's restore does: those that differ, each read back. Each value
    // as found before the plan first wrote it is kept, so that it can be put back.
    bool writeSettings(QVector<config::WriteStep> steps, StepRecord &sr);
    // A reading of the meter; nothing, with the step's outcome and fact, when none came.
    std::optional<double> measureMeter(Meter::Quantity q, const QString &what, StepRecord &sr);
    // The module's identity against the one expected: an error of the run when it is another,
    // before anything is written.
    bool checkExpected(quint16 id, StepRecord &sr);

    void setCause(RunCause c)
    {
        if (m_cause == RunCause::None)
            m_cause = c;
    }
    RunCause cause() const { return m_cause; }
    bool portLost() const { return m_portLost; }

    // The journal.
    QMap<const module::Parameter *, quint16> found;   // as found, before the plan first wrote it
    QMap<const module::Parameter *, quint16> current; // as the plan last left it
    QMap<int, int> trimToPutBack;                     // output -> trim as found, while it calibrates
    QSet<const module::Parameter *> calibrated;       // trims a calibration left within its tolerance

private:
    master::RtuMaster &m_master;
    quint8 m_station;
    Meter *m_meter;
    Operator &m_op;
    const std::atomic<bool> *m_stop;
    QString m_expected;
    RunCause m_cause = RunCause::None;
    bool m_portLost = false;
};

// Counts of an output value at full scale, as the window writes it (10 V or 20 mA).
int outputFullScaleCounts();
// A number as the record keeps it: six significant digits.
double tidy(double v);
// The value of a register as a number in the parameter's unit; nothing for a failed reading.
std::optional<double> numericValue(const module::Parameter &p, quint16 word);
// As a record's reader judges it again: one rule for both.
Outcome judge(double value, const Limits &l);
// The worse of two outcomes, for a step made of several measurements and for the run.
Outcome worse(Outcome a, Outcome b);
// A parameter of the catalogue that is known to be there.
const module::Parameter &param(const QString &name);
const module::Parameter &outputValue(int output);
quint16 countsFor(double value, OutputUnit unit);
// The mean, minimum and maximum of the samples into `m`.
void addSamples(Measurement &m, const QVector<double> &values);

} // namespace testplan
