// Prints, on the simulator's paced line at 9600 bit/s (every frame takes its wire time, the
// module answers after 5 ms), the time of two test plans against the sum of the wire time of
// their frames, the settle times and the intervals they wait, and the time the meter takes to
// read:
//   - a production plan: both outputs checked at five loop points each, the eight inputs
//     measured ten times each, and one output calibrated against the simulator's SCPI meter;
//   - the README's final.json on the README's simulator, its prompts answered at once.
// Figures only; nothing here passes or fails.

#include "job.h"
#include "plan.h"
#include "processes.h"
#include "rtumaster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int ResponseMs = 5; // the simulator's response time, the same for both simulators
constexpr int SettleMs = 50;

QByteArray productionPlan()
{
    QString steps = QStringLiteral(R"({"kind": "set", "values": {"in1.range": "0~10V", "in5.range": "4~20mA"}},
        {"kind": "calibrate-output", "output": 1, "unit": "V", "tolerance-percent": 0.05, "settle-ms": %1},
        {"kind": "loop", "output": 1, "input": 1, "points": [0, 25, 50, 75, 100], "points-unit": "%", "settle-ms": %1,
         "tolerance": 0.5, "tolerance-unit": "%"},
        {"kind": "loop", "output": 2, "input": 5, "points": [0, 25, 50, 75, 100], "points-unit": "%", "settle-ms": %1,
         "tolerance": 3, "tolerance-unit": "%"})")
                        .arg(SettleMs);
    for (int in = 1; in <= 8; ++in)
        steps += QStringLiteral(R"(, {"kind": "measure", "parameter": "in%1.reading", "count": 10, "low": -1000, "high": 1000})").arg(in);
    steps += QStringLiteral(R"(, {"kind": "restore"})");
    return QStringLiteral(R"({"format": "rv42-test-plan", "version": 1, "name": "bench", "revision": "1", "steps": [%1]})")
        .arg(steps)
        .toUtf8();
}

// The README's example of a test plan: its simulator's options (without --link, with a free port
// for the meter) and its final.json. Nothing when the README does not hold them.
struct ReadmeExample
{
    QStringList simArgs;
    QByteArray plan;
};

std::optional<ReadmeExample> readmeExample()
{
    const QString readme = readTextFile(QStringLiteral(RV42_README));
    const qsizetype section = readme.indexOf(QLatin1String("### Test plans"));
    const qsizetype simAt = readme.indexOf(QLatin1String("\n    rv42-sim "), section);
    const qsizetype planAt = readme.indexOf(QLatin1String("```json\n"), section);
    if (section < 0 || simAt < 0 || planAt < 0)
        return std::nullopt;
    ReadmeExample e;
    e.simArgs = readme.mid(simAt + 14, readme.indexOf(QLatin1Char('\n'), simAt + 1) - simAt - 14)
                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (const qsizetype link = e.simArgs.indexOf(QStringLiteral("--link")); link >= 0)
        e.simArgs.remove(link, 2); // the fixture names its own link
    const qsizetype meterAt = e.simArgs.indexOf(QStringLiteral("--meter"));
    if (meterAt < 0 || !e.simArgs.contains(QStringLiteral("--paced")))
        return std::nullopt;
    e.simArgs[meterAt + 1] = QStringLiteral("127.0.0.1:0");
    e.plan = readme.mid(planAt + 8, readme.indexOf(QLatin1String("\n```"), planAt + 8) - planAt - 8).toUtf8();
    return e;
}

class NoOperator final : public testplan::Operator
{
public:
    bool confirm(const QString &) override { return true; }
    std::optional<double> reading(const QString &, const QString &) override { return std::nullopt; }
};

// The meter, with the time its readings take and the number of them.
class TimedMeter final : public testplan::Meter
{
public:
    explicit TimedMeter(std::unique_ptr<testplan::Meter> meter) : m_meter(std::move(meter)) {}
    QString kind() const override { return m_meter->kind(); }
    QString address() const override { return m_meter->address(); }
    bool open(QString *identity, QString *error) override { return m_meter->open(identity, error); }
    Reading measure(Quantity quantity, const QString &what) override
    {
        QElapsedTimer t;
        t.start();
        Reading r = m_meter->measure(quantity, what);
        ms += double(t.nsecsElapsed()) / 1e6;
        ++readings;
        return r;
    }
    void close() override { m_meter->close(); }

    double ms = 0;
    int readings = 0;

private:
    std::unique_ptr<testplan::Meter> m_meter;
};

struct Figures
{
    QString outcome;
    int exchanges = 0, bytes = 0;
    double wireMs = 0;
    int settles = 0;
    double settleMs = 0;
    int unwrittenSettles = 0; // of a step whose settle-ms the plan does not give: the default
    double unwrittenSettleMs = 0;
    int intervals = 0;
    double intervalMs = 0;
    int meterReadings = 0;
    double meterMs = 0;
    int trimsTried = 0;
    double tookMs = 0;

