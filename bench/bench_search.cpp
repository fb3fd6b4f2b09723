// Prints how long a port search takes next to the schedule its waits imply:
//  - no module anywhere (no port in 1..16 exists): one failed try per port;
//  - one silent port (a pty nobody answers on) among ports that do not exist: every rate of the
//    list waits out its answer time-out;
//  - the simulated module on COM2 at 19200 and at 115200.
// The machine's own serial ports are moved to numbers the search does not reach.

#include "cautocomm.h"
#include "codec.h"
#include "ptypair.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPortInfo>

#include <cstdio>

namespace {

QByteArray probe() { return *codec::frameFromHexText(QStringLiteral("00 03 00 00 00 05")); }

void mapPorts(const QString &entries)
{
    QStringList list{entries};
    int n = 60;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        list.append(QStringLiteral("COM%1=%2").arg(n++).arg(info.systemLocation()));
    qputenv("RV42_PORTS", list.join(QLatin1Char(';')).toLocal8Bit());
}

// Runs one search to its end; returns the wall time in ms.
double runSearch(int *tries)
{
    QTimer pollTimer, timer;
    cComm comm;
    comm.InitObject(&pollTimer);
    // The lender's handler comes first, as the console's does.
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { timer.stop(); });
    cAutoComm scanner;
    bool done = false;
    *tries = 0;
    QObject::connect(&scanner, &cAutoComm::StartDetect, [&] { ++*tries; });
    QObject::connect(&scanner, &cAutoComm::AllOK, [&] { done = true; });
    QElapsedTimer clock;
    clock.start();
    scanner.InitComm(&comm, &timer, probe());
    scanner.StartAutoDetect();
    while (!done && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return double(clock.nsecsElapsed()) / 1e6;
}

// Every try also opens a port, and each open looks the port number up in a freshly built port
// map (the system's port list): that cost shows as the overhead column.

// Schedule of a search from its waits: the start delay, a time-out per unanswered try that
// opened, the re-arm between tries, and for an answer its report (exchange, idle gap, poll) and
// the answer delay.
double schedule(int nonexistentPorts, const QList<int> &silentRates, int answerRate)
{
    const int probeBytes = int(probe().size());
    double ms = cAutoComm::StartInterval + nonexistentPorts * cAutoComm::RearmInterval;
    for (int rate : silentRates)
        ms += (rate == 56000 ? 0 : cAutoComm::answerTimeout(probeBytes, rate)) + cAutoComm::RearmInterval;
    if (answerRate > 0) {
        const double exchange = (probeBytes + 3.5 + 15) * 10.0 * 1000.0 / answerRate;
        ms += exchange + cAutoComm::IdleGapMs + cAutoComm::PollPeriodMs / 2.0 + cAutoComm::AnswerDelay;
    }
    return ms;
}

void report(const char *what, double measured, double planned, int tries)
{
    std::printf("%-44s %8.0f ms   schedule %8.0f ms   tries %3d   overhead %+6.0f ms\n", what, measured,
                planned, tries, measured - planned);
}

QList<int> ratesBefore(int rate)
{
    QList<int> out;
    for (int r : cAutoComm::RateList()) {
        if (r == rate)
            break;
        out.append(r);
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int tries = 0;

    mapPorts(QString());
    double ms = runSearch(&tries);
    report("no module, no port in 1..16", ms, schedule(16, {}, 0), tries);

    {
        PtyPair silent;
        mapPorts(QStringLiteral("COM1=%1").arg(silent.slavePath()));
        ms = runSearch(&tries);
        report("no module, COM1 silent", ms, schedule(15, cAutoComm::RateList(), 0), tries);
    }

    for (const auto &[code, rate] : {std::pair{6, 19200}, std::pair{11, 115200}}) {
        sim::ModuleOptions options;
        options.drift = false;
        options.link.baudCode = quint16(code);
        sim::Simulator module(options);
        if (!module.start()) {
            std::printf("simulator: %s\n", qPrintable(module.errorString()));
            return 1;
        }
        mapPorts(QStringLiteral("COM2=%1").arg(module.portPath()));
        const QByteArray label = QStringLiteral("module on COM2 at %1").arg(rate).toLatin1();
        ms = runSearch(&tries);
        report(label.constData(), ms, schedule(1, ratesBefore(rate), rate), tries);
    }
    std::printf("answer time-out per rate (8-byte probe):");
    for (int rate : cAutoComm::RateList())
        std::printf(" %d:%d", rate, cAutoComm::answerTimeout(8, rate));
    std::printf(" ms\n");
    return 0;
}
