// Prints, on the simulator's paced line at 9600 bit/s (every frame takes its wire time, the
// module answers after 5 ms), the time of a production test plan against the sum of the wire
// time of its frames and the settle times it waits: both outputs checked at five loop points
// each, the eight inputs measured ten times each, and one output calibrated against the
// simulator's SCPI meter.
// Figures only; nothing here passes or fails.

#include "job.h"
#include "plan.h"
#include "processes.h"
#include "rtumaster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int ResponseMs = 5;
constexpr int SettleMs = 50;

QByteArray planText()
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

class NoOperator final : public testplan::Operator
{
public:
    bool confirm(const QString &) override { return true; }
    std::optional<double> reading(const QString &, const QString &) override { return std::nullopt; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SimProcess sim({QStringLiteral("--static"), QStringLiteral("--paced"), QStringLiteral("--response-ms"),
                    QString::number(ResponseMs), QStringLiteral("--wire"), QStringLiteral("out1:in1,out2:in5"),
                    QStringLiteral("--output-error"), QStringLiteral("out1=1.7"), QStringLiteral("--meter"),
                    QStringLiteral("127.0.0.1:0")});
    const QString meterAddress = sim.readOutputLine().mid(6);
    if (!sim.ok() || meterAddress.isEmpty()) {
        std::printf("the simulator did not start\n");
        return 1;
    }
    QString why;
    const auto plan = testplan::parsePlan(planText(), QString(), &why);
    if (!plan) {
        std::printf("plan: %s\n", qPrintable(why));
        return 1;
    }
    const master::LineSettings line{9600, 0, 1};
    master::RtuMaster m;
    int bytes = 0, exchanges = 0;
    m.setTrace([&](master::RtuMaster::Direction d, const QByteArray &frame) {
        if (d == master::RtuMaster::Direction::Noise || d == master::RtuMaster::Direction::Echo)
            return;
        bytes += int(frame.size());
        if (d == master::RtuMaster::Direction::Sent)
            ++exchanges;
    });
    if (!m.open(port::fromText(sim.port()), line).ok()) {
        std::printf("the port did not open\n");
        return 1;
    }
    NoOperator op;
    auto meter = testplan::makeMeter(QStringLiteral("scpi://") + meterAddress, &op, &why);
    testplan::RunSettings s;
    if (!meter || !meter->open(&s.meterIdentity, &why)) {
        std::printf("meter: %s\n", qPrintable(why));
        return 1;
    }
    // The settle times the plan waits, and the meter's readings (a LAN instrument on this machine).
    int settles = 0, readings = 0;
    QElapsedTimer clock;
    clock.start();
    const testplan::RunResult done = testplan::run(*plan, s, m, meter.get(), op, nullptr);
    const double took = double(clock.nsecsElapsed()) / 1e6;
    for (const testplan::StepRecord &r : done.record.steps) {
        if (r.kind == QLatin1String("loop"))
            settles += int(r.measurements.size());
        if (r.calibration) {
            settles += r.calibration->tries + 1;
            readings += r.calibration->tries + 1;
        }
    }
    const double wire = bytes * master::RtuMaster::charTimeMs(line)
                        + exchanges * (master::RtuMaster::interFrameGapMs(line) + ResponseMs);
    const double limit = wire + settles * SettleMs;
    std::printf("test plan at 9600 bit/s (%s): 2 outputs x 5 loop points, 8 inputs x 10 readings, 1 calibration "
                "(%d trims tried, %d meter readings): %d requests, %d bytes; wire time %.1f ms + %d settle times of %d ms "
                "= %.1f ms; took %.1f ms, ratio %.2f (aim <= 1.30)\n",
                qPrintable(testplan::runOutcomeName(done.record.outcome)), done.record.calibrations().value(0).tries,
                readings, exchanges, bytes, wire, settles, SettleMs, limit, took, took / limit);
    return 0;
}
