// test: a test plan run on one module, a line for each step, the record kept in a folder.

#include "cli.h"

#include "operatorinput.h"
#include "session.h"

#include <QDir>
#include <QSysInfo>

namespace cli {

namespace {

// The operator at the terminal: prompts and manual readings on stderr, answers on stdin.
class TerminalOperator final : public testplan::Operator
{
public:
    explicit TerminalOperator(Context &c) : m_c(c) {}

    // Returns true only when a line came and, trimmed and lower-cased, it is not "q". A bare Enter
    // goes on, and so does any other text; when no line comes at all the answer is false, the same
    // as a stop.
    bool confirm(const QString &text) override
    {
        // Cleared before each prompt, so that unanswered() speaks of the latest prompt and not of
        // an earlier one.
        m_unanswered.clear();
        m_c.err << "\n" << text << "\n  Enter to go on, q and Enter to stop: ";
        m_c.err.flush();
        bool ended = false;
        const auto line = readOperatorLine(interruptRequested, &ended);
        m_c.err << "\n";
        m_c.err.flush();
        // Only a closed input leaves a reason here. A typed q also returns false but leaves
        // m_unanswered empty, which is how a caller of unanswered() tells the two apart.
        if (ended)
            m_unanswered = QStringLiteral("standard input closed at the prompt \"%1\"").arg(text);
        return line && line->trimmed().toLower() != QLatin1String("q");
    }

    // Asks again until the text is a number. An empty result means q or no line; as in confirm,
    // unanswered() then holds text only when the input had closed.
    std::optional<double> reading(const QString &what, const QString &unit) override
    {
        m_unanswered.clear();
        for (;;) {
            m_c.err << "\nThe meter's reading of " << what << ", in " << unit << " (q to stop): ";
            m_c.err.flush();
            bool ended = false;
            const auto line = readOperatorLine(interruptRequested, &ended);
            m_c.err << "\n";
            m_c.err.flush();
            if (ended)
                m_unanswered = QStringLiteral("standard input closed at the prompt for the meter's reading of %1").arg(what);
            if (!line || line->trimmed().toLower() == QLatin1String("q"))
                return std::nullopt;
            bool ok = false;
            // A decimal comma is taken as a point, so "12,5" gives 12.5. No thousands separator is
            // understood: "1,234" is 1.234, and "1,234.5" turns into "1.234.5", which does not
            // parse and is asked again.
            const double v = line->trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
            if (ok)
                return v;
            // Ends without a newline because the loop's next prompt begins with one and flushes
            // both.
            m_c.err << "\"" << line->trimmed() << "\" is not a number.";
        }
    }

    QString unanswered() const override { return m_unanswered; }

private:
    // Held by reference: the Context must outlive the operator, as it does in runTest.
    Context &m_c;
    QString m_unanswered; // why the last prompt had no answer, when the operator did not stop it
};

// The text that --check prints: a head line, then a line for each step, numbered from 1. It ends
// in a newline, so the caller adds none.
QString planSummary(const testplan::Plan &plan)
{
    QString text = QStringLiteral("%1 revision %2: %3 steps\n").arg(plan.name, plan.revision, QString::number(plan.steps.size()));
    // The number goes in first; the kind and the name then go in together in one call, so a "%1"
    // inside a step's name is not taken for a place to fill.
    for (int i = 0; i < plan.steps.size(); ++i)
        text += QStringLiteral("  %1 %2 %3\n").arg(i + 1).arg(testplan::kindName(plan.steps[i].kind), plan.steps[i].name);
    return text;
}

} // namespace

// runTest looks these options up by the same strings, so a name changed here must be changed there
// too.
void describeTest(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("plan"), QStringLiteral("The test plan (JSON, \"format\": \"rv42-test-plan\")."),
                            QStringLiteral("PLAN.json"));
    p.addOption({QStringLiteral("record"),
                 QStringLiteral("The record folder: each run's record (named by the module's identity and the time) "
                                "and the index records.csv."),
                 QStringLiteral("folder")});
    p.addOption({QStringLiteral("operator"), QStringLiteral("Who runs the test, for the record (default: the login name)."),
                 QStringLiteral("name")});
    p.addOption({QStringLiteral("station"), QStringLiteral("The test station, for the record (default: this computer's name)."),
                 QStringLiteral("name")});
    p.addOption({QStringLiteral("dut"),
                 QStringLiteral("The identity the module must have (typed, or from a barcode scanner); another "
                                "ends the run as ERROR before anything is written."),
                 QStringLiteral("id")});
    p.addOption({QStringLiteral("meter"),
                 QStringLiteral("The reference meter: scpi://HOST[:PORT] (SCPI over TCP, port 5025), serial:PORT[,RATE] "
                                "(SCPI on a serial port, 9600 bit/s) or manual (the operator types the reading)."),
                 QStringLiteral("meter")});
    p.addOption({QStringLiteral("continue"), QStringLiteral("Go on after a failing step (an error or Ctrl-C still ends the run).")});
    p.addOption({QStringLiteral("check"), QStringLiteral("Only check the plan, offline: nothing is opened or sent.")});
}

