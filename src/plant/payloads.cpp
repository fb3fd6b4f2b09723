#include "payloads.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace plant::payloads {

namespace {

QString placeName(Place place)
{
    switch (place) {
    case Place::Expected: return QStringLiteral("expected");
    case Place::Missing: return QStringLiteral("missing");
    case Place::Unexpected: return QStringLiteral("unexpected");
    case Place::Moved: return QStringLiteral("moved");
    }
    return {};
}

QJsonValue orNull(const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

QJsonValue identityOf(const WatchedModule &m) { return m.identity ? QJsonValue(int(*m.identity)) : QJsonValue(); }

QString moduleTopic(const QString &plant, const WatchedModule &m, const char *leaf)
{
    return QStringLiteral("rv42/%1/%2/%3/%4").arg(plant, m.line).arg(m.address).arg(QLatin1String(leaf));
}

QJsonArray parametersOf(const WatchedModule &m)
{
    QJsonArray a;
    for (const ParameterDrift &p : m.parameters)
        a.append(QJsonObject{{QStringLiteral("name"), p.name}, {QStringLiteral("from"), p.from}, {QStringLiteral("to"), p.to}});
    return a;
}

// The state's fields, as the state and a change's from and to name them.
QJsonObject fieldsOf(const WatchedModule &m)
{
    return {
        {QStringLiteral("line"), m.line},
        {QStringLiteral("address"), m.address},
        {QStringLiteral("identity"), identityOf(m)},
        {QStringLiteral("place"), placeName(m.place)},
        {QStringLiteral("expected"), m.expected},
        {QStringLiteral("found"), m.found},
        {QStringLiteral("line-down"), m.lineDown},
        {QStringLiteral("rate"), m.baud ? QJsonValue(m.baud) : QJsonValue()},
        {QStringLiteral("read"), m.read},
        {QStringLiteral("drift"), m.drift},
        {QStringLiteral("drifted-since"), orNull(m.driftedSince)},
        {QStringLiteral("hash"), orNull(m.hash)},
        {QStringLiteral("approved"), orNull(m.approvedPath)},
        {QStringLiteral("parameters"), parametersOf(m)},
    };
}

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A name as a discovery identifier, which takes [A-Za-z0-9_-] alone: every other byte as _XX.
QString identifierOf(const QString &name)
{
    QString out;
    for (const char c : name.toUtf8()) {
        const auto u = uchar(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("_%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace

int unsafeTopicCharacter(const QString &name)
{
    if (name.isEmpty())
        return 0;
    for (int i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c == u'+' || c == u'#' || c == u'/' || c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return i;
    }
    return -1;
}

QString statusTopic(const QString &plant, const QString &computer)
{
    return computer.isEmpty() ? QStringLiteral("rv42/%1/status").arg(plant) : QStringLiteral("rv42/%1/status/%2").arg(plant, computer);
}

QString stateTopic(const QString &plant, const WatchedModule &m) { return moduleTopic(plant, m, "state"); }
QString roundTopic(const QString &plant) { return QStringLiteral("rv42/%1/round").arg(plant); }
QString changeTopic(const QString &plant, const WatchedModule &m) { return moduleTopic(plant, m, "change"); }
QString driftTopic(const QString &plant, const WatchedModule &m) { return moduleTopic(plant, m, "drift"); }

QByteArray state(const WatchedModule &m)
{
    QJsonObject o = fieldsOf(m);
    o.insert(QStringLiteral("revision"), m.revision);
    o.insert(QStringLiteral("since"), m.since);
    return compact(o);
}

QJsonObject roundEvent(const WatchRound &round, const QString &computer)
{
    QJsonObject o{
        {QStringLiteral("time"), round.time},
        {QStringLiteral("round"), round.number},
        {QStringLiteral("expected"), round.places[int(Place::Expected)]},
        {QStringLiteral("missing"), round.places[int(Place::Missing)]},
        {QStringLiteral("unexpected"), round.places[int(Place::Unexpected)]},
        {QStringLiteral("moved"), round.places[int(Place::Moved)]},
        {QStringLiteral("as-approved"), round.asApproved},
        {QStringLiteral("drifted"), round.drifted},
        {QStringLiteral("unread"), round.unread},
        {QStringLiteral("requests"), round.requests},
        {QStringLiteral("lines-down"), QJsonArray::fromStringList(round.linesDown)},
    };
    if (!computer.isEmpty())
        o.insert(QStringLiteral("computer"), computer);
    return o;
}

QJsonObject changeEvent(const WatchRound &round, const WatchRound::Change &change, const WatchedModule &now)
{
    const QJsonObject before = fieldsOf(change.before), after = fieldsOf(now);
    QJsonObject from, to;
    for (const QString &field : change.fields) {
        // A drift's change is its flag and what differs.
        const QStringList keys = field == QLatin1String("drift") ? QStringList{QStringLiteral("drift"), QStringLiteral("parameters")}
                                                                 : QStringList{field};
        for (const QString &k : keys) {
            from.insert(k, before.value(k));
            to.insert(k, after.value(k));
        }
    }
    return {
        {QStringLiteral("time"), round.time},
        {QStringLiteral("line"), now.line},
        {QStringLiteral("address"), now.address},
        {QStringLiteral("identity"), identityOf(now)},
        {QStringLiteral("changed"), QJsonArray::fromStringList(change.fields)},
        {QStringLiteral("from"), from},
        {QStringLiteral("to"), to},
    };
}

QJsonObject driftEvent(const WatchRound &round, const WatchedModule &m)
{
    return {
        {QStringLiteral("time"), round.time},
        {QStringLiteral("line"), m.line},
        {QStringLiteral("address"), m.address},
        {QStringLiteral("identity"), identityOf(m)},
        {QStringLiteral("approved"), m.approvedPath},
        {QStringLiteral("drifted-since"), orNull(m.driftedSince)},
        {QStringLiteral("parameters"), parametersOf(m)},
    };
}

QVector<Retained> discovery(const QString &prefix, const QString &plant, const QString &status, const WatchedModule &m)
{
    const QString node = QStringLiteral("rv42_%1_%2_%3").arg(identifierOf(plant), identifierOf(m.line)).arg(m.address);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("RV42 %1 %2 %3").arg(plant, m.line).arg(m.address)},
        {QStringLiteral("model"), QStringLiteral("RV42")},
    };
    const auto sensor = [&](const char *object, const QString &name, const char *deviceClass, const char *field) {
        const QJsonObject config{
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(node, QLatin1String(object))},
            {QStringLiteral("state_topic"), stateTopic(plant, m)},
            {QStringLiteral("value_template"), QStringLiteral("{{ 'ON' if value_json.%1 else 'OFF' }}").arg(QLatin1String(field))},
            {QStringLiteral("device_class"), QLatin1String(deviceClass)},
            {QStringLiteral("availability_topic"), status},
            {QStringLiteral("payload_available"), QString::fromLatin1(Online)},
            {QStringLiteral("payload_not_available"), QString::fromLatin1(Offline)},
            {QStringLiteral("device"), device},
        };
        return Retained{QStringLiteral("%1/binary_sensor/%2/%3/config").arg(prefix, node, QLatin1String(object)), compact(config)};
    };
    return {sensor("drift", QStringLiteral("Drift"), "problem", "drift"),
            sensor("presence", QStringLiteral("Presence"), "presence", "found")};
}

QByteArray driftFile(const QString &plant, const QString &plantFile, const WatchRound &round, const QVector<WatchedModule> &modules)
{
    QJsonArray drifted;
    for (const int at : round.drifting) {
        const WatchedModule &m = modules[at];
        QJsonObject o = driftEvent(round, m);
        o.remove(QStringLiteral("time"));
        o.insert(QStringLiteral("new"), round.newDrift.contains(at));
        drifted.append(o);
    }
    const QJsonObject file{
        {QStringLiteral("format"), QStringLiteral("rv42-drift")},
        {QStringLiteral("version"), 1},
        {QStringLiteral("plant"), plant},
        {QStringLiteral("plant-file"), plantFile},
        {QStringLiteral("time"), round.time},
        {QStringLiteral("round"), round.number},
        {QStringLiteral("modules"), drifted},
    };
    return QJsonDocument(file).toJson(QJsonDocument::Indented);
}

} // namespace plant::payloads
