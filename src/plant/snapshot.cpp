/*
 * Turns one round of module readings into index rows and keeps the documents that changed. The
 * loop walks the round in order, passes by modules whose place is not Expected, notes incomplete
 * readings in `unread`, and compares each other module's hash and drift with its row before. The
 * rows gather in memory and go to the store in one append after the loop, so a failed object write
 * ends the round before the index is touched.
 */
#include "snapshot.h"

namespace plant {

SnapshotResult recordRound(Store &store, const Plant &plant, const Round &round, const QString &time)
{
    SnapshotResult result;
    result.rowOf.fill(-1, round.modules.size());
    QVector<IndexRow> rows;
    for (int i = 0; i < round.modules.size(); ++i) {
        const Module &m = round.modules[i];
        if (m.place != Place::Expected)
            continue;
        if (!m.document || !m.identity) {
            result.unread.append(i);
            continue;
        }
        const Line &line = plant.lines[m.line];
        IndexRow row;
        row.time = time;
        row.line = line.name;
        row.address = m.address;
        row.identity = *m.identity;
        row.hash = config::documentHash(*m.document);
        // The module's row before: this round's own first, when two lines hold one identity.
        const IndexRow *before = nullptr;
        for (auto it = rows.crbegin(); it != rows.crend() && !before; ++it)
            if (it->identity == row.identity)
                before = &*it;
        if (!before)
            before = store.latest(row.identity);
        row.changed = !before || before->hash != row.hash;
        if (drifted(driftOf(line.modules[m.expected], m))) {
            ++result.drifted;
            // A drift that goes on keeps its first time: drifted at 09:00 and at 09:10, the row of
            // 09:20 still says 09:00. After a row as approved, or with no row before, it starts at
            // `time`.
            row.driftedSince = before && !before->driftedSince.isEmpty() ? before->driftedSince : time;
        }
        if (row.changed) {
            if (!store.keep(*m.document, row.hash, &result.detail)) {
                result.failure = SnapshotResult::ObjectNotWritten;
                result.rowOf.fill(-1);
                return result;
            }
            ++result.versions;
        }
        // Taken before the append, so the size is the index this row is about to get.
        result.rowOf[i] = int(rows.size());
        rows.append(row);
    }
    // The objects are on the disk before the rows that name them.
    if (!store.append(rows, &result.detail)) {
        result.failure = SnapshotResult::IndexNotWritten;
        result.rowOf.fill(-1);
        return result;
    }
    result.rows = rows;
    return result;
}

} // namespace plant
