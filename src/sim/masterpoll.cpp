/*
 * Polls stations on a simulated serial line as a Modbus master, with an optional register write
 * mixed in, and parses the command-line texts that configure both. start() arms the send timer,
 * and trySend() waits until the line allows a frame, then sends one and starts the timeout. Either
 * a matching reply or that timeout leads to finished(), which counts the request, decides whether
 * a write comes next and arms the send timer again. The next request therefore waits for the
 * current one to end, even when the period is shorter.
 */
#include "masterpoll.h"

#include "codec.h"

#include <QStringList>

namespace sim {

namespace {

// Text with a 0x prefix is read as hex, the rest as decimal. Empty text, trailing characters,
// overflow and values above most all give nullopt.
std::optional<uint> number(const QString &text, uint most)
{
    bool ok = false;
    const QString t = text.trimmed();
    const uint v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toUInt(&ok, 16) : t.toUInt(&ok, 10);
    if (!ok || v > most)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<MasterPoll::Options> MasterPoll::parsePoll(const QString &text, QString *error)
{
    const auto refuse = [&](const QString &why) {
        *error = QStringLiteral("--master-poll takes STATIONS:FUNCTION:START:COUNT@PERIOD, such as 1,5:03:0x0000:8@100ms (%1), not \"%2\"")
                     .arg(why, text);
        return std::nullopt;
    };
    // Without an @, left(-1) keeps the whole text, so splitting before the check on at is
    // harmless.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    const QStringList parts = text.left(at).split(QLatin1Char(':'));
    if (at < 0 || parts.size() != 4)
        return refuse(QStringLiteral("four fields and a period"));
    Options o;
    for (const QString &s : parts[0].split(QLatin1Char(','))) {
        const auto v = number(s, 247);
        if (!v || *v < 1)
            return refuse(QStringLiteral("stations 1 to 247"));
        o.stations.append(quint8(*v));
    }
    // The prefix forces hex: "10" becomes 0x10, not ten.
    const auto function = number(QStringLiteral("0x") + parts[1].trimmed(), 0xFF);
    if (!function || (*function != 3 && *function != 4 && *function != 0x10))
        return refuse(QStringLiteral("function 03, 04 or 10"));
    o.function = quint8(*function);
    const auto start = number(parts[2], 0xFFFF);
    const auto count = number(parts[3], 125);
    if (!start || !count || *count < 1 || (o.function == 0x10 && *count > 123))
        return refuse(QStringLiteral("a register 0 to 0xFFFF, a count 1 to 125 (to 123 for 10)"));
    o.start = quint16(*start);
    o.count = quint16(*count);
    QString period = text.mid(at + 1).trimmed();
    // A bare number counts as milliseconds. "ms" has to be tested first, since "100ms" also ends
    // in "s".
    int scale = 1;
    if (period.endsWith(QLatin1String("ms")))
        period.chop(2);
    else if (period.endsWith(QLatin1Char('s')))
        period.chop(1), scale = 1000;
    // Capping before scaling keeps the product within 32 bits: 3,600,000 * 1000 is still below
    // 2^32.
    const auto ms = number(period, 3'600'000);
    if (!ms || (*ms != 0 && *ms * scale < 10) || *ms * scale > 3'600'000)
        return refuse(QStringLiteral("a period of 10 ms to 3600 s, or 0: back to back"));
    o.periodMs = int(*ms * scale);
    // A 100 ms period still waits 500 ms for a reply; a 2 s period waits 2000 ms.
    o.timeoutMs = std::max(500, o.periodMs);
    return o;
}

std::optional<MasterPoll::Write> MasterPoll::parseWrite(const QString &text, QString *error)
{
    const auto refuse = [&] {
        *error = QStringLiteral("--master-write takes STATION:REGISTER:VALUE@after=N or @every=N, such as "
                                "5:0x0100:2@after=10, not \"%1\"").arg(text);
        return std::nullopt;
    };
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    const QStringList parts = text.left(at).split(QLatin1Char(':'));
    const QString when = text.mid(at + 1).trimmed();
    if (at < 0 || parts.size() != 3 || !(when.startsWith(QLatin1String("after=")) || when.startsWith(QLatin1String("every="))))
        return refuse();
    const auto station = number(parts[0], 247);
    const auto reg = number(parts[1], 0xFFFF);
    const auto value = number(parts[2], 0xFFFF);
    // "after=" and "every=" are both six characters long, so one offset serves both.
    const auto polls = number(when.mid(6), 1'000'000);
    if (!station || *station < 1 || !reg || !value || !polls || *polls < 1)
        return refuse();
    return Write{quint8(*station), quint16(*reg), quint16(*value), int(*polls), when.startsWith(QLatin1String("every="))};
}

MasterPoll::MasterPoll(Simulator &line, const Options &options, QObject *parent)
    : QObject(parent), m_line(line), m_options(options), m_random(options.seed)
{
    m_send.setSingleShot(true);
    m_send.setTimerType(Qt::PreciseTimer);
    connect(&m_send, &QTimer::timeout, this, &MasterPoll::trySend);
    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        // A slot on sent() may call stop() before trySend() arms this timer; the expiry then has
        // no request to end.
        if (!m_busy)
            return;
        emit timedOut(m_station);
        finished();
    });
    connect(&m_line, &Simulator::replyTo, this, &MasterPoll::replied);
}

void MasterPoll::start()
{
    if (m_options.stations.isEmpty())
        return;
    m_nextAtNs = m_line.elapsedNs();
    m_send.start(0);
}

// Clearing m_busy makes replied() ignore an answer that is still on its way. The station rotation
// and poll count are kept for a later start().
void MasterPoll::stop()
{
    m_send.stop();
    m_timeout.stop();
    m_busy = false;
}

void MasterPoll::trySend()
{
    const qint64 now = m_line.elapsedNs();
    // After the period, and after the silence that ends every frame on the line before it.
    const qint64 quiet = m_line.lineQuietNs() + qint64((m_soon ? 1.5 : 3.5) * m_line.lineCharNs());
    // A short gap drops the period as well as shortening the silence from 3.5 to 1.5 character
    // times.
    const qint64 earliest = std::max(m_soon ? 0 : m_nextAtNs, quiet);
    if (now < earliest) {
        // Rounds up to whole milliseconds: 2,300,000 ns left gives 3 ms. Rounding down would wake
        // too early and spin on a zero timer for the last fraction.
        m_send.start(int((earliest - now + 999'999) / 1'000'000));
        return;
    }
    const auto word = [](QByteArray &b, quint16 w) {
        b.append(char(w >> 8));
        b.append(char(w & 0xFF));
    };
    QByteArray body;
    // The write takes a turn of its own without advancing m_next, so no station loses its poll.
    if (m_writeDue) {
        const Write &w = *m_options.write;
        body.append(char(w.station));
        body.append(char(0x06));
        word(body, w.reg);
        word(body, w.value);
        m_writeDue = false;
        m_writeDone = true;
    } else {
        body.append(char(m_options.stations[m_next]));
        body.append(char(m_options.function));
        word(body, m_options.start);
        word(body, m_options.count);
        if (m_options.function == 0x10) {
            // A write of that many zero registers: the longest frames a master sends.
            body.append(char(2 * m_options.count));
            body.append(QByteArray(2 * m_options.count, '\0'));
        }
        m_next = (m_next + 1) % int(m_options.stations.size());
    }
    const QByteArray frame = codec::withCrc(body);
    m_station = quint8(frame.at(0));
    m_soon = false;
    m_busy = true;
    // Counted from this send, not from the reply. After an overrun the next poll goes out as soon
    // as the line is quiet, with no burst to catch up.
    m_nextAtNs = now + qint64(m_options.periodMs) * 1'000'000;
    // With an id of 0, replied() matches nothing and the timeout ends the request.
    m_waiting = m_line.masterRequest(frame);
    emit sent(frame, m_waiting);
    m_timeout.start(m_options.timeoutMs);
}

void MasterPoll::replied(quint64 request, const QByteArray &)
{
    if (!m_busy || m_waiting == 0 || request != m_waiting)
        return;
    m_timeout.stop();
    // shortGap is a probability per reply: 0.1 hurries about one following request in ten.
    // Timeouts never lead to a short gap.
    if (m_options.shortGap > 0 && m_random.generateDouble() < m_options.shortGap) {
        m_soon = true;
        emit shortGap();
    }
    finished();
}

void MasterPoll::finished()
{
    m_busy = false;
    m_waiting = 0;
    // Writes and timeouts count too. With every=5 the write falls due after request 5 and is
    // itself number 6, so four ordinary polls follow before the next one at 10. With after=10 it
    // goes out once, after the tenth.
    ++m_polls;
    if (m_options.write && !m_writeDue) {
        const Write &w = *m_options.write;
        m_writeDue = w.every ? m_polls % w.polls == 0 : (!m_writeDone && m_polls == w.polls);
    }
    m_send.start(0);
}

} // namespace sim
