#include "operatorinput.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <io.h>
#include <string>

namespace cli {

// The C library's read of a console returns the line as Enter is pressed, and its read of a pipe
// what was written into it, so fgetc has each line as soon as it is there. Windows ends a console
// read when Ctrl-C is pressed, while the handler sets `stop` on a thread of its own: an end of
// the input at a console waits a moment for that before it counts as the end (Ctrl-Z and Enter).
std::optional<QString> readOperatorLine(const std::atomic<bool> &stop, bool *ended)
{
    if (ended)
        *ended = false;
    std::string line;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (stop.load())
            return std::nullopt;
        if (c == EOF) {
            if (_isatty(_fileno(stdin))) {
                QElapsedTimer waited;
                waited.start();
                while (!stop.load() && waited.elapsed() < 500)
                    QThread::msleep(10);
                if (stop.load())
                    return std::nullopt;
            }
            if (!line.empty()) // a last line without its end
                return QString::fromLocal8Bit(line.c_str());
            if (ended)
                *ended = true;
            return std::nullopt;
        }
        if (c == '\n' || line.size() >= size_t(OperatorLineMax)) {
            if (c != '\n')
                std::ungetc(c, stdin); // the line is cut: this begins the next one
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return QString::fromLocal8Bit(line.c_str());
        }
        line.push_back(char(c));
    }
}

} // namespace cli
