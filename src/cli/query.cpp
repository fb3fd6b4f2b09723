// ports, get, set, raw, restart, reset-link: one module, a few requests.

#include "cli.h"

#include "codec.h"
#include "portmap.h"
#include "portprobe.h"

#include <QRegularExpression>

namespace cli {

namespace {

// Columns of a list of parameters: name, the shown value, the register value (not in text),
// the unit.
Table valueTable(const QVector<ReadValue> &values, std::optional<module::Unit> unit, Format format)
{
    const bool text = format == Format::Text;
    Table t{{QStringLiteral("name"), QStringLiteral("value"), QStringLiteral("raw"), QStringLiteral("unit")}, {}};
    // The raw column sits at index 2 in the headings and in each row below. Both removals have to
    // name the same index, or the text table's cells slide under the wrong headings.
    if (text)
        t.columns.removeAt(2);
    for (const ReadValue &v : values) {
        // The catalogue's unit holds unless a unit was asked for and the parameter is encoded as
        // an output count. Then the label becomes V or mA, in step with valueText, which is given
        // the same unit.
        QString u = v.parameter->unit;
        if (unit && v.parameter->encoding == module::Encoding::OutputCount)
            u = *unit == module::Unit::Volts ? QStringLiteral("V") : QStringLiteral("mA");
        // A failed reading still gets its row. The raw cell is null where there is no word, and
        // the unit is null too, so no unit stands beside the text of a failure.
        QVariantList row{v.parameter->name, valueText(v, unit), v.word ? QVariant(int(*v.word)) : QVariant(),
                         v.result.ok() ? QVariant(u) : QVariant()};
        if (text)
            row.removeAt(2);
        t.rows.append(row);
    }
    return t;
}

} // namespace

// Builds the list from the catalogue and folds numbered channels into one line: a name starting
// "in3." is listed as "inN.". The first channel met supplies the allowed values for its whole
// family, so one whose range differed from its siblings' would not show here.
QString parameterHelp()
{
    QString text = QStringLiteral("\nParameters (N: outputs 1-2, inputs 1-8), and the values they take:\n");
    QStringList seen;
    for (const module::Parameter &p : module::catalogue()) {
        // Static, so the pattern is compiled once and not for each parameter. The captured out or
        // in is kept and the digits give way to N; names without such a prefix pass unchanged.
        static const QRegularExpression channel(QStringLiteral("^(out|in)\\d+\\."));
        QString name = p.name;
        name.replace(channel, QStringLiteral("\\1N."));
        if (seen.contains(name))
            continue;
        seen.append(name);
        // The width of -18 pads the name on its right, so the values line up for names of up to 18
        // characters.
        text += QStringLiteral("  %1%2\n").arg(name, -18).arg(module::allowedText(p));
    }
    text += QStringLiteral("\nValues are shown as the console window shows them; \"错误\" is a failed reading.\n"
                           "Output values are raw counts unless --unit V or --unit mA is given.\n");
    return text;
}

void describePorts(QCommandLineParser &) {}

// One call to port::openable yields both lists: the ports that open, printed as a table, and those
// whose open did not return, noted after it. The result is Done even when both are empty.
Exit runPorts(Context &c)
{
    c.noteRefusedPortEntries();
    QVector<int> noAnswer;
    const QVector<int> ports = port::openable(0, &noAnswer);
    Table t{{QStringLiteral("port"), QStringLiteral("device")}, {}};
    for (const int n : ports)
        t.rows.append({QStringLiteral("COM%1").arg(n), port::deviceOf(n)});
    printTable(c.out, t, c.options.format);
    // Passing the strings in one arg() call fills the places in a single pass, so a percent sign
    // in a device's name is not taken for a place. Dividing by 1000.0 keeps the fraction: a limit
    // of 2500 ms would read 2.5.
    for (const int n : noAnswer)
        c.note(QStringLiteral("COM%1 (%2): its open did not come back within %3 s (the system or its driver does not "
                              "answer); not listed")
                   .arg(QString::number(n), port::deviceOf(n), QString::number(PortProbe::TimeLimitMs / 1000.0)));
    // The hint is for a reader at the terminal; in the other formats the empty table stands by
    // itself.
    if (ports.isEmpty() && c.options.format == Format::Text)
        c.note(QStringLiteral("no port opens (RV42_PORTS or [Ports] in the console's settings map devices to numbers)"));
    return Done;
}

void describeParams(QCommandLineParser &) {}

Exit runParams(Context &c)
{
    // The first positional argument is the command's own name, so a size of 1 is the normal case
    // and 2 means something extra was typed.
    if (c.parser.positionalArguments().size() > 1) {
        c.error(QStringLiteral("params takes no arguments"));
        return BadUsage;
    }
    Table t{{QStringLiteral("name"), QStringLiteral("register"), QStringLiteral("function"), QStringLiteral("access"),
             QStringLiteral("values")},
            {}};
    // Address 30 becomes "1e", then "1E", then "001E"; the prefix is joined on last, so its x
    // stays lower case. The function code is padded to two hex digits, 3 giving "03".
    for (const module::Parameter &p : module::catalogue())
        t.rows.append({p.name, QStringLiteral("0x") + QString::number(p.address, 16).toUpper().rightJustified(4, QLatin1Char('0')),
                       QStringLiteral("%1").arg(p.readFunction, 2, 16, QLatin1Char('0')),
                       p.writable ? QStringLiteral("read/write") : QStringLiteral("read"), module::allowedText(p, c.options.unit)});
    printTable(c.out, t, c.options.format);
    return Done;
}

void describeGet(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("name"),
                            QStringLiteral("Parameters to read; a trailing * matches a prefix (in1.*)."),
                            QStringLiteral("[NAME...]"));
}

