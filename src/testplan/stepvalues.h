#pragma once
// What the fields of a plan's steps are given in: an output's unit and a measurement's limits.

#include <QString>

#include <optional>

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

} // namespace testplan
