/*
 * Blocks until the terminal driver has transmitted everything written to it.
 */
#include "deviceend.h"

#include <QSerialPort>

#include <termios.h>

namespace sim {

void DeviceEnd::drain()
{
    tcdrain(m_port->handle());
}

} // namespace sim
