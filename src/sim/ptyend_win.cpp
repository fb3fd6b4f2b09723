#include "ptyend.h"

// Windows has no pseudo-terminals: the module is served on a serial port (one end of a
// null-modem pair), over TCP or behind the gateway instead.

namespace sim {

PtyEnd::PtyEnd(QObject *parent) : LineEnd(parent) {}

PtyEnd::~PtyEnd() = default;

bool PtyEnd::open(const LinkSettings &, QString *error)
{
    *error = QStringLiteral("this system has no pseudo-terminals: serve a serial port (--device COMn, "
                            "one end of a null-modem pair), TCP (--tcp HOST:PORT) or a Modbus TCP gateway "
                            "(--modbus-tcp HOST:PORT)");
    return false;
}

void PtyEnd::close() {}

void PtyEnd::write(const QByteArray &, bool) {}

std::optional<ClientLine> PtyEnd::clientLine() const
{
    return std::nullopt;
}

std::optional<wire::UartListener> PtyEnd::listener() const
{
    return std::nullopt;
}

bool PtyEnd::hasClient()
{
    return false;
}

} // namespace sim
