#include "ratesearch.h"

namespace listen {

bool decodes(const Trial &t)
{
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
        if (stop && stop())
            return result;
        result.tried.append(two);
        const std::optional<Trial> check = listen(two);
        result.twoStopBitsDecode = check && decodes(*check);
        return result;
    }
    return result;
}

} // namespace listen
