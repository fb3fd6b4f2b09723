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

#include "step.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

namespace testplan {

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
