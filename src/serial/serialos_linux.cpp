// Linux: pseudo-terminals by their device numbers, lock files and flock(), tcdrain(), the
// driver's RS-485 mode (TIOCSRS485) and a USB adapter's low latency (ASYNC_LOW_LATENCY).

#include "serialos.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <cerrno>

#include <linux/serial.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace serialos {

namespace {

// Where Qt keeps the lock file of a device: the first lock folder that holds it or may take it,
// the device's name without /dev/ and with its slashes as underscores ("LCK..pts_3").
QString lockFileOf(const QString &device)
{
    static const char *const folders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                          "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"};
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *folder : folders) {
        const QString path = QString::fromLatin1(folder) + QLatin1String("/LCK..") + name;
        const QFileInfo dir(QString::fromLatin1(folder));
        if (dir.isReadable() && (QFile::exists(path) || dir.isWritable()))
            return path;
    }
    return {};
}

} // namespace

QString openName(const QString &device) { return device; }

bool isPtyDevice(const QString &device)
{
    const QString real = QFileInfo(device).canonicalFilePath();
    if (real.startsWith(QLatin1String("/dev/pts/")))
        return true;
    struct stat st {};
    if (!real.isEmpty() && ::stat(QFile::encodeName(real).constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const unsigned major = ::major(st.st_rdev);
        return major >= 136 && major <= 143; // Unix98 pty slaves
    }
    return false;
}

// Qt takes a lock file older than 30 s for a stale one even while its owner lives, removes it
// and opens the device under the owner (as root, or on a pseudo-terminal, nothing else stops
// it): a port held for a minute would be shared by two programs. So a lock whose owner still
// runs (the same program, where the lock says which) is honoured here whatever its age; one of a
// program that has ended is Qt's to clear.
bool heldByAnotherProgram(const QString &device)
{
    QFile lock(lockFileOf(device));
    if (lock.fileName().isEmpty() || !lock.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = lock.read(4096).split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid == qint64(::getpid()))
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false; // its owner has ended
    // A number given again to another program since: Qt's lock names the program that took it.
    const QString program = QFileInfo(QString::fromLocal8Bit(lines.value(1).trimmed())).fileName();
    const QString running = QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()).fileName();
    return program.isEmpty() || running.isEmpty() || program == running;
}

// An exclusive lock on the open device, which every program of ours asks for and the system
// drops with the last descriptor, whatever the path it was opened by (a symlink, /dev/pts/N)
// and however the program ended.
bool holdDevice(QSerialPort &serial)
{
    return ::flock(int(serial.handle()), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Qt reports a lock held by another program and a device we may not open alike (and a missing
// device whose lock another program's try holds for a moment).
port::Failure::Kind permissionFailure(const QString &device)
{
    if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0)
        return port::Failure::Kind::InUse;
    return errno == ENOENT ? port::Failure::Kind::NotFound : port::Failure::Kind::NoPermission;
}

bool dialoutRemedy() { return true; }

bool lacksModemLines(bool pty, bool) { return pty; }

bool setRs485(QSerialPort &serial, const SioLineControl &control, SioOpenNote &note, std::function<void()> *restore,
              QString *why)
{
    const int fd = int(serial.handle());
    serial_rs485 before {};
    const bool known = ::ioctl(fd, TIOCGRS485, &before) == 0;
    serial_rs485 rs {};
    rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs.delay_rts_before_send = __u32(control.delayBeforeMs);
    rs.delay_rts_after_send = __u32(control.delayAfterMs);
    if (::ioctl(fd, TIOCSRS485, &rs) != 0) {
        *why = qt_error_string(errno);
        return false;
    }
    // The driver answers with what it took: a driver without the mode may clear the flag.
    if (!(rs.flags & SER_RS485_ENABLED)) {
        *why = QStringLiteral("the driver left it off");
        if (known)
            ::ioctl(fd, TIOCSRS485, &before);
        return false;
    }
    if (known)
        *restore = [&serial, before]() mutable { ::ioctl(int(serial.handle()), TIOCSRS485, &before); };
    note.delayBeforeMs = int(rs.delay_rts_before_send);
    note.delayAfterMs = int(rs.delay_rts_after_send);
    return true;
}

// Without low latency an adapter with a latency timer holds a reply shorter than its USB packet
// until the timer (often 16 ms) runs out.
void askLowLatency(QSerialPort &serial, const QString &device, bool pty, SioOpenNote &note)
{
    if (pty)
        return;
    const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    const QString sysfs = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(name)).canonicalFilePath();
    if (!sio_isUsbSerial(name, sysfs))
        return;
    const int fd = int(serial.handle());
    serial_struct ss {};
    const int readError = ::ioctl(fd, TIOCGSERIAL, &ss) == 0 ? 0 : errno;
    const bool wasOn = readError == 0 && (ss.flags & ASYNC_LOW_LATENCY);
    int writeError = 0;
    bool keptOn = false;
    if (readError == 0 && !wasOn) {
        ss.flags |= ASYNC_LOW_LATENCY;
        writeError = ::ioctl(fd, TIOCSSERIAL, &ss) == 0 ? 0 : errno;
        serial_struct after {};
        keptOn = writeError == 0 && ::ioctl(fd, TIOCGSERIAL, &after) == 0 && (after.flags & ASYNC_LOW_LATENCY);
    }
    note.lowLatency = sio_lowLatencyOutcome(readError, wasOn, writeError, keptOn, &note.lowLatencyWhy);
}

bool drain(QSerialPort &serial) { return ::tcdrain(int(serial.handle())) == 0; }

} // namespace serialos