// The exit codes told here are those that runTest returns; the two have to be kept in step.
QString testHelp()
{
    return QStringLiteral(
        "Each step prints one line with its values and outcome (pass, marginal, fail, error);\n"
        "-v shows the frames. The module's identity is read first. A failing step stops the plan\n"
        "unless the plan (\"continue-on-failure\") or --continue says otherwise; whatever ends the run,\n"
        "the outputs are put back to the values they had before it. Prompts wait for Enter.\n"
        "The record (RECORD/<identity>-<time>.json) is written whole, and a row with its sha256\n"
        "goes into RECORD/records.csv; `rv42ctl report` makes its JUnit XML and certificates.\n"
        "Exit codes of test: 0 PASS, 1 FAIL (or ERROR of the module), 2 bad input with nothing\n"
        "sent, 3 the port or the meter, 130 Ctrl-C (ABORTED, the record written).\n");
}

namespace {

// A refusal before anything is opened or sent, in rv42ctl's words (the options named).
QString refusalText(const testplan::Refusal &r)
{
    using K = testplan::Refusal::Kind;
    // Kinds that break out of the switch give an empty text, so a caller must have dealt with
    // GatewayBroadcast before it prints what this returns.
    switch (r.kind) {
    case K::None: break;
    case K::Plan:
    case K::Meter: return r.why;
    case K::NoRecordFolder: return QStringLiteral("no record folder: --record FOLDER keeps each run's record");
    case K::RecordFolderNotWritable:
        return QStringLiteral("the record folder %1 is not a folder this user can write into").arg(r.subject);
    case K::Identity:
        return QStringLiteral("--dut \"%1\" is not an identity (a whole number from 0 to 65535)").arg(r.subject);
    case K::GatewayBroadcast: break; // Context::refuseGatewayBroadcast words it
    case K::MeterNeeded:
        return QStringLiteral("the plan reads a meter: give --meter scpi://HOST, serial:PORT or manual");
    }
    return {};
}

} // namespace

