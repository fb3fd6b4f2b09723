#include "module.h"

#include <QCoreApplication>

#include <array>
#include <cmath>
#include <limits>

namespace module {

namespace {

constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;

// The typed number, which must be whole and fit 32 signed bits.
std::optional<qint32> wholeInt32(const QString &text)
{
    const auto v = numberFromText(text);
    // The range test comes before the cast because converting a double outside qint32 is
    // undefined. "3.0" passes as 3, "3.5" is refused.
    if (!v || std::trunc(*v) != *v || *v < kInt32Min || *v > kInt32Max)
        return std::nullopt;
    return qint32(*v);
}

// Typed text rounded to a whole number within lo..hi, or the refusal naming that range.
Checked<qint64> wholeWithin(const QString &text, qint64 lo, qint64 hi)
{
    const auto v = numberFromText(text);
    if (!v)
        return Checked<qint64>::refuse(kNotANumber);
    // Rounding comes before the range test, so with an upper bound of 32767 the text "32767.4" is
    // accepted and "32767.5" becomes 32768 and is refused.
    const qint64 n = roundHalfEven(*v);
    if (n < lo || n > hi)
        return Checked<qint64>::refuse(outOfRangeText(QString::number(lo), QString::number(hi)));
    return Checked<qint64>::accept(n);
}

// The low 16 bits of n: a negative n becomes its two's complement.
Checked<quint16> toWord(const Checked<qint64> &n, qint64 factor = 1)
{
    if (!n.ok())
        return Checked<quint16>::refuse(n.refusal);
    // The factor is applied before the mask, so the caller's range must leave room for it: -3276
    // with factor 10 is -32760, stored as 0x8008.
    return Checked<quint16>::accept(quint16((*n.value * factor) & 0xFFFF));
}

// Pairs a list position with a device code; both lookup directions search the same table, so they
// can't disagree.
struct SensorType
{
    quint8 listIndex;
    quint8 code;
};

constexpr std::array<SensorType, 10> kSensorTypes{{
    {0, 0x00}, // PT100
    {1, 0x01}, // PT1000
    {2, 0x10}, // K
    {3, 0x11}, // J
    {4, 0x12}, // R
    {5, 0x13}, // S
    {6, 0x14}, // T
    {7, 0x15}, // E
    {8, 0x16}, // B
    {9, 0x17}, // N
}};

// Range codes in list order: 0~5V, 1~5V, 0~10V, 2~10V, 0~20mA, 4~20mA.
constexpr std::array<quint8, 6> kRangeCodes{0x2A, 0x2C, 0x2D, 0x2F, 0x40, 0x42};

// QIRELL marker counts, tested before any scaling.
constexpr quint16 kOpenCircuit = 0x7FF0;
constexpr quint16 kOverRangeOrShort = 0x7FFF;

// Protocol 1 ranges that start at 0 carry an offset: a count of 32767 is zero.
double p1Value(quint16 x, int rangeIndex)
{
    // The subtraction is signed, so counts below 32767 give negative values. With factor 5, count
    // 65535 gives exactly 5 and count 0 gives about -5.
    const auto offset = [x](int factor) { return double((int(x) - 32767) * factor) / 32768; };
    switch (rangeIndex) {
    case 0: return offset(5);
    case 1: return x * 4.0 / 65535 + 1;
    case 2: return offset(10);
    case 3: return x * 8.0 / 65535 + 2;
    case 4: return offset(20);
    default: return x * 16.0 / 65535 + 4;
    }
}

// The full count span 0..65535 covers the range linearly. The default branch is index 5, which
// holds only because rawReadingText has already rejected other indexes.
double p2Value(quint16 x, int rangeIndex)
{
    switch (rangeIndex) {
    case 0: return x * 5.0 / 65535;
    case 1: return x * 4.0 / 65535 + 1;
    case 2: return x * 10.0 / 65535;
    case 3: return x * 8.0 / 65535 + 2;
    case 4: return x * 20.0 / 65535;
    default: return x * 16.0 / 65535 + 4;
    }
}

// Each range has its own count for its top: 50000 for indexes 0 and 1, 10000 for 2 and 3, 20000
// for 4 and 5. Larger counts are not clamped and read above the top.
double qirellValue(quint16 x, int rangeIndex)
{
    switch (rangeIndex) {
    case 0: return x / 10000.0;
    case 1: return x * 4.0 / 50000 + 1;
    case 2: return x / 1000.0;
    case 3: return x * 8.0 / 10000 + 2;
    case 4: return x / 1000.0;
    default: return x * 16.0 / 20000 + 4;
    }
}

// The marker a QIRELL count stands for on a range, or an empty text. Only the ranges with a
// live zero (1~5V, 2~10V, 4~20mA) report an open loop and an over-range or short circuit.
QString qirellMarker(quint16 x, int rangeIndex)
{
    // On the other ranges the marker counts are ordinary values: 32767 at index 0 reads 3.277 V.
    if (rangeIndex != 1 && rangeIndex != 3 && rangeIndex != 5)
        return {};
    if (x == kOpenCircuit)
        return QCoreApplication::translate("module", "开路");
    if (x == kOverRangeOrShort)
        return rangeIndex == 5 ? QCoreApplication::translate("module", "短路") : QCoreApplication::translate("module", "超限");
    return {};
}

} // namespace

QString outOfRangeText(const QString &lo, const QString &hi)
{
    return QCoreApplication::translate("module", "数据超范围（%1~%2）").arg(lo, hi);
}

// The mask makes negative input usable, -1 giving "FF", and lets callers pass a wider number to
// get its low byte.
QString hexByte(qint64 x)
{
    return QStringLiteral("%1").arg(x & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// The last two bytes, where a Modbus RTU frame carries its CRC, are never returned as data. In a
// 7-byte frame the valid indexes are 0..4; a frame of two bytes or fewer has none.
std::optional<quint8> replyByte(const QByteArray &frame, int i)
{
    if (i < 0 || i >= frame.size() - 2)
        return std::nullopt;
    return quint8(frame.at(i));
}

std::optional<quint16> replyWord(const QByteArray &frame, int i)
{
    const auto hi = replyByte(frame, i), lo = replyByte(frame, i + 1);
    if (!hi || !lo)
        return std::nullopt;
    return quint16(*hi << 8 | *lo);
}

QString wordHex(quint16 word)
{
    return hexByte(word >> 8) + QLatin1Char(' ') + hexByte(word);
}

QString reg(int base, int offset)
{
    // Widening first keeps the sum from overflowing int. The carry reaches the high byte: 0x00FF
    // plus 1 gives "01 00".
    const qint64 r = qint64(base) + offset;
    return hexByte(r >> 8) + QLatin1Char(' ') + hexByte(r);
}

std::optional<double> numberFromText(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok); // C locale, spaces around the number ignored
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

qint64 roundHalfEven(double v)
{
    if (std::isnan(v))
        return 0;
    double r = std::round(v); // halves away from zero
    // Halving, rounding and doubling lands a tie on the even neighbour: 2.5 gives 2 * round(1.25)
    // = 2, and 3.5 gives 2 * round(1.75) = 4.
    if (std::fabs(v - std::trunc(v)) == 0.5)
        r = 2.0 * std::round(v / 2.0);
    // 2^63 is exact in double; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (r >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (r < -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(r);
}

Checked<QString> slaveAddrByte(const QString &text)
{
    const auto v = wholeInt32(text);
    if (!v)
        return Checked<QString>::refuse(kSlaveaddrNotWhole);
    // Only the low byte is kept, so 300 gives "2C"; stationAddressValue keeps both bytes and gives
    // "01 2C".
    return Checked<QString>::accept(hexByte(*v));
}

Checked<QString> stationAddressValue(const QString &text)
{
    const auto v = wholeInt32(text);
    if (!v)
        return Checked<QString>::refuse(kNotANumber);
    // C++ division truncates and the remainder keeps the sign, as the module expects.
    return Checked<QString>::accept(hexByte(*v / 256) + QLatin1Char(' ') + hexByte(*v % 256));
}

Checked<quint16> signedWord(const QString &text)
{
    return toWord(wholeWithin(text, -32768, 32767));
}

Checked<quint16> calibrationWord(const QString &text)
{
    const auto v = numberFromText(text);
    if (!v)
        return Checked<quint16>::refuse(kNotANumber);
    // Unlike wholeWithin, the range is tested before rounding, so "127.4" is refused.
    if (*v < -128 || *v > 127)
        return Checked<quint16>::refuse(outOfRangeText(QStringLiteral("-128"), QStringLiteral("127")));
    return toWord(Checked<qint64>::accept(roundHalfEven(*v)));
}

Checked<quint16> limitWord(const QString &text)
{
    // Rounding happens in whole units before scaling: "12.5" becomes 12, then 120. The bound 3276
    // is the largest whose tenfold still fits a signed word.
    return toWord(wholeWithin(text, -3276, 3276), 10);
}

int fullScale(Unit unit)
{
    return unit == Unit::Milliamps ? 20 : 10;
}

Checked<quint16> physicalWord(const QString &text, int countsFullScale, Unit unit)
{
    const auto v = numberFromText(text);
    if (!v)
        return Checked<quint16>::refuse(kNotANumber);
    const int f = fullScale(unit);
    const qint64 n = roundHalfEven(*v * countsFullScale / f);
    // The test is on the rounded count, not the typed value. At 16000 counts in volts, "10" gives
    // 16000, and the highest value named in the refusal is 40.959. countsFullScale must be
    // positive, since the limit divides by it.
    if (n < 0 || n > 65535) {
        const double top = 65535.0 * f / countsFullScale;
        return Checked<quint16>::refuse(
            outOfRangeText(QStringLiteral("0"), QString::number(top, 'f', 3)));
    }
    return Checked<quint16>::accept(quint16(n));
}

Checked<quint16> rawWord(const QString &text)
{
    return toWord(wholeWithin(text, 0, 65535));
}

void byte_to_Integer(float &Nums, quint8 a, quint8 B)
{
    Nums = float(signedFromBytes(a, B));
}

qint16 signedFromBytes(quint8 hi, quint8 lo)
{
    // The bytes FF FE sum to 65534, above 32767, so 65536 is taken off and the result is -2.
    const int sum = hi * 256 + lo;
    return qint16(sum > 32767 ? sum - 65536 : sum);
}

quint16 unsignedFromBytes(quint8 hi, quint8 lo)
{
    return quint16(hi * 256 + lo);
}

QString physicalText(quint16 count, Unit unit)
{
    // The divisor is the read scale, whatever countsFullScale a write used, so a count must be
    // shown with the scale it was read in.
    return QString::number(double(count) * fullScale(unit) / kReadCounts, 'f', 4);
}

QString tenthsText(qint16 s)
{
    // The 'g' format drops trailing zeros, so 250 shows as "25" and 255 as "25.5"; seven digits
    // cover the whole qint16 range.
    return QString::number(float(s) / 10.0f, 'g', 7);
}

QString readingText(qint16 s)
{
    // The failure value is compared before scaling, otherwise it would print as an ordinary
    // number.
    return s == kFailedReading ? kFailedReadingText : tenthsText(s);
}

// An unknown index leaves outData untouched, so the caller must set a default first, as
// sensorTypeListIndex does for the reverse lookup.
void ListIndex_to_type(quint8 intype, quint8 &outData)
{
    for (const auto &t : kSensorTypes) {
        if (t.listIndex == intype) {
            outData = t.code;
            return;
        }
    }
}

void type_to_ListIndex(quint8 intype, quint8 &outData)
{
    for (const auto &t : kSensorTypes) {
        if (t.code == intype) {
            outData = t.listIndex;
            return;
        }
    }
}

int sensorTypeListIndex(quint8 code)
{
    quint8 index = 0; // unknown codes show "PT100"
    type_to_ListIndex(code, index);
    return index;
}

void Analog_ListIndex_to_type(quint8 intype, quint8 &outData)
{
    if (intype < kRangeCodes.size())
        outData = kRangeCodes[intype];
}

void Analog_type_to_ListIndex(quint8 intype, qint16 &outData)
{
    // An unknown code gives -1, unlike the sensor lookups, and rawReadingText answers that index
    // with no text.
    outData = -1;
    for (std::size_t i = 0; i < kRangeCodes.size(); ++i) {
        if (kRangeCodes[i] == intype)
            outData = qint16(i);
    }
}

QString analogUnit(int rangeIndex)
{
    if (rangeIndex >= 0 && rangeIndex <= 3)
        return QStringLiteral("V");
    if (rangeIndex >= 4 && rangeIndex <= 5)
        return QStringLiteral("mA");
    return {};
}

std::optional<AnalogSpan> analogSpan(int rangeIndex)
{
    static constexpr std::array<AnalogSpan, 6> spans{{
        {0, 5, false}, {1, 5, false}, {0, 10, false}, {2, 10, false}, {0, 20, true}, {4, 20, true},
    }};
    if (rangeIndex < 0 || rangeIndex >= int(spans.size()))
        return std::nullopt;
    return spans[size_t(rangeIndex)];
}

std::optional<QString> rawReadingText(RawProtocol protocol, quint16 x, int rangeIndex)
{
    // This check must come first, because the scaling functions treat any index they don't list as
    // 5.
    if (rangeIndex < 0 || rangeIndex >= int(kRangeCodes.size()))
        return std::nullopt;
    double v = 0;
    switch (protocol) {
    case RawProtocol::P1:
        v = p1Value(x, rangeIndex);
        break;
    case RawProtocol::P2:
        v = p2Value(x, rangeIndex);
        break;
    case RawProtocol::Qirell:
        // A marker is returned as it stands, without a unit, and its count never reaches the
        // scaling.
        if (const QString marker = qirellMarker(x, rangeIndex); !marker.isEmpty())
            return marker;
        v = qirellValue(x, rangeIndex);
        break;
    }
    QString text = QString::number(v, 'f', 3);
    // Small negative results round to a signed zero: protocol P1 at index 0 turns count 32766 into
    // about -0.00015, which shows as "0.000V".
    if (text == QLatin1String("-0.000"))
        text = QStringLiteral("0.000");
    return text + analogUnit(rangeIndex);
}

} // namespace module
