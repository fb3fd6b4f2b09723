#include "operatorinput.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

// Waits in an event loop for standard input to have something, looking at `stop` ten times a
// second, so that a Ctrl-C (which the system lets a blocking read sleep through) ends the wait.
// Each time the input is readable it is read once, for what is there: a terminal gives the line
// that was typed, a pipe what was written into it. (A QFile on the descriptor reads on until it
// has the whole count or the end of the input, so a line typed at a terminal, or written into a
// pipe that stays open, would never be taken.) What came after the line end stays for the next
// line.
std::optional<QString> readOperatorLine(const std::atomic<bool> &stop, bool *ended)
{
    static QByteArray pending;
    static bool inputEnded = ::fcntl(STDIN_FILENO, F_GETFL) < 0; // no standard input at all
    if (ended)
        *ended = false;
    const auto takeLine = [&]() -> std::optional<QString> {
        const qsizetype end = pending.indexOf('\n');
        if (end < 0 && pending.size() < OperatorLineMax)
            return std::nullopt;
        QByteArray line = end < 0 ? pending.left(OperatorLineMax) : pending.left(end);
        pending.remove(0, end < 0 ? line.size() : end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        return QString::fromLocal8Bit(line);
    };
    if (auto line = takeLine())
        return line;
    if (!inputEnded && !stop.load()) {
        QEventLoop loop;
        QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            char chunk[OperatorLineMax];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                return; // nothing after all: wait on
            if (n <= 0) {
                // The end of the input (a pipe closed, Ctrl-D at a terminal), or a terminal gone.
                inputEnded = true;
                notifier.setEnabled(false);
                loop.quit();
                return;
            }
            pending.append(chunk, n);
            if (pending.contains('\n') || pending.size() >= OperatorLineMax)
                loop.quit();
        });
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (stop.load())
                loop.quit();
        });
        look.start(100);
        loop.exec();
    }
    if (stop.load())
        return std::nullopt;
    if (auto line = takeLine())
        return line;
    if (inputEnded && !pending.isEmpty()) // a last line without its end
        return QString::fromLocal8Bit(std::exchange(pending, QByteArray()));
    if (ended)
        *ended = inputEnded;
    return std::nullopt;
}

} // namespace cli
