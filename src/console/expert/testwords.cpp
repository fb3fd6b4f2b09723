/*
 * Turns the structured results of a test plan run into sentences in the window's language, looking
 * each one up in the translation context "TestPage". The functions keep no state, so the same
 * input and the same installed translator give the same words. A run's reason goes from
 * runDetailsWords through stepDetailWords to factWords, which draws on the small helpers for
 * values, requests and trims. Settings that were not put back take their own path through
 * notPutBackWords, which groups them by reason. Where a record carries no usable fact, the text
 * stored in the record is returned as it was written.
 */
#include "testwords.h"

#include "linewords.h"
#include "report.h"

#include <QCoreApplication>
#include <QMap>

namespace {

using testplan::Fact;
using testplan::Measurement;
using testplan::numberText;

// A count has no unit worth showing: "5.2" with "V" gives "5.2 V", while "3" with "count" stays
// "3".
QString withUnit(const QString &number, const QString &unit)
{
    return unit.isEmpty() || unit == QLatin1String("count") ? number : number + QLatin1Char(' ') + unit;
}

// The dash stands in for a missing number, so a sentence can be filled without dereferencing an
// empty optional.
QString optionalText(const std::optional<double> &v)
{
    return v ? numberText(*v) : QStringLiteral("—");
}

// A measurement's value against its limits: "5.2 V，限值 4.99..5.01 V".
QString valueWords(const Measurement &m, bool withName, bool withSamples)
{
    // Without a reading the unit is left out too, but the expected value and the limits below are
    // still added.
    QString text = m.value ? withUnit(numberText(*m.value), m.unit) : QCoreApplication::translate("TestPage", "无读数");
    // The spread is shown for more than one sample and needs both extremes, since both optionals
    // are dereferenced here.
    if (withSamples && m.samples > 1 && m.minimum && m.maximum)
        text += QCoreApplication::translate("TestPage", "（%1 个样本，%2..%3）")
                    .arg(QString::number(m.samples), numberText(*m.minimum), numberText(*m.maximum));
    if (m.expected)
        text += QCoreApplication::translate("TestPage", "，期望 %1").arg(withUnit(numberText(*m.expected), m.unit));
    // Stays empty when neither limit is set, which the last step turns into an explicit "no
    // limits". A one-sided limit is written as a comparison: a low of 4.99 V alone gives ">= 4.99
    // V".
    QString limits;
    if (m.low && m.high)
        limits = withUnit(numberText(*m.low) + QStringLiteral("..") + numberText(*m.high), m.unit);
    else if (m.low)
        limits = withUnit(QStringLiteral(">= ") + numberText(*m.low), m.unit);
    else if (m.high)
        limits = withUnit(QStringLiteral("<= ") + numberText(*m.high), m.unit);
    text += limits.isEmpty() ? QCoreApplication::translate("TestPage", "，无限值")
                             : QCoreApplication::translate("TestPage", "，限值 %1").arg(limits);
    return withName ? QCoreApplication::translate("TestPage", "%1：%2").arg(measurementWords(m), text) : text;
}

// What a failed request was: "读取 in1.range", "写入设置".
QString requestWhat(const Fact &f)
{
    // A request without a parameter name concerned the settings as a whole, so each access has a
    // second sentence with no place for a name.
    const QString &p = f.parameter;
    const bool settings = p.isEmpty();
    switch (f.access) {
    case Fact::Access::Read:
        return settings ? QCoreApplication::translate("TestPage", "读取设置")
                        : QCoreApplication::translate("TestPage", "读取 %1").arg(p);
    case Fact::Access::Write:
        return settings ? QCoreApplication::translate("TestPage", "写入设置")
                        : QCoreApplication::translate("TestPage", "写入 %1").arg(p);
    case Fact::Access::ReadBack:
        return settings ? QCoreApplication::translate("TestPage", "写入设置后读回")
                        : QCoreApplication::translate("TestPage", "写入 %1 后读回").arg(p);
    }
    // The switch has no default, so a compiler can warn when an access is added without words; a
    // value outside the enumeration ends here with empty text.
    return {};
}

// The trims tried and their error: "12（0.03 %）、9（-0.01 %）".
QString trailWords(const Fact &f)
{
    // Keeps the order of the trail, and an empty trail gives an empty string. The second % in the
    // pattern is followed by no digit, so arg() leaves it as a percent sign.
    QStringList tried;
    for (const auto &[trim, error] : f.trail)
        tried.append(QCoreApplication::translate("TestPage", "%1（%2 %）").arg(QString::number(trim), numberText(error)));
    return tried.join(QCoreApplication::translate("TestPage", "、"));
}

// Why a setting was not put back, without the setting.
QString putBackWhy(const Fact &f)
{
    // The setting's name must stay out of this text because notPutBackWords uses it as the key for
    // grouping. factWords puts the name into its SettingHeld sentence, which would give each
    // setting a reason of its own.
    switch (f.kind) {
    case Fact::Kind::RequestFailed:
        // Only a failed read-back is told apart, as it came after the write; for a failed read or
        // write the request's own words are enough.
        return f.access == Fact::Access::ReadBack
                   ? QCoreApplication::translate("TestPage", "写入后读回时%1").arg(requestWords(f.result()))
                   : requestWords(f.result());
    case Fact::Kind::SettingHeld:
        return QCoreApplication::translate("TestPage", "写入 %1，模块中为 %2").arg(f.written, f.held);
    default: break;
    }
    return factWords(f);
}

} // namespace

