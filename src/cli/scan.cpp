// scan: every module that answers, over ports, rates and station addresses.

#include "cli.h"

#include "cautocomm.h"
#include "sio.h"

#include <QElapsedTimer>

#include <cstdio>
#ifdef Q_OS_WIN
#include <io.h>
#define RV42_STDERR_IS_TERMINAL (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define RV42_STDERR_IS_TERMINAL (::isatty(STDERR_FILENO) == 1)
#endif

namespace cli {

namespace {

// "1-247", "1,5,17", "1-10,20": station addresses 1..247 in the order given, each once.
std::optional<QVector<int>> addressList(const QString &text)
{
    QVector<int> out;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = piece.trimmed().split(QLatin1Char('-'));
        bool ok1 = false, ok2 = true;
        const int lo = ends.value(0).toInt(&ok1);
        const int hi = ends.size() == 2 ? ends[1].toInt(&ok2) : lo;
        if (ends.size() > 2 || !ok1 || !ok2 || lo < 1 || hi > 247 || lo > hi)
            return std::nullopt;
        for (int a = lo; a <= hi; ++a)
            if (!out.contains(a))
                out.append(a);
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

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
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

QString duration(double seconds)
{
    if (seconds < 90)
        return QStringLiteral("%1 s").arg(qRound(seconds));
    return QStringLiteral("%1 min %2 s").arg(int(seconds) / 60).arg(int(seconds) % 60);
}

// Progress on stderr: a bar redrawn in place on a terminal, else a plain line per port and rate.
class Progress
{
public:
    Progress(QTextStream &err, qint64 total, double expectedSeconds)
        : m_err(err), m_total(total), m_terminal(RV42_STDERR_IS_TERMINAL)
    {
        m_clock.start();
        m_err << QStringLiteral("scanning: %1 tries, about %2\n").arg(total).arg(duration(expectedSeconds));
        m_err.flush();
    }
    void section(const QString &what, int tries, double seconds)
    {
        if (!m_terminal) {
            m_err << QStringLiteral("%1: %2 addresses, about %3\n").arg(what).arg(tries).arg(duration(seconds));
            m_err.flush();
        }
        m_what = what;
    }
    void step(int address)
    {
        ++m_done;
        if (!m_terminal || (m_clock.elapsed() - m_lastDraw < 100 && m_done < m_total))
            return;
        m_lastDraw = m_clock.elapsed();
        constexpr int width = 30;
        const int filled = int(width * m_done / std::max<qint64>(1, m_total));
        const double elapsed = m_clock.elapsed() / 1000.0;
        const double left = m_done > 0 ? elapsed * double(m_total - m_done) / double(m_done) : 0;
        m_err << QStringLiteral("\r[%1%2] %3/%4  %5 address %6  %7 left ")
                     .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                     .arg(m_done)
                     .arg(m_total)
                     .arg(m_what)
                     .arg(address)
                     .arg(duration(left));
        m_err.flush();
    }
    void end()
    {
        if (m_terminal) {
            m_err << "\n";
            m_err.flush();
        }
    }

private:
    QTextStream &m_err;
    qint64 m_total;
    qint64 m_done = 0;
    bool m_terminal;
    QElapsedTimer m_clock;
    qint64 m_lastDraw = -1000;
    QString m_what;
};

} // namespace

void describeScan(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("rates"),
                 QStringLiteral("Rates to try, comma-separated; a device server's port is tried at its own rate only "
                                "(default: -b when given, else the console's search "
                                "rates 300 to 115200)."),
                 QStringLiteral("list")});
    p.addOption({QStringLiteral("addresses"),
                 QStringLiteral("Station addresses to try: 1-247 (default), 1,5,17 or 1-10,20."), QStringLiteral("list")});
}

