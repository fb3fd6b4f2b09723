#pragma once
// A snapshot store: the configuration documents of a plant's modules, each kept once, named by
// its sha256, and an index of every module seen in every round.
//
//   DIR/index.csv                  time,line,address,identity,hash,changed,drifted-since
//   DIR/objects/<sha256>.json      a document's canonical bytes (config::canonicalBytes)
//
// A round adds a row for each module whose configuration it read whole; its document is written
// only when no object holds it yet, so that an unchanged module costs a row and no file. A row
// is `changed` when the module's document differs from the one of its row before (its first row
// is). `drifted-since` is empty while the module is as approved, and otherwise the time of the
// first row of its current drift. Times are UTC, "2027-01-04T09:30:00.000Z". The rows of a round
// are appended at once, whole and synced: a program stopped at any point leaves whole rows.

#include "configdoc.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace plant {

inline const QString StoreIndexName = QStringLiteral("index.csv");
inline const QString StoreObjectsName = QStringLiteral("objects");
const QStringList &storeIndexHeader();

struct IndexRow
{
    QString time; // UTC, ISO 8601 with milliseconds
    QString line;
    int address = 0;
    quint16 identity = 0;
    QString hash;
    bool changed = false;
    QString driftedSince; // empty: as approved
};

class Store
{
public:
    // The store at `dir`, its index read. With `create`, a folder that is not there or is empty
    // is made one. A folder that holds other things, or an index that is not one, is refused:
    // nothing is written there. `why` says why in English.
    static std::optional<Store> open(const QString &dir, bool create, QString *why);

    QString dir() const { return m_dir; }
    const QVector<IndexRow> &rows() const { return m_rows; }
    // Lines of the index that hold no whole row (a row cut short by a failed disk), passed over.
    const QVector<qsizetype> &passedOver() const { return m_passedOver; }
    // The module's last row, or nothing.
    const IndexRow *latest(quint16 identity) const;
    // The hashes of the versions held that begin with `prefix` (lower-case hex), each once.
    QStringList versionsStartingWith(const QString &prefix) const;
    QString objectPath(const QString &hash) const;
    // The stored document of `hash`, checked against its name.
    std::optional<config::Document> document(const QString &hash, QString *why) const;

    // Writes the document's object, whole and synced, unless the store holds it already.
    bool keep(const config::Document &document, const QString &hash, QString *why);
    // Appends the rows to the index at once, whole and synced, or none of them.
    bool append(const QVector<IndexRow> &rows, QString *why);

    // Drops the versions whose rows are all older than `cutoff`, but never a module's newest
    // version nor its approved one (that of its last row as approved): their objects, and the
    // rows before `cutoff` but the last one of each version kept. A module's first row left is
    // `changed` (there is none before it). The index is written whole, then the objects no row
    // names are removed. `dropped` gets the number of versions dropped.
    bool prune(const QDateTime &cutoff, int *dropped, QString *why);

private:
    QString m_dir;
    QVector<IndexRow> m_rows;
    QVector<qsizetype> m_passedOver;
    bool m_needsLineEnd = false;
};

} // namespace plant