// Names are resolved and a broadcast refused before the port is opened, so a mistyped name causes
// no traffic. The table goes out first, failed rows included, and the error lines follow it.
Exit runGet(Context &c)
{
    const QStringList names = c.parser.positionalArguments().mid(1);
    QVector<const module::Parameter *> params;
    if (names.isEmpty()) {
        // The list holds pointers into the catalogue, not copies, so the catalogue's entries have
        // to outlive it.
        for (const module::Parameter &p : module::catalogue())
            params.append(&p);
    } else {
        const auto named = parametersNamed(c, names);
        if (!named)
            return BadUsage;
        params = *named;
    }
    if (c.gatewayBroadcast())
        return c.refuseGatewayBroadcast(QStringLiteral("get"),
                                        QStringLiteral("a read needs a reply: give a station's address"));
    if (const Exit e = c.openPort(); e != Done)
        return e;
    const QVector<ReadValue> values = readParameters(c.master, c.station(), params);
    printTable(c.out, valueTable(values, c.options.unit, c.options.format), c.options.format, false);
    Exit code = Done;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const ReadValue &v = values[i];
        if (!v.result.ok()) {
            c.error(QStringLiteral("%1: %2").arg(v.parameter->name, master::errorText(v.result)));
            // Taking the maximum keeps the highest exit code met, so a later failure with a lower
            // code does not hide an earlier one.
            code = std::max(code, exitFor(v.result));
            // With 10 values and such a failure at index 3, 10 - 1 - 3 = 6 parameters are reported
            // in one line instead of six repeated errors. An interrupt gets no such line.
            if (endsCommand(c, v.result)) {
                // Nothing more was asked: the parameters after it carry the same result.
                if (const qsizetype rest = values.size() - 1 - i; rest > 0 && v.result.error != master::Error::Interrupted)
                    c.error(QStringLiteral("%1 more parameters not read").arg(rest));
                break;
            }
        }
    }
    return code;
}

void describeSet(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("assignment"),
                            QStringLiteral("NAME=VALUE pairs; each is read back after it is written."),
                            QStringLiteral("NAME=VALUE..."));
}

