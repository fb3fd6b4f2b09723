#pragma once
// Reading a file whole, no more of it than its kind can hold. Every file the programs read whole
// comes through here: a test plan, a test record, a configuration (backup) file, the
// commissioning record, the test records' index, a plant file and a snapshot store's index. A file above its kind's size,
// and a device or a pipe that goes on past it (/dev/zero, a FIFO that is fed without end), is
// refused once that much has been read: nothing more is taken into memory.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

namespace config {

enum class FileKind {
    Plan,          // a test plan
    Record,        // a test record
    Configuration, // a configuration (backup) file of a module
    Commissioning, // the commissioning record (CSV, a row per module)
    RecordsIndex,  // the test records' index records.csv (a row per run)
    Plant,         // a plant file: the lines and the modules expected on them
    SnapshotIndex, // a snapshot store's index.csv (a row per module and round)
};

// The most a file of the kind may hold, in bytes.
qint64 sizeLimit(FileKind kind);
// "1 MiB", "64 MiB", "512 KiB", "300 bytes".
QString sizeText(qint64 bytes);

struct ReadFailure
{
    bool tooLarge = false; // above the kind's size; `limit` is that size
    qint64 limit = 0;
    QString reason; // in English: the system's words, or "it is larger than 1 MiB, ..."
};

// The whole of the file at `path`; nothing, with `failure` saying why, when it cannot be opened
// or read, or holds more than its kind's size. A regular file's size is looked at before
// anything is read.
std::optional<QByteArray> readWhole(const QString &path, FileKind kind, ReadFailure *failure);
// The same over a device opened for reading (standard input, for one), read to its end.
std::optional<QByteArray> readWhole(QIODevice &device, FileKind kind, ReadFailure *failure);

} // namespace config
