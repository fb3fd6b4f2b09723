/*
 * Holds the registers of a simulated analog module and answers reads and writes by address. A
 * write passes through check() for the whole block before store() carries it out, while set()
 * changes a register without any checks. Raw and QIRELL counts are not stored: each read derives
 * them from the channel's reading, its physical limits, its range code and any fault. Link
 * settings exist twice, as stored and as active, and a written setting becomes active only through
 * powerUp(). Drift, the reset window and restart times all use the one clock in m_clock.
 */
#include "registerbank.h"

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

// The limits are volts or milliamps. The unit cancels out, because the signal is always divided by
// the span or the upper limit before it becomes a count.
struct AnalogRange
{
    double low;
    double high;
    double qirellFull; // QIRELL count at the top of the range
};

// The signal of each analog input range, in the order of the range list: 0~5V, 1~5V, 0~10V,
// 2~10V, 0~20mA, 4~20mA. The codes are the catalogue's.
constexpr std::array<AnalogRange, 6> kRanges{{
    {0, 5, 50000},
    {1, 5, 50000},
    {0, 10, 10000},
    {2, 10, 10000},
    {0, 20, 20000},
    {4, 20, 20000},
}};

const AnalogRange *rangeOf(quint16 code)
{
    // Without this test the cast below would drop the high byte, and 0x0107 would be looked up as
    // 0x07.
    if (code > 0xFF)
        return nullptr;
    // The index stays negative when the lookup does not set it, which is how an unknown code
    // becomes a null result.
    qint16 index = -1;
    module::Analog_type_to_ListIndex(quint8(code), index);
    return index < 0 ? nullptr : &kRanges[size_t(index)];
}

// Rounds first and then clamps to 0..full, so a signal outside its range sticks at the end instead
// of wrapping: -16383.75 gives 0, and 98303 with full 65535 gives 65535.
quint16 countIn(double value, double full)
{
    return quint16(std::clamp(std::lround(value), 0L, std::lround(full)));
}

bool inBlock(quint16 address, quint16 first, int size)
{
    // The sum is computed as int, so a block that ends at 0xFFFF does not wrap round to address 0.
    return address >= first && address < first + size;
}

bool validSensorType(quint16 v)
{
    // The index starts at a value that means "not found"; it is still there if the lookup leaves
    // it alone or is skipped for a code above 0xFF.
    constexpr quint8 kNotInTable = 0xFF;
    quint8 index = kNotInTable;
    if (v <= 0xFF)
        module::type_to_ListIndex(quint8(v), index);
    return index != kNotInTable;
}

// Small deterministic noise in -1..1 tenths, changing every half second.
int noise(qint64 now, int channel)
{
    // The integer division keeps the result constant within each 500 ms step, so repeated reads in
    // one step agree. The channel is mixed in to give the channels different sequences.
    quint32 h = quint32(now / 500) * 2654435761u ^ quint32(channel + 1) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return int(h % 3) - 1;
}

} // namespace

int baudForCode(int code)
{
    // Negative results become 0, the one value check() treats as an unknown baud code.
    return std::max(0, module::baudOfCode(code));
}

int codeForBaud(int baud)
{
    return module::codeOfBaud(baud);
}

