#include "syncedfile.h"

#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace config {

namespace {

QString systemError() { return qt_error_string(errno); }

} // namespace

bool writeAll(QFile &file, const QByteArray &bytes, QString *why)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        file.unsetError();
        // A write cut short (the disk full) takes what fits; the next one says why no more.
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            *why = file.error() != QFileDevice::NoError ? file.errorString() : systemError();
            return false;
        }
        done += n;
    }
    return true;
}

bool syncToDisk(QFile &file, QString *why)
{
    if (!file.flush()) {
        *why = file.errorString();
        return false;
    }
#ifdef Q_OS_WIN
    const bool synced = _commit(file.handle()) == 0;
#else
    const bool synced = ::fsync(file.handle()) == 0;
#endif
    if (!synced)
        *why = systemError();
    return synced;
}

bool appendSynced(QFile &file, const QByteArray &bytes, QString *why, QString *undoFailed)
{
    const qint64 before = file.size();
    if (writeAll(file, bytes, why) && syncToDisk(file, why))
        return true;
    // What went in is taken back: the next reader finds whole records only.
    QString unsynced;
    if (!file.resize(before)) {
        if (undoFailed)
            *undoFailed = file.errorString();
    } else {
        syncToDisk(file, &unsynced);
    }
    return false;
}

bool writeWhole(const QString &path, const QByteArray &bytes, QString *why)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString();
        return false;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            *why = file.error() != QFileDevice::NoError ? file.errorString() : systemError();
            file.cancelWriting();
            return false;
        }
        done += n;
    }
    // QSaveFile syncs the temporary file before it renames it over `path`.
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

} // namespace config
