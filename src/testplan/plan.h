#pragma once
// A test plan: the steps that run the same way for every module, read from a JSON file.
//
//   {
//     "format": "rv42-test-plan", "version": 1,
//     "name": "RV42 outputs and inputs", "revision": "3",
//     "steps": [
//       {"kind": "prompt", "text": "Connect OUT1 to IN1 and the meter to OUT2"},
//       {"kind": "identify"},
//       {"kind": "set", "values": {"in1.range": "0~10V", "out1.source": "set"}},
//       {"kind": "measure", "parameter": "temperature", "count": 10, "interval-ms": 100,
//        "low": 10, "high": 45, "marginal": 2},
//       {"kind": "loop", "output": 1, "input": 1, "points": [0, 25, 50, 75, 100], "points-unit": "%",
//        "settle-ms": 200, "tolerance": 0.5, "tolerance-unit": "%", "reading-unit": "%"},
//       {"kind": "calibrate-output", "output": 2, "unit": "V", "tolerance-percent": 0.1},
//       {"kind": "meter", "output": 2, "unit": "V", "set": 5, "low": 4.98, "high": 5.02},
//       {"kind": "restore"}
//     ]
//   }
//
// Every field is checked before anything is sent: a plan with a fault is refused, and the
// refusal names the step, the field and what is wrong ("step 4 (measure): \"count\" must be a
// whole number from 1 to 1000, not 0"). Parameters are named as rv42ctl names them.

#include "facts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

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
    QString name; // the plan's name for it, or one made from its kind
    bool givenName = false; // the plan named it

    // prompt
    QString text;
    // configure, restore: a configuration file (rv42-backup), relative to the plan's folder;
    // restore without one puts back what the plan changed.
    QString file;
    bool withCalibration = false;
    QByteArray fileBytes; // the file as read when the plan was checked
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

struct Plan
{
    QString name;
    QString revision;
    QString sha256; // of the file's bytes
    QString fileName;
    bool continueOnFailure = false;
    QVector<Step> steps;

    // Whether any step reads the reference meter.
    bool usesMeter() const;
};

// The plan in `bytes`, read from a file in `folder` (configuration files are found there).
// Nothing, with `error` naming the step, the field and what is wrong, for a plan with a fault.
std::optional<Plan> parsePlan(const QByteArray &bytes, const QString &folder, QString *error);
// The plan file at `path` ("-": standard input is not taken: a plan is a file).
std::optional<Plan> loadPlan(const QString &path, QString *error);

} // namespace testplan
