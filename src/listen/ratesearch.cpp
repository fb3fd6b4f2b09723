/*
 * Finds a line's settings by trial. The search hands one setting after another to a callback and
 * ends at the first whose counts pass decodes, while hear makes such counts by running received
 * bytes through a fresh analyser.
 */
#include "ratesearch.h"

#include <QElapsedTimer>

namespace listen {

bool decodes(const Trial &t)
{
    // Two good and two bad frames fail, three good and two bad pass.
    return t.goodFrames >= 2 && t.goodFrames > t.badFrames;
}

QVector<LineTiming> searchOrder()
{
    QVector<LineTiming> out;
    for (const qint32 rate : {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200})
        for (const int parity : {0, 2, 1})
            out.append({rate, parity, 1});
    return out;
}

SearchResult searchRate(const std::function<std::optional<Trial>(const LineTiming &)> &listen,
                        const std::function<bool()> &stop)
{
    SearchResult result;
    for (const LineTiming &setting : searchOrder()) {
        if (stop && stop())
            return result;
        result.tried.append(setting);
        const std::optional<Trial> heard = listen(setting);
        if (!heard || !decodes(*heard))
            continue;
        result.found = setting;
        LineTiming two = setting;
        two.stopBits = 2;
        // A stop here keeps the setting found, but leaves twoStopBitsDecode false without having
        // tested it.
        if (stop && stop())
            return result;
        result.tried.append(two);
        const std::optional<Trial> check = listen(two);
        result.twoStopBitsDecode = check && decodes(*check);
        return result;
    }
    return result;
}

std::optional<Trial> hear(const Settings &settings, const std::function<int(QByteArray &, int)> &read, qint64 dwellMs,
                          int readWaitMs, const std::function<bool()> &stop)
{
    Analyser a(settings);
    QElapsedTimer clock;
    clock.start();
    a.advance(0);
    Trial heard;
    // The limit of four is checked between reads, so one read that completes several frames can
    // take the count past it.
    while (clock.elapsed() < dwellMs && !(stop && stop()) && heard.goodFrames < 4) {
        QByteArray got;
        const int n = read(got, readWaitMs);
        if (n < 0)
            return std::nullopt;
        // Silence must be reported as well, so that the analyser's time moves on when no bytes
        // come.
        if (n > 0)
            a.feed(got, clock.nsecsElapsed());
        else
            a.advance(clock.nsecsElapsed());
        for (const Event &e : a.takeEvents()) {
            if (e.kind == Event::Kind::FrameHeard)
                ++(e.frame.crcOk() ? heard.goodFrames : heard.badFrames);
            else if (e.kind == Event::Kind::NoFrame)
                heard.noFrameBytes += e.noFrameBytes;
        }
    }
    return heard;
}

} // namespace listen
