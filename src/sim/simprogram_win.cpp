#include "simprogram.h"

#include <QCoreApplication>

#include <windows.h>

namespace sim::program {

namespace {

// Ctrl-C, Ctrl-Break or the console window closed: the handler runs on a thread of its own.
BOOL WINAPI onConsoleEvent(DWORD)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

QString linkRefused()
{
    return QStringLiteral("--link makes a symlink to a pty, which Windows does not have");
}

QString tapRefused()
{
    return QStringLiteral("--tap is a pty for a listener, and Windows has no pseudo-terminals: listen with a "
                          "second adapter on the line of --device instead");
}

bool makeLink(const QString &, const QString &, QString *error)
{
    *error = linkRefused();
    return false;
}

void removeLink(const QString &) {}

bool quitOnSignals(QString *)
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    return true;
}

} // namespace sim::program
