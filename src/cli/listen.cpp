// listen: the traffic of a line heard by a second adapter that never sends. The port is opened
// through ListenLine, which has no call that writes; the analyser (src/listen) cuts, pairs and
// counts; this file prints its events and the stations' health, and writes the capture.

#include "cli.h"

#include "analyser.h"
#include "capture.h"
#include "listenline.h"
#include "plantfile.h"
#include "plantwords.h"
#include "ratesearch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>

namespace cli {

namespace {

constexpr int ReadWaitMs = 20;

QString hexText(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

QString hex2(int v) { return QString::number(v, 16).toUpper().rightJustified(2, QLatin1Char('0')); }

QString msText(qint64 ns) { return QString::number(double(ns) / 1e6, 'f', 1); }

qint64 epochNowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

QString timeText(qint64 epochNs)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(epochNs / 1'000'000);
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString outcomeText(const listen::Write &w)
{
    switch (w.outcome) {
    case listen::Write::Outcome::Confirmed: return QStringLiteral("confirmed");
    case listen::Write::Outcome::Refused:
        return QStringLiteral("refused: exception %1 (%2)").arg(hex2(w.exceptionCode), module::exceptionName(w.exceptionCode));
    case listen::Write::Outcome::Unanswered: return QStringLiteral("unanswered");
    case listen::Write::Outcome::Broadcast: return QStringLiteral("broadcast");
    }
    return {};
}

QString valueCell(const listen::Value &v)
{
    QString text = QStringLiteral("%1=%2").arg(v.name(), v.text);
    if (v.drift)
        text += QStringLiteral(" (approved %1: drift)").arg(v.approved.value_or(QString()));
    return text;
}

QJsonObject valueJson(const listen::Value &v)
{
    QJsonObject o{{QStringLiteral("register"), v.address}, {QStringLiteral("raw"), v.word},
                  {QStringLiteral("name"), v.name()}, {QStringLiteral("value"), v.text}};
    if (v.parameter && !v.parameter->unit.isEmpty())
        o.insert(QStringLiteral("unit"), v.parameter->unit);
    if (v.approved) {
        o.insert(QStringLiteral("approved"), *v.approved);
        o.insert(QStringLiteral("drift"), v.drift);
    }
    return o;
}

// Prints the analyser's events as they come: a line each (text or one JSON object), and the
// capture's records.
class Printer
{
public:
    Printer(Context &c, listen::Analyser &a, qint64 epochOffsetNs, qint64 timeoutNs)
        : m_c(c), m_a(a), m_offset(epochOffsetNs), m_timeoutNs(timeoutNs)
    {
    }
    listen::CaptureWriter *capture = nullptr;
    bool captureFailed = false;

    // Prints the events; returns the frames among them.
    qint64 print(const std::vector<listen::Event> &events)
    {
        qint64 frames = 0;
        for (const listen::Event &e : events) {
            if (capture && !captureFailed
                && (e.kind == listen::Event::Kind::FrameHeard || e.kind == listen::Event::Kind::NoFrame)
                && !capture->write(listen::recordOf(e, m_offset))) {
                captureFailed = true;
                m_c.error(QStringLiteral("the capture could not be written: %1; listening goes on").arg(capture->error()));
            }
            if (e.kind == listen::Event::Kind::FrameHeard)
                ++frames;
            if (m_c.options.format == Format::Json)
                m_c.out << QJsonDocument(json(e)).toJson(QJsonDocument::Compact) << "\n";
            else
                m_c.out << text(e) << "\n";
        }
        m_c.out.flush();
        return frames;
    }

private:
    qint64 timeOf(const listen::Event &e) const
    {
        return (e.kind == listen::Event::Kind::FrameHeard ? e.frame.startNs : e.timeNs) + m_offset;
    }

    QString text(const listen::Event &e) const
    {
        using K = listen::Event::Kind;
        const QString time = timeText(timeOf(e));
        const listen::Frame &f = e.frame;
        switch (e.kind) {
        case K::NoFrame:
            return QStringLiteral("%1  noise    %2 bytes in no frame: %3%4")
                .arg(time)
                .arg(e.noFrameBytes)
                .arg(hexText(f.bytes.left(16)), f.bytes.size() > 16 ? QStringLiteral(" ...") : QString());
        case K::Missing:
            return QStringLiteral("%1  missing  st %2  fn %3  no reply to frame #%4 (%5)")
                .arg(time)
                .arg(f.station())
                .arg(hex2(f.function()))
                .arg(f.number)
                .arg(e.timeNs - f.endNs >= m_timeoutNs ? QStringLiteral("none within %1 ms").arg(m_timeoutNs / 1'000'000)
                                                       : QStringLiteral("the next request came first"));
        case K::WriteSeen:
            return QStringLiteral("%1  write    st %2  %3 %4")
                .arg(time)
                .arg(e.write.station)
                .arg(valueCell(e.write.value), outcomeText(e.write));
        case K::FrameHeard:
            break;
        }
        const bool request = f.direction == listen::Direction::Request;
        QString line = QStringLiteral("%1  #%2 %3  st %4  fn %5  ")
                           .arg(time)
                           .arg(f.number)
                           .arg(request ? QStringLiteral("request") : QStringLiteral("reply  "))
                           .arg(f.station())
                           .arg(hex2(f.function()));
        if (f.verdict == listen::Verdict::Collision) {
            line += QStringLiteral("collision: %1 bytes %2").arg(f.bytes.size()).arg(hexText(f.bytes.left(16)));
        } else if (f.verdict == listen::Verdict::BadCrc) {
            line += QStringLiteral("%1 bytes %2").arg(f.bytes.size()).arg(hexText(f.bytes.left(16)));
        } else if (f.exception()) {
            line += QStringLiteral("exception %1 (%2) to %3")
                        .arg(hex2(f.exceptionCode()), module::exceptionName(f.exceptionCode()),
                             listen::functionName(quint8(f.function())));
        } else {
            const listen::Described d = m_a.describe(f);
            QStringList words;
            if (request) {
                words.append(listen::functionName(quint8(f.function())));
                if (d.first)
                    words.append(QStringLiteral("0x%1 x%2").arg(QString::number(*d.first, 16).toUpper().rightJustified(4, QLatin1Char('0'))).arg(d.count));
            }
            QStringList values;
            for (const listen::Value &v : d.values)
                values.append(valueCell(v));
            if (!request && values.isEmpty())
                words.append(hexText(f.bytes.mid(2, f.bytes.size() - 4).left(16)));
            line += (words + values).join(QStringLiteral("  "));
        }
        line += f.crcOk() ? QStringLiteral("  CRC ok") : QStringLiteral("  CRC bad");
        if (f.responseNs)
            line += QStringLiteral("  %1 ms%2").arg(msText(*f.responseNs), f.late ? QStringLiteral(" (late)") : QString());
        else if (!request && f.requestNumber == 0)
            line += QStringLiteral("  (no request heard)");
        return line;
    }

    QJsonObject json(const listen::Event &e) const
    {
        using K = listen::Event::Kind;
        const listen::Frame &f = e.frame;
        QJsonObject o{{QStringLiteral("time"), timeText(timeOf(e))}};
        switch (e.kind) {
        case K::NoFrame:
            o.insert(QStringLiteral("kind"), QStringLiteral("noise"));
            o.insert(QStringLiteral("bytes"), hexText(f.bytes));
            o.insert(QStringLiteral("count"), e.noFrameBytes);
            return o;
        case K::Missing:
            o.insert(QStringLiteral("kind"), QStringLiteral("missing"));
            o.insert(QStringLiteral("station"), f.station());
            o.insert(QStringLiteral("function"), f.function());
            o.insert(QStringLiteral("request"), f.number);
            return o;
        case K::WriteSeen:
            o.insert(QStringLiteral("kind"), QStringLiteral("write"));
            o.insert(QStringLiteral("station"), e.write.station);
            o.insert(QStringLiteral("request"), e.write.requestNumber);
            o.insert(QStringLiteral("write"), valueJson(e.write.value));
            o.insert(QStringLiteral("outcome"), outcomeText(e.write).section(QLatin1Char(':'), 0, 0));
            if (e.write.exceptionCode)
                o.insert(QStringLiteral("exception"), e.write.exceptionCode);
            return o;
        case K::FrameHeard:
            break;
        }
        o.insert(QStringLiteral("kind"), f.direction == listen::Direction::Request ? QStringLiteral("request")
                                                                                 : QStringLiteral("reply"));
        o.insert(QStringLiteral("frame"), f.number);
        o.insert(QStringLiteral("station"), f.station());
        o.insert(QStringLiteral("function"), f.function());
        o.insert(QStringLiteral("crc"), f.crcOk() ? QStringLiteral("ok") : QStringLiteral("bad"));
        if (f.verdict == listen::Verdict::Collision)
            o.insert(QStringLiteral("collision"), true);
        if (f.exception())
            o.insert(QStringLiteral("exception"), f.exceptionCode());
        const listen::Described d = m_a.describe(f);
        if (d.first)
            o.insert(d.coils ? QStringLiteral("coils") : QStringLiteral("registers"),
                     QJsonObject{{QStringLiteral("first"), *d.first}, {QStringLiteral("count"), d.count}});
        if (!d.values.isEmpty()) {
            QJsonArray values;
            for (const listen::Value &v : d.values)
                values.append(valueJson(v));
            o.insert(QStringLiteral("values"), values);
        }
        if (f.requestNumber)
            o.insert(QStringLiteral("request"), f.requestNumber);
        if (f.responseNs)
            o.insert(QStringLiteral("response_ms"), std::round(double(*f.responseNs) / 1e4) / 100.0);
        if (f.late)
            o.insert(QStringLiteral("late"), true);
        o.insert(QStringLiteral("bytes"), hexText(f.bytes));
        return o;
    }

    Context &m_c;
    listen::Analyser &m_a;
    qint64 m_offset;
    qint64 m_timeoutNs;
};

QString exceptionsText(const QMap<int, qint64> &byCode)
{
    QStringList parts;
    for (auto it = byCode.cbegin(); it != byCode.cend(); ++it)
        parts.append(QStringLiteral("%1:%2").arg(hex2(it.key())).arg(it.value()));
    return parts.isEmpty() ? QStringLiteral("0") : parts.join(QLatin1Char(' '));
}

void printStats(Context &c, const listen::Stats &s)
{
    const double span = double(std::max<qint64>(s.spanNs, 1));
    if (c.options.format == Format::Json) {
        QJsonArray stations;
        for (const listen::StationStats &st : s.stations) {
            QJsonObject exceptions;
            for (auto it = st.exceptions.cbegin(); it != st.exceptions.cend(); ++it)
                exceptions.insert(hex2(it.key()), it.value());
            QJsonObject o{{QStringLiteral("station"), st.station},
                          {QStringLiteral("requests"), st.requests},
                          {QStringLiteral("replies"), st.replies},
                          {QStringLiteral("exceptions"), exceptions},
                          {QStringLiteral("crc_errors"), st.crcErrors},
                          {QStringLiteral("missing"), st.missing},
                          {QStringLiteral("unpaired"), st.unpaired},
                          {QStringLiteral("collisions"), st.collisions},
                          {QStringLiteral("busy_share"), double(st.busyNs) / span}};
            if (st.responses.count() > 0) {
                o.insert(QStringLiteral("response_ms"),
                         QJsonObject{{QStringLiteral("min"), double(st.responses.minNs()) / 1e6},
                                     {QStringLiteral("median"), double(st.responses.quantileNs(0.5)) / 1e6},
                                     {QStringLiteral("p95"), double(st.responses.quantileNs(0.95)) / 1e6},
                                     {QStringLiteral("max"), double(st.responses.maxNs()) / 1e6}});
            }
            stations.append(o);
        }
        const QJsonObject o{{QStringLiteral("kind"), QStringLiteral("stats")},
                            {QStringLiteral("seconds"), double(s.spanNs) / 1e9},
                            {QStringLiteral("busy_share"), s.busyShare()},
                            {QStringLiteral("frames"), s.frames},
                            {QStringLiteral("no_frame_bytes"), s.noFrameBytes},
                            {QStringLiteral("collisions"), s.collisions},
                            {QStringLiteral("dropped_events"), s.droppedEvents},
                            {QStringLiteral("stations"), stations}};
        c.out << QJsonDocument(o).toJson(QJsonDocument::Compact) << "\n";
        c.out.flush();
        return;
    }
    Table t;
    t.columns = QStringList{QStringLiteral("station"), QStringLiteral("requests"), QStringLiteral("replies"),
                            QStringLiteral("exceptions"), QStringLiteral("crc errors"), QStringLiteral("missing"),
                            QStringLiteral("unpaired"), QStringLiteral("collisions"), QStringLiteral("min ms"),
                            QStringLiteral("median ms"), QStringLiteral("p95 ms"), QStringLiteral("max ms"),
                            QStringLiteral("busy %")};
    for (const listen::StationStats &st : s.stations) {
        const bool any = st.responses.count() > 0;
        const auto ms = [any](qint64 ns) { return any ? msText(ns) : QStringLiteral("-"); };
        t.rows.append({st.station, st.requests, st.replies, exceptionsText(st.exceptions), st.crcErrors, st.missing,
                       st.unpaired, st.collisions, ms(st.responses.minNs()), ms(st.responses.quantileNs(0.5)),
                       ms(st.responses.quantileNs(0.95)), ms(st.responses.maxNs()),
                       QString::number(100.0 * double(st.busyNs) / span, 'f', 1)});
    }
    c.out << QStringLiteral("stations after %1 s:\n").arg(double(s.spanNs) / 1e9, 0, 'f', 1);
    if (t.rows.isEmpty())
        c.out << "(no station heard)\n";
    else
        printTable(c.out, t, Format::Text);
    c.out << QStringLiteral("line: busy %1 %, %2 frames, %3 bytes in no frame, %4 collisions%5\n")
                 .arg(100.0 * s.busyShare(), 0, 'f', 1)
                 .arg(s.frames)
                 .arg(s.noFrameBytes)
                 .arg(s.collisions)
                 .arg(s.droppedEvents ? QStringLiteral(", %1 events dropped").arg(s.droppedEvents) : QString());
    c.out.flush();
}

std::optional<double> secondsOption(Context &c, const QString &name, double lo, double hi)
{
    if (!c.parser.isSet(name))
        return 0.0;
    bool ok = false;
    const double v = c.parser.value(name).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < lo || v > hi) {
        c.error(QStringLiteral("--%1 takes seconds from %2 to %3, not \"%4\"").arg(name).arg(lo).arg(hi).arg(c.parser.value(name)));
        return std::nullopt;
    }
    return v;
}

// The plant's line for -p (or --line NAME): its stations and their approved configurations.
bool applyPlant(Context &c, listen::Settings &settings, QHash<int, listen::Approved> &approved)
{
    const QString path = c.parser.value(QStringLiteral("plant"));
    plant::Refusal refusal;
    const auto p = plant::readPlant(path, &refusal);
    if (!p) {
        c.error(QStringLiteral("%1: %2").arg(path, refusalText(refusal)));
        return false;
    }
    const plant::Line *line = nullptr;
    QStringList names;
    for (const plant::Line &l : p->lines)
        names.append(l.name);
    if (c.parser.isSet(QStringLiteral("line"))) {
        const QString name = c.parser.value(QStringLiteral("line"));
        for (const plant::Line &l : p->lines)
            if (l.name == name)
                line = &l;
        if (!line) {
            c.error(QStringLiteral("%1 has no line \"%2\" (its lines: %3)").arg(path, name, names.join(QStringLiteral(", "))));
            return false;
        }
    } else {
        for (const plant::Line &l : p->lines)
            if (l.port.device == c.port().device)
                line = &l;
        if (!line) {
            c.error(QStringLiteral("no line of %1 is on %2: name it with --line (its lines: %3)")
                        .arg(path, c.options.ports.first(), names.join(QStringLiteral(", "))));
            return false;
        }
    }
    QSet<int> stations;
    for (const plant::Expected &m : line->modules) {
        stations.insert(m.address);
        listen::Approved a;
        for (const config::BackupEntry &e : m.approved.entries)
            if (e.parameter && e.error.isEmpty())
                a.insert(e.parameter->name, {e.raw, e.value});
        approved.insert(m.address, a);
    }
    settings.moduleStations = stations;
    return true;
}

} // namespace

QString listenHelp()
{
    return QStringLiteral(
        "\nThe port is only listened to: nothing is ever written to it. Each frame heard is one line\n"
        "(time, frame number, request or reply, station, function, registers and values by the\n"
        "module's names, CRC, the response time of a reply); requests without a reply, bytes that\n"
        "make no frame and writes to the module's settings have lines of their own. The stations'\n"
        "health is printed every --stats seconds and at the end (Ctrl-C, --duration, --count).\n"
        "A station is taken for this module, and its values named, unless it answers a function the\n"
        "module does not have; with --plant, only the line's stations in the plant file are, and\n"
        "their writes and read settings are held against their approved configurations.\n"
        "\n"
        "--pcap writes a pcapng capture (link type 250, serial frames with their direction):\n"
        "  tshark -r FILE -d rtacser.data,mbrtu\n"
        "or in Wireshark: Analyze > Decode As..., RTAC Serial -> Modbus RTU.\n"
        "\n"
        "Exit codes: 0 when listening ended as asked (Ctrl-C included), 1 when the port went away\n"
        "or --rate auto found no setting, 2 for bad usage, 3 when the port could not be opened.\n");
}

void describeListen(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("rate"),
                 QStringLiteral("The line's rate in bit/s, or auto: listen at each standard rate, parity and stop bits "
                                "until frames pass their CRCs (default: -b, else 9600)."),
                 QStringLiteral("N|auto")});
    p.addOption({QStringLiteral("auto-seconds"),
                 QStringLiteral("With --rate auto: seconds to listen at each setting (default 2)."), QStringLiteral("s")});
    p.addOption({QStringLiteral("pcap"), QStringLiteral("Write every frame with its time and direction to a pcapng capture."),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("stats"), QStringLiteral("Print the stations' health every so many seconds (and at the end)."),
                 QStringLiteral("s")});
    p.addOption({QStringLiteral("plant"),
                 QStringLiteral("A plant file: the line's stations are the module's, held against their approved configurations."),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("line"), QStringLiteral("The plant's line (default: the one on -p's port)."), QStringLiteral("name")});
    p.addOption({QStringLiteral("duration"), QStringLiteral("Listen this many seconds, then end (default: until Ctrl-C)."),
                 QStringLiteral("s")});
    p.addOption({QStringLiteral("count"), QStringLiteral("End after this many frames."), QStringLiteral("n")});
}