    double estimateMs() const { return wireMs + settleMs + intervalMs + meterMs; }
    double ratio() const { return tookMs / estimateMs(); }
};

// Runs `planBytes` on the simulator started with `simArgs` (a paced line with a meter).
std::optional<Figures> runPlan(const QStringList &simArgs, const QByteArray &planBytes)
{
    SimProcess sim(simArgs);
    const QString meterAddress = sim.readOutputLine().mid(6);
    if (!sim.ok() || meterAddress.isEmpty()) {
        std::printf("the simulator did not start\n");
        return std::nullopt;
    }
    QString why;
    const auto plan = testplan::parsePlan(planBytes, QString(), &why);
    if (!plan) {
        std::printf("plan: %s\n", qPrintable(why));
        return std::nullopt;
    }
    const master::LineSettings line{9600, 0, 1};
    master::RtuMaster m;
    Figures f;
    m.setTrace([&](master::RtuMaster::Direction d, const QByteArray &frame) {
        if (d == master::RtuMaster::Direction::Noise || d == master::RtuMaster::Direction::Echo)
            return;
        f.bytes += int(frame.size());
        if (d == master::RtuMaster::Direction::Sent)
            ++f.exchanges;
    });
    if (!m.open(port::fromText(sim.port()), line).ok()) {
        std::printf("the port did not open\n");
        return std::nullopt;
    }
    NoOperator op;
    auto scpi = testplan::makeMeter(QStringLiteral("scpi://") + meterAddress, &op, &why);
    testplan::RunSettings s;
    if (!scpi || !scpi->open(&s.meterIdentity, &why)) {
        std::printf("meter: %s\n", qPrintable(why));
        return std::nullopt;
    }
    TimedMeter meter(std::move(scpi));
    // The meter's readings of each step, for the settle times and intervals around them.
    QVector<int> readingsOf(plan->steps.size() + 1, 0);
    int readingsBefore = 0;
    const testplan::Observer observe = [&](const testplan::Event &e) {
        if (e.kind == testplan::Event::StepStarted)
            readingsBefore = meter.readings;
        else if (e.kind == testplan::Event::StepFinished)
            readingsOf[e.index] = meter.readings - readingsBefore;
    };
    QElapsedTimer clock;
    clock.start();
    const testplan::RunResult done = testplan::run(*plan, s, m, &meter, op, nullptr, observe);
    f.tookMs = double(clock.nsecsElapsed()) / 1e6;
    meter.close();
    // What the plan waits, as the job waits it: a settle time before each loop point and each
    // meter reading of a calibration, one before a meter step's readings when it sets the
    // output first; an interval between two readings of a measure or meter step.
    const QJsonArray planSteps = QJsonDocument::fromJson(planBytes).object()[QStringLiteral("steps")].toArray();
    for (const testplan::StepRecord &r : done.record.steps) {
        const testplan::Step &step = plan->steps.at(r.index - 1);
        const int readings = readingsOf.value(r.index);
        int settles = 0, intervals = 0, settleMs = 0, intervalMs = 0;
        switch (step.kind) {
        case testplan::Step::Kind::Loop:
            settles = int(r.measurements.size());
            settleMs = step.as<testplan::LoopFields>().settleMs;
            break;
        case testplan::Step::Kind::CalibrateOutput:
            settles = readings;
            settleMs = step.as<testplan::CalibrateFields>().settleMs;
            break;
        case testplan::Step::Kind::Meter: {
            const auto &meterStep = step.as<testplan::MeterFields>();
            settles = meterStep.setTo && r.start.isValid() ? 1 : 0;
            intervals = std::max(0, readings - 1);
            settleMs = meterStep.settleMs;
            intervalMs = meterStep.intervalMs;
            break;
        }
        case testplan::Step::Kind::Measure:
            intervals = r.measurements.isEmpty() ? 0 : std::max(0, r.measurements.first().samples - 1);
            intervalMs = step.as<testplan::MeasureFields>().intervalMs;
            break;
        default: break;
        }
        f.settles += settles;
        f.settleMs += settles * settleMs;
        if (!planSteps.at(r.index - 1).toObject().contains(QStringLiteral("settle-ms"))) {
            f.unwrittenSettles += settles;
            f.unwrittenSettleMs += settles * settleMs;
        }
        f.intervals += intervals;
        f.intervalMs += intervals * intervalMs;
        if (r.calibration)
            f.trimsTried += r.calibration->tries;
    }
    f.outcome = testplan::runOutcomeName(done.record.outcome);
    f.wireMs = f.bytes * master::RtuMaster::charTimeMs(line) + f.exchanges * (master::RtuMaster::interFrameGapMs(line) + ResponseMs);
    f.meterReadings = meter.readings;
    f.meterMs = meter.ms;
    return f;
}

