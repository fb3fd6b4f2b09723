#pragma once
// The module's value encodings: typed text -> request bytes, reply bytes -> display text, and the
// code tables of the sensor types and analog input ranges. Pure functions; no widgets, no port.
//
// Every byte that goes into a request is written as two upper-case hex digits of its low 8 bits,
// and every 16-bit number travels high byte first.
//
// Typed numbers: a decimal point '.', an optional sign, an optional exponent, spaces around the
// number allowed; they become whole numbers by rounding to the nearest, a half going to the even
// neighbour.
//
// Prompt texts with which a conversion refuses typed text (shown by the prompt box as they are):
//   not a number ................. "请先输入数值" CR LF                 (kNotANumber)
//   station address not whole .... "站地址须为整数" CR LF               (kSlaveaddrNotWhole)
//   outside a word's range ....... "数据超范围（LO~HI）", full-width parentheses, no line break,
//                                  e.g. "数据超范围（-128~127）", "数据超范围（-32768~32767）",
//                                  "数据超范围（-3276~3276）", "数据超范围（0~65535）",
//                                  "数据超范围（0~40.959）" (10 V scale at 16000 counts)

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>

namespace module {

// ---------------------------------------------------------------------------------------------
// Refusals

inline const QString kNotANumber = QString::fromUtf8(QT_TRANSLATE_NOOP("module", "请先输入数值\r\n"));
inline const QString kSlaveaddrNotWhole = QString::fromUtf8(QT_TRANSLATE_NOOP("module", "站地址须为整数\r\n"));

// "数据超范围（lo~hi）" as the prompt box shows it.
QString outOfRangeText(const QString &lo, const QString &hi);

// The outcome of converting typed text: the value, or the prompt text that refuses the text.
template <typename T>
struct Checked
{
    std::optional<T> value; // set when the text was accepted
    QString refusal;        // the prompt text when it was not

