// backup, diff, restore: a module's configuration in a file.

#include "backupfile.h"
#include "boundedread.h"
#include "configdoc.h"
#include "writeplan.h"
#include "cli.h"

#include "codec.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <algorithm>

namespace cli {

using config::Backup;
using config::BackupEntry;

std::optional<Backup> loadBackup(Context &c, const QString &path, QByteArray *bytesRead)
{
    QFile file(path);
    config::ReadFailure failure;
    std::optional<QByteArray> bytes;
    if (path == QLatin1String("-") ? !file.open(stdin, QIODevice::ReadOnly) : !file.open(QIODevice::ReadOnly))
        failure.reason = file.errorString();
    else
        bytes = config::readWhole(file, config::FileKind::Configuration, &failure);
    if (!bytes) {
        c.error(QStringLiteral("cannot read %1: %2").arg(path, failure.reason));
        return std::nullopt;
    }
    if (bytesRead)
        *bytesRead = *bytes;
    QString why;
    auto backup = config::readBackup(*bytes, &why);
    if (!backup) {
        c.error(QStringLiteral("%1: %2; nothing was sent").arg(path, why));
        return std::nullopt;
    }
    return backup;
}

namespace {

// Drops the command's own name from the arguments and wants exactly one left: "diff a.json" gives
// "a.json", while "diff" alone or with two files gives an error. The command parameter serves only
// the message.
std::optional<QString> fileArgument(Context &c, const QString &command)
{
    const QStringList args = c.parser.positionalArguments().mid(1);
    if (args.size() != 1) {
        c.error(QStringLiteral("%1 takes one FILE").arg(command));
        return std::nullopt;
    }
    return args.first();
}

} // namespace

void describeBackup(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The JSON file to write (- for standard output)."),
                            QStringLiteral("FILE"));
}

// Reads the whole catalogue first and touches the file last, so a failed read leaves an earlier
// backup at the same path as it was.
Exit runBackup(Context &c)
{
    const auto path = fileArgument(c, QStringLiteral("backup"));
    if (!path)
        return BadUsage;
    if (c.gatewayBroadcast())
        return c.refuseGatewayBroadcast(QStringLiteral("backup"),
                                        QStringLiteral("a read needs a reply: give a station's address"));
    if (const Exit e = c.openPort(); e != Done)
        return e;
    QVector<const module::Parameter *> all;
    // The pointers are used long after this loop, so catalogue() has to return a list that stays
    // in place and not a temporary copy.
    for (const module::Parameter &p : module::catalogue())
        all.append(&p);
    const QVector<ReadValue> values = readParameters(c.master, c.station(), all);

    config::Backup b;
    // Tool, port, line and address record where the values came from; the values themselves are
    // added by fillBackup.
    b.tool = QStringLiteral("rv42ctl ") + QCoreApplication::applicationVersion();
    b.portName = c.portName;
    b.device = c.device;
    b.line = c.options.line;
    b.address = c.options.address;
    QStringList absent;
    // A null pointer means the backup is complete. Otherwise it points at the value whose failure
    // spoils the whole file, and that failure also sets the exit code. Parameters the module does
    // not have are no such failure: their names are gathered in absent.
    if (const ReadValue *failed = config::fillBackup(b, values, &absent)) {
        c.error(QStringLiteral("%1: %2; no file written").arg(failed->parameter->name, master::errorText(failed->result)));
        return exitFor(failed->result);
    }
    const QByteArray json = config::writeBackup(b);
    // With "-" the JSON goes to c.out and the note about the saved file is left out.
    if (*path == QLatin1String("-")) {
        c.out << QString::fromUtf8(json);
    } else {
        QSaveFile file(*path);
        // QSaveFile writes to a temporary file and puts it in place only at commit, so an error on
        // the way leaves an existing file untouched. A short write counts as an error too, and it
        // must be caught before commit is reached.
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
            c.error(QStringLiteral("cannot write %1: %2").arg(*path, file.errorString()));
            return ModuleFailed;
        }
        // Absent parameters are in values but were not read: with 60 values and 2 absent the note
        // says 58.
        c.note(QStringLiteral("%1 parameters of module %2 saved to %3")
                   .arg(values.size() - absent.size())
                   .arg(b.identity ? QString::number(*b.identity) : QStringLiteral("(no identity)"), *path));
    }
    // Told as a note only: a backup with absent parameters still ends with Done.
    if (!absent.isEmpty())
        c.note(QStringLiteral("the module has no %1 (kept in the file as errors)").arg(absent.join(QStringLiteral(", "))));
    return Done;
}

