#pragma once
// A line listened to and never sent on: a second adapter on an RS-485 line that hears the
// master's requests and the stations' replies without taking part. It has no call that writes:
// it opens the port (sio_openListener: RTS down, no direction control, no flush that writes, no
// break), reads, and closes. Opened, used and closed on one thread.

#include "portfacts.h"

#include <QByteArray>

class ListenLine
{
public:
    ListenLine() = default;
    ~ListenLine();
    ListenLine(const ListenLine &) = delete;
    ListenLine &operator=(const ListenLine &) = delete;

    // Opens the port the facts name at the line settings; ok() when it opened, else why not.
    port::Failure open(const port::Facts &port, const port::LineSettings &line);
    bool isOpen() const { return m_open; }
    // Waits up to timeoutMs for bytes and appends what came to `into`: the count (0: none came),
    // or -1 once the port has gone (the adapter unplugged, the peer closed).
    int read(QByteArray &into, int timeoutMs);
    void close();

private:
    int m_port = 0;
    bool m_open = false;
};
