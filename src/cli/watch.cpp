// watch: timestamped rows of readings at an interval, for logging.

#include "cli.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cmath>

namespace cli {

// Also called while run() is still looking for the command, so it may only describe arguments and
// must not act on them. The interval has its default in the parser and can be read without asking
// whether it was given; the count has none, so runWatch() has to ask.
void describeWatch(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("name"),
                            QStringLiteral("Parameters to read (default: temperature and in1..in8.reading); a "
                                           "trailing * matches a prefix."),
                            QStringLiteral("[NAME...]"));
    p.addOption({QStringLiteral("interval"),
                 QStringLiteral("Seconds from one row to the next (default 1); a row never starts before the "
                                "previous one is read."),
                 QStringLiteral("s"), QStringLiteral("1")});
    p.addOption({QStringLiteral("count"), QStringLiteral("Rows to print, then end (default: until Ctrl-C)."),
                 QStringLiteral("n")});
}

// Checks names, interval and count before the port is opened, then prints one row per round until
// the count is reached, Ctrl-C comes or the connection is lost. A failed read alone does not end
// it.
Exit runWatch(Context &c)
{
    // Position 0 holds the command's own name.
    QStringList names = c.parser.positionalArguments().mid(1);
    if (names.isEmpty()) {
        names.append(QStringLiteral("temperature"));
        names.append(QStringLiteral("in*.reading"));
    }
    QVector<const module::Parameter *> params;
    for (const QString &name : std::as_const(names)) {
        // The star stands in the middle here, which parametersNamed() would take as a plain name,
        // so this pattern is expanded by hand from in1.reading up to the number of input channels.
        if (name == QLatin1String("in*.reading")) {
            for (int n = 1; n <= module::regs::InputChannels; ++n)
                params.append(module::findParameter(QStringLiteral("in%1.reading").arg(n)));
            continue;
        }
        const auto named = parametersNamed(c, {name});
        if (!named)
            return BadUsage;
        // parametersNamed() sees one name per call and cannot know of earlier ones, so repeats
        // across names are dropped here.
        for (const auto *p : *named)
            if (!params.contains(p))
                params.append(p);
    }
    bool ok = false;
    const double interval = c.parser.value(QStringLiteral("interval")).toDouble(&ok);
    if (!ok || !std::isfinite(interval) || interval < 0.01 || interval > 86400) {
        c.error(QStringLiteral("--interval takes seconds from 0.01 to 86400"));
        return BadUsage;
    }
    // 0 stands for no limit, which is why a given count has to be at least 1.
    qint64 count = 0;
    if (c.parser.isSet(QStringLiteral("count"))) {
        count = c.parser.value(QStringLiteral("count")).toLongLong(&ok);
        if (!ok || count < 1) {
            c.error(QStringLiteral("--count takes a whole number of rows, 1 or more"));
            return BadUsage;
        }
    }
    if (c.gatewayBroadcast())
        return c.refuseGatewayBroadcast(QStringLiteral("watch"),
                                        QStringLiteral("a read needs a reply: give a station's address"));
    if (const Exit e = c.openPort(); e != Done)
        return e;

    QStringList columns{QStringLiteral("time")};
    for (const auto *p : std::as_const(params))
        columns.append(p->name);
    QVector<int> widths;
    // Rows are printed as they are read, so widths cannot follow the data. The time needs 29
    // columns: 10 for the date, 1 for the T, 12 for the time with milliseconds and 6 for the
    // offset.
    for (const QString &col : std::as_const(columns))
        widths.append(std::max(displayWidth(col), col == QLatin1String("time") ? 29 : 8));
    const auto textRow = [&widths](const QStringList &cells) {
        QString line;
        for (int i = 0; i < cells.size(); ++i)
            line += i + 1 < cells.size() ? padded(cells[i], widths[i] + 2) : cells[i];
        return line.trimmed();
    };
    // JSON has no header; each row is an object of its own that names its values.
    if (c.options.format == Format::Csv)
        c.out << csvLine(QVariantList(columns.cbegin(), columns.cend())) << "\r\n";
    else if (c.options.format == Format::Text)
        c.out << textRow(columns) << "\n";
    c.out.flush();

    QElapsedTimer clock;
    clock.start();
    Exit code = Done;
    // At an interval of 1 s, if row 1 runs from 1000 to 3500 ms, rows 2 and 3, due at 2000 and
    // 3000, follow at once, and row 4 waits for 4000 if they were quick. Delays do not add up.
    for (qint64 row = 0; count == 0 || row < count; ++row) {
        // Rows keep to the schedule from the start; one that took longer goes at once.
        const qint64 due = qint64(std::llround(row * interval * 1000.0));
        while (clock.elapsed() < due && !interruptRequested)
            QThread::msleep(quint64(std::min<qint64>(due - clock.elapsed(), 50)));
        if (interruptRequested)
            break;
        // Taken before the read, so it marks the start of the row. Converting to a fixed offset
        // makes the ISO text carry it, which keeps rows distinct when the clocks change.
        const QString time = QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                 .toString(Qt::ISODateWithMs);
        const QVector<ReadValue> values = readParameters(c.master, c.station(), params);
        // A row cut short by Ctrl-C is dropped, not printed with gaps.
        if (interruptRequested)
            break;
        QStringList cells{time};
        QJsonObject json{{QStringLiteral("time"), time}};
        bool lost = false;
        std::optional<master::Result> ended; // a gateway's 0A or 0B, or its silence
        for (const ReadValue &v : values) {
            const QString text = valueText(v, c.options.unit);
            cells.append(text);
            json.insert(v.parameter->name, text);
            if (!v.result.ok()) {
                // Keeps the highest code so far, so one failed read shows in the exit code even if
                // later rows succeed.
                code = std::max(code, exitFor(v.result));
                lost = lost || v.result.error == master::Error::PortGone;
                if (!ended && endsCommand(c, v.result) && v.result.error != master::Error::Interrupted)
                    ended = v.result;
            }
        }
        // The row goes out before a lost connection ends the command, so the values read so far
        // stay in the log.
        if (c.options.format == Format::Csv)
            c.out << csvLine(QVariantList(cells.cbegin(), cells.cend())) << "\r\n";
        else if (c.options.format == Format::Json)
            c.out << QJsonDocument(json).toJson(QJsonDocument::Compact) << "\n";
        else
            c.out << textRow(cells) << "\n";
        c.out.flush();
        // Tested before the general case, because a vanished port has its own message.
        if (lost) {
            c.error(QStringLiteral("the port went away"));
            return ModuleFailed;
        }
        if (ended) {
            c.error(master::errorText(*ended));
            return ModuleFailed;
        }
        if (interruptRequested)
            break;
    }
    // Ctrl-C is how an open-ended watch ends.
    return code == Interrupted ? Done : code;
}

} // namespace cli
