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

CharFormat charFormatOf(const LinkSettings &link)
{
    return {baudForCode(link.baudCode), link.parityCode, link.stopBitsCode == 0 ? 1.0 : link.stopBitsCode == 1 ? 1.5 : 2.0};
}

namespace {

// The line's level at `x` bit times from the first start bit: 0 (low) or 1 (high, idle).
class LineBits
{
public:
    LineBits(const QByteArray &bytes, const CharFormat &f)
        : m_bytes(bytes), m_parity(f.parity), m_bitsPerChar(bitsPerChar(f.parity, f.stopBits))
    {
    }

    int levelAt(double x) const
    {
        const double at = std::floor(x / m_bitsPerChar);
        if (x < 0 || at >= double(m_bytes.size()))
            return 1;
        const qsizetype i = qsizetype(at);
        return bitOf(i, int(std::floor(x - double(i) * m_bitsPerChar + 1e-9)));
    }

    // The first falling edge at or after `from`, or a negative number when none is left.
    double fallingEdgeFrom(double from) const
    {
        for (qsizetype i = std::max<qsizetype>(0, qsizetype(std::floor(from / m_bitsPerChar)) - 1); i < m_bytes.size(); ++i) {
            const double start = double(i) * m_bitsPerChar;
            // The start bit follows a stop bit (or the idle line); a data or parity bit falls
            // where the bit before it was high.
            for (int k = 0; k < dataAndParityBits() + 1; ++k) {
                const bool falls = k == 0 ? true : bitOf(i, k) == 0 && bitOf(i, k - 1) == 1;
                if (falls && start + k >= from - 1e-9)
                    return start + k;
            }
        }
        return -1;
    }

private:
    int dataAndParityBits() const { return 8 + (m_parity != 0 ? 1 : 0); }
    int bitOf(qsizetype i, int k) const
    {
        const quint8 b = quint8(m_bytes[i]);
        if (k == 0)
            return 0;
        if (k <= 8)
            return (b >> (k - 1)) & 1;
        if (k == 9 && m_parity != 0)
            return parityBit(b, m_parity);
        return 1;
    }

public:
    static int parityBit(quint8 b, int parity)
    {
        int ones = 0;
        for (int j = 0; j < 8; ++j)
            ones += (b >> j) & 1;
        return parity == 2 ? ones & 1 : (ones & 1) ^ 1; // even: the ones with it even
    }

private:
    const QByteArray &m_bytes;
    int m_parity;
    double m_bitsPerChar;
};

} // namespace

QVector<HeardChar> uartReceive(const QByteArray &bytes, const CharFormat &line, const CharFormat &listener)
{
    QVector<HeardChar> heard;
    if (line.baud <= 0 || listener.baud <= 0)
        return heard;
    const LineBits bits(bytes, line);
    const double r = double(line.baud) / double(listener.baud); // one listener bit in line bits
    double from = 0;
    for (;;) {
        const double edge = bits.fallingEdgeFrom(from);
        if (edge < 0)
            return heard;
        if (bits.levelAt(edge + 0.5 * r) != 0) {
            from = edge + 0.5 * r; // a glitch, not a start bit
            continue;
        }
        HeardChar c;
        for (int j = 0; j < 8; ++j)
            c.byte |= quint8(bits.levelAt(edge + (1.5 + j) * r) << j);
        double stopAt = edge + 9.5 * r;
        if (listener.parity != 0) {
            c.parityError = bits.levelAt(stopAt) != LineBits::parityBit(c.byte, listener.parity);
            stopAt += r;
        }
        c.framingError = bits.levelAt(stopAt) == 0;
        c.atLineBit = stopAt;
        heard.append(c);
        from = stopAt;
    }
}

QByteArray deliveredBytes(const HeardChar &c, const UartListener &listener)
{
    const bool error = c.framingError || (c.parityError && listener.checkParity);
    if (!error)
        return QByteArray(1, char(c.byte));
    return listener.ignoreErrors ? QByteArray() : QByteArray(1, '\0');
}

QByteArray heardAs(const QByteArray &bytes, const CharFormat &line, const UartListener &listener)
{
    QByteArray out;
    for (const HeardChar &c : uartReceive(bytes, line, listener.format))
        out += deliveredBytes(c, listener);
    return out;
}

void overlay(QByteArray &onto, qsizetype offset, const QByteArray &bytes)
{
    offset = std::max<qsizetype>(0, offset);
    if (onto.size() < offset + bytes.size())
        onto.append(offset + bytes.size() - onto.size(), '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        onto[offset + i] = char(quint8(onto[offset + i]) | quint8(bytes[i]));
}

} // namespace sim::wire