// Works from cheap to costly: the request is prepared and refused first, then the port is opened,
// then the meter, and only then does the plan run. Each early return therefore leaves without a
// record, and the bad-input ones come before the port is touched.
Exit runTest(Context &c)
{
    // The first positional argument is the command word itself.
    const QStringList args = c.parser.positionalArguments().mid(1);
    if (args.size() != 1) {
        c.error(QStringLiteral("test takes one plan file: rv42ctl -p PORT test PLAN.json --record FOLDER"));
        return BadUsage;
    }
    testplan::SessionRequest request;
    request.planPath = args.first();
    request.recordFolder = c.parser.value(QStringLiteral("record"));
    request.expectedIdentity = c.parser.value(QStringLiteral("dut"));
    // Left unset without --meter, which is different from an empty text; the note on the meter
    // below depends on this.
    if (c.parser.isSet(QStringLiteral("meter")))
        request.meter = c.parser.value(QStringLiteral("meter"));
    request.station = c.station();
    // The login name is USER, or USERNAME where USER is not set; with neither it is empty.
    request.operatorName = c.parser.isSet(QStringLiteral("operator")) ? c.parser.value(QStringLiteral("operator"))
                           : qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    request.stationName = c.parser.isSet(QStringLiteral("station")) ? c.parser.value(QStringLiteral("station"))
                                                                      : QSysInfo::machineHostName();
    request.software = QStringLiteral("rv42ctl ") + QCoreApplication::applicationVersion();
    request.continueOnFailure = c.parser.isSet(QStringLiteral("continue"));
    const bool checkOnly = c.parser.isSet(QStringLiteral("check"));
    // --check reads the plan alone: nothing else is asked for, and the port is not looked up.
    request.gatewayBroadcast = !checkOnly && c.gatewayBroadcast();
    testplan::Session session = testplan::Session::prepare(request);
    const testplan::Refusal &refused = session.refusal();
    // A refused plan is looked at before --check returns, so a bad plan fails the check. The other
    // refusals come after it: a check of a good plan succeeds even when no record folder was
    // given.
    if (refused.kind == testplan::Refusal::Kind::Plan) {
        c.error(refusalText(refused));
        return BadUsage;
    }
    if (checkOnly) {
        c.out << args.first() << ": a test plan, " << planSummary(*session.plan());
        return Done;
    }
    if (refused.kind == testplan::Refusal::Kind::GatewayBroadcast)
        return c.refuseGatewayBroadcast(QStringLiteral("test"), QStringLiteral("a test reads the module"));
    if (!refused.ok()) {
        c.error(refusalText(refused));
        return BadUsage;
    }
    // A reference into the session, so the session has to stay alive and in place until the run is
    // over.
    const testplan::Plan &plan = *session.plan();
    TerminalOperator op(c);
    if (const Exit opened = c.openPort(); opened != Done)
        return opened;
    session.setPort(c.portName, c.device);
    QString why;
    // The operator is handed over because a manual meter's readings are typed at the terminal.
    if (!session.openMeter(op, &why)) {
        c.error(why);
        return PortFailed;
    }
    if (request.meter)
        c.note(QStringLiteral("meter: %1").arg(session.meterIdentity()));
    c.out << plan.name << " revision " << plan.revision << "\n";
    c.out.flush();
    // Only a finished step carries a record that is read here. Flushing after each event shows the
    // steps as they end, even when stdout is a pipe.
    const auto observer = [&c](const testplan::Event &e) {
        if (e.kind == testplan::Event::StepFinished)
            c.out << testplan::stepLine(*e.record) << "\n";
        else if (e.kind == testplan::Event::Note)
            c.note(e.text);
        c.out.flush();
    };
    // The flag goes in by address, so that a Ctrl-C during the run is seen by the run itself.
    const testplan::RunResult done = session.run(c.master, op, &interruptRequested, observer);
    const testplan::Record &r = done.record;
    if (!r.outputsRestored)
        c.error(QStringLiteral("the module is not left as found: %1").arg(r.outputsNote));
    // Kept before the outcome is printed, yet the outcome is printed even if this fails: the
    // operator learns the result of the run either way.
    const testplan::Session::Kept kept = session.keep(r, testplan::Language::Chinese);
    c.out << testplan::runOutcomeName(r.outcome);
    if (!r.details.isEmpty())
        c.out << ": " << r.details;
    c.out << "\n";
    // Reports are named only under a record that was written. A failed report is said but leaves
    // the exit code alone, while a missing record does change it.
    if (kept.record) {
        c.out << "record: " << QDir::toNativeSeparators(*kept.record) << "\n";
        // The JUnit XML and the certificate, made from the record file as rv42ctl report makes them.
        for (const QString &path : kept.reports)
            c.out << "report: " << QDir::toNativeSeparators(path) << "\n";
        if (!kept.reportError.isEmpty())
            c.error(kept.reportError);
    }
    c.out.flush();
    if (!kept.record)
        c.error(kept.recordError); // the run stands undocumented: never a plain pass
    // A pass counts as Done only with its record: Pass with no record gives ModuleFailed, the same
    // code as Fail.
    switch (r.outcome) {
    case testplan::RunOutcome::Pass: return kept.record ? Done : ModuleFailed;
    case testplan::RunOutcome::Fail: return ModuleFailed;
    case testplan::RunOutcome::Aborted: return Interrupted;
    case testplan::RunOutcome::Error: break;
    }
    // Only an Error gets here. Its cause parts a fault of the port or the meter from one of the
    // module, so that a script can tell a bad bench from a bad module.
    return done.cause == testplan::RunResult::Cause::Port || done.cause == testplan::RunResult::Cause::Meter ? PortFailed
                                                                                                           : ModuleFailed;
}

} // namespace cli
