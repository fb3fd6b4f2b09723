// Opening a port at the PC's line settings, as the window's port object and the RTU master both
// do it.

#include "sio.h"

#include <cmath>

namespace {

// Library codes of the line settings.
constexpr int ParityOdd = 0x08, ParityEven = 0x18;
constexpr int TwoStopBits = 0x04;
constexpr int DataBits8 = 0x03;

bool configure(int port, int baudCode, int mode)
{
    if (sio_ioctl(port, baudCode, mode) != SIO_OK)
        return false;
    if (sio_flowctrl(port, 0) != SIO_OK)
        return false;
    if (sio_DTR(port, 1) != SIO_OK)
        return false;
    if (sio_RTS(port, 1) != SIO_OK)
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

int sio_lineMode(int parity, int stopBits)
{
    return (parity == 1 ? ParityOdd : parity == 2 ? ParityEven : 0) | (stopBits == 2 ? TwoStopBits : 0) | DataBits8;
}

port::Failure sio_openLine(int port, int baudCode, int mode, bool plain)
{
    if ((plain ? sio_openPlain(port) : sio_open(port)) == SIO_OK) {
        if (configure(port, baudCode, mode))
            return {};
        sio_close(port);
        return {port::Failure::Kind::Settings, port::deviceOf(port), {}};
    }
    const port::Failure failure = sio_failure(port);
    sio_close(port);
    return failure;
}
