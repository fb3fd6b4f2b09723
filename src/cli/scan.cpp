// scan: every module that answers, over ports, rates and station addresses.

#include "cli.h"

#include "busscan.h"
#include "cautocomm.h"
#include "codec.h"
#include "portmap.h"
#include "portprobe.h"

#include <QElapsedTimer>

#include <algorithm>
#include <mutex>

#include <cstdio>
#ifdef Q_OS_WIN
#include <io.h>
// The Windows call promises only a nonzero value for a terminal, while the POSIX one returns
// exactly 1, hence the two different comparisons. Progress reads the macro once, when it is
// constructed.
#define RV42_STDERR_IS_TERMINAL (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define RV42_STDERR_IS_TERMINAL (::isatty(STDERR_FILENO) == 1)
#endif

namespace cli {

// Unlike rateList below, this stands outside the unnamed namespace and so can be called from other
// source files. An empty optional means the text was refused; runScan turns that into BadUsage.
std::optional<QVector<int>> addressList(const QString &text)
{
    return scan::addressesFromText(text);
}

namespace {

// Empty pieces are dropped before parsing, so "9600,,19200," gives two rates, and blanks around a
// number are trimmed. One piece that is no positive whole number refuses the whole text. Order and
// duplicates are kept as typed.
std::optional<QVector<qint32>> rateList(const QString &text)
{
    QVector<qint32> out;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int rate = piece.trimmed().toInt(&ok);
        if (!ok || rate <= 0)
            return std::nullopt;
        out.append(rate);
    }
    // A text that is empty or holds only commas has no piece to fail on, so it is refused here;
    // otherwise the scan would be handed an empty list of rates.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

QString duration(double seconds)
{
    // The limit is tested before rounding, so 89.6 prints as "90 s" but 90 as "1 min 30 s". The
    // second form cuts the fraction off: 125.9 gives "2 min 5 s".
    if (seconds < 90)
        return QStringLiteral("%1 s").arg(qRound(seconds));
    return QStringLiteral("%1 min %2 s").arg(int(seconds) / 60).arg(int(seconds) % 60);
}

// The gateway is asked about first, so its port gets its own wording whatever network() says of
// it. The bit rate is printed only for the remaining ports, because for the other two the rate is
// not this program's to choose.
QString rateName(const scan::Port &port, qint32 baud)
{
    return port.gateway()   ? QStringLiteral("%1 (the gateway's line)").arg(port.text)
           : port.network() ? QStringLiteral("%1 (the server's rate)").arg(port.text)
                        : QStringLiteral("%1 %2 bit/s").arg(port.text, QString::number(baud));
}

// Progress on stderr, from every port's thread: a line redrawn in place on a terminal with the
// time left, else a plain line for each rate's outcome.
class Progress
{
public:
    // Only references to the stream, the ports and the settings are kept, so all three must
    // outlive this object and the port list must not change during the scan. The opening line is
    // written before any step arrives, which is why no lock is taken here.
    Progress(QTextStream &err, const QVector<scan::Port> &ports, const scan::Settings &settings)
        : m_err(err), m_ports(ports), m_settings(settings), m_estimate(ports, settings),
          m_terminal(RV42_STDERR_IS_TERMINAL)
    {
        m_clock.start();
        const double longest = m_estimate.plannedMs();
        // A gateway answers no broadcast: its addresses are all asked, at its line's own rate.
        const qsizetype gateways = std::count_if(ports.cbegin(), ports.cend(), [](const scan::Port &p) { return p.gateway(); });
        // True when at least one port is not a gateway and no sweep was asked for. With three
        // ports of which one is a gateway, 1 < 3 holds and the text becomes "a broadcast read at
        // each rate first (every address through a gateway)"; with gateways alone it is "every
        // address through the gateway".
        const bool broadcasts = !settings.sweep && gateways < ports.size();
        QString how = settings.sweep ? QStringLiteral("every address at every rate")
                      : broadcasts   ? QStringLiteral("a broadcast read at each rate first")
                                     : QStringLiteral("every address through the gateway");
        if (broadcasts && gateways > 0)
            how += QStringLiteral(" (every address through a gateway)");
        // The estimate is in milliseconds and duration() takes seconds. The closing words are
        // needed because a rate where several modules collide has every address asked afterwards,
        // and that is known only once the broadcast has gone out.
        m_err << QStringLiteral("scanning %1 port%2, %3: about %4%5\n")
                     .arg(ports.size())
                     .arg(ports.size() == 1 ? QString() : QStringLiteral("s at once"))
                     .arg(how)
                     .arg(duration(longest / 1000.0))
                     .arg(broadcasts ? QStringLiteral(", more where several modules answer") : QString());
        m_err.flush();
    }

