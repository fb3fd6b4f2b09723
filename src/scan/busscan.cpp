/*
 * Searches serial lines and network gateways for modules, at each rate in turn. scanJobs() groups
 * the jobs by connection and runs each group in order on one master, with a thread per connection
 * when there are several. For each job a PortScan opens the port at a rate, tries one broadcast
 * read, and falls back to asking address by address when the reply does not point to a single
 * module. Requests of the scan go through transact(), which sets the lost and interrupted marks
 * that the loops above it test through ended(). Observer steps report the progress, and Estimate
 * turns them into time left.
 */
#include "busscan.h"

#include "catalogue.h"
#include "portmap.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <QThread>

#include <algorithm>
#include <memory>

namespace scan {

namespace {

using master::GatewayPathUnavailable;
using master::GatewayTargetFailed;

// What one address gave after its tries.
struct Asked
{
    // Answered includes an exception reply, since something at the address did speak. Ended means
    // the scan stops, whatever the last try brought.
    enum Kind { Absent, Answered, OnlyNoise, Ended } kind = Absent;
    master::Result result;
    double replyMs = 0;
};

class PortScan
{
public:
    PortScan(master::RtuMaster &master, int index, const Port &port, const Settings &settings,
             const std::atomic<bool> *interrupt, const Observer &observer, const Trace &trace,
             const TransportTrace &transportTrace, const Visit &visit = {})
        : m_index(index), m_settings(settings), m_interrupt(interrupt), m_observer(observer), m_visit(visit),
          m_master(master)
    {
        m_report.port = port;
        // The master must not repeat requests by itself: broadcast() and ask() do that, with
        // separate limits for silence and noise and a count of each.
        m_master.setRetries(0);
        m_master.setResponseTimeoutMs(settings.timeoutMs);
        m_master.setInterrupt(interrupt);
        // The master may come from an earlier job of the same connection, so that job's trace is
        // taken off first.
        m_master.setTrace({});
        if (trace)
            m_master.setTrace([index, trace](master::RtuMaster::Direction d, const QByteArray &b) { trace(index, d, b); });
        if (transportTrace)
            m_master.setTransportTrace([index, transportTrace](SioTraceKind k, const QByteArray &b, const QString &note) {
                transportTrace(index, k, b, note);
            });
    }

    // Lists all rates before the first is scanned, so a report that ends early still names the
    // ones not tried. It also keeps the references into `rates` good, as the list no longer grows.
    PortReport run()
    {
        const Port &port = m_report.port;
        const QVector<qint32> rates = ratesFor(port, m_settings);
        for (qint32 rate : rates) {
            RateReport r;
            r.baud = rate;
            m_report.rates.append(r);
        }
        if (port.number == 0) {
            m_report.openFailed = true;
            return m_report;
        }
        if (m_interrupt && m_interrupt->load()) {
            m_report.interrupted = true; // stopped before this port's turn came
            return m_report;
        }
        for (int i = 0; i < m_report.rates.size() && !ended(); ++i) {
            RateReport &rate = m_report.rates[i];
            scanRate(rate);
            emitStep(Step::RateDone, rate.baud, 0, 0, nullptr, &rate);
            // A rate the port refuses costs only that rate: with 9600 and a refused 250000, the
            // loop goes on to the next one. Other failures to open end the port.
            if (rate.outcome == RateReport::OpenFailed && rate.openFailure.kind != port::Failure::Kind::BadRate) {
                // The port itself does not open: no rate will.
                m_report.openFailed = true;
                break;
            }
        }
        return m_report;
    }

private:
    bool ended() const { return m_report.lost || m_report.interrupted; }

    // `module` and `rate` point into the report being built, and the report's lists may move
    // later, so an observer should copy what it wants to keep.
    void emitStep(Step::Kind kind, qint32 baud, int address, int addresses = 0, const Module *module = nullptr,
                  const RateReport *rate = nullptr)
    {
        if (!m_observer)
            return;
        Step s;
        s.kind = kind;
        s.portIndex = m_index;
        s.baud = baud;
        s.address = address;
        s.addresses = addresses;
        s.module = module;
        s.rate = rate;
        m_observer(s);
    }

