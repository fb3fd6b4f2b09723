#include "operatorinput.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace cli {

// Waits in an event loop for standard input to have something, looking at `stop` ten times a
// second, so that a Ctrl-C (which the system lets a blocking read sleep through) ends the wait.
// Each time the input is readable one byte is read, a byte that is there: an unbuffered QFile
// reads on until it has the whole count asked or the end of the input, so a larger read would
// wait for more than the line typed at a terminal, or written into a pipe that stays open. What
// comes after the line end stays in the input for the next line.
std::optional<QString> readOperatorLine(const std::atomic<bool> &stop, bool *ended)
{
    static QByteArray pending;
    static QFile in;
    static bool inputEnded = ::fcntl(STDIN_FILENO, F_GETFL) < 0 // no standard input at all
                             || !in.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered);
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
            char c = 0;
            const qint64 n = in.read(&c, 1);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return; // nothing after all: wait on
            if (n <= 0) {
                // The end of the input (a pipe closed, Ctrl-D at a terminal), or a terminal gone.
                inputEnded = true;
                notifier.setEnabled(false);
                loop.quit();
                return;
            }
            pending.append(c);
            if (c == '\n' || pending.size() >= OperatorLineMax)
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