// The subject is what was refused, such as a folder or an identity, and the reason text is
// inserted as it comes. No refusal gives an empty string.
QString testRefusalWords(const testplan::Refusal &r)
{
    using K = testplan::Refusal::Kind;
    switch (r.kind) {
    case K::None: break;
    case K::Plan: return QCoreApplication::translate("TestPage", "测试计划不能用：%1，未发送任何数据").arg(r.why);
    case K::NoRecordFolder: return QCoreApplication::translate("TestPage", "请先选择记录目录");
    case K::RecordFolderNotWritable:
        return QCoreApplication::translate("TestPage", "记录目录 %1 不能写入，未发送任何数据").arg(r.subject);
    case K::Identity:
        return QCoreApplication::translate("TestPage", "模块标识号“%1”不是 0 到 65535 的整数").arg(r.subject);
    case K::GatewayBroadcast: return QCoreApplication::translate("TestPage", "站地址须为 1 到 247 的整数");
    case K::Meter: return QCoreApplication::translate("TestPage", "基准表设置不能用：%1").arg(r.why);
    case K::MeterNeeded:
        return QCoreApplication::translate("TestPage",
                                           "该测试计划要读基准表：请填写基准表（scpi://主机、serial:串口 或 manual）");
    }
    return {};
}

QString kindWords(testplan::StepKind kind)
{
    // The certificate's names for the kinds (report.cpp, kindTitle), so that both say the same.
    using K = testplan::StepKind;
    switch (kind) {
    case K::Prompt: return QCoreApplication::translate("TestPage", "提示");
    case K::Identify: return QCoreApplication::translate("TestPage", "识别");
    case K::Configure: return QCoreApplication::translate("TestPage", "配置");
    case K::Set: return QCoreApplication::translate("TestPage", "设定");
    case K::Measure: return QCoreApplication::translate("TestPage", "测量");
    case K::Loop: return QCoreApplication::translate("TestPage", "回路检查");
    case K::Meter: return QCoreApplication::translate("TestPage", "仪表");
    case K::CalibrateOutput: return QCoreApplication::translate("TestPage", "输出校准");
    case K::Restore: return QCoreApplication::translate("TestPage", "恢复");
    }
    return {};
}

