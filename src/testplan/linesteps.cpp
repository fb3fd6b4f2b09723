// The line's steps: prompt, identify, configure, set and restore. Their reading from the plan
// into their fields (linesteps.h), their running on the module and the facts they report.

#include "linesteps.h"

#include "backupfile.h"
#include "boundedread.h"
#include "catalogue.h"
#include "plan.h"
#include "report.h"
#include "stepreader.h"
#include "steprun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testplan {

namespace {

// ---------------------------------------------------------------------------------------------
// Reading

void readPrompt(StepReader &in, Step &s) { s.make<PromptFields>().text = in.text(QStringLiteral("text"), true); }

// Nothing to read: the identity to expect belongs to the run's settings and reaches runIdentify
// through StepRun, so the same plan serves any module.
void readIdentify(StepReader &, Step &) {}

// A configuration file named by a step: read and checked now, once, so that a plan is refused
// before anything is sent when its file is missing or is not one, and the run writes what was
// checked.
void readConfiguration(StepReader &in, Step &s, ConfigurationFields &f)
{
    // The name may be absent here, because a restore step without one is valid; readConfigure
    // makes its own check for the key.
    f.file = in.text(QStringLiteral("file"), false);
    s.title.file = f.file.isEmpty() ? QString() : QFileInfo(f.file).fileName();
    if (f.file.isEmpty())
        return;
    // A relative name is taken from the reader's folder, not the process's working directory;
    // QDir::filePath leaves an absolute one as it is.
    const QString path = QDir(in.folder()).filePath(f.file);
    config::ReadFailure failure;
    const auto bytes = config::readWhole(path, config::FileKind::Configuration, &failure);
    // Both failures below leave f.backup null, and runConfiguration takes a null backup as "put
    // back as found". The refusal through in.fail is therefore what keeps a step with a bad file
    // from running as something else.
    if (!bytes) {
        in.fail(QStringLiteral("file"), QStringLiteral("cannot be read (%1: %2)").arg(path, failure.reason));
        return;
    }
    QString why;
    auto backup = config::readBackup(*bytes, &why);
    if (!backup) {
        in.fail(QStringLiteral("file"), QStringLiteral("is not a configuration file (%1: %2)").arg(path, why));
        return;
    }
    f.backup = std::make_shared<const config::Backup>(std::move(*backup));
}

// The returned reference is to the fields held by the step, so it is good only as long as the step
// keeps them.
ConfigurationFields &readConfigurationFields(StepReader &in, Step &s)
{
    ConfigurationFields &f = s.make<ConfigurationFields>();
    readConfiguration(in, s, f);
    f.withCalibration = in.flag(QStringLiteral("with-calibration"), false);
    return f;
}

void readConfigure(StepReader &in, Step &s)
{
    if (!in.has(QStringLiteral("file")))
        in.fail(QStringLiteral("file"), QStringLiteral("is missing (a configuration file, as rv42ctl backup writes it)"));
    readConfigurationFields(in, s);
}

void readRestore(StepReader &in, Step &s)
{
    // The key's presence counts, not its value: a restore step with "with-calibration": false and
    // no file is refused as well.
    if (!readConfigurationFields(in, s).file.isEmpty() || !in.has(QStringLiteral("with-calibration")))
        return;
    in.fail(QStringLiteral("with-calibration"), QStringLiteral("goes with \"file\": without one, the step puts back "
                                                               "what the plan changed, which is no calibration"));
}

void readSet(StepReader &in, Step &s)
{
    SetFields &f = s.make<SetFields>();
    // One unit serves all values of the step; left unset, encodeValue gets no unit and works from
    // the text and the parameter alone.
    std::optional<module::Unit> unit;
    if (in.has(QStringLiteral("unit")))
        unit = in.unit(QStringLiteral("unit")) == OutputUnit::Milliamps ? module::Unit::Milliamps : module::Unit::Volts;
    const QJsonValue values = in.value(QStringLiteral("values"));
    if (!values.isObject() || values.toObject().isEmpty()) {
        in.fail(QStringLiteral("values"), QStringLiteral("must be an object of parameters and their values, such as "
                                                         "{\"in1.range\": \"0~10V\"}, not %1")
                                              .arg(shown(values)));
        return;
    }
    const QJsonObject map = values.toObject();
    // QJsonObject iterates sorted by key, so the values and their title texts follow the
    // parameters' names, not the order in the plan's text. The first bad entry ends the reading.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const module::Parameter *p = module::findParameter(it.key());
        const QString key = QStringLiteral("values.%1").arg(it.key());
        if (!p) {
            in.fail(key, QStringLiteral("is not a parameter (rv42ctl params lists them)"));
            return;
        }
        if (!p->writable) {
            in.fail(key, QStringLiteral("cannot be written: it is read-only"));
            return;
        }
        if (p->group == module::Group::Link) {
            in.fail(key, QStringLiteral("is a link setting: a test plan does not move the module it tests"));
            return;
        }
        const QJsonValue v = it.value();
        // A JSON number goes through the same encoder as a text. A bool, null, array or object
        // becomes an empty text, which is refused below whatever the encoder made of it.
        const QString text = v.isString() ? v.toString() : v.isDouble() ? fieldNumber(v.toDouble()) : QString();
        const module::Encoded e = module::encodeValue(*p, text, unit);
        if (text.isEmpty() || !e.ok()) {
            in.fail(key, QStringLiteral("cannot be %1: %2")
                             .arg(shown(v), text.isEmpty() ? QStringLiteral("give a text or a number")
                                                           : module::refusalText(*p, e.refusal, unit)));
            return;
        }
        // e.word is read only here, once e.ok() holds; the run later writes this word without
        // encoding again.
        f.values.append({p, *e.word});
        f.valueTexts.append(QStringLiteral("%1=%2").arg(it.key(), text));
    }
    s.title.values = f.valueTexts;
}

