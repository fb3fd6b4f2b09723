// rv42ctl: reads and writes RV42 modules by parameter name from the command line.

#include "cli.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>

namespace {

// The first Ctrl-C ends the command cleanly (the port closed, the report printed); a second one
// ends the program at once.
void onInterrupt(int)
{
    cli::interruptRequested = true;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The console's settings (port map, keys) are read under the console's name.
    QCoreApplication::setOrganizationName(QStringLiteral("rv42-console"));
    QCoreApplication::setApplicationName(QStringLiteral("rv42-console"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RV42_VERSION));
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    QTextStream out(stdout);
    QTextStream err(stderr);
    return cli::run(app.arguments(), out, err);
}
