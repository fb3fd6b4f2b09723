// rv42-sim: the RV42 module on a serial line, for trying the console without hardware.
// Prints the serial device it serves (or the address to connect to) as the first line on
// stdout, with --meter the meter's address on the next ("meter 127.0.0.1:5025"), then serves
// until SIGINT or SIGTERM. With --hotplug it takes commands on stdin that plug modules into the
// line and out of it, and answers them on stdout.

#include "benchoptions.h"
#include "codec.h"
#include "gateway.h"
#include "hotplug.h"
#include "linelog.h"
#include "masterpoll.h"
#include "meterend.h"
#include "simprogram.h"
#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>
#include <utility>

namespace {

// Refusals end here: one line on stderr and not on stdout, where a caller waits for the address.
// Code 2, the default, means an option was refused; calls that pass 1 report something that could
// not be opened, started or set up. Since it never returns, callers use the checked value right
// after the test, with no else branch.
[[noreturn]] void fail(const QString &message, int code = 2)
{
    std::fprintf(stderr, "rv42-sim: %s\n", qPrintable(message));
    std::exit(code);
}

// A 16-bit number written in decimal or as 0x-prefixed hex.
quint16 word(const QString &text, const QString &option)
{
    bool ok = false;
    // 0x55AA is cut to 55AA and read in base 16, which gives 21930. Without the prefix base 10 is
    // forced, so 0010 is ten and not an octal eight. Empty text or a bare 0x leaves `ok` false.
    const uint v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toUInt(&ok, 16)
                                                                               : text.toUInt(&ok, 10);
    // toUInt() accepts 32-bit values, so the range is tested before the cast: 70000 would
    // otherwise come out as 4464.
    if (!ok || v > 0xFFFF)
        fail(QStringLiteral("--%1 needs a number from 0 to 65535 (or 0x0000 to 0xFFFF), not \"%2\"").arg(option, text));
    return quint16(v);
}

// Channel numbers 1..8 as the console names them, repeated or comma-separated.
QList<int> channels(const QStringList &values, const QString &option)
{
    // Repeated options and comma lists end up in one flat list counted from 0, as
    // setChannelFault() is called with it: --fail 1,3 --fail 8 gives 0, 2 and 7. Empty pieces are
    // skipped, so 1,,3 passes, and a channel named twice stays in the list twice.
    QList<int> result;
    for (const QString &value : values) {
        for (const QString &piece : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int c = piece.trimmed().toInt(&ok);
            if (!ok || c < 1 || c > sim::InputChannels)
                fail(QStringLiteral("--%1 takes input channels 1 to 8, not \"%2\"").arg(option, piece));
            result.append(c - 1);
        }
    }
    return result;
}

// A share of frames, 0 to 1 ("0.05").
double share(const QString &text, const QString &option)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !(v >= 0 && v <= 1))
        fail(QStringLiteral("--%1 takes a share from 0 to 1, such as 0.05, not \"%2\"").arg(option, text));
    return v;
}

// A time in whole milliseconds, 0 to `most`.
int milliseconds(const QString &text, const QString &option, int most)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    // Both ends are allowed, so 0 and `most` pass. Text with a fraction or a unit, such as 1.5 or
    // 5ms, or a number too large for an int clears `ok` and is refused.
    if (!ok || v < 0 || v > most)
        fail(QStringLiteral("--%1 takes milliseconds from 0 to %2, not \"%3\"").arg(option).arg(most).arg(text));
    return v;
}

// HOST:PORT to listen at, an IPv6 host in brackets ("[::1]:502").
std::pair<QString, quint16> listenAddress(const QString &text, const QString &option, const QString &example)
{
    // The last colon splits host from port, because an IPv6 host has colons of its own: [::1]:502
    // splits at index 5 into [::1] and 502, and the brackets then come off to leave ::1.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    // `colon` is -1 when the text has none and 0 when the host is empty; both are refused here,
    // after left() and mid() have run, which accept either value. Port 0 passes, as the help text
    // gives it the meaning of a free port.
    if (colon <= 0 || !ok || port > 65535)
        fail(QStringLiteral("--%1 takes HOST:PORT, such as %2, not \"%3\"").arg(option, example, text));
    return {host, quint16(port)};
}

// What a parser of the bench's options gave, or its refusal.
template <typename T>
T parsed(const sim::bench::Parsed<T> &result)
{
    // Unwraps the result of a bench parser for main(): with no value the parser's own message goes
    // to fail(), so the dereference below is reached only when there is one.
    if (!result.value)
        fail(result.error);
    return *result.value;
}

} // namespace

