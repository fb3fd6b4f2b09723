// Prints, at 9600 and at 115200 bit/s, against the simulator:
//  - a full backup's time next to the wire-time limit of the frames it sent (each frame's bytes
//    at the line's character time, the module's response time and the 3.5-character gap after
//    each exchange), on a simulated line that keeps that timing (--paced); at 9600 also through
//    the simulator as a Modbus TCP gateway whose serial side keeps it;
//  - the same registers read by mbpoll, one process per register, next to `rv42ctl backup` run
//    as a whole process;
//  - one register read by `rv42ctl get` and by mbpoll, each as a whole process (start-up);
//  - a backup at 115200 bit/s behind a USB adapter's latency timer, and over a line that echoes;
//  - a single write as the first exchange, learning the line's echo and told it;
// and a sweep of 247 addresses at 9600 bit/s next to the schedule its time-outs imply.
// Figures only; nothing here passes or fails.

#include "catalogue.h"
#include "cli.h"
#include "processes.h"
#include "rtumaster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// What rv42ctl writes on stderr, with the time each piece came (the -v trace flushes a line
// at a time).
class TimedSink : public QIODevice
{
public:
    TimedSink() { m_clock.start(); open(QIODevice::WriteOnly); }
    QString text;
    qint64 firstNs = -1, lastNs = -1;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        const qint64 now = m_clock.nsecsElapsed();
        if (firstNs < 0)
            firstNs = now;
        lastNs = now;
        text += QString::fromUtf8(data, int(len));
        return len;
    }

private:
    QElapsedTimer m_clock;
};

struct Timing
{
    double commandMs = 0; // the whole command, from its arguments to its end
    double framesMs = 0;  // from the first request written to the last reply taken
};

// Runs rv42ctl in this process; the frames it sent and received come back through -v.
Timing runInProcess(const QStringList &args, QString *frames)
{
    QString out;
    TimedSink sink;
    QTextStream o(&out), e(&sink);
    QElapsedTimer t;
    t.start();
    cli::run(QStringList{QStringLiteral("rv42ctl")} + args, o, e);
    Timing timing;
    timing.commandMs = double(t.nsecsElapsed()) / 1e6;
    e.flush();
    timing.framesMs = double(sink.lastNs - sink.firstNs) / 1e6;
    if (frames)
        *frames = sink.text;
    return timing;
}

double wholeProcess(const QString &program, const QStringList &args)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(120000);
    return double(t.nsecsElapsed()) / 1e6;
}