    void scanRate(RateReport &rate)
    {
        const Port &port = m_report.port;
        master::LineSettings line = m_settings.line;
        line.baud = rate.baud;
        // A serial port is closed and opened again for each rate. An open network connection is
        // used as it is, which also lets the next job of the same connection go on with it.
        if (!port.network() || !m_master.isOpen()) {
            m_master.close();
            if (!m_master.open(port, line).ok()) {
                rate.outcome = RateReport::OpenFailed;
                rate.openFailure = m_master.failure();
                return;
            }
        }
        emitStep(Step::RateStarted, rate.baud, 0);
        // A gateway answers no request to unit 0 (it passes the broadcast on and waits for no
        // reply), so silence there says nothing about the line: its addresses are asked one by
        // one at once. A station that is not there costs the gateway's own serial time-out, after
        // which it answers with exception 0B, well before the master's time-out.
        if (m_settings.sweep || port.gateway()) {
            sweep(rate);
            return;
        }
        const master::Result probe = broadcast(rate);
        if (ended())
            return;
        // Silence after all the tries means that no module is on the line at this rate, so the
        // addresses are not asked one by one.
        if (probe.error == master::Error::Timeout) {
            rate.outcome = RateReport::Silent;
            return;
        }
        if (probe.ok()) {
            const QVector<quint16> regs = probe.registers();
            // A reply without registers becomes address 0, which the range check turns down, and
            // the sweep follows.
            const int address = regs.isEmpty() ? 0 : regs[0];
            if (address >= 1 && address <= 254) {
                // The broadcast reply only names an address, so the module is asked there for its
                // identity. A reply naming 17 leads to one ask of 17, and when that is answered
                // the sweep is spared. When it is not, the reply may have been garbled and the
                // sweep decides.
                const Asked a = ask(rate, address);
                if (a.kind == Asked::Answered) {
                    found(rate, address, a);
                    rate.outcome = RateReport::OneModule;
                    return;
                }
                if (a.kind == Asked::Ended)
                    return;
                rate.problems.append(QStringLiteral("the broadcast reply named address %1, which did not answer").arg(address));
            } else {
                rate.problems.append(QStringLiteral("the broadcast reply named address %1").arg(address));
            }
        } else if (probe.error == master::Error::Exception) {
            rate.problems.append(QStringLiteral("the broadcast read met %1").arg(master::errorText(probe)));
        }
        // Noise, a collision of several replies, or a reply that did not hold: ask every address.
        sweep(rate);
    }

    // One broadcast read of the station-address register, tried again after silence.
    master::Result broadcast(RateReport &rate)
    {
        static const QByteArray pdu = module::readRequest(*module::findParameter(QStringLiteral("address")));
        master::Result r;
        // Only silence is worth another try: with probeRetries at 2 there are up to three
        // requests, but a noisy reply ends the loop at once, because it already calls for a sweep.
        for (int attempt = 0; attempt <= m_settings.probeRetries; ++attempt) {
            if (attempt > 0)
                ++rate.silentRetries;
            r = transact(rate, 0, pdu);
            emitStep(Step::Tried, rate.baud, 0);
            if (r.error != master::Error::Timeout || ended())
                break;
        }
        if (r.error == master::Error::BadReply)
            ++rate.noise;
        return r;
    }

    void sweep(RateReport &rate)
    {
        // Set before the first request, so a sweep that was stopped halfway also reads as Swept;
        // the marks in the port's report tell that it was cut short.
        rate.outcome = RateReport::Swept;
        // Must come before the first Tried step of the sweep: Estimate adds the time for these
        // addresses here and caps the time done at the time planned.
        emitStep(Step::SweepStarted, rate.baud, 0, int(m_settings.addresses.size()));
        for (int address : m_settings.addresses) {
            const Asked a = ask(rate, address);
            if (a.kind == Asked::Ended)
                return;
            // ask() hands this exception on as Answered, so it has to be caught before found(), or
            // the gateway's own error would be listed as a module.
            if (a.kind == Asked::Answered && a.result.error == master::Error::Exception
                && a.result.exceptionCode == GatewayPathUnavailable && m_report.port.gateway()) {
                // The gateway cannot reach its line at all: no address will answer.
                rate.unreachable = true;
                rate.problems.append(QStringLiteral("the gateway answered %1: its serial side is not reachable")
                                         .arg(master::errorText(a.result)));
                return;
            }
            if (a.kind == Asked::Answered)
                found(rate, address, a);
            else if (a.kind == Asked::OnlyNoise)
                rate.problems.append(QStringLiteral("address %1 answered only with noise (%2)")
                                         .arg(address)
                                         .arg(master::errorText(a.result)));
        }
    }

