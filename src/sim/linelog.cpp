/*
 * Turns each event of the line into a JSON object and gets the lines to disk in batches. add()
 * only appends text to a buffer in memory; a timer that open() starts has flush() write the buffer
 * out every 100 ms, and the destructor writes what is left. Before open() has succeeded, add() and
 * flush() do nothing.
 */
#include "linelog.h"

#include "codec.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace sim {

namespace {

const char *kindName(LineEvent::Kind kind)
{
    switch (kind) {
    case LineEvent::Kind::Request: return "request";
    case LineEvent::Kind::Reply: return "reply";
    case LineEvent::Kind::Exception: return "exception";
    case LineEvent::Kind::Noise: return "noise";
    case LineEvent::Kind::Collision: return "collision";
    case LineEvent::Kind::Missing: return "missing";
    }
    return "";
}

} // namespace

LineLog::LineLog(QObject *parent) : QObject(parent)
{
    m_flush.setInterval(100);
    connect(&m_flush, &QTimer::timeout, this, &LineLog::flush);
}

LineLog::~LineLog()
{
    flush();
}

bool LineLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("cannot write the line log %1: %2").arg(path, m_file.errorString());
        return false;
    }
    m_flush.start();
    return true;
}

QByteArray LineLog::jsonLine(const LineEvent &e)
{
    QJsonObject o;
    o.insert(QStringLiteral("t_ns"), double(e.startNs));
    o.insert(QStringLiteral("end_ns"), double(e.endNs));
    o.insert(QStringLiteral("origin"), e.origin);
    if (e.station >= 0)
        o.insert(QStringLiteral("station"), e.station);
    o.insert(QStringLiteral("kind"), QLatin1String(kindName(e.kind)));
    if (e.kind != LineEvent::Kind::Missing) {
        o.insert(QStringLiteral("bytes"), codec::GetHEXString(e.bytes));
        // Four bytes are the shortest frame with a checksum (address, function, two of CRC); the
        // size test keeps anything shorter away from CheckCRC().
        o.insert(QStringLiteral("crc_ok"), e.bytes.size() >= 4 && codec::CheckCRC(e.bytes, int(e.bytes.size())));
        o.insert(QStringLiteral("baud"), e.baud);
    }
    if (e.request > 0)
        o.insert(e.answers ? QStringLiteral("answers") : QStringLiteral("request"), double(e.request));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void LineLog::add(const LineEvent &event)
{
    if (!m_file.isOpen() || m_full)
        return;
    const QByteArray line = jsonLine(event) + '\n';
    // Bytes still in memory count towards the limit too, so it holds between two flushes. Only the
    // closing line may go past it.
    if (m_written + m_pending.size() + line.size() > kMaxBytes) {
        m_pending += "{\"kind\":\"log-full\"}\n";
        m_full = true;
        return;
    }
    m_pending += line;
}

void LineLog::flush()
{
    if (m_pending.isEmpty() || !m_file.isOpen())
        return;
    m_written += m_file.write(m_pending);
    m_file.flush();
    m_pending.clear();
}

} // namespace sim
