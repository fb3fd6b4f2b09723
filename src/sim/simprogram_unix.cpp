/*
 * Makes and removes a symlink, and turns SIGINT and SIGTERM into an ordinary quit of the Qt event
 * loop. Only the signal half keeps state, the socket pair. quitOnSignals() must run after the
 * QCoreApplication is created, since the notifier becomes its child.
 */
#include "simprogram.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::program {

namespace {

// The handler writes end 1 and the event loop reads end 0; global because a signal handler is
// passed no context.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // write() is async-signal-safe, Qt calls are not.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

} // namespace

QString linkRefused()
{
    return {};
}

QString tapRefused()
{
    return {};
}

bool makeLink(const QString &link, const QString &target, QString *error)
{
    const QFileInfo existing(link);
    // Tested before exists(), which follows the link and so is false for a dangling one.
    if (existing.isSymLink()) {
        ::unlink(QFile::encodeName(link).constData());
    } else if (existing.exists()) {
        *error = QStringLiteral("%1 exists and is not a symlink").arg(link);
        return false;
    }
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0) {
        *error = QStringLiteral("cannot make the link %1: %2").arg(link, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

void removeLink(const QString &link)
{
    ::unlink(QFile::encodeName(link).constData());
}

// The handler only writes a byte into a socket pair; the application reads it in its event
// loop and quits there.
bool quitOnSignals(QString *error)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        *error = QStringLiteral("cannot set up signal handling");
        return false;
    }
    QCoreApplication *app = QCoreApplication::instance();
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    // Handlers go in last, so that no signal reaches onSignal() before the pair and its notifier
    // exist.
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return true;
}

} // namespace sim::program
