#pragma once
// What rv42-sim asks of the system as a program: a link to the device it serves, and quitting on
// the signals that end it. One file for each system: simprogram_<os>.cpp.

#include <QString>

namespace sim::program {

// Why --link cannot be had on this system at all; empty where it can.
QString linkRefused();
// Makes `link` a symlink to `target`. A symlink left at `link` by an earlier run that was killed
// is replaced; anything else there is kept, and the link not made. False, with why, when it is
// not made.
bool makeLink(const QString &link, const QString &target, QString *error);
void removeLink(const QString &link);
// Why --tap cannot be had on this system at all (it needs a pseudo-terminal); empty where it can.
QString tapRefused();

// Makes the application quit, from its event loop, on SIGINT or SIGTERM (Ctrl-C, Ctrl-Break, the
// console window closed). False, with why, when that cannot be set up.
bool quitOnSignals(QString *error);

} // namespace sim::program
