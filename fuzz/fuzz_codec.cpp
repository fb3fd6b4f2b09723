// The frame codec on arbitrary text and bytes: no crash, and what it prints it reads back.

#include "codec.h"
#include "fuzzcheck.h"

#include <QStringList>

#include <array>

namespace {

// A second CRC-16/MODBUS, table-driven, as the oracle for the codec's bitwise one.
quint16 referenceCrc(const QByteArray &data, int n)
{
    // Built on the first call and kept for the rest of the run. Entry i is what eight shifts of
    // the bitwise algorithm make of the byte i, so entry 1 is 0xC0C1.
    static const auto table = [] {
        std::array<quint16, 256> t{};
        for (int i = 0; i < 256; ++i) {
            quint16 c = quint16(i);
            for (int b = 0; b < 8; ++b)
                c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
            t[size_t(i)] = c;
        }
        return t;
    }();
    // With n = 0 the loop is skipped and 0xFFFF comes back. n must not exceed data.size(), which
    // both callers check before they get here.
    quint16 crc = 0xFFFF;
    for (int i = 0; i < n; ++i)
        crc = quint16((crc >> 8) ^ table[(crc ^ quint8(data.at(i))) & 0xFF]);
    return crc;
}

void checkText(const QString &text, const QString &delimiter)
{
    const auto bytes = codec::GetByteArrForHexString(text, delimiter);
    if (bytes) {
        FUZZ_CHECK(!bytes->isEmpty());
        const QString printed = codec::GetHEXString(*bytes);
        // Two digits a byte and one separator between neighbours: three bytes print as 8
        // characters, 3 * 3 - 1.
        FUZZ_CHECK(printed.size() == bytes->size() * 3 - 1);
        const auto again = codec::GetByteArrForHexString(printed, QStringLiteral(" "));
        FUZZ_CHECK(again && *again == *bytes);
    }
    // frameFromHexText takes no delimiter, so its verdict can be compared with the parse above
    // only when that parse split on a space too.
    if (delimiter != QStringLiteral(" "))
        return;
    const auto frame = codec::frameFromHexText(text);
    FUZZ_CHECK(frame.has_value() == bytes.has_value());
    if (frame) {
        FUZZ_CHECK(frame->size() == bytes->size() + 2);
        FUZZ_CHECK(frame->left(bytes->size()) == *bytes);
        FUZZ_CHECK(codec::CheckCRC(*frame, int(frame->size())));
        // The CRC covers the payload without the two bytes appended to it, which follow low byte
        // first.
        const quint16 crc = referenceCrc(*frame, int(bytes->size()));
        FUZZ_CHECK(quint8(frame->at(bytes->size())) == (crc & 0xFF));
        FUZZ_CHECK(quint8(frame->at(bytes->size() + 1)) == (crc >> 8));
    }
}

void checkBytes(const QByteArray &raw, int nums)
{
    const QString printed = codec::GetHEXString(raw);
    if (raw.isEmpty()) {
        FUZZ_CHECK(printed.isEmpty());
    } else {
        const auto back = codec::GetByteArrForHexString(printed, QStringLiteral(" "));
        FUZZ_CHECK(back && *back == raw);
    }
    // Marker values: a refused length must leave both outputs as they were, which the else branch
    // below checks.
    quint8 lo = 0x5A, hi = 0xA5;
    const bool computed = codec::GetCRC(raw, nums, lo, hi);
    FUZZ_CHECK(computed == (nums >= 0 && nums <= raw.size()));
    if (computed) {
        const quint16 crc = referenceCrc(raw, nums);
        FUZZ_CHECK(lo == (crc & 0xFF) && hi == (crc >> 8));
    } else {
        FUZZ_CHECK(lo == 0x5A && hi == 0xA5);
    }
    const bool ok = codec::CheckCRC(raw, nums);
    // A frame needs at least one payload byte before its two CRC bytes, whereas GetCRC accepts a
    // length of 0.
    if (nums < 3 || nums > raw.size()) {
        FUZZ_CHECK(!ok);
    } else {
        const quint16 crc = referenceCrc(raw, nums - 2);
        FUZZ_CHECK(ok == (quint8(raw.at(nums - 2)) == (crc & 0xFF) && quint8(raw.at(nums - 1)) == (crc >> 8)));
    }
}

void checkList(const QString &text)
{
    const auto list = codec::initArr_Long(text);
    if (!list)
        return;
    // Two commas must give three values, so an accepted list cannot have dropped an empty piece.
    FUZZ_CHECK(list->size() == text.count(QLatin1Char(',')) + 1);
    QStringList pieces;
    for (qint32 v : *list)
        pieces.append(QString::number(v));
    const auto again = codec::initArr_Long(pieces.join(QLatin1Char(',')));
    FUZZ_CHECK(again && *again == *list);
}

} // namespace

// Input: one mode byte, then the rest as text (Latin-1, so every byte is one character) and as
// raw bytes. The mode's low bits pick a delimiter other than " " now and then and a CRC length
// around the data's own.
int fuzz_codec(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString text = QString::fromLatin1(rest);

    QString delimiter = QStringLiteral(" ");
    if ((mode & 0x03) == 0x03 && !rest.isEmpty())
        delimiter = QString(QLatin1Char(rest.at(0)));
    checkText(text, delimiter);
    // Decoding as UTF-8 can yield characters above U+00FF, which the Latin-1 text never holds.
    checkText(QString::fromUtf8(rest), QStringLiteral(" "));
    // The high four bits shift the length by -8 to +7: 0x80 gives the exact size, and short input
    // can make it negative.
    const int nums = int(rest.size()) + int(mode >> 4) - 8;
    checkBytes(rest, nums);
    checkBytes(rest, int(rest.size()));
    checkList(text);
    return 0;
}
