#pragma once
// What a snapshot round does to the store: each expected module read whole gets a row, its
// document kept when no object holds it yet, its drift and since when it has drifted. The
// objects reach the disk before the rows that name them, and the rows of a round go in at once.
// rv42ctl snapshot and rv42ctl watch-plant both record their rounds here; each words the facts.

#include "round.h"
#include "store.h"

#include <QString>
#include <QVector>

namespace plant {

struct SnapshotResult
{
    enum Failure {
        None,
        ObjectNotWritten, // `detail`: the store's words; the index was not written
        IndexNotWritten,  // `detail`: the store's words; none of the round's rows is in it
    } failure = None;
    QString detail;
    QVector<IndexRow> rows; // the rows appended, in the round's order
    // For each module of the round: the index of its row in `rows`, or -1 (not expected there,
    // or not read whole: see `unread`).
    QVector<int> rowOf;
    QVector<int> unread; // the expected modules (indexes of Round::modules) that were not read whole
    int versions = 0;    // new versions kept
    int drifted = 0;
};

// Records `round` of `plant` in `store` at `time` (UTC, ISO 8601 with milliseconds).
SnapshotResult recordRound(Store &store, const Plant &plant, const Round &round, const QString &time);

} // namespace plant
