// rv42ctl: reads and writes RV42 modules by parameter name from the command line.

#include "cli.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

// The first Ctrl-C ends the command cleanly (the port closed, the report printed, exit 130); a
// second one ends the program at once.
#ifdef Q_OS_WIN
// Windows calls the console control handler on a thread of its own; returning FALSE hands the
// event to the next handler, the system's, which ends the process.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (cli::interruptRequested.exchange(true))
        return FALSE;
    return TRUE;
}

void catchInterrupt()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
#else
void onInterrupt(int)
{
    cli::interruptRequested = true;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void catchInterrupt()
{
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The console's settings (port map, keys) are read under the console's name.
    QCoreApplication::setOrganizationName(QStringLiteral("rv42-console"));
    QCoreApplication::setApplicationName(QStringLiteral("rv42-console"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RV42_VERSION));
    catchInterrupt();

    QTextStream out(stdout);
    QTextStream err(stderr);
    return cli::run(app.arguments(), out, err);
}
