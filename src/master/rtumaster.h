#pragma once
// A Modbus RTU master for programs: one request out, one checked reply back, taken as soon as
// its expected length is in (no 100 ms + 300 ms wait as in the window). Opens the port at its
// line settings as the window's port object does, through the same port map and serial stand-in.
// Blocks the calling thread while it waits; no event loop is needed.
//
//   master::RtuMaster m;
//   if (m.open(port::fromText("COM3"), {9600, 0, 1}).ok()) {
//       const auto r = m.readRegisters(1, 0x03, 0x001E, 6);
//       if (r.ok()) use(r.registers());
//   }

#include "linecontrol.h"
#include "portfacts.h"
#include "rtuframing.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <optional>

namespace master {

using port::Link;

// The PC side of the line (portfacts.h).
using LineSettings = port::LineSettings;

enum class Error {
    None,
    Timeout,     // no reply after the retries
    Exception,   // the module answered with an exception
    BadReply,    // only noise or a frame that does not answer the request came back
    PortGone,    // the device went away (adapter unplugged, connection dropped)
    WriteFailed, // the request could not be written
    NotOpen,
    Interrupted, // stopped on request (Ctrl-C)
    NoReplyAtUnit0, // a read to unit 0 through a gateway, which answers no broadcast: not sent
};

struct Result
{
    Error error = Error::None;
    int exceptionCode = 0;
    QByteArray reply; // the reply frame, CRC included
    QString detail;   // what was wrong with a bad reply; what came instead of an answer
    int attempts = 0;
    int foreignFrames = 0; // sound frames from other stations, passed over (all attempts)
    // A write to unit 0 through a gateway: the gateway passes it on to every module and answers
    // nothing, so it was sent once and no reply was awaited (`reply` is empty).
    bool sentOnly = false;

    bool ok() const { return error == Error::None; }
    // The registers of a read reply, high byte first on the wire.
    QVector<quint16> registers() const;
};

// One line of text for a failed result, in English: "no answer", "exception 02 (illegal data
// address)", "bad reply: 4 data bytes for 1 registers", "the port went away".
QString errorText(const Result &r);

// Exceptions a Modbus TCP gateway answers for the station behind it: it has no way to its serial
// line (0A), or the station did not answer on it (0B).
constexpr int GatewayPathUnavailable = 0x0A;
constexpr int GatewayTargetFailed = 0x0B;

// Whether a failed result ends the conversation with the station, so that no further request
// is sent to it: the port went away or is closed, Ctrl-C, a gateway's 0A or 0B (it says the
// station cannot be reached), or a gateway (`link`) that does not answer at all - a gateway
// answers every request, with the station's reply or its own exception, so its silence is its
// own.
bool endsConversation(const Result &r, Link link);

// What one exchange held the line for, as the master saw it: for whoever keeps account of a
// line's time (a plant round on a line that another master uses too).
struct Exchange
{
    int requestBytes = 0;
    int replyBytes = 0;    // what came back (the reply, an exception, noise); 0 for silence
    double elapsedMs = 0;  // from the request written to its reply taken, or to the time-out
};

class RtuMaster
{
public:
    enum class Direction { Sent, Received, Noise, Echo }; // Echo: the line's copy of the request, cut off
    using Trace = std::function<void(Direction, const QByteArray &)>;
    // Asked before each request goes out, with its length and its reply's expected length; it
    // may hold the request back. False stops it: nothing is sent (Interrupted).
    using Gate = std::function<bool(int requestBytes, int replyBytes)>;
    // Told after each request that went out what the exchange took.
    using ExchangeTrace = std::function<void(const Exchange &)>;
    // "send: ", "recv: ", "noise: ", "echo: ": how -v labels a frame.
    static const char *traceLabel(Direction d);

    RtuMaster();
    ~RtuMaster();
    RtuMaster(const RtuMaster &) = delete;
    RtuMaster &operator=(const RtuMaster &) = delete;

    // Opens the port the facts name at the line settings (sio_openLine, as the window's port
    // object opens it); ok() when it opened, else why not (also in failure()). A master that is
    // open already fails as Settings.
    port::Failure open(const port::Facts &port, const LineSettings &line);
    void close();
    bool isOpen() const { return m_open; }
    port::Failure failure() const { return m_failure; }
    int port() const { return m_facts.number; }
    // The port of the last open, as it was resolved then: a reopen needs no look-up.
    const port::Facts &facts() const { return m_facts; }
    // How the port reaches its line (as of the last open).
    Link link() const { return m_link; }
    // What opening the port did to its line beyond opening it (direction control, latency);
    // given once.
    SioOpenNote takeOpenNote();
    const LineSettings &line() const { return m_line; }

