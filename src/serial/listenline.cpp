/*
 * Keeps one listening port and passes its bytes on as they come, without cutting them into frames.
 * Once read() finds the port gone it closes the line, and later reads give -1 until open()
 * succeeds again.
 */
#include "listenline.h"

#include "sio.h"

ListenLine::~ListenLine() { close(); }

port::Failure ListenLine::open(const port::Facts &port, const port::LineSettings &line)
{
    close();
    if (port.number == 0)
        return {port::Failure::Kind::NotFound, {}, {}};
    const port::Failure f = sio_openListener(port, line);
    if (f.ok()) {
        m_port = port.number;
        m_open = true;
    }
    return f;
}

int ListenLine::read(QByteArray &into, int timeoutMs)
{
    if (!m_open)
        return -1;
    char buf[4096];
    // Bytes already there are taken without waiting; timeoutMs is spent only when there are none.
    int n = sio_read(m_port, buf, int(sizeof buf));
    if (n == 0) {
        const int waited = sio_waitRead(m_port, timeoutMs);
        if (waited == SIO_NODEVICE) {
            close();
            return -1;
        }
        n = waited > 0 ? sio_read(m_port, buf, int(sizeof buf)) : 0;
    }
    if (n < 0) {
        close();
        return -1;
    }
    into.append(buf, n);
    return n;
}

void ListenLine::close()
{
    if (m_open)
        sio_close(m_port);
    m_open = false;
}
