#pragma once
// The serial side of the simulated gateway: a line inside the program, with no device. The
// gateway puts its requests on the line whole (Simulator::lineRequest()) and takes each reply
// from Simulator::replySent(); nothing goes out through the end. Paced, the line runs at the
// rate of the module each request is addressed to, as the gateway sets its UART for it.

#include "lineend.h"

namespace sim {

class GatewayLine : public LineEnd
{
public:
    using LineEnd::LineEnd;

    bool open(const LinkSettings &, QString *) override { return true; }
    void close() override {}
    QString path() const override { return {}; }
    void write(const QByteArray &, bool) override {}
    Pace pace() const override { return Pace::Station; }
    bool clientInProgram() const override { return true; }
};

} // namespace sim
