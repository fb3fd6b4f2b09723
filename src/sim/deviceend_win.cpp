/*
 * Blocks until Windows has transmitted the output buffered for the port.
 */
#include "deviceend.h"

#include <QSerialPort>

#include <windows.h>

namespace sim {

void DeviceEnd::drain()
{
    FlushFileBuffers(m_port->handle());
}

} // namespace sim
