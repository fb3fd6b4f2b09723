#pragma once
// A start option for the checks of a build on a system that tests cannot drive from inside (the
// Windows build under Wine): `--check-identity COMn,FILE`. Once the console is up, it chooses
// COMn in the port list and 9600 bit/s (a new module's rate), presses "打开" and the identity
// button as a user would, and writes
// "COMn <identity>" (or what went wrong) to FILE when the identity field fills. The window stays
// open, so that it can be looked at; the check ends it.

#include <QString>

namespace startup {

// Arms the check; `portAndFile` is "COMn,FILE". False, with nothing armed, when it is not of that form.
bool armIdentityCheck(const QString &portAndFile);

}
