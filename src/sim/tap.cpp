#include "simulator.h"

#include "ptyend.h"

#include <algorithm>
#include <cmath>

// The tap: a listener's end that hears the line and never talks on it.

namespace sim {

using namespace wire;

namespace {

// Two runs closer than this are back to back: the second goes on where the first ended.
constexpr double kTouchNs = 1000;

qint64 runEndNs(qint64 startNs, double charNs, qsizetype size)
{
    return startNs + qint64(std::ceil(double(size) * charNs));
}

} // namespace

bool Simulator::openTap(QString *error)
{
    if (m_tap)
        return true;
    auto *tap = new PtyEnd(this);
    if (!tap->open(lineLink(), error)) {
        delete tap;
        return false;
    }
    m_tap = tap;
    connect(m_tap, &LineEnd::received, this, [this](const QByteArray &bytes) {
        m_tapIn += quint64(bytes.size());
        emit tapWritten(int(bytes.size()));
    });
    m_tapPace.setSingleShot(true);
    m_tapPace.setTimerType(Qt::PreciseTimer);
    connect(&m_tapPace, &QTimer::timeout, this, &Simulator::pumpTap);
    return true;
}

QString Simulator::tapPath() const
{
    return m_tap ? m_tap->path() : QString();
}

void Simulator::onLine(const QByteArray &bytes, qint64 startNs, double charNs, const CharFormat &format)
{
    if (!m_tap || bytes.isEmpty())
        return;
    for (auto it = m_tapRuns.rbegin(); it != m_tapRuns.rend(); ++it) {
        TapRun &run = *it;
        const qint64 endNs = runEndNs(run.startNs, run.charNs, run.bytes.size());
        if (run.charNs > 0 && run.charNs == charNs && run.format == format && std::abs(double(startNs - endNs)) < kTouchNs) {
            run.bytes += bytes;
            pumpTap();
            return;
        }
        // Bytes sent while others are still on the line meet them there: one run, ORed from the
        // character where they meet, at the first one's pace.
        if (run.charNs > 0 && startNs < endNs && startNs + qint64(std::ceil(double(bytes.size()) * charNs)) > run.startNs) {
            const qsizetype at = qsizetype(std::lround(double(startNs - run.startNs) / run.charNs));
            if (at >= 0) {
                overlay(run.bytes, at, bytes);
            } else {
                QByteArray mixed = bytes;
                overlay(mixed, -at, run.bytes);
                run.bytes = mixed;
                run.startNs = startNs;
            }
            pumpTap();
            return;
        }
    }
    TapRun run{bytes, startNs, charNs, format, startNs - 1};
    const auto at = std::find_if(m_tapRuns.begin(), m_tapRuns.end(), [&](const TapRun &r) { return r.startNs > startNs; });
    m_tapRuns.insert(at, run);
    pumpTap();
}

// Writes into the tap what the listener has heard by now, and sets the timer for the next
// character. A UART at the line's settings hears character k when its last bit is out; one at
// other settings hears what uartReceive() finds, when it has sampled the stop bit.
void Simulator::pumpTap()
{
    if (!m_tap)
        return;
    const qint64 now = nowNs();
    const std::optional<UartListener> listener = m_tap->listener();
    QByteArray heard;
    qint64 next = -1;
    for (auto it = m_tapRuns.begin(); it != m_tapRuns.end();) {
        TapRun &run = *it;
        if (run.startNs > now) {
            next = next < 0 ? run.startNs : std::min(next, run.startNs);
            ++it;
            continue;
        }
        const qint64 settledNs = runEndNs(run.startNs, run.charNs, run.bytes.size()) + qint64(2 * run.charNs);
        const bool same = !listener || (listener->format.baud == run.format.baud && listener->format.parity == run.format.parity);
        qint64 lastNs = run.startNs;
        // What joins the run later goes on from its end: the listener has heard up to there at
        // most, and a character held back is heard later, when it is known.
        qint64 heardUntil = settledNs <= now ? now : std::min(now, runEndNs(run.startNs, run.charNs, run.bytes.size()));
        if (same) {
            for (qsizetype k = 0; k < run.bytes.size(); ++k) {
                const qint64 at = run.startNs + qint64(std::ceil(double(k + 1) * run.charNs));
                lastNs = at;
                if (at > run.heardUntilNs && at <= heardUntil)
                    heard += run.bytes[k];
                else if (at > now)
                    next = next < 0 ? at : std::min(next, at);
            }
        } else {
            // Bytes join a run as they go out: a character whose stop bit lies beyond those
            // known so far is heard once the line has been idle long enough that none can join.
            const double bits = bitsPerChar(run.format.parity, run.format.stopBits);
            const double bitNs = run.charNs / bits;
            const double knownBits = double(run.bytes.size()) * bits;
            const bool idle = settledNs <= now;
            for (const HeardChar &c : uartReceive(run.bytes, run.format, listener->format)) {
                const qint64 at = run.startNs + qint64(std::ceil(c.atLineBit * bitNs));
                const bool known = c.atLineBit <= knownBits || idle;
                lastNs = known ? at : settledNs;
                if (at > run.heardUntilNs && at <= now && known) {
                    heard += deliveredBytes(c, *listener);
                } else if (at > run.heardUntilNs) {
                    if (at <= now)
                        heardUntil = std::min(heardUntil, at - 1);
                    next = next < 0 ? std::max(at, lastNs) : std::min(next, std::max(at, lastNs));
                }
            }
        }
        // A run is over when its last character is heard and the line has been idle after it
        // for two characters (bytes that meet or follow it until then join it).
        if (lastNs <= now && settledNs <= now) {
            it = m_tapRuns.erase(it);
            continue;
        }
        run.heardUntilNs = heardUntil;
        next = next < 0 ? settledNs : std::min(next, std::max(settledNs, now + 1));
        ++it;
    }
    if (!heard.isEmpty() && m_tap->hasClient())
        m_tap->write(heard, true);
    if (next >= 0)
        m_tapPace.start(msUntil(next, now));
    else
        m_tapPace.stop();
}

} // namespace sim
