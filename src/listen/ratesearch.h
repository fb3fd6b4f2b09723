#pragma once
// Finding a line's rate, parity and stop bits by listening: the port is opened at one setting
// after another and listened to until frames pass their CRCs. The opening and reading are the
// caller's (a port, or a test's stand-in); the order, what one setting heard and the verdict are
// here.
//
// A receiver hears a character with two stop bits as it hears one with one (the second is idle
// line to it), so the stop bits are told only where the receiver checks them: at the setting
// found, two stop bits are tried as well, and the result says whether they decode too.

#include "analyser.h"

#include <QVector>

#include <functional>
#include <optional>

namespace listen {

// What listening at one setting heard.
struct Trial
{
    int goodFrames = 0; // frames whose CRC holds
    int badFrames = 0;  // CRC errors and collisions
    qint64 noFrameBytes = 0;
};

// Whether a trial shows the line runs at its setting: two sound frames at least, and more sound
// frames than broken ones.
bool decodes(const Trial &t);

// The settings tried, in order: the module's own 9600 first, then up to 115200, then down to
// 1200; at each rate no parity, even, odd, with one stop bit.
QVector<LineTiming> searchOrder();

// Listens at `settings.line` through `read` until `dwellMs` have passed, four sound frames came,
// or `stop` says so, and counts what it heard. `read` waits up to `readWaitMs` for bytes, appends
// them and returns how many came, or -1 when the port failed: then nothing.
std::optional<Trial> hear(const Settings &settings, const std::function<int(QByteArray &, int)> &read, qint64 dwellMs,
                          int readWaitMs, const std::function<bool()> &stop);

struct SearchResult
{
    std::optional<LineTiming> found;  // with one stop bit
    bool twoStopBitsDecode = false;   // two stop bits at the rate and parity found decode as well
    QVector<LineTiming> tried;        // in order, the stop-bit check last
};

// Tries the settings in order until one decodes. `listen` opens the port at a setting, listens
// and says what it heard, or nothing when the port would not open at it (then that setting is
// passed over); `stop` ends the search early (Ctrl-C).
SearchResult searchRate(const std::function<std::optional<Trial>(const LineTiming &)> &listen,
                        const std::function<bool()> &stop = {});

} // namespace listen
