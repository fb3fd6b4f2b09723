/*
 * Works out frame lengths from function codes and searches received bytes for the reply to a
 * request. findReply tries the offsets in turn: frameLengthAt sizes a candidate from its header,
 * the CRC confirms it, then the station byte, the exception bit and mismatch decide whether it
 * answers. Nothing is kept between calls, so findReply must be given everything received since the
 * request each time.
 */
#include "rtuframing.h"

#include "codec.h"

namespace master {

namespace {

quint8 byteAt(const QByteArray &b, qsizetype i) { return quint8(b.at(i)); }

// High byte first; the caller makes sure that i + 1 lies inside the array.
quint16 wordAt(const QByteArray &b, qsizetype i) { return quint16(byteAt(b, i) << 8 | byteAt(b, i + 1)); }

// Length of the reply frame that starts at `at`, from its own header, for the functions the
// master speaks (03, 04, 06, 10 and exceptions); 0 when the function tells no length, -1 when
// the header is not all in yet.
int frameLengthAt(const QByteArray &b, qsizetype at)
{
    if (at + 1 >= b.size())
        return -1;
    const quint8 function = byteAt(b, at + 1);
    // Narrower than replyLength, which would also give lengths for 01, 02, 05 and 0F.
    if (!(function & 0x80) && function != 0x03 && function != 0x04 && function != 0x06 && function != 0x10)
        return 0;
    // Three bytes are enough, since a read's byte count is the third; with only two in,
    // replyLength gives 0, which becomes -1 here.
    const int length = replyLength(b.mid(at, 3));
    return length > 0 ? length : -1;
}

// Why a sound frame of the station does not answer the request; empty when it does.
QString mismatch(const QByteArray &frame, const QByteArray &request)
{
    const quint8 function = byteAt(request, 1);
    if (byteAt(frame, 1) != function)
        return QStringLiteral("function %1 in the reply to function %2")
            .arg(byteAt(frame, 1), 2, 16, QLatin1Char('0'))
            .arg(function, 2, 16, QLatin1Char('0'));
    if (function == 0x03 || function == 0x04) {
        // Bytes 4 and 5 hold the quantity, so a read request must have at least six bytes; 3
        // registers call for a byte count of 6.
        const int quantity = wordAt(request, 4);
        if (byteAt(frame, 2) != 2 * quantity)
            return QStringLiteral("%1 data bytes for %2 registers").arg(byteAt(frame, 2)).arg(quantity);
        return {};
    }
    if (function == 0x06 && frame.left(6) != request.left(6))
        return QStringLiteral("the echo differs from the value written");
    // Bytes 2 to 5 are the start register and the quantity; the reply carries no data to compare.
    if (function == 0x10 && frame.mid(2, 4) != request.mid(2, 4))
        return QStringLiteral("the echo names other registers");
    return {};
}

} // namespace

QByteArray requestFrame(quint8 station, const QByteArray &pdu)
{
    QByteArray frame;
    frame.append(char(station));
    frame.append(pdu);
    return codec::withCrc(frame);
}

int expectedReplyLength(const QByteArray &request)
{
    if (request.size() < 6)
        return 0;
    switch (byteAt(request, 1)) {
    case 0x01:
    case 0x02:
        // Adding 7 rounds up to whole bytes: 10 coils need 2 data bytes, a reply of 7.
        return 5 + (wordAt(request, 4) + 7) / 8;
    case 0x03:
    case 0x04:
        return 5 + 2 * wordAt(request, 4);
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
        return 8;
    default:
        return 0;
    }
}

int expectedRequestLength(const QByteArray &request)
{
    if (request.size() < 2)
        return 0;
    switch (byteAt(request, 1)) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
        return 8;
    case 0x0F:
    case 0x10:
        // The byte count is byte 6, hence the seven bytes needed: 2 registers give a count of 4
        // and a length of 13.
        return request.size() < 7 ? 0 : 9 + byteAt(request, 6);
    default:
        return 0;
    }
}

int replyLength(const QByteArray &reply)
{
    if (reply.size() < 2)
        return 0;
    const quint8 function = byteAt(reply, 1);
    // Tested before the switch, where a code such as 0x83 would fall to the default and give 0.
    if (function & 0x80)
        return ExceptionReplyLength;
    switch (function) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
        return reply.size() < 3 ? 0 : 5 + byteAt(reply, 2);
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
        return 8;
    default:
        return 0;
    }
}

bool requestComplete(const QByteArray &frame)
{
    const int length = expectedRequestLength(frame);
    return length > 0 && frame.size() == length && codec::CheckCRC(frame, length);
}

Found findReply(const QByteArray &received, const QByteArray &request)
{
    Found refused;
    if (request.size() < 2)
        return {};
    const quint8 station = byteAt(request, 0);
    const quint8 function = byteAt(request, 1);
    int foreign = 0;
    for (qsizetype at = 0; at < received.size(); ++at) {
        const int length = frameLengthAt(received, at);
        // Noise can pass for a header, so a bad length skips one offset and does not end the
        // search; a byte count of 255 would make 260 bytes, over the limit.
        if (length <= 0 || length > MaxFrameLength || at + length > received.size())
            continue; // not all in yet, or no frame of a function the master speaks
        const QByteArray frame = received.mid(at, length);
        if (!codec::CheckCRC(frame, int(frame.size())))
            continue; // noise
        if (station != 0 && byteAt(frame, 0) != station) {
            ++foreign; // another station's frame: not this reply, but worth reporting
            continue;
        }
        const quint8 got = byteAt(frame, 1);
        if (got & 0x80) {
            // Without its top bit the code names the function refused: 0x83 answers a request of
            // function 03.
            if ((got & 0x7F) == function) {
                Found f;
                f.kind = Found::Exception;
                f.frame = frame;
                f.exceptionCode = byteAt(frame, 2);
                f.foreign = foreign;
                return f;
            }
            // The first refusal is kept and the search goes on, because a matching reply further
            // along takes precedence over it.
            if (refused.kind == Found::Incomplete) {
                refused.kind = Found::Refused;
                refused.frame = frame;
                refused.why = QStringLiteral("an exception to function %1").arg(got & 0x7F, 2, 16, QLatin1Char('0'));
            }
            continue;
        }
        const QString why = mismatch(frame, request);
        if (why.isEmpty()) {
            Found f;
            f.kind = Found::Reply;
            f.frame = frame;
            f.foreign = foreign;
            return f;
        }
        if (refused.kind == Found::Incomplete) {
            refused.kind = Found::Refused;
            refused.frame = frame;
            refused.why = why;
        }
    }
    // Set here for both outcomes, so that foreign frames are reported even when the result is
    // Incomplete.
    refused.foreign = foreign;
    return refused;
}

} // namespace master
