/*
 * Turns the bytes of a serial port into lines of text. What readLine() has read but not yet handed
 * out stays in m_pending from one call to the next, so a line that comes in pieces is joined and
 * two that come together are given out one by one. A new open(), the destructor and a port found
 * gone while reading all go through close(), which also empties m_pending.
 */
#include "instrumentline.h"

#include "sio.h"

#include <QDeadlineTimer>

#include <algorithm>

InstrumentLine::~InstrumentLine() { close(); }

port::Failure InstrumentLine::open(const QString &portText, qint32 baud)
{
    return open(port::fromText(portText), baud);
}

port::Failure InstrumentLine::open(const port::Facts &port, qint32 baud)
{
    // The former port is given up first, so a failed open leaves the line closed.
    close();
    if (port.number == 0)
        return {port::Failure::Kind::NotFound, {}, {}};
    port::Failure f = sio_openLine(port, {baud, 0, 1}, true);
    if (f.ok()) {
        m_port = port.number;
        m_open = true;
        m_pending.clear();
    }
    return f;
}

bool InstrumentLine::write(const QByteArray &bytes, QString *error)
{
    if (!m_open) {
        *error = QStringLiteral("the port is not open");
        return false;
    }
    // Anything but the full count is a failure, a short write included. The port stays open after
    // it.
    const int written = sio_write(m_port, bytes.constData(), int(bytes.size()));
    if (written == bytes.size())
        return true;
    const QString system = sio_writeErrorText(m_port);
    *error = written == SIO_NODEVICE ? QStringLiteral("the port went away")
             : written == SIO_WRITETIMEOUT ? QStringLiteral("the write did not finish in time")
                                           : QStringLiteral("the port did not take the write");
    if (!system.isEmpty())
        *error += QStringLiteral(" (%1)").arg(system);
    return false;
}

std::optional<QByteArray> InstrumentLine::readLine(int timeoutMs, QString *error)
{
    if (!m_open) {
        *error = QStringLiteral("the port is not open");
        return std::nullopt;
    }
    const QDeadlineTimer deadline{qint64(std::max(0, timeoutMs))};
    char buf[256];
    for (;;) {
        // With "1.5\r\n2.0" pending, the line feed is at 4: "1.5" is returned and "2.0" waits for
        // the next call.
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            return line;
        }
        // An instrument that sends without end is not answering a query.
        if (m_pending.size() > 4096) {
            *error = QStringLiteral("more than 4096 bytes without a line end");
            m_pending.clear();
            return std::nullopt;
        }
        const int n = sio_read(m_port, buf, int(sizeof buf));
        if (n > 0) {
            m_pending.append(buf, n);
            continue;
        }
        if (n == SIO_NODEVICE) {
            close();
            *error = QStringLiteral("the port went away");
            return std::nullopt;
        }
        // Tested after a read, so even a timeout of 0 takes in what has arrived. A part of a line
        // stays pending after the timeout, and the next call goes on with it.
        if (deadline.hasExpired()) {
            *error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
            return std::nullopt;
        }
        if (sio_waitRead(m_port, int(std::min<qint64>(deadline.remainingTime(), 50))) == SIO_NODEVICE) {
            close();
            *error = QStringLiteral("the port went away");
            return std::nullopt;
        }
    }
}

void InstrumentLine::discardInput()
{
    char buf[256];
    // Ends on an error as well as on 0; neither closes the port here.
    while (m_open && sio_read(m_port, buf, int(sizeof buf)) > 0) {
    }
    m_pending.clear();
}

void InstrumentLine::close()
{
    if (m_open)
        sio_close(m_port);
    m_open = false;
    m_pending.clear();
}
