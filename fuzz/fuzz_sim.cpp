// The simulated module's request handling on any frame sequence: no crash, and every reply is a
// well-formed answer to the request that caused it.

#include "codec.h"
#include "fuzzcheck.h"
#include "registerbank.h"
#include "rtuslave.h"

// Input: frames, each as a flags byte, a length byte and that many bytes. Flags: bit 0 appends
// a valid CRC (so the slave gets past its frame check), bit 1 puts the module's address 1 first,
// bits 2..7 advance the module's clock by that many 100 ms steps (reset window, drift).
int fuzz_sim(const uint8_t *data, size_t size)
{
    qint64 now = 0;
    sim::ModuleOptions options;
    sim::RegisterBank bank(options, [&now] { return now; });
    sim::RtuSlave slave(bank);

    FuzzInput in{data, size};
    while (!in.done()) {
        const uint8_t flags = in.byte();
        const size_t len = in.byte();
        QByteArray frame(reinterpret_cast<const char *>(data + in.pos), qsizetype(std::min(len, in.left())));
        in.pos += size_t(frame.size());
        now += qint64(flags >> 2) * 100;
        if ((flags & 0x02) && !frame.isEmpty())
            frame[0] = char(bank.activeLink().address);
        if (flags & 0x01)
            frame = *codec::frameFromHexText(frame.isEmpty() ? QStringLiteral("01") : codec::GetHEXString(frame));

        const auto reply = slave.handle(frame);
        if (!reply)
            continue;
        // Only a frame that passed the check and names this module or broadcast is answered.
        FUZZ_CHECK(frame.size() >= 4 && codec::CheckCRC(frame, int(frame.size())));
        FUZZ_CHECK(reply->size() >= 5);
        FUZZ_CHECK(codec::CheckCRC(*reply, int(reply->size())));
        FUZZ_CHECK(reply->at(0) == frame.at(0));
        const quint8 fn = quint8(frame.at(1));
        const quint8 rfn = quint8(reply->at(1));
        FUZZ_CHECK(rfn == fn || rfn == (fn | 0x80));
        if (rfn & 0x80 && !(fn & 0x80)) {
            FUZZ_CHECK(reply->size() == 5);
            const quint8 code = quint8(reply->at(2));
            FUZZ_CHECK(code >= 1 && code <= 3);
            continue;
        }
        switch (fn) {
        case 0x03:
        case 0x04: {
            const int count = quint8(frame.at(4)) << 8 | quint8(frame.at(5));
            FUZZ_CHECK(quint8(reply->at(2)) == count * 2);
            FUZZ_CHECK(reply->size() == 5 + count * 2);
            break;
        }
        case 0x06:
            FUZZ_CHECK(*reply == frame);
            break;
        case 0x10:
            FUZZ_CHECK(reply->size() == 8 && reply->left(6) == frame.left(6));
            break;
        default:
            break;
        }
    }
    return 0;
}
