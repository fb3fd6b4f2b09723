#include "boundedread.h"

#include <QFile>

namespace config {

namespace {

// What a file of the kind is, for the refusal.
QString kindName(FileKind kind)
{
    switch (kind) {
    case FileKind::Plan: return QStringLiteral("a test plan");
    case FileKind::Record: return QStringLiteral("a test record");
    case FileKind::Configuration: return QStringLiteral("a configuration file");
    case FileKind::Commissioning: return QStringLiteral("a commissioning record");
    case FileKind::RecordsIndex: return QStringLiteral("a records index");
    case FileKind::Plant: return QStringLiteral("a plant file");
    case FileKind::SnapshotIndex: return QStringLiteral("a snapshot index");
    }
    return {};
}

std::optional<QByteArray> tooLarge(FileKind kind, qint64 size, ReadFailure *failure)
{
    failure->tooLarge = true;
    failure->limit = sizeLimit(kind);
    // The size of a device or a pipe is not known: only that it went on past the limit.
    failure->reason = size > 0 ? QStringLiteral("it holds %1, larger than the %2 %3 may hold")
                                     .arg(sizeText(size), sizeText(failure->limit), kindName(kind))
                               : QStringLiteral("it is larger than %1, the most %2 may hold")
                                     .arg(sizeText(failure->limit), kindName(kind));
    return std::nullopt;
}

} // namespace

qint64 sizeLimit(FileKind kind)
{
    constexpr qint64 MiB = 1024 * 1024;
    switch (kind) {
    // A plan is written by hand or by a script: a step takes a few hundred bytes, so 1 MiB is
    // thousands of steps.
    case FileKind::Plan: return 1 * MiB;
    // A record keeps each measurement's summary, not every sample: a few hundred bytes each,
    // tens of thousands of them.
    case FileKind::Record: return 16 * MiB;
    // A module's whole configuration is a few kilobytes.
    case FileKind::Configuration: return 1 * MiB;
    // A row takes about 300 bytes: some 200 000 modules or runs in one file, years of a line's
    // work, read whole at every start.
    case FileKind::Commissioning:
    case FileKind::RecordsIndex: return 64 * MiB;
    // A line takes a few hundred bytes and an expected module less than a hundred: 4 MiB is
    // tens of thousands of modules, more than one computer's lines carry.
    case FileKind::Plant: return 4 * MiB;
    // A row takes about 150 bytes: 256 modules a round, a round an hour, is some 2 years in
    // 1 GiB; 256 MiB holds some 290 days of such rounds, read whole at each snapshot.
    case FileKind::SnapshotIndex: return 256 * MiB;
    }
    return 0;
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;
    // A size that is not a whole number of units also in bytes: "1.0 MiB" alone would hide the
    // byte that a file of 1 MiB and one byte is over.
    const auto text = [bytes](qint64 unit, const char *name) {
        if (bytes % unit == 0)
            return QStringLiteral("%1 %2").arg(bytes / unit).arg(QLatin1String(name));
        return QStringLiteral("%1 %2 (%3 bytes)")
            .arg(QString::number(double(bytes) / double(unit), 'f', 1), QLatin1String(name), QString::number(bytes));
    };
    if (bytes >= GiB)
        return text(GiB, "GiB");
    if (bytes >= MiB)
        return text(MiB, "MiB");
    if (bytes >= KiB)
        return text(KiB, "KiB");
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
}

std::optional<QByteArray> readWhole(QIODevice &device, FileKind kind, ReadFailure *failure)
{
    *failure = {};
    const qint64 limit = sizeLimit(kind);
    if (!device.isSequential() && device.size() > limit)
        return tooLarge(kind, device.size(), failure);
    // In pieces, to the limit and one byte more: a device's or a pipe's size is not known
    // before, and a regular file may grow while it is read.
    QByteArray bytes;
    constexpr qint64 Piece = 64 * 1024;
    for (;;) {
        const qint64 at = bytes.size();
        const qint64 want = std::min(Piece, limit + 1 - at);
        bytes.resize(at + want);
        const qint64 got = device.read(bytes.data() + at, want);
        if (got < 0) {
            failure->reason = device.errorString();
            return std::nullopt;
        }
        bytes.resize(at + got);
        if (bytes.size() > limit)
            return tooLarge(kind, device.isSequential() ? 0 : device.size(), failure);
        if (got == 0) // its end: a pipe's read waits for its writer
            break;
    }
    return bytes;
}

std::optional<QByteArray> readWhole(const QString &path, FileKind kind, ReadFailure *failure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *failure = {};
        failure->reason = file.errorString();
        return std::nullopt;
    }
    return readWhole(file, kind, failure);
}

} // namespace config
