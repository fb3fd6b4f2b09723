/*
 * Keeps a snapshot store on disk as a CSV index and a folder of objects, with the index rows
 * mirrored in memory. open() reads the index into m_rows, and lookups such as latest() are
 * answered from there. append() and prune() write the file first and change m_rows once that has
 * worked, so a failed write leaves the rows in memory as they were. An object must be written by
 * keep() before append() names it, and prune() takes the rows out before it removes their objects.
 * rowOf() and lineOf() are the two directions of one line format and must change together.
 */
#include "store.h"

#include "boundedread.h"
#include "csv.h"
#include "syncedfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QRegularExpression>

namespace plant {

namespace {

// Upper-case digits are refused: document() compares a hash with the lower-case text of toHex(),
// so the two would never match.
bool isHash(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

// Reads the fields by position, in the order of storeIndexHeader(). A wrong count or a field that
// does not hold gives no row at all, and open() then lists the line as passed over.
std::optional<IndexRow> rowOf(const QStringList &f)
{
    if (f.size() != storeIndexHeader().size())
        return std::nullopt;
    IndexRow r;
    bool ok = false;
    r.time = f[0];
    r.line = f[1];
    r.address = f[2].toInt(&ok);
    if (!ok || r.time.isEmpty() || r.line.isEmpty())
        return std::nullopt;
    // Read wider than 16 bits so that the range can be checked: 70000 is refused here, where a
    // bare cast to quint16 would turn it into 4464.
    const uint identity = f[3].toUInt(&ok);
    if (!ok || identity > 0xFFFF || !isHash(f[4]) || (f[5] != QLatin1String("yes") && f[5] != QLatin1String("no")))
        return std::nullopt;
    r.identity = quint16(identity);
    r.hash = f[4];
    r.changed = f[5] == QLatin1String("yes");
    r.driftedSince = f[6];
    return r;
}

QByteArray lineOf(const IndexRow &r)
{
    return config::csvLine({r.time, r.line, QString::number(r.address), QString::number(r.identity), r.hash,
                            r.changed ? QStringLiteral("yes") : QStringLiteral("no"), r.driftedSince})
               .toUtf8()
        + "\r\n";
}

} // namespace

// The column order is part of the file format. open() compares the whole list, so a changed column
// makes an existing index refused, and rowOf() and lineOf() count on the same positions.
const QStringList &storeIndexHeader()
{
    static const QStringList header{QStringLiteral("time"), QStringLiteral("line"), QStringLiteral("address"),
                                    QStringLiteral("identity"), QStringLiteral("hash"), QStringLiteral("changed"),
                                    QStringLiteral("drifted-since")};
    return header;
}

// Goes through three cases: something at `dir` that is no folder, a folder without an index (made
// a store if `create` allows it), and an index to be read. `why` is written without a check, so it
// must point to a string.
std::optional<Store> Store::open(const QString &dir, bool create, QString *why)
{
    Store s;
    s.m_dir = dir;
    const QFileInfo info(dir);
    const QString index = QDir(dir).filePath(StoreIndexName);
    const QString notAStore = QStringLiteral("%1 is not a snapshot store").arg(dir);
    if (info.exists() && !info.isDir()) {
        *why = notAStore + QStringLiteral(": it is no folder");
        return std::nullopt;
    }
    if (!QFileInfo::exists(index)) {
        if (!create) {
            *why = notAStore + (info.exists() ? QStringLiteral(": it has no %1").arg(StoreIndexName)
                                              : QStringLiteral(": there is no such folder"));
            return std::nullopt;
        }
        // Only a folder of its own: a store made in one that holds other files would mix with them.
        if (info.exists() && !QDir(dir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            *why = notAStore + QStringLiteral(": it has no %1 and holds other files (give an empty or a new folder)")
                                   .arg(StoreIndexName);
            return std::nullopt;
        }
        if (!QDir().mkpath(QDir(dir).filePath(StoreObjectsName))) {
            *why = QStringLiteral("cannot make the folder %1").arg(QDir(dir).filePath(StoreObjectsName));
            return std::nullopt;
        }
        // The index goes in last, since its presence is what marks the folder as a store at the
        // next open().
        if (!config::writeWhole(index, config::csvLine(storeIndexHeader()).toUtf8() + "\r\n", why))
            return std::nullopt;
        return s;
    }
    config::ReadFailure failure;
    const auto bytes = config::readWhole(index, config::FileKind::SnapshotIndex, &failure);
    if (!bytes) {
        *why = QStringLiteral("cannot read %1: %2").arg(index, failure.reason);
        return std::nullopt;
    }
    const QVector<config::CsvRow> lines = config::csvRows(QString::fromUtf8(*bytes));
    bool closed = false;
    // An empty index has no first line and is refused like one with another header. The isEmpty()
    // test must come first, because first() needs an element.
    if (lines.isEmpty() || config::csvFields(lines.first().text, &closed) != storeIndexHeader() || !closed) {
        *why = notAStore + QStringLiteral(": %1 is not its index (its first line is not \"%2\")")
                               .arg(index, config::csvLine(storeIndexHeader()));
        return std::nullopt;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].text.isEmpty())
            continue;
        const QStringList fields = config::csvFields(lines[i].text, &closed);
        // A last line without its line end may be cut short and still split into seven fields,
        // with only a part of its drifted-since time. So a line must have ended as well as parse.
        const auto row = closed && lines[i].ended ? rowOf(fields) : std::nullopt;
        if (row)
            s.m_rows.append(*row);
        else
            s.m_passedOver.append(lines[i].line);
    }
    // When the file stops in the middle of a line, the next append() starts with a line end of its
    // own. Without it the first new row would run on from the cut piece, and both would be lost.
    s.m_needsLineEnd = !bytes->endsWith('\n');
    return s;
}

// Searches from the end, as rows are appended in time order. The pointer is into m_rows, so it
// must not be used after a later append() or prune().
const IndexRow *Store::latest(quint16 identity) const
{
    for (auto it = m_rows.crbegin(); it != m_rows.crend(); ++it)
        if (it->identity == identity)
            return &*it;
    return nullptr;
}

// A list, so that the caller can tell no match from one and from an ambiguous prefix. An empty
// prefix matches every version.
QStringList Store::versionsStartingWith(const QString &prefix) const
{
    QStringList out;
    for (const IndexRow &r : m_rows)
        if (r.hash.startsWith(prefix) && !out.contains(r.hash))
            out.append(r.hash);
    return out;
}

QString Store::objectPath(const QString &hash) const
{
    return QDir(m_dir).filePath(StoreObjectsName + QLatin1Char('/') + hash + QStringLiteral(".json"));
}

std::optional<config::Document> Store::document(const QString &hash, QString *why) const
{
    const QString path = objectPath(hash);
    config::ReadFailure failure;
    const auto bytes = config::readWhole(path, config::FileKind::Configuration, &failure);
    if (!bytes) {
        *why = QStringLiteral("cannot read %1: %2").arg(path, failure.reason);
        return std::nullopt;
    }
    // Checked over the raw bytes before they are parsed, so a damaged object is reported as
    // damaged even when it still reads as a document.
    if (QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex()) != hash) {
        *why = QStringLiteral("%1 is damaged: its sha256 is not its name").arg(path);
        return std::nullopt;
    }
    QString reason;
    auto d = config::readDocument(*bytes, &reason);
    if (!d)
        *why = QStringLiteral("%1: %2").arg(path, reason);
    return d;
}

