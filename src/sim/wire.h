#pragma once
// What the wire does to bytes, apart from any line or end: the time a character takes, when the
// bytes of a paced run are out, and the burst that several replies make when they meet.

#include "registerbank.h"

#include <QByteArray>
#include <QVector>

namespace sim::wire {

// Bits of one character: start bit, 8 data bits, the parity bit if any, the stop bits.
double bitsPerChar(int parityCode, double stopBits);
// Nanoseconds of one character at `link`'s rate, parity and stop bits (0 at a rate not known).
double charNsOf(const LinkSettings &link);

// Bytes of a paced run that are out by `now`: byte k (1 = the first) at startNs + k * charNs,
// all of them at startNs when charNs is 0.
qsizetype bytesDue(qint64 startNs, double charNs, qsizetype size, qint64 now);
// When the piece after the first `written` bytes of a paced run is out: a piece is about 2 ms
// of the line.
qint64 nextPieceNs(qint64 startNs, double charNs, qsizetype size, qsizetype written);
// Whole milliseconds until `ns`, rounded up: a timer set to it never fires before `ns`.
int msUntil(qint64 ns, qint64 now);

// Replies of several modules on the line at once. The drivers fight over every bit; the
// receiver sees, byte by byte, the OR of what they sent, for as long as the longest reply.
QByteArray collide(const QVector<QByteArray> &replies);
// Makes sure no leading run of `bytes` (4 bytes or more, the whole included) passes the CRC, so
// that neither a master that cuts a reply at its expected length nor one that waits for the
// line to fall silent takes the burst for a frame.
void breakLeadingFrames(QByteArray &bytes);

} // namespace sim::wire
