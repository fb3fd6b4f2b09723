/*
 * Simulates a module's registers: it answers reads with measured or stored values and checks and
 * applies writes. read() and get() go through readOne(), which takes input signals from sample(),
 * and an Instant passed along holds the time and noise drawn for one request. write() runs check()
 * over the whole request, then store(), which handles the two key registers itself and passes the
 * rest to set(). Link settings exist twice, m_stored for what was written and m_active for what is
 * in force, and powerUp() copies the first to the second. Times come from m_clock, in
 * milliseconds.
 */
#include "registerbank.h"

#include "analog.h"
#include "catalogue.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace sim {

namespace {

// The reset key is only taken this long after power-up or a restart.
constexpr qint64 kResetWindowMs = 2000;

using analog::Range;

// Rounds before clamping, so the result always fits 16 bits for a full scale up to 65535: with
// full 65535, -3.2 gives 0 and 70000 gives 65535.
quint16 countIn(double value, double full)
{
    return quint16(std::clamp(std::lround(value), 0L, std::lround(full)));
}

// The sum is computed as int, so a block near 0xFFFF does not wrap round to low addresses.
bool inBlock(quint16 address, quint16 first, int size)
{
    return address >= first && address < first + size;
}

bool validSensorType(quint16 v)
{
    // The marker must survive the lookup for a type to count as unknown, so 0xFF can never stand
    // for a valid index.
    constexpr quint8 kNotInTable = 0xFF;
    quint8 index = kNotInTable;
    // Larger values are refused before the cast, which would otherwise cut 0x0105 down to 0x05 and
    // check the wrong type.
    if (v <= 0xFF)
        module::type_to_ListIndex(quint8(v), index);
    return index != kNotInTable;
}

// Small deterministic noise in -1..1 tenths, changing every half second.
int noise(qint64 now, int channel)
{
    // The division holds the value steady for 500 ms. Unsigned arithmetic wraps by definition, so
    // the same time and channel give the same noise on every system.
    quint32 h = quint32(now / 500) * 2654435761u ^ quint32(channel + 1) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return int(h % 3) - 1;
}

} // namespace

// A negative result of the lookup becomes 0, which check() takes as "no such code".
int baudForCode(int code)
{
    return std::max(0, module::baudOfCode(code));
}

int codeForBaud(int baud)
{
    return module::codeOfBaud(baud);
}

RegisterBank::RegisterBank(const ModuleOptions &options, Clock clock)
    : m_options(options), m_clock(std::move(clock)), m_drift(options.drift), m_active(options.link),
      m_stored(options.link)
{
    // Has to come before the first m_clock() call below. The lambda shares ownership of the timer,
    // so the timer lives as long as any copy of the clock.
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    // Readings start at 20.0, 21.5, 23.0 ... so that a read-all shows which box is which.
    for (int c = 0; c < InputChannels; ++c)
        m_in[size_t(c)].reading = qint16(200 + 15 * c);
    // Wires naming a channel that does not exist are ignored; when two wires end at the same
    // input, the later one wins.
    for (const Wire &w : m_options.wires)
        if (w.output >= 0 && w.output < OutputChannels && w.input >= 0 && w.input < InputChannels)
            m_in[size_t(w.input)].wiredFrom = w.output;
    // The noise of each module its own, the same in every run with the same seed.
    m_noiseTenths = int(std::floor(std::clamp(options.inputNoise, 0.0, 3276.0) * 10 + 1e-9));
    m_noise.seed(options.noiseSeed ^ (quint32(options.identity) * 2654435761u));
    // Opens the first reset window, which check() measures from this moment.
    m_powerUpMs = m_clock();
}

// Puts the stored link settings in force and sets each output to its power-up value. Inputs,
// limits, calibrations and faults keep their state through a restart.
void RegisterBank::powerUp()
{
    m_active = m_stored;
    m_powerUpMs = m_clock();
    for (auto &out : m_out)
        out.value = out.powerUp;
    ++m_restarts;
}