Exit runScan(Context &c)
{
    if (c.parser.positionalArguments().size() > 1) {
        c.error(QStringLiteral("scan takes no arguments; ports go with -p"));
        return BadUsage;
    }
    QVector<qint32> rates = cAutoComm::RateList();
    if (c.parser.isSet(QStringLiteral("rates"))) {
        const auto given = rateList(c.parser.value(QStringLiteral("rates")));
        if (!given) {
            c.error(QStringLiteral("--rates takes rates in bit/s, comma-separated"));
            return BadUsage;
        }
        rates = *given;
    } else if (c.options.baudGiven) {
        rates = {c.options.line.baud};
    }
    QVector<int> addresses;
    for (int a = 1; a <= 247; ++a)
        addresses.append(a);
    if (c.parser.isSet(QStringLiteral("addresses"))) {
        const auto given = addressList(c.parser.value(QStringLiteral("addresses")));
        if (!given) {
            c.error(QStringLiteral("--addresses takes station addresses 1 to 247: 1-247, 1,5,17 or 1-10,20"));
            return BadUsage;
        }
        addresses = *given;
    }
    QStringList ports = c.options.ports;
    if (ports.isEmpty()) {
        cComm comm;
        QVector<qint32> numbers;
        const qint32 count = comm.GetComPortList(numbers);
        for (int i = 0; i < count; ++i)
            ports.append(QStringLiteral("COM%1").arg(numbers[i]));
        if (ports.isEmpty()) {
            c.error(QStringLiteral("no port opens; give one with -p"));
            return PortFailed;
        }
    }
    struct Target
    {
        QString text; // as given, or COM<n>
        int number;
        bool network; // a device server: scanned at its own rate
    };
    QVector<Target> targets;
    for (const QString &portText : std::as_const(ports)) {
        const int number = portNumberFor(portText);
        if (number == 0) {
            c.error(noPortText(portText));
            return BadUsage;
        }
        targets.append({portText, number, sio_isNetwork(number)});
    }
    // A probe is a read of the identity; an absent station costs the whole time-out.
    if (!c.options.retriesGiven)
        c.master.setRetries(0);
    // The schedule: every try at an absent address waits out its time-out, then the gap.
    const auto perTryMs = [&c](qint32 rate) {
        master::LineSettings line = c.options.line;
        line.baud = rate;
        const int timeout = c.options.timeoutMs > 0 ? c.options.timeoutMs
                                                    : master::RtuMaster::derivedTimeoutMs(line, 8, 7);
        return (timeout + master::RtuMaster::interFrameGapMs(line)) * (1 + c.master.retries());
    };
    // A device server's port is scanned at its own rate: only the addresses are tried.
    const auto ratesOf = [&](const Target &t) { return t.network ? QVector<qint32>{c.options.line.baud} : rates; };
    double expected = 0;
    qint64 tries = 0;
    for (const Target &t : std::as_const(targets)) {
        for (qint32 rate : ratesOf(t)) {
            expected += addresses.size() * perTryMs(rate) / 1000.0;
            tries += addresses.size();
        }
    }

    Table found{{QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("baud"), QStringLiteral("address"),
                 QStringLiteral("id")},
                {}};
    Progress progress(c.err, tries, expected);
    bool interrupted = false;
    for (const Target &t : std::as_const(targets)) {
        const QString device = sio_device(t.number);
        for (qint32 rate : ratesOf(t)) {
            if (interruptRequested) {
                interrupted = true;
                break;
            }
            master::LineSettings line = c.options.line;
            line.baud = rate;
            c.master.close();
            const int result = c.master.open(t.number, line);
            if (result != cComm::Opened) {
                c.note(QStringLiteral("%1 at %2 bit/s: %3; skipped")
                           .arg(t.text)
                           .arg(rate)
                           .arg(openFailureText(result, c.master.lastOpenError(), device, rate)));
                for (int i = 0; i < addresses.size(); ++i)
                    progress.step(0);
                if (result != cComm::BadBaudrate)
                    break; // the port itself does not open: no rate will
                continue;
            }
            progress.section(t.network ? QStringLiteral("%1 (the server's rate)").arg(t.text)
                                       : QStringLiteral("%1 %2 bit/s").arg(t.text).arg(rate),
                             int(addresses.size()), addresses.size() * perTryMs(rate) / 1000.0);
            for (int address : std::as_const(addresses)) {
                const master::Result r = c.master.readRegisters(quint8(address), 0x03, module::regs::Identity, 1);
                progress.step(address);
                if (r.error == master::Error::Interrupted) {
                    interrupted = true;
                    break;
                }
                if (r.error == master::Error::PortGone) {
                    c.note(QStringLiteral("%1: the port went away").arg(t.text));
                    break;
                }
                if (r.ok() || r.error == master::Error::Exception) {
                    const QVector<quint16> regs = r.registers();
                    found.rows.append({t.text, device, t.network ? QVariant() : QVariant(rate), address,
                                       r.ok() && !regs.isEmpty() ? QVariant(int(regs[0]))
                                                                 : QVariant(master::errorText(r))});
                }
            }
            c.master.close();
            if (interrupted)
                break;
        }
        if (interrupted)
            break;
    }
    progress.end();
    printTable(c.out, found, c.options.format);
    if (interrupted) {
        c.error(QStringLiteral("scan interrupted"));
        return Interrupted;
    }
    if (found.rows.isEmpty()) {
        c.error(QStringLiteral("no module answered"));
        return ModuleFailed;
    }
    return Done;
}

} // namespace cli