    // Asks one address for its identity: again after noise up to badReplyRetries, after silence
    // up to silenceRetries.
    Asked ask(RateReport &rate, int address)
    {
        static const QByteArray pdu = module::readRequest(*module::findParameter(QStringLiteral("id")));
        Asked a;
        // Silence and noise are counted apart, so a mix of both can take up to 1 + silenceRetries
        // + badReplyRetries requests.
        int silent = 0, noisy = 0;
        for (;;) {
            // Started anew for each try, so replyMs is the time of the last request alone and not
            // of the retries before it.
            QElapsedTimer clock;
            clock.start();
            a.result = transact(rate, quint8(address), pdu);
            a.replyMs = double(clock.nsecsElapsed()) / 1e6;
            emitStep(Step::Tried, rate.baud, address);
            // Tested before the reply is looked at: when the interrupt comes during a request,
            // even a good reply is dropped and the address is not reported.
            if (ended()) {
                a.kind = Asked::Ended;
                return a;
            }
            // Must stand before the test for exceptions in general, or each empty address behind a
            // gateway would count as a module. On a line without a gateway the same code is the
            // station's own reply and counts as an answer.
            if (a.result.error == master::Error::Exception && a.result.exceptionCode == GatewayTargetFailed
                && m_report.port.gateway()) {
                a.kind = Asked::Absent; // the gateway's word for silence on its line
                return a;
            }
            if (a.result.ok() || a.result.error == master::Error::Exception) {
                a.kind = Asked::Answered;
                return a;
            }
            if (a.result.error == master::Error::BadReply) {
                ++rate.noise;
                // With badReplyRetries at 2, the third noisy reply gives up: `noise` has then
                // grown by 3 and `noisyRetries` by 2.
                if (noisy++ >= m_settings.badReplyRetries) {
                    a.kind = Asked::OnlyNoise;
                    return a;
                }
                ++rate.noisyRetries;
                continue;
            }
            // Silence (or a write that failed): absent, unless the scan retries silence.
            if (silent++ >= m_settings.silenceRetries) {
                a.kind = Asked::Absent;
                return a;
            }
            ++rate.silentRetries;
        }
    }

    // Counts each request the scan itself sends and notes why the port cannot go on. What a visit
    // sends goes straight to the master and is not in these counts.
    master::Result transact(RateReport &rate, quint8 station, const QByteArray &pdu)
    {
        ++rate.requests;
        const master::Result r = m_master.transact(station, pdu, 0);
        rate.unexpected += r.foreignFrames;
        if (r.error == master::Error::PortGone)
            m_report.lost = true;
        // The flag is read as well as the error, because it may be set while a request still ends
        // well.
        if (r.error == master::Error::Interrupted || (m_interrupt && m_interrupt->load()))
            m_report.interrupted = true;
        return r;
    }

    // Records a module and lets the visit work with it while the port is open at the rate where it
    // answered. A module that gave an exception or no register is listed too, with `problem` in
    // place of an identity.
    void found(const RateReport &rate, int address, const Asked &a)
    {
        Module m;
        m.baud = rate.baud;
        m.address = address;
        m.replyMs = a.replyMs;
        const QVector<quint16> regs = a.result.registers();
        if (a.result.ok() && !regs.isEmpty())
            m.identity = regs[0];
        else
            m.problem = master::errorText(a.result);
        m_report.modules.append(m);
        emitStep(Step::Found, rate.baud, address, 0, &m_report.modules.last());
        if (m_visit) {
            m_visit(m_master, m);
            // The visit had the master in its hands and may have set retries of its own; the
            // scan's counts need them at 0 again.
            m_master.setRetries(0);
            // The visit's requests do not pass transact(), so an interrupt during it has to be
            // noticed here.
            if (m_interrupt && m_interrupt->load())
                m_report.interrupted = true;
        }
    }

