#pragma once
// The time a connection's exchanges hold the bus behind it, counted in wire time, and the budget
// that a shared line keeps: another master (a SCADA) polls the same bus, and a round may take no
// more than a set share of it.
//
// An exchange holds the bus for its request's frame, the wait for the answer (from the request's
// end to the reply's start, as measured; the whole time-out when no reply came; never less than
// the 3.5 characters of silence that end a frame), the reply's frame, and the 3.5-character gap
// after it; each frame's bytes at the line's rate, with the bits of a character that its parity
// and stop bits give. Over a rolling window of 10 s, a request waits until the window's share,
// with the request's own exchange, stays within the budget.
//
// Pure: the clock is given (a fake one in tests), and the caller does the waiting.
//
//   plant::BusTime bus(line, 0.05);
//   while (const qint64 ns = bus.holdNs(8, 7)) sleep(ns);  // then the request goes out
//   bus.record(8, 7, 21.3);                                 // what the exchange took

#include "portfacts.h"

#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace plant {

// The budget of a shared line when none is given: 5 % of its bus.
constexpr double DefaultSharedBudget = 0.05;

// A budget as a user gives it, in percent of the bus: "5%", "5", "2.5 %". Returns the share
// (0.05); nothing for 0, a negative number, more than 100, or text that is no number.
std::optional<double> budgetFromText(const QString &text);

class BusTime
{
public:
    // Nanoseconds of a monotonic clock.
    using Clock = std::function<qint64()>;
    static constexpr qint64 WindowNs = 10'000'000'000;

    // `budget`: the share of the bus the exchanges may take, 0 < budget <= 1; 0 keeps no budget
    // (the time is counted, nothing waits). No clock: the steady clock.
    explicit BusTime(const port::LineSettings &line, double budget = 0, Clock clock = {});

    double budget() const { return m_budget; }

    // The wire time of one exchange in ms: `requestBytes` and `replyBytes` (0 for no reply)
    // at the line's rate, the wait between them (at least the gap that ends the request), and
    // the gap after it.
    double exchangeMs(int requestBytes, int replyBytes, double waitMs) const;

    // An exchange that ended now: the request written, and what came back (0 bytes: nothing)
    // `elapsedMs` after it was written, or the time-out after which nothing had come. Returns
    // its wire time in ms.
    double record(int requestBytes, int replyBytes, double elapsedMs);

    // How long, from now, a request of `requestBytes` whose reply is `replyBytes` long waits so
    // that the share of the window stays within the budget with its exchange (its wait taken as
    // that of the last answered exchange); 0 when it may go now, or when no budget is kept. An
    // exchange larger than the whole budget of a window waits until the window holds nothing.
    qint64 holdNs(int requestBytes, int replyBytes) const;

    // Since the last startRound(): the wire time counted, in ms, and the highest share of the
    // bus over any window ending at an exchange (what the budget holds down).
    double usedMs() const { return m_usedMs; }
    double peakShare() const { return m_peakShare; }
    // A new round on the same bus: its figures start again, the window carries on.
    void startRound();

private:
    struct Busy
    {
        qint64 startNs, endNs;
    };
    // The wire time within [fromNs, toNs] of the exchanges kept, in ns.
    double busyWithin(qint64 fromNs, qint64 toNs) const;

    const port::LineSettings m_line;
    const double m_budget;
    const Clock m_clock;
    const double m_charMs, m_gapMs;
    std::deque<Busy> m_busy; // by time; none that ended before the window
    double m_lastWaitMs = 0; // the wait of the last exchange that had a reply
    double m_usedMs = 0;
    double m_peakShare = 0;
};

} // namespace plant
