#pragma once
// A step of a test plan and the registry of its kinds. Each family of kinds lives in a file of
// its own, with its kinds' reading from the plan, their running on the line and the facts they
// report: the line (linesteps.cpp: prompt, identify, configure, set, restore), the measurements
// (measuresteps.cpp: measure, loop, meter) and the output's calibration (calibratestep.cpp).
// The plan and the job know a kind only through its KindInfo.

#include "facts.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>

namespace config {
struct Backup;
}
namespace module {
struct Parameter;
}

namespace testplan {

// How an output's values are given: in volts or milliamps, the output's counts taken as the
// window writes them (16000 counts to full scale: 10 V or 20 mA).
enum class OutputUnit { Volts, Milliamps };
// "V", "mA".
QString unitName(OutputUnit unit);
// The output's full scale in its unit: 10 V, 20 mA.
double fullScale(OutputUnit unit);

// Limits with an optional marginal band inside them.
struct Limits
{
    std::optional<double> low;
    std::optional<double> high;
    double marginal = 0; // a value within this much of a limit (and inside it) is marginal
};

struct Step
{
    using Kind = StepKind;
    Kind kind = Kind::Prompt;
    QString name; // the plan's name for it, or one made from its title (in English, as the record keeps it)
    bool givenName = false; // the plan named it
    StepTitle title;        // what it is, for each front end's own name of it

    // The fields of every kind, each read and used by its family alone (linesteps, measuresteps,
    // calibratestep). They stay side by side here while the window's page names a step from
    // them (file, valueTexts, parameter, output, input) rather than from `title`.
    // prompt
    QString text;
    // configure, restore: a configuration file (rv42-backup), relative to the plan's folder;
    // restore without one puts back what the plan changed.
    QString file;
    bool withCalibration = false;
    std::shared_ptr<const config::Backup> backup; // the file, read once when the plan was checked
    // set: parameters and their values as rv42ctl takes them ("in1.range" = "0~10V")
    QVector<QPair<const module::Parameter *, quint16>> values;
    QStringList valueTexts; // "in1.range=0~10V", for the record
    // measure
    const module::Parameter *parameter = nullptr;
    std::optional<OutputUnit> parameterUnit; // an output value shown in V or mA
    int count = 1;
    int intervalMs = 0;
    Limits limits;
    // loop, meter, calibrate-output
    int output = 0; // 1 or 2
    int input = 0;  // loop: 1 to 8
    OutputUnit unit = OutputUnit::Volts;
    QVector<double> points;     // loop: the output's points
    bool pointsInPercent = false; // of the wired input's analog range (4~20 mA: 0 % is 4 mA)
    double tolerance = 0;       // loop: the input's allowed deviation
    QString readingUnit;        // loop: what the input's physical readings count ("%", "°C"); the module does not say
    bool toleranceInPercent = false; // of the input's physical span (upper - lower)
    int settleMs = 0;
    std::optional<double> setTo; // meter: the output's value before it is read, in `unit`
    double tolerancePercent = 0.1; // calibrate-output: of full scale
    int tries = 8;                 // calibrate-output: trims tried at the most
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
