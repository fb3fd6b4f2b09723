// commission: new modules, one after another, each given a free address, the line's settings
// and a configuration, with a row for each in a record.

#include "cli.h"

#include "codec.h"
#include "commission.h"

namespace cli {

namespace {

const QStringList ParityNames{QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")};

// Parses a whole number within inclusive bounds and gives nothing for all other input. toInt
// reports empty text, fractions and overflow through ok, so they end up like a number out of
// range. With 1 to 247, " 247 " gives 247, while "248", "1.5" and "" give nothing. Callers must
// test the result before they dereference it.
std::optional<int> wholeNumber(const QString &text, int lo, int hi)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok && v >= lo && v <= hi ? std::optional<int>(v) : std::nullopt;
}

// Gives the rate alone, for progress and result lines; parity and stop bits are left out, so two
// lines that differ only in those read the same.
QString lineText(const master::LineSettings &line)
{
    return QStringLiteral("%1 bit/s").arg(line.baud);
}

} // namespace

// The names given here are the very strings that runCommission looks up with isSet and value. A
// name changed in one place only would make QCommandLineParser warn and report the option as not
// set. The options for parity, stop bits, port and retries are not added here, as they come with
// the global options.
void describeCommission(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("addresses"),
                 QStringLiteral("The station addresses to give out, in order: 11-40, 11,12,20 or 11-20,30 (1 to 247)."),
                 QStringLiteral("list")});
    p.addOption({QStringLiteral("rate"),
                 QStringLiteral("The rate the modules are given (default: the factory rate); --parity and --stop-bits "
                                "give their parity and stop bits."),
                 QStringLiteral("bit/s")});
    p.addOption({QStringLiteral("config"),
                 QStringLiteral("A backup file whose settings each module gets (its link settings are not applied: "
                                "the command's own are)."),
                 QStringLiteral("file")});
    // It has no value name, so the parser takes it as a plain switch and does not swallow the
    // argument after it.
    p.addOption({QStringLiteral("with-calibration"),
                 QStringLiteral("Also write the configuration's calibration trims.")});
    p.addOption({QStringLiteral("record"),
                 QStringLiteral("The CSV record: a row per module (continued when it exists; its addresses are not "
                                "given out again, its modules not written again). A row goes in whole or not at all."),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("count"), QStringLiteral("End after this many modules are commissioned."),
                 QStringLiteral("n")});
    p.addOption({QStringLiteral("from-address"), QStringLiteral("Where a new module answers (default 1)."),
                 QStringLiteral("n")});
    p.addOption({QStringLiteral("from-rate"), QStringLiteral("The rate a new module answers at (default 9600, 8N1)."),
                 QStringLiteral("bit/s")});
}

namespace {

// A refusal before anything is sent, in rv42ctl's words: the job's English, the options named
// where an option is at fault.
QString refusalWords(const commission::Refusal &r)
{
    using K = commission::Refusal::Kind;
    // Two kinds leave early, without the ending about nothing being sent: one is a pure usage
    // error worded with the option names, the other passes the job's text on unchanged. Each other
    // kind falls through to the common ending.
    switch (r.kind) {
    case K::CalibrationWithoutConfig: return QStringLiteral("--with-calibration goes with --config");
    case K::ConfigUnreadable: return commission::refusalText(r);
    default: break;
    }
    return commission::refusalText(r) + QStringLiteral("; nothing was sent");
}

// The global options that name one rate and one station: commission talks at two of each.
QString refusedGlobalOption(const Context &c)
{
    // options.line always holds some rate, so whether -b was typed can only be told from this
    // separate flag.
    if (c.options.baudGiven)
        return QStringLiteral("commission takes no -b: it talks at two rates, --from-rate (where new modules "
                              "answer, default 9600) and --rate (the rate it gives them)");
    // The parser is asked, not options.address: that is 1 by default, so an explicit -a 1 could
    // not be told from no -a at all.
    if (c.parser.isSet(QStringLiteral("address")))
        return QStringLiteral("commission takes no -a: new modules answer at --from-address (default 1) and get "
                              "the addresses of --addresses");
    // An empty text means that neither option was given; the caller takes any other text as a
    // refusal.
    return {};
}

} // namespace