void backupFigures(int baud, bool gateway = false)
{
    // A paced line: every frame takes its wire time, as on a real RS-485 line (behind a gateway,
    // on the gateway's serial side).
    QStringList simArgs{QStringLiteral("--static"), QStringLiteral("--paced"), QStringLiteral("--baud"), QString::number(baud)};
    if (gateway)
        simArgs << QStringLiteral("--modbus-tcp") << QStringLiteral("127.0.0.1:0");
    SimProcess sim(simArgs);
    const master::LineSettings line{baud, 0, 1};
    const double charMs = master::RtuMaster::charTimeMs(line), gapMs = master::RtuMaster::interFrameGapMs(line);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("b.json"));
    runInProcess({QStringLiteral("-p"), sim.port(), QStringLiteral("-b"), QString::number(baud), QStringLiteral("backup"), file}, nullptr);
    QString frames;
    const Timing timing = runInProcess({QStringLiteral("-v"), QStringLiteral("-p"), sim.port(), QStringLiteral("-b"),
                                        QString::number(baud), QStringLiteral("backup"), file},
                                       &frames);
    int bytes = 0, exchanges = 0;
    for (const QString &line : frames.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("send: ")) || line.startsWith(QLatin1String("recv: ")))
            bytes += int(line.mid(6).split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
        if (line.startsWith(QLatin1String("send: ")))
            ++exchanges;
    }
    // The module's response time (the simulator's default, 5 ms) is part of every exchange.
    const double limit = bytes * charMs + exchanges * (gapMs + 5);
    std::printf("backup at %6d bit/s%s: %d requests, %d bytes; wire-time limit %5.1f ms; first request to last reply "
                "%5.1f ms, ratio %.2f (aim <= 1.30); the whole command %5.1f ms (opening the port, writing the file)\n",
                baud, gateway ? " behind a Modbus TCP gateway" : "", exchanges, bytes, limit, timing.framesMs,
                timing.framesMs / limit, timing.commandMs);

    const QString ctl = QCoreApplication::applicationDirPath() + QStringLiteral("/rv42ctl"); // beside this benchmark
    const double whole = wholeProcess(ctl, {QStringLiteral("-p"), sim.port(), QStringLiteral("-b"), QString::number(baud),
                                            QStringLiteral("backup"), file});
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty()) {
        std::printf("  mbpoll is not installed: no comparison\n");
        return;
    }
    double total = 0;
    int registers = 0;
    // mbpoll's own way to the module: -m tcp to the gateway's address and port, else the line.
    const QStringList to = gateway ? QStringList{QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"),
                                                 sim.port().section(QLatin1Char(':'), -1), QStringLiteral("127.0.0.1")}
                                   : QStringList{QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"),
                                                 QString::number(baud), QStringLiteral("-P"), QStringLiteral("none"), sim.port()};
    for (const module::Parameter &p : module::catalogue()) {
        total += wholeProcess(mbpoll, QStringList{QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-0"),
                                                  QStringLiteral("-1"), QStringLiteral("-t"),
                                                  p.readFunction == 0x04 ? QStringLiteral("3") : QStringLiteral("4"),
                                                  QStringLiteral("-r"), QString::number(p.address)}
                                          + to);
        ++registers;
    }
    std::printf("  rv42ctl backup as a process: %6.1f ms; mbpoll, %d processes of one register: %7.1f ms; "
                "rv42ctl %.1fx faster (aim >= 3)\n",
                whole, registers, total, total / whole);
}

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// One register read as a whole process: rv42ctl's start-up against mbpoll's, in pairs.
void oneReadFigures()
{
    SimProcess sim({QStringLiteral("--static")});
    const QString ctl = QCoreApplication::applicationDirPath() + QStringLiteral("/rv42ctl");
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    QVector<double> ours, theirs;
    for (int i = 0; i < 11; ++i) {
        ours.append(wholeProcess(ctl, {QStringLiteral("-p"), sim.port(), QStringLiteral("get"), QStringLiteral("id")}));
        if (!mbpoll.isEmpty())
            theirs.append(wholeProcess(mbpoll, {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"),
                                                QStringLiteral("9600"), QStringLiteral("-P"), QStringLiteral("none"),
                                                QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-0"),
                                                QStringLiteral("-1"), QStringLiteral("-t"), QStringLiteral("4"),
                                                QStringLiteral("-r"), QString::number(module::regs::Identity), sim.port()}));
    }
    ours.removeFirst(); // the warm-up
    if (theirs.isEmpty()) {
        std::printf("one read (get id) as a process: median %.1f ms; mbpoll is not installed: no comparison\n", median(ours));
        return;
    }
    theirs.removeFirst();
    std::printf("one read as a process, median of %d: rv42ctl get id %.1f ms, mbpoll %.1f ms; ratio %.2f (aim <= 1.20)\n",
                int(ours.size()), median(ours), median(theirs), median(ours) / median(theirs));
}

void scanFigures(int baud)
{
    SimProcess sim({QStringLiteral("--static"), QStringLiteral("--paced"), QStringLiteral("--baud"), QString::number(baud)});
    const master::LineSettings line{baud, 0, 1};
    const double perTry = master::RtuMaster::derivedTimeoutMs(line, 8, 7) + master::RtuMaster::interFrameGapMs(line);
    // Station 1 answers at once; the 246 others each wait out the time-out.
    const double schedule = 246 * perTry;
    const double ms = runInProcess({QStringLiteral("-p"), sim.port(), QStringLiteral("--rates"), QString::number(baud),
                                    QStringLiteral("--addresses"), QStringLiteral("1-247"), QStringLiteral("--sweep"),
                                    QStringLiteral("scan")},
                                   nullptr)
                          .commandMs;
    std::printf("scan --sweep of 247 addresses at %d bit/s: %.0f ms; schedule of its time-outs %.0f ms (%d x %.2f ms); "
                "%+.1f %% (aim within 10 %%)\n",
                baud, ms, schedule, 246, perTry, 100.0 * (ms - schedule) / schedule);
}

