#include "simulator.h"

#include "deviceend.h"
#include "gatewayline.h"
#include "ptyend.h"
#include "tcpend.h"

#include <algorithm>
#include <utility>

namespace sim {

const char *Simulator::lineFaultName(LineFault fault)
{
    switch (fault) {
    case LineFault::Noise: return "NOISE";
    case LineFault::Drop: return "DROP";
    case LineFault::Late: return "LATE";
    case LineFault::Collision: return "COLLISION";
    case LineFault::NoAnswer: return "NO-ANSWER";
    case LineFault::IdleNoise: return "IDLE-NOISE";
    case LineFault::EarlyReply: return "EARLY-REPLY";
    }
    return "";
}

Simulator::Simulator(const ModuleOptions &options, RegisterBank::Clock clock, QObject *parent)
    : Simulator(QVector<ModuleOptions>{options}, std::move(clock), parent)
{
}

Simulator::Simulator(const QVector<ModuleOptions> &modules, RegisterBank::Clock clock, QObject *parent)
    : QObject(parent), m_bankClock(std::move(clock))
{
    for (const ModuleOptions &options : modules)
        m_modules.push_back(std::make_unique<Module>(m_nextSerial++, options, m_bankClock));
    m_gap.setSingleShot(true);
    m_gap.setTimerType(Qt::PreciseTimer); // the frame gap is a few milliseconds
    connect(&m_gap, &QTimer::timeout, this, &Simulator::endOfFrame);
    m_pace.setSingleShot(true);
    m_pace.setTimerType(Qt::PreciseTimer);
    connect(&m_pace, &QTimer::timeout, this, &Simulator::pump);
    m_echoPace.setSingleShot(true);
    m_echoPace.setTimerType(Qt::PreciseTimer);
    connect(&m_echoPace, &QTimer::timeout, this, &Simulator::pumpEcho);
    m_latencyTick.setTimerType(Qt::PreciseTimer); // periodic, and as short as 1 ms
    connect(&m_latencyTick, &QTimer::timeout, this, &Simulator::flushHeld);
    m_clock.start();
    setLineOptions({});
}

void Simulator::setLineOptions(const LineOptions &options)
{
    m_line = options;
    m_line.responseMs = std::max(0, options.responseMs);
    m_line.lateMs = std::max(0, options.lateMs);
    m_line.noise = std::clamp(options.noise, 0.0, 1.0);
    m_line.drop = std::clamp(options.drop, 0.0, 1.0);
    m_line.lateShare = std::clamp(options.lateShare, 0.0, 1.0);
    m_line.echoCut = std::max(-1, options.echoCut);
    m_line.latencyMs = std::max(0, options.latencyMs);
    m_line.noAnswer = std::clamp(options.noAnswer, 0.0, 1.0);
    m_line.requestNoise = std::clamp(options.requestNoise, 0.0, 1.0);
    m_line.idleNoise = std::clamp(options.idleNoise, 0.0, 1.0);
    m_line.earlyReply = std::clamp(options.earlyReply, 0.0, 1.0);
    if (m_line.latencyMs == 0) {
        m_latencyTick.stop();
        flushHeld();
    } else if (!m_latencyTick.isActive() || m_latencyTick.interval() != m_line.latencyMs) {
        m_latencyTick.start(m_line.latencyMs);
    }
    m_seed = options.seed ? *options.seed : QRandomGenerator::global()->generate();
    m_random.seed(m_seed);
}

Simulator::~Simulator()
{
    stop();
}

bool Simulator::isRunning() const
{
    return m_end != nullptr;
}

bool Simulator::start()
{
    return startOn(new PtyEnd(this));
}

bool Simulator::startOnDevice(const QString &path)
{
    return startOn(new DeviceEnd(path, this));
}

bool Simulator::startTcp(const QString &host, quint16 port)
{
    return startOn(new TcpEnd(host, port, this));
}

bool Simulator::startLine()
{
    return startOn(new GatewayLine(this));
}

bool Simulator::startOn(LineEnd *end)
{
    stop();
    m_applied = lineLink();
    // The line is the end's from here on, also for what comes while it opens.
    m_end = end;
    connect(end, &LineEnd::received, this, &Simulator::received);
    connect(end, &LineEnd::clientCame, this, &Simulator::clientCame);
    connect(end, &LineEnd::clientLeft, this, &Simulator::clientLeft);
    if (!end->open(m_applied, &m_error)) {
        m_end = nullptr;
        delete end;
        return false;
    }
    m_path = end->path();
    return true;
}

void Simulator::stop()
{
    m_gap.stop();
    m_pace.stop();
    m_frame.clear();
    m_queue.clear();
    dropClientBytes();
    if (m_end) {
        m_end->disconnect(this);
        m_end->close();
        // Later: stop() may come from a slot of the end's own signal.
        m_end->deleteLater();
        m_end = nullptr;
    }
}

quint64 Simulator::lineRequest(const QByteArray &frame)
{
    if (!clientInProgram() || frame.isEmpty())
        return 0;
    // The gateway keeps the silence that ends a frame between two of its own: a frame still
    // waiting for that silence (one of no known length) is taken now.
    if (!m_frame.isEmpty()) {
        m_gap.stop();
        endOfFrame();
    }
    // The line is free: this frame is the next one it takes.
    const quint64 number = m_framesTaken + 1;
    received(frame);
    return number;
}

void Simulator::clientCame()
{
    m_frame.clear();
    m_echoSeen = 0;
    for (const auto &m : m_modules)
        m->hearsFrame = true;
}

void Simulator::clientLeft()
{
    m_gap.stop();
    m_frame.clear();
    m_queue.clear(); // replies to the client that left
    m_pace.stop();
    dropClientBytes();
}

Simulator::Module *Simulator::moduleBySerial(quint64 serial) const
{
    for (const auto &m : m_modules)
        if (m->serial == serial)
            return m.get();
    return nullptr;
}

RegisterBank &Simulator::addModule(const ModuleOptions &options)
{
    auto module = std::make_unique<Module>(m_nextSerial++, options, m_bankClock);
    // Plugged in while a frame is on the line, it has missed the frame's start.
    module->hearsFrame = m_frame.isEmpty() && !m_gap.isActive();
    m_modules.push_back(std::move(module));
    applyLinkWhenIdle();
    return m_modules.back()->bank;
}

bool Simulator::removeModule(quint16 identity)
{
    const auto it = std::find_if(m_modules.begin(), m_modules.end(),
                                 [identity](const auto &m) { return m->bank.options().identity == identity; });
    if (it == m_modules.end())
        return false;
    const quint64 serial = (*it)->serial;
    m_modules.erase(it);
    bool changed = false;
    for (Transmission &t : m_queue) {
        if (t.parts.removeIf([serial](const Transmission::Part &part) { return part.module == serial; }) > 0) {
            reshape(t);
            changed = true;
        }
    }
    // The head may now be over (or never start), and the line's settings may be another
    // module's.
    if (changed)
        pump();
    else
        applyLinkWhenIdle();
    return true;
}

LinkSettings Simulator::lineLink() const
{
    return m_modules.empty() ? LinkSettings{} : m_modules.front()->bank.activeLink();
}

// A restart or reset changes the line only after its echo has gone out.
void Simulator::applyLinkWhenIdle()
{
    if (!m_queue.empty() || !m_held.isEmpty() || lineLink() == m_applied)
        return;
    m_applied = lineLink();
    if (m_end)
        m_end->setLink(m_applied);
}

} // namespace sim
