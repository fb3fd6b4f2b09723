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

// The framing of characters on the line, or at a receiver: rate, parity (0 none, 1 odd, 2 even)
// and stop bits (1, 1.5 or 2); always 8 data bits, least significant first.
struct CharFormat
{
    int baud = 9600;
    int parity = 0;
    double stopBits = 1;
    bool operator==(const CharFormat &) const = default;
};
CharFormat charFormatOf(const LinkSettings &link);

// A receiver's settings as a tty's termios gives them: its framing, whether it checks parity
// (INPCK), and whether it drops a character with a parity or framing error (IGNPAR).
struct UartListener
{
    CharFormat format;
    bool checkParity = false;
    bool ignoreErrors = false;
};

// One character a UART took from the line: its data bits, whether its parity or stop bit was
// wrong, and where its stop bit was sampled, in bit times of the line from the run's first bit.
struct HeardChar
{
    quint8 byte = 0;
    bool parityError = false;
    bool framingError = false;
    double atLineBit = 0;
};

// What a UART at `listener` settings takes from `bytes` sent back to back at `line` settings,
// the line idle (high) before and after them. The rules, as a 16550-style receiver works:
// - it waits for a falling edge (high to low), and samples the start bit half a bit later at its
//   own bit time; a start bit found high is no start, and the search goes on from there;
// - it samples 8 data bits (least significant first), the parity bit if it expects one, then
//   one stop bit, each in the middle of its own bit time: a receiver checks only the first
//   stop bit, so two stop bits heard as one, or one heard as two, change nothing;
// - a stop bit sampled low is a framing error (a break is one too), a parity bit that does not
//   match a parity error;
// - it looks for the next falling edge from the middle of that stop bit on.
// At the same rate and parity the result is the bytes themselves.
QVector<HeardChar> uartReceive(const QByteArray &bytes, const CharFormat &line, const CharFormat &listener);
// The bytes a tty hands its reader for `c`, as Linux does: the byte; for a character with an
// error (a parity error only with checkParity), nothing with ignoreErrors, else a 0 byte. (A
// pseudo-terminal cannot carry PARMRK's marks: it doubles every 0xFF written into it.)
QByteArray deliveredBytes(const HeardChar &c, const UartListener &listener);
// The bytes a listener reads for `bytes` sent at `line`: uartReceive() and deliveredBytes().
QByteArray heardAs(const QByteArray &bytes, const CharFormat &line, const UartListener &listener);

// `bytes` laid over `onto` from byte `offset` on, as a receiver sees two senders at once: the
// OR of the two where they meet, `onto` extended where `bytes` goes on after it.
void overlay(QByteArray &onto, qsizetype offset, const QByteArray &bytes);

} // namespace sim::wire
