#pragma once
// The echo of a request on a half-duplex RS-485 line. Many transceivers keep their receiver on
// while they send, so the request comes back to the PC, byte for byte, ahead of the module's
// reply. Whoever reads a reply (a program's master, the window's round trip, the port search)
// cuts that copy off first; everything after it is framed as it always was.
//
// Whether a line echoes is a setting: on, off, or learned from the first exchange after the port
// opens (auto). Learning never takes a reply for an echo, nor an echo for a reply: a read's
// reply cannot equal its request, so a copy of the request at the head of what comes back is an
// echo. A write of one register (function 06) is answered with a copy of itself: there the
// line echoes when a second copy (or any other answer) follows the first. One copy and the end
// of the exchange tells nothing: the module's reply on a line without echo, or the echo with no
// module behind it. That exchange is `ambiguous` and teaches nothing; the caller finds out
// otherwise (a read shows it), before it takes the copy for a reply.
//
// Pure: no port, no clock; the caller says when the exchange is over (`final`).

#include <QByteArray>
#include <QString>

#include <optional>

namespace echo {

enum class Mode { Auto, On, Off };
enum class Known { Unknown, Present, Absent };

struct Cut
{
    QByteArray reply;       // what came back after the echo: the bytes to frame the reply from
    int echoBytes = 0;      // bytes cut off as the echo
    bool waiting = false;   // not decided yet: more bytes, or the end of the exchange, will tell
    bool corrupted = false; // where the echo belongs stood bytes that are not the request
    int agreed = 0;         // corrupted: the leading bytes that were the request's, before the first that was not
    // Auto, nothing known yet: one copy of a single-register write, and the exchange is over.
    // `reply` holds the copy; whether it is the reply or the echo this exchange cannot tell.
    bool ambiguous = false;
    Known learned = Known::Unknown; // what this exchange showed (auto, not known yet)
};

// `received`: every byte read since `request` was written. `known`: what the port has learned
// so far (auto). `final`: no more bytes will come for this exchange (its time-out ran out, or
// the burst ended).
Cut cut(const QByteArray &request, const QByteArray &received, Mode mode, Known known, bool final);

// "auto", "on", "off"; nothing for other text (case is ignored).
std::optional<Mode> modeFromText(const QString &text);
QString modeText(Mode mode);

} // namespace echo