    int m_index;
    // A reference and no copy, so the settings must outlive the scan; scanJobs() passes those of
    // its job list.
    const Settings &m_settings;
    const std::atomic<bool> *m_interrupt;
    const Observer &m_observer;
    const Visit &m_visit;
    master::RtuMaster &m_master; // the connection's, shared in turn by its jobs
    PortReport m_report;
};

} // namespace

// The rate on the far side of a network port is not set from here, so such a port gets one pass
// under the rate of the line settings.
QVector<qint32> ratesFor(const Port &port, const Settings &settings)
{
    return port.network() ? QVector<qint32>{settings.line.baud} : settings.rates;
}

// The time one unanswered request takes, as the estimate counts it. A time-out given in the
// settings goes before the derived one: at 200 ms a try costs 200 ms plus the gap between frames,
// with or without a gateway.
double silentTryMs(const Settings &settings, qint32 baud, master::Link link)
{
    master::LineSettings line = settings.line;
    line.baud = baud;
    if (link == master::Link::Gateway && settings.timeoutMs <= 0) {
        // An absent station costs the gateway's serial time-out, then exception 0B comes back.
        return master::RtuMaster::derivedTimeoutMs(line, 8, 7) + master::RtuMaster::GatewayMarginMs;
    }
    const int timeout = settings.timeoutMs > 0 ? settings.timeoutMs
                                               : master::RtuMaster::derivedTimeoutMs(line, 8, 7, link);
    return timeout + master::RtuMaster::interFrameGapMs(line);
}

// The time planned for a port on which nobody answers. At 100 ms a try, two rates and one probe
// retry make 100 * 2 * 2 = 400 ms. Where the addresses are asked from the start, the number of
// addresses takes part instead. Retries after noise are not foreseen.
double broadcastScheduleMs(const Port &port, const Settings &settings)
{
    double ms = 0;
    for (qint32 rate : ratesFor(port, settings)) {
        const double perTry = silentTryMs(settings, rate, port.link);
        ms += settings.sweep || port.gateway() ? perTry * (1 + settings.silenceRetries) * settings.addresses.size()
                             : perTry * (1 + settings.probeRetries);
    }
    return ms;
}

Estimate::Estimate(const QVector<Port> &ports, const Settings &settings) : m_ports(ports), m_settings(settings)
{
    for (const Port &p : ports) {
        m_plannedMs.append(broadcastScheduleMs(p, settings));
        m_doneMs.append(0);
    }
}

// Takes the steps of the scan as an observer gets them. Their portIndex must count the same ports
// in the same order as the list given to the constructor; one outside it is ignored.
void Estimate::step(const Step &s)
{
    if (s.portIndex < 0 || s.portIndex >= m_ports.size())
        return;
    const double perTry = silentTryMs(m_settings, s.baud, m_ports[s.portIndex].link);
    // A sweep that was in the plan from the start is not added again. One that follows a broadcast
    // is new: 247 addresses at 100 ms a try and without retries add 24.7 s.
    if (s.kind == Step::SweepStarted && !m_settings.sweep && !m_ports[s.portIndex].gateway())
        m_plannedMs[s.portIndex] += perTry * (1 + m_settings.silenceRetries) * s.addresses;
    else if (s.kind == Step::Tried)
        m_doneMs[s.portIndex] = std::min(m_plannedMs[s.portIndex], m_doneMs[s.portIndex] + perTry);
}

// The longest remainder and not the sum, as the ports are taken to be scanned side by side.
double Estimate::leftMs() const
{
    double left = 0;
    for (int i = 0; i < m_plannedMs.size(); ++i)
        left = std::max(left, m_plannedMs[i] - m_doneMs[i]);
    return left;
}

double Estimate::plannedMs() const
{
    return m_plannedMs.isEmpty() ? 0 : *std::max_element(m_plannedMs.cbegin(), m_plannedMs.cend());
}

// Weighs all ports together by their planned time. The share can fall: 200 of 400 ms is a half,
// and after a sweep adds 24700 ms it is 200 of 25100, under one hundredth.
double Estimate::doneShare() const
{
    double planned = 0, done = 0;
    for (int i = 0; i < m_plannedMs.size(); ++i)
        planned += m_plannedMs[i], done += m_doneMs[i];
    return planned > 0 ? done / planned : 0;
}

// Every port becomes a job with the same settings, and the reports come back in the order of
// `ports`.
QVector<PortReport> scanPorts(const QVector<Port> &ports, const Settings &settings, const std::atomic<bool> *interrupt,
                              const Observer &observer, const Trace &trace, const TransportTrace &transportTrace)
{
    QVector<PortJob> jobs;
    for (const Port &p : ports) {
        PortJob job;
        job.port = p;
        job.settings = settings;
        jobs.append(job);
    }
    return scanJobs(jobs, interrupt, observer, trace, transportTrace);
}

// Reports come back in the order of the jobs, however these are spread over connections. With more
// than one connection the observer and the traces are called from several threads, possibly at
// once, so they must allow for that.
QVector<PortReport> scanJobs(const QVector<PortJob> &jobs, const std::atomic<bool> *interrupt, const Observer &observer,
                             const Trace &trace, const TransportTrace &transportTrace)
{
    // Full size from the start: the threads write to separate elements, and neither they nor the
    // `failed` pointer would stand the list being moved.
    QVector<PortReport> reports(jobs.size());
    // The jobs of each connection, in their order.
    QVector<QVector<int>> connections;
    QHash<int, int> connectionOf; // a first job's index -> its place in `connections`
    for (int i = 0; i < jobs.size(); ++i) {
        // `connection` must name an earlier job, and the first one of its connection, as links are
        // not followed further. With -1, 0, 0, -1 the jobs 0, 1 and 2 share one connection and job
        // 3 has its own. A job that names itself or a later one starts a new connection.
        const int first = jobs[i].connection >= 0 && jobs[i].connection < i ? jobs[i].connection : i;
        const auto at = connectionOf.constFind(first);
        if (at == connectionOf.constEnd()) {
            connectionOf.insert(first, int(connections.size()));
            connections.append(QVector<int>{i});
        } else {
            connections[*at].append(i);
        }
    }
    const auto one = [&](int c) {
        // One master for all jobs of the connection, made in the thread that uses it. It stays
        // open from one job to the next and is closed after the last.
        master::RtuMaster m;
        const PortReport *failed = nullptr;
        for (int i : std::as_const(connections[c])) {
            const PortJob &job = jobs[i];
            if (failed) {
                // The connection did not open for the job before: it is down for this one too.
                PortReport &r = reports[i];
                r.port = job.port;
                r.openFailed = true;
                RateReport rate = failed->rates.value(0);
                // The failure is copied from the first job that met it, but nothing was sent for
                // this one, so its count starts at 0.
                rate.requests = 0;
                r.rates = {rate};
                continue;
            }
            // Set for each job, since the master still carries those of the job before.
            m.setGate(job.gate);
            m.setExchangeTrace(job.exchanged);
            reports[i] = PortScan(m, i, job.port, job.settings, interrupt, observer, trace, transportTrace, job.visit).run();
            // A port that fails to open is tried for one job only; the others of its connection
            // are spared the same wait.
            if (reports[i].openFailed && !reports[i].rates.isEmpty())
                failed = &reports[i];
        }
        m.close();
    };
    // A single connection runs in the caller's thread, which then also makes the observer's calls.
    if (connections.size() == 1) {
        one(0);
        return reports;
    }
    // One thread a connection: the lines do not wait for each other. QThreads, since the ports'
    // Qt objects want a thread that Qt knows.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int c = 0; c < connections.size(); ++c) {
        threads.emplace_back(QThread::create(one, c));
        threads.back()->start();
    }
    // All threads must be done before the return: they work on this function's locals by
    // reference, and a QThread must not be destroyed while it runs.
    for (auto &t : threads)
        t->wait();
    return reports;
}

// Reads a list such as "1-3,7,2" into 1, 2, 3, 7: the order is as written and a repeated address
// counts once. One bad piece refuses the whole text, and so does a text without any address.
std::optional<QVector<int>> addressesFromText(const QString &text)
{
    QVector<int> out;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = piece.trimmed().split(QLatin1Char('-'));
        // ok2 starts as true because a single address has no second number to read; `hi` is then
        // the same as `lo`.
        bool ok1 = false, ok2 = true;
        const int lo = ends.value(0).toInt(&ok1);
        const int hi = ends.size() == 2 ? ends[1].toInt(&ok2) : lo;
        // A leading minus is refused as well: "-5" splits into an empty text and "5", and the
        // empty one is no number. So are "1-3-5", with three ends, and "9-4", which runs
        // backwards.
        if (ends.size() > 2 || !ok1 || !ok2 || lo < 1 || hi > 247 || lo > hi)
            return std::nullopt;
        for (int a = lo; a <= hi; ++a)
            if (!out.contains(a))
                out.append(a);
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace scan