    // Response time-out in ms; 0 derives it for each request: the wire time of the request and
    // of its reply at the line's rate, plus ResponseMarginMs (and NetworkMarginMs on a serial
    // device server's tcp:// port, and GatewayMarginMs more on a gateway's mbtcp:// port).
    void setResponseTimeoutMs(int ms) { m_responseTimeoutMs = ms; }
    int responseTimeoutMs(int requestBytes, int replyBytes) const;
    // Further tries after a time-out or a bad reply (never after an exception).
    void setRetries(int n) { m_retries = n; }
    int retries() const { return m_retries; }
    void setTrace(Trace trace) { m_trace = std::move(trace); }
    void setGate(Gate gate) { m_gate = std::move(gate); }
    void setExchangeTrace(ExchangeTrace trace) { m_exchangeTrace = std::move(trace); }
    // What the transport does below the RTU frames (a gateway's MBAP frames), for ports opened
    // from now on.
    void setTransportTrace(SioTrace trace) { m_transportTrace = std::move(trace); }
    // A flag that, once set, stops the master (Ctrl-C, a page's 停止): no request is sent from
    // then on (Interrupted), and a request that is out is heard out for as long as its reply can
    // take on the line, so that the reply never reaches whoever uses the line next; a reply that
    // comes is the result, else Interrupted.
    void setInterrupt(const std::atomic<bool> *flag) { m_interrupt = flag; }

    // The time of one character on the line: start bit, 8 data bits, parity, stop bits.
    static double charTimeMs(const LineSettings &line);
    double charTimeMs() const { return charTimeMs(m_line); }
    // The silence kept between frames: 3.5 characters, and 1.75 ms above 19200 bit/s.
    static double interFrameGapMs(const LineSettings &line);
    double interFrameGapMs() const { return interFrameGapMs(m_line); }
    // The wire time of a request and its reply, the gap, and ResponseMarginMs; behind a
    // network device server NetworkMarginMs more, behind a gateway GatewayMarginMs on top.
    static int derivedTimeoutMs(const LineSettings &line, int requestBytes, int replyBytes, Link link = Link::Serial);

    static constexpr int ResponseMarginMs = 100;
    // Behind a serial device server a reply waits on more than the line: the server gathers the
    // request and the reply each until its line falls silent (its packing interval, commonly
    // 10 to 50 ms a direction), the network carries both (well under 1 ms on a quiet LAN, but
    // 50 to 300 ms at times over Wi-Fi, a VPN or a cellular router), and a loaded PC reads the
    // socket late. 400 ms more keeps a late reply from being taken for silence, and a retry
    // from colliding with it, while an absent station still costs only half a second a try.
    static constexpr int NetworkMarginMs = 400;
    // A gateway runs the line itself and answers a silent station with exception 0B once its own
    // serial time-out has passed, commonly 1 s (its setting). Waiting that long more lets the
    // gateway's answer arrive, whichever it is; a station that is there answers in the line's time.
    static constexpr int GatewayMarginMs = 1000;

    // `pdu` is the request after the station byte (function and data); the CRC is added here.
    // `retries` < 0 takes the master's setting.
    // Station 0 on a gateway's port (a broadcast, which a gateway passes on and answers with
    // nothing): a write (06, 10) is sent once and not waited for (Result::sentOnly); any other
    // request is not sent at all (Error::NoReplyAtUnit0). On a serial line or a device server the
    // modules answer broadcast address 0 themselves, and it is a station like any other.
    Result transact(quint8 station, const QByteArray &pdu, int retries = -1);
    Result readRegisters(quint8 station, quint8 function, quint16 first, quint16 count);
    Result writeRegister(quint8 station, quint16 address, quint16 value, int retries = -1);
    Result writeRegisters(quint8 station, quint16 first, const QVector<quint16> &values);

    // Bytes that arrived unasked and were dropped before a request.
    qint64 droppedBytes() const { return m_dropped; }

private:
    // One try, told to the exchange trace when the request went out.
    Result once(const QByteArray &request);
    Result tryOnce(const QByteArray &request);
    // Drops what came unasked and writes the request; false (with `r` saying why) when it could
    // not be written.
    bool send(const QByteArray &request, Result &r);
    // Learns whether the line echoes before a single-register write, whose reply is a copy of
    // itself, when the echo is learned (auto) and not known yet; nothing otherwise. Returns the
    // result of the read of the station address (0x001E) at the write's station that it sends
    // for that (PortGone and Interrupted end the write too).
    std::optional<Result> learnEchoBefore(const QByteArray &write);
    void keepGap();
    bool interrupted() const { return m_interrupt && m_interrupt->load(); }

    port::Facts m_facts;
    bool m_open = false;
    Link m_link = Link::Serial;
    port::Failure m_failure;
    LineSettings m_line;
    int m_responseTimeoutMs = 0;
    int m_retries = 2;
    Trace m_trace;
    Gate m_gate;
    ExchangeTrace m_exchangeTrace;
    qint64 m_writtenNs = -1; // when the request of the try under way was written, by m_clock
    SioTrace m_transportTrace;
    const std::atomic<bool> *m_interrupt = nullptr;
    QElapsedTimer m_clock;
    qint64 m_lastLineNs = -1; // when the line last carried a byte, by m_clock
    qint64 m_dropped = 0;
};

} // namespace master
