#include "wire.h"

#include "codec.h"

#include <algorithm>
#include <cmath>

namespace sim::wire {

namespace {

// A paced run is written a piece at a time, each piece when its last byte would have arrived:
// about every 2 ms, far inside the console's 100 ms idle gap and any byte time-out, and still
// many pieces to a frame at the usual rates.
constexpr double kPieceNs = 2e6;

} // namespace

double bitsPerChar(int parityCode, double stopBits)
{
    return 1 + 8 + (parityCode != 0 ? 1 : 0) + stopBits;
}

double charNsOf(const LinkSettings &link)
{
    const int baud = baudForCode(link.baudCode);
    const double stopBits = link.stopBitsCode == 0 ? 1.0 : link.stopBitsCode == 1 ? 1.5 : 2.0;
    return baud > 0 ? bitsPerChar(link.parityCode, stopBits) * 1e9 / baud : 0;
}

qsizetype bytesDue(qint64 startNs, double charNs, qsizetype size, qint64 now)
{
    if (now < startNs)
        return 0;
    return charNs > 0 ? std::min(size, qsizetype(double(now - startNs) / charNs + 1e-6)) : size;
}

qint64 nextPieceNs(qint64 startNs, double charNs, qsizetype size, qsizetype written)
{
    const qsizetype piece = charNs > 0 ? std::max<qsizetype>(1, qsizetype(std::lround(kPieceNs / charNs))) : size;
    const qsizetype next = std::min(size, written + piece);
    return startNs + qint64(std::ceil(double(next) * charNs));
}

int msUntil(qint64 ns, qint64 now)
{
    return ns <= now ? 0 : int((ns - now + 999'999) / 1'000'000);
}

QByteArray collide(const QVector<QByteArray> &replies)
{
    QByteArray mixed;
    for (const QByteArray &reply : replies) {
        if (reply.size() > mixed.size())
            mixed.append(reply.size() - mixed.size(), '\0');
        for (qsizetype i = 0; i < reply.size(); ++i)
            mixed[i] = char(quint8(mixed[i]) | quint8(reply[i]));
    }
    return mixed;
}

// Identical replies OR to a valid frame, and any mix may pass by chance; the last byte of such
// a run is inverted. The runs are checked shortest first, and bytes before an inverted one keep
// their CRC, so one pass settles it.
void breakLeadingFrames(QByteArray &bytes)
{
    for (qsizetype end = 4; end <= bytes.size(); ++end)
        if (codec::CheckCRC(bytes, int(end)))
            bytes[end - 1] = char(~quint8(bytes[end - 1]));
}

} // namespace sim::wire
