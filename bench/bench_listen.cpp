// Prints what rv42ctl listen hears of a busy line and what it costs: a simulated line at
// 115200 bit/s with a second master writing to two stations back to back, the longest frames a
// master sends (123 registers: 255 bytes, each refused with a 5-byte exception 02 after 1 ms),
// listened to on the simulator's tap for 60 s (or the seconds given as the first argument):
//  - the frames the listener found against the frames the line carried (the simulator's line
//    log, from when the listener opened the tap);
//  - the listener's CPU time (user + system of the rv42ctl process) against the wall time.
// Figures only; nothing here passes or fails.

#include "processes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <unistd.h>

namespace {

// User + system CPU seconds of a running process, from /proc; -1 where it cannot be read.
double cpuSecondsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the command (in parentheses, which may hold spaces): utime is the 14th
    // field of the line, stime the 15th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, QString::fromLocal8Bit(argv[1]).toDouble()) : 60.0;
    QTemporaryDir dir;
    const QString tap = dir.filePath(QStringLiteral("tap"));
    const QString logPath = dir.filePath(QStringLiteral("line.jsonl"));
    QElapsedTimer simClock;
    simClock.start();
    SimProcess sim({QStringLiteral("--paced"), QStringLiteral("--baud"), QStringLiteral("115200"), QStringLiteral("--address"),
                    QStringLiteral("1,5"), QStringLiteral("--response-ms"), QStringLiteral("1"), QStringLiteral("--master-poll"),
                    QStringLiteral("1,5:10:0x7000:123@0"), QStringLiteral("--tap"), tap, QStringLiteral("--line-log"), logPath});
    if (!sim.ok()) {
        std::printf("the simulator did not start\n");
        return 1;
    }
    QDeadlineTimer tapDeadline(5000);
    while (!QFileInfo::exists(tap) && !tapDeadline.hasExpired())
        QThread::msleep(10);
    const QString heardPath = dir.filePath(QStringLiteral("heard.jsonl"));
    auto proc = rv42ctlProcess({QStringLiteral("listen"), QStringLiteral("-p"), tap, QStringLiteral("--rate"),
                                QStringLiteral("115200"), QStringLiteral("--json")});
    proc->setStandardOutputFile(heardPath);
    // The listener opens the tap between its start and its note that it listens: the frames the
    // line carried from then are between the two counts below.
    const qint64 startedNs = simClock.nsecsElapsed();
    proc->start();
    QByteArray err;
    QDeadlineTimer listening(20000);
    while (!err.contains("nothing is sent") && !listening.hasExpired() && proc->state() != QProcess::NotRunning) {
        proc->waitForReadyRead(100);
        err += proc->readAllStandardError();
    }
    if (!err.contains("nothing is sent")) {
        std::printf("rv42ctl listen did not start: %s\n", err.constData());
        return 1;
    }
    // The simulator's clock started at most this much before ours; what the line carried from
    // here on is what the listener could hear.
    const qint64 openedNs = simClock.nsecsElapsed();
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(qint64(seconds * 1000));
    const double cpu = cpuSecondsOf(proc->processId());
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    sim.stop();
    if (!proc->waitForFinished(30000))
        proc->kill();

    qint64 sent = 0, sentBytes = 0, sentSinceStart = 0;
    double busyNs = 0, firstNs = -1, lastNs = 0;
    QFile log(logPath);
    if (log.open(QIODevice::ReadOnly)) {
        while (!log.atEnd()) {
            const QJsonObject o = QJsonDocument::fromJson(log.readLine()).object();
            const QString kind = o.value(QStringLiteral("kind")).toString();
            if (kind == QLatin1String("missing") || kind == QLatin1String("noise") || kind.isEmpty())
                continue;
            const double t = o.value(QStringLiteral("t_ns")).toDouble();
            sentSinceStart += t >= double(startedNs);
            if (t < double(openedNs))
                continue;
            ++sent;
            sentBytes += o.value(QStringLiteral("bytes")).toString().size() / 3 + 1;
            busyNs += o.value(QStringLiteral("end_ns")).toDouble() - t;
            if (firstNs < 0)
                firstNs = t;
            lastNs = o.value(QStringLiteral("end_ns")).toDouble();
        }
    }
    qint64 found = 0, sound = 0, noFrameBytes = 0;
    QFile heard(heardPath);
    if (heard.open(QIODevice::ReadOnly)) {
        while (!heard.atEnd()) {
            const QJsonObject o = QJsonDocument::fromJson(heard.readLine()).object();
            const QString kind = o.value(QStringLiteral("kind")).toString();
            if (kind == QLatin1String("request") || kind == QLatin1String("reply")) {
                ++found;
                sound += o.value(QStringLiteral("crc")).toString() == QLatin1String("ok");
            } else if (kind == QLatin1String("stats")) {
                noFrameBytes = o.value(QStringLiteral("no_frame_bytes")).toInteger();
            }
        }
    }
    std::printf("line: 115200 bit/s, 2 stations written back to back, 123 registers a request, %.1f s listened\n", wallSeconds);
    std::printf("line busy (from its log): %.1f %%, %lld frames, %lld bytes\n",
                lastNs > firstNs ? 100.0 * busyNs / (lastNs - firstNs) : 0.0, static_cast<long long>(sent),
                static_cast<long long>(sentBytes));
    std::printf("frames found: %lld of %lld to %lld sent (from the listener's note / its start; %lld with a sound CRC), "
                "%lld bytes in no frame\n",
                static_cast<long long>(found), static_cast<long long>(sent), static_cast<long long>(sentSinceStart),
                static_cast<long long>(sound), static_cast<long long>(noFrameBytes));
    std::printf("rv42ctl listen CPU: %.2f s user+system in %.1f s wall (%.1f %% of one core)\n", cpu, wallSeconds,
                100.0 * cpu / wallSeconds);
    return 0;
}