bool Store::keep(const config::Document &document, const QString &hash, QString *why)
{
    // An object is named by its content: one that is there holds these bytes already (document()
    // checks that when it is read).
    const QString path = objectPath(hash);
    if (QFileInfo(path).isFile())
        return true;
    QString reason;
    if (!config::writeWhole(path, config::canonicalBytes(document), &reason)) {
        *why = QStringLiteral("cannot write %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

bool Store::append(const QVector<IndexRow> &rows, QString *why)
{
    // A round without rows succeeds and leaves the file unopened; a missing line end stays to be
    // written by a later append.
    if (rows.isEmpty())
        return true;
    QByteArray bytes = m_needsLineEnd ? QByteArray("\r\n") : QByteArray();
    for (const IndexRow &r : rows)
        bytes += lineOf(r);
    const QString path = QDir(m_dir).filePath(StoreIndexName);
    QFile file(path);
    QString reason, undo;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *why = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!config::appendSynced(file, bytes, &reason, &undo)) {
        *why = undo.isEmpty() ? QStringLiteral("cannot write %1: %2 (the round's rows are not in it)").arg(path, reason)
                              : QStringLiteral("cannot write %1: %2, and the part written could not be taken back (%3)")
                                    .arg(path, reason, undo);
        return false;
    }
    m_needsLineEnd = false;
    m_rows += rows;
    return true;
}

// Works in three passes: find the versions to keep, build the rows that stay, then write the index
// and clear out objects. For example, a module has old rows A (as approved) and B (drifted) and a
// recent row C (drifted). C is kept as recent and newest, A as approved, and B is dropped, so
// `dropped` is 1 and the rows A and C are left.
bool Store::prune(const QDateTime &cutoff, int *dropped, QString *why)
{
    *dropped = 0;
    // A version is a module's hash: two modules of one configuration hold one object.
    using Version = std::pair<quint16, QString>;
    // A row whose time cannot be read does not count as old, so its version stays. A row exactly
    // at the cutoff stays too.
    const auto old = [&cutoff](const IndexRow &r) {
        const QDateTime t = QDateTime::fromString(r.time, Qt::ISODateWithMs);
        return t.isValid() && t < cutoff;
    };
    // Each insert replaces the one before, so after the loop these hold the hash of a module's
    // last row and of its last row without drift.
    QHash<quint16, QString> newest, approved;
    QHash<Version, qsizetype> last; // a version's last row
    QSet<Version> kept;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const IndexRow &r = m_rows[i];
        newest.insert(r.identity, r.hash);
        if (r.driftedSince.isEmpty())
            approved.insert(r.identity, r.hash);
        last.insert({r.identity, r.hash}, i);
        if (!old(r))
            kept.insert({r.identity, r.hash});
    }
    for (auto it = newest.cbegin(); it != newest.cend(); ++it)
        kept.insert({it.key(), it.value()});
    for (auto it = approved.cbegin(); it != approved.cend(); ++it)
        kept.insert({it.key(), it.value()});
    *dropped = int(last.size() - kept.size());
    // With no version to drop the index is left untouched, so old rows that repeat a kept version
    // stay as well.
    if (*dropped == 0)
        return true;
    QVector<IndexRow> rows;
    QSet<quint16> seen;
    QSet<QString> named;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        IndexRow r = m_rows[i];
        const Version v{r.identity, r.hash};
        // An old row stays only as the last one of a kept version, so that the index goes on
        // naming that version's object. Rows that are not old all stay.
        if (old(r) && !(kept.contains(v) && last.value(v) == i))
            continue;
        if (!seen.contains(r.identity))
            r.changed = true;
        seen.insert(r.identity);
        named.insert(r.hash);
        rows.append(r);
    }
    QByteArray bytes = config::csvLine(storeIndexHeader()).toUtf8() + "\r\n";
    for (const IndexRow &r : std::as_const(rows))
        bytes += lineOf(r);
    const QString index = QDir(m_dir).filePath(StoreIndexName);
    QString reason;
    // Written before any object is removed: a stop between the two leaves unused objects, while
    // the other order could leave rows whose objects are gone.
    if (!config::writeWhole(index, bytes, &reason)) {
        *why = QStringLiteral("cannot write %1: %2 (nothing was dropped)").arg(index, reason);
        return false;
    }
    m_rows = rows;
    m_needsLineEnd = false;
    // The new index was built from whole rows alone, so the lines passed over are no longer in the
    // file.
    m_passedOver.clear();
    // The index names none of them now: an object left behind by a failed removal is only space.
    const QDir objects(QDir(m_dir).filePath(StoreObjectsName));
    for (const QString &name : objects.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString hash = name.chopped(5);
        // `named` goes by hash alone, so an object that two modules share stays while a row of
        // either names it. Files whose names are no hash are left alone. A failed removal sets
        // `why`, but the result is still true.
        if (isHash(hash) && !named.contains(hash) && !QFile::remove(objects.filePath(name)))
            *why = QStringLiteral("cannot remove %1").arg(objects.filePath(name));
    }
    return true;
}

} // namespace plant
