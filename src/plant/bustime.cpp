#include "bustime.h"

#include "rtumaster.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace plant {

std::optional<double> budgetFromText(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*([0-9]+(\\.[0-9]*)?|\\.[0-9]+)\\s*%?\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double percent = m.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(percent) || percent <= 0 || percent > 100)
        return std::nullopt;
    return percent / 100;
}

BusTime::BusTime(const port::LineSettings &line, double budget, Clock clock)
    : m_line(line), m_budget(budget), m_clock(clock ? std::move(clock) : Clock([] {
                                                  return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                    std::chrono::steady_clock::now().time_since_epoch())
                                                                    .count());
                                              })),
      m_charMs(master::RtuMaster::charTimeMs(line)), m_gapMs(master::RtuMaster::interFrameGapMs(line))
{
}

double BusTime::exchangeMs(int requestBytes, int replyBytes, double waitMs) const
{
    return (requestBytes + replyBytes) * m_charMs + std::max(waitMs, m_gapMs) + m_gapMs;
}

double BusTime::record(int requestBytes, int replyBytes, double elapsedMs)
{
    const qint64 now = m_clock();
    // What of the time from the write to the reply taken was not the frames themselves: the
    // station's turnaround (a gateway's own serial time-out for a silent station), or the
    // whole time-out when nothing came.
    const double waitMs = std::max(0.0, elapsedMs - (requestBytes + replyBytes) * m_charMs);
    const double ms = exchangeMs(requestBytes, replyBytes, waitMs);
    m_busy.push_back({now - qint64(std::llround(ms * 1e6)), now});
    m_usedMs += ms;
    if (replyBytes > 0)
        m_lastWaitMs = waitMs;
    while (!m_busy.empty() && m_busy.front().endNs < now - WindowNs)
        m_busy.pop_front();
    m_peakShare = std::max(m_peakShare, busyWithin(now - WindowNs, now) / double(WindowNs));
    return ms;
}

double BusTime::busyWithin(qint64 fromNs, qint64 toNs) const
{
    double ns = 0;
    for (const Busy &b : m_busy)
        ns += double(std::max<qint64>(0, std::min(b.endNs, toNs) - std::max(b.startNs, fromNs)));
    return ns;
}

qint64 BusTime::holdNs(int requestBytes, int replyBytes) const
{
    if (m_budget <= 0 || m_busy.empty())
        return 0;
    const qint64 now = m_clock();
    const qint64 next = qint64(std::llround(exchangeMs(requestBytes, replyBytes, m_lastWaitMs) * 1e6));
    // The exchange, sent at t, ends at t + next; the window ending then holds what is kept from
    // t + next - WindowNs on, and the exchange itself.
    const double allowed = std::max(0.0, m_budget * double(WindowNs) - double(next));
    const auto fits = [&](qint64 from) { return busyWithin(from, m_busy.back().endNs) <= allowed; };
    qint64 lo = now + next - WindowNs;
    if (fits(lo))
        return 0;
    // The kept time within the window only falls as its start moves on: the first start at
    // which it fits, to the nanosecond.
    qint64 hi = m_busy.back().endNs;
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        (fits(mid) ? hi : lo) = mid;
    }
    return std::max<qint64>(0, hi + WindowNs - next - now);
}

void BusTime::startRound()
{
    m_usedMs = 0;
    m_peakShare = 0;
}

} // namespace plant