// Builds the kind's name followed by what the step acts on: a loop step from output 1 to input 2
// becomes "回路检查 out1 → in2". Kinds with no object leave the second part empty.
QString titleWords(const testplan::StepTitle &t)
{
    using K = testplan::StepKind;
    QString what;
    switch (t.kind) {
    case K::Prompt:
    case K::Identify: break;
    case K::Configure: what = t.file; break;
    case K::Set: what = t.values.join(QStringLiteral(", ")); break;
    case K::Measure: what = t.parameter; break;
    case K::Loop: what = QStringLiteral("out%1 → in%2").arg(t.output).arg(t.input); break;
    case K::Meter: what = QStringLiteral("out%1").arg(t.output); break;
    case K::CalibrateOutput: what = QCoreApplication::translate("TestPage", "out%1 满量程").arg(t.output); break;
    case K::Restore:
        // Returns early because the phrase already contains the kind's name. The third argument is
        // Qt's disambiguation, which is meant for the translator and is not displayed.
        if (t.file.isEmpty()) // the kind's name and 原值 read as one word
            return QCoreApplication::translate("TestPage", "恢复原值", "the step restore without a file: put back as found");
        what = t.file;
        break;
    }
    const QString kind = kindWords(t.kind);
    // The check avoids a trailing space after kinds without an object or with an empty one.
    return what.isEmpty() ? kind : kind + QLatin1Char(' ') + what;
}

// A name given in the plan wins and is shown untranslated; otherwise the name is composed from the
// title in the current language.
QString stepNameWords(const testplan::Step &step)
{
    return step.givenName ? step.name : titleWords(step.title);
}

QString measurementWords(const Measurement &m)
{
    using K = testplan::MeasurementName::Kind;
    const testplan::MeasurementName &n = m.what;
    switch (n.kind) {
    case K::None: return m.name;
    case K::Parameter: return n.parameter;
    case K::Identity: return QCoreApplication::translate("TestPage", "标识号");
    case K::LoopPoint:
        // A point given in percent also shows the signal it stands for: input 1 at 50 with a
        // signal of 12 and unit mA reads "in1 于 50 %（12 mA）". Otherwise the point itself carries
        // the unit.
        if (n.percent)
            return QCoreApplication::translate("TestPage", "in%1 于 %2 %（%3 %4）")
                .arg(QString::number(n.input), numberText(n.point), optionalText(n.signal), n.unit);
        return QCoreApplication::translate("TestPage", "in%1 于 %2 %3").arg(QString::number(n.input), numberText(n.point), n.unit);
    case K::MeterReading:
        // The set value is optional, so a meter reading without one names just the output.
        if (n.setTo)
            return QCoreApplication::translate("TestPage", "out%1 于 %2 %3（基准表）")
                .arg(QString::number(n.output), numberText(*n.setTo), n.unit);
        return QCoreApplication::translate("TestPage", "out%1（基准表）").arg(n.output);
    case K::ErrorAsLeft: return QCoreApplication::translate("TestPage", "out%1 校准后满量程误差").arg(n.output);
    }
    return m.name;
}

