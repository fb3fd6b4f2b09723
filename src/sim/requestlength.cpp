/*
 * Works out a request's whole length from its function code and, for 0x10, its byte count.
 */
#include "requestlength.h"

namespace sim {

std::optional<qsizetype> requestLength(const QByteArray &start)
{
    if (start.size() < 2)
        return std::nullopt;
    switch (quint8(start.at(1))) {
    case 0x03:
    case 0x04:
    case 0x06:
        return 8;
    case 0x10:
        if (start.size() < 7)
            return std::nullopt;
        // Two registers: byte count 4, so 13 bytes.
        return 9 + quint8(start.at(6));
    default:
        return std::nullopt;
    }
}

} // namespace sim