// Runs `planBytes` with rv42ctl test, as a process, on the simulator started with `simArgs`: its
// prompts answered at once through a pipe that stays open. The wire time is the simulator's log
// of the frames; the waits and the meter's readings are those of `inside`, the same plan run in
// this process on the same simulator.
std::optional<Figures> runRv42ctl(const QStringList &simArgs, const QByteArray &planBytes, const Figures &inside)
{
    SimProcess sim(simArgs);
    const QString meterAddress = sim.readOutputLine().mid(6);
    QTemporaryDir dir;
    QFile planFile(dir.filePath(QStringLiteral("final.json")));
    if (!sim.ok() || meterAddress.isEmpty() || !planFile.open(QIODevice::WriteOnly) || planFile.write(planBytes) != planBytes.size()) {
        std::printf("the simulator did not start, or the plan was not written\n");
        return std::nullopt;
    }
    planFile.close();
    QElapsedTimer clock;
    clock.start();
    auto ctl = startRv42ctl({QStringLiteral("-p"), sim.port(), QStringLiteral("test"), planFile.fileName(), QStringLiteral("--record"),
                             dir.filePath(QStringLiteral("runs")), QStringLiteral("--operator"), QStringLiteral("Li"),
                             QStringLiteral("--meter"), QStringLiteral("scpi://") + meterAddress});
    ctl->write("\n\n");
    if (!ctl->waitForFinished(120000)) {
        std::printf("rv42ctl test did not end\n");
        return std::nullopt;
    }
    Figures f = inside;
    f.tookMs = double(clock.nsecsElapsed()) / 1e6;
    const QString out = QString::fromUtf8(ctl->readAllStandardOutput());
    f.outcome = out.contains(QLatin1String("\nPASS\n")) ? QStringLiteral("PASS") : QStringLiteral("exit %1").arg(ctl->exitCode());
    f.exchanges = f.bytes = 0;
    for (const QString &l : sim.log().split(QLatin1Char('\n'))) {
        if (!l.startsWith(QLatin1String("RX ")) && !l.startsWith(QLatin1String("TX ")))
            continue;
        f.bytes += int(l.mid(3).split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
        f.exchanges += l.startsWith(QLatin1String("RX "));
    }
    const master::LineSettings line{9600, 0, 1};
    f.wireMs = f.bytes * master::RtuMaster::charTimeMs(line) + f.exchanges * (master::RtuMaster::interFrameGapMs(line) + ResponseMs);
    return f;
}

void print(const char *what, const Figures &f)
{
    std::printf("%s (%s): %d requests, %d bytes; wire time %.1f ms + %d settle times %.0f ms + %d intervals %.0f ms + "
                "%d meter readings %.1f ms = %.1f ms; took %.1f ms, ratio %.2f (aim <= 1.30)\n",
                what, qPrintable(f.outcome), f.exchanges, f.bytes, f.wireMs, f.settles, f.settleMs, f.intervals,
                f.intervalMs, f.meterReadings, f.meterMs, f.estimateMs(), f.tookMs, f.ratio());
    // The settle times a plan waits without writing them: an estimate from the plan's text alone
    // leaves them out.
    if (f.unwrittenSettles > 0)
        std::printf("  of the settle times, %d (%.0f ms) are the default of steps that give no settle-ms; without "
                    "them the estimate is %.1f ms, ratio %.2f\n",
                    f.unwrittenSettles, f.unwrittenSettleMs, f.estimateMs() - f.unwrittenSettleMs,
                    f.tookMs / (f.estimateMs() - f.unwrittenSettleMs));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto production = runPlan({QStringLiteral("--static"), QStringLiteral("--paced"), QStringLiteral("--response-ms"),
                                     QString::number(ResponseMs), QStringLiteral("--wire"), QStringLiteral("out1:in1,out2:in5"),
                                     QStringLiteral("--output-error"), QStringLiteral("out1=1.7"), QStringLiteral("--meter"),
                                     QStringLiteral("127.0.0.1:0")},
                                    productionPlan());
    if (!production)
        return 1;
    print(qPrintable(QStringLiteral("test plan at 9600 bit/s: 2 outputs x 5 loop points, 8 inputs x 10 readings, 1 "
                                    "calibration (%1 trims tried)")
                         .arg(production->trimsTried)),
          *production);
    const auto example = readmeExample();
    if (!example) {
        std::printf("the README holds no example of a test plan with its simulator\n");
        return 1;
    }
    const auto final = runPlan(example->simArgs, example->plan);
    if (!final)
        return 1;
    print(qPrintable(QStringLiteral("the README's final.json at 9600 bit/s, its prompts answered at once: 2 calibrations "
                                    "(%1 trims tried), 2 outputs x 5 loop points, 1 meter step, 5 temperature readings")
                         .arg(final->trimsTried)),
          *final);
    const auto outside = runRv42ctl(example->simArgs, example->plan, *final);
    if (!outside)
        return 1;
    print("the same as rv42ctl test, a process from its start to its end, the prompts answered through a pipe "
          "(the wire time from the simulator's log)",
          *outside);
    return 0;
}