// Works in int and narrows last, so drift near the limit cannot wrap: 32767 plus a swing of 12 and
// noise of 1 is 32780, clamped to 32767.
qint16 RegisterBank::readingAt(int channel, qint64 now) const
{
    int value = m_in[size_t(channel)].reading;
    if (m_drift) {
        // A slow swing of +-1.2 units with a period of 40 s and more, plus a little noise.
        const double period = 40000.0 + 7000.0 * channel;
        // The channel number is also the phase in radians, which keeps the channels from moving
        // together: at time 0 channel 0 is shifted by 0 and channel 1 by 10 tenths, before noise.
        value += int(std::lround(12.0 * std::sin(2 * std::numbers::pi * double(now) / period + channel)));
        value += noise(now, channel);
    }
    return qint16(std::clamp(value, -32768, 32767));
}

// An output that does not exist gives no signal, so callers need not check the index first.
double RegisterBank::outputShare(int output) const
{
    if (output < 0 || output >= OutputChannels)
        return 0.0;
    const Output &out = m_out[size_t(output)];
    return analog::outputShare(out.value, m_options.outputErrorPct[size_t(output)], out.calibration);
}

int RegisterBank::wiredOutput(int channel) const
{
    return channel >= 0 && channel < InputChannels ? m_in[size_t(channel)].wiredFrom : -1;
}

// Draws at most once per channel and Instant, so that the reading and the counts of a channel
// agree within one request. The upper bound of bounded() is exclusive, hence the + 1: with 5
// tenths the draw is -5 to 5. Without noise the generator does not advance.
int RegisterBank::noiseOf(int channel, Instant &at) const
{
    auto &drawn = at.noise[size_t(channel)];
    if (!drawn)
        drawn = m_noiseTenths > 0 ? int(m_noise.bounded(-m_noiseTenths, m_noiseTenths + 1)) : 0;
    return *drawn;
}

// What the channel measures. Unwired, its reading (drifting around the value set) gives the
// signal: the signal lies at the same place in the analog range as the reading in the physical
// range (the lower limit at the bottom). Wired, the output's signal gives the reading, which the
// input rounds to tenths. The noise is on both, as it is on the input's signal.
RegisterBank::Sample RegisterBank::sample(int channel, Instant &at) const
{
    const Input &in = m_in[size_t(channel)];
    const double span = double(in.upper) - double(in.lower);
    const int off = noiseOf(channel, at);
    // With limits 0 and 1000, a signal halfway up the range and noise of 3, this gives 503 tenths
    // and a fraction of 0.503. With equal limits the noise cannot be scaled, so the fraction stays
    // as it is and nothing is divided by zero.
    if (in.wiredFrom >= 0) {
        const Range &r = analog::rangeOrDefault(in.rangeCode);
        const double signal = outputShare(in.wiredFrom) * analog::fullScaleFor(r);
        const double f = analog::fractionIn(r, signal);
        const double tenths = std::round(in.lower + f * span) + off;
        return {tenths, span != 0 ? std::clamp(f + off / span, 0.0, 1.0) : f};
    }
    const double tenths = double(readingAt(channel, at.now)) + off;
    // Limits 0 and 1000 with 200 tenths give 0.2. Equal or reversed limits leave no usable scale
    // here, so the fraction is 0.
    return {tenths, span > 0 ? std::clamp((tenths - in.lower) / span, 0.0, 1.0) : 0.0};
}

