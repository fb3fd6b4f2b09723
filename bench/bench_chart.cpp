// Prints what the live chart costs:
//  - a day of polling at 1 s (86 400 samples: 691 200 channel points and the temperature)
//    appended to the chart's store: time and memory; then the chart redrawn from it;
//  - one poll (the readings and the temperature, two requests) on a line that keeps real timing
//    (the simulator's --paced) at 9600 and 115200 bit/s, against the wire time of its frames
//    (the bytes at the line's character time, the module's response to each request and the
//    3.5-character gap between them; aim within 1.3x);
//  - 288 000 polls (8 hours at 0.1 s) driven back to back as fast as the simulator answers, with a
//    click of the user every 2 000 polls: the console's memory on the way, and whether every one
//    of the user's entries is still in the monitor at the end (aim: memory bounded, none lost);
//  - CPU use of the console while the chart polls the paced simulator at 1 s (aim < 2 %).
// Figures only; nothing here passes or fails.

#include "chartpanel.h"
#include "benchutil.h"
#include "consolefixture.h"
#include "expertview.h"
#include "processes.h"
#include "rtumaster.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QtTest>

#include <cmath>
#include <cstdio>

namespace {

void dayOfSamples()
{
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    ChartPanel *chart = expertOf(form)->chart();
    expertOf(form)->pages()->setCurrentWidget(chart);
    QCoreApplication::processEvents();

    const long rssBefore = rssKiB();
    QElapsedTimer t;
    t.start();
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 86400000LL;
    for (int i = 0; i < 86400; ++i) {
        ChartStore::Values v{};
        for (int s = 0; s < ChartStore::SeriesCount; ++s)
            v[size_t(s)] = (i % 997 == 0 && s == 3) ? std::nullopt : std::optional<double>(20 + s + std::sin(i / 600.0 + s) * 5);
        chart->store().append(start + qint64(i) * 1000, v);
    }
    const double appendMs = double(t.nsecsElapsed()) / 1e6;
    const long rssAfter = rssKiB();
    std::printf("store: 86400 samples (691200 channel points + 86400 temperatures) appended in %.1f ms; "
                "store %.1f MiB, process grew %.1f MiB\n",
                appendMs, chart->store().memoryBytes() / 1048576.0, (rssAfter - rssBefore) / 1024.0);

    QVector<double> redraws;
    for (int run = 0; run < 5; ++run) {
        t.restart();
        chart->redraw();
        form.repaint();
        QCoreApplication::processEvents();
        redraws.append(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(redraws.begin(), redraws.end());
    int drawn = 0;
    for (int s = 0; s < ChartStore::SeriesCount; ++s)
        for (auto *line : chart->seriesOf(s))
            drawn += line->count();
    std::printf("redraw of the full day: median %.1f ms (min %.1f, max %.1f), %d points drawn in all; "
                "process %.1f MiB\n",
                redraws[2], redraws.first(), redraws.last(), drawn, rssKiB() / 1024.0);
}

constexpr int ResponseMs = 5; // the simulator's default module response time

// The window on the simulator (a separate process, so that the figures are the console's alone)
// in the expert view, the port open at `baud` and the chart shown.
ChartPanel *chartOn(ConsoleFixture &f, const SimProcess &sim, qint32 baud)
{
    qputenv("RV42_PORTS", ("COM1=" + sim.port()).toLocal8Bit());
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    ChartPanel *chart = expertOf(form)->chart();
    expertOf(form)->pages()->setCurrentWidget(chart);
    if (!f.open(QString::number(baud)))
        return nullptr;
    f.ui().Slaveaddr->setText(QStringLiteral("1"));
    return chart;
}

void onePoll(qint32 baud, bool paced = true)
{
    QStringList args{QStringLiteral("--static"), QStringLiteral("--baud"), QString::number(baud)};
    if (paced)
        args << QStringLiteral("--paced");
    SimProcess sim(args);
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    ChartPanel *chart = chartOn(f, sim, baud);
    if (!chart) {
        std::printf("one poll: the port did not open\n");
        return;
    }
    QVector<double> polls;
    QObject::connect(chart, &ChartPanel::sampled, chart, [&] { polls.append(chart->lastPollMs()); });
    chart->setIntervalMs(paced ? 100 : 0);
    chart->start();
    (void)runUntil([&] { return polls.size() >= 51; }, 60000);
    chart->pause();
    if (polls.size() < 51) {
        std::printf("one poll at %d bit/s: only %lld polls\n", baud, static_cast<long long>(polls.size()));
        return;
    }
    polls.removeFirst(); // the first may wait out the line's gap after opening
    std::sort(polls.begin(), polls.end());
    const master::LineSettings line{baud, 0, 1};
    // 03 of 8 readings (8 + 21 bytes), the gap, 03 of the temperature (8 + 7 bytes); the line has
    // been idle since the last poll, so the first request needs no gap.
    const double wire = 44 * master::RtuMaster::charTimeMs(line) + 2 * ResponseMs + master::RtuMaster::interFrameGapMs(line);
    const double median = polls[polls.size() / 2];
    if (!paced) {
        std::printf("one poll at %6d bit/s, the simulator answering at once: median %.2f ms (min %.2f, max %.2f)\n", baud,
                    median, polls.first(), polls.last());
        return;
    }
    std::printf("one poll at %6d bit/s: median %.1f ms (min %.1f, max %.1f) of %lld; wire time %.1f ms, ratio %.2f "
                "(aim <= 1.30); the designed waits would add 800 ms\n",
                baud, median, polls.first(), polls.last(), static_cast<long long>(polls.size()), wire, median / wire);
}

void workingDayBackToBack()
{
    constexpr int Polls = 288000;
    constexpr int ClickEvery = 2000;
    SimProcess sim({QStringLiteral("--static"), QStringLiteral("--baud"), QStringLiteral("115200")});
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    ChartPanel *chart = chartOn(f, sim, 115200);
    if (!chart) {
        std::printf("polls back to back: the port did not open\n");
        return;
    }
    frmMain &form = f.form();
    int polls = 0, clicks = 0;
    QVector<long> rss{rssKiB()};
    QElapsedTimer t;
    t.start();
    QObject::connect(chart, &ChartPanel::sampled, chart, [&] {
        ++polls;
        if (polls % (Polls / 4) == 0)
            rss.append(rssKiB());
        if (polls % (Polls / 48) == 0)
            std::fprintf(stderr, "  %d polls, %.0f s\n", polls, t.elapsed() / 1000.0);
        if (polls % ClickEvery == 0) {
            f.click("Command58"); // the identity: the user's own entries in the monitor
            ++clicks;
        }
        if (polls == Polls)
            chart->pause();
    });
    chart->setIntervalMs(0);
    chart->start();
    (void)runUntil([&] { return polls >= Polls; }, 3 * 3600 * 1000);
    (void)runUntil([&] { return form.roundTripIdle(); }, 5000);
    const double seconds = t.elapsed() / 1000.0;
    const QStringList lines = f.monitorLines();
    const qsizetype userRequests = f.sentFrames().count(frameText("01 03 00 21 00 01"));
    const qsizetype userReplies = f.receivedFrames().count(frameText("01 03 02 0A 0B"));
    std::printf("%d polls back to back at 115200 bit/s in %.0f s (%.2f ms a poll), %lld samples kept (%lld dropped "
                "from the ring)\n",
                polls, seconds, 1000.0 * seconds / polls, static_cast<long long>(chart->store().size()),
                static_cast<long long>(chart->store().dropped()));
    std::printf("  console memory at 0, 72k, 144k, 216k, 288k polls: ");
    for (long kib : rss)
        std::printf("%.1f ", kib / 1024.0);
    std::printf("MiB\n");
    std::printf("  monitor: %lld lines; the user's %d clicks: %lld requests and %lld replies still there "
                "(aim: none lost)\n",
                static_cast<long long>(lines.size()), clicks, static_cast<long long>(userRequests),
                static_cast<long long>(userReplies));
}

void idleWhilePolling()
{
    // Its own process, so that the figure is the console's alone; a line with real timing.
    SimProcess sim({QStringLiteral("--paced")});
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    ChartPanel *chart = chartOn(f, sim, 9600);
    if (!chart) {
        std::printf("polling: the port did not open\n");
        return;
    }
    chart->setIntervalMs(1000);
    chart->start();
    (void)runUntil([] { return false; }, 2000);
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    const qsizetype samples0 = chart->store().size();
    (void)runUntil([] { return false; }, 30000);
    const double wall = t.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpu0;
    std::printf("polling at 1 s: %lld samples in %.1f s; console CPU %.2f s = %.2f %% of a core (aim < 2 %%)\n",
                static_cast<long long>(chart->store().size() - samples0), wall, cpu, 100.0 * cpu / wall);
    chart->pause();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    // Parts by name ("store", "poll", "cpu", "day"); all of them without one.
    const QStringList parts = app.arguments().mid(1);
    const auto wanted = [&](const char *part) { return parts.isEmpty() || parts.contains(QLatin1String(part)); };
    if (wanted("store"))
        dayOfSamples();
    if (wanted("poll")) {
        onePoll(9600);
        onePoll(115200);
        onePoll(115200, false);
    }
    if (wanted("cpu"))
        idleWhilePolling();
    if (wanted("day"))
        workingDayBackToBack();
    return 0;
}
