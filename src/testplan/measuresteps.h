#pragma once
// The fields of the measurements (measuresteps.cpp), as the plan gives them.

#include "stepvalues.h"

#include <QString>
#include <QVector>

#include <optional>

namespace module {
struct Parameter;
}

namespace testplan {

// measure: a parameter of the module
struct MeasureFields
{
    const module::Parameter *parameter = nullptr;
    int count = 1;
    int intervalMs = 0;
    Limits limits;
};

// loop: an output wired to an input, point by point
struct LoopFields
{
    int output = 0; // 1 or 2
    int input = 0;  // 1 to 8
    OutputUnit unit = OutputUnit::Volts;
    QVector<double> points;          // the output's points
    bool pointsInPercent = false;    // of the wired input's analog range (4~20 mA: 0 % is 4 mA)
    double tolerance = 0;            // the input's allowed deviation
    QString readingUnit;             // what the input's physical readings count ("%", "°C"); the module does not say
    bool toleranceInPercent = false; // of the input's physical span (upper - lower)
    int settleMs = 0;
};

// meter: an output on the reference meter
struct MeterFields
{
    int output = 0; // 1 or 2
    OutputUnit unit = OutputUnit::Volts;
    std::optional<double> setTo; // the output's value before it is read, in `unit`
    int settleMs = 0;
    int count = 1;
    int intervalMs = 0;
    Limits limits;
};

} // namespace testplan
