#pragma once
// The fields of the output's calibration (calibratestep.cpp), as the plan gives them.

#include "stepvalues.h"

namespace testplan {

// calibrate-output
struct CalibrateFields
{
    int output = 0; // 1 or 2
    OutputUnit unit = OutputUnit::Volts;
    double tolerancePercent = 0.1; // of full scale
    int tries = 8;                 // trims tried at the most
    int settleMs = 0;
};

} // namespace testplan
