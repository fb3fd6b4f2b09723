#pragma once
// A serial line to another instrument than the module (a reference meter on RS-232): a port named
// as rv42ctl names ports, at a rate, 8 data bits, no parity, one stop bit, without the direction
// control or the latency request of the module's line; lines of text out and in. Opened, used
// and closed on one thread.

#include "portfacts.h"

#include <QByteArray>
#include <QString>

#include <optional>

class InstrumentLine
{
public:
    InstrumentLine() = default;
    ~InstrumentLine();
    InstrumentLine(const InstrumentLine &) = delete;
    InstrumentLine &operator=(const InstrumentLine &) = delete;

    // Opens the port named by `portText` ("COM4", "/dev/ttyUSB1") at `baud`.
    port::Failure open(const QString &portText, qint32 baud);
    // Opens the port the facts name at `baud`, without looking it up again.
    port::Failure open(const port::Facts &port, qint32 baud);
    bool isOpen() const { return m_open; }
    // Writes `bytes` whole; false, with `error` saying why, when they did not go out.
    bool write(const QByteArray &bytes, QString *error);
    // The next line that comes within `timeoutMs`, without its line end (LF, or CR LF); nothing,
    // with `error` saying why: no whole line in time, or the port gone.
    std::optional<QByteArray> readLine(int timeoutMs, QString *error);
    // Drops what came unasked.
    void discardInput();
    void close();

private:
    int m_port = 0;
    bool m_open = false;
    QByteArray m_pending;
};