void describeDiff(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A backup file. Live values (readings, raw counts, the temperature, output values) are not compared."),
                            QStringLiteral("FILE"));
    p.addPositionalArgument(QStringLiteral("b"),
                            QStringLiteral("With two, no module is asked: FILE and B are compared, each a file (a backup or "
                                           "a stored configuration) or, with --store, a stored version by the start of its hash."),
                            QStringLiteral("[B]"));
    p.addOption({QStringLiteral("store"), QStringLiteral("The snapshot store that holds the versions named by hash."),
                 QStringLiteral("DIR")});
    p.addOption({QStringLiteral("all"), QStringLiteral("List the parameters that match too.")});
    p.addOption({QStringLiteral("with-identity"),
                 QStringLiteral("Count the module's identity (id) in the verdict. By default it is shown but not "
                                "compared: it is no setting, and a file restored onto another module keeps the "
                                "first one's.")});
    p.addOption({QStringLiteral("with-calibration"),
                 QStringLiteral("Count the calibration trims (out1.calibration, out2.calibration, calibration) in "
                                "the verdict. By default they are shown where they differ but not compared: they "
                                "belong to the module they were measured on, and restore leaves them alone too.")});
}

Table comparisonTable(const QVector<config::SettingComparison> &rows, Format format, bool all, Comparison *summary)
{
    const bool text = format == Format::Text;
    Table t{{QStringLiteral("name"), QStringLiteral("file"), QStringLiteral("module"), QStringLiteral("same")}, {}};
    if (!text)
        t.columns.append(QStringLiteral("compared"));
    *summary = {};
    for (const config::SettingComparison &r : rows) {
        const module::Parameter &p = *r.parameter;
        const bool identity = p.group == module::Group::Identity;
        if (r.counted) {
            ++summary->compared;
            summary->differences += r.same ? 0 : 1;
        } else if (!r.same) {
            summary->notCompared.append(QStringLiteral("%1 (%2)").arg(p.name, identity ? QStringLiteral("--with-identity")
                                                                                      : QStringLiteral("--with-calibration")));
        }
        // The identity is always shown: which module was compared with which file's.
        if (r.same && !identity && !all && text)
            continue;
        QVariantList row{p.name, r.fileValue, valueText(r.found, std::nullopt), r.same};
        if (!text)
            row.append(r.counted);
        else if (!r.counted)
            row.last() = QStringLiteral("%1, not compared").arg(r.same ? QStringLiteral("true") : QStringLiteral("false"));
        t.rows.append(row);
    }
    return t;
}

QString comparisonVerdict(const Comparison &summary, const QString &file)
{
    QString verdict = summary.differences == 0 ? QStringLiteral("the module matches %1").arg(file)
                                               : QStringLiteral("%1 of %2 compared %3 %4 from %5")
                                                     .arg(summary.differences)
                                                     .arg(summary.compared)
                                                     .arg(summary.compared == 1 ? QStringLiteral("parameter") : QStringLiteral("parameters"),
                                                          summary.differences == 1 ? QStringLiteral("differs") : QStringLiteral("differ"),
                                                          file);
    if (!summary.notCompared.isEmpty())
        verdict += QStringLiteral("; differs but not compared: %1").arg(summary.notCompared.join(QStringLiteral(", ")));
    return verdict;
}

Exit runDiff(Context &c)
{
    if (c.parser.positionalArguments().size() == 3)
        return runVersionDiff(c);
    if (c.parser.isSet(QStringLiteral("store"))) {
        c.error(QStringLiteral("--store names versions to compare: give two (diff --store DIR A B)"));
        return BadUsage;
    }
    const auto path = fileArgument(c, QStringLiteral("diff"));
    if (!path)
        return BadUsage;
    const auto backup = loadBackup(c, *path);
    if (!backup)
        return BadUsage;
    const QVector<const BackupEntry *> entries = config::comparableEntries(*backup);
    if (c.gatewayBroadcast())
        return c.refuseGatewayBroadcast(QStringLiteral("diff"),
                                        QStringLiteral("a read needs a reply: give a station's address"));
    if (const Exit e = c.openPort(); e != Done)
        return e;
    const QVector<ReadValue> values = readParameters(c.master, c.station(), config::parametersOf(entries));
    Exit code = Done;
    for (const ReadValue &v : values) {
        if (!v.result.ok() && endsCommand(c, v.result)) {
            // Nothing after it was asked: there is no module to compare.
            c.error(QStringLiteral("the module could not be read: %1").arg(master::errorText(v.result)));
            return std::max(ModuleFailed, exitFor(v.result));
        }
        if (!v.result.ok())
            code = std::max(code, exitFor(v.result));
    }
    config::CompareRules rules;
    rules.withIdentity = c.parser.isSet(QStringLiteral("with-identity"));
    rules.withCalibration = c.parser.isSet(QStringLiteral("with-calibration"));
    Comparison summary;
    const Table t = comparisonTable(config::compareSettings(entries, values, rules), c.options.format,
                                    c.parser.isSet(QStringLiteral("all")), &summary);
    printTable(c.out, t, c.options.format);
    c.note(comparisonVerdict(summary, *path));
    return summary.differences == 0 ? code : std::max(code, ModuleFailed);
}