// Returns false, with `value` untouched, for an address that cannot be read in this space. Raw
// counts come first because they are the one block served in both spaces.
bool RegisterBank::readOne(Space space, quint16 a, Instant &at, quint16 &value) const
{
    const qint64 now = at.now;
    if (inBlock(a, reg::RawCount, InputChannels)) {
        const int c = a - reg::RawCount;
        const Range *r = &analog::rangeOrDefault(m_in[size_t(c)].rangeCode);
        const double span = r->high - r->low;
        // The signal itself: nothing flows on an open input, a short drives it past the top.
        double signal = r->low + sample(c, at).fraction * span;
        // Faults replace the signal before scaling, and countIn() catches what leaves the scale.
        // On a range starting at 0, an open input gives 32767 in the holding space and 0 in the
        // input space; a shorted one gives 65535 in both. On a range starting above 0, an open
        // input comes out negative and is clamped to 0.
        if (m_in[size_t(c)].fault == Fault::Open)
            signal = 0.0;
        else if (m_in[size_t(c)].fault == Fault::Shorted)
            signal = r->high * 2;
        // Protocol 1 puts zero at count 32767 for the ranges that start at 0.
        if (space == Space::Holding && r->low == 0)
            value = countIn(32767.0 + signal * 32768.0 / r->high, 65535);
        else
            value = countIn((signal - r->low) * 65535.0 / span, 65535);
        return true;
    }
    // Everything below exists in the holding space only.
    if (space == Space::Input)
        return false;

    if (inBlock(a, reg::Reading, InputChannels)) {
        const int c = a - reg::Reading;
        // Negative readings go out in two's complement: -5 tenths is sent as 65531. A fault of
        // either kind hides the reading behind one fixed value.
        value = m_in[size_t(c)].fault == Fault::None
                    ? quint16(qint16(std::clamp(std::lround(sample(c, at).tenths), -32768L, 32767L)))
                    : FailedReading;
        return true;
    }
    if (inBlock(a, reg::QirellCount, InputChannels)) {
        const int c = a - reg::QirellCount;
        const Range *r = &analog::rangeOrDefault(m_in[size_t(c)].rangeCode);
        // Faults give fixed codes here instead of scaled counts. Otherwise the fraction is scaled
        // to the range's own full count: 0.25 of a full count of 4000 gives 1000.
        switch (m_in[size_t(c)].fault) {
        case Fault::Open:
            value = QirellOpen;
            break;
        case Fault::Shorted:
            value = QirellOver;
            break;
        default:
            value = countIn(sample(c, at).fraction * r->qirellFull, r->qirellFull);
        }
        return true;
    }
    if (inBlock(a, reg::PhysicalUpper, InputChannels)) {
        value = quint16(m_in[size_t(a - reg::PhysicalUpper)].upper);
        return true;
    }
    if (inBlock(a, reg::PhysicalLower, InputChannels)) {
        value = quint16(m_in[size_t(a - reg::PhysicalLower)].lower);
        return true;
    }
    if (inBlock(a, reg::InputRange, InputChannels)) {
        value = m_in[size_t(a - reg::InputRange)].rangeCode;
        return true;
    }
    if (inBlock(a, reg::DisplayMode, InputChannels)) {
        value = m_in[size_t(a - reg::DisplayMode)].displayMode;
        return true;
    }
    if (inBlock(a, reg::ConversionRate, InputChannels)) {
        value = m_in[size_t(a - reg::ConversionRate)].rate;
        return true;
    }
    if (inBlock(a, reg::OutputValue, OutputChannels)) {
        value = m_out[size_t(a - reg::OutputValue)].value;
        return true;
    }
    if (inBlock(a, reg::OutputCalibration, OutputChannels)) {
        value = m_out[size_t(a - reg::OutputCalibration)].calibration;
        return true;
    }
    if (inBlock(a, reg::PowerUpValue, OutputChannels)) {
        value = m_out[size_t(a - reg::PowerUpValue)].powerUp;
        return true;
    }
    if (inBlock(a, reg::OutputSource, OutputChannels)) {
        value = m_out[size_t(a - reg::OutputSource)].source;
        return true;
    }
    if (inBlock(a, reg::OutputUpper, OutputChannels)) {
        value = m_out[size_t(a - reg::OutputUpper)].upper;
        return true;
    }
    if (inBlock(a, reg::OutputLower, OutputChannels)) {
        value = m_out[size_t(a - reg::OutputLower)].lower;
        return true;
    }
    switch (a) {
    // The link registers read back what is stored for the next restart.
    case reg::StationAddress:
        value = m_stored.address;
        return true;
    case reg::BaudCode:
        value = m_stored.baudCode;
        return true;
    case reg::StopBitsCode:
        value = m_stored.stopBitsCode;
        return true;
    case reg::ParityCode:
        value = m_stored.parityCode;
        return true;
    case reg::Identity:
        value = m_options.identity;
        return true;
    case reg::Temperature:
        // The swing of up to 3 counts over 300 s is added on the way out; m_temperature itself
        // does not change.
        value = quint16(qint16(m_temperature + (m_drift ? std::lround(3.0 * std::sin(2 * std::numbers::pi * double(now) / 300000.0)) : 0)));
        return true;
    case reg::SensorType:
        value = m_sensorType;
        return true;
    case reg::FixedCalibration:
        value = m_fixedCalibration;
        return true;
    default:
        return false; // 0x0025 and 0x0109 are write-only
    }
}