    void step(const scan::Step &s)
    {
        // One lock covers the whole step: the estimate, m_last, m_drawn and the stream are shared
        // by all port threads. The private methods rely on it being held and must not take it
        // themselves, since a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_lock);
        const scan::Port &port = m_ports[s.portIndex];
        const double perTry = scan::silentTryMs(m_settings, s.baud, port.link);
        // The estimate sees the step before anything is printed, so the time left that is drawn
        // already counts it. It gets every kind of step, also those the switch passes over.
        m_estimate.step(s);
        switch (s.kind) {
        case scan::Step::SweepStarted: {
            // This is the figure for a rate at which no address answers: each is tried once plus
            // the silence retries. At 120 ms a try, 247 addresses and no retries it comes to 29640
            // ms, shown as "30 s"; one retry doubles it to "59 s".
            const double ms = perTry * (1 + m_settings.silenceRetries) * s.addresses;
            line(QStringLiteral("%1: %2 addresses, about %3")
                     .arg(rateName(port, s.baud), QString::number(s.addresses), duration(ms / 1000.0)));
            break;
        }
        case scan::Step::Tried:
            // The text is stored even when draw() skips the redraw, so the next redraw shows the
            // newest address and not the last one drawn.
            m_last = QStringLiteral("%1 address %2").arg(rateName(port, s.baud), QString::number(s.address));
            draw();
            break;
        case scan::Step::RateDone:
            rateDone(port, *s.rate);
            break;
        default:
            break;
        }
    }

    // Moves the cursor off the progress line, which has no line end of its own, so that what
    // follows starts on a fresh line. It takes no lock; runScan calls it after scanPorts has
    // returned.
    void end()
    {
        if (m_terminal && m_drawn) {
            m_err << "\n";
            m_err.flush();
        }
    }

private:
    void line(const QString &text)
    {
        // Carriage return and the escape sequence that clears to the end of the line: without the
        // clearing, a text shorter than the progress line would leave the tail of the old one
        // standing.
        if (m_terminal && m_drawn)
            m_err << "\r\033[K";
        m_err << text << "\n";
        m_err.flush();
        // The cursor now stands on an empty line, so nothing is left to clear or to finish. The
        // draw() that follows may be held back by its time limit; then the flag stays false and
        // end() adds no empty line.
        m_drawn = false;
        draw();
    }

    void draw()
    {
        // Many addresses can be tried in a short time, so redraws are kept at least 100 ms apart.
        // Off a terminal nothing is drawn and m_drawn stays false, which keeps escape sequences
        // out of a log file.
        if (!m_terminal || m_clock.elapsed() - m_lastDraw < 100)
            return;
        m_lastDraw = m_clock.elapsed();
        m_err << QStringLiteral("\r\033[K%1  %2 left").arg(m_last, duration(m_estimate.leftMs() / 1000.0));
        m_err.flush();
        m_drawn = true;
    }

    void rateDone(const scan::Port &port, const scan::RateReport &r)
    {
        const QString where = rateName(port, r.baud);
        switch (r.outcome) {
        case scan::RateReport::Silent:
            // A terminal already shows the scan moving on, so a silent rate leaves no line there.
            // In a redirected log the line is the only sign that the rate was tried.
            if (!m_terminal)
                line(QStringLiteral("%1: no answer to the broadcast read").arg(where));
            break;
        case scan::RateReport::OneModule:
            line(QStringLiteral("%1: one module answered the broadcast read").arg(where));
            break;
        case scan::RateReport::OpenFailed:
            line(QStringLiteral("%1: %2; skipped")
                     .arg(where, openFailureText(r.openFailure, r.baud)));
            break;
        // Other outcomes get no line of their own, but their problems and counts are still printed
        // below.
        default:
            break;
        }
        for (const QString &p : r.problems)
            line(QStringLiteral("%1: %2").arg(where, p));
        // Counts that are zero are left out of the line, and there is no line when all four are.
        // Three noisy replies and two repeats give "3 noisy or collided replies, 2 tries repeated
        // after noise".
        if (r.noise || r.unexpected || r.silentRetries || r.noisyRetries) {
            QStringList faults;
            if (r.noise)
                faults.append(QStringLiteral("%1 noisy or collided replies").arg(r.noise));
            if (r.unexpected)
                faults.append(QStringLiteral("%1 frames from a station not asked").arg(r.unexpected));
            if (r.noisyRetries)
                faults.append(QStringLiteral("%1 tries repeated after noise").arg(r.noisyRetries));
            if (r.silentRetries)
                faults.append(QStringLiteral("%1 after silence").arg(r.silentRetries));
            line(QStringLiteral("%1: %2").arg(where, faults.join(QStringLiteral(", "))));
        }
    }

