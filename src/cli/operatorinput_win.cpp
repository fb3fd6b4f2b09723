#include "operatorinput.h"

#include <cstdio>
#include <string>

namespace cli {

// Windows ends a console read when Ctrl-C is pressed (the handler sets `stop` on its own thread).
std::optional<QString> readOperatorLine(const std::atomic<bool> &stop)
{
    std::string line;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (stop.load())
            return std::nullopt;
        if (c == EOF)
            return line.empty() ? std::nullopt : std::optional<QString>(QString::fromLocal8Bit(line.c_str()));
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return QString::fromLocal8Bit(line.c_str());
        }
        line.push_back(char(c));
    }
}

} // namespace cli
