// The MBAP framing of a gateway port on arbitrary bytes from the network: no crash, every call
// either waits for more or takes bytes off the stream, and a reply it takes is the RTU frame of
// the unit asked, with a CRC that holds. A frame built for a PDU is read back as that PDU.

#include "codec.h"
#include "fuzzcheck.h"
#include "mbap.h"

int fuzz_mbap(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    const quint16 transaction = in.word();
    const quint8 unit = in.byte();
    const QByteArray bytes(reinterpret_cast<const char *>(data + in.pos), qsizetype(in.left()));

    QByteArray stream = bytes;
    qsizetype taken = 0;
    for (;;) {
        const qsizetype before = stream.size();
        const mbap::Taken t = mbap::takeFrame(stream, transaction, unit);
        if (t.kind == mbap::Taken::Incomplete) {
            FUZZ_CHECK(stream.size() == before);
            break;
        }
        FUZZ_CHECK(stream.size() < before);
        FUZZ_CHECK(t.frame.size() == before - stream.size());
        taken += t.frame.size();
        if (t.kind == mbap::Taken::Reply) {
            FUZZ_CHECK(codec::CheckCRC(t.rtu, int(t.rtu.size())));
            FUZZ_CHECK(unit == 0 || quint8(t.rtu.at(0)) == unit);
            FUZZ_CHECK(t.rtu.size() == t.frame.size() - mbap::HeaderLength + 1 + 2);
            FUZZ_CHECK(t.rtu.mid(1, t.rtu.size() - 3) == t.frame.mid(mbap::HeaderLength));
        }
    }
    FUZZ_CHECK(taken + stream.size() == bytes.size());
    FUZZ_CHECK(stream.size() < mbap::LengthEnd + mbap::MaxLengthField);

    // The same bytes as the PDU of a frame built for it: read back whole, unless its own content
    // names another length.
    const QByteArray pdu = bytes.left(mbap::MaxPduLength);
    if (!pdu.isEmpty()) {
        QByteArray built = mbap::frame(transaction, unit, pdu);
        const mbap::Taken t = mbap::takeFrame(built, transaction, unit);
        const auto named = mbap::pduLengthOf(pdu);
        if (!named || *named == pdu.size()) {
            FUZZ_CHECK(t.kind == mbap::Taken::Reply);
            FUZZ_CHECK(t.rtu == codec::withCrc(char(unit) + pdu));
        } else {
            FUZZ_CHECK(t.kind == mbap::Taken::Dropped && t.why == mbap::Drop::BadLength);
        }
        FUZZ_CHECK(built.isEmpty());
    }
    return 0;
}