    QTextStream &m_err;
    const QVector<scan::Port> &m_ports;
    const scan::Settings &m_settings;
    scan::Estimate m_estimate;
    bool m_terminal;
    std::mutex m_lock;
    QElapsedTimer m_clock;
    // Lets the first draw through at once: with the clock at 0 the difference is 1000 ms, well
    // over the 100 ms limit.
    qint64 m_lastDraw = -1000;
    bool m_drawn = false;
    QString m_last;
};

} // namespace

// run() calls this for a trial parser while it looks for the command, and again for the real one,
// so it must do nothing but add options.
void describeScan(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("rates"),
                 QStringLiteral("Rates to try, comma-separated; a device server's or a gateway's port is tried at "
                                "its own rate only (default: -b when given, else the console's search "
                                "rates 300 to 115200)."),
                 QStringLiteral("list")});
    p.addOption({QStringLiteral("addresses"),
                 QStringLiteral("Station addresses a sweep asks: 1-247 (default), 1,5,17 or 1-10,20."),
                 QStringLiteral("list")});
    p.addOption({QStringLiteral("sweep"),
                 QStringLiteral("Ask every address at every rate, for lines that also carry devices that do not "
                                "answer a broadcast read (slow: about 30 s per rate at 9600 bit/s).")});
}

QString scanHelp()
{
    return QStringLiteral(
        "\nAt each rate one broadcast read (address 0) of the station-address register goes out\n"
        "first. Silence: no module listens at that rate. One sound reply: one module, whose\n"
        "address is in the reply; an addressed read confirms it. Noise or a reply whose CRC\n"
        "fails: several modules answered at once; every address is then asked at that rate.\n"
        "An address that answers with noise is asked again up to --retries (default 2); a\n"
        "silent address, or a silent broadcast, is asked again only when --retries is given\n"
        "(on a line that loses frames). Several -p are scanned at the same time; the report\n"
        "lists them in the order given.\n"
        "A device server's port (tcp://) is scanned once, at -b's rate. A gateway's port\n"
        "(mbtcp://) answers no broadcast: every address is asked there, at the gateway's own\n"
        "rate, and a station it reports silent (exception 0B) counts as absent.\n");
}