// Works in two passes: every assignment is parsed and encoded first, and then the port is opened
// and the words are written in the order given. A bad value in the third pair therefore refuses
// the command before the first pair reaches the module.
Exit runSet(Context &c)
{
    const QStringList args = c.parser.positionalArguments().mid(1);
    if (args.isEmpty()) {
        c.error(QStringLiteral("set needs NAME=VALUE"));
        return BadUsage;
    }
    struct Write
    {
        const module::Parameter *parameter;
        quint16 word;
    };
    QVector<Write> writes;
    for (const QString &arg : args) {
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // Covers both a missing sign (-1) and an empty name (0). An empty value passes here and is
        // left to encodeValue.
        if (eq <= 0) {
            c.error(QStringLiteral("\"%1\" is not NAME=VALUE").arg(arg));
            return BadUsage;
        }
        // The split is at the first equals sign, so any later one stays in the value. The name is
        // trimmed, while the value goes on as typed.
        const QString name = arg.left(eq).trimmed(), text = arg.mid(eq + 1);
        const module::Parameter *p = module::findParameter(name);
        if (!p) {
            c.error(QStringLiteral("unknown parameter \"%1\" ('rv42ctl set --help' lists them)").arg(name));
            return BadUsage;
        }
        const module::Encoded e = module::encodeValue(*p, text, c.options.unit);
        if (!e.ok()) {
            c.error(QStringLiteral("%1: \"%2\" refused: %3").arg(name, text, module::refusalText(*p, e.refusal, c.options.unit)));
            return BadUsage;
        }
        writes.append({p, *e.word});
    }
    const bool broadcast = c.gatewayBroadcast();
    if (const Exit e = c.openPort(); e != Done)
        return e;
    if (broadcast) {
        // Unit 0 of a gateway: every module on its line takes each write, none replies, and
        // nothing can be read back. Each write goes once.
        for (const Write &w : std::as_const(writes)) {
            // The first write that fails ends the command; the ones before it have already gone
            // out and are not undone.
            const master::Result r = c.master.writeRegister(c.station(), w.parameter->address, w.word);
            if (!r.ok()) {
                c.error(QStringLiteral("%1: %2").arg(w.parameter->name, master::errorText(r)));
                return exitFor(r);
            }
            c.out << w.parameter->name << "=" << module::displayText(*w.parameter, w.word, c.options.unit)
                  << " sent to every module on the gateway's line (unit 0: no reply expected, nothing read back)\n";
        }
        return Done;
    }
    QVector<ReadValue> done;
    Exit code = Done;
    for (int i = 0; i < writes.size(); ++i) {
        const Write &w = writes[i];
        const master::Result r = c.master.writeRegister(c.station(), w.parameter->address, w.word);
        if (!r.ok()) {
            c.error(QStringLiteral("%1: %2").arg(w.parameter->name, master::errorText(r)));
            code = exitFor(r);
            // A failed write ends the loop, and the assignments after it are named so the user
            // knows which were not attempted.
            QStringList untried;
            for (int k = i + 1; k < writes.size(); ++k)
                untried.append(writes[k].parameter->name);
            if (!untried.isEmpty())
                c.error(QStringLiteral("not tried: ") + untried.join(QStringLiteral(", ")));
            break;
        }
        // Reads the one register just written, before the next write goes out. value(0) gives a
        // default ReadValue instead of an out-of-range access should the list come back empty.
        ReadValue back = readParameters(c.master, c.station(), {w.parameter}).value(0);
        if (!back.result.ok()) {
            c.error(QStringLiteral("%1: written, but the read-back failed: %2").arg(w.parameter->name, master::errorText(back.result)));
            code = exitFor(back.result);
            break;
        }
        // An optional without a word compares unequal to any number, so a missing word counts as a
        // mismatch too. Unlike the failures above, a mismatch does not stop the loop: the module
        // still answers, and the remaining writes go on.
        if (back.word != w.word) {
            // Not printed below: the module did not take the value.
            c.error(QStringLiteral("%1: wrote %2, the module holds %3")
                        .arg(w.parameter->name, module::displayText(*w.parameter, w.word, c.options.unit),
                             valueText(back, c.options.unit)));
            code = ModuleFailed;
            continue;
        }
        done.append(back);
    }
    // Reached after an early break as well, so the values confirmed before a failure are still
    // shown.
    printTable(c.out, valueTable(done, c.options.unit, c.options.format), c.options.format, false);
    return code;
}

void describeRaw(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("hex"),
                            QStringLiteral("The request after the station byte (-a), in hex, without the CRC: "
                                           "\"03 00 1E 00 01\" or 03001E0001. Functions 03, 04, 06 and 10."),
                            QStringLiteral("HEX..."));
}

