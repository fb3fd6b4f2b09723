#include "analog.h"

#include "catalogue.h"

#include <algorithm>
#include <array>

namespace sim::analog {

namespace {

// In the order of the range list: 0~5V, 1~5V, 0~10V, 2~10V, 0~20mA, 4~20mA. The signal each
// spans is the module's (module::analogSpan); the QIRELL count at its top is the simulator's.
const std::array<Range, 6> kRanges = [] {
    constexpr std::array<double, 6> qirellFull{50000, 50000, 10000, 10000, 20000, 20000};
    std::array<Range, 6> ranges{};
    for (int i = 0; i < 6; ++i) {
        const module::AnalogSpan span = *module::analogSpan(i);
        ranges[size_t(i)] = {span.low, span.high, qirellFull[size_t(i)], span.milliamps};
    }
    return ranges;
}();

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