Exit runScan(Context &c)
{
    // The command's own name counts as a positional argument, so one is normal; "scan COM3" has
    // two and is refused.
    if (c.parser.positionalArguments().size() > 1) {
        c.error(QStringLiteral("scan takes no arguments; ports go with -p"));
        return BadUsage;
    }
    scan::Settings settings;
    settings.rates = cAutoComm::RateList();
    if (c.parser.isSet(QStringLiteral("rates"))) {
        const auto given = rateList(c.parser.value(QStringLiteral("rates")));
        if (!given) {
            c.error(QStringLiteral("--rates takes rates in bit/s, comma-separated"));
            return BadUsage;
        }
        // --rates wins over -b, which wins over the default list. With "--rates 9600,19200 -b
        // 4800" the list holds two rates, while 4800 still reaches the scan through settings.line
        // below, for a device server's port.
        settings.rates = *given;
    } else if (c.options.baudGiven) {
        settings.rates = {c.options.line.baud};
    }
    // 1 to 247 is the Modbus range of single stations; 0 is the broadcast address. --addresses
    // replaces this list and does not add to it.
    for (int a = 1; a <= 247; ++a)
        settings.addresses.append(a);
    if (c.parser.isSet(QStringLiteral("addresses"))) {
        const auto given = addressList(c.parser.value(QStringLiteral("addresses")));
        if (!given) {
            c.error(QStringLiteral("--addresses takes station addresses 1 to 247: 1-247, 1,5,17 or 1-10,20"));
            return BadUsage;
        }
        settings.addresses = *given;
    }
    settings.line = c.options.line;
    settings.timeoutMs = c.options.timeoutMs;
    settings.badReplyRetries = c.options.retries;
    // An absent station costs the whole time-out: silence is asked once unless told otherwise.
    settings.silenceRetries = c.options.retriesGiven ? c.options.retries : 0;
    // A silent broadcast follows the same rule: with --retries 2 a silent rate costs three waits,
    // without the option just one.
    settings.probeRetries = settings.silenceRetries;
    settings.sweep = c.parser.isSet(QStringLiteral("sweep"));

    QStringList texts = c.options.ports;
    // Without -p the ports that open are used. Those whose open did not return in time are only
    // noted, so one hanging device does not stop the scan of the others. The names go through
    // port::fromText below just like typed ones.
    if (texts.isEmpty()) {
        QVector<int> noAnswer;
        for (const int n : port::openable(0, &noAnswer))
            texts.append(QStringLiteral("COM%1").arg(n));
        for (const int n : noAnswer)
            c.note(QStringLiteral("COM%1 (%2): its open did not come back within %3 s; not scanned")
                       .arg(QString::number(n), port::deviceOf(n), QString::number(PortProbe::TimeLimitMs / 1000.0)));
        if (texts.isEmpty()) {
            c.error(QStringLiteral("no port opens; give one with -p"));
            return PortFailed;
        }
    }
    QVector<scan::Port> ports;
    for (const QString &text : std::as_const(texts)) {
        const scan::Port port = port::fromText(text);
        // Only numbers 1 to LastPort come from the port map, so only they make its refused entries
        // worth telling. The call can be repeated in this loop because it speaks just once.
        if (port.number > 0 && port.number <= PortMap::LastPort)
            c.noteRefusedPortEntries();
        // Number 0 means that the text names no port. One such text refuses the whole command
        // before the scan starts.
        if (port.number == 0) {
            c.error(noPortText(text));
            return BadUsage;
        }
        ports.append(port);
    }

    // A network port is scanned once, not at each rate of --rates.
    if (c.parser.isSet(QStringLiteral("rates"))) {
        for (const scan::Port &port : std::as_const(ports)) {
            if (port.gateway())
                c.note(QStringLiteral("%1: --rates does not apply: a gateway runs its line at its own rate").arg(port.text));
            else if (port.network())
                c.note(QStringLiteral("%1: --rates does not apply: a device server holds the line's rate; it is scanned "
                                      "once, at -b's").arg(port.text));
        }
    }
    Progress progress(c.err, ports, settings);
    std::mutex traceLock;
    scan::Trace trace;
    if (c.options.verbose) {
        // The callbacks hold this function's locals by reference, so they must not be used after
        // it returns. The port's name is put in front of a frame only when several ports are
        // scanned.
        trace = [&](int portIndex, master::RtuMaster::Direction d, const QByteArray &bytes) {
            std::lock_guard<std::mutex> lock(traceLock);
            const char *label = master::RtuMaster::traceLabel(d);
            c.err << (ports.size() > 1 ? ports[portIndex].text + QLatin1Char(' ') : QString()) << label
                  << codec::GetHEXString(bytes) << "\n";
            c.err.flush();
        };
    }
    scan::TransportTrace transportTrace;
    if (c.options.verbose) {
        transportTrace = [&](int portIndex, SioTraceKind kind, const QByteArray &bytes, const QString &note) {
            std::lock_guard<std::mutex> lock(traceLock);
            c.err << (ports.size() > 1 ? ports[portIndex].text + QLatin1Char(' ') : QString())
                  << transportTraceLine(kind, bytes, note) << "\n";
            c.err.flush();
        };
    }
    const QVector<scan::PortReport> reports = scan::scanPorts(
        ports, settings, &interruptRequested, [&progress](const scan::Step &s) { progress.step(s); }, trace,
        transportTrace);
    progress.end();

    Table found{{QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("baud"), QStringLiteral("address"),
                 QStringLiteral("id")},
                {}};
    bool interrupted = false, lost = false;
    for (const scan::PortReport &r : reports) {
        // The baud cell stays empty for a network port, whose rate is not known here. The id cell
        // holds the identity when it was read and otherwise the text of what went wrong.
        for (const scan::Module &m : r.modules)
            found.rows.append({r.port.text, r.port.device, r.port.network() ? QVariant() : QVariant(m.baud), m.address,
                               m.identity ? QVariant(int(*m.identity)) : QVariant(m.problem)});
        if (r.lost)
            c.note(QStringLiteral("%1: the port went away; the scan of it is not complete").arg(r.port.text));
        lost = lost || r.lost;
        interrupted = interrupted || r.interrupted;
    }
    // The table is printed before the exit code is chosen, so modules found before a Ctrl-C or a
    // vanished port are still reported. An interruption outranks a lost port, and that outranks an
    // empty table.
    printTable(c.out, found, c.options.format);
    if (interrupted) {
        c.error(QStringLiteral("scan interrupted"));
        return Interrupted;
    }
    if (lost)
        return ModuleFailed;
    if (found.rows.isEmpty()) {
        c.error(settings.sweep ? QStringLiteral("no module answered")
                               : QStringLiteral("no module answered a broadcast read (--sweep asks every address, "
                                                "for devices that do not answer a broadcast)"));
        return ModuleFailed;
    }
    return Done;
}

} // namespace cli