namespace {

// The request bytes of raw's arguments: hex bytes apart ("03 00 1E 00 01") or run together
// ("03001E0001"), or both. On bad text says which token is wrong and why.
std::optional<QByteArray> hexRequest(const QStringList &args, QString *why)
{
    QByteArray bytes;
    int index = 0;
    // Joining and splitting again makes one quoted argument and several separate ones give the
    // same tokens, and the token numbers in the messages count across all the arguments.
    const QStringList tokens = args.join(QLatin1Char(' ')).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        ++index;
        // Digits are checked here because QByteArray::fromHex skips characters that are not hex
        // without reporting them, which would send a different request from the one typed.
        for (const QChar ch : token) {
            if (!QStringLiteral("0123456789abcdefABCDEF").contains(ch)) {
                *why = QStringLiteral("\"%1\" (token %2) is not hex: '%3' is not a hex digit").arg(token, QString::number(index), QString(ch));
                return std::nullopt;
            }
        }
        // Each token must hold whole bytes by itself: "300" could mean 03 00 or 30 0, and digits
        // are not carried over to the next token.
        if (token.size() % 2 != 0) {
            *why = QStringLiteral("\"%1\" (token %2) has an odd number of hex digits (%3); a byte takes two")
                       .arg(token, QString::number(index), QString::number(token.size()));
            return std::nullopt;
        }
        bytes += QByteArray::fromHex(token.toLatin1());
    }
    // Arguments made of nothing but spaces end up here too. Callers rely on this check, since they
    // read the first byte without testing the size.
    if (bytes.isEmpty()) {
        *why = QStringLiteral("no request given");
        return std::nullopt;
    }
    // The 3 bytes set aside are the station byte in front and the two CRC bytes behind, none of
    // which the user types.
    if (bytes.size() > master::MaxFrameLength - 3) {
        *why = QStringLiteral("%1 bytes are more than a frame holds (%2 after the station byte)")
                   .arg(bytes.size())
                   .arg(master::MaxFrameLength - 3);
        return std::nullopt;
    }
    return bytes;
}

} // namespace

Exit runRaw(Context &c)
{
    QString why;
    const auto pdu = hexRequest(c.parser.positionalArguments().mid(1), &why);
    if (!pdu) {
        c.error(QStringLiteral("raw: %1; give the request as hex bytes, such as \"03 00 1E 00 01\"").arg(why));
        return BadUsage;
    }
    const quint8 function = quint8(pdu->at(0));
    // Functions 06 and 10 are writes, which a broadcast can carry; any other function would wait
    // for a reply that unit 0 does not give. Refused before the port is opened.
    if (c.gatewayBroadcast() && function != 0x06 && function != 0x10)
        return c.refuseGatewayBroadcast(QStringLiteral("raw"),
                                        QStringLiteral("function %1 needs a reply: give a station's address (a write, "
                                                       "06 or 10, goes out to every module)")
                                            .arg(function, 2, 16, QLatin1Char('0')));
    if (const Exit e = c.openPort(); e != Done)
        return e;
    const master::Result r = c.master.transact(c.station(), *pdu);
    // Has to come before the reply is looked at: a broadcast has none, and that is its normal
    // outcome.
    if (r.sentOnly) {
        c.out << "sent to unit 0: every module on the gateway's line takes it, and none replies\n";
        return Done;
    }
    // Whatever bytes came back are shown even when the result is an error, so a bad reply can be
    // inspected; the error itself follows on err.
    if (!r.reply.isEmpty()) {
        Table t{{QStringLiteral("reply")}, {{codec::GetHEXString(r.reply)}}};
        // The registers are decoded for a good reply to a read alone. Each added column needs its
        // cell in row 0 as well, or headings and cells no longer match.
        if (r.ok() && (function == 0x03 || function == 0x04)) {
            QVariantList regs;
            for (quint16 v : r.registers())
                regs.append(int(v));
            t.columns.append(QStringLiteral("registers"));
            // JSON gets a real array of numbers; the other formats get one cell of text, registers
            // 1, 2 and 3 giving "1 2 3".
            t.rows[0].append(c.options.format == Format::Json ? QVariant(regs) : QVariant(
                [&regs] { QStringList s; for (const auto &v : regs) s.append(v.toString()); return s.join(QLatin1Char(' ')); }()));
        }
        if (r.error == master::Error::Exception) {
            t.columns.append(QStringLiteral("exception"));
            t.rows[0].append(master::errorText(r));
        }
        printTable(c.out, t, c.options.format, false);
    }
    if (!r.ok())
        c.error(master::errorText(r));
    return exitFor(r);
}

