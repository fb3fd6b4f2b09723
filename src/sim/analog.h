#pragma once
// The analog side of the simulated module, apart from its registers: the signal of each input
// range, and the simulator's model of its outputs. Pure functions, no state.
//
// The output model is the simulator's own: an output's count (16000 = full scale) is a signal
// of count / 16000 * F * gain, F being 10 V or 20 mA, and
//     gain = (1 + error / 100) * (1 + trim / 1000)
// with `error` the output's gain error in percent (rv42-sim --output-error) and `trim` its
// full-scale calibration word, a signed -128..127 (a word outside acts as the nearest end).

#include "module.h"

#include <QtGlobal>

namespace sim::analog {

struct Range
{
    double low;
    double high;
    double qirellFull; // QIRELL count at the top of the range
    bool current;      // mA (else V)
};

// The range of an input range code (the catalogue's codes: 0~5V, 1~5V, 0~10V, 2~10V, 0~20mA,
// 4~20mA), nullptr for a code not in the list.
const Range *rangeOf(quint16 code);
// The same, 4~20mA for a code not in the list (what a channel with a bad code reads as).
const Range &rangeOrDefault(quint16 code);

// An output's count at full scale (as the window writes it), and the full scale F of its signal.
constexpr int OutputFullCounts = ::module::kOutputWriteCounts;
constexpr double FullVolts = 10;
constexpr double FullMilliamps = 20;
// F for a signal that an input of range `r` takes: 20 mA for a current range, else 10 V.
double fullScaleFor(const Range &r);

// The trim of a calibration word: its signed value held to -128..127.
int trimOf(quint16 calibrationWord);
// The output's gain: (1 + errorPct / 100) * (1 + trim / 1000).
double outputGain(double errorPct, quint16 calibrationWord);
// The output's signal as a share of F: count / 16000 * gain.
double outputShare(quint16 count, double errorPct, quint16 calibrationWord);

// Where `signal` lies in the range, 0 at its low and 1 at its high end, held to 0..1.
double fractionIn(const Range &r, double signal);

} // namespace sim::analog
