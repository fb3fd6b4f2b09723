/*
 * Runs one round in three stages: it turns the plant's lines into scan jobs, lets scan::scanJobs
 * work them, then sorts what was found against what the plant expects. The jobs carry callbacks
 * that run during the scan and write into per-line slots prepared beforehand: wire time, held
 * time, configuration readings. A line, a job and a connection each have their own index, and held
 * lines have no job, so the two maps between lines and jobs must be used at each crossing.
 * Placement starts after the scan has returned and reads those slots without a lock.
 */
#include "round.h"

#include "busscan.h"

#include <QElapsedTimer>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

namespace plant {

namespace {

// The settings of one line's scan: its rates and addresses; no broadcast on a shared line.
scan::Settings settingsOf(const Line &line)
{
    scan::Settings s;
    s.rates = line.rates;
    s.addresses = line.addresses;
    // The first rate also sets the line settings that the bus account is made with; 9600 stands in
    // for an empty list.
    s.line.baud = line.rates.value(0, 9600);
    s.sweep = line.shared;
    return s;
}

// `index` is written on a match alone, so a caller may use it only after checking that the result
// is not null. The pointer goes into `line.modules` and lasts as long as that list is unchanged.
const Expected *expectedAt(const Line &line, int address, int *index)
{
    for (int i = 0; i < line.modules.size(); ++i)
        if (line.modules[i].address == address) {
            *index = i;
            return &line.modules[i];
        }
    return nullptr;
}

// The longest sleep of a request held back between two looks at the interrupt flag.
constexpr int kHoldSliceMs = 20;

} // namespace

BusTime &BusLedger::busOf(const QString &device, const port::LineSettings &line, double budget)
{
    Bus &bus = m_buses[device];
    // A changed baud, parity, stop bits or budget replaces the account, and with it the history of
    // the old one. A reference handed out earlier for this device then dangles, so it must not be
    // kept across such a call. Adding another device does no harm, as each account has its own
    // heap object.
    if (!bus.time || bus.budget != budget || bus.line.baud != line.baud || bus.line.parity != line.parity
        || bus.line.stopBits != line.stopBits) {
        bus.line = line;
        bus.budget = budget;
        bus.time = std::make_unique<BusTime>(line, budget);
    }
    return *bus.time;
}

QVector<config::SettingComparison> driftOf(const Expected &expected, const Module &module)
{
    QVector<const config::BackupEntry *> entries = config::comparableEntries(expected.approved);
    // The list holds pointers, so erasing here shortens the comparison and leaves the approved
    // backup as it is.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const config::BackupEntry *b) {
                                     return b->parameter->group == module::Group::Identity
                                         || b->parameter->encoding == module::Encoding::StationAddress;
                                 }),
                  entries.end());
    config::CompareRules rules;
    rules.withCalibration = true;
    return config::compareSettings(entries, module.values, rules);
}

// A setting that differs but is not counted is no drift, and an empty comparison gives false.
bool drifted(const QVector<config::SettingComparison> &comparison)
{
    return std::any_of(comparison.cbegin(), comparison.cend(), [](const config::SettingComparison &c) { return c.counted && !c.same; });
}