Exit runListen(Context &c)
{
    if (c.options.ports.size() != 1) {
        c.error(c.options.ports.isEmpty() ? QStringLiteral("no port given: -p COM<n> or -p DEVICE (see 'rv42ctl ports')")
                                          : QStringLiteral("listen hears one port; %1 were given").arg(c.options.ports.size()));
        return BadUsage;
    }
    const port::Facts &portFacts = c.port();
    if (portFacts.number == 0) {
        c.error(noPortText(portFacts.text));
        return BadUsage;
    }
    if (portFacts.gateway()) {
        c.error(QStringLiteral("listen: a Modbus TCP gateway runs its line itself and passes on no other master's "
                               "frames; listen on a serial port on the line, or a device server's tcp:// port"));
        return BadUsage;
    }
    if (!c.parser.positionalArguments().mid(1).isEmpty()) {
        c.error(QStringLiteral("listen takes no arguments"));
        return BadUsage;
    }

    listen::Settings settings;
    settings.line = {c.options.line.baud, c.options.line.parity, c.options.line.stopBits};
    bool autoRate = false;
    if (c.parser.isSet(QStringLiteral("rate"))) {
        if (c.options.baudGiven) {
            c.error(QStringLiteral("--rate and -b name the same rate: give one"));
            return BadUsage;
        }
        const QString rate = c.parser.value(QStringLiteral("rate")).trimmed();
        bool ok = false;
        const int baud = rate.toInt(&ok);
        if (rate.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0)
            autoRate = true;
        else if (ok && baud > 0 && baud <= 4000000)
            settings.line.baud = baud;
        else {
            c.error(QStringLiteral("--rate takes a rate in bit/s or auto, not \"%1\"").arg(rate));
            return BadUsage;
        }
    }
    if (autoRate && (c.parser.isSet(QStringLiteral("parity")) || c.parser.isSet(QStringLiteral("stop-bits")))) {
        c.error(QStringLiteral("--rate auto finds the parity and stop bits too: leave out --parity and --stop-bits"));
        return BadUsage;
    }
    if (autoRate && portFacts.network()) {
        c.error(QStringLiteral("--rate auto: a device server holds the line settings; give the rate it runs at"));
        return BadUsage;
    }
    const auto statsSeconds = secondsOption(c, QStringLiteral("stats"), 0.1, 86400);
    const auto duration = secondsOption(c, QStringLiteral("duration"), 0.01, 31'536'000);
    const auto autoSeconds = c.parser.isSet(QStringLiteral("auto-seconds"))
                                 ? secondsOption(c, QStringLiteral("auto-seconds"), 0.1, 600)
                                 : std::optional<double>(2.0);
    if (!statsSeconds || !duration || !autoSeconds)
        return BadUsage;
    qint64 count = 0;
    if (c.parser.isSet(QStringLiteral("count"))) {
        bool ok = false;
        count = c.parser.value(QStringLiteral("count")).toLongLong(&ok);
        if (!ok || count < 1) {
            c.error(QStringLiteral("--count takes a whole number of frames, 1 or more"));
            return BadUsage;
        }
    }
    settings.responseTimeoutNs = qint64(c.options.timeoutMs > 0 ? c.options.timeoutMs : 1000) * 1'000'000;
    QHash<int, listen::Approved> approved;
    if (c.parser.isSet(QStringLiteral("line")) && !c.parser.isSet(QStringLiteral("plant"))) {
        c.error(QStringLiteral("--line names a line of the plant file: give --plant too"));
        return BadUsage;
    }
    if (c.parser.isSet(QStringLiteral("plant")) && !applyPlant(c, settings, approved))
        return BadUsage;

    // The capture is written as it goes and flushed after every read: what was heard stays in
    // the file whatever ends the program.
    std::unique_ptr<QFile> pcapFile;
    if (c.parser.isSet(QStringLiteral("pcap"))) {
        pcapFile = std::make_unique<QFile>(c.parser.value(QStringLiteral("pcap")));
        if (!pcapFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            c.error(QStringLiteral("cannot write %1: %2").arg(pcapFile->fileName(), pcapFile->errorString()));
            return BadUsage;
        }
    }

    if (portFacts.number <= 100)
        c.noteRefusedPortEntries();
    const QString where = portFacts.number <= 100 ? QStringLiteral("COM%1").arg(portFacts.number) : portFacts.device;

    // --rate auto: listen at each setting until frames pass their CRCs.
    if (autoRate) {
        const qint64 dwellMs = qint64(*autoSeconds * 1000);
        std::optional<port::Failure> firstFailure;
        const auto trial = [&](const listen::LineTiming &t) -> std::optional<listen::Trial> {
            ListenLine probe;
            const port::Failure f = probe.open(portFacts, {t.baud, t.parity, t.stopBits});
            if (!f.ok()) {
                if (!firstFailure)
                    firstFailure = f;
                return std::nullopt;
            }
            c.note(QStringLiteral("listening at %1 %2 ...").arg(t.baud).arg(listen::characterText(t)));
            listen::Settings s = settings;
            s.line = t;
            return listen::hear(
                s, [&probe](QByteArray &got, int waitMs) { return probe.read(got, waitMs); }, dwellMs, ReadWaitMs,
                [&] { return bool(interruptRequested); });
        };
        const listen::SearchResult found = listen::searchRate(trial, [] { return bool(interruptRequested); });
        if (interruptRequested)
            return Done;
        if (!found.found) {
            if (firstFailure && firstFailure->kind != port::Failure::Kind::BadRate
                && found.tried.size() == listen::searchOrder().size()) {
                c.error(QStringLiteral("cannot open %1: %2").arg(where, openFailureText(*firstFailure, 9600)));
                return PortFailed;
            }
            c.error(QStringLiteral("--rate auto: no frame passed its CRC at any of %1 settings (1200 to 115200 bit/s, "
                                   "no parity, even, odd) in %2 s each; is the adapter on the line (A and B the "
                                   "right way round), and is the master polling?")
                        .arg(listen::searchOrder().size())
                        .arg(*autoSeconds));
            return ModuleFailed;
        }
        settings.line = *found.found;
        c.note(QStringLiteral("the line runs at %1 bit/s, %2 parity, %3 (%4 %5)")
                   .arg(settings.line.baud)
                   .arg(settings.line.parity == 0 ? QStringLiteral("no") : settings.line.parity == 1 ? QStringLiteral("odd") : QStringLiteral("even"))
                   .arg(found.twoStopBitsDecode ? QStringLiteral("1 or 2 stop bits (a listener hears both alike)")
                                                : QStringLiteral("1 stop bit"))
                   .arg(settings.line.baud)
                   .arg(listen::characterText(settings.line)));
    }

    ListenLine line;
    const port::Failure opened = line.open(portFacts, {settings.line.baud, settings.line.parity, settings.line.stopBits});
    if (!opened.ok()) {
        c.error(QStringLiteral("cannot open %1: %2").arg(where, openFailureText(opened, settings.line.baud)));
        return PortFailed;
    }
    c.note(QStringLiteral("listening on %1 at %2 %3; nothing is sent").arg(where).arg(settings.line.baud).arg(listen::characterText(settings.line)));

    listen::Analyser analyser(settings);
    for (auto it = approved.cbegin(); it != approved.cend(); ++it)
        analyser.setApproved(it.key(), it.value());
    QElapsedTimer clock;
    clock.start();
    const qint64 epochOffset = epochNowNs();
    analyser.advance(0);
    Printer printer(c, analyser, epochOffset, settings.responseTimeoutNs);
    listen::CaptureWriter capture;
    if (pcapFile) {
        if (!capture.begin(pcapFile.get(), QStringLiteral("rv42ctl ") + QCoreApplication::applicationVersion(), where,
                           settings.line)) {
            c.error(QStringLiteral("cannot write %1: %2").arg(pcapFile->fileName(), capture.error()));
            return BadUsage;
        }
        printer.capture = &capture;
    }

    const qint64 statsNs = qint64(*statsSeconds * 1e9);
    const qint64 durationNs = qint64(*duration * 1e9);
    qint64 nextStats = statsNs;
    qint64 frames = 0;
    bool lost = false;
    while (!interruptRequested) {
        QByteArray got;
        const int n = line.read(got, ReadWaitMs);
        const qint64 now = clock.nsecsElapsed();
        if (n < 0) {
            lost = true;
            break;
        }
        if (n > 0)
            analyser.feed(got, now);
        else
            analyser.advance(now);
        frames += printer.print(analyser.takeEvents());
        if (pcapFile)
            pcapFile->flush();
        if ((count > 0 && frames >= count) || (durationNs > 0 && now >= durationNs))
            break;
        if (statsNs > 0 && now >= nextStats) {
            printStats(c, analyser.stats());
            nextStats += statsNs * std::max<qint64>(1, (now - nextStats) / statsNs + 1);
        }
    }
    line.close();
    analyser.finish(clock.nsecsElapsed());
    printer.print(analyser.takeEvents());
    if (pcapFile) {
        pcapFile->close();
        if (pcapFile->error() != QFileDevice::NoError && !printer.captureFailed)
            c.error(QStringLiteral("cannot write %1: %2").arg(pcapFile->fileName(), pcapFile->errorString()));
    }
    printStats(c, analyser.stats());
    if (lost) {
        c.error(QStringLiteral("the port went away"));
        return ModuleFailed;
    }
    return Done;
}

} // namespace cli