// A backup at 115200 bit/s on a paced line whose PC side gets its bytes from a USB adapter's
// latency timer (16 ms, the common chips' default), against the same line without the timer;
// and over a line that echoes each request. Median of three runs each.
void adapterFigures()
{
    const auto backupMs = [](const QStringList &lineArgs) {
        SimProcess sim(QStringList{QStringLiteral("--static"), QStringLiteral("--paced"), QStringLiteral("--baud"),
                                   QStringLiteral("115200")}
                       + lineArgs);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("b.json"));
        std::vector<double> runs;
        for (int i = 0; i < 3; ++i)
            runs.push_back(runInProcess({QStringLiteral("-p"), sim.port(), QStringLiteral("-b"), QStringLiteral("115200"),
                                         QStringLiteral("backup"), file},
                                        nullptr)
                               .commandMs);
        std::sort(runs.begin(), runs.end());
        return runs[1];
    };
    const double plain = backupMs({});
    const double timer = backupMs({QStringLiteral("--latency"), QStringLiteral("16")});
    const double echo = backupMs({QStringLiteral("--echo")});
    std::printf("backup at 115200 bit/s, 16 requests: %5.1f ms; behind a 16 ms latency timer %5.1f ms (+%.1f ms, "
                "%.1f ms a request); over a line that echoes %5.1f ms (+%.1f ms)\n",
                plain, timer, timer - plain, (timer - plain) / 16, echo, echo - plain);
    std::printf("  low-latency mode: a pseudo-terminal has no latency timer to lower; on a USB adapter that grants it "
                "the gain is up to the timer's cost above\n");
}

// A single write as a command's first exchange (`set`, `restart`) at 9600 bit/s on the paced
// line: learning the echo (auto) first reads the register about to be written, on a line
// without echo and on one that echoes, against the same write with the echo set outright.
// Median of five runs each, the whole command (opening the port too).
void firstWriteFigures()
{
    const auto writeMs = [](const QStringList &lineArgs, const QString &echo) {
        SimProcess sim(QStringList{QStringLiteral("--static"), QStringLiteral("--paced")} + lineArgs);
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i)
            runs.push_back(runInProcess({QStringLiteral("-p"), sim.port(), QStringLiteral("--echo"), echo,
                                         QStringLiteral("raw"), QStringLiteral("06 01 A4 00 05")},
                                        nullptr)
                               .commandMs);
        std::sort(runs.begin(), runs.end());
        return runs[2];
    };
    const double plainAuto = writeMs({}, QStringLiteral("auto")), plainOff = writeMs({}, QStringLiteral("off"));
    const double echoAuto = writeMs({QStringLiteral("--echo")}, QStringLiteral("auto"));
    const double echoOn = writeMs({QStringLiteral("--echo")}, QStringLiteral("on"));
    std::printf("a single write first at 9600 bit/s: no echo, auto %5.1f ms, --echo off %5.1f ms (+%.1f ms); "
                "an echo, auto %5.1f ms, --echo on %5.1f ms (+%.1f ms)\n",
                plainAuto, plainOff, plainAuto - plainOff, echoAuto, echoOn, echoAuto - echoOn);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("bench"));
    qputenv("XDG_CONFIG_HOME", QTemporaryDir().path().toLocal8Bit());
    oneReadFigures();
    for (int baud : {9600, 115200})
        backupFigures(baud);
    backupFigures(9600, true);
    adapterFigures();
    firstWriteFigures();
    scanFigures(9600);
    return 0;
}
