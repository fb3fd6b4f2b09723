// The master's reply finder on arbitrary bytes after a request the input describes: no crash; a
// reply it takes is a sound frame of the station that answers the request; and the true reply
// after any noise is always found. A module cutting the request off its line cuts it whole,
// whatever follows it.

#include "codec.h"
#include "fuzzcheck.h"
#include "rtuframing.h"

using codec::withCrc;

int fuzz_framer(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    const quint8 station = in.byte();
    static const quint8 functions[] = {0x03, 0x04, 0x06, 0x10};
    const quint8 function = functions[in.byte() % 4];
    const quint16 address = in.word();
    const quint16 quantity = quint16(1 + in.byte() % 125);
    QByteArray pdu;
    pdu.append(char(function));
    pdu.append(char(address >> 8));
    pdu.append(char(address & 0xFF));
    if (function == 0x06) {
        pdu.append(char(in.byte()));
        pdu.append(char(in.byte()));
    } else {
        pdu.append(char(quantity >> 8));
        pdu.append(char(quantity & 0xFF));
    }
    if (function == 0x10) {
        pdu.append(char(quantity * 2));
        for (int i = 0; i < quantity * 2; ++i)
            pdu.append(char(i));
    }
    const QByteArray request = master::requestFrame(station, pdu);
    const QByteArray noise(reinterpret_cast<const char *>(data + in.pos), qsizetype(in.left()));

    FUZZ_CHECK(master::requestComplete(request));
    for (qsizetype k = 0; k < request.size(); ++k)
        FUZZ_CHECK(!master::requestComplete(request.left(k)));
    FUZZ_CHECK(master::expectedRequestLength(request + noise) == request.size());

    const master::Found f = master::findReply(noise, request);
    if (f.kind != master::Found::Incomplete) {
        FUZZ_CHECK(noise.contains(f.frame));
        FUZZ_CHECK(codec::CheckCRC(f.frame, int(f.frame.size())));
        // A broadcast's reply may carry any station byte; any other reply is the station's.
        FUZZ_CHECK(station == 0 || quint8(f.frame.at(0)) == station);
    }
    if (f.kind == master::Found::Reply)
        FUZZ_CHECK(f.frame.size() == master::expectedReplyLength(request));
    if (f.kind == master::Found::Exception)
        FUZZ_CHECK(f.frame.size() == master::ExceptionReplyLength);

    // The true reply after the noise: found, or something sound before it was.
    QByteArray reply;
    if (function == 0x03 || function == 0x04) {
        reply.append(char(station));
        reply.append(char(function));
        reply.append(char(quantity * 2));
        reply.append(QByteArray(quantity * 2, '\x5A'));
        reply = withCrc(reply);
    } else {
        reply = withCrc(request.left(6));
    }
    const master::Found g = master::findReply(noise + reply, request);
    FUZZ_CHECK(g.kind == master::Found::Reply || g.kind == master::Found::Exception);
    return 0;
}
