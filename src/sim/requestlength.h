#pragma once
// How long a request is, as the module tells from its first bytes.

#include <QByteArray>

#include <optional>

namespace sim {

// The length, CRC included, of the request that `start` begins, once enough of it is in to
// tell: 8 for the functions 03, 04 and 06, 9 + the byte count (byte 6) for 0x10. Nothing before
// that, and nothing for any other function: such a frame ends at the silence after it.
std::optional<qsizetype> requestLength(const QByteArray &start);

} // namespace sim
