/*
 * Converts between hex text and bytes, and closes frames with a checksum or tests it. GetCRC does
 * the arithmetic for CheckCRC, withCrc and frameFromHexText, so the order of the two checksum
 * bytes must stay the same in all three. frameFromHexText first parses its text with
 * GetByteArrForHexString and passes that failure on. Bad input comes back as an empty optional or
 * false, not as an exception.
 */
#include "codec.h"

#include <QStringList>

namespace codec {

// Compares code units, so only ASCII digits and letters count. The -1 must be tested before the
// result goes into a sum.
static int hexDigit(QChar ch)
{
    const ushort c = ch.unicode();
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QByteArray> GetByteArrForHexString(const QString &inHexString, const QString &delimiter)
{
    // Only spaces are trimmed: a tab or line break is no part of any text the console composes.
    qsizetype first = 0;
    qsizetype last = inHexString.size();
    while (first < last && inHexString.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && inHexString.at(last - 1) == QLatin1Char(' '))
        --last;
    const QString trimmed = inHexString.mid(first, last - first);
    if (trimmed.isEmpty() || delimiter.isEmpty())
        return std::nullopt;

    // Empty parts are kept so that a doubled delimiter shows up as an empty piece and fails the
    // whole text.
    const QStringList pieces = trimmed.split(delimiter, Qt::KeepEmptyParts, Qt::CaseSensitive);
    QByteArray out;
    out.reserve(pieces.size());
    for (const QString &piece : pieces) {
        if (piece.isEmpty())
            return std::nullopt;
        unsigned value = 0;
        for (const QChar ch : piece) {
            const int digit = hexDigit(ch);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + unsigned(digit);
            // Tested after each digit, so value stays below 4096 and cannot overflow however long
            // the piece is: "0001" gives 1, "100" stops at 256.
            if (value > 255)
                return std::nullopt;
        }
        out.append(char(value));
    }
    return out;
}

bool GetCRC(const QByteArray &data, int nums, quint8 &crcL, quint8 &crcH)
{
    if (nums < 0 || nums > data.size())
        return false;
    quint32 acc = 0xFFFF;
    for (int i = 0; i < nums; ++i) {
        acc ^= quint8(data.at(i));
        for (int bit = 0; bit < 8; ++bit) {
            if (acc & 1u)
                acc = (acc >> 1) ^ 0xA001u;
            else
                acc >>= 1;
        }
    }
    // The register starts at 16 bits and is only shifted right or XORed with 16-bit values, so
    // both halves fit a byte.
    crcL = quint8(acc % 256);
    crcH = quint8(acc / 256);
    return true;
}

bool CheckCRC(const QByteArray &data, int nums)
{
    if (nums < 3 || nums > data.size())
        return false;
    quint8 lo = 0, hi = 0;
    GetCRC(data, nums - 2, lo, hi);
    return lo == quint8(data.at(nums - 2)) && hi == quint8(data.at(nums - 1));
}

QString GetHEXString(const QByteArray &bData)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    if (bData.isEmpty())
        return out;
    // Two digits and a space per byte, less the last space: 3 bytes take 8 characters.
    out.reserve(bData.size() * 3 - 1);
    for (qsizetype i = 0; i < bData.size(); ++i) {
        if (i)
            out.append(QLatin1Char(' '));
        const quint8 b = quint8(bData.at(i));
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 0x0F]));
    }
    return out;
}

std::optional<QVector<qint32>> initArr_Long(const QString &sArr)
{
    // An empty text splits into one empty piece, which is no number, so it fails; so does "300,".
    const QStringList pieces = sArr.split(QLatin1Char(','), Qt::KeepEmptyParts);
    QVector<qint32> out;
    out.reserve(pieces.size());
    for (const QString &piece : pieces) {
        bool ok = false;
        const int v = piece.toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
        out.append(v);
    }
    return out;
}

std::optional<QByteArray> frameFromHexText(const QString &text)
{
    auto bytes = GetByteArrForHexString(text, QStringLiteral(" "));
    if (!bytes)
        return std::nullopt;
    // The length is taken before the array grows, so the CRC covers the text's bytes and not the
    // two new ones.
    const int n = int(bytes->size());
    bytes->resize(n + 2);
    quint8 lo = 0, hi = 0;
    GetCRC(*bytes, n, lo, hi);
    (*bytes)[n] = char(lo);
    (*bytes)[n + 1] = char(hi);
    return bytes;
}

QByteArray withCrc(const QByteArray &body)
{
    QByteArray frame = body;
    quint8 lo = 0, hi = 0;
    GetCRC(frame, int(frame.size()), lo, hi);
    frame.append(char(lo));
    frame.append(char(hi));
    return frame;
}

} // namespace codec
