#pragma once
// One end of the simulated line: where the client's bytes come in and the line's bytes go out.
// The line (Simulator) talks to its end through this alone and never asks which end it has;
// where ends differ in what the line must do, the end says so here (pace(), clientInProgram()).
//
// The ends: a new pseudo-terminal (PtyEnd), an existing serial device (DeviceEnd), a TCP device
// server (TcpEnd) and the serial side of the simulated gateway (GatewayLine). Each is made by one
// of Simulator's start functions.

#include "registerbank.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace sim {

// The rate and stop bits a client set on its side of the line, as an end may see them.
struct ClientLine
{
    int baud = 0; // 0: a rate the end cannot name
    bool twoStopBits = false;
};

class LineEnd : public QObject
{
    Q_OBJECT
public:
    // What a request's wire time follows on the paced line.
    enum class Pace {
        Client,  // the client's rate and stop bits where the end sees them (clientLine()), else
                 // the line's settings
        Uart,    // nothing: the end's own UART keeps the wire time, the line adds only the
                 // module's response time
        Station, // the settings of the module the request is addressed to, as a gateway sets
                 // its serial side for each request (the line's for address 0 or an absent one)
    };

    using QObject::QObject;

    // Opens the end with the line's settings; false, with the reason in `error`, when it
    // cannot. The end emits nothing before it is open.
    virtual bool open(const LinkSettings &link, QString *error) = 0;
    // Closes the end: what was on its way in or out is lost, and it emits nothing after.
    virtual void close() = 0;
    // What the client opens or connects to (empty where the client is inside the program).
    virtual QString path() const = 0;
    // Bytes for the client. `now`: they are due at once (a paced piece, a latency burst), not
    // at the next turn of the event loop. Bytes nobody takes are lost, as on an open line.
    virtual void write(const QByteArray &bytes, bool now) = 0;
    // The line's settings after a restart or link reset, once its last reply has gone out.
    virtual void setLink(const LinkSettings &) {}
    // The rate and stop bits the client set, where the end can see them; none elsewhere.
    virtual std::optional<ClientLine> clientLine() const { return std::nullopt; }
    virtual Pace pace() const { return Pace::Client; }
    // The client is inside the program (the gateway): it puts whole requests on the line
    // (Simulator::lineRequest()) and takes whole replies from Simulator::replySent(); no bytes
    // go out through the end, so the line has no echo and no adapter's latency.
    virtual bool clientInProgram() const { return false; }

signals:
    // Bytes from the client, as they came.
    void received(const QByteArray &bytes);
    // A client came: the line starts afresh. It left: what was on its way to it is lost.
    void clientCame();
    void clientLeft();
};

} // namespace sim