// ---------------------------------------------------------------------------------------------
// Running

void runPrompt(StepRun &run, const Step &s, StepRecord &sr)
{
    const PromptFields &f = s.as<PromptFields>();
    if (run.op().confirm(f.text)) {
        sr.outcome = Outcome::Pass;
        sr.fact.kind = Fact::Kind::Confirmed;
        return;
    }
    sr.outcome = Outcome::Aborted;
    // Empty words mean that the operator declined, and the fact then carries the prompt's own
    // text; otherwise it carries the reason why no answer came. Either way Aborted ends the whole
    // run in Job::go, even one that goes on after failures.
    sr.fact.text = run.op().unanswered();
    sr.fact.kind = sr.fact.text.isEmpty() ? Fact::Kind::OperatorStopped : Fact::Kind::OperatorUnanswered;
    if (sr.fact.text.isEmpty())
        sr.fact.text = f.text;
}

void runIdentify(StepRun &run, const Step &, StepRecord &sr)
{
    // On a failed read, readWord has already put the outcome and the fact in sr, so there is only
    // to return.
    const auto id = run.readWord(param(QStringLiteral("id")), sr);
    if (!id)
        return;
    Measurement m;
    m.what.kind = MeasurementName::Kind::Identity;
    m.name = measurementNameText(m.what, Language::English);
    m.value = *id;
    m.samples = 1;
    // Added before the check, so that the record shows the identity read even when it is not the
    // expected one.
    sr.measurements.append(m);
    if (!run.checkExpected(*id, sr))
        return;
    sr.outcome = Outcome::Pass;
    sr.fact.kind = Fact::Kind::Identity;
    sr.fact.identity = *id;
    // checkExpected also passes when no identity was given, so passing alone does not make it "as
    // expected": 2571 read with none given leaves this false.
    sr.fact.asExpected = !run.expectedIdentity().isEmpty();
}

void runSet(StepRun &run, const Step &s, StepRecord &sr)
{
    QVector<config::WriteStep> steps;
    for (const auto &[p, word] : s.as<SetFields>().values)
        steps.append(config::WriteStep::of(p, word));
    run.writeSettings(steps, sr);
}

// Puts back every setting the plan changed, as found; a trim the plan calibrated stays.
void restoreAsFound(StepRun &run, StepRecord &sr)
{
    // An entry whose only change was a calibrated trim is skipped, so a plan that did nothing else
    // passes with NothingToPutBack.
    QVector<config::WriteStep> steps;
    for (auto it = run.found.cbegin(); it != run.found.cend(); ++it)
        if (!run.calibrated.contains(it.key()))
            steps.append(config::WriteStep::of(it.key(), it.value()));
    if (steps.isEmpty()) {
        sr.outcome = Outcome::Pass;
        sr.fact.kind = Fact::Kind::NothingToPutBack;
        return;
    }
    // Set only after the writing succeeded; on a failure the fact in sr tells of the failed
    // setting.
    if (run.writeSettings(steps, sr))
        sr.fact.asFound = true;
}

// Serves configure and restore alike. When a restore step passes after the plan has stopped, Job
// counts the module as restored and at the end puts back only outputs and unfinished trims.
void runConfiguration(StepRun &run, const Step &s, StepRecord &sr)
{
    const ConfigurationFields &f = s.as<ConfigurationFields>();
    if (!f.backup) {
        restoreAsFound(run, sr);
        return;
    }
    // The link settings stay: a test does not move the module it tests.
    run.writeSettings(config::stepsFromBackup(*f.backup, f.withCalibration, true), sr);
}

const QStringList ConfigFieldNames{QStringLiteral("file"), QStringLiteral("with-calibration")};

} // namespace

// Job::step calls the run function of a step's kind. Configure and restore differ in their readers
// and share one runner, so a change to runConfiguration affects both.
QVector<KindInfo> lineKinds()
{
    return {
        {StepKind::Prompt, "prompt", {QStringLiteral("text")}, false, readPrompt, runPrompt},
        {StepKind::Identify, "identify", {}, false, readIdentify, runIdentify},
        {StepKind::Configure, "configure", ConfigFieldNames, false, readConfigure, runConfiguration},
        {StepKind::Set, "set", {QStringLiteral("values"), QStringLiteral("unit")}, false, readSet, runSet},
        {StepKind::Restore, "restore", ConfigFieldNames, false, readRestore, runConfiguration},
    };
}

} // namespace testplan
