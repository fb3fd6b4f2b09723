// Prints, on the simulator's paced line at 9600 bit/s (every frame takes its wire time, the
// module answers after 5 ms and takes 300 ms to restart):
//  - one module's commissioning, from its answer at the factory address to its proof at the new
//    address, next to the wire time of the frames it took plus the module's restart time (and
//    the one time-out that proves the factory address silent);
//  - the same steps as separate rv42ctl runs (get id, restore, set the link, restart, get id at
//    the new address, get id at the factory address), each a whole process.
// Figures only; nothing here passes or fails.

#include "backupfile.h"
#include "catalogue.h"
#include "commission.h"
#include "processes.h"
#include "rtumaster.h"
#include "simulator.h"
#include "sio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

constexpr int RestartMs = 300;
constexpr int ResponseMs = 5;

config::Backup configuration()
{
    config::Backup b;
    for (const auto &[name, text] : {std::pair{"in1.range", "0~10V"}, {"in2.rate", "16SPS"}, {"out1.source", "CH3"},
                                     {"out2.upper", "50"}, {"in3.upper", "120"}}) {
        const module::Parameter *p = module::findParameter(QString::fromLatin1(name));
        config::BackupEntry e;
        e.parameter = p;
        e.raw = module::encodeValue(*p, QString::fromLatin1(text)).word;
        e.value = QString::fromLatin1(text);
        b.entries.append(e);
    }
    return b;
}

void inProcess()
{
    sim::ModuleOptions fresh;
    fresh.drift = false;
    fresh.restartMs = RestartMs;
    sim::Simulator line(QVector<sim::ModuleOptions>{fresh});
    sim::LineOptions paced;
    paced.paced = true;
    paced.responseMs = ResponseMs;
    line.setLineOptions(paced);
    if (!line.start()) {
        std::printf("no pty: %s\n", qPrintable(line.errorString()));
        return;
    }
    QTemporaryDir dir;
    commission::Record record;
    QString error;
    record.open(dir.filePath("r.csv"), &error);
    commission::Settings s;
    s.port = port::forDevice(line.portPath());
    s.addresses = {11};
    s.line = {9600, 0, 1};
    s.configuration = configuration();
    s.count = 1;
    s.pollMs = 100;

    // The frames of the module's own part: from the Writing event to the end.
    QElapsedTimer clock;
    clock.start();
    qint64 startNs = -1, endNs = -1;
    int bytes = 0, exchanges = 0;
    bool counting = false;
    QEventLoop loop;
    std::atomic<bool> never{false};
    std::unique_ptr<QThread> job(QThread::create([&] {
        commission::run(
            s, record, &never,
            [&](const commission::Event &e) {
                if (e.kind == commission::Event::Writing) {
                    counting = true;
                    startNs = clock.nsecsElapsed();
                }
                if (e.kind == commission::Event::Finished) {
                    endNs = clock.nsecsElapsed();
                    counting = false;
                }
            },
            [&](master::RtuMaster::Direction d, const QByteArray &frame) {
                if (!counting || d == master::RtuMaster::Direction::Noise || d == master::RtuMaster::Direction::Echo)
                    return;
                bytes += int(frame.size());
                if (d == master::RtuMaster::Direction::Sent)
                    ++exchanges;
            });
    }));
    QObject::connect(job.get(), &QThread::finished, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    job->wait();

    const master::LineSettings l{9600, 0, 1};
    const double wire = bytes * master::RtuMaster::charTimeMs(l)
                        + exchanges * (master::RtuMaster::interFrameGapMs(l) + ResponseMs);
    // The factory address is proved silent by one request that meets the whole time-out; its
    // request, gap and response time are in `wire` already.
    const double silence = master::RtuMaster::derivedTimeoutMs(l, 8, 7)
                           - (8 * master::RtuMaster::charTimeMs(l) + master::RtuMaster::interFrameGapMs(l) + ResponseMs);
    const double limit = wire + RestartMs + silence;
    const double took = double(endNs - startNs) / 1e6;
    const bool ok = !record.rows().isEmpty() && record.rows().first().ok();
    std::printf("one module commissioned%s at 9600 bit/s: %d requests, %d bytes; wire time %.1f ms + restart %d ms + "
                "the silence at the factory address %.1f ms = %.1f ms; took %.1f ms, ratio %.2f (aim <= 1.30)\n",
                ok ? "" : " (FAILED)", exchanges, bytes, wire, RestartMs, silence, limit, took, took / limit);
}

double wholeProcess(const QStringList &args, int *code = nullptr)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/rv42ctl"), args);
    p.waitForFinished(60000);
    if (code)
        *code = p.exitCode();
    return double(t.nsecsElapsed()) / 1e6;
}

void separateRuns()
{
    SimProcess sim({QStringLiteral("--static"), QStringLiteral("--paced"), QStringLiteral("--restart-ms"),
                    QString::number(RestartMs)});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plant.json"));
    config::Backup b = configuration();
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(config::writeBackup(b));
    f.close();
    const QString port = sim.port();
    double total = 0;
    total += wholeProcess({QStringLiteral("-p"), port, QStringLiteral("get"), QStringLiteral("id")});
    total += wholeProcess({QStringLiteral("-p"), port, QStringLiteral("restore"), file});
    total += wholeProcess({QStringLiteral("-p"), port, QStringLiteral("set"), QStringLiteral("stop-bits=1"),
                           QStringLiteral("parity=NONE"), QStringLiteral("baud=9600"), QStringLiteral("address=11")});
    total += wholeProcess({QStringLiteral("-p"), port, QStringLiteral("restart")});
    // The module is back after its restart time: a person runs the next command when it is.
    QThread::msleep(RestartMs);
    total += RestartMs;
    int code = 0;
    total += wholeProcess({QStringLiteral("-p"), port, QStringLiteral("-a"), QStringLiteral("11"), QStringLiteral("get"),
                           QStringLiteral("id")},
                          &code);
    total += wholeProcess({QStringLiteral("-p"), port, QStringLiteral("--retries"), QStringLiteral("0"),
                           QStringLiteral("get"), QStringLiteral("id")});
    std::printf("the same steps as 6 rv42ctl runs (and the restart's %d ms): %.1f ms%s\n", RestartMs, total,
                code == 0 ? "" : " (the module was not at its new address)");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qputenv("XDG_CONFIG_HOME", QTemporaryDir().path().toLocal8Bit());
    inProcess();
    separateRuns();
    return 0;
}