// All or nothing: one unreadable address fails the request and leaves `out` empty. A count of 0
// succeeds with no values.
RegisterBank::Status RegisterBank::read(Space space, quint16 first, quint16 count, QVector<quint16> &out) const
{
    out.clear();
    // One Instant for the whole request, so every register in it sees the same time and the same
    // noise.
    Instant at{m_clock()};
    QVector<quint16> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        quint16 v = 0;
        // The range is tested before the cast, since the address after 0xFFFF would otherwise wrap
        // to 0.
        if (first + i > 0xFFFF || !readOne(space, quint16(first + i), at, v))
            return Status::NoRegister;
        values.append(v);
    }
    out = values;
    return Status::Ok;
}

// An address that cannot be read gives 0, just like a register holding 0. Each call has its own
// Instant, so with noise on, two calls may differ.
quint16 RegisterBank::get(quint16 address) const
{
    quint16 v = 0;
    Instant at{m_clock()};
    readOne(Space::Holding, address, at, v);
    return v;
}

// Judges one register without changing anything. Registers that set() accepts but a request may
// not write, such as the readings, identity and temperature, end as NoRegister.
RegisterBank::Status RegisterBank::check(quint16 a, quint16 v) const
{
    // These take any 16-bit value.
    if (inBlock(a, reg::PhysicalUpper, InputChannels) || inBlock(a, reg::PhysicalLower, InputChannels)
        || inBlock(a, reg::OutputValue, OutputChannels) || inBlock(a, reg::OutputCalibration, OutputChannels)
        || inBlock(a, reg::PowerUpValue, OutputChannels) || inBlock(a, reg::OutputUpper, OutputChannels)
        || inBlock(a, reg::OutputLower, OutputChannels) || a == reg::FixedCalibration)
        return Status::Ok;
    auto valid = [](bool ok) { return ok ? Status::Ok : Status::BadValue; };
    if (inBlock(a, reg::InputRange, InputChannels))
        return valid(analog::rangeOf(v) != nullptr);
    if (inBlock(a, reg::DisplayMode, InputChannels))
        return valid(v <= 1);
    if (inBlock(a, reg::ConversionRate, InputChannels))
        return valid(v <= 8);
    if (inBlock(a, reg::OutputSource, OutputChannels))
        return valid(v <= 8);
    switch (a) {
    case reg::StationAddress:
        return valid(v >= 1 && v <= 254);
    case reg::BaudCode:
        return valid(baudForCode(v) != 0);
    case reg::StopBitsCode:
    case reg::ParityCode:
        return valid(v <= 2);
    case reg::SensorType:
        return valid(validSensorType(v));
    case reg::Restart:
        return valid(v == m_options.restartKey);
    case reg::LinkReset:
        // Needs both the key and the time: after a power-up at 500 ms the key is taken up to and
        // including 2500 ms.
        return valid(v == m_options.resetKey && m_clock() - m_powerUpMs <= kResetWindowMs);
    default:
        return Status::NoRegister; // absent or read-only
    }
}

// Expects values that check() has passed. The two key registers trigger an action and keep no
// value.
void RegisterBank::store(quint16 a, quint16 v)
{
    if (a == reg::Restart) {
        powerUp();
        // The module boots for restartMs; its reset window opens when it is back.
        m_backMs = m_clock() + std::max(0, m_options.restartMs);
        // Must follow powerUp(), which sets this to the present time. A restart at 10000 ms with
        // restartMs 1500 is back at 11500, and the reset window runs to 13500.
        m_powerUpMs = m_backMs;
        return;
    }
    if (a == reg::LinkReset) {
        // Default link settings go into both copies, so they hold without a restart. Outputs and
        // the restart count are left alone.
        m_stored = LinkSettings{};
        m_active = m_stored;
        m_backMs = m_clock() + std::max(0, m_options.restartMs);
        return;
    }
    set(a, v);
}

