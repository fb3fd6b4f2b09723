#include "analog.h"

#include "catalogue.h"

#include <algorithm>
#include <array>

namespace sim::analog {

namespace {

// In the order of the range list: 0~5V, 1~5V, 0~10V, 2~10V, 0~20mA, 4~20mA.
constexpr std::array<Range, 6> kRanges{{
    {0, 5, 50000, false},
    {1, 5, 50000, false},
    {0, 10, 10000, false},
    {2, 10, 10000, false},
    {0, 20, 20000, true},
    {4, 20, 20000, true},
}};

} // namespace

const Range *rangeOf(quint16 code)
{
    if (code > 0xFF)
        return nullptr;
    qint16 index = -1;
    module::Analog_type_to_ListIndex(quint8(code), index);
    return index < 0 ? nullptr : &kRanges[size_t(index)];
}

const Range &rangeOrDefault(quint16 code)
{
    const Range *r = rangeOf(code);
    return r ? *r : kRanges[5];
}

double fullScaleFor(const Range &r)
{
    return r.current ? FullMilliamps : FullVolts;
}

int trimOf(quint16 calibrationWord)
{
    return std::clamp(int(qint16(calibrationWord)), -128, 127);
}

double outputGain(double errorPct, quint16 calibrationWord)
{
    return (1 + errorPct / 100) * (1 + trimOf(calibrationWord) / 1000.0);
}

double outputShare(quint16 count, double errorPct, quint16 calibrationWord)
{
    return double(count) / OutputFullCounts * outputGain(errorPct, calibrationWord);
}

double fractionIn(const Range &r, double signal)
{
    return std::clamp((signal - r.low) / (r.high - r.low), 0.0, 1.0);
}

} // namespace sim::analog
