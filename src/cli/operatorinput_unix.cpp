#include "operatorinput.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace cli {

// Read a byte at a time after poll() says one is there, so that a Ctrl-C (which the system may
// not let interrupt a read) is seen within a tenth of a second, and nothing is read ahead of the
// line that the next prompt would need.
std::optional<QString> readOperatorLine(const std::atomic<bool> &stop)
{
    QByteArray line;
    for (;;) {
        if (stop.load())
            return std::nullopt;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, 100);
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return line.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromLocal8Bit(line));
        if (c == '\n') {
            if (line.endsWith('\r'))
                line.chop(1);
            return QString::fromLocal8Bit(line);
        }
        line.append(c);
    }
}

} // namespace cli