    static Checked accept(T v) { return {std::move(v), QString()}; }
    static Checked refuse(QString prompt) { return {std::nullopt, std::move(prompt)}; }
    bool ok() const { return value.has_value(); }
};

// ---------------------------------------------------------------------------------------------
// Bytes of a request

// Two upper-case hex digits of the low 8 bits of x: 300 -> "2C", -1 -> "FF", 10 -> "0A".
QString hexByte(qint64 x);

// "HH LL": the word high byte first, 0x3E80 -> "3E 80".
QString wordHex(quint16 word);

// "HH LL" of the register number base + offset, high byte first: reg(0x01A4, 1) -> "01 A5".
// offset is a channel's list position; the caller makes sure a channel was chosen.
QString reg(int base, int offset = 0);

// ---------------------------------------------------------------------------------------------
// Typed numbers

// The number typed in text; nothing for empty or blank text, "abc", "1,5", NaN or infinity.
std::optional<double> numberFromText(const QString &text);

// The nearest whole number, a half going to the even neighbour: 12.5 -> 12, 13.5 -> 14,
// -2.5 -> -2. Values beyond the 64-bit range saturate; NaN gives 0.
qint64 roundHalfEven(double v);

// ---------------------------------------------------------------------------------------------
// Station address

// The station address byte of every request from the text of `Slaveaddr`: two hex digits of the
// low 8 bits of the typed whole number ("0" -> "00", "255" -> "FF", "300" -> "2C", "-1" -> "FF").
// Refused with kSlaveaddrNotWhole unless the text is a number with no fraction ("1.0" is whole)
// within the 32-bit signed range.
Checked<QString> slaveAddrByte(const QString &text);

// The value "HH LL" written to the module's station address register from the text of
// `fhGPRSaddr`: two hex digits of v / 256 (truncating) and of v % 256 (the remainder keeps the
// sign of v), so 300 -> "01 2C", 65535 -> "FF FF", 70000 -> "11 70", -1 -> "00 FF". The module
// takes these two bytes as they are; the range the tooltip gives is not enforced.
// Refused with kNotANumber unless the text is a whole number within the 32-bit signed range.
Checked<QString> stationAddressValue(const QString &text);

// ---------------------------------------------------------------------------------------------
// Value words of a write (16-bit two's complement)

// Signed word: the typed number rounded, -32768..32767; 12.5 -> 0x000C, -1 -> 0xFFFF.
// Refusals: kNotANumber; outOfRange "（-32768~32767）".
Checked<quint16> signedWord(const QString &text);

// Full-scale calibration trim: the number as typed must lie within -128..127 before it is
// rounded (127.4 and -128.2 are refused, 126.6 gives 0x007F).
// Refusals: kNotANumber; "数据超范围（-128~127）".
Checked<quint16> calibrationWord(const QString &text);

// Limit held in tenths (output limits, physical range of an input channel): the typed number is
// rounded first, so its own decimals are lost, then multiplied by 10: 12.3 -> 120, 13.5 -> 140,
// -30 -> -300 (0xFED4). The whole number must lie within -3276..3276 for its tenfold to fit.
// Refusals: kNotANumber; "数据超范围（-3276~3276）".
Checked<quint16> limitWord(const QString &text);

// Unit of the output value and power-up value fields (`V_OR_I` clear: volts, ticked: milliamps).
enum class Unit { Volts, Milliamps };

// Full-scale divisor F of a unit: 10 for volts, 20 for milliamps.
int fullScale(Unit unit);

// Counts to full scale K.
constexpr int kOutputWriteCounts = 16000;  // physical write of the output value
constexpr int kPowerUpWriteCounts = 4000;  // physical write of the power-up value
constexpr int kReadCounts = 4000;          // physical read of either register

// Physical word: n = roundHalfEven(v * K / F), which must lie within 0..65535.
// 10 V at K 16000 -> 16000 (0x3E80); 4 mA at K 16000 -> 3200; 20 mA at K 4000 -> 4000.
// Refusals: kNotANumber; the range of the typed physical value that fits, to three decimals,
// e.g. "数据超范围（0~40.959）" (volts, K 16000), "数据超范围（0~327.675）" (milliamps, K 4000).
Checked<quint16> physicalWord(const QString &text, int countsFullScale, Unit unit);

// Raw word: the typed count rounded, 0..65535. Refusals: kNotANumber; "数据超范围（0~65535）".
Checked<quint16> rawWord(const QString &text);

// ---------------------------------------------------------------------------------------------
// Reply values

// A reply frame as the branches read it: address, function, then the data, then two CRC bytes.
// The data byte at position i, or the word at i, i + 1 (high byte first); nothing where a
// position is not in the data (the CRC bytes are not data): a reply too short for a position
// gives nothing for it rather than a value taken from its CRC.
std::optional<quint8> replyByte(const QByteArray &frame, int i);
std::optional<quint16> replyWord(const QByteArray &frame, int i);

// Nums := a * 256 + B, less 65536 when that exceeds 32767: the signed 16-bit value of a high byte
// `a` and a low byte `B`.
void byte_to_Integer(float &Nums, quint8 a, quint8 B);

// The same value as a plain integer: F8 00 -> -2048.
qint16 signedFromBytes(quint8 hi, quint8 lo);

// The unsigned count of two reply bytes: 3E 80 -> 16000.
quint16 unsignedFromBytes(quint8 hi, quint8 lo);

// A register count shown in physical units: x * F / 4000 (multiplied first, in double), four
// decimals: 16000 volts -> "40.0000", 4000 milliamps -> "20.0000".
QString physicalText(quint16 count, Unit unit);

// A value held in tenths: s / 10 in single precision, up to seven significant digits, no
// trailing zeros and no point for whole numbers: 1234 -> "123.4", -300 -> "-30", -5 -> "-0.5".
QString tenthsText(qint16 s);

// Marker of a failed reading (bytes F8 00) and the text the reading boxes show for it.
constexpr qint16 kFailedReading = -2048;
inline const QString kFailedReadingText = QString::fromUtf8(QT_TRANSLATE_NOOP("module", "错误"));

// A channel reading or the module temperature: "错误" for -2048, else tenthsText.
QString readingText(qint16 s);

// ---------------------------------------------------------------------------------------------
// Sensor input type (list `Array_type`)

// List position -> type code (0 "PT100" 0x00, 1 "PT1000" 0x01, 2 "K" 0x10 ... 9 "N" 0x17).
// outData is left unchanged for a position not in the table.
void ListIndex_to_type(quint8 intype, quint8 &outData);

// Type code -> list position; outData is left unchanged for a code not in the table.
void type_to_ListIndex(quint8 intype, quint8 &outData);

// The position a type code read from the module selects: a code not in the table shows
// position 0, "PT100".
int sensorTypeListIndex(quint8 code);

// ---------------------------------------------------------------------------------------------
// Analog input range (list `Analog_type1`) and raw readings

// List position -> range code (0 "0~5V" 0x2A, 1 "1~5V" 0x2C, 2 "0~10V" 0x2D, 3 "2~10V" 0x2F,
// 4 "0~20mA" 0x40, 5 "4~20mA" 0x42); outData is left unchanged for any other position.
void Analog_ListIndex_to_type(quint8 intype, quint8 &outData);

// Range code -> list position, -1 for a code not in the table.
void Analog_type_to_ListIndex(quint8 intype, qint16 &outData);

// Unit shown for a range position: "V" for 0..3, "mA" for 4..5, empty otherwise.
QString analogUnit(int rangeIndex);

// The signal a range position spans: 0~5V is 0..5 V, 4~20mA is 4..20 mA. Nothing for a position
// outside 0..5.
struct AnalogSpan
{
    double low;
    double high;
    bool milliamps; // a current range; else a voltage range
};
std::optional<AnalogSpan> analogSpan(int rangeIndex);

// Register layouts of a raw reading.
enum class RawProtocol { P1 = 1, P2 = 2, Qirell = 3 };

// The text of `MAV` for a raw count x read under `protocol` with the range at list position
// rangeIndex: a QIRELL marker ("开路" for 0x7FF0, "超限" or "短路" for 0x7FFF on the ranges that
// report them), or the value with three decimals followed directly by the unit ("4.000mA").
// Three decimals are taken from the exact binary value, an exact half going away from zero;
// a value that rounds to zero shows "0.000", never "-0.000".
// Nothing for a rangeIndex outside 0..5 (no range selected): `MAV` is then left as it is.
std::optional<QString> rawReadingText(RawProtocol protocol, quint16 x, int rangeIndex);

} // namespace module
