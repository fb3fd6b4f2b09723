#pragma once
// The watch: a plant's rounds one after another, and what each found against the round before.
// Every place of the plant (a line's name and an address) that expects a module or where one
// was found has a state: where the module stands, whether it answered, whether its settings
// differ from its approved ones and since when, the hash of its newest version, and a revision
// that counts the state's changes. A round reports which states changed and which modules began
// to drift (or drift otherwise). Facts only: the command line, MQTT and the drift file word them.

#include "round.h"
#include "snapshot.h"
#include "store.h"

#include <QMap>
#include <QString>
#include <QVector>

#include <optional>

namespace plant {

// A parameter that differs from the approved configuration, both as the module's values are
// shown ("0~10V", with its unit).
struct ParameterDrift
{
    QString name;
    QString from; // the approved file's
    QString to;   // the module's
    bool operator==(const ParameterDrift &) const = default;
};

struct WatchedModule
{
    QString line; // the line's name
    int address = 0;
    std::optional<quint16> identity;
    Place place = Place::Missing;
    bool expected = false;  // the plant file expects a module here
    bool found = false;     // a module answered here in the round
    bool lineDown = false;  // the line did not take part in the whole round
    qint32 baud = 0;        // the rate it answered at; 0 when not found
    bool read = false;      // its configuration was read whole in the round
    bool drift = false;     // as last read, its settings differ from the approved ones
    QString driftedSince;   // the time of the first round of its current drift; empty: none
    QString hash;           // its newest version's; empty while none was read
    QString approvedPath;   // as the plant file names it, for an expected place
    QVector<ParameterDrift> parameters; // what differs, as last read
    int revision = 0;       // 1 for the state of its first round, counting up at each change
    QString since;          // the time of the round that gave the state its revision

    // The state without its revision, for whether it changed.
    bool sameState(const WatchedModule &o) const;
};

struct WatchRound
{
    int number = 0; // counting from 1
    QString time;   // UTC, ISO 8601 with milliseconds
    int places[4] = {0, 0, 0, 0}; // modules by Place
    int asApproved = 0;
    int drifted = 0;
    int unread = 0;   // expected modules found and not read whole
    int requests = 0;
    QStringList linesDown;
    // Indexes of Watch::modules(): the states new or changed in this round (to be told again),
    // and, from the second round on, those that changed with the fields that did.
    QVector<int> updated;
    struct Change
    {
        int module = -1;
        QStringList fields; // "found", "place", "identity", "rate", "drift", "hash", "line-down"
        WatchedModule before;
    };
    QVector<Change> changes;
    QVector<int> newDrift;  // began to drift in this round, or drift otherwise than before
    QVector<int> drifting;  // every module found drifted in this round
};

class Watch
{
public:
    // `store`, when given, gives each module's newest version and drift as the store last saw
    // them, so that a watch started again goes on where the one before left.
    explicit Watch(const Store *store = nullptr);

    // What `round` of `plant` found at `time`; `snapshot` the store's record of it, when it was
    // recorded whole.
    WatchRound take(const Plant &plant, const Round &round, const SnapshotResult *snapshot, const QString &time);

    // Every place watched, in the order they were first seen (the plant's order).
    const QVector<WatchedModule> &modules() const { return m_modules; }

private:
    int placeOf(const QString &line, int address);

    QVector<WatchedModule> m_modules;
    QMap<std::pair<QString, int>, int> m_index;
    QMap<quint16, IndexRow> m_stored; // a module's last row in the store when the watch began
    int m_rounds = 0;
};

} // namespace plant
