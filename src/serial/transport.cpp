/*
 * Blocking write shared by transports that send over a Qt stream.
 */
#include "transport.h"

#include <QDeadlineTimer>
#include <QIODevice>

int Transport::writeAll(QIODevice &io, const char *buf, int len, unsigned long timeoutMs)
{
    if (io.write(buf, len) != len)
        return -1;
    // One deadline covers all rounds, so partial progress does not restart the time-out.
    const QDeadlineTimer deadline{qint64(timeoutMs)};
    while (io.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !io.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    return io.bytesToWrite() > 0 ? -2 : 0;
}
