#pragma once
// Finding the modules on RS-485 lines: the work behind `rv42ctl scan` and the window's module
// list, done once for both.
//
// The module answers a read sent to the broadcast address 0. So at each rate one broadcast read
// of the station-address register tells whether anything listens there:
//   - silence: no module at that rate;
//   - a sound reply: one module, whose address is the register's value; one addressed read of
//     its identity confirms it;
//   - noise or a frame whose CRC fails: several modules answered at once and their replies
//     collided; then every address is asked at that rate (a sweep).
// A line that also carries devices that never answer broadcast is scanned with `sweep`, which
// asks every address at every rate.
//
// Ports are scanned at the same time, one thread each; the report lists them in the order given,
// as if they had been scanned one after another. A device server's tcp:// port is scanned once,
// at the rate of `line` (the server holds the line's own), not at every rate; so is a Modbus TCP
// gateway's mbtcp:// port, whose addresses are all asked (a gateway answers no broadcast), a
// station that its gateway reports silent (exception 0B) counting as absent.
//
//   scan::Settings s;
//   s.rates = {9600, 19200};
//   const auto reports = scan::scanPorts({port::fromText("COM1"), port::fromText("/dev/ttyUSB1")}, s);

#include "rtumaster.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <optional>

namespace scan {

// A port to scan, as the port facts name it (port::fromText for -p text or a list entry).
using Port = port::Facts;

struct Settings
{
    QVector<qint32> rates;  // the rates to try on a serial port
    QVector<int> addresses; // the addresses a sweep asks, 1..247
    master::LineSettings line; // parity and stop bits; the rate of a device server's port
    int timeoutMs = 0;         // a reply's time-out; 0 derives it from the rate, as the master does
    int probeRetries = 0;      // further broadcast reads at a rate where the first met silence
    int silenceRetries = 0;    // further tries at an address that stayed silent
    int badReplyRetries = 2;   // further tries at an address that answered with noise
    bool sweep = false;        // ask every address at every rate; no broadcast
};

struct Module
{
    qint32 baud = 0; // the rate it answered at; for a device server the rate set for timing
    int address = 0;
    std::optional<quint16> identity;
    QString problem;    // an exception reply to the identity read, in the master's words
    double replyMs = 0; // from the request written to the reply taken
};

// What happened at one rate of one port.
struct RateReport
{
    enum Outcome {
        NotReached,   // the scan ended before this rate (Ctrl-C, "停止", the port lost)
        OpenFailed,   // the port did not open at this rate: `openFailure` says why
        Silent,       // the broadcast read met silence: nothing listens at this rate
        OneModule,    // a sound broadcast reply, confirmed by an addressed read
        Swept,        // every address was asked (several modules, an unconfirmed reply, or sweep)
    } outcome = NotReached;
    qint32 baud = 0;
    port::Failure openFailure;
    int requests = 0;       // requests sent at this rate
    int noise = 0;          // replies that were noise or failed their CRC (collisions among them)
    int unexpected = 0;     // sound frames from another station than the one asked
    int silentRetries = 0;  // tries repeated after silence
    int noisyRetries = 0;   // tries repeated after noise
    QStringList problems;   // addresses that answered only with noise, and the like
    bool unreachable = false; // a gateway that answered 0A: its serial side is not reachable
};

struct PortReport
{
    Port port;
    QVector<RateReport> rates;
    QVector<Module> modules; // in the order found: by rate, then address
    bool lost = false;        // the port went away
    bool interrupted = false; // stopped on request
    bool openFailed = false;  // the port did not open at all (its first rate says why)
};

// A step of the scan, reported from the thread that scans the port (guard shared state).
struct Step
{
    enum Kind {
        RateStarted,  // a broadcast read is about to go out (or a sweep starts, with `sweep`)
        SweepStarted, // every address at this rate will be asked: `addresses` more tries
        Tried,        // one address (or the broadcast, address 0) was asked
        Found,        // `module` answered
        RateDone,     // the rate's report is complete
    } kind = Tried;
    int portIndex = 0;
    qint32 baud = 0;
    int address = 0;
    int addresses = 0;
    const Module *module = nullptr;
    const RateReport *rate = nullptr;
};
using Observer = std::function<void(const Step &)>;

// What the master does with each frame: for -v. Called from the scanning threads.
using Trace = std::function<void(int portIndex, master::RtuMaster::Direction, const QByteArray &)>;
// What a port's transport does below the frames (a gateway's MBAP frames), likewise.
using TransportTrace = std::function<void(int portIndex, SioTraceKind, const QByteArray &, const QString &note)>;

// Scans `ports` at `settings`, each port on a thread of its own. `interrupt`, once set, ends
// every port's scan at its next request. The reports come back in the order of `ports`.
QVector<PortReport> scanPorts(const QVector<Port> &ports, const Settings &settings,
                              const std::atomic<bool> *interrupt = nullptr, const Observer &observer = {},
                              const Trace &trace = {}, const TransportTrace &transportTrace = {});

// Called on a port's scanning thread for each module found, with the port's master open at the
// module's rate, before the scan goes on: the work that a plant round does with a module (its
// configuration read over the same connection). The master's retries are its own to set; the
// scan sets them back for its next request.
using Visit = std::function<void(master::RtuMaster &master, const Module &module)>;

// A port with settings of its own (a plant's lines each have their rates and addresses), and
// what to do with each module found there.
struct PortJob
{
    Port port;
    Settings settings;
    Visit visit;
    // Jobs of one connection (the same gateway or device server) run in turn over one, in their
    // order, on one thread: give them the index of the first of them; -1 for a connection of
    // the job's own. A job whose connection did not open leaves the next ones of it unopened.
    int connection = -1;
    // Held to before each request of the job, and told what each exchange took (on the job's
    // thread): a line's bus time kept in account.
    master::RtuMaster::Gate gate;
    master::RtuMaster::ExchangeTrace exchanged;
};
// As scanPorts, each connection on a thread of its own, each job with its own settings.
QVector<PortReport> scanJobs(const QVector<PortJob> &jobs, const std::atomic<bool> *interrupt = nullptr,
                             const Observer &observer = {}, const Trace &trace = {},
                             const TransportTrace &transportTrace = {});

// "1-247", "1,5,17", "1-10,20": station addresses 1..247 in the order given, each once; nothing
// for text that is not such a list.
std::optional<QVector<int>> addressesFromText(const QString &text);

// The rates a port is tried at: a device server's only at the rate of `line`.
QVector<qint32> ratesFor(const Port &port, const Settings &settings);

// How long one try that meets silence costs at `baud`, in ms: its time-out and the gap after it.
double silentTryMs(const Settings &settings, qint32 baud, master::Link link);

// The time a port's scan takes when nothing needs a sweep (every rate silent): the floor of
// the estimate that progress shows, in ms.
double broadcastScheduleMs(const Port &port, const Settings &settings);

// What a scan has left, from its steps: each port's schedule (its broadcast reads, then each
// sweep as it starts) less the tries it has made, each try counted at its time-out. The ports
// run side by side, so the port with the most left sets the time. Not thread-safe: feed it from
// one thread.
class Estimate
{
public:
    Estimate(const QVector<Port> &ports, const Settings &settings);
    void step(const Step &s);
    double leftMs() const;
    // The longest port's schedule as planned so far.
    double plannedMs() const;
    // 0..1, the share of all ports' planned tries made.
    double doneShare() const;

private:
    const QVector<Port> m_ports;
    const Settings m_settings;
    QVector<double> m_plannedMs, m_doneMs;
};

} // namespace scan
