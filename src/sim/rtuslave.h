#pragma once
// Modbus RTU slave of the simulated module: one request frame in, one reply frame (or none) out.
// Pure: the frame has already been cut from the line by its silence gap.

#include "registerbank.h"

#include <QByteArray>
#include <optional>

namespace sim {

class RtuSlave
{
public:
    explicit RtuSlave(RegisterBank &bank) : m_bank(bank) {}

    // The reply to `frame`, CRC included, or nothing when the module stays silent: a frame
    // shorter than 4 bytes, a bad CRC, another station's address, a request of a known
    // function whose length does not fit it, or any frame while the module restarts (it is
    // not carried out then). Functions 03, 04, 06 and 10 are served; the module answers its
    // own address and address 0, and the reply carries the request's address byte. Exceptions: 01 unknown function, 02 a register of the range not present
    // (or read-only for a write), 03 bad quantity or byte count, or a refused value.
    std::optional<QByteArray> handle(const QByteArray &frame);

private:
    RegisterBank &m_bank;
};

} // namespace sim
