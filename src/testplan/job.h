#pragma once
// Running a test plan on one module: the work behind `rv42ctl test` and the window's page 测试,
// done once for both. The front ends open the port and the meter, show the steps as they end,
// answer the operator's questions and keep the record; the job does everything on the line.
//
//   testplan::RunSettings s;
//   s.station = 1;
//   const testplan::RunResult done = testplan::run(plan, s, master, meter.get(), op, &stop, observer);
//   // done.record: PASS, FAIL, ERROR or ABORTED, every step with its measurements
//
// The module's identity is read first; with an expected one given (--dut) that does not match,
// the run ends as ERROR before anything is written. A failing step stops the plan unless the plan
// or the settings say to go on; an error or a stop always ends it. Whatever happens (a failure,
// an error, a lost port or meter, a stop) the outputs are put back to their values as found; a
// run that ends early (an error, a stop, the port lost) without its plan's restore steps puts
// back every setting the plan changed, not a trim it calibrated. The port is opened again for it
// when it went away; the record names each setting put back, and each that could not be, why.

#include "meter.h"
#include "plan.h"
#include "report.h"
#include "record.h"
#include "rtumaster.h"
#include "steprun.h"

#include <QString>

#include <atomic>
#include <functional>

namespace testplan {

struct RunSettings
{
    quint8 station = 1;
    QString operatorName;
    QString stationName;      // the test station, for the record
    QString software;         // "rv42ctl 1.1.0"
    QString expectedIdentity; // the identity the module must have (typed, or a barcode); empty: any
    bool continueOnFailure = false;
    QString portName;         // for the record
    QString device;
    QString meterIdentity;    // the meter's answer to *IDN?, for the record
};

// What a front end hears while the plan runs (on the job's thread).
struct Event
{
    enum Kind {
        StepStarted,
        StepFinished,
        Note, // `text`: what the job does beside the steps ("putting the outputs back")
    } kind = Note;
    int index = 0;                       // the step, from 1
    const Step *step = nullptr;
    const StepRecord *record = nullptr; // StepFinished: what became of it
    QString text;
};
using Observer = std::function<void(const Event &)>;

struct RunResult
{
    Record record;
    // What an ERROR came from, for a program's exit code.
    using Cause = RunCause;
    Cause cause = Cause::None;
};

// Runs `plan` through `master` (open on the module's port) with `meter` (open; null when the plan
// reads none). `op` confirms prompts and types manual readings; `stop`, once set, ends the run at
// its next request or wait (ABORTED).
RunResult run(const Plan &plan, const RunSettings &settings, master::RtuMaster &master, Meter *meter, Operator &op,
              const std::atomic<bool> *stop, const Observer &observer = {});

// stepLine(), the line rv42ctl prints for a finished step, is in report.h with the other words
// for a run's facts.

} // namespace testplan
