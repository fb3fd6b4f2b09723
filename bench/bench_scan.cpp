// Prints how long finding modules takes on simulated lines that keep real line timing (the
// simulator's --paced: every frame takes its wire time at the line's rate, the module answers
// after its response time), side by side with what asking every address at every rate costs:
//  - one module at an unknown rate and address (aim: found in under 3 s);
//  - three modules at 9600 bit/s (addresses 1, 5, 17) and one at 19200 (address 3), against the
//    schedule the broadcast-first scan implies (aim: within 1.1x);
//  - four such lines scanned together, against the slowest line alone (aim: within 1.15x).
// The brute-force figures are the schedule of their time-outs (measured within a few per cent
// of it before); `bench_scan --brute` also runs one.
// Figures only; nothing here passes or fails.

#include "busscan.h"
#include "cautocomm.h"
#include "processes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int ResponseMs = 5; // the simulator's default module response time

scan::Settings defaults()
{
    scan::Settings s;
    s.rates = cAutoComm::RateList();
    for (int a = 1; a <= 247; ++a)
        s.addresses.append(a);
    return s;
}

double charMs(qint32 baud) { return master::RtuMaster::charTimeMs({baud, 0, 1}); }

// An exchange that is answered: the request's and the reply's wire time, the module's response
// time, and the gap kept before the next request.
double answeredMs(qint32 baud, int replyBytes = 7)
{
    return (8 + replyBytes) * charMs(baud) + ResponseMs + master::RtuMaster::interFrameGapMs({baud, 0, 1});
}

double timed(const QVector<scan::Port> &ports, const scan::Settings &s, int *found)
{
    QElapsedTimer t;
    t.start();
    const auto reports = scan::scanPorts(ports, s);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    *found = 0;
    for (const auto &r : reports)
        *found += int(r.modules.size());
    return ms;
}

double bruteScheduleMs(const scan::Settings &s)
{
    double ms = 0;
    for (qint32 rate : s.rates)
        ms += s.addresses.size() * scan::silentTryMs(s, rate, master::Link::Serial);
    return ms;
}

void oneModuleUnknownRate(bool brute)
{
    SimProcess sim({QStringLiteral("--static"), QStringLiteral("--paced"), QStringLiteral("--baud"),
                    QStringLiteral("19200"), QStringLiteral("--address"), QStringLiteral("123")});
    scan::Settings s = defaults();
    int found = 0;
    const double ms = timed({port::fromText(sim.port())}, s, &found);
    std::printf("one module at 19200 bit/s, address 123, rate and address unknown: found %d in %.0f ms "
                "(aim < 3000); every address at every rate: %.0f ms by its time-outs\n",
                found, ms, bruteScheduleMs(s));
    if (brute) {
        s.sweep = true;
        s.rates = {9600};
        const double one = timed({port::fromText(sim.port())}, s, &found);
        std::printf("  --brute: every address at 9600 bit/s measured %.0f ms, its schedule %.0f ms\n", one,
                    bruteScheduleMs(s));
    }
}

// Three modules at 9600 and one at 19200 on one line, as the simulator takes them.
QStringList busLine()
{
    return {QStringLiteral("--static"), QStringLiteral("--paced"), QStringLiteral("--address"), QStringLiteral("1,5,17,3"),
            QStringLiteral("--baud"), QStringLiteral("9600,9600,9600,19200"), QStringLiteral("--id"),
            QStringLiteral("101,105,117,103")};
}

// The schedule of the broadcast-first scan of busLine(): a silent broadcast at every rate but
// 9600 and 19200, the collided broadcast and a sweep at 9600, one
// broadcast reply and its confirmation at 19200.
double busScheduleMs(const scan::Settings &s)
{
    double ms = 0;
    for (qint32 rate : s.rates) {
        if (rate == 9600) {
            ms += answeredMs(rate);                                  // the collided broadcast
            ms += 3 * answeredMs(rate);                              // the three modules
            ms += (s.addresses.size() - 3) * scan::silentTryMs(s, rate, master::Link::Serial); // the rest
        } else if (rate == 19200) {
            ms += 2 * answeredMs(rate); // broadcast reply and confirmation
        } else {
            ms += (1 + s.probeRetries) * scan::silentTryMs(s, rate, master::Link::Serial);
        }
    }
    return ms;
}

void busFigures()
{
    const scan::Settings s = defaults();
    SimProcess line(busLine());
    int found = 0;
    const double ms = timed({port::fromText(line.port())}, s, &found);
    const double schedule = busScheduleMs(s);
    std::printf("modules 1, 5, 17 at 9600 and 3 at 19200 bit/s: found %d of 4 in %.0f ms; its schedule %.0f ms, "
                "ratio %.3f (aim <= 1.10); every address at every rate: %.0f ms by its time-outs\n",
                found, ms, schedule, ms / schedule, bruteScheduleMs(s));

    std::vector<std::unique_ptr<SimProcess>> lines;
    QVector<scan::Port> ports;
    for (int i = 0; i < 4; ++i) {
        lines.push_back(std::make_unique<SimProcess>(busLine()));
        ports.append(port::fromText(lines.back()->port()));
    }
    const double four = timed(ports, s, &found);
    std::printf("four such lines scanned together: found %d of 16 in %.0f ms; %.3f x one line alone (aim <= 1.15)\n",
                found, four, four / ms);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    oneModuleUnknownRate(app.arguments().contains(QStringLiteral("--brute")));
    busFigures();
    return 0;
}