RegisterBank::Status RegisterBank::write(quint16 first, const QVector<quint16> &values)
{
    // Every register and value is checked before anything changes.
    for (int i = 0; i < values.size(); ++i) {
        if (first + i > 0xFFFF)
            return Status::NoRegister;
        const Status s = check(quint16(first + i), values[i]);
        if (s != Status::Ok)
            return s;
    }
    // Values are applied in address order, so a write across several outputs leaves the highest
    // one as the last written. Direct calls of set() do not move m_lastOutput.
    for (int i = 0; i < values.size(); ++i) {
        const quint16 a = quint16(first + i);
        store(a, values[i]);
        if (inBlock(a, reg::OutputValue, OutputChannels))
            m_lastOutput = a - reg::OutputValue;
        else if (inBlock(a, reg::OutputCalibration, OutputChannels))
            m_lastOutput = a - reg::OutputCalibration;
    }
    return Status::Ok;
}

// Stores without any check, so the caller must pass sensible values. Addresses with nothing to set
// are ignored.
void RegisterBank::set(quint16 a, quint16 v)
{
    // Reads the word as two's complement for the signed registers: 0xFFFF becomes -1.
    const auto s = qint16(v);
    if (inBlock(a, reg::Reading, InputChannels))
        m_in[size_t(a - reg::Reading)].reading = s;
    else if (inBlock(a, reg::PhysicalUpper, InputChannels))
        m_in[size_t(a - reg::PhysicalUpper)].upper = s;
    else if (inBlock(a, reg::PhysicalLower, InputChannels))
        m_in[size_t(a - reg::PhysicalLower)].lower = s;
    else if (inBlock(a, reg::InputRange, InputChannels))
        m_in[size_t(a - reg::InputRange)].rangeCode = v;
    else if (inBlock(a, reg::DisplayMode, InputChannels))
        m_in[size_t(a - reg::DisplayMode)].displayMode = v;
    else if (inBlock(a, reg::ConversionRate, InputChannels))
        m_in[size_t(a - reg::ConversionRate)].rate = v;
    else if (inBlock(a, reg::OutputValue, OutputChannels))
        m_out[size_t(a - reg::OutputValue)].value = v;
    else if (inBlock(a, reg::OutputCalibration, OutputChannels))
        m_out[size_t(a - reg::OutputCalibration)].calibration = v;
    else if (inBlock(a, reg::PowerUpValue, OutputChannels))
        m_out[size_t(a - reg::PowerUpValue)].powerUp = v;
    else if (inBlock(a, reg::OutputSource, OutputChannels))
        m_out[size_t(a - reg::OutputSource)].source = v;
    else if (inBlock(a, reg::OutputUpper, OutputChannels))
        m_out[size_t(a - reg::OutputUpper)].upper = v;
    else if (inBlock(a, reg::OutputLower, OutputChannels))
        m_out[size_t(a - reg::OutputLower)].lower = v;
    else {
        switch (a) {
        // Link settings change only the stored copy; the active ones follow at the next powerUp().
        case reg::StationAddress:
            m_stored.address = v;
            break;
        case reg::BaudCode:
            m_stored.baudCode = v;
            break;
        case reg::StopBitsCode:
            m_stored.stopBitsCode = v;
            break;
        case reg::ParityCode:
            m_stored.parityCode = v;
            break;
        case reg::Identity:
            // The noise generator keeps the seed it got from the first identity.
            m_options.identity = v;
            break;
        case reg::Temperature:
            m_temperature = s;
            break;
        case reg::SensorType:
            m_sensorType = v;
            break;
        case reg::FixedCalibration:
            m_fixedCalibration = v;
            break;
        default:
            break; // raw counts follow the reading; the key registers hold nothing
        }
    }
}

// The fault only masks what is read; the reading underneath is kept and shows again once the fault
// is set back to None. Channels that do not exist are ignored.
void RegisterBank::setChannelFault(int channel, Fault fault)
{
    if (channel >= 0 && channel < InputChannels)
        m_in[size_t(channel)].fault = fault;
}

// A channel that does not exist reports None, the same as a working one.
RegisterBank::Fault RegisterBank::channelFault(int channel) const
{
    return channel >= 0 && channel < InputChannels ? m_in[size_t(channel)].fault : Fault::None;
}

} // namespace sim