void describeRestore(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A backup file."), QStringLiteral("FILE"));
    p.addOption({QStringLiteral("dry-run"),
                 QStringLiteral("Read the module and show the writes a restore would make (the settings that "
                                "differ from the file); write nothing.")});
    p.addOption({QStringLiteral("restart"),
                 QStringLiteral("Restart the module when every value is written and verified, so that new link "
                                "settings take effect.")});
    p.addOption({QStringLiteral("with-calibration"),
                 QStringLiteral("Also write the calibration trims (out1.calibration, out2.calibration, "
                                "calibration). They belong to the module they were measured on and are left "
                                "alone by default.")});
    // The value is checked whenever it is given, but used only together with --restart.
    p.addOption({QStringLiteral("restart-key"), QStringLiteral("The restart key (as for 'rv42ctl restart')."),
                 QStringLiteral("key")});
}

// Works in phases on one list of steps: build it from the file, read what the module holds, then
// either show the writes (--dry-run) or make them, and restart last. The steps carry the state
// from one phase to the next.
Exit runRestore(Context &c)
{
    const auto path = fileArgument(c, QStringLiteral("restore"));
    if (!path)
        return BadUsage;
    const auto backup = loadBackup(c, *path);
    if (!backup)
        return BadUsage;
    std::optional<quint16> restartKey = module::restartKey();
    if (c.parser.isSet(QStringLiteral("restart-key"))) {
        // Parsed before the port is opened, so a mistyped key is refused now and not after the
        // settings have been written.
        restartKey = module::keyFromText(c.parser.value(QStringLiteral("restart-key")));
        if (!restartKey) {
            c.error(QStringLiteral("--restart-key takes a 16-bit number (decimal or 0x-hex)"));
            return BadUsage;
        }
    }
    const bool withCalibration = c.parser.isSet(QStringLiteral("with-calibration"));

    QStringList skipped;
    // Trims that are left out do not become steps; their names come back in skipped for the note
    // below.
    QVector<config::WriteStep> steps = config::stepsFromBackup(*backup, withCalibration, false, &skipped);
    // Leads from a step's parameter back to the file's entry, so the tables can show the value as
    // the file has it. The key is the parameter's address and the pointers lead into backup, which
    // must not change while the hash is used. If a parameter stands in the file twice, the later
    // entry is kept.
    QHash<const module::Parameter *, const BackupEntry *> entryOf;
    for (const BackupEntry &e : backup->entries)
        entryOf.insert(e.parameter, &e);
    if (c.gatewayBroadcast())
        return c.refuseGatewayBroadcast(QStringLiteral("restore"),
                                        QStringLiteral("a restore reads the module before and after each write: give a station's address"));
    if (!skipped.isEmpty())
        c.note(QStringLiteral("left alone: %1 (--with-calibration writes them)").arg(skipped.join(QStringLiteral(", "))));

    if (const Exit e = c.openPort(); e != Done)
        return e;
    if (backup->identity) {
        // value(0) gives an empty ReadValue should the list be empty. If the identity cannot be
        // read the note is simply left out.
        const ReadValue id = readParameters(c.master, c.station(), {module::findParameter(QStringLiteral("id"))}).value(0);
        // Only a note: settings may be restored onto another module.
        if (id.word && *id.word != *backup->identity)
            c.note(QStringLiteral("restoring the settings of module %1 onto module %2").arg(*backup->identity).arg(*id.word));
    }

    // What the module holds now: only what differs is written.
    std::optional<master::Result> stopped = config::readBefore(c.master, c.station(), steps);
    // A value read from a module may be one that 'set' would refuse (a code the tables do not
    // name); it is written back as it stands, and the user is told.
    for (const config::WriteStep &s : std::as_const(steps)) {
        const module::Parameter &p = *s.parameter;
        // A step without a value read before gets no warning, as it is not known whether it
        // differs.
        if (s.before && s.differs() && !module::acceptsWord(p, s.target))
            c.note(QStringLiteral("warning: %1: writes raw %2 (%3) as the file holds it, a value 'set' does not take")
                       .arg(p.name)
                       .arg(s.target)
                       .arg(module::displayText(p, s.target)));
    }

    // The module has been read by now, but this branch returns before writeSteps, so nothing is
    // written.
    if (c.parser.isSet(QStringLiteral("dry-run"))) {
        Table t{{QStringLiteral("name"), QStringLiteral("value"), QStringLiteral("module"), QStringLiteral("raw"),
                 QStringLiteral("request")},
                {}};
        for (const config::WriteStep &s : std::as_const(steps)) {
            if (!s.before || !s.differs())
                continue;
            const module::Parameter &p = *s.parameter;
            // Builds the frame of the write only to show it as hex; it is not sent.
            const QByteArray frame = master::requestFrame(c.station(), module::writeRequest(p, s.target));
            t.rows.append({p.name, entryOf.value(&p)->value, module::displayText(p, *s.before), int(s.target),
                           codec::GetHEXString(frame)});
        }
        // An empty table is left out in the text format but printed in the others, so that a
        // program reading them gets its output in either case.
        if (!t.rows.isEmpty() || c.options.format != Format::Text)
            printTable(c.out, t, c.options.format);
        // Comes after the table, so the writes found before the reading stopped are still shown.
        if (stopped) {
            c.error(QStringLiteral("the module could not be read: %1").arg(master::errorText(*stopped)));
            return std::max(ModuleFailed, exitFor(*stopped));
        }
        // Reads, for example, "3 of 40 settings would be written", where 40 is the number of steps
        // made from the file.
        c.note(t.rows.isEmpty() ? QStringLiteral("the module matches %1: nothing to write").arg(*path)
                                : QStringLiteral("%1 of %2 settings would be written").arg(t.rows.size()).arg(steps.size()));
        return Done;
    }

    const std::optional<master::Result> writeStopped = config::writeSteps(c.master, c.station(), steps);
    // A reason from the reading is kept over one from the writing, because it came first.
    if (!stopped)
        stopped = writeStopped;

    Table t{{QStringLiteral("name"), QStringLiteral("value"), QStringLiteral("before"), QStringLiteral("status")}, {}};
    QStringList failed, untried;
    int changed = 0, unchanged = 0;
    for (const config::WriteStep &s : std::as_const(steps)) {
        const module::Parameter &p = *s.parameter;
        // Each step ends in one of four states. The names of failed and untried ones are gathered,
        // while the others are only counted.
        switch (s.status) {
        case config::WriteStep::Unchanged: ++unchanged; break;
        case config::WriteStep::Written: ++changed; break;
        case config::WriteStep::Failed: failed.append(p.name); break;
        case config::WriteStep::NotTried: untried.append(p.name); break;
        }
        // The text table shows only what happened; the other formats list the unchanged settings
        // too.
        if (c.options.format == Format::Text && s.status == config::WriteStep::Unchanged)
            continue;
        // The lookup finds an entry for each step because the steps were made from the same file.
        // "before" stays empty for a setting that was never read.
        t.rows.append({p.name, entryOf.value(&p)->value, s.before ? module::displayText(p, *s.before) : QString(),
                       config::statusText(s)});
    }
    if (!t.rows.isEmpty() || c.options.format != Format::Text)
        printTable(c.out, t, c.options.format);

    // Returns ahead of the restart below, so --restart has no effect after a restore that stopped
    // halfway.
    if (stopped) {
        const Exit code = exitFor(*stopped);
        c.error(QStringLiteral("restore stopped: %1 written and verified, %2 failed, %3 unchanged, %4 not tried")
                    .arg(changed)
                    .arg(failed.size())
                    .arg(unchanged)
                    .arg(untried.size()));
        if (!untried.isEmpty())
            c.note(QStringLiteral("not tried: ") + untried.join(QStringLiteral(", ")));
        // A restore that stopped must not end with Done, so ModuleFailed stands in when the result
        // itself maps to no failure.
        return code == Done ? ModuleFailed : code;
    }
    c.note(QStringLiteral("%1 written and verified, %2 unchanged").arg(changed).arg(unchanged));
    // Placed after all writes, since it is the restart that makes new link settings take effect.
    if (c.parser.isSet(QStringLiteral("restart"))) {
        // An ok result of this write is the only check: unlike commission, restore does not look
        // for the module again after the restart.
        const master::Result r = c.master.writeRegister(c.station(), module::regs::Restart, *restartKey, 0);
        if (!r.ok()) {
            c.error(QStringLiteral("restart: %1").arg(master::errorText(r)));
            return exitFor(r);
        }
        c.note(QStringLiteral("module restarted"));
    }
    return Done;
}

} // namespace cli
