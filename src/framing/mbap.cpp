/*
 * Wraps RTU requests as MBAP frames and turns the gateway's byte stream back into RTU replies.
 * wrapRequest strips the CRC and hands the rest to frame; takeFrame cuts one frame off the front
 * of the stream, checks it against the request and computes a fresh CRC for the reply. The caller
 * keeps the stream between calls and calls again after a drop, since one call judges at most one
 * frame.
 */
#include "mbap.h"

#include "codec.h"

namespace mbap {

namespace {

quint16 wordAt(const QByteArray &b, qsizetype i) { return quint16(quint8(b.at(i)) << 8 | quint8(b.at(i + 1))); }

void appendWord(QByteArray &b, quint16 w)
{
    b.append(char(w >> 8));
    b.append(char(w & 0xFF));
}

} // namespace

QByteArray frame(quint16 transaction, quint8 unit, const QByteArray &pdu)
{
    QByteArray f;
    f.reserve(HeaderLength + pdu.size());
    appendWord(f, transaction);
    appendWord(f, 0);
    appendWord(f, quint16(1 + pdu.size()));
    f.append(char(unit));
    f.append(pdu);
    return f;
}

std::optional<QByteArray> wrapRequest(quint16 transaction, const QByteArray &rtu)
{
    // Station byte, at least a function code, two CRC bytes.
    if (rtu.size() < 4 || rtu.size() - 3 > MaxPduLength || !codec::CheckCRC(rtu, int(rtu.size())))
        return std::nullopt;
    // The three bytes left out are the station and the CRC: an 8-byte read request gives a 5-byte
    // PDU and a length field of 6.
    return frame(transaction, quint8(rtu.at(0)), rtu.mid(1, rtu.size() - 3));
}

QString dropText(Drop why)
{
    switch (why) {
    case Drop::OtherTransaction: return QStringLiteral("another transaction id");
    case Drop::OtherUnit: return QStringLiteral("another unit id");
    case Drop::BadLength: return QStringLiteral("length field does not match the data");
    case Drop::BadProtocol: return QStringLiteral("protocol id is not 0");
    case Drop::Cut: return QStringLiteral("frame cut short");
    }
    return {};
}

std::optional<int> pduLengthOf(const QByteArray &pdu)
{
    if (pdu.isEmpty())
        return std::nullopt;
    const quint8 function = quint8(pdu.at(0));
    if (function & 0x80)
        return 2;
    switch (function) {
    case 0x03:
    case 0x04:
        if (pdu.size() < 2)
            return std::nullopt;
        return 2 + quint8(pdu.at(1));
    case 0x06:
    case 0x10:
        return 5;
    default:
        return std::nullopt;
    }
}

Taken takeFrame(QByteArray &stream, quint16 transaction, quint8 unit)
{
    Taken t;
    if (stream.size() < LengthEnd)
        return t;
    const quint16 protocol = wordAt(stream, 2);
    const quint16 length = wordAt(stream, 4);
    // The header alone tells whether the stream can be followed.
    if (protocol != 0 || length < MinLengthField || length > MaxLengthField) {
        t.kind = Taken::Dropped;
        t.why = protocol != 0 ? Drop::BadProtocol : Drop::BadLength;
        t.frame = stream;
        stream.clear();
        return t;
    }
    // A length of 6 calls for 12 bytes in all. Until they are in, nothing is removed, so the next
    // call starts at the same header.
    if (stream.size() < LengthEnd + length)
        return t;
    t.frame = stream.left(LengthEnd + length);
    stream.remove(0, LengthEnd + length);
    const quint8 from = quint8(t.frame.at(6));
    const QByteArray pdu = t.frame.mid(HeaderLength);
    // Dropped stands until every check has passed. The frame is already off the stream, so a late
    // reply cannot block the one behind it.
    t.kind = Taken::Dropped;
    if (wordAt(t.frame, 0) != transaction) {
        t.why = Drop::OtherTransaction;
    } else if (unit != 0 && from != unit) {
        t.why = Drop::OtherUnit;
    } else if (const auto expected = pduLengthOf(pdu); expected && *expected != pdu.size()) {
        // A read reply with byte count 2 has a 4-byte PDU: a length field of 5 passes, 6 ends
        // here.
        t.why = Drop::BadLength;
    } else {
        t.kind = Taken::Reply;
        QByteArray rtu;
        // The unit that answered, which can differ from the one asked when that was 0.
        rtu.append(char(from));
        rtu.append(pdu);
        quint8 low = 0, high = 0;
        codec::GetCRC(rtu, int(rtu.size()), low, high);
        rtu.append(char(low));
        rtu.append(char(high));
        t.rtu = rtu;
    }
    return t;
}

} // namespace mbap
