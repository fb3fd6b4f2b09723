/*
 * Builds complete run records from fixed values, without a module or a meter, and can store one
 * with its index row. Each of the three runs starts from header(), changes the fields that differ,
 * and assembles its steps from step() and measurement(). Outcomes are handed in rather than
 * judged, so values, limits and outcomes have to be kept in agreement by hand. In the run made of
 * facts the wording comes last, because the English texts are derived from the finished titles,
 * facts and measurements.
 */
#pragma once
// Test records for the reports' tests and for the pictures in docs/: one with a step of every
// outcome, and a passing production run with a calibration and loop points.

#include "record.h"
#include "report.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

namespace reportrecords {

// Writes the record's file at `path` with its row in the index beside it, as a run keeps it, so
// that rv42ctl report and rv42-certificate take it. False when either could not be written.
inline bool keep(const QString &path, const testplan::Record &record)
{
    const QByteArray bytes = testplan::toJson(record);
    QFile file(path);
    QString why;
    // The order of the chain matters: the file is closed, and so flushed, before its row is added
    // to the index. close() returns nothing, hence the comma with true. The row is made from the
    // same bytes as the file, and a record file already written stays there when the index fails.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && (file.close(), true)
           && testplan::appendIndex(QFileInfo(path).path(), QFileInfo(path).fileName(), bytes, record, &why);
}

inline QDateTime utc(const char *iso)
{
    // The strings passed in end in Z. Without an offset Qt would read the time as local, and
    // toUTC() would shift it by the zone of the machine running the tests.
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

inline testplan::Measurement measurement(const QString &name, std::optional<double> value, const QString &unit,
                                         std::optional<double> low, std::optional<double> high,
                                         testplan::Outcome outcome)
{
    testplan::Measurement m;
    m.name = name;
    m.value = value;
    m.unit = unit;
    m.low = low;
    m.high = high;
    m.outcome = outcome;
    // Only a measurement with a value gets samples and a spread, which is a fixed 0.002 either way
    // whatever the unit: 4.87 gives 4.868 to 4.872. Without a value these fields keep their
    // defaults.
    if (value) {
        m.samples = 8;
        m.minimum = *value - 0.002;
        m.maximum = *value + 0.002;
    }
    return m;
}

inline testplan::StepRecord step(int index, const QString &kind, const QString &name, testplan::Outcome outcome,
                                 const QString &detail, const QDateTime &start, qint64 durationMs)
{
    testplan::StepRecord s;
    s.index = index;
    s.kind = kind;
    s.name = name;
    s.outcome = outcome;
    s.detail = detail;
    // A skipped step never began, so it gets a null start even if the caller passes a time.
    s.start = outcome == testplan::Outcome::Skipped ? QDateTime() : start;
    s.durationMs = durationMs;
    return s;
}

// Output 1's full-scale trim: 0.42 % off as found, 0.03 % as left after three tries.
inline testplan::Calibration trimOfOutput1()
{
    // factualRun() repeats these numbers in its Calibrated fact and attaches this calibration to
    // the same step, so change both together. The error left, 0.03 %, lies within the tolerance of
    // 0.1 %, as the passing steps that use it need.
    testplan::Calibration c;
    c.output = 1;
    c.unit = QStringLiteral("V");
    c.trimFound = 0;
    c.errorFoundPercent = 0.42;
    c.trimLeft = -17;
    c.errorLeftPercent = 0.03;
    c.tolerancePercent = 0.1;
    c.tries = 3;
    return c;
}

inline testplan::Record header(testplan::RunOutcome outcome)
{
    // Defaults shared by the runs, with no steps and no expected identity. The start is the origin
    // from which the runs count their steps' times, so moving it moves the steps too, but not the
    // end, which is a time of its own.
    testplan::Record r;
    r.planName = QStringLiteral("RV42 final test");
    r.planRevision = QStringLiteral("C");
    r.planSha256 = QStringLiteral("9f2c4a1be07d5b36e8a1c0d4f5b2e6a7c8d9e0f1a2b3c4d5e6f708192a3b4c5d");
    r.planFile = QStringLiteral("rv42-final.json");
    r.station = QStringLiteral("LINE2-ST3");
    r.operatorName = QStringLiteral("op-07");
    r.software = QStringLiteral("rv42ctl 1.1.0");
    r.start = utc("2027-01-03T19:30:00.000Z");
    r.end = utc("2027-01-03T19:31:12.345Z");
    r.identity = 2571;
    r.address = 1;
    r.port = QStringLiteral("COM3");
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.baud = 9600;
    r.meterKind = QStringLiteral("scpi");
    r.meterAddress = QStringLiteral("scpi://10.0.0.5:5025");
    r.meterIdentity = QStringLiteral("BENCH,DMM-6,SN000123,1.02");
    r.outcome = outcome;
    return r;
}

// A run with a step of each outcome: a pass, a marginal, a fail with its value and limits, an
// error, a skipped one, and a calibration. It ended FAIL.
inline testplan::Record mixed()
{
    using testplan::Outcome;
    testplan::Record r = header(testplan::RunOutcome::Fail);
    r.details = QStringLiteral("step 3 failed: in1 at 5 V out of its limits");
    const QDateTime t = r.start;

    // The starts are running sums of the durations, written out by hand: 0 + 120 = 120, + 2400 =
    // 2520, + 3100 = 5620, + 9800 = 15420. Changing one duration means changing the offsets of the
    // steps after it.
    testplan::StepRecord identify = step(1, QStringLiteral("identify"), QStringLiteral("read the identity"),
                                         Outcome::Pass, QStringLiteral("identity 2571"), t, 120);
    testplan::StepRecord marginal = step(2, QStringLiteral("measure"), QStringLiteral("temperature"), Outcome::Marginal,
                                         {}, t.addMSecs(120), 2400);
    testplan::Measurement temperature = measurement(QStringLiteral("temperature"), 39.6, QStringLiteral("°C"), 10.0,
                                                    40.0, Outcome::Marginal);
    // measurement() takes no marginal band, so it is set here. With a limit of 40.0 the band
    // begins at 39.5, and 39.6 lies inside it, which is what makes this step Marginal.
    temperature.marginal = 0.5;
    marginal.measurements.append(temperature);
    testplan::StepRecord fail = step(3, QStringLiteral("measure"), QStringLiteral("input 1 at 5 V"), Outcome::Fail,
                                     QStringLiteral("1 of 1 out of limits"), t.addMSecs(2520), 3100);
    // 4.87 V is below the low limit of 4.95 V, the one measurement behind "1 of 1 out of limits".
    fail.measurements.append(measurement(QStringLiteral("in1 at 5 V"), 4.87, QStringLiteral("V"), 4.95, 5.05,
                                         Outcome::Fail));
    testplan::StepRecord calibrate = step(4, QStringLiteral("calibrate-output"), QStringLiteral("trim output 1"),
                                          Outcome::Pass, QStringLiteral("trimmed in 3 tries"), t.addMSecs(5620), 9800);
    calibrate.calibration = trimOfOutput1();
    testplan::StepRecord error = step(5, QStringLiteral("meter"), QStringLiteral("read the meter"), Outcome::Error,
                                      QStringLiteral("the meter did not answer *IDN?"), t.addMSecs(15420), 5000);
    testplan::StepRecord skipped = step(6, QStringLiteral("loop"), QStringLiteral("loop out2 to in2"), Outcome::Skipped,
                                        {}, {}, 0);
    r.steps = {identify, marginal, fail, calibrate, error, skipped};
    return r;
}

// A production run that passed: identity, configuration, temperature, the inputs at 5 V, two
// output loops of three points each and the full-scale trim of output 1, the outputs restored.
inline testplan::Record passingRun()
{
    using testplan::Outcome;
    testplan::Record r = header(testplan::RunOutcome::Pass);
    r.planName = QStringLiteral("RV42 出厂终检");
    r.operatorName = QStringLiteral("检验员 07");
    r.station = QStringLiteral("二号线 3 工位");
    r.expectedIdentity = QStringLiteral("2571");
    // The durations below add up to 40180 ms, so the last step finishes 240 ms before this end.
    // Longer steps need a later end.
    r.end = utc("2027-01-03T19:30:40.420Z");
    r.outputsRestored = true;
    r.outputsNote = QStringLiteral("out1 0 V, out2 4 mA as found");
    const QDateTime t = r.start;
    qint64 at = 0;
    // Each call starts its step where the one before finished, by adding its duration to at, which
    // is captured by reference. The calls must therefore stand in running order: identify starts
    // at 0, configure at 180 ms and meter at 1630 ms. The names go through fromUtf8 because they
    // hold Chinese text and arrows, which fromLatin1 would garble.
    const auto next = [&](int index, const char *kind, const char *name, const char *detail, qint64 ms) {
        testplan::StepRecord s = step(index, QString::fromLatin1(kind), QString::fromUtf8(name), Outcome::Pass,
                                      QString::fromUtf8(detail), t.addMSecs(at), ms);
        at += ms;
        return s;
    };
    const auto passed = [](const QString &name, double value, const char *unit, double low, double high) {
        return measurement(name, value, QString::fromUtf8(unit), low, high, Outcome::Pass);
    };
    testplan::StepRecord identify = next(1, "identify", "读取模块标识", "identity 2571, as expected", 180);
    testplan::StepRecord configure = next(2, "configure", "写入出厂配置", "wrote 12 settings, read back", 1450);
    testplan::StepRecord meter = next(3, "meter", "连接参考仪表", "BENCH,DMM-6 answered", 300);
    testplan::StepRecord temperature = next(4, "measure", "板上温度", "", 2100);
    temperature.measurements.append(passed(QStringLiteral("temperature"), 24.6, "°C", 10.0, 40.0));
    testplan::StepRecord inputs = next(5, "measure", "输入 1、2 在 5 V", "", 4200);
    inputs.measurements.append(passed(QStringLiteral("in1 at 5 V"), 5.0012, "V", 4.95, 5.05));
    inputs.measurements.append(passed(QStringLiteral("in2 at 5 V"), 4.9987, "V", 4.95, 5.05));
    testplan::StepRecord calibrate = next(6, "calibrate-output", "输出 1 满量程校准", "trimmed in 3 tries", 11800);
    calibrate.measurements.append(passed(QStringLiteral("out1 at 10 V"), 9.9997, "V", 9.99, 10.01));
    calibrate.calibration = trimOfOutput1();
    testplan::StepRecord loop1 = next(7, "loop", "回路 out1 → in1（0/5/10 V）", "", 9600);
    // Each point reads 0.0021 V high. At 5 V that is 5.0021 within 4.95 to 5.05, and the marginal
    // band of 0.01 begins only at 5.04, so the points are a plain Pass.
    for (const double v : {0.0, 5.0, 10.0}) {
        testplan::Measurement m = passed(QStringLiteral("out1 → in1 at %1 V").arg(v), v + 0.0021, "V", v - 0.05, v + 0.05);
        m.expected = v;
        m.marginal = 0.01;
        loop1.measurements.append(m);
    }
    testplan::StepRecord loop2 = next(8, "loop", "回路 out2 → in2（4/12/20 mA）", "", 9900);
    // The current loop reads 0.006 mA low instead: 12 mA gives 11.994 within 11.9 to 12.1, also
    // clear of the band of 0.02.
    for (const double v : {4.0, 12.0, 20.0}) {
        testplan::Measurement m = passed(QStringLiteral("out2 → in2 at %1 mA").arg(v), v - 0.006, "mA", v - 0.1, v + 0.1);
        m.expected = v;
        m.marginal = 0.02;
        loop2.measurements.append(m);
    }
    testplan::StepRecord restore = next(9, "restore", "恢复输出", "outputs put back as found", 650);
    r.steps = {identify, configure, meter, temperature, inputs, calibrate, loop1, loop2, restore};
    return r;
}

// A run that reports its facts as a run does now: identify, set, an unnamed loop with a point
// that failed, a calibration, the meter gone, the identity of another module than the one
// expected; each step's detail and the run's details the English words of its facts. It ended
// ERROR, with an output not put back.
inline testplan::Record factualRun()
{
    using testplan::Fact;
    using testplan::Language;
    using testplan::Outcome;
    testplan::Record r = header(testplan::RunOutcome::Error);
    r.planName = QStringLiteral("RV42 出厂终检");
    r.station = QStringLiteral("二号线-3");
    r.operatorName = QStringLiteral("李");
    r.meterIdentity = QStringLiteral("BENCH,DMM-6,SN000123,1.02");
    r.expectedIdentity = QStringLiteral("2571");
    const QDateTime t = r.start;
    // Leaves name and detail empty, to be worded once the step is complete. Steps start a second
    // apart and last 900 ms, so they do not overlap; the first starts one second into the run. The
    // fact is taken by value, so the caller's own stays usable after the move.
    const auto made = [&](int index, testplan::StepKind kind, Outcome outcome, Fact fact) {
        testplan::StepTitle title;
        title.kind = kind;
        testplan::StepRecord s = step(index, testplan::kindName(kind), {}, outcome, {}, t.addMSecs(index * 1000), 900);
        s.fact = std::move(fact);
        s.title = title;
        return s;
    };
    Fact identity;
    identity.kind = Fact::Kind::Identity;
    identity.identity = 2571;
    identity.asExpected = true;
    testplan::StepRecord identify = made(1, testplan::StepKind::Identify, Outcome::Pass, identity);
    testplan::Measurement id = measurement(QStringLiteral("identity"), 2571, {}, {}, {}, Outcome::Pass);
    id.what.kind = testplan::MeasurementName::Kind::Identity;
    identify.measurements.append(id);

    Fact written;
    written.kind = Fact::Kind::SettingsWritten;
    // Counted as StepRun::writeSettings does: three settings written, and one that already had its
    // value.
    written.count = 3;
    written.total = 1;
    testplan::StepRecord set = made(2, testplan::StepKind::Set, Outcome::Pass, written);
    set.title->values = QStringList{QStringLiteral("in1.range=0~10V")};

    Fact points;
    points.kind = Fact::Kind::LoopPoints;
    // Has to match the loop below, which measures two points and lets one of them fail.
    points.count = 1;
    points.total = 2;
    points.tolerance = 0.5;
    points.name = QStringLiteral("0~10V");
    points.low = 0;
    points.high = 100;
    points.index = 1;
    testplan::StepRecord loop = made(3, testplan::StepKind::Loop, Outcome::Fail, points);
    loop.title->output = 1;
    loop.title->input = 1;
    // The first point reads 0.1 % within -0.5 to 0.5 and passes; the second reads 50.8 %, above
    // its limit of 50.5, and fails. The signal is a tenth of the percentage because the range is 0
    // to 10 V: 50 % is 5 V.
    for (const double point : {0.0, 50.0}) {
        testplan::Measurement m = measurement({}, point == 0 ? 0.1 : 50.8, QStringLiteral("%"), point - 0.5,
                                              point + 0.5, point == 0 ? Outcome::Pass : Outcome::Fail);
        m.expected = point;
        m.what.kind = testplan::MeasurementName::Kind::LoopPoint;
        m.what.input = 1;
        m.what.point = point;
        m.what.percent = true;
        m.what.signal = point / 10;
        m.what.unit = QStringLiteral("V");
        // The name is worded from what, so what has to be filled in completely first.
        m.name = testplan::measurementNameText(m.what, Language::English);
        loop.measurements.append(m);
    }

    Fact trimmed;
    trimmed.kind = Fact::Kind::Calibrated;
    trimmed.tolerance = 0.1;
    trimmed.errorFound = 0.42;
    trimmed.trimFound = 0;
    trimmed.errorLeft = 0.03;
    trimmed.trimLeft = -17;
    // Ends on the same trim and error as trimLeft and errorLeft above.
    trimmed.trail = {{-4, 0.3}, {-17, 0.03}};
    testplan::StepRecord calibrate = made(4, testplan::StepKind::CalibrateOutput, Outcome::Pass, trimmed);
    calibrate.title->output = 1;
    calibrate.calibration = trimOfOutput1();
    testplan::Measurement left = measurement({}, 0.03, QStringLiteral("%"), -0.1, 0.1, Outcome::Pass);
    left.what.kind = testplan::MeasurementName::Kind::ErrorAsLeft;
    left.what.output = 1;
    left.name = testplan::measurementNameText(left.what, Language::English);
    calibrate.measurements.append(left);

    // The same fact that StepRun::measureMeter records when the run has no meter.
    Fact meterGone;
    meterGone.kind = Fact::Kind::MeterMissing;
    testplan::StepRecord meter = made(5, testplan::StepKind::Meter, Outcome::Error, meterGone);
    meter.title->output = 2;

    Fact mismatch;
    mismatch.kind = Fact::Kind::IdentityMismatch;
    mismatch.identity = 2571;
    mismatch.expected = QStringLiteral("2599");
    testplan::StepRecord again = made(6, testplan::StepKind::Identify, Outcome::Error, mismatch);

    r.steps = {identify, set, loop, calibrate, meter, again};
    // Runs after the titles have been given their outputs, inputs and values, since the texts are
    // made from them. It changes the copies held in r.steps, not the local steps. The title can be
    // dereferenced because made() sets one on every step here.
    for (testplan::StepRecord &s : r.steps) {
        s.name = testplan::stepTitleText(*s.title, Language::English);
        s.detail = testplan::stepDetailText(s, Language::English);
    }
    // The run's reason is the fact of the last step, copied whole.
    r.reason = mismatch;

    // Stands in for a write that got no answer, and gives out2 its reason for not having been put
    // back.
    master::Result timeout;
    timeout.error = master::Error::Timeout;
    testplan::PutBack out1{QStringLiteral("out1.value"), 0, true, {}, {}};
    testplan::PutBack out2{QStringLiteral("out2.value"), 0, false, {},
                           testplan::Fact::request(testplan::Fact::Access::Write, {}, timeout)};
    // Worded from out2.why, so it can only be set once out2 exists, and before out2 is copied into
    // putBack.
    out2.error = testplan::putBackErrorText(out2.why, Language::English);
    r.putBack = {out1, out2};
    r.outputsRestored = false;
    // Both texts are made from the record itself, so they come after its steps, reason and putBack
    // are in place.
    r.outputsNote = testplan::putBackText(r, Language::English);
    r.details = testplan::runDetailsText(r, Language::English);
    return r;
}

} // namespace reportrecords