QString factWords(const Fact &f, const QVector<Measurement> &measurements)
{
    using K = Fact::Kind;
    // Yields null for an index outside the list, so callers can fall back to a sentence without a
    // value. The pointer refers into the caller's vector and must not outlive this call.
    const auto measurement = [&](int index) -> const Measurement * {
        return index >= 0 && index < measurements.size() ? &measurements[index] : nullptr;
    };
    switch (f.kind) {
    case K::None: return {};
    case K::Stopped: return QCoreApplication::translate("TestPage", "已停止");
    case K::NotReached: return QCoreApplication::translate("TestPage", "未进行：测试已停止");
    case K::Confirmed: return QCoreApplication::translate("TestPage", "已确认");
    case K::OperatorStopped: return QCoreApplication::translate("TestPage", "操作员在提示处停止：%1").arg(f.text);
    case K::OperatorUnanswered: return QCoreApplication::translate("TestPage", "提示未得到操作员的回答");
    case K::RequestFailed:
        return QCoreApplication::translate("TestPage", "%1 失败：%2").arg(requestWhat(f), requestWords(f.result()));
    case K::SettingHeld:
        return QCoreApplication::translate("TestPage", "%1 写入 %2，模块中为 %3").arg(f.parameter, f.written, f.held);
    case K::MeterMissing: return QCoreApplication::translate("TestPage", "测试计划要读基准表，但未填写基准表");
    case K::MeterFailed: return QCoreApplication::translate("TestPage", "基准表未给出读数");
    case K::Identity: {
        const QString id = f.identity ? QString::number(*f.identity) : QStringLiteral("—");
        return f.asExpected ? QCoreApplication::translate("TestPage", "标识号 %1，与应有的一致").arg(id)
                            : QCoreApplication::translate("TestPage", "标识号 %1").arg(id);
    }
    case K::IdentityMismatch:
        return QCoreApplication::translate("TestPage", "模块标识号为 %1，不是应有的 %2；未写入任何数据")
            .arg(f.identity ? QString::number(*f.identity) : QStringLiteral("—"), f.expected);
    // Here total fills the place for settings left unchanged, whereas for failed readings and loop
    // points it is the whole that count is taken from. With count 3 and total 5 the sentence says
    // 3 written, 5 unchanged.
    case K::SettingsWritten: {
        const QString written =
            QCoreApplication::translate("TestPage", "已写入并读回 %1 项，%2 项未变").arg(f.count).arg(f.total);
        return f.asFound ? QCoreApplication::translate("TestPage", "已恢复原值：%1").arg(written) : written;
    }
    case K::NothingToPutBack: return QCoreApplication::translate("TestPage", "无需恢复");
    case K::Measured:
        if (const Measurement *m = measurement(f.index))
            return valueWords(*m, false, true);
        return QCoreApplication::translate("TestPage", "已测量");
    // The markers are numbered by argument, not by position in the sentence: count 1 and total 5
    // read "5 次读数中有 1 次失败". Reordering the arguments to match the text would swap the numbers.
    case K::ReadingsFailed:
        return QCoreApplication::translate("TestPage", "%2 次读数中有 %1 次失败").arg(f.count).arg(f.total);
    case K::RangeNotAnalog:
        return QCoreApplication::translate("TestPage", "in%1.range 的代码为 %2，不是模块的模拟量量程").arg(f.input).arg(f.code);
    case K::RangeUnitMismatch:
        // Current and voltage each have a whole sentence, so a translation need not be assembled
        // from fragments.
        return (f.milliamps ? QCoreApplication::translate("TestPage", "in%1 的量程为 %2（电流），而测试点以 %3 给出")
                            : QCoreApplication::translate("TestPage", "in%1 的量程为 %2（电压），而测试点以 %3 给出"))
            .arg(QString::number(f.input), f.name, f.unit);
    // The count of points within tolerance stands by itself. When the index is valid, the
    // measurement it points at follows with its name, because the sentence covers several points,
    // and without its sample spread.
    case K::LoopPoints: {
        QString text = QCoreApplication::translate("TestPage", "%2 个测试点中有 %1 个在期望读数 ±%3 以内（%4，%5..%6）")
                           .arg(QString::number(f.count), QString::number(f.total), optionalText(f.tolerance), f.name,
                                optionalText(f.low), optionalText(f.high));
        if (const Measurement *m = measurement(f.index))
            text = QCoreApplication::translate("TestPage", "%1；%2").arg(text, valueWords(*m, true, false));
        return text;
    }
    case K::CalibratedAsFound:
        return QCoreApplication::translate("TestPage", "校准前误差 %2 %（微调 %3），已在 ±%1 % 以内：保持不变")
            .arg(optionalText(f.tolerance), optionalText(f.errorFound), QString::number(f.trimFound));
    case K::Calibrated:
        return QCoreApplication::translate("TestPage", "校准前 %1 %（微调 %2），校准后 %3 %（微调 %4）（试过的微调：%5）")
            .arg(optionalText(f.errorFound), QString::number(f.trimFound), optionalText(f.errorLeft),
                 QString::number(f.trimLeft), trailWords(f));
    // In this case errorLeft and trimLeft describe the best try, not what the module keeps: the
    // sentence gives trimFound and errorFound as the values that stay.
    case K::NotCalibrated:
        return QCoreApplication::translate(
                   "TestPage", "未能达到 ±%1 % 以内（试过的微调：%2；最好为 %3 %，微调 %4）；微调保持校准前的值（%5，%6 %）")
            .arg(optionalText(f.tolerance), trailWords(f), optionalText(f.errorLeft), QString::number(f.trimLeft),
                 QString::number(f.trimFound), optionalText(f.errorFound));
    case K::RunStopped: return QCoreApplication::translate("TestPage", "操作员停止了测试");
    case K::NotPutBack: return QCoreApplication::translate("TestPage", "测试改动的设置未能全部恢复原值");
    case K::PortNotReopened: return QCoreApplication::translate("TestPage", "串口已断开，未能重新打开");
    }
    return {};
}

