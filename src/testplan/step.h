#pragma once
// A step of a test plan and the registry of its kinds. Each family of kinds lives in a file of
// its own, with its kinds' reading from the plan, their running on the line and the facts they
// report: the line (linesteps.cpp: prompt, identify, configure, set, restore), the measurements
// (measuresteps.cpp: measure, loop, meter) and the output's calibration (calibratestep.cpp),
// each with its kinds' fields in a header beside it. The plan and the job know a kind only
// through its KindInfo; the front ends name a step from its title.

#include "calibratestep.h"
#include "facts.h"
#include "linesteps.h"
#include "measuresteps.h"
#include "stepvalues.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <variant>

namespace testplan {

struct Step
{
    using Kind = StepKind;
    Kind kind = Kind::Prompt;
    QString name; // the plan's name for it, or one made from its title (in English, as the record keeps it)
    bool givenName = false; // the plan named it
    StepTitle title;        // what it is, for each front end's own name of it

    // The fields of its kind, read and used by the kind's family alone; identify has none.
    using Fields = std::variant<std::monostate, PromptFields, ConfigurationFields, SetFields, MeasureFields, LoopFields,
                                MeterFields, CalibrateFields>;
    Fields fields;

    // The fields as its family reads them from the plan: new, in place of any before.
    template <class F>
    F &make()
    {
        return fields.emplace<F>();
    }
    // The fields as its family runs them. A step holds those of its own kind only: asking one
    // for another kind's is a fault of the caller (std::bad_variant_access).
    template <class F>
    const F &as() const
    {
        return std::get<F>(fields);
    }
};

class StepReader;
class StepRun;
struct StepRecord;

// A kind of step: its name in the plan, the fields it takes, whether it reads the meter, and
// how it is read and run.
struct KindInfo
{
    StepKind kind;
    const char *name;
    QStringList fields; // besides "kind" and "name"
    bool readsMeter = false;
    // Reads the kind's fields into `step` (its kind set) and fills its title; a fault goes to `in`.
    void (*read)(StepReader &in, Step &step) = nullptr;
    // Runs the step: its outcome, its fact and its measurements in `record`.
    void (*run)(StepRun &run, const Step &step, StepRecord &record) = nullptr;
};

// Every kind, in the order the plan's refusals list them.
const QVector<KindInfo> &kinds();
const KindInfo &kindInfo(StepKind kind);
const KindInfo *kindInfo(const QString &name);

// The families' kinds, gathered by kinds().
QVector<KindInfo> lineKinds();
QVector<KindInfo> measureKinds();
QVector<KindInfo> calibrateKinds();

} // namespace testplan
