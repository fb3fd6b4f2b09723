// Prints what the console costs beyond the waits it is designed to have:
//  - one command round trip (button clicked to display filled) over a pty with the simulator;
//  - listing the ports (GetComPortList);
//  - CPU use of the idle console with a port open;
//  - time and memory of appending 100 000 monitor entries.

#include "benchutil.h"
#include "codec.h"
#include "consolefixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cstdio>

namespace {

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void roundTrip(const QString &rate, int runs)
{
    sim::ModuleOptions options = ConsoleFixture::quietModule();
    options.link.baudCode = quint16(sim::codeForBaud(rate.toInt()));
    ConsoleFixture f(options);
    f.load();
    if (!f.open(rate)) {
        std::printf("round trip at %s: port did not open\n", qPrintable(rate));
        return;
    }
    f.ui().Slaveaddr->setText(QStringLiteral("1"));
    QElapsedTimer clock;
    clock.start();
    qint64 replied = 0, onComm = 0, filled = 0;
    QObject::connect(&f.simulator(), &sim::Simulator::replySent, [&] { replied = clock.nsecsElapsed(); });
    QObject::connect(f.form().oComm, &cComm::OnComm, [&] { onComm = clock.nsecsElapsed(); });
    QEventLoop loop;
    QTimer pause;
    pause.setSingleShot(true);
    QObject::connect(&pause, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The identity read: "读取" in the panel "ID" fills random_ID from the reply.
    QObject::connect(f.ui().random_ID, &QLineEdit::textChanged, [&](const QString &text) {
        if (text.trimmed().isEmpty())
            return;
        filled = clock.nsecsElapsed();
        loop.quit();
    });
    const double moduleGapMs = std::max(5.0, 3.5 * 11 * 1000.0 / rate.toDouble());
    QVector<double> sendCall, total, overhead, turnaround, afterDelay, detection;
    for (int i = 0; i < runs; ++i) {
        replied = onComm = filled = 0;
        // Plain event loops only: QTest's waits sleep in 10 ms steps and would add to the figures.
        pause.start(20);
        loop.exec();
        const qint64 sent = clock.nsecsElapsed();
        f.ui().Command58->click();
        sendCall.append((clock.nsecsElapsed() - sent) / 1e6);
        pause.start(5000);
        loop.exec();
        pause.stop();
        if (!filled || !replied || !onComm)
            continue;
        total.append((filled - sent) / 1e6);
        turnaround.append((replied - sent) / 1e6);
        detection.append((onComm - replied) / 1e6);
        afterDelay.append((filled - onComm) / 1e6 - 300.0);
        // Not designed waits: getting the request out and the reply back to us (less the
        // module's own 3.5-character frame gap, at least 5 ms), and what the reply delay and
        // decoding add beyond their 300 ms.
        overhead.append(((replied - sent) + (filled - onComm)) / 1e6 - 300.0 - moduleGapMs);
    }
    std::printf("round trip at %s bit/s, %lld runs: total median %.1f ms\n", qPrintable(rate),
                qlonglong(total.size()), median(total));
    std::printf("  click handled (compose, CRC, write, log)     median %.2f ms\n", median(sendCall));
    std::printf("  request written -> simulator reply sent      median %.2f ms (line time and the module's frame gap)\n",
                median(turnaround));
    std::printf("  reply sent -> OnComm                         median %.1f ms (the silence is seen on the first 50 ms tick more than 100 ms after the tick that read the reply)\n",
                median(detection));
    std::printf("  OnComm -> display filled, beyond 300 ms      median %.2f ms\n", median(afterDelay));
    std::printf("  console overhead beyond those waits and the module's frame gap: median %.2f ms (aim < 5 ms)\n", median(overhead));
}

void portList()
{
    ConsoleFixture f;
    QVector<double> times;
    cComm comm;
    QVector<qint32> list;
    qint32 count = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        count = comm.GetComPortList(list);
        times.append(t.nsecsElapsed() / 1e6);
    }
    std::printf("GetComPortList: median %.2f ms over 20 runs, %d ports found (aim < 50 ms)\n", median(times), count);
}

void idleCpu()
{
    // The module runs in its own process so that only the console is measured.
    QProcess simulator;
    simulator.start(QStringLiteral(RV42_SIM_PATH), {QStringLiteral("--static")});
    if (!simulator.waitForReadyRead(5000)) {
        std::printf("idle CPU: simulator did not start\n");
        return;
    }
    const QString path = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + path).toLocal8Bit());
    f.load();
    if (!f.open()) {
        std::printf("idle CPU: port did not open\n");
        return;
    }
    QTest::qWait(500);
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // A plain event loop: QTest::qWait would add wake-ups of its own.
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const double used = cpuSeconds() - before;
    std::printf("idle console with a port open: %.3f %% of a core over %.1f s (aim < 0.5 %%)\n",
                100.0 * used / (wall.elapsed() / 1000.0), wall.elapsed() / 1000.0);
    simulator.terminate();
    simulator.waitForFinished(3000);
}

void monitor()
{
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    f.load();
    f.form().show();
    QCoreApplication::processEvents();
    const long before = rssKiB();
    const QString frame = codec::GetHEXString(*codec::frameFromHexText(QStringLiteral("01 03 02 00 05")));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 100000; ++i)
        f.form().AppendMonitor(QStringLiteral("接收: \r\n") + frame);
    f.form().monitorText();
    QCoreApplication::processEvents();
    const double ms = t.nsecsElapsed() / 1e6;
    const long after = rssKiB();
    std::printf("100 000 monitor entries: %.0f ms, memory +%.1f MB, %d lines kept (aim < 1 s, < 50 MB)\n", ms,
                (after - before) / 1024.0, f.ui().txtMonitor->blockCount());
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    roundTrip(QStringLiteral("9600"), 30);
    roundTrip(QStringLiteral("115200"), 30);
    portList();
    idleCpu();
    monitor();
    return 0;
}