// The text promises an order of steps (port tried at both rates, then the record opened, then the
// scan) and the exit codes. runCommission keeps the first two and picks the codes, so a change
// there has to be made here too.
QString commissionHelp()
{
    return QStringLiteral(
        "Before anything is sent, the port is opened at both rates (one that does not open is\n"
        "named with the reason, exit 3, and no record is created), the record is opened (one that\n"
        "cannot be written is refused) and the line is scanned at the given rate over the given\n"
        "addresses: an address that answers, or that the record gives to a module, is not given\n"
        "out. Then, for each module that answers at the factory address: its identity is read; a\n"
        "module in the record already is named and left alone; any other gets the configuration's\n"
        "settings (read back), then the next free address, the rate, parity and stop bits, is\n"
        "restarted, and must answer at its new address while the factory address falls silent.\n"
        "Its row (ok, failed or unverified, and why) is written whole and synced at once. Connect\n"
        "the modules one after another, taking each off the line or leaving it there; two at the\n"
        "factory address at once are named (take one off). It ends when the addresses run out,\n"
        "after --count modules or at Ctrl-C (exit 130, the record intact); exit 1 when any module\n"
        "failed. A module stopped by Ctrl-C while it restarts is looked for at its new address for\n"
        "a moment; not found there, it is unverified (written and restarted, not seen at its\n"
        "address yet), counted apart from those that failed. An address a module was restarted to\n"
        "but not found at is given out again only once it is silent.\n"
        "\n"
        "It talks at two rates: --from-rate, where new modules answer, and --rate, the rate they\n"
        "are given (--parity and --stop-bits go with it). -b and -a name one rate and one station,\n"
        "and are refused here.\n");
}