Round runRound(const Plant &plant, const RoundOptions &options, const std::atomic<bool> *interrupt)
{
    Round round;
    // Sized before the scan starts, as the trace callback indexes it from the workers' threads.
    round.lines.resize(plant.lines.size());
    // A configuration's reading, by line and address, made on the line's own thread.
    struct Reading
    {
        QVector<config::ReadValue> values;
    };
    // One element a line, each written by its line's thread alone.
    std::vector<QHash<int, Reading>> readings(size_t(plant.lines.size()));
    // The bus behind each connection, and each line's part of it, each written by the
    // connection's own thread alone.
    BusLedger roundLedger;
    BusLedger &ledger = options.ledger ? *options.ledger : roundLedger;
    // Stays null for a held line, which the results below test for.
    std::vector<BusTime *> busOf(size_t(plant.lines.size()), nullptr);
    std::vector<double> wireMs(size_t(plant.lines.size()), 0), heldMs(size_t(plant.lines.size()), 0);
    QVector<scan::PortJob> jobs;
    QVector<int> lineOfJob; // a held line gets no job
    std::vector<int> jobOfLine(size_t(plant.lines.size()), -1);
    // A line behind the connection of a held one is held too: it is the same port.
    const auto held = [&plant, &options](int l) { return options.held.contains(l) || options.held.contains(plant.lines[l].connection); };
    // Plant order matters: a connection's first line comes before the others behind it, so its
    // account and job exist when they look them up. If that first line is held, the others are
    // skipped too and never meet a null account.
    for (int i = 0; i < plant.lines.size(); ++i) {
        if (held(i))
            continue;
        const Line &line = plant.lines[i];
        scan::PortJob job;
        job.port = line.port;
        job.settings = settingsOf(line);
        const Line &first = plant.lines[line.connection];
        if (line.connection == i) {
            // The first line decides for the whole connection: its rate, its shared flag and so
            // its budget. A budget of 0 means no gate is set below.
            busOf[size_t(i)] = &ledger.busOf(first.port.device, settingsOf(first).line, first.shared ? options.budget : 0);
            busOf[size_t(i)]->startRound();
        } else {
            busOf[size_t(i)] = busOf[size_t(line.connection)];
            job.connection = jobOfLine[size_t(line.connection)];
        }
        BusTime *bus = busOf[size_t(i)];
        double *wire = &wireMs[size_t(i)];
        // Captures the slot's address, which holds because the vector is never resized after this.
        job.exchanged = [bus, wire](const master::Exchange &x) { *wire += bus->record(x.requestBytes, x.replyBytes, x.elapsedMs); };
        if (bus->budget() > 0) {
            double *held = &heldMs[size_t(i)];
            // Returns true once the account asks for no more waiting, false when the round is
            // interrupted. The account is asked again after each sleep, and the time spent here
            // counts as held either way.
            job.gate = [bus, held, interrupt](int requestBytes, int replyBytes) {
                QElapsedTimer clock;
                clock.start();
                bool go = false;
                while (!(interrupt && interrupt->load())) {
                    const qint64 ns = bus->holdNs(requestBytes, replyBytes);
                    if (ns <= 0) {
                        go = true;
                        break;
                    }
                    // Rounded up to a whole microsecond, so a short wait never becomes a sleep of
                    // 0, and cut to a slice: 5 ms sleeps 5001 µs, 50 ms sleeps 20000 µs and then
                    // looks at the flag again.
                    QThread::usleep(quint64(std::min<qint64>(ns / 1000 + 1, kHoldSliceMs * 1000)));
                }
                *held += double(clock.nsecsElapsed()) / 1e6;
                return go;
            };
        }
        if (options.readConfigurations) {
            // Runs during the scan, on the connection already open. `line` refers to the plant's
            // own element, so it outlives this loop pass; `i` is copied because it does not.
            job.visit = [&line, &options, &readings, i](master::RtuMaster &m, const scan::Module &found) {
                int index = -1;
                const Expected *e = expectedAt(line, found.address, &index);
                // The same test as in the placement below, so no time on the bus goes to reading a
                // module that will not count as expected. An expected module without an identity
                // accepts whichever identity answers.
                if (!e || !found.identity || (e->identity && *e->identity != *found.identity))
                    return;
                QVector<const module::Parameter *> all;
                for (const module::Parameter &p : module::catalogue())
                    all.append(&p);
                m.setRetries(options.retries);
                readings[size_t(i)].insert(found.address, {config::readParameters(m, quint8(found.address), all)});
            };
        }
        jobOfLine[size_t(i)] = int(jobs.size());
        jobs.append(job);
        lineOfJob.append(i);
    }
    // Every exchange of every line passes here: the one place where a line's use is counted.
    std::mutex lock;
    const scan::Trace count = [&round, &lock, &lineOfJob](int job, master::RtuMaster::Direction d, const QByteArray &bytes) {
        // Lines on different connections report at the same time, and this lock guards their
        // counters.
        std::lock_guard<std::mutex> guard(lock);
        Exchanges &x = round.lines[lineOfJob[job]].exchanges;
        if (d == master::RtuMaster::Direction::Sent) {
            ++x.requests;
            x.bytesSent += bytes.size();
        } else if (d == master::RtuMaster::Direction::Received) {
            x.bytesReceived += bytes.size();
        }
    };
    // The jobs point into this function's locals, so all of them must live until this call
    // returns.
    const QVector<scan::PortReport> scanned = scan::scanJobs(jobs, interrupt, {}, count);
    QVector<scan::PortReport> reports(plant.lines.size());
    for (int j = 0; j < scanned.size(); ++j)
        reports[lineOfJob[j]] = scanned[j];

    // Each found module at its place; the identities the plant expects, where.
    struct Place
    {
        int line, index;
    };
    // Modules without an identity in the plant file are not entered, so they can be found missing
    // but never moved.
    QHash<quint16, Place> expectedIdentity;
    for (int l = 0; l < plant.lines.size(); ++l)
        for (int k = 0; k < plant.lines[l].modules.size(); ++k)
            if (const auto id = plant.lines[l].modules[k].identity)
                expectedIdentity.insert(*id, {l, k});
    QVector<QVector<bool>> seen(plant.lines.size()); // an expected module accounted for
    for (int l = 0; l < plant.lines.size(); ++l)
        seen[l].fill(false, plant.lines[l].modules.size());

    for (int l = 0; l < reports.size(); ++l) {
        const scan::PortReport &r = reports[l];
        LineResult &result = round.lines[l];
        result.report = r;
        result.down = r.openFailed;
        // Without a rate report there is no reason to copy, and `failure` keeps its default.
        if (r.openFailed && !r.rates.isEmpty())
            result.failure = r.rates.front().openFailure;
        result.lost = r.lost;
        result.interrupted = r.interrupted;
        // The peak belongs to the bus, so lines behind one connection show the same one; wire and
        // held time are the line's own.
        if (const BusTime *bus = busOf[size_t(l)])
            result.bus = {bus->budget(), wireMs[size_t(l)], bus->peakShare(), heldMs[size_t(l)]};
        round.interrupted = round.interrupted || r.interrupted;
        for (const scan::RateReport &rate : r.rates)
            result.unreachable = result.unreachable || rate.unreachable;
        // A held line was never scanned and its report is blank, so its port and its failure are
        // filled in here.
        if (held(l)) {
            result.report.port = plant.lines[l].port;
            result.down = result.held = true;
            result.failure.kind = port::Failure::Kind::InUse;
            result.failure.device = plant.lines[l].port.device;
        }
    }
    // First the modules at their expected places, then the others: one found elsewhere with the
    // identity of a module that is at its place too is no move but a second module.
    QVector<Module> others;
    for (int l = 0; l < reports.size(); ++l) {
        const Line &line = plant.lines[l];
        for (const scan::Module &found : reports[l].modules) {
            Module m;
            m.line = l;
            m.address = found.address;
            m.baud = found.baud;
            m.identity = found.identity;
            m.problem = found.problem;
            int index = -1;
            const Expected *e = expectedAt(line, found.address, &index);
            // The order of the tests matters: `index` is still -1 when nothing is expected here,
            // so `seen` comes last. With 2571 expected at address 5, a 2572 found there goes to
            // the others, and so does a second find at an address already accounted for.
            if (!e || !found.identity || (e->identity && *e->identity != *found.identity) || seen[l][index]) {
                others.append(m);
                continue;
            }
            // Qualified because the local struct Place hides the enum of that name.
            m.place = plant::Place::Expected;
            m.expectedLine = l;
            m.expected = index;
            seen[l][index] = true;
            if (const auto it = readings[size_t(l)].constFind(found.address); it != readings[size_t(l)].constEnd()) {
                m.values = it->values;
                config::Backup b;
                // A null result means every value was read, and only then is a document made;
                // after a failure the values stay for inspection beside the reason.
                if (const config::ReadValue *failed = config::fillBackup(b, m.values))
                    m.readFailure = failed->result;
                else
                    m.document = config::documentOf(b);
            }
            round.modules.append(m);
        }
    }
    for (Module &m : others) {
        const auto at = m.identity ? expectedIdentity.constFind(*m.identity) : expectedIdentity.constEnd();
        if (at != expectedIdentity.constEnd() && !seen[at->line][at->index]) {
            m.place = plant::Place::Moved;
            m.expectedLine = at->line;
            m.expected = at->index;
            seen[at->line][at->index] = true;
        } else {
            m.place = plant::Place::Unexpected;
        }
        round.modules.append(m);
    }
    // What was expected and found nowhere. A module found first at its expected place and then
    // elsewhere is expected there, the other one moved: it was seen where it belongs.
    for (int l = 0; l < plant.lines.size(); ++l)
        for (int k = 0; k < plant.lines[l].modules.size(); ++k) {
            if (seen[l][k])
                continue;
            Module m;
            m.place = plant::Place::Missing;
            m.line = l;
            m.address = plant.lines[l].modules[k].address;
            m.identity = plant.lines[l].modules[k].identity;
            m.expectedLine = l;
            m.expected = k;
            round.modules.append(m);
        }
    // Stable, so entries with equal line and address keep the order they were added in: expected,
    // then moved or unexpected, then missing. A stranger at address 5 is thus listed before the
    // module missing from there.
    std::stable_sort(round.modules.begin(), round.modules.end(), [](const Module &a, const Module &b) {
        return std::pair(a.line, a.address) < std::pair(b.line, b.address);
    });
    return round;
}

} // namespace plant
