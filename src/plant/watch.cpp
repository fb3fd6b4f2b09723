/*
 * Follows the places of a plant from round to round and reports what differs. take() updates the
 * state of each place the round names, marks the places it did not name as missing, and then
 * compares every state with a copy made at the start to give out revisions and changes. placeOf()
 * gives a place its index in m_modules at first sight; entries are not removed or moved, so the
 * indexes in a WatchRound stay good for modules(). The stored rows serve to fill in a place about
 * which no hash is known yet.
 */
#include "watch.h"

#include "readout.h"

namespace plant {

// Leaves out `revision` and `since`, which take() sets from this very comparison. A new field that
// should count as a change must be added here, or a change in it goes unreported.
bool WatchedModule::sameState(const WatchedModule &o) const
{
    return line == o.line && address == o.address && identity == o.identity && place == o.place && expected == o.expected
        && found == o.found && lineDown == o.lineDown && baud == o.baud && read == o.read && drift == o.drift
        && driftedSince == o.driftedSince && hash == o.hash && approvedPath == o.approvedPath && parameters == o.parameters;
}

// Rows come oldest first and insert() replaces, so the last row of each identity is what remains.
Watch::Watch(const Store *store)
{
    if (store)
        for (const IndexRow &r : store->rows())
            m_stored.insert(r.identity, r);
}

int Watch::placeOf(const QString &line, int address)
{
    const auto key = std::pair(line, address);
    if (const auto it = m_index.constFind(key); it != m_index.constEnd())
        return *it;
    WatchedModule m;
    m.line = line;
    m.address = address;
    m_modules.append(m);
    m_index.insert(key, int(m_modules.size() - 1));
    return int(m_modules.size() - 1);
}

// Rounds must be given in order, since each is compared with the state the one before left.
// `snapshot`, when given, must be the record of this same round, as its rowOf is read with the
// round's module indexes.
WatchRound Watch::take(const Plant &plant, const Round &round, const SnapshotResult *snapshot, const QString &time)
{
    WatchRound w;
    w.number = ++m_rounds;
    w.time = time;
    // The states as the last round left them. Places added below lie past its end, which is how
    // the last loop knows them as new.
    const QVector<WatchedModule> before = m_modules;
    QVector<bool> seen(m_modules.size(), false);
    for (int l = 0; l < round.lines.size(); ++l) {
        const LineResult &r = round.lines[l];
        w.requests += r.exchanges.requests;
        if (r.down || r.unreachable || r.lost)
            w.linesDown.append(plant.lines[l].name);
    }
    for (int i = 0; i < round.modules.size(); ++i) {
        const Module &m = round.modules[i];
        ++w.places[int(m.place)];
        const Line &line = plant.lines[m.line];
        const int at = placeOf(line.name, m.address);
        // placeOf() may just have added a place, so `seen` has to grow before it is indexed.
        seen.resize(m_modules.size());
        seen[at] = true;
        WatchedModule s = m_modules[at];
        s.place = m.place;
        s.found = m.place != Place::Missing;
        s.lineDown = w.linesDown.contains(line.name);
        s.baud = m.baud;
        s.expected = false;
        s.approvedPath.clear();
        for (const Expected &e : line.modules)
            if (e.address == m.address) {
                s.expected = true;
                s.approvedPath = e.approvedPath;
            }
        // A missing module keeps the identity it had here; one found gives its own.
        if (m.identity || s.found)
            s.identity = m.identity;
        // Going from no identity to a first one does not count as another module, so what is known
        // of the place stays.
        const bool newModule = s.identity != m_modules[at].identity && m_modules[at].identity;
        if (newModule) {
            // Another module at this place: what was known of the one before is not its.
            s.hash.clear();
            s.drift = false;
            s.driftedSince.clear();
            s.parameters.clear();
        }
        // Stored facts are used only when the module's last row was for this same place. A module
        // moved here from another address starts with no hash until it is read.
        if (s.identity && s.hash.isEmpty())
            if (const auto st = m_stored.constFind(*s.identity); st != m_stored.constEnd()
                                                                   && st->line == s.line && st->address == s.address) {
                s.hash = st->hash;
                s.drift = !st->driftedSince.isEmpty();
                s.driftedSince = st->driftedSince;
            }
        // When nothing was read, the hash, drift and parameters of the last reading stay as they
        // are.
        s.read = m.place == Place::Expected && m.document.has_value();
        if (m.place == Place::Expected && !s.read && s.found)
            ++w.unread;
        if (s.read) {
            const auto comparison = driftOf(line.modules[m.expected], m);
            s.parameters.clear();
            for (const config::SettingComparison &c : comparison)
                if (c.counted && !c.same)
                    s.parameters.append({c.parameter->name, c.fileValue, config::valueText(c.found, std::nullopt)});
            s.drift = !s.parameters.isEmpty();
            s.hash = config::documentHash(*m.document);
            // The store's time comes first, as it reaches back before this watch began. Without a
            // row the time is worked out here: cleared when the drift is over, kept while it
            // lasts, set to this round when it starts.
            const int row = snapshot ? snapshot->rowOf.value(i, -1) : -1;
            if (row >= 0)
                s.driftedSince = snapshot->rows[row].driftedSince;
            else if (!s.drift)
                s.driftedSince.clear();
            else if (s.driftedSince.isEmpty())
                s.driftedSince = time;
            ++(s.drift ? w.drifted : w.asApproved);
            if (s.drift)
                w.drifting.append(at);
            // m_modules[at] still holds the earlier state here, because `s` is written back at the
            // end of the loop body.
            const bool wasDrifting = !newModule && m_modules[at].drift && m_modules[at].revision > 0;
            if (s.drift && (!wasDrifting || m_modules[at].parameters != s.parameters))
                w.newDrift.append(at);
        }
        m_modules[at] = s;
    }
    // A place seen in an earlier round and not in this one (an unexpected module gone, or a
    // module the plant file no longer names): nobody answers there now.
    for (int at = 0; at < m_modules.size(); ++at) {
        if (seen.value(at))
            continue;
        // Identity, hash and drift stay as last known, and these places are not counted in
        // `places`.
        WatchedModule &s = m_modules[at];
        s.found = false;
        s.baud = 0;
        s.read = false;
        s.place = Place::Missing;
        s.expected = false;
        s.lineDown = w.linesDown.contains(s.line);
    }
    for (int at = 0; at < m_modules.size(); ++at) {
        WatchedModule &s = m_modules[at];
        if (at < before.size() && s.sameState(before[at]))
            continue;
        // An unchanged state was skipped above and keeps its revision and `since`. A changed one
        // goes from 3 to 4, and a place new in this round starts at 1.
        s.revision = at < before.size() ? before[at].revision + 1 : 1;
        s.since = time;
        w.updated.append(at);
        if (at >= before.size() || w.number == 1)
            continue;
        const WatchedModule &b = before[at];
        // Carries the earlier state along, so that the reader of a change can tell both sides of
        // it.
        WatchRound::Change change{at, {}, b};
        const auto differ = [&change](bool d, const char *field) {
            if (d)
                change.fields.append(QLatin1String(field));
        };
        differ(s.found != b.found, "found");
        differ(s.place != b.place, "place");
        differ(s.identity != b.identity, "identity");
        differ(s.baud != b.baud, "rate");
        differ(s.drift != b.drift || s.parameters != b.parameters, "drift");
        differ(s.hash != b.hash, "hash");
        differ(s.lineDown != b.lineDown, "line-down");
        // A state whose read alone came and went is no change of the module.
        if (!change.fields.isEmpty())
            w.changes.append(change);
    }
    return w;
}

} // namespace plant
