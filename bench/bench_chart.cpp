// Prints what the live chart costs:
//  - a day of polling at 1 s (86 400 samples: 691 200 channel points and the temperature)
//    appended to the chart's store: time and memory; then the chart redrawn from it;
//  - CPU use of the console while the chart polls the simulator (a separate process) at 1 s.

#include "chartpanel.h"
#include "benchutil.h"
#include "consolefixture.h"
#include "expertview.h"
#include "processes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace {

void dayOfSamples()
{
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    ChartPanel *chart = form.expert()->chart();
    form.expert()->pages()->setCurrentWidget(chart);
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

void idleWhilePolling()
{
    SimProcess sim; // its own process: the figure is the console's alone
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + sim.port()).toLocal8Bit());
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    ChartPanel *chart = form.expert()->chart();
    form.expert()->pages()->setCurrentWidget(chart);
    if (!f.open()) {
        std::printf("polling: the port did not open\n");
        return;
    }
    f.ui().Slaveaddr->setText(QStringLiteral("1"));
    chart->setIntervalMs(1000);
    chart->start();
    QTest::qWait(2000);
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    const qsizetype samples0 = chart->store().size();
    QTest::qWait(30000);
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
    dayOfSamples();
    idleWhilePolling();
    return 0;
}