// Without this check a Measured fact with a bad index, say 2 in a step with two measurements,
// would yield just the general "已测量" instead of the stored detail. A loop fact needs no such
// check, since its sentence is complete without a measurement.
QString stepDetailWords(const testplan::StepRecord &s)
{
    // A record from before facts, or a fact that points at no measurement of the step: its words.
    if (s.fact.isNone() || (s.fact.kind == Fact::Kind::Measured && (s.fact.index < 0 || s.fact.index >= s.measurements.size())))
        return s.detail;
    return factWords(s.fact, s.measurements);
}

QString runDetailsWords(const testplan::Record &r)
{
    // A reason tied to a step comes before the run's own reason. The step is found by its recorded
    // index rather than its place in the list, and the stored details are used if no step carries
    // that index.
    if (r.reasonStep > 0) {
        for (const testplan::StepRecord &s : r.steps)
            if (s.index == r.reasonStep)
                return QCoreApplication::translate("TestPage", "第 %1 步（%2）：%3")
                    .arg(QString::number(s.index), s.title ? titleWords(*s.title) : s.name, stepDetailWords(s));
        return r.details;
    }
    if (r.reason.kind == Fact::Kind::NotPutBack) {
        // The note under the verdict names them: the reason is that note.
        const QString notBack = notPutBackWords(r);
        // An empty result is deliberate when the note has words, so that the same reason is not
        // shown twice. The general sentence appears when notPutBackWords has nothing to say.
        return notBack.isEmpty() ? factWords(r.reason) : QString();
    }
    return r.reason.isNone() ? r.details : factWords(r.reason);
}

QString notPutBackWords(const testplan::Record &r)
{
    if (r.outputsRestored)
        return {};
    // With no list of individual settings, the record's own note is all there is to show.
    if (r.putBack.isEmpty())
        return QCoreApplication::translate("TestPage", "未能恢复原值：%1").arg(r.outputsNote);
    // Those not put back by their reason, in the order they were written in.
    QStringList reasons;
    // A QMap is ordered by its keys, so the separate list of reasons preserves the order in which
    // they first appeared.
    QMap<QString, QStringList> notBack;
    for (const testplan::PutBack &b : r.putBack) {
        if (b.done)
            continue;
        // One entry without a reason is enough to drop the groups collected so far and use the
        // whole note instead.
        if (b.why.isNone()) // a record from before facts: its note as written
            return QCoreApplication::translate("TestPage", "未能恢复原值：%1").arg(r.outputsNote);
        const QString why = putBackWhy(b.why);
        // This test has to come before the append below, because operator[] inserts the key and
        // the reason would then never reach the list.
        if (!notBack.contains(why))
            reasons.append(why);
        notBack[why].append(b.parameter);
    }
    // Reached when each listed setting was put back although the record says the outputs were not
    // restored; the stored note then explains it.
    if (reasons.isEmpty())
        return QCoreApplication::translate("TestPage", "未能恢复原值：%1").arg(r.outputsNote);
    // Settings that share a reason are named together: in1.range and in2.range failing for X and
    // out1.trim for Y give "in1.range、in2.range（X）；out1.trim（Y）".
    QStringList groups;
    for (const QString &why : std::as_const(reasons))
        groups.append(QCoreApplication::translate("TestPage", "%1（%2）")
                          .arg(notBack.value(why).join(QCoreApplication::translate("TestPage", "、")), why));
    return QCoreApplication::translate("TestPage", "未能恢复原值：%1").arg(groups.join(QCoreApplication::translate("TestPage", "；")));
}