// Works in a fixed order: read and check the options, start the line, then the meter, the links,
// the tap and the log, print the address, start the second master and enter the event loop. The
// objects that use the simulator are declared after it, so they are destroyed before it.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rv42-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RV42_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated RV42 module answering Modbus RTU on a new pseudo-terminal (or --device, --tcp),\n"
        "or Modbus TCP behind a simulated gateway (--modbus-tcp).\n"
        "Prints the serial device (or the address) to open as its first line; with --meter the\n"
        "meter's address on the next, as \"meter HOST:PORT\"."));
    const QCommandLineOption helpOpt = parser.addHelpOption();
    const QCommandLineOption versionOpt = parser.addVersionOption();
    const QCommandLineOption deviceOpt(QStringLiteral("device"), QStringLiteral("Serve an existing serial device instead of a new pty."), QStringLiteral("path"));
    const QCommandLineOption tcpOpt(QStringLiteral("tcp"), QStringLiteral("Serve RTU over TCP at HOST:PORT, as a serial device server does (PORT 0: a free one; one client at a time)."), QStringLiteral("host:port"));
    const QCommandLineOption modbusTcpOpt(QStringLiteral("modbus-tcp"), QStringLiteral("Serve Modbus TCP at HOST:PORT as a gateway to the modules' line does: the unit id picks the station (PORT 0: a free one; several clients at once)."), QStringLiteral("host:port"));
    // The default given here is what value() returns when the option is absent, while isSet()
    // stays false. The checks below rely on that difference: a default is used without complaint,
    // yet giving the option without the one it depends on is refused.
    const QCommandLineOption gatewayTimeoutOpt(QStringLiteral("gateway-timeout"), QStringLiteral("With --modbus-tcp, how long the gateway waits for a module's reply before it answers exception 0x0B, 1 to 60000 (default 1000)."), QStringLiteral("ms"), QString::number(sim::Gateway::kDefaultTimeoutMs));
    const QCommandLineOption linkOpt(QStringLiteral("link"), QStringLiteral("Make a symlink to the pty, removed on exit."), QStringLiteral("path"));
    const QCommandLineOption tapOpt(QStringLiteral("tap"), QStringLiteral("A further pty, with a symlink at PATH (removed on exit), that hears everything on the line in both directions with the line's timing: requests, replies, the second master's polls, collisions, noise. A listener whose rate or parity differs from the line's hears what a UART at its settings would (parity: INPCK, odd with PARODD). What it writes into the tap never reaches the line: counted, and printed on stderr at exit."), QStringLiteral("path"));
    const QCommandLineOption addressOpt(QStringLiteral("address"), QStringLiteral("Station address, 1 to 254 (default 1); a list such as 1,5,17 puts one module on the line for each."), QStringLiteral("n[,n...]"), QStringLiteral("1"));
    const QCommandLineOption baudOpt(QStringLiteral("baud"), QStringLiteral("Bit rate (default 9600); one for all modules or one per address."), QStringLiteral("n[,n...]"), QStringLiteral("9600"));
    const QCommandLineOption stopOpt(QStringLiteral("stop-bits"), QStringLiteral("Stop bits, 1 or 2 (default 1)."), QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption parityOpt(QStringLiteral("parity"), QStringLiteral("none, odd or even (default none; not visible on a pty)."), QStringLiteral("p"), QStringLiteral("none"));
    const QCommandLineOption idOpt(QStringLiteral("id"), QStringLiteral("Identity number (default 2571); one per address, or the first module's, the next ones counting up."), QStringLiteral("n[,n...]"), QStringLiteral("2571"));
    const QCommandLineOption restartOpt(QStringLiteral("restart-key"), QStringLiteral("Key that restarts the module in 0x0025 (default 0x55AA)."), QStringLiteral("key"), QStringLiteral("0x55AA"));
    const QCommandLineOption resetOpt(QStringLiteral("reset-key"), QStringLiteral("Key that resets the link in 0x0109 (default 0xA55A)."), QStringLiteral("key"), QStringLiteral("0xA55A"));
    const QCommandLineOption restartMsOpt(QStringLiteral("restart-ms"), QStringLiteral("How long a restart (by key, or a link reset) takes: the module hears and answers nothing for this many milliseconds after the write that restarts it, whose reply still goes out (default 0)."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption hotplugOpt(QStringLiteral("hotplug"), QStringLiteral("Take commands on standard input, one a line: \"plug\" connects a factory-fresh module (address 1, 9600 bit/s 8N1, the next identity) and prints \"plugged ID\"; \"unplug ID\" disconnects that module and prints \"unplugged ID\". Without --address the line starts empty."));
    const QCommandLineOption failOpt(QStringLiteral("fail"), QStringLiteral("Input channel (1-8) whose reading fails (-2048)."), QStringLiteral("ch"));
    const QCommandLineOption openOpt(QStringLiteral("open"), QStringLiteral("Input channel (1-8) with an open input."), QStringLiteral("ch"));
    const QCommandLineOption shortOpt(QStringLiteral("short"), QStringLiteral("Input channel (1-8) shorted / over range."), QStringLiteral("ch"));
    const QCommandLineOption staticOpt(QStringLiteral("static"), QStringLiteral("Readings do not drift."));
    const QCommandLineOption wireOpt(QStringLiteral("wire"), QStringLiteral("An output feeds an input, as on a test bench: out1:in1, several comma-separated or the option repeated (an input is wired once at most). The input reads the output's signal (count / 16000 of 10 V for a voltage input, of 20 mA for a current one, times the output's gain) through its range and physical limits, and does not drift."), QStringLiteral("outN:inM[,...]"));
    const QCommandLineOption outputErrorOpt(QStringLiteral("output-error"), QStringLiteral("Gain error of the outputs in percent, -20 to 20 (default 0): one for both, or out1=PCT,out2=PCT. An output's gain is (1 + PCT/100) * (1 + trim/1000), trim being its full-scale calibration (-128 to 127): a trim of -17 corrects +1.7 %."), QStringLiteral("pct"));
    const QCommandLineOption inputNoiseOpt(QStringLiteral("input-noise"), QStringLiteral("Every read of a reading is off by up to this many of its units, 0 to 100 (default 0, none; 0.2: +-0.2, two tenths), drawn anew each read, wired or not; the draws follow --seed."), QStringLiteral("x"));
    const QCommandLineOption meterOpt(QStringLiteral("meter"), QStringLiteral("A SCPI multimeter on the first module's outputs, listening at HOST:PORT (PORT 0: a free one; several clients at once), printed as \"meter HOST:PORT\" on the line after the first. It answers *IDN?, MEAS:VOLT:DC? (the signal on 10 V full scale, in volts) and MEAS:CURR:DC? (on 20 mA, in amperes), takes *RST and *CLS, and answers nothing else. @out1 or @out2 keeps its probe on that output; without, it measures the output written last (out1 at first)."), QStringLiteral("host:port[@outN]"));
    const QCommandLineOption meterFaultOpt(QStringLiteral("meter-fault"), QStringLiteral("With --meter, a faulty meter: \"garbage\" answers each measurement with a line that is no number, \"silent\" answers none, \"close-after=N\" answers N queries and at the next one closes every connection and takes no more. garbage and silent still answer *IDN?."), QStringLiteral("fault"));
    const QCommandLineOption pacedOpt(QStringLiteral("paced"), QStringLiteral("Frames take their wire time at the line's rate (over TCP: the module's rate), and the module answers after its response time."));
    const QCommandLineOption responseOpt(QStringLiteral("response-ms"), QStringLiteral("With --paced, the module's response time from the request's last byte to its reply's first (default 5)."), QStringLiteral("ms"), QStringLiteral("5"));
    const QCommandLineOption noiseOpt(QStringLiteral("noise"), QStringLiteral("Share 0..1 of replies that go out with one byte corrupted (default 0)."), QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption dropOpt(QStringLiteral("drop"), QStringLiteral("Share 0..1 of requests lost on the line: not carried out, never answered (default 0)."), QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption lateOpt(QStringLiteral("late"), QStringLiteral("Replies come this many milliseconds late (see --late-share); a late reply holds back the ones after it."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption lateShareOpt(QStringLiteral("late-share"), QStringLiteral("Share 0..1 of replies that come late with --late (default 1: every one)."), QStringLiteral("p"), QStringLiteral("1"));
    const QCommandLineOption echoOpt(QStringLiteral("echo"), QStringLiteral("The line echoes every byte the PC sends back to it, ahead of the module's reply, as a half-duplex RS-485 adapter whose receiver stays on while it sends (noise, other stations' frames and broadcasts too); with --paced each byte when it has gone out on the line."));
    const QCommandLineOption echoCutOpt(QStringLiteral("echo-cut"), QStringLiteral("With --echo, a corrupted echo: only the first n bytes of each request come back, the next one inverted (xor 0xFF), the rest not at all; a request of n bytes or fewer comes back whole (n from 0 to 256)."), QStringLiteral("n"));
    const QCommandLineOption latencyOpt(QStringLiteral("latency"), QStringLiteral("The PC gets what the line sends it in bursts, one every this many milliseconds (1 to 1000), as a USB adapter's latency timer hands them over: the bytes are held and written on a periodic tick, not this long after each byte (on a pty, --device or --tcp)."), QStringLiteral("ms"));
    const QCommandLineOption masterPollOpt(QStringLiteral("master-poll"), QStringLiteral("With --paced, a second master on the line, as a SCADA system polls: STATIONS:FUNCTION:START:COUNT@PERIOD, such as 1,5:03:0x0000:8@100ms, reads COUNT registers from START with function 03 or 04 of each station in turn (10: writes COUNT zero registers, up to 123), a request every PERIOD (ms or s; 0: back to back) after 3.5 characters of silence, waiting for each reply (time-out: the period, at least 500 ms). It shares the line with the PC: talking at once, they collide."), QStringLiteral("poll"));
    const QCommandLineOption masterWriteOpt(QStringLiteral("master-write"), QStringLiteral("With --master-poll, a 06 write between the polls: STATION:REGISTER:VALUE@after=N (once, after N polls) or @every=N, such as 5:0x0100:2@after=10."), QStringLiteral("write"));
    const QCommandLineOption shortGapOpt(QStringLiteral("short-gap"), QStringLiteral("With --master-poll, share 0..1 of its requests after a reply that go out 1.5 characters after it, not after the period and 3.5 characters of silence."), QStringLiteral("p"));
    const QCommandLineOption noAnswerOpt(QStringLiteral("no-answer"), QStringLiteral("Share 0..1 of the requests to a station that it lets pass unanswered (not carried out), for every station or those listed: 0.2 or 0.2:1,5."), QStringLiteral("p[:n,...]"));
    const QCommandLineOption requestNoiseOpt(QStringLiteral("request-noise"), QStringLiteral("Share 0..1 of requests (the PC's, the second master's) with one byte corrupted on the line: the CRC fails, no module answers."), QStringLiteral("p"));
    const QCommandLineOption idleNoiseOpt(QStringLiteral("idle-noise"), QStringLiteral("Share 0..1 of replies after which 1 to 3 bytes of no frame go on the line, 4 characters after the reply if it is quiet then."), QStringLiteral("p"));
    const QCommandLineOption earlyReplyOpt(QStringLiteral("early-reply"), QStringLiteral("With --paced, share 0..1 of replies that start 1.5 characters after their request, before the 3.5 characters of silence that end it."), QStringLiteral("p"));
    const QCommandLineOption lineLogOpt(QStringLiteral("line-log"), QStringLiteral("Write one JSON object a line to FILE for every frame on the line (t_ns, end_ns, origin, station, kind, bytes, crc_ok, baud, request or answers) and every reply that did not come (kind missing)."), QStringLiteral("file"));
    const QCommandLineOption seedOpt(QStringLiteral("seed"), QStringLiteral("Seed of the fault draws and the input noise, to repeat a run (default: a new one each run, logged with --verbose)."), QStringLiteral("n"));
    const QCommandLineOption verboseOpt(QStringLiteral("verbose"), QStringLiteral("Log every frame (RX, TX; with --modbus-tcp also MBAP-IN, MBAP-OUT; with --tap what a listener writes into the tap, TAP-IN n) and every fault of the line (NOISE, DROP, LATE, COLLISION, NO-ANSWER, IDLE-NOISE, EARLY-REPLY; with --master-poll SHORT-GAP and MASTER-TIMEOUT) or frame the gateway drops (MBAP-DROP) on stderr; with --meter also every line the meter takes and answers (METER-IN, METER-OUT), every one it does not know (METER-UNKNOWN) and why it closed (METER-CLOSE)."));
    // parse() knows only the options in this list; one that is declared above but not added here
    // is refused as unknown on the command line, so a new option needs an entry in both places.
    parser.addOptions({deviceOpt, tcpOpt, modbusTcpOpt, gatewayTimeoutOpt, linkOpt, tapOpt, addressOpt, baudOpt, stopOpt, parityOpt, idOpt, restartOpt, resetOpt,
                       restartMsOpt, hotplugOpt, failOpt, openOpt, shortOpt, staticOpt, wireOpt, outputErrorOpt, inputNoiseOpt,
                       meterOpt, meterFaultOpt, pacedOpt, responseOpt, noiseOpt, dropOpt, lateOpt,
                       lateShareOpt, echoOpt, echoCutOpt, latencyOpt, masterPollOpt, masterWriteOpt, shortGapOpt,
                       noAnswerOpt, requestNoiseOpt, idleNoiseOpt, earlyReplyOpt, lineLogOpt, seedOpt, verboseOpt});
    // Help and version go to stdout here rather than through QCommandLineParser::process, which
    // on Windows shows them in a message box when no console window is at hand.
    if (!parser.parse(app.arguments()))
        fail(parser.errorText());
    // Help and version come before the checks of values and combinations, so --help works next to
    // a bad --baud. An unknown option has already failed in parse(), even beside --help.
    if (parser.isSet(helpOpt)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }

    // The settings the modules share are gathered here once. The loop over the addresses copies
    // them for each module and fills in address, rate and identity, and Hotplug gets the same
    // shared set for modules plugged later.
    sim::ModuleOptions options;
    // split() without SkipEmptyParts gives at least one entry, so ids[0] below always exists.
    // Empty pieces stay in the lists and keep the positions of the others, so that 1,,5 is refused
    // as a bad address rather than shifting the rates and identities that follow.
    const QStringList addresses = parser.value(addressOpt).split(QLatin1Char(','));
    const QStringList bauds = parser.value(baudOpt).split(QLatin1Char(','));
    const QStringList ids = parser.value(idOpt).split(QLatin1Char(','));
    if (bauds.size() != 1 && bauds.size() != addresses.size())
        fail(QStringLiteral("--baud takes one rate, or one per address"));
    if (ids.size() != 1 && ids.size() != addresses.size())
        fail(QStringLiteral("--id takes one number, or one per address"));
    const QString stop = parser.value(stopOpt);
    if (stop != QLatin1String("1") && stop != QLatin1String("2"))
        fail(QStringLiteral("--stop-bits must be 1 or 2"));
    options.link.stopBitsCode = stop == QLatin1String("2") ? 2 : 0;
    const QStringList parities{QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")};
    // The position in the list is the code itself: none 0, odd 1, even 2. Reordering the list
    // would change what the modules are set to. indexOf() gives -1 for other text, which has to be
    // caught before the cast to an unsigned type below.
    const int parity = int(parities.indexOf(parser.value(parityOpt).toLower()));
    if (parity < 0)
        fail(QStringLiteral("--parity must be none, odd or even"));
    options.link.parityCode = quint16(parity);
    options.restartKey = word(parser.value(restartOpt), QStringLiteral("restart-key"));
    options.resetKey = word(parser.value(resetOpt), QStringLiteral("reset-key"));
    options.restartMs = milliseconds(parser.value(restartMsOpt), QStringLiteral("restart-ms"), 60000);
    options.drift = !parser.isSet(staticOpt);
    const auto failed = channels(parser.values(failOpt), QStringLiteral("fail"));
    const auto open = channels(parser.values(openOpt), QStringLiteral("open"));
    const auto shorted = channels(parser.values(shortOpt), QStringLiteral("short"));
    options.wires = parsed(sim::bench::wires(parser.values(wireOpt)));
    options.outputErrorPct = parsed(sim::bench::outputError(parser.values(outputErrorOpt)));
    if (parser.isSet(inputNoiseOpt))
        options.inputNoise = parsed(sim::bench::inputNoise(parser.value(inputNoiseOpt)));

    sim::LineOptions line;
    line.paced = parser.isSet(pacedOpt);
    // isSet() is false for the default of 5, so plain runs pass; only a response time asked for
    // without --paced is refused. The value is read below in either case.
    if (parser.isSet(responseOpt) && !line.paced)
        fail(QStringLiteral("--response-ms needs --paced"));
    line.responseMs = milliseconds(parser.value(responseOpt), QStringLiteral("response-ms"), 10000);
    line.noise = share(parser.value(noiseOpt), QStringLiteral("noise"));
    line.drop = share(parser.value(dropOpt), QStringLiteral("drop"));
    line.lateMs = milliseconds(parser.value(lateOpt), QStringLiteral("late"), 60000);
    if (parser.isSet(lateShareOpt) && !parser.isSet(lateOpt))
        fail(QStringLiteral("--late-share needs --late"));
    line.lateShare = share(parser.value(lateShareOpt), QStringLiteral("late-share"));
    line.echo = parser.isSet(echoOpt);
    // 0 is a real setting, with the first byte already inverted, so isSet() decides whether there
    // is a cut and not the value; `echoCut` is left alone without the option. With 3, a request of
    // 8 bytes returns 3 true bytes and an inverted fourth, and the last 4 are lost.
    if (parser.isSet(echoCutOpt)) {
        if (!line.echo)
            fail(QStringLiteral("--echo-cut needs --echo"));
        bool ok = false;
        const int cut = parser.value(echoCutOpt).toInt(&ok);
        if (!ok || cut < 0 || cut > 256)
            fail(QStringLiteral("--echo-cut takes a number of bytes from 0 to 256, not \"%1\"").arg(parser.value(echoCutOpt)));
        line.echoCut = cut;
    }
    if (parser.isSet(latencyOpt)) {
        bool ok = false;
        const int latency = parser.value(latencyOpt).toInt(&ok);
        if (!ok || latency < 1 || latency > 1000)
            fail(QStringLiteral("--latency takes milliseconds from 1 to 1000, not \"%1\"").arg(parser.value(latencyOpt)));
        line.latencyMs = latency;
    }
    if (parser.isSet(noAnswerOpt)) {
        const QString text = parser.value(noAnswerOpt);
        // Without a colon indexOf() gives -1 and left(-1) returns the whole text, so 0.2 is read
        // as a plain share and no station is listed. 0.2:1,5 gives the share 0.2 and stations 1
        // and 5; a colon with nothing behind it leaves an empty piece, which is refused.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        line.noAnswer = share(text.left(colon), QStringLiteral("no-answer"));
        if (colon >= 0) {
            for (const QString &s : text.mid(colon + 1).split(QLatin1Char(','))) {
                bool ok = false;
                const uint a = s.trimmed().toUInt(&ok);
                if (!ok || a < 1 || a > 247)
                    fail(QStringLiteral("--no-answer takes a share and stations 1 to 247, such as 0.2:1,5, not \"%1\"").arg(text));
                line.noAnswerAt.append(quint16(a));
            }
        }
    }
    if (parser.isSet(requestNoiseOpt))
        line.requestNoise = share(parser.value(requestNoiseOpt), QStringLiteral("request-noise"));
    if (parser.isSet(idleNoiseOpt))
        line.idleNoise = share(parser.value(idleNoiseOpt), QStringLiteral("idle-noise"));
    if (parser.isSet(earlyReplyOpt)) {
        if (!line.paced)
            fail(QStringLiteral("--early-reply needs --paced"));
        line.earlyReply = share(parser.value(earlyReplyOpt), QStringLiteral("early-reply"));
    }
    std::optional<sim::MasterPoll::Options> masterPoll;
    if (parser.isSet(masterPollOpt)) {
        if (!line.paced)
            fail(QStringLiteral("--master-poll needs --paced: on the ideal line frames take no time and have no silence to keep"));
        if (parser.isSet(modbusTcpOpt))
            fail(QStringLiteral("--master-poll and --modbus-tcp exclude each other: the gateway is the master of its line"));
        QString error;
        // parsePoll() and parseWrite() return nothing on bad text and put the reason in `error`,
        // which is shown as it stands. The write is parsed only after the poll succeeded, because
        // it is stored inside the poll's options.
        masterPoll = sim::MasterPoll::parsePoll(parser.value(masterPollOpt), &error);
        if (!masterPoll)
            fail(error);
        if (parser.isSet(masterWriteOpt)) {
            masterPoll->write = sim::MasterPoll::parseWrite(parser.value(masterWriteOpt), &error);
            if (!masterPoll->write)
                fail(error);
        }
        if (parser.isSet(shortGapOpt))
            masterPoll->shortGap = share(parser.value(shortGapOpt), QStringLiteral("short-gap"));
    } else if (parser.isSet(masterWriteOpt) || parser.isSet(shortGapOpt)) {
        fail(QStringLiteral("--%1 needs --master-poll").arg(parser.isSet(masterWriteOpt) ? QStringLiteral("master-write") : QStringLiteral("short-gap")));
    }
    // One seed for the line's faults and the input noise, drawn when none is given.
    line.seed = QRandomGenerator::global()->generate();
    // A number given replaces the drawn one, 0 included, as isSet() decides and not the value.
    // toUInt() clears `ok` above 4294967295, so a larger number is refused instead of wrapping to
    // another seed.
    if (parser.isSet(seedOpt)) {
        bool ok = false;
        const uint seed = parser.value(seedOpt).toUInt(&ok);
        if (!ok)
            fail(QStringLiteral("--seed takes a number from 0 to 4294967295, not \"%1\"").arg(parser.value(seedOpt)));
        line.seed = quint32(seed);
    }
    options.noiseSeed = *line.seed;
    // The second master gets a seed derived from the line's by XOR, so its value differs from the
    // line's and still follows --seed: 0 gives 0x5A5A5A5A and 1 gives 0x5A5A5A5B.
    if (masterPoll)
        masterPoll->seed = *line.seed ^ 0x5A5A5A5Au;

    // With --hotplug alone the line starts empty: every module on it is plugged, as it comes
    // from the factory.
    const bool emptyLine = parser.isSet(hotplugOpt) && !parser.isSet(addressOpt);
    // The loop below makes no module on an empty line, so these options would have nothing to set.
    // They are refused and not silently ignored. --id stays allowed, as Hotplug is given the first
    // identity.
    if (emptyLine && (parser.isSet(baudOpt) || parser.isSet(stopOpt) || parser.isSet(parityOpt)))
        fail(QStringLiteral("--baud, --stop-bits and --parity set the modules of --address; a plugged module comes at 9600 bit/s 8N1"));
    // Read outside the loop because Hotplug needs it and the loop does not run on an empty line; a
    // bad number is therefore refused in that case too.
    const quint16 firstIdentity = word(ids[0].trimmed(), QStringLiteral("id"));
    QVector<sim::ModuleOptions> modules;
    for (int i = 0; i < (emptyLine ? 0 : addresses.size()); ++i) {
        sim::ModuleOptions m = options;
        const quint16 address = word(addresses[i].trimmed(), QStringLiteral("address"));
        if (address < 1 || address > 254)
            fail(QStringLiteral("--address must be 1 to 254"));
        // Two modules at one address would both be meant by the same request, so a repeat is
        // refused. word() has turned the text into a number first, which makes 5 and 0x05 count as
        // the same address.
        for (const auto &other : std::as_const(modules))
            if (other.link.address == address)
                fail(QStringLiteral("--address %1 is given twice").arg(address));
        m.link.address = address;
        // One rate is used for each module, several are taken by position. Text that is no number
        // becomes 0 and goes to codeForBaud() like a rate; a negative code is the refusal, so it
        // must be tested before the cast to quint16.
        const int baudCode = sim::codeForBaud(bauds.value(bauds.size() == 1 ? 0 : i).trimmed().toInt());
        if (baudCode < 0)
            fail(QStringLiteral("--baud must be one of 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200"));
        m.link.baudCode = quint16(baudCode);
        // A single identity counts up with the position: 2571 with --address 1,5,17 gives 2571,
        // 2572 and 2573. The sum is cut to 16 bits, so 65535 is followed by 0. With a list each
        // module takes its own entry.
        m.identity = ids.size() == 1 ? quint16(word(ids[0].trimmed(), QStringLiteral("id")) + i)
                                     : word(ids[i].trimmed(), QStringLiteral("id"));
        modules.append(m);
    }

    sim::Simulator simulator(modules);
    simulator.setLineOptions(line);
    // Kept as a function because it is used twice: here for the modules of --address and by
    // Hotplug for plugged ones. It refers to the three channel lists in main(), which outlive
    // Hotplug. A channel in several lists gets each call, in the order Failed, Open, Shorted.
    const auto setFaults = [&](sim::RegisterBank &bank) {
        for (int c : failed)
            bank.setChannelFault(c, sim::RegisterBank::Fault::Failed);
        for (int c : open)
            bank.setChannelFault(c, sim::RegisterBank::Fault::Open);
        for (int c : shorted)
            bank.setChannelFault(c, sim::RegisterBank::Fault::Shorted);
    };
    for (int i = 0; i < simulator.moduleCount(); ++i)
        setFaults(simulator.bank(i));

    if (parser.isSet(deviceOpt) && parser.isSet(tcpOpt))
        fail(QStringLiteral("--device and --tcp exclude each other"));
    // Made in every run but started only with --modbus-tcp. isRunning() later tells which address
    // to print, and the log handlers can be connected without asking which end is in use.
    sim::Gateway gateway(simulator);
    if (parser.isSet(modbusTcpOpt)) {
        if (parser.isSet(deviceOpt) || parser.isSet(tcpOpt))
            fail(QStringLiteral("--modbus-tcp and --%1 exclude each other")
                     .arg(parser.isSet(deviceOpt) ? QStringLiteral("device") : QStringLiteral("tcp")));
        if (parser.isSet(linkOpt))
            fail(QStringLiteral("--link names a pty; with --modbus-tcp the address is printed"));
        // The gateway's clients are not on the serial line: they get whole replies as MBAP.
        if (parser.isSet(echoOpt))
            fail(QStringLiteral("--echo and --modbus-tcp exclude each other: a gateway has no echo"));
        if (parser.isSet(latencyOpt))
            fail(QStringLiteral("--latency and --modbus-tcp exclude each other: a gateway's clients are on the network, not behind a serial adapter"));
        const QString timeout = parser.value(gatewayTimeoutOpt);
        bool ok = false;
        const int timeoutMs = timeout.toInt(&ok);
        if (!ok || timeoutMs < 1 || timeoutMs > sim::Gateway::kMaxTimeoutMs)
            fail(QStringLiteral("--gateway-timeout takes milliseconds from 1 to %1, not \"%2\"").arg(sim::Gateway::kMaxTimeoutMs).arg(timeout));
        gateway.setTimeoutMs(timeoutMs);
    } else if (parser.isSet(gatewayTimeoutOpt)) {
        fail(QStringLiteral("--gateway-timeout needs --modbus-tcp"));
    }
    // The meter on the first module's outputs: refused before anything is served.
    sim::Meter meter(simulator);
    // Holds the checked address until the line is up: bad meter options are refused before
    // anything opens, and the meter itself starts only after the line has.
    std::optional<std::pair<QString, quint16>> meterAddress;
    if (parser.isSet(meterOpt)) {
        const sim::bench::MeterAt at = parsed(sim::bench::meterAt(parser.value(meterOpt)));
        if (emptyLine)
            fail(QStringLiteral("--meter measures the outputs of the first module on the line, and with --hotplug alone the line starts empty: give --address"));
        sim::Meter::Options meterOptions;
        meterOptions.output = at.output;
        // meterFault() takes the options set so far and its result replaces them, so the output
        // chosen with @outN goes in first and is part of what it starts from.
        if (parser.isSet(meterFaultOpt))
            meterOptions = parsed(sim::bench::meterFault(parser.value(meterFaultOpt), meterOptions));
        meter.setOptions(meterOptions);
        meterAddress = listenAddress(at.address, QStringLiteral("meter"), QStringLiteral("127.0.0.1:5025"));
    } else if (parser.isSet(meterFaultOpt)) {
        fail(QStringLiteral("--meter-fault needs --meter"));
    }
    // One kind of end is started. The gateway reports its own errorString() in its branch; the
    // check after the branches reads the simulator's, which covers TCP, a device and a pty. A
    // failure to start ends with code 1, since the options were accepted but the end could not be
    // opened.
    bool started = false;
    if (parser.isSet(modbusTcpOpt)) {
        const auto [host, port] = listenAddress(parser.value(modbusTcpOpt), QStringLiteral("modbus-tcp"), QStringLiteral("127.0.0.1:502"));
        started = gateway.start(host, port);
        if (!started)
            fail(gateway.errorString(), 1);
    } else if (parser.isSet(tcpOpt)) {
        if (parser.isSet(linkOpt))
            fail(QStringLiteral("--link names a pty; with --tcp the address is printed"));
        const auto [host, port] = listenAddress(parser.value(tcpOpt), QStringLiteral("tcp"), QStringLiteral("127.0.0.1:5020"));
        started = simulator.startTcp(host, port);
    } else {
        started = parser.isSet(deviceOpt) ? simulator.startOnDevice(parser.value(deviceOpt)) : simulator.start();
    }
    if (!started)
        fail(simulator.errorString(), 1);
    // Started after the line, so a line that cannot open leaves no meter listening. The && keeps
    // the optional from being read when --meter is absent.
    if (meterAddress && !meter.start(meterAddress->first, meterAddress->second))
        fail(meter.errorString(), 1);

    QString link;
    if (parser.isSet(linkOpt)) {
        const QString refused = sim::program::linkRefused();
        if (!refused.isEmpty())
            fail(refused);
        link = parser.value(linkOpt);
        QString error;
        if (!sim::program::makeLink(link, simulator.portPath(), &error))
            fail(error, 1);
    }
    QString tap;
    if (parser.isSet(tapOpt)) {
        const QString refused = sim::program::tapRefused();
        if (!refused.isEmpty())
            fail(refused);
        tap = parser.value(tapOpt);
        QString error;
        // openTap() comes first because tapPath(), the target of the second link, is the pty it
        // opens.
        if (!simulator.openTap(&error))
            fail(QStringLiteral("--tap: %1").arg(error), 1);
        if (!sim::program::makeLink(tap, simulator.tapPath(), &error)) {
            // fail() does not return to the clean-up at the end of main(), so the link made for
            // --link is taken away here before leaving.
            if (!link.isEmpty())
                sim::program::removeLink(link);
            fail(error, 1);
        }
    }
    sim::LineLog lineLog;
    if (parser.isSet(lineLogOpt)) {
        QString error;
        if (!lineLog.open(parser.value(lineLogOpt), &error))
            fail(error, 1);
        QObject::connect(&simulator, &sim::Simulator::lineEvent, &lineLog, &sim::LineLog::add);
    }
    QString signalError;
    // With this in place SIGINT and SIGTERM end app.exec() instead of the process, so the clean-up
    // below it runs. It is set up before the address is printed: a script that reads that line and
    // sends a signal at once still gets an orderly end.
    if (!sim::program::quitOnSignals(&signalError))
        fail(signalError, 1);

    if (parser.isSet(verboseOpt)) {
        // `matches` is false for a frame sent at another rate or with other stop bits; it is still
        // shown, with a note, so that a client with wrong settings can be told from a silent one.
        QObject::connect(&simulator, &sim::Simulator::frameReceived, [](const QByteArray &frame, bool matches) {
            std::fprintf(stderr, "RX %s%s\n", qPrintable(codec::GetHEXString(frame)),
                         matches ? "" : "  (other rate or stop bits: ignored)");
        });
        QObject::connect(&simulator, &sim::Simulator::replySent, [](const QByteArray &frame) {
            std::fprintf(stderr, "TX %s\n", qPrintable(codec::GetHEXString(frame)));
        });
        QObject::connect(&simulator, &sim::Simulator::tapWritten, [](int bytes) {
            std::fprintf(stderr, "TAP-IN %d\n", bytes);
        });
        QObject::connect(&simulator, &sim::Simulator::lineFault, [](sim::Simulator::LineFault fault, const QString &detail) {
            std::fprintf(stderr, "%s %s\n", sim::Simulator::lineFaultName(fault), qPrintable(detail));
        });
        // The seed is printed only when one of these faults or the input noise is switched on; a
        // run without them has no draws worth repeating.
        if (line.noise > 0 || line.drop > 0 || line.lateMs > 0 || options.inputNoise > 0 || line.noAnswer > 0 || line.requestNoise > 0
            || line.idleNoise > 0 || line.earlyReply > 0 || (masterPoll && masterPoll->shortGap > 0))
            std::fprintf(stderr, "SEED %u\n", simulator.seed());
        QObject::connect(&gateway, &sim::Gateway::mbapReceived, [](const QByteArray &adu) {
            std::fprintf(stderr, "MBAP-IN %s\n", qPrintable(codec::GetHEXString(adu)));
        });
        QObject::connect(&gateway, &sim::Gateway::mbapSent, [](const QByteArray &adu) {
            std::fprintf(stderr, "MBAP-OUT %s\n", qPrintable(codec::GetHEXString(adu)));
        });
        QObject::connect(&gateway, &sim::Gateway::dropped, [](const QString &what) {
            std::fprintf(stderr, "MBAP-DROP %s\n", qPrintable(what));
        });
        QObject::connect(&meter, &sim::Meter::commandReceived, [](const QByteArray &line) {
            std::fprintf(stderr, "METER-IN %s\n", line.constData());
        });
        QObject::connect(&meter, &sim::Meter::answerSent, [](const QByteArray &line) {
            std::fprintf(stderr, "METER-OUT %s\n", line.constData());
        });
        QObject::connect(&meter, &sim::Meter::unknownCommand, [](const QByteArray &line) {
            std::fprintf(stderr, "METER-UNKNOWN %s\n", line.constData());
        });
        QObject::connect(&meter, &sim::Meter::closed, [](const QString &why) {
            std::fprintf(stderr, "METER-CLOSE %s\n", qPrintable(why));
        });
    }

    // The first line on stdout is what a calling program waits for, so it comes after the last
    // call of fail() in main(): once it appears, the line, the meter, the links, the tap and the
    // log are set up. With PORT 0 it is also how the caller learns which port was taken.
    std::printf("%s\n", qPrintable(gateway.isRunning() ? gateway.address() : simulator.portPath()));
    if (meter.isRunning())
        std::printf("meter %s\n", qPrintable(meter.address()));
    // Into a pipe stdout is buffered in blocks, so without the flush the caller would wait for a
    // line still held here.
    std::fflush(stdout);

    // Plugged modules take the command line's keys, restart time, readings and input faults.
    sim::Hotplug hotplug(simulator, options, firstIdentity, setFaults);
    if (parser.isSet(hotplugOpt))
        hotplug.readStandardInput();

    std::optional<sim::MasterPoll> master;
    if (masterPoll) {
        master.emplace(simulator, *masterPoll);
        if (parser.isSet(verboseOpt)) {
            QObject::connect(&*master, &sim::MasterPoll::timedOut, [](quint8 station) {
                std::fprintf(stderr, "MASTER-TIMEOUT %u\n", unsigned(station));
            });
            QObject::connect(&*master, &sim::MasterPoll::shortGap, [] { std::fprintf(stderr, "SHORT-GAP\n"); });
        }
        // Started last, after its handlers are connected, the log is open and the address is out,
        // so that its first request and time-out are not missed.
        master->start();
    }

    const int rc = app.exec();
    // Shut down from the sources towards the line: the second master first, so that it sends no
    // more requests, then the meter and the gateway, which both use the simulator, and the
    // simulator last.
    if (master)
        master->stop();
    // Puts what the timer has not yet written into the file; lines added while the rest stops are
    // written by LineLog's destructor.
    lineLog.flush();
    meter.stop();
    gateway.stop();
    simulator.stop();
    // The links go once the simulator has stopped; left in place, the names would outlive the ptys
    // they point to.
    if (!link.isEmpty())
        sim::program::removeLink(link);
    // The count goes to stderr, since in a serving run stdout carries the address lines and
    // Hotplug's answers. The cast fits the argument to %llu whatever integer type tapBytesIn()
    // returns.
    if (!tap.isEmpty()) {
        sim::program::removeLink(tap);
        std::fprintf(stderr, "rv42-sim: the tap's listener wrote %llu bytes (none went on the line)\n",
                     static_cast<unsigned long long>(simulator.tapBytesIn()));
    }
    return rc;
}
