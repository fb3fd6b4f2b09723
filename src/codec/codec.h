#pragma once
// Frame codec: hex text <-> bytes, CRC-16/MODBUS and the number-list parser.
// Stateless; touches no window and no port.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <optional>

namespace codec {

// Bytes of a hex text such as "01 03 00 1E 00 01". Outer spaces are removed, the rest is split at
// every occurrence of `delimiter`; each piece must be 1 or more hex digits worth 0..255.
// Fails, and returns nothing, when any piece cannot be converted (never a partial result).
std::optional<QByteArray> GetByteArrForHexString(const QString &inHexString,
                                                 const QString &delimiter = QStringLiteral(" "));

// CRC-16/MODBUS over the first `nums` bytes of `data` (polynomial 0xA001 reflected, start 0xFFFF),
// computed bit by bit. Returns false, and leaves crcL/crcH alone, when `nums` is negative or
// larger than `data`.
bool GetCRC(const QByteArray &data, int nums, quint8 &crcL, quint8 &crcH);

// True when the last two of the first `nums` bytes are the CRC (low byte first) of the bytes
// before them. Fewer than 3 bytes, or `nums` beyond the data, is a failed check.
bool CheckCRC(const QByteArray &data, int nums);

// "00 0A FF": two upper-case digits per byte, single spaces, no outer space.
QString GetHEXString(const QByteArray &bData);

// "300,600,1200" -> {300, 600, 1200}. Fails, and returns nothing, on any piece that is not a
// decimal 32-bit number.
std::optional<QVector<qint32>> initArr_Long(const QString &sArr);

// `body` with its CRC appended, low byte first: withCrc(01 03 00 1E 00 01) = ... E4 0C.
QByteArray withCrc(const QByteArray &body);

// The frame for a request text: its bytes with the CRC appended, low byte first.
// Fails, and returns nothing, on text that GetByteArrForHexString cannot convert.
std::optional<QByteArray> frameFromHexText(const QString &text);

} // namespace codec
