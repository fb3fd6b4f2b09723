#pragma once
// Modules plugged into and out of a running line by commands, one a line, as rv42-sim
// --hotplug reads them from its standard input:
//
//   plug               connects a factory-fresh module (address 1, 9600 bit/s 8N1) with the
//                      next identity; answers "plugged <identity>"
//   unplug <identity>  disconnects that module, its registers with it; answers
//                      "unplugged <identity>"
//
// The next identity counts up from the first one given, past every identity the line has had,
// so that each module plugged in one run has its own, as each module from the factory does.

#include "simulator.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace sim {

class Hotplug
{
public:
    // A plugged module takes `fresh` but for its link (the factory's) and identity; `prepare`
    // then sets up what the options do not hold (input faults). Identities are tried from
    // `firstIdentity` on.
    Hotplug(Simulator &line, const ModuleOptions &fresh, quint16 firstIdentity,
            std::function<void(RegisterBank &)> prepare = {});
    ~Hotplug();
    Hotplug(const Hotplug &) = delete;
    Hotplug &operator=(const Hotplug &) = delete;

    // The outcome of one command line: its answer for stdout ("plugged 2573"), or why it was
    // not carried out, for stderr. A blank line is no command: ok, with no text.
    struct Answer
    {
        bool ok = true;
        QString text;
    };
    Answer command(const QString &line);

    // Carries out the commands of standard input as they come, from the event loop, and
    // prints each answer (stdout, flushed at once) or refusal (stderr). At the end of the input
    // it stops reading; the line is served on. How standard input is watched is the system's
    // part, in hotplug_<os>.cpp.
    void readStandardInput();

private:
    void take(const QByteArray &bytes);
    void run(const QString &line);

    Simulator &m_line;
    ModuleOptions m_fresh;
    std::function<void(RegisterBank &)> m_prepare;
    int m_next;           // the next identity to try; past 0xFFFF there is none left
    QSet<quint16> m_used; // every identity the line has had
    QByteArray m_partial; // the start of a line whose end has not come
    bool m_overlong = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace sim