// Works in stages: it turns the options into commission::Settings, lets commission::prepare check
// them with the files, tries the port at both rates, opens the record, and hands over to
// commission::run, which reports back through observe. Each refusal before run returns at once.
// After run, the Summary alone decides the closing messages and the exit code.
Exit runCommission(Context &c)
{
    if (c.parser.positionalArguments().size() > 1) {
        c.error(QStringLiteral("commission takes no arguments"));
        return BadUsage;
    }
    if (const QString refused = refusedGlobalOption(c); !refused.isEmpty()) {
        c.error(refused);
        return BadUsage;
    }
    commission::Settings s;
    if (!c.parser.isSet(QStringLiteral("addresses"))) {
        c.error(QStringLiteral("commission needs --addresses, the station addresses to give out (such as 11-40)"));
        return BadUsage;
    }
    // The list keeps the order typed, with each address once, and that is the order in which
    // addresses are meant to be given out: "20,11-12" puts 20 first.
    const auto addresses = addressList(c.parser.value(QStringLiteral("addresses")));
    if (!addresses) {
        c.error(QStringLiteral("--addresses takes station addresses 1 to 247: 11-40, 11,12,20 or 11-20,30"));
        return BadUsage;
    }
    s.addresses = *addresses;
    // Without the option, the value that Settings starts with stands; the same goes for
    // --from-rate and --count.
    if (c.parser.isSet(QStringLiteral("from-address"))) {
        const auto a = wholeNumber(c.parser.value(QStringLiteral("from-address")), 1, 247);
        if (!a) {
            c.error(QStringLiteral("--from-address takes 1 to 247"));
            return BadUsage;
        }
        s.factoryAddress = *a;
    }
    if (c.parser.isSet(QStringLiteral("from-rate"))) {
        const auto r = wholeNumber(c.parser.value(QStringLiteral("from-rate")), 1, 1000000);
        // A number in range is not enough: a rate for which the module has no code gives a
        // negative result and is refused. The empty case is tested first, so *r is read only when
        // there is a number.
        if (!r || module::codeOfBaud(*r) < 0) {
            c.error(QStringLiteral("--from-rate takes a rate the module uses, such as 9600"));
            return BadUsage;
        }
        s.factoryLine.baud = *r;
    }
    // Parity and stop bits come from the global options, but the rate copied with them is not the
    // user's choice, as -b was refused above, so it is replaced at once. This has to follow the
    // reading of --from-rate: with --from-rate 19200 and no --rate, the modules stay at 19200;
    // with --rate 38400 as well, they are moved to 38400.
    s.line = c.options.line;
    s.line.baud = s.factoryLine.baud;
    if (c.parser.isSet(QStringLiteral("rate"))) {
        // Only the form of the number is checked here; the settings as a whole go to
        // commission::prepare below, which can still refuse them.
        const auto r = wholeNumber(c.parser.value(QStringLiteral("rate")), 1, 1000000);
        if (!r) {
            c.error(QStringLiteral("--rate takes a rate in bit/s, such as 19200"));
            return BadUsage;
        }
        s.line.baud = *r;
    }
    if (c.parser.isSet(QStringLiteral("count"))) {
        const auto n = wholeNumber(c.parser.value(QStringLiteral("count")), 1, 100000);
        if (!n) {
            c.error(QStringLiteral("--count takes a number of modules, 1 or more"));
            return BadUsage;
        }
        s.count = *n;
    }
    s.withCalibration = c.parser.isSet(QStringLiteral("with-calibration"));
    s.restartKey = module::restartKey();
    // A 0 is passed on as it is and means that the timeout is derived from the rate, which matters
    // here because the job talks at two rates.
    s.responseTimeoutMs = c.options.timeoutMs;
    s.retries = c.options.retries;

    // Checked before c.port() is asked, since that gives a port of no number unless exactly one
    // was named. No port and several ports thus get messages of their own.
    if (c.options.ports.size() != 1) {
        c.error(c.options.ports.isEmpty() ? QStringLiteral("no port given: -p COM<n> or -p DEVICE (see 'rv42ctl ports')")
                                          : QStringLiteral("commission talks to one port; %1 were given").arg(c.options.ports.size()));
        return BadUsage;
    }
    s.port = c.port().number;
    // Number 0 means that the text names no port.
    if (s.port == 0) {
        c.error(noPortText(c.options.ports.first()));
        return BadUsage;
    }
    commission::Files files;
    files.configuration = c.parser.value(QStringLiteral("config"));
    files.standardInput = true;
    // value() gives an empty string both for a missing option and for --config "", so isSet is
    // needed to refuse the second and let the first through.
    if (c.parser.isSet(QStringLiteral("config")) && files.configuration.isEmpty()) {
        c.error(QStringLiteral("--config takes a file name; nothing was sent"));
        return BadUsage;
    }
    const bool recorded = c.parser.isSet(QStringLiteral("record"));
    files.record = c.parser.value(QStringLiteral("record"));
    // The record is opened once the port opened at both rates (below).
    if (const commission::Refusal refused = commission::prepare(s, files, nullptr); !refused.ok()) {
        c.error(refusalWords(refused));
        return BadUsage;
    }
    // A name of nothing but blanks is refused as well. Without this test, --record "" would look
    // the same as no --record, and the modules would be written with no record kept.
    if (recorded && files.record.trimmed().isEmpty()) {
        c.error(QStringLiteral("--record takes a file name; nothing was sent"));
        return BadUsage;
    }

    // The port is opened at both rates first, as every command opens it: one that does not open
    // is named with the reason, and no record is created for nothing.
    for (const master::LineSettings &line : {s.line, s.factoryLine}) {
        // openPort has already said why when it fails, so its code is returned without another
        // message. The port is closed after each try, whatever came of it, because commission::run
        // opens it anew by the number in s.port.
        const Exit opened = c.openPort(c.options.ports.first(), line);
        c.master.close();
        if (opened != Done)
            return opened;
    }

    commission::Record record;
    // Reached without --record too, with an empty name; record.isOpen() tells at the end whether
    // there is a record to mention.
    if (const commission::Refusal refused = commission::openRecord(record, files.record); !refused.ok()) {
        c.error(refusalWords(refused));
        return BadUsage;
    }

    // Called by commission::run as the job goes on. Results of finished modules go to c.out, one
    // line each; progress and faults go through note and error, so they don't use c.out directly.
    // It holds c and s by reference, and both outlive the call to run.
    const auto observe = [&c, &s](const commission::Event &e) {
        switch (e.kind) {
        case commission::Event::Scanning:
            c.note(QStringLiteral("scanning %1 at %2 for addresses in use").arg(c.options.ports.first(), lineText(s.line)));
            break;
        case commission::Event::Taken: {
            QStringList in;
            for (int a : e.addresses)
                in.append(QString::number(a));
            c.note(in.isEmpty() ? QStringLiteral("no address of the range is in use")
                                : QStringLiteral("in use, not given out: %1").arg(in.join(QStringLiteral(", "))));
            break;
        }
        case commission::Event::Waiting:
            c.note(QStringLiteral("waiting for a module at address %1, %2: connect the next one (Ctrl-C ends)")
                       .arg(e.address)
                       .arg(lineText(e.line)));
            break;
        case commission::Event::Crowded:
            c.note(QStringLiteral("two modules answer at address %1, %2 at once (their replies collide): take one off")
                       .arg(e.address)
                       .arg(lineText(e.line)));
            break;
        // e.row is read here and under Finished without a null test, so the job must supply a row
        // with both of these events.
        case commission::Event::AlreadyDone:
            c.note(QStringLiteral("module %1 was commissioned before (address %2, %3): connect the next one")
                       .arg(e.identity)
                       .arg(e.row->address)
                       .arg(e.row->time.toString(Qt::ISODate)));
            break;
        case commission::Event::Writing:
            c.note(QStringLiteral("module %1: writing, address %2, %3").arg(e.identity).arg(e.address).arg(lineText(e.line)));
            break;
        // These two are passed over on purpose, as the Writing line already names the module and
        // its Finished line follows. With no default in the switch, a compiler can warn of a new
        // event kind that is not handled.
        case commission::Event::Restarting:
        case commission::Event::Verifying:
            break;
        case commission::Event::Finished:
            switch (e.row->result) {
            case commission::Row::Result::Ok:
                c.out << QStringLiteral("module %1: address %2, %3: ok\n").arg(e.identity).arg(e.address).arg(lineText(e.line));
                break;
            case commission::Row::Result::Unverified:
                // Written and restarted: most likely at its new address, only not seen there yet.
                c.out << QStringLiteral("module %1: address %2, %3: unverified: %4\n")
                             .arg(e.identity)
                             .arg(e.address)
                             .arg(lineText(e.line), e.row->detail);
                break;
            case commission::Row::Result::Failed:
                c.out << QStringLiteral("module %1: FAILED: %2\n").arg(e.identity).arg(e.row->detail);
                break;
            }
            // Flushed for each module, as the wait for the next one may be long and a piped output
            // would otherwise hold the line back.
            c.out.flush();
            break;
        case commission::Event::RecordFailed:
            c.error(commission::recordFaultText(e.fault));
            break;
        }
    };
    // -v: every frame, as the other commands print them.
    master::RtuMaster::Trace trace;
    SioTrace transportTrace;
    // Without -v both traces stay empty and are handed to run that way.
    if (c.options.verbose) {
        trace = [&c](master::RtuMaster::Direction d, const QByteArray &bytes) {
            c.err << master::RtuMaster::traceLabel(d) << codec::GetHEXString(bytes) << "\n";
            c.err.flush();
        };
        transportTrace = [&c](SioTraceKind kind, const QByteArray &bytes, const QString &note) {
            c.err << transportTraceLine(kind, bytes, note) << "\n";
            c.err.flush();
        };
    }
    // Blocks until the job ends. The flag is passed by address, so a Ctrl-C during the run is seen
    // by the job itself, which can then finish its bookkeeping and return a Summary.
    const commission::Summary done = commission::run(s, record, &interruptRequested, observe, trace, transportTrace);
    // The device is added only when it is known and differs from the name: COM3 on /dev/ttyUSB0
    // reads "COM3 (/dev/ttyUSB0)", while a port given by its path is named once.
    const QString where = c.portName == c.device || c.device.isEmpty() ? c.portName
                                                                        : QStringLiteral("%1 (%2)").arg(c.portName, c.device);
    if (done.openFailed)
        c.error(QStringLiteral("cannot open %1 at %2 bit/s: %3")
                    .arg(where, QString::number(done.openBaud), openFailureText(done.openFailure, done.openBaud)));
    else if (!done.recordFailed && !done.refused.ok()) // a record that failed was named as it failed
        c.error(refusalWords(done.refused));
    else if (!done.recordFailed && done.lostBy.error != master::Error::None)
        c.error(master::errorText(done.lostBy));
    // The first reason that holds is the one named, so an interruption hides the others. When none
    // holds, as when the job stops at --count, the text is empty and its "; " is dropped:
    // "commissioned 3, failed 1, unverified 0; the addresses ran out" against "commissioned 3,
    // failed 1, unverified 0".
    const QString why = done.interrupted ? QStringLiteral("interrupted")
                        : done.ranOut    ? QStringLiteral("the addresses ran out")
                        : done.openFailed ? QStringLiteral("the port did not open")
                        : done.lost      ? QStringLiteral("the port went away")
                                         : QString();
    c.note(QStringLiteral("commissioned %1, failed %2, unverified %3%4%5")
               .arg(done.commissioned)
               .arg(done.failed)
               .arg(done.unverified)
               .arg(why.isEmpty() ? QString() : QStringLiteral("; ") + why)
               .arg(record.isOpen() ? QStringLiteral("; record %1").arg(record.path()) : QString()));
    // The order of these tests sets which code wins: an interrupted run gives 130 even if modules
    // failed before it.
    if (done.interrupted)
        return Interrupted;
    // Exit 3 is kept for a run that got to no module at all; once one is counted, the test below
    // decides.
    if (done.openFailed && done.commissioned + done.failed + done.unverified == 0)
        return PortFailed;
    // Unverified modules alone don't make the run a failure: 5 commissioned and 1 unverified still
    // give 0, with the count shown in the closing note.
    if (done.failed > 0 || done.lost || done.recordFailed)
        return ModuleFailed;
    return Done;
}

} // namespace cli
