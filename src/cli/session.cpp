// The program's frame: global options, the command's own options, help and version, the port
// and the reading of parameters in blocks. The output tables are in output.cpp.

#include "cli.h"

#include "busscan.h"
#include "codec.h"
#include "portmap.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace cli {

// Its address goes to the Modbus master and to the scan, so setting it once stops either. It is
// atomic because the setter need not run on the thread that polls it.
std::atomic<bool> interruptRequested{false};

namespace {

// Shared by the general help and each command's help. The numbers are plain text here and must be
// kept in step with the values of Exit.
const QString kExitCodes = QStringLiteral(
    "Exit codes:\n"
    "  0    done\n"
    "  1    the module failed: no answer after the retries, an exception reply,\n"
    "       a read-back mismatch (diff: the module differs from the file)\n"
    "  2    bad usage or refused input; nothing was sent\n"
    "  3    the port could not be opened (not found, in use, no permission, rate)\n"
    "  130  interrupted by Ctrl-C (the port closed, the report printed)\n");

// No option carries a default value in the parser; the defaults named in the texts live in Options
// and the settings. readOptions relies on this, since isSet() and an empty value then mean that
// the user gave nothing. A command's own options must use other names, because QCommandLineParser
// refuses a name that is already taken.
QList<QCommandLineOption> globalOptions()
{
    return {
        {{QStringLiteral("p"), QStringLiteral("port")},
         QStringLiteral("Port: COM<n> through the console's port map, a device path, a serial device "
                        "server's tcp://host:port, or a Modbus TCP gateway's mbtcp://host[:port] (port 502 unless "
                        "given)."),
         QStringLiteral("port")},
        {{QStringLiteral("b"), QStringLiteral("baud")}, QStringLiteral("Bit rate of the PC side (default 9600)."),
         QStringLiteral("rate")},
        {QStringLiteral("parity"), QStringLiteral("Parity: none, odd or even (default none)."), QStringLiteral("parity")},
        {QStringLiteral("stop-bits"), QStringLiteral("Stop bits: 1 or 2 (default 1)."), QStringLiteral("n")},
        {{QStringLiteral("a"), QStringLiteral("address")},
         QStringLiteral("Station address of the module, 0 to 255 (default 1; 0 reaches any module)."),
         QStringLiteral("n")},
        {QStringLiteral("timeout"),
         QStringLiteral("Reply time-out in ms (default: the frames' wire time at the rate + 100 ms; + 500 ms "
                        "on a tcp:// port, for the device server and the network; + 1500 ms on an mbtcp:// port, "
                        "for the gateway's own serial time-out too)."),
         QStringLiteral("ms")},
        {QStringLiteral("retries"), QStringLiteral("Further tries after no answer or a bad reply (default 2)."),
         QStringLiteral("n")},
        {QStringLiteral("unit"),
         QStringLiteral("Output values (outN.value, outN.power-up) in V or mA, with the window's scaling, "
                        "instead of raw counts."),
         QStringLiteral("V|mA")},
        {QStringLiteral("json"), QStringLiteral("Print JSON.")},
        {QStringLiteral("csv"), QStringLiteral("Print CSV.")},
        {QStringLiteral("echo"),
         QStringLiteral("The line's echo of each request (adapters whose receiver stays on while they send): "
                        "auto (learned from the first exchange; the default, or the setting Config/Echo), on or off. "
                        "A gateway's mbtcp:// port has none."),
         QStringLiteral("auto|on|off")},
        {QStringLiteral("rs485"),
         QStringLiteral("Put the serial driver into RS-485 mode: it raises RTS while it sends (default: the "
                        "setting Config/RS485). The open fails where the driver has no such mode.")},
        {QStringLiteral("rs485-delay-before"),
         QStringLiteral("With --rs485: RTS up this long before the first bit, 0 to 100 ms (default 0, or the "
                        "setting Config/RS485DelayBeforeMs)."),
         QStringLiteral("ms")},
        {QStringLiteral("rs485-delay-after"),
         QStringLiteral("With --rs485: RTS held this long after the last bit, 0 to 100 ms (default 0, or the "
                        "setting Config/RS485DelayAfterMs)."),
         QStringLiteral("ms")},
        {QStringLiteral("rts-toggle"),
         QStringLiteral("Turn the converter's direction with RTS here, for drivers without RS-485 mode: RTS up, "
                        "write, wait until the last bit is out, RTS down (default: the setting Config/RtsToggle). "
                        "Not with --rs485; a tcp:// or mbtcp:// port leaves it to its device server.")},
        {QStringLiteral("no-low-latency"),
         QStringLiteral("Leave a USB adapter's latency as it is; by default its driver is asked to hand over "
                        "received bytes at once (the setting Config/LowLatency false does the same).")},
        {{QStringLiteral("v"), QStringLiteral("verbose")}, QStringLiteral("Print every frame on stderr.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help (also after a command).")},
        {QStringLiteral("version"), QStringLiteral("Show the version.")},
    };
}

QString version()
{
    return QStringLiteral("rv42ctl ") + QCoreApplication::applicationVersion();
}

QString toolHelp(QCommandLineParser &parser)
{
    QString text = parser.helpText();
    text += QStringLiteral("\nCommands:\n");
    // A negative field width pads on the right: "scan" is followed by eight blanks. The longest
    // name, "watch-plant", has 11 characters and so keeps one blank before its summary; a name of
    // 12 or more would touch it.
    for (const Command &c : commands())
        text += QStringLiteral("  %1%2\n").arg(c.name, -12).arg(c.summary);
    text += QStringLiteral("\n'rv42ctl COMMAND --help' tells more of each.\n\n");
    text += kExitCodes;
    return text;
}

// A whole number from option text within lo..hi.
std::optional<int> wholeOption(const QString &text, int lo, int hi)
{
    bool ok = false;
    // Base 10 is fixed, so "010" is ten and "0x10" is refused. Both bounds belong to the range.
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Reads the global options; on a bad one says so and returns nothing.
std::optional<Options> readOptions(QCommandLineParser &p, QTextStream &err)
{
    Options o;
    // Returning std::nullopt from the lambda lets each check below report and leave in one
    // statement. Only the first bad option is told.
    const auto bad = [&err](const QString &text) {
        err << "rv42ctl: " << text << "\n";
        return std::nullopt;
    };
    // -p may be repeated and each value may be a comma-separated list: "-p COM3,COM4 -p COM7"
    // gives three ports in that order. The commands that talk to one port refuse the surplus
    // later, in openPort().
    for (const QString &value : p.values(QStringLiteral("port")))
        for (const QString &piece : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            o.ports.append(piece.trimmed());
    if (p.isSet(QStringLiteral("baud"))) {
        const auto rate = wholeOption(p.value(QStringLiteral("baud")), 1, 4000000);
        if (!rate)
            return bad(QStringLiteral("--baud needs a rate in bit/s, not \"%1\"").arg(p.value(QStringLiteral("baud"))));
        o.line.baud = *rate;
        // Remembers that the rate was typed, even when it equals the default. The scan then tries
        // this one rate instead of its list, and openPort() can say that a network port does not
        // take it.
        o.baudGiven = true;
    }
    if (p.isSet(QStringLiteral("parity"))) {
        const QStringList names{QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")};
        // The position in the list is the stored parity value: none 0, odd 1, even 2. Reordering
        // the names would change the line settings; an unknown word gives -1.
        const int parity = int(names.indexOf(p.value(QStringLiteral("parity")).trimmed().toLower()));
        if (parity < 0)
            return bad(QStringLiteral("--parity takes none, odd or even, not \"%1\"").arg(p.value(QStringLiteral("parity"))));
        o.line.parity = parity;
    }
    if (p.isSet(QStringLiteral("stop-bits"))) {
        const auto stop = wholeOption(p.value(QStringLiteral("stop-bits")), 1, 2);
        if (!stop)
            return bad(QStringLiteral("--stop-bits takes 1 or 2, not \"%1\"").arg(p.value(QStringLiteral("stop-bits"))));
        o.line.stopBits = *stop;
    }
    if (p.isSet(QStringLiteral("address"))) {
        // Wider than the 1 to 247 that a scan sweeps: 0 is allowed as the address that reaches any
        // module.
        const auto a = wholeOption(p.value(QStringLiteral("address")), 0, 255);
        if (!a)
            return bad(QStringLiteral("--address takes a station address 0 to 255, not \"%1\"").arg(p.value(QStringLiteral("address"))));
        o.address = *a;
    }
    if (p.isSet(QStringLiteral("timeout"))) {
        const auto t = wholeOption(p.value(QStringLiteral("timeout")), 1, 60000);
        if (!t)
            return bad(QStringLiteral("--timeout takes 1 to 60000 ms, not \"%1\"").arg(p.value(QStringLiteral("timeout"))));
        o.timeoutMs = *t;
    }
    if (p.isSet(QStringLiteral("retries"))) {
        const auto r = wholeOption(p.value(QStringLiteral("retries")), 0, 10);
        if (!r)
            return bad(QStringLiteral("--retries takes 0 to 10, not \"%1\"").arg(p.value(QStringLiteral("retries"))));
        o.retries = *r;
        // Retries have a default, so the number alone does not show whether it was asked for. The
        // scan repeats after silence only when it was.
        o.retriesGiven = true;
    }
    // Without the option o.unit keeps its default. The text is compared without regard to case, so
    // "ma" and "MA" are both taken as milliamps.
    if (p.isSet(QStringLiteral("unit"))) {
        const QString u = p.value(QStringLiteral("unit")).trimmed();
        if (u.compare(QLatin1String("V"), Qt::CaseInsensitive) == 0)
            o.unit = module::Unit::Volts;
        else if (u.compare(QLatin1String("mA"), Qt::CaseInsensitive) == 0)
            o.unit = module::Unit::Milliamps;
        else
            return bad(QStringLiteral("--unit takes V or mA, not \"%1\"").arg(u));
    }
    if (p.isSet(QStringLiteral("json")) && p.isSet(QStringLiteral("csv")))
        return bad(QStringLiteral("--json and --csv exclude each other"));
    if (p.isSet(QStringLiteral("json")))
        o.format = Format::Json;
    else if (p.isSet(QStringLiteral("csv")))
        o.format = Format::Csv;
    o.verbose = p.isSet(QStringLiteral("verbose"));
    // The option hides the setting. When neither holds any text, the mode already in Options
    // stays; a bad word is reported with its source, so that a mistake in the settings is not
    // looked for on the command line.
    const QString echoText = p.isSet(QStringLiteral("echo")) ? p.value(QStringLiteral("echo"))
                                                             : QSettings().value(QStringLiteral("Config/Echo")).toString();
    if (!echoText.isEmpty()) {
        const auto mode = echo::modeFromText(echoText);
        if (!mode)
            return bad(QStringLiteral("--echo takes auto, on or off, not \"%1\"%2")
                           .arg(echoText, p.isSet(QStringLiteral("echo")) ? QString() : QStringLiteral(" (setting Config/Echo)")));
        o.echo = *mode;
    }
    // The line's direction control and latency: the settings', each under the option that
    // stands for it. A direction chosen here replaces the settings' choice.
    QMap<QString, QString> refusedSettings;
    // Bad settings are collected by name and not reported at once, because an option below may
    // stand in for one. Each option that does so removes the matching entry, and only what remains
    // is refused.
    SioLineControl line = sio_lineControlFromSettings(&refusedSettings);
    const bool rs485 = p.isSet(QStringLiteral("rs485"));
    const bool rtsToggle = p.isSet(QStringLiteral("rts-toggle"));
    if (rs485 && rtsToggle)
        return bad(QStringLiteral("--rs485 and --rts-toggle exclude each other: the driver turns the line, or "
                                  "this program does, not both"));
    // Both fields are written together, so the choice on the command line also switches the other
    // method off. With Config/RS485 true and --rts-toggle given, rs485 becomes false and rtsToggle
    // true. Complaints about either setting are dropped, as neither is used any more.
    if (rs485 || rtsToggle) {
        line.rs485 = rs485;
        line.rtsToggle = rtsToggle;
        refusedSettings.remove(QStringLiteral("Config/RS485"));
        refusedSettings.remove(QStringLiteral("Config/RtsToggle"));
    }
    // Each option is paired with a pointer to the field it fills, so one loop checks and stores
    // both delays.
    const std::pair<QString, int SioLineControl::*> delays[] = {
        {QStringLiteral("rs485-delay-before"), &SioLineControl::delayBeforeMs},
        {QStringLiteral("rs485-delay-after"), &SioLineControl::delayAfterMs},
    };
    bool delayGiven = false;
    for (const auto &[name, field] : delays) {
        if (!p.isSet(name))
            continue;
        const auto ms = sio_delayFromText(p.value(name));
        if (!ms)
            return bad(QStringLiteral("--%1 takes 0 to %2 ms, not \"%3\"").arg(name).arg(SioLineControl::MaxDelayMs).arg(p.value(name)));
        line.*field = *ms;
        delayGiven = true;
        // The field tells which setting this option replaces; only that one's complaint is
        // dropped, and a bad value for the other delay is still refused.
        refusedSettings.remove(field == &SioLineControl::delayBeforeMs ? QStringLiteral("Config/RS485DelayBeforeMs")
                                                                       : QStringLiteral("Config/RS485DelayAfterMs"));
    }
    if (p.isSet(QStringLiteral("no-low-latency"))) {
        line.lowLatency = false;
        refusedSettings.remove(QStringLiteral("Config/LowLatency"));
    }
    // QMap keeps its keys sorted, so with several bad settings the alphabetically first is told:
    // Config/LowLatency comes before Config/RS485. The others show up in later runs, once that one
    // is corrected.
    if (!refusedSettings.isEmpty())
        return bad(QStringLiteral("setting %1").arg(refusedSettings.first()));
    // Checked after options and settings are merged, so Config/RS485 is enough to make a typed
    // delay valid. With --rts-toggle it is refused, as that has set rs485 to false. Delays that
    // come from the settings alone do not trigger this.
    if (delayGiven && !line.rs485)
        return bad(QStringLiteral("--rs485-delay-before and --rs485-delay-after time RS-485 mode: give --rs485 too "
                                  "(or the setting Config/RS485)"));
    o.lineControl = line;
    return o;
}

} // namespace

const QVector<Command> &commands()
{
    // Built at the first call and constant from then on, which is why run() can keep a pointer to
    // an entry. The order is that of the help's list. The last member, the extra help text, may be
    // left out; run() tests it before calling it.
    static const QVector<Command> all{
        {QStringLiteral("ports"), QStringLiteral("List the port numbers and devices the console would list."), describePorts, runPorts},
        {QStringLiteral("params"), QStringLiteral("List every parameter: register, function, access and the values it takes."), describeParams, runParams},
        {QStringLiteral("scan"), QStringLiteral("Find every module that answers on the given ports, rates and addresses."), describeScan, runScan, scanHelp},
        {QStringLiteral("get"), QStringLiteral("Read parameters by name (all readable ones when none is named)."), describeGet, runGet, parameterHelp},
        {QStringLiteral("set"), QStringLiteral("Write parameters: NAME=VALUE ..., every value checked before anything is sent."), describeSet, runSet, parameterHelp},
        {QStringLiteral("restart"), QStringLiteral("Restart the module (its link settings take effect)."), describeRestart, runRestart},
        {QStringLiteral("reset-link"), QStringLiteral("Reset the link settings to 9600 8N1, address 1 (within 2 s of power-up)."), describeResetLink, runResetLink},
        {QStringLiteral("raw"), QStringLiteral("Send one request (function and data in hex); print the reply."), describeRaw, runRaw},
        {QStringLiteral("backup"), QStringLiteral("Save every readable value to a JSON file."), describeBackup, runBackup},
        {QStringLiteral("diff"), QStringLiteral("Compare the module with a backup file, or two versions (files or stored ones)."), describeDiff, runDiff},
        {QStringLiteral("restore"), QStringLiteral("Write a backup file's settings into the module and verify them."), describeRestore, runRestore},
        {QStringLiteral("watch"), QStringLiteral("Print timestamped readings at an interval, for logging."), describeWatch, runWatch},
        {QStringLiteral("listen"), QStringLiteral("Hear a line's traffic without sending: every frame, missing replies, the stations' health, a capture."), describeListen, runListen, listenHelp},
        {QStringLiteral("commission"), QStringLiteral("Give new modules, one after another, a free address, the line's settings and a configuration, with a record."), describeCommission, runCommission, commissionHelp},
        {QStringLiteral("test"), QStringLiteral("Run a test plan on the module: measurements against limits, loop checks, calibration, a record."), describeTest, runTest, testHelp},
        {QStringLiteral("report"), QStringLiteral("Make a test run's JUnit XML and certificate (HTML, PDF) from its record file."), describeReport, runReport, reportHelp},
        {QStringLiteral("inventory"), QStringLiteral("List every module on a plant's lines against the plant file: expected, missing, unexpected or moved."), describeInventory, runInventory, inventoryHelp}, {QStringLiteral("drift"), QStringLiteral("Compare each expected module of a plant with its approved configuration."), describeDrift, runDrift, driftHelp},
        {QStringLiteral("snapshot"), QStringLiteral("A round over the plant whose configurations go into a store, each kept once, when it changed."), describeSnapshot, runSnapshot, snapshotHelp},
        {QStringLiteral("history"), QStringLiteral("List the versions a snapshot store holds of its modules."), describeHistory, runHistory, historyHelp},
        {QStringLiteral("approve"), QStringLiteral("Make a stored version a module's approved configuration in the plant file, after a wanted change."), describeApprove, runApprove, approveHelp},
        {QStringLiteral("watch-plant"), QStringLiteral("Watch a plant: a round at an interval, its drift, snapshots, a program on drift, MQTT; as a service."), describeWatchPlant, runWatchPlant, watchPlantHelp},
    };
    return all;
}

// Finds the command, parses again with only that command's options, answers --version and --help,
// reads the global options, and only then builds the context and runs the command. Each refusal on
// the way returns BadUsage before a port is opened.
int run(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    // The command is the first argument that no option takes: each command's parser tells.
    const Command *command = nullptr;
    QString name;
    // In "rv42ctl --rates 9600 scan" a parser that does not know --rates takes 9600 for the first
    // argument, and only the one with scan's options sees "scan" there. So every command is tried
    // with its own parser, and it matches when its own name comes out first.
    for (const Command &c : commands()) {
        QCommandLineParser scout;
        scout.addOptions(globalOptions());
        c.describe(scout);
        // The result is ignored on purpose: another command's options make this parse fail, and
        // that is no error yet. parse(), unlike process(), neither prints nor ends the program.
        scout.parse(arguments);
        if (scout.positionalArguments().value(0) == c.name) {
            command = &c;
            break;
        }
        // Kept only for the message about an unknown command. It is the first argument that some
        // parser saw, so with "rv42ctl frob" it is "frob"; it stays empty when there was none.
        if (name.isEmpty())
            name = scout.positionalArguments().value(0);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        command ? command->summary
                : QStringLiteral("Reads and writes the parameters of RV42 modules over Modbus RTU."));
    parser.addOptions(globalOptions());
    if (command) {
        // Declaring positional arguments only shapes the help text; the parser does not enforce
        // them. The name is added before describe() so that it stands ahead of the command's own
        // arguments in the usage line.
        parser.addPositionalArgument(command->name, QStringLiteral("The command."), command->name);
        command->describe(parser);
    } else {
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("One of the commands below."),
                                     QStringLiteral("COMMAND [ARGUMENTS]"));
    }
    // The outcome is held back until --version and --help have been answered, so help is still
    // shown when another option on the line is wrong.
    const bool parsed = parser.parse(arguments);
    if (parser.isSet(QStringLiteral("version"))) {
        out << version() << "\n";
        return Done;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        if (command)
            out << parser.helpText() << (command->more ? command->more() : QString()) << "\n" << kExitCodes;
        else
            out << toolHelp(parser);
        return Done;
    }
    if (!parsed) {
        err << "rv42ctl: " << parser.errorText() << "\n";
        err << "Try 'rv42ctl " << (command ? command->name + QLatin1Char(' ') : QString()) << "--help'.\n";
        return BadUsage;
    }
    // Reached only when the parse succeeded, so a bad option is reported ahead of an unknown
    // command.
    if (!command) {
        if (name.isEmpty())
            err << "rv42ctl: no command given\n";
        else
            err << "rv42ctl: unknown command \"" << name << "\"\n";
        err << "Try 'rv42ctl --help'.\n";
        return BadUsage;
    }
    auto options = readOptions(parser, err);
    if (!options)
        return BadUsage;
    // Everything a command needs is set before it runs. The echo mode and line control go to free
    // functions and not to this context, so they must be in place before the command opens its
    // port.
    Context context(parser, *options, out, err);
    context.master.setRetries(options->retries);
    context.master.setResponseTimeoutMs(options->timeoutMs);
    context.master.setInterrupt(&interruptRequested);
    sio_setEchoMode(options->echo);
    sio_setLineControl(options->lineControl);
    if (options->verbose) {
        // Both callbacks write to the stream of the error messages and flush after each line, so
        // that frames and messages appear in the order in which they happened.
        context.master.setTrace([&err](master::RtuMaster::Direction d, const QByteArray &bytes) {
            const char *label = master::RtuMaster::traceLabel(d);
            err << label << codec::GetHEXString(bytes) << "\n";
            err.flush();
        });
        context.master.setTransportTrace([&err](SioTraceKind kind, const QByteArray &bytes, const QString &note) {
            err << transportTraceLine(kind, bytes, note) << "\n";
            err.flush();
        });
    }
    // The port is closed here whatever the command returned, including after an interruption. The
    // streams are buffered, so they are flushed before the code goes back to the caller.
    const Exit code = command->run(context);
    context.master.close();
    out.flush();
    err.flush();
    return code;
}

// ---------------------------------------------------------------------------------------------
// The port

QString transportTraceLine(SioTraceKind kind, const QByteArray &bytes, const QString &note)
{
    // Every kind is listed and there is no default, so a compiler that checks enum switches can
    // point here when a kind is added. The empty string below is for values outside the list.
    switch (kind) {
    case SioTraceKind::GatewaySent: return QStringLiteral("mbap send: ") + codec::GetHEXString(bytes);
    case SioTraceKind::GatewayReceived: return QStringLiteral("mbap recv: ") + codec::GetHEXString(bytes);
    case SioTraceKind::GatewayDropped:
        // Both texts are filled in by one arg() call. With two chained calls, a "%2" inside the
        // note would be taken for the place of the bytes.
        return QStringLiteral("mbap dropped (%1): %2").arg(note, codec::GetHEXString(bytes));
    case SioTraceKind::Reconnected: return QStringLiteral("mbap: the gateway had closed the idle connection; connected again");
    }
    return {};
}

// Gives 0 when the text names no port, the same sign that openPort() and runScan test for.
int portNumberFor(const QString &portText)
{
    return port::fromText(portText).number;
}

QString noPortText(const QString &portText)
{
    QString why;
    if (portText.contains(QLatin1String("://")) && !PortMap::networkAddress(portText, &why))
        return QStringLiteral("\"%1\" names no port: %2").arg(portText, why);
    return QStringLiteral("\"%1\" names no port: give COM1 to COM100, a device path, tcp://host:port or "
                          "mbtcp://host[:port]").arg(portText);
}

QString openFailureText(const port::Failure &f, qint32 baud)
{
    using Kind = port::Failure::Kind;
    switch (f.kind) {
    case Kind::BadRate:
        return QStringLiteral("this PC port cannot use %1 bit/s").arg(baud);
    case Kind::NotFound:
        // An empty device means that the number has no entry in the port map, which calls for
        // another remedy than a mapped device that is not there.
        return f.device.isEmpty() ? QStringLiteral("not found (no device is mapped to this number)")
                                  : QStringLiteral("not found (%1)").arg(f.device);
    case Kind::InUse:
        return QStringLiteral("in use by another program");
    case Kind::HostNotFound:
        return QStringLiteral("host not found (%1)").arg(f.device);
    case Kind::Refused:
        return QStringLiteral("connection refused (%1)").arg(f.device);
    case Kind::ConnectTimeout:
        return QStringLiteral("no answer from %1 within the connect time-out").arg(f.device);
    case Kind::NoPermission:
        // The advice about the dialout group is given only when the failure says that it would
        // help; otherwise the plain refusal is shown.
        return f.dialoutRemedy ? QStringLiteral("no permission to open %1 (add your user to the dialout group: "
                                                "sudo adduser $USER dialout, then log in again)")
                                     .arg(f.device)
                               : QStringLiteral("no permission to open the port");
    case Kind::DeviceError:
        return QStringLiteral("the system would not open %1 (%2)").arg(f.device, f.system);
    case Kind::Rs485Refused:
        return QStringLiteral("%1 refused RS-485 mode: %2 (leave out --rs485 and the setting Config/RS485; "
                              "--rts-toggle turns the line without the driver)")
            .arg(f.device, f.system);
    case Kind::RtsRefused:
        return QStringLiteral("%1 would not set its RTS line for --rts-toggle: %2").arg(f.device, f.system);
    // These two have no wording of their own and fall to the general line below the switch. They
    // are named instead of covered by a default, so a new kind can be noticed by the compiler.
    case Kind::None:
    case Kind::Settings:
        break;
    }
    return QStringLiteral("the port does not take these line settings (%1 bit/s)").arg(baud);
}

// Messages go to the error stream and leave the output stream to the results, so a table, CSV or
// JSON can be piped on. The program's name in front marks a failure; note() leaves it out for
// remarks that do not stop the command.
void Context::error(const QString &text)
{
    err << "rv42ctl: " << text << "\n";
    err.flush();
}

void Context::note(const QString &text)
{
    err << text << "\n";
    err.flush();
}

void Context::noteRefusedPortEntries()
{
    // exchange() sets the mark and returns its old value in one step, so only the first call in
    // this context prints. Callers can therefore ask for it at each port.
    if (std::exchange(m_portEntriesNoted, true))
        return;
    for (const QString &refused : PortMap::refusedEntries())
        error(refused);
}

const port::Facts &Context::port() const
{
    // Resolved at the first request and then kept, so the options' port list must not change after
    // that. With no port or with several, a default Facts is kept, as there is no single port to
    // speak of.
    if (!m_port)
        m_port = options.ports.size() == 1 ? port::fromText(options.ports.first()) : port::Facts{};
    return *m_port;
}

bool Context::gatewayBroadcast() const
{
    // The cheap tests come first: unless the address is 0 and exactly one port was given, the
    // port's text is not resolved at all.
    if (options.address != 0 || options.ports.size() != 1)
        return false;
    return port().number != 0 && port().gateway();
}

// Only words the refusal and gives the exit code; it does not test anything. A command asks
// gatewayBroadcast() first and supplies its own reason as the second text.
Exit Context::refuseGatewayBroadcast(const QString &command, const QString &what)
{
    error(QStringLiteral("%1: a gateway passes unit 0 (-a 0) on to every module and answers none, and %2; nothing "
                         "was sent")
              .arg(command, what));
    return BadUsage;
}

// The entry for commands that talk to the one port from -p. It settles the count and passes the
// remembered facts on; the overload that takes facts does the opening, so all ways in share its
// messages.
Exit Context::openPort()
{
    if (options.ports.isEmpty()) {
        error(QStringLiteral("no port given: -p COM<n> or -p DEVICE (see 'rv42ctl ports')"));
        return BadUsage;
    }
    if (options.ports.size() > 1) {
        error(QStringLiteral("this command talks to one port; %1 were given").arg(options.ports.size()));
        return BadUsage;
    }
    return openPort(port(), options.line);
}

Exit Context::openPort(const QString &portText, const master::LineSettings &line)
{
    // When the text is the single -p port, the facts already resolved are used again. The port is
    // then not looked up twice, and the opening agrees with what gatewayBroadcast() judged.
    const bool ownPort = options.ports.size() == 1 && portText == options.ports.first();
    return openPort(ownPort ? port() : port::fromText(portText), line);
}

Exit Context::openPort(const port::Facts &port, const master::LineSettings &line)
{
    // Number 0 is bad usage, because the text itself is wrong; a port that exists in name but does
    // not open ends in PortFailed below.
    if (port.number == 0) {
        error(noPortText(port.text));
        return BadUsage;
    }
    if (port.number <= PortMap::LastPort)
        noteRefusedPortEntries();
    // Both names are set before the attempt, so they are in place also when it fails. A number
    // above LastPort stands for a port given by path or address, and its device is then its name.
    device = port.device;
    portName = port.number <= PortMap::LastPort ? QStringLiteral("COM%1").arg(port.number) : device;
    const bool opened = master.open(port, line).ok();
    // For COM5 mapped to /dev/ttyUSB0 this gives "COM5 (/dev/ttyUSB0)"; a port given by its path
    // is named once.
    const QString where = portName == device || device.isEmpty() ? portName
                                                                  : QStringLiteral("%1 (%2)").arg(portName, device);
    if (opened) {
        // The note appears only when one of these options was typed. They are not useless on a
        // network port, since the rate still decides how long to wait for a reply.
        if (master.link() != port::Link::Serial && (options.baudGiven || parser.isSet(QStringLiteral("parity"))
                                    || parser.isSet(QStringLiteral("stop-bits"))))
            note(QStringLiteral("%1: the device server holds the line settings; -b, --parity and --stop-bits "
                                "only time the waits").arg(device));
        // This name hides the bool tested above; within this block "opened" is the note about what
        // the open did and did not do.
        const SioOpenNote opened = master.takeOpenNote();
        if (options.verbose) {
            for (const QString &text : sio_openNoteLines(opened, where))
                note(text);
        } else {
            // What was asked for (by an option or a setting) and is not done is said without -v.
            if (opened.networkPort)
                note(QStringLiteral("%1: the %2 drives its own line; --rs485 and --rts-toggle do nothing here")
                         .arg(device, master.link() == port::Link::Gateway ? QStringLiteral("gateway") : QStringLiteral("device server")));
            if (opened.noRtsLine)
                note(QStringLiteral("rts-toggle: %1 has no RTS line; only the wait after each write is kept").arg(where));
        }
        // The mode may come from the option or from Config/Echo, so the note can appear without
        // --echo on the command line.
        if (options.echo == echo::Mode::On && master.link() == port::Link::Gateway)
            note(QStringLiteral("%1: a gateway's port has no echo to cut (its line is the gateway's own); --echo on "
                                "does nothing here")
                     .arg(device));
        return Done;
    }
    error(QStringLiteral("cannot open %1: %2").arg(where, openFailureText(master.failure(), line.baud)));
    return PortFailed;
}

// ---------------------------------------------------------------------------------------------
// Parameters

std::optional<QVector<const module::Parameter *>> parametersNamed(Context &c, const QStringList &names)
{
    // The result points at the catalogue's own entries, so these must stay where they are while a
    // caller uses it. Order is that of first mention, and a name given twice is listed once. One
    // unknown name refuses the whole list.
    QVector<const module::Parameter *> out;
    for (const QString &name : names) {
        if (name.endsWith(QLatin1Char('*'))) {
            // The star counts only at the end and stands for any rest: "out*" takes each name that
            // begins with "out". A lone "*" leaves an empty prefix, which every name begins with.
            const QString prefix = name.chopped(1);
            bool any = false;
            for (const module::Parameter &p : module::catalogue()) {
                if (p.name.startsWith(prefix)) {
                    if (!out.contains(&p))
                        out.append(&p);
                    // Set even when the entry was already listed, so "out1.value out1*" is not
                    // refused for a pattern that matches nothing new.
                    any = true;
                }
            }
            if (!any) {
                c.error(QStringLiteral("no parameter matches \"%1\"").arg(name));
                return std::nullopt;
            }
            continue;
        }
        const module::Parameter *p = module::findParameter(name);
        if (!p) {
            c.error(QStringLiteral("unknown parameter \"%1\" ('rv42ctl get --help' lists them)").arg(name));
            return std::nullopt;
        }
        if (!out.contains(p))
            out.append(p);
    }
    return out;
}

// The link of the open port is passed along with the result, so the judgement can differ between a
// serial line and a network port. Commands that send several requests can use it to decide whether
// to go on.
bool endsCommand(const Context &c, const master::Result &r)
{
    return master::endsConversation(r, c.master.link());
}

// Covers results of an exchange with the module: whatever is neither success nor an interruption
// becomes ModuleFailed. A port that does not open is not judged here; openPort() returns
// PortFailed itself.
Exit exitFor(const master::Result &r)
{
    if (r.ok())
        return Done;
    if (r.error == master::Error::Interrupted)
        return Interrupted;
    return ModuleFailed;
}

} // namespace cli
