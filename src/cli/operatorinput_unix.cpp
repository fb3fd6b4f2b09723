#include "operatorinput.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

namespace cli {

// Waits in an event loop for standard input to have something, looking at `stop` ten times a
// second, so that a Ctrl-C (which the system lets a blocking read sleep through) ends the wait.
// What came after the line end stays for the next line.
std::optional<QString> readOperatorLine(const std::atomic<bool> &stop)
{
    static QByteArray pending;
    static bool ended = false;
    static QFile in;
    if (!in.isOpen() && !in.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const auto takeLine = [&]() -> std::optional<QString> {
        const qsizetype end = pending.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        return QString::fromLocal8Bit(line);
    };
    if (auto line = takeLine())
        return line;
    if (!ended) {
        QEventLoop loop;
        QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            const QByteArray chunk = in.read(4096);
            if (chunk.isEmpty()) {
                ended = true; // the end of the input
                loop.quit();
                return;
            }
            pending += chunk;
            if (pending.contains('\n'))
                loop.quit();
        });
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (stop.load())
                loop.quit();
        });
        look.start(100);
        if (!stop.load())
            loop.exec();
    }
    if (stop.load())
        return std::nullopt;
    if (auto line = takeLine())
        return line;
    if (ended && !pending.isEmpty()) // a last line without its end
        return QString::fromLocal8Bit(std::exchange(pending, QByteArray()));
    return std::nullopt;
}

} // namespace cli