namespace {

// The key from the option, or the console's setting.
std::optional<quint16> keyOption(Context &c, const QString &option, quint16 stored)
{
    // Without the option the stored key is used as it is. A key that cannot be read is reported
    // here and comes back as nothing, which writeKey turns into BadUsage.
    if (!c.parser.isSet(option))
        return stored;
    const auto key = module::keyFromText(c.parser.value(option));
    if (!key)
        c.error(QStringLiteral("--%1 takes a 16-bit number (decimal or 0x-hex), not \"%2\"").arg(option, c.parser.value(option)));
    return key;
}

} // namespace

void describeRestart(QCommandLineParser &p)
{
    // The register and the fallback key are typed into this text, while the values used come from
    // module::regs and module::restartKey(). A change there needs the text changed too.
    p.addOption({QStringLiteral("restart-key"),
                 QStringLiteral("The key the module wants in register 0x0025 (default: the console's setting "
                                "Keys/RestartKey, else 0x55AA)."),
                 QStringLiteral("key")});
}

namespace {

// Writes a key to its register, once: a lost echo may mean the module acted already.
Exit writeKey(Context &c, const QString &command, std::optional<quint16> key, quint16 reg, master::Result *result)
{
    // No message here: keyOption has already said what was wrong with the key.
    if (!key)
        return BadUsage;
    if (c.parser.positionalArguments().size() > 1) {
        c.error(QStringLiteral("%1 takes no arguments").arg(command));
        return BadUsage;
    }
    // On this return and the ones above, the caller's result stays as it was constructed, so
    // callers should go by the exit code first.
    if (const Exit e = c.openPort(); e != Done)
        return e;
    *result = c.master.writeRegister(c.station(), reg, *key, 0);
    if (!result->ok()) {
        c.error(QStringLiteral("%1: %2").arg(command, master::errorText(*result)));
        return exitFor(*result);
    }
    return Done;
}

// What a key written to unit 0 of a gateway did: sent, and nothing more is known.
const char *const kSentToEveryModule = " sent to every module on the gateway's line (unit 0: no reply expected)\n";

} // namespace

Exit runRestart(Context &c)
{
    master::Result r;
    const Exit e = writeKey(c, QStringLiteral("restart"), keyOption(c, QStringLiteral("restart-key"), module::restartKey()),
                            module::regs::Restart, &r);
    // A broadcast also returns Done, so sentOnly is tested first; otherwise "restarted" would
    // claim something no module confirmed.
    if (e == Done && r.sentOnly)
        c.out << "restart" << kSentToEveryModule;
    else if (e == Done)
        c.out << "restarted\n";
    return e;
}

void describeResetLink(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("reset-key"),
                 QStringLiteral("The key the module wants in register 0x0109 (default: the console's setting "
                                "Keys/ResetKey, else 0xA55A)."),
                 QStringLiteral("key")});
}

Exit runResetLink(Context &c)
{
    master::Result r;
    const Exit e = writeKey(c, QStringLiteral("reset-link"), keyOption(c, QStringLiteral("reset-key"), module::resetKey()),
                            module::regs::LinkReset, &r);
    // Done splits into sent and confirmed, as for restart. Exception code 3 gets an extra note
    // about the time window, after the error line that writeKey has already printed.
    if (e == Done && r.sentOnly)
        c.out << "link reset" << kSentToEveryModule;
    else if (e == Done)
        c.out << "link settings reset: 9600 bit/s, 8N1, station address 1\n";
    else if (r.error == master::Error::Exception && r.exceptionCode == 0x03)
        c.note(QStringLiteral("The module takes the reset only within 2 s of power-up or a restart."));
    return e;
}

} // namespace cli
