// Opening a port at the PC's line settings, as the window's port object, the RTU master and a
// meter's line do it, and the library's mode bits for those settings.

#include "sio.h"

#include "global.h"

#include <cmath>

namespace {

// Library codes of the line settings.
constexpr int ParityBits = 0x38, ParityOdd = 0x08, ParityEven = 0x18;
constexpr int TwoStopBits = 0x04;
constexpr int DataBits8 = 0x03;

bool configure(int port, int baudCode, int mode, bool rts = true)
{
    if (sio_ioctl(port, baudCode, mode) != SIO_OK)
        return false;
    if (sio_flowctrl(port, 0) != SIO_OK)
        return false;
    if (sio_DTR(port, 1) != SIO_OK)
        return false;
    if (sio_RTS(port, rts ? 1 : 0) != SIO_OK)
        return false;
    const long rate = sio_getbaud(port);
    long d = rate > 0 ? std::lround(1000.0 / double(rate)) : 0;
    if (d <= 0)
        d = 1;
    d *= 3;
    if (d < 100)
        d = 100;
    sio_SetWriteTimeouts(port, (unsigned long)d);
    return true;
}

} // namespace

int sio_lineMode(const port::LineSettings &line)
{
    return (line.parity == 1 ? ParityOdd : line.parity == 2 ? ParityEven : 0) | (line.stopBits == 2 ? TwoStopBits : 0)
           | DataBits8;
}

std::optional<port::LineSettings> sio_modeLine(int mode)
{
    const int parityBits = mode & ParityBits;
    if (parityBits != 0 && parityBits != ParityOdd && parityBits != ParityEven)
        return std::nullopt;
    if ((mode & DataBits8) != DataBits8)
        return std::nullopt; // only 8 data bits are used
    port::LineSettings line;
    line.parity = parityBits == ParityOdd ? 1 : parityBits == ParityEven ? 2 : 0;
    line.stopBits = (mode & TwoStopBits) != 0 ? 2 : 1;
    return line;
}

port::Failure sio_openLine(const port::Facts &port, const port::LineSettings &line, bool plain)
{
    Global::InitLineTables();
    const qint16 baudCode = Global::GetBaudCode(line.baud);
    if (baudCode == -1)
        return {port::Failure::Kind::BadRate, {}, {}};
    if (sio_openFacts(port, plain) == SIO_OK) {
        if (configure(port.number, baudCode, sio_lineMode(line)))
            return {};
        sio_close(port.number);
        return {port::Failure::Kind::Settings, port.device, {}};
    }
    const port::Failure failure = sio_failure(port.number);
    sio_close(port.number);
    return failure;
}

port::Failure sio_openListener(const port::Facts &port, const port::LineSettings &line)
{
    Global::InitLineTables();
    const qint16 baudCode = Global::GetBaudCode(line.baud);
    if (baudCode == -1)
        return {port::Failure::Kind::BadRate, {}, {}};
    if (sio_openListening(port) == SIO_OK) {
        if (configure(port.number, baudCode, sio_lineMode(line), false))
            return {};
        sio_close(port.number);
        return {port::Failure::Kind::Settings, port.device, {}};
    }
    const port::Failure failure = sio_failure(port.number);
    sio_close(port.number);
    return failure;
}
