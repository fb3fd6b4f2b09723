// test: a test plan run on one module, a line for each step, the record kept in a folder.

#include "cli.h"

#include "job.h"
#include "operatorinput.h"
#include "report.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace cli {

namespace {

// The operator at the terminal: prompts and manual readings on stderr, answers on stdin.
class TerminalOperator final : public testplan::Operator
{
public:
    explicit TerminalOperator(Context &c) : m_c(c) {}

    bool confirm(const QString &text) override
    {
        m_c.err << "\n" << text << "\n  Enter to go on, q and Enter to stop: ";
        m_c.err.flush();
        const auto line = readOperatorLine(interruptRequested);
        m_c.err << "\n";
        m_c.err.flush();
        return line && line->trimmed().toLower() != QLatin1String("q");
    }

    std::optional<double> reading(const QString &what, const QString &unit) override
    {
        for (;;) {
            m_c.err << "\nThe meter's reading of " << what << ", in " << unit << " (q to stop): ";
            m_c.err.flush();
            const auto line = readOperatorLine(interruptRequested);
            if (!line || line->trimmed().toLower() == QLatin1String("q"))
                return std::nullopt;
            bool ok = false;
            const double v = line->trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
            if (ok)
                return v;
            m_c.err << "\"" << line->trimmed() << "\" is not a number.";
        }
    }

private:
    Context &m_c;
};

QString planSummary(const testplan::Plan &plan)
{
    QString text = QStringLiteral("%1 revision %2: %3 steps\n").arg(plan.name, plan.revision, QString::number(plan.steps.size()));
    for (int i = 0; i < plan.steps.size(); ++i)
        text += QStringLiteral("  %1 %2 %3\n").arg(i + 1).arg(testplan::kindName(plan.steps[i].kind), plan.steps[i].name);
    return text;
}

} // namespace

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

Exit runTest(Context &c)
{
    const QStringList args = c.parser.positionalArguments().mid(1);
    if (args.size() != 1) {
        c.error(QStringLiteral("test takes one plan file: rv42ctl -p PORT test PLAN.json --record FOLDER"));
        return BadUsage;
    }
    QString why;
    const auto plan = testplan::loadPlan(args.first(), &why);
    if (!plan) {
        c.error(why);
        return BadUsage;
    }
    if (c.parser.isSet(QStringLiteral("check"))) {
        c.out << args.first() << ": a test plan, " << planSummary(*plan);
        return Done;
    }
    const QString folder = c.parser.value(QStringLiteral("record"));
    if (folder.trimmed().isEmpty()) {
        c.error(QStringLiteral("no record folder: --record FOLDER keeps each run's record"));
        return BadUsage;
    }
    if (QFileInfo(folder).exists() && (!QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable())) {
        c.error(QStringLiteral("the record folder %1 is not a folder this user can write into").arg(folder));
        return BadUsage;
    }
    const QString dut = c.parser.value(QStringLiteral("dut")).trimmed();
    bool dutOk = true;
    if (!dut.isEmpty() && (dut.toUInt(&dutOk) > 0xFFFF || !dutOk)) {
        c.error(QStringLiteral("--dut \"%1\" is not an identity (a whole number from 0 to 65535)").arg(dut));
        return BadUsage;
    }
    if (c.gatewayBroadcast())
        return c.refuseGatewayBroadcast(QStringLiteral("test"), QStringLiteral("a test reads the module"));
    TerminalOperator op(c);
    std::unique_ptr<testplan::Meter> meter;
    if (c.parser.isSet(QStringLiteral("meter"))) {
        meter = testplan::makeMeter(c.parser.value(QStringLiteral("meter")), &op, &why);
        if (!meter) {
            c.error(why);
            return BadUsage;
        }
    } else if (plan->usesMeter()) {
        c.error(QStringLiteral("the plan reads a meter: give --meter scpi://HOST, serial:PORT or manual"));
        return BadUsage;
    }
    if (const Exit opened = c.openPort(); opened != Done)
        return opened;
    testplan::RunSettings s;
    if (meter) {
        if (!meter->open(&s.meterIdentity, &why)) {
            c.error(why);
            return PortFailed;
        }
        c.note(QStringLiteral("meter: %1").arg(s.meterIdentity));
    }
    s.station = c.station();
    s.operatorName = c.parser.isSet(QStringLiteral("operator")) ? c.parser.value(QStringLiteral("operator"))
                     : qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    s.stationName = c.parser.isSet(QStringLiteral("station")) ? c.parser.value(QStringLiteral("station"))
                                                                : QSysInfo::machineHostName();
    s.software = QStringLiteral("rv42ctl ") + QCoreApplication::applicationVersion();
    s.expectedIdentity = dut;
    s.continueOnFailure = c.parser.isSet(QStringLiteral("continue"));
    s.portName = c.portName;
    s.device = c.device;
    c.out << plan->name << " revision " << plan->revision << "\n";
    c.out.flush();
    const auto observer = [&c](const testplan::Event &e) {
        if (e.kind == testplan::Event::StepFinished)
            c.out << testplan::stepLine(*e.record) << "\n";
        else if (e.kind == testplan::Event::Note)
            c.note(e.text);
        c.out.flush();
    };
    const testplan::RunResult done = testplan::run(*plan, s, c.master, meter.get(), op, &interruptRequested, observer);
    if (meter)
        meter->close();
    const testplan::Record &r = done.record;
    if (!r.outputsRestored)
        c.error(QStringLiteral("the outputs are %1").arg(r.outputsNote));
    const auto kept = testplan::keepRecord(folder, r, &why);
    c.out << testplan::runOutcomeName(r.outcome);
    if (!r.details.isEmpty())
        c.out << ": " << r.details;
    c.out << "\n";
    if (kept) {
        c.out << "record: " << QDir::toNativeSeparators(*kept) << "\n";
        // The JUnit XML and the certificate, made from the record file as rv42ctl report makes them.
        QStringList reports;
        QString reportError;
        const bool made = testplan::writeReports(*kept, true, true, testplan::Language::Chinese, &reports, &reportError);
        for (const QString &path : reports)
            c.out << "report: " << QDir::toNativeSeparators(path) << "\n";
        if (!made)
            c.error(reportError);
    }
    c.out.flush();
    if (!kept)
        c.error(why); // the run stands undocumented: never a plain pass
    switch (r.outcome) {
    case testplan::RunOutcome::Pass: return kept ? Done : ModuleFailed;
    case testplan::RunOutcome::Fail: return ModuleFailed;
    case testplan::RunOutcome::Aborted: return Interrupted;
    case testplan::RunOutcome::Error: break;
    }
    return done.cause == testplan::RunResult::Cause::Port || done.cause == testplan::RunResult::Cause::Meter ? PortFailed
                                                                                                           : ModuleFailed;
}

} // namespace cli