// Stored and active link settings start out equal. This does not go through powerUp(), so the
// restart count is untouched and the outputs are not loaded from their power-up values.
RegisterBank::RegisterBank(const ModuleOptions &options, Clock clock)
    : m_options(options), m_clock(std::move(clock)), m_drift(options.drift), m_active(options.link),
      m_stored(options.link)
{
    if (!m_clock) {
        // The lambda shares ownership of the timer, which therefore lives as long as the clock
        // that reads it.
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    // Readings start at 20.0, 21.5, 23.0 ... so that a read-all shows which box is which.
    for (int c = 0; c < InputChannels; ++c)
        m_in[size_t(c)].reading = qint16(200 + 15 * c);
    m_powerUpMs = m_clock();
}

// Makes the stored link settings active, restarts the reset window and loads each output from its
// power-up value. Input settings, readings and channel faults survive a restart.
void RegisterBank::powerUp()
{
    m_active = m_stored;
    m_powerUpMs = m_clock();
    for (auto &out : m_out)
        out.value = out.powerUp;
    ++m_restarts;
}

// Computes the drift on top of the stored reading without changing it, so the value swings around
// what was set and cannot wander off.
qint16 RegisterBank::readingAt(int channel, qint64 now) const
{
    int value = m_in[size_t(channel)].reading;
    if (m_drift) {
        // A slow swing of +-1.2 units with a period of 40 s and more, plus a little noise.
        const double period = 40000.0 + 7000.0 * channel;
        value += int(std::lround(12.0 * std::sin(2 * std::numbers::pi * double(now) / period + channel)));
        value += noise(now, channel);
    }
    // The sum is clamped before narrowing: 32767 plus a drift of 13 would otherwise turn into a
    // large negative reading.
    return qint16(std::clamp(value, -32768, 32767));
}

// Where the channel's reading lies in its physical range, 0 at the lower and 1 at the upper
// limit; the analog signal is at the same place in the analog range.
double RegisterBank::signalFraction(int channel, qint64 now) const
{
    const Input &in = m_in[size_t(channel)];
    // Equal or reversed limits would divide by zero or flip the scale, so they count as the bottom
    // of the range.
    if (in.upper <= in.lower)
        return 0.0;
    // With limits 0 and 1000, a reading of 215 gives 0.215.
    const double f = double(readingAt(channel, now) - in.lower) / double(in.upper - in.lower);
    return std::clamp(f, 0.0, 1.0);
}

// Returns false and leaves value alone when the space has no readable register at the address. The
// raw counts are the only registers found in both spaces, and they may differ between them.
bool RegisterBank::readOne(Space space, quint16 a, qint64 now, quint16 &value) const
{
    if (inBlock(a, reg::RawCount, InputChannels)) {
        const int c = a - reg::RawCount;
        const AnalogRange *r = rangeOf(m_in[size_t(c)].rangeCode);
        // A code with no known range is served as the last entry, 4~20mA.
        if (!r)
            r = &kRanges[5];
        // At half scale a 4~20mA input carries 12, giving 8 * 65535 / 16 = 32767.5, rounded to
        // 32768. A 0~10V input at 5 gives the same in the input space, but 32767 + 16384 = 49151
        // in the holding space.
        const double span = r->high - r->low;
        // The signal itself: nothing flows on an open input, a short drives it past the top.
        double signal = r->low + signalFraction(c, now) * span;
        // Zero signal on a 4~20mA input lies below the range and clamps to 0, whereas on a 0~10V
        // input in the holding space it reads 32767. The doubled signal of a short always clamps
        // to 65535.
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
    if (space == Space::Input)
        return false;

    if (inBlock(a, reg::Reading, InputChannels)) {
        const int c = a - reg::Reading;
        // The fault only hides the reading, which shows again once the fault is cleared.
        value = m_in[size_t(c)].fault == Fault::None ? quint16(readingAt(c, now)) : FailedReading;
        return true;
    }
    if (inBlock(a, reg::QirellCount, InputChannels)) {
        const int c = a - reg::QirellCount;
        const AnalogRange *r = rangeOf(m_in[size_t(c)].rangeCode);
        if (!r)
            r = &kRanges[5];
        // A fault is reported as a special count here, unlike the raw count, which follows the
        // faulty signal. A healthy channel at 0.215 of a 4~20mA range gives 0.215 * 20000 = 4300.
        switch (m_in[size_t(c)].fault) {
        case Fault::Open:
            value = QirellOpen;
            break;
        case Fault::Shorted:
            value = QirellOver;
            break;
        default:
            value = countIn(signalFraction(c, now) * r->qirellFull, r->qirellFull);
        }
        return true;
    }
    if (inBlock(a, reg::PhysicalUpper, InputChannels)) {
        // Signed limits travel as two's complement, so -50 is read as 65486.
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

// Gives either the whole block or nothing: out is emptied first and filled only after every
// address has been read. A count of 0 succeeds with an empty result.
RegisterBank::Status RegisterBank::read(Space space, quint16 first, quint16 count, QVector<quint16> &out) const
{
    out.clear();
    // One time serves the whole block, so a reading and the counts derived from it agree within a
    // single read.
    const qint64 now = m_clock();
    QVector<quint16> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        quint16 v = 0;
        // The sum is tested as int, so a block running past 0xFFFF is refused instead of
        // continuing at address 0.
        if (first + i > 0xFFFF || !readOne(space, quint16(first + i), now, v))
            return Status::NoRegister;
        values.append(v);
    }
    out = values;
    return Status::Ok;
}

// Reads the holding space and gives 0 for a register that cannot be read, so the caller cannot
// tell that from a stored 0.
quint16 RegisterBank::get(quint16 address) const
{
    quint16 v = 0;
    readOne(Space::Holding, address, m_clock(), v);
    return v;
}

// Decides what a write may touch and changes nothing itself. Reading, Identity and Temperature end
// up as NoRegister here although set() accepts them, which keeps them read-only for write().
RegisterBank::Status RegisterBank::check(quint16 a, quint16 v) const
{
    if (inBlock(a, reg::PhysicalUpper, InputChannels) || inBlock(a, reg::PhysicalLower, InputChannels)
        || inBlock(a, reg::OutputValue, OutputChannels) || inBlock(a, reg::OutputCalibration, OutputChannels)
        || inBlock(a, reg::PowerUpValue, OutputChannels) || inBlock(a, reg::OutputUpper, OutputChannels)
        || inBlock(a, reg::OutputLower, OutputChannels) || a == reg::FixedCalibration)
        return Status::Ok;
    auto valid = [](bool ok) { return ok ? Status::Ok : Status::BadValue; };
    if (inBlock(a, reg::InputRange, InputChannels))
        return valid(rangeOf(v) != nullptr);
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
        // The key counts only within the window, whose end is inclusive: 2000 ms after power-up it
        // is taken, at 2001 ms it is a BadValue.
        return valid(v == m_options.resetKey && m_clock() - m_powerUpMs <= kResetWindowMs);
    default:
        return Status::NoRegister; // absent or read-only
    }
}

// Expects a value that check() has accepted; the keys are not compared again here.
void RegisterBank::store(quint16 a, quint16 v)
{
    if (a == reg::Restart) {
        powerUp();
        // The module boots for restartMs; its reset window opens when it is back.
        m_backMs = m_clock() + std::max(0, m_options.restartMs);
        // Must follow powerUp(), which has just set this to the current time. With restartMs 500,
        // a restart at 10000 puts the module back at 10500 and keeps the window open until 12500.
        m_powerUpMs = m_backMs;
        return;
    }
    // The default link settings become active at once, without a powerUp(): outputs, restart count
    // and reset window stay as they are.
    if (a == reg::LinkReset) {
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
    // Values are stored in ascending address order, so a restart inside a block applies link
    // settings from lower addresses but not those from higher ones.
    for (int i = 0; i < values.size(); ++i)
        store(quint16(first + i), values[i]);
    return Status::Ok;
}

// Takes any value unchecked and ignores addresses it does not know. Link registers change only the
// stored settings, so the active line stays as it is until powerUp().
void RegisterBank::set(quint16 a, quint16 v)
{
    // The signed view of the same 16 bits, for readings, limits and temperature: 65486 becomes
    // -50.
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

// An unknown channel is ignored here, and channelFault() reports None for it.
void RegisterBank::setChannelFault(int channel, Fault fault)
{
    if (channel >= 0 && channel < InputChannels)
        m_in[size_t(channel)].fault = fault;
}

RegisterBank::Fault RegisterBank::channelFault(int channel) const
{
    return channel >= 0 && channel < InputChannels ? m_in[size_t(channel)].fault : Fault::None;
}

} // namespace sim
