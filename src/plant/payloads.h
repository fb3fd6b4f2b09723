#pragma once
// The watch's facts in the words of MQTT and of the drift file, all in one place: the topics,
// the retained state of each module, the events of a round, of a module's change and of a
// drift, the discovery configurations, and the JSON file a --on-drift program reads.
//
//   rv42/<plant>/status                       retained: "online", "offline" (also the last will)
//   rv42/<plant>/status/<computer>            the same, when each computer has its own
//   rv42/<plant>/<line>/<address>/state       retained: the module's state
//   rv42/<plant>/round                        event: a round's counts
//   rv42/<plant>/<line>/<address>/change      event: what changed in a module's state
//   rv42/<plant>/<line>/<address>/drift       event: a module began to drift, or drifts otherwise
//
// A plant's, line's or computer's name becomes one topic level as it is: a name that holds a
// character MQTT gives a meaning ('+', '#', '/'), a NUL or another control character is refused.

#include "watch.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace plant::payloads {

inline const QByteArray Online = QByteArrayLiteral("online");
inline const QByteArray Offline = QByteArrayLiteral("offline");
inline const QString DefaultDiscoveryPrefix = QStringLiteral("homeassistant");

// The first character of `name` that cannot stand in a topic level, or -1 when there is none
// (an empty name counts as one at 0).
int unsafeTopicCharacter(const QString &name);

QString statusTopic(const QString &plant, const QString &computer = {});
QString stateTopic(const QString &plant, const WatchedModule &m);
QString roundTopic(const QString &plant);
QString changeTopic(const QString &plant, const WatchedModule &m);
QString driftTopic(const QString &plant, const WatchedModule &m);

QByteArray state(const WatchedModule &m);
// The events' bodies; the queue adds "seq", "replayed" and, to a round's, "dropped".
QJsonObject roundEvent(const WatchRound &round, const QString &computer = {});
QJsonObject changeEvent(const WatchRound &round, const WatchRound::Change &change, const WatchedModule &now);
QJsonObject driftEvent(const WatchRound &round, const WatchedModule &m);

// The discovery configurations of a module's place: its topic and its retained payload, a
// drift sensor and a presence sensor of one device.
struct Retained
{
    QString topic;
    QByteArray payload;
};
QVector<Retained> discovery(const QString &prefix, const QString &plant, const QString &status, const WatchedModule &m);

// The drift file of a round: every module found drifted in it, each changed parameter from
// (approved) and to (the module's).
QByteArray driftFile(const QString &plant, const QString &plantFile, const WatchRound &round,
                     const QVector<WatchedModule> &modules);

} // namespace plant::payloads
