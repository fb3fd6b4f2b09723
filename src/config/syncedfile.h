#pragma once
// Files whose every record must reach the disk whole: a row of the commissioning record, a row
// of the test records' index, a test record itself. A failed write leaves nothing half-written
// behind that a later run could take for a whole row.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace config {

// Writes all of `bytes` to the open file; false, with the system's reason, when it takes fewer.
bool writeAll(QFile &file, const QByteArray &bytes, QString *why);
// Flushes the file and has the system put it on the disk; false, with its reason, when it cannot.
bool syncToDisk(QFile &file, QString *why);
// Appends `bytes` to the end of the open file and syncs them, whole or not at all: what went in
// of a write that failed is taken back. False with the reason in `why`; `undoFailed` gets the
// reason when the part written could not be taken back (the file then ends in a part).
bool appendSynced(QFile &file, const QByteArray &bytes, QString *why, QString *undoFailed = nullptr);
// Writes `bytes` to `path` whole or not at all: into a temporary file beside it, synced, then
// renamed over it. False with the reason in `why`, and `path` left as it was.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *why);

} // namespace config
