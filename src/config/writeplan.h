#pragma once
// Writing a set of values into a module and proving each: what rv42ctl's restore and the
// window's "写入修改" share.
//
//   QVector<config::WriteStep> steps{config::WriteStep::of(findParameter("in1.range"), 0x42), ...};
//   config::orderForWriting(steps);
//   config::readBefore(master, station, steps);          // what the module holds now
//   const auto stopped = config::writeSteps(master, station, steps);
//
// Only the steps whose value differs from the module's are written; every written value is read
// back. The link settings go last (stop bits, parity, rate, the station address last of all),
// since they change how the module is reached once it restarts. Consecutive registers of a block
// the module takes in one write (display mode, conversion rate, input range) go out together.
// The first failure stops the rest: they stay "not tried", unless the module already holds
// their value.

#include "readout.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <optional>

namespace config {

struct WriteStep
{
    enum Status { NotTried, Unchanged, Written, Failed };

    const module::Parameter *parameter = nullptr;
    quint16 target = 0;            // the value to write
    std::optional<quint16> before; // what the module held, once read
    Status status = NotTried;
    QString why; // a failure, in the master's words or "wrote B, the module holds K"
    // The facts of a failure, for front ends that word it in their own language: the request
    // that failed (its read before, its write, or its read-back with `readBack`), or the value
    // the module held when read back (`held`, the request then ok).
    master::Result result;
    bool readBack = false;
    std::optional<quint16> held;

    bool differs() const { return before != target; }

    static WriteStep of(const module::Parameter *parameter, quint16 target)
    {
        WriteStep s;
        s.parameter = parameter;
        s.target = target;
        return s;
    }
};

// Sorts the steps into the order they are written in.
void orderForWriting(QVector<WriteStep> &steps);

struct Backup;
// The steps that write a backup file's settings, in writing order: every writable value the file
// holds; the calibration trims only `withCalibration` (they belong to the module they were
// measured on; `skippedTrims` names those left alone); the link settings (station address, rate,
// parity, stop bits) unless `withoutLink`.
QVector<WriteStep> stepsFromBackup(const Backup &backup, bool withCalibration, bool withoutLink = false,
                                   QStringList *skippedTrims = nullptr);

// Reads what the module holds for every step. On a failure the step says why (status Failed)
// and the result is returned; the steps after it are left unread.
std::optional<master::Result> readBefore(master::RtuMaster &master, quint8 station, QVector<WriteStep> &steps);

// Called after each step is settled, with its index; returns false to stop before the next write.
using StepDone = std::function<bool(int index)>;

// Writes the steps that differ and reads each back (nothing when a step already failed, as when
// readBefore could not read the module); returns the result that stopped the writing
// (a failed write, a failed or different read-back, the port gone, a stop), or nothing when every
// step is settled. Steps not reached stay NotTried, or Unchanged where the module holds their value.
std::optional<master::Result> writeSteps(master::RtuMaster &master, quint8 station, QVector<WriteStep> &steps,
                                         const StepDone &done = {});

// "written, verified", "unchanged", "FAILED: ...", "not tried".
QString statusText(const WriteStep &step);

} // namespace config
