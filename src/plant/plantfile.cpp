#include "plantfile.h"

#include "boundedread.h"
#include "busscan.h"
#include "catalogue.h"
#include "portmap.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace plant {

namespace {

// A JSON number that is a whole number within lo..hi.
std::optional<int> wholeIn(const QJsonValue &v, qint64 lo, qint64 hi)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < double(lo) || d > double(hi))
        return std::nullopt;
    return int(d);
}

// A rate the module can be set to and a PC can run: one of the baud list's writable entries.
bool moduleRate(qint64 rate)
{
    const module::Parameter *baud = module::findParameter(QStringLiteral("baud"));
    const int code = rate > 0 && rate <= 4000000 ? module::codeOfBaud(int(rate)) : -1;
    for (const module::Choice &c : baud->choices)
        if (int(c.code) == code)
            return c.writable;
    return false;
}

class Reader
{
public:
    Reader(const QString &path, Refusal *refusal) : m_path(path), m_refusal(refusal) {}

    std::optional<Plant> read(const QByteArray &json)
    {
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            return fail(Refusal::NotJson, {}, QString::number(parseError.offset), parseError.errorString());
        if (!doc.isObject())
            return fail(Refusal::NotAPlant);
        const QJsonObject root = doc.object();
        if (root.value(QLatin1String("format")) != PlantFormatName)
            return fail(Refusal::NotAPlant, QStringLiteral("format"));
        if (!known(root, {"format", "version", "name", "lines"}))
            return std::nullopt;
        const QJsonValue version = root.value(QLatin1String("version"));
        if (version.isUndefined())
            return fail(Refusal::Missing, QStringLiteral("version"));
        if (wholeIn(version, PlantFormatVersion, PlantFormatVersion) != PlantFormatVersion)
            return fail(Refusal::BadVersion, QStringLiteral("version"),
                        version.isDouble() ? QString::number(version.toDouble(), 'g', 12) : QString());
        Plant plant;
        plant.path = m_path;
        if (!text(root, QStringLiteral("name"), &plant.name))
            return std::nullopt;
        const QJsonValue lines = root.value(QLatin1String("lines"));
        if (lines.isUndefined())
            return fail(Refusal::Missing, QStringLiteral("lines"));
        if (!lines.isArray())
            return failType(QStringLiteral("lines"), Refusal::Shape::Lines);
        const QJsonArray list = lines.toArray();
        if (list.isEmpty())
            return fail(Refusal::Empty, QStringLiteral("lines"));
        if (list.size() > MaxLines)
            return fail(Refusal::TooManyLines, QStringLiteral("lines"), QString::number(list.size()));
        m_lines = &plant.lines;
        for (int i = 0; i < list.size(); ++i) {
            m_line = QStringLiteral("#%1").arg(i + 1);
            auto line = readLine(list[i]);
            if (!line)
                return std::nullopt;
            plant.lines.append(std::move(*line));
        }
        return plant;
    }

private:
    std::nullopt_t fail(Refusal::Kind kind, const QString &field = {}, const QString &value = {}, const QString &detail = {})
    {
        *m_refusal = {kind, m_line, field, value, detail};
        return std::nullopt;
    }

    std::nullopt_t failType(const QString &field, Refusal::Shape wanted)
    {
        fail(Refusal::WrongType, field);
        m_refusal->wanted = wanted;
        return std::nullopt;
    }

    // Refuses the first key of `o` that is not one of `keys`; `prefix` goes before it in the field.
    bool known(const QJsonObject &o, std::initializer_list<const char *> keys, const QString &prefix = {})
    {
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            bool ok = false;
            for (const char *k : keys)
                ok = ok || it.key() == QLatin1String(k);
            if (!ok) {
                fail(Refusal::UnknownKey, prefix + it.key(), it.key());
                return false;
            }
        }
        return true;
    }

    // A required, non-empty text.
    bool text(const QJsonObject &o, const QString &key, QString *out, const QString &field = {})
    {
        const QString name = field.isEmpty() ? key : field;
        const QJsonValue v = o.value(key);
        if (v.isUndefined()) {
            fail(Refusal::Missing, name);
            return false;
        }
        if (!v.isString()) {
            failType(name, Refusal::Shape::Text);
            return false;
        }
        *out = v.toString();
        if (out->trimmed().isEmpty()) {
            fail(Refusal::Empty, name);
            return false;
        }
        return true;
    }

    std::optional<Line> readLine(const QJsonValue &value)
    {
        if (!value.isObject())
            return failType({}, Refusal::Shape::Object);
        const QJsonObject o = value.toObject();
        Line line;
        if (!text(o, QStringLiteral("name"), &line.name))
            return std::nullopt;
        if (m_names.contains(line.name))
            return fail(Refusal::DuplicateName, QStringLiteral("name"), m_names.value(line.name));
        m_names.insert(line.name, m_line);
        m_line = line.name;
        if (!known(o, {"name", "port", "rates", "addresses", "shared", "modules"}))
            return std::nullopt;

        QString portText;
        if (!text(o, QStringLiteral("port"), &portText))
            return std::nullopt;
        line.port = port::fromText(portText);
        if (line.port.number == 0)
            return fail(Refusal::NoSuchPort, QStringLiteral("port"), portText);
        // A gateway or a device server is known by its host and port, however they are written.
        const auto address = line.port.network() ? PortMap::networkAddress(line.port.device) : std::nullopt;
        const QString server = address ? QStringLiteral("%1:%2").arg(address->host.toLower()).arg(address->port) : QString();
        const Line *before = nullptr;
        if (address) {
            if (const auto other = m_servers.constFind(server); other != m_servers.constEnd()) {
                before = &m_lines->at(*other);
                if (before->port.link != line.port.link)
                    return fail(Refusal::ServerKind, QStringLiteral("port"), before->name);
            }
        } else if (const auto other = m_devices.constFind(line.port.device); other != m_devices.constEnd()) {
            return fail(Refusal::SamePort, QStringLiteral("port"), *other);
        }
        m_devices.insert(line.port.device, line.name);

        const QJsonValue rates = o.value(QLatin1String("rates"));
        if (rates.isUndefined())
            return fail(Refusal::Missing, QStringLiteral("rates"));
        if (!rates.isArray())
            return failType(QStringLiteral("rates"), Refusal::Shape::Rates);
        for (const QJsonValue &r : rates.toArray()) {
            const auto rate = wholeIn(r, 1, 4000000);
            if (!r.isDouble())
                return failType(QStringLiteral("rates"), Refusal::Shape::Rates);
            if (!rate || !moduleRate(*rate))
                return fail(Refusal::BadRate, QStringLiteral("rates"), QString::number(r.toDouble(), 'g', 12));
            if (line.rates.contains(*rate))
                return fail(Refusal::DuplicateRate, QStringLiteral("rates"), QString::number(*rate));
            line.rates.append(*rate);
        }
        if (line.rates.isEmpty())
            return fail(Refusal::Empty, QStringLiteral("rates"));
        if (line.port.network() && line.rates.size() > 1)
            return fail(Refusal::OneRateOnly, QStringLiteral("rates"));

        QString addresses;
        if (!text(o, QStringLiteral("addresses"), &addresses))
            return std::nullopt;
        const auto list = scan::addressesFromText(addresses);
        if (!list)
            return fail(Refusal::BadAddresses, QStringLiteral("addresses"), addresses);
        line.addresses = *list;

        const QJsonValue shared = o.value(QLatin1String("shared"));
        if (!shared.isUndefined() && !shared.isBool())
            return failType(QStringLiteral("shared"), Refusal::Shape::Boolean);
        line.shared = shared.toBool(false);
        if (line.shared && !line.port.network())
            return fail(Refusal::SharedSerial, QStringLiteral("shared"));

        line.connection = int(m_lines->size());
        if (before) {
            // One connection, one bus: its rate, whether another master uses it, each address once.
            if (before->rates != line.rates)
                return fail(Refusal::ServerRate, QStringLiteral("rates"), before->name, QString::number(before->rates.value(0)));
            if (before->shared != line.shared)
                return fail(Refusal::ServerShared, QStringLiteral("shared"), before->name,
                            before->shared ? QStringLiteral("shared") : QStringLiteral("not shared"));
            line.connection = before->connection;
            for (const Line &other : std::as_const(*m_lines))
                if (other.connection == line.connection)
                    for (int a : line.addresses)
                        if (other.addresses.contains(a))
                            return fail(Refusal::ServerAddress, QStringLiteral("addresses"), other.name, QString::number(a));
        } else if (address) {
            m_servers.insert(server, line.connection);
        }

        const QJsonValue modules = o.value(QLatin1String("modules"));
        if (!modules.isUndefined() && !modules.isObject())
            return failType(QStringLiteral("modules"), Refusal::Shape::ModulesObject);
        const QJsonObject expected = modules.toObject();
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            auto module = readModule(line, it.key(), it.value());
            if (!module)
                return std::nullopt;
            line.modules.append(std::move(*module));
        }
        std::sort(line.modules.begin(), line.modules.end(), [](const Expected &a, const Expected &b) { return a.address < b.address; });
        return line;
    }

    std::optional<Expected> readModule(const Line &line, const QString &key, const QJsonValue &value)
    {
        const QString field = QStringLiteral("modules.") + key;
        Expected e;
        bool ok = false;
        e.address = key.toInt(&ok);
        // Digits alone: "05" and "+5" would name address 5 a second way.
        if (!ok || e.address < 1 || e.address > 247 || QString::number(e.address) != key)
            return fail(Refusal::BadModuleAddress, field, key);
        if (!line.addresses.contains(e.address))
            return fail(Refusal::OutsideAddresses, field, key);
        if (!value.isObject())
            return failType(field, Refusal::Shape::ApprovedObject);
        const QJsonObject o = value.toObject();
        if (!known(o, {"approved", "identity"}, field + QLatin1Char('.')))
            return std::nullopt;
        const QJsonValue identity = o.value(QLatin1String("identity"));
        if (!identity.isUndefined()) {
            const auto id = wholeIn(identity, 0, 65535);
            if (!id)
                return fail(Refusal::BadIdentity, field + QStringLiteral(".identity"),
                            identity.isDouble() ? QString::number(identity.toDouble(), 'g', 12) : QString());
            e.identity = quint16(*id);
            const QString place = QStringLiteral("%1:%2").arg(line.name).arg(e.address);
            if (const auto other = m_identities.constFind(*e.identity); other != m_identities.constEnd())
                return fail(Refusal::DuplicateIdentity, field + QStringLiteral(".identity"), *other);
            m_identities.insert(*e.identity, place);
        }
        if (!text(o, QStringLiteral("approved"), &e.approvedPath, field + QStringLiteral(".approved")))
            return std::nullopt;
        e.approvedFile = QFileInfo(m_path).dir().filePath(e.approvedPath);
        config::ReadFailure failure;
        const auto bytes = config::readWhole(e.approvedFile, config::FileKind::Configuration, &failure);
        if (!bytes) {
            fail(Refusal::ApprovedUnreadable, field + QStringLiteral(".approved"), e.approvedPath, failure.reason);
            m_refusal->sizeLimit = failure.tooLarge ? failure.limit : 0;
            return std::nullopt;
        }
        QString why;
        auto backup = config::readBackup(*bytes, &why);
        if (!backup)
            return fail(Refusal::ApprovedInvalid, field + QStringLiteral(".approved"), e.approvedPath, why);
        e.approved = std::move(*backup);
        return e;
    }

    const QString m_path;
    Refusal *m_refusal;
    QString m_line;
    QHash<QString, QString> m_names;      // a line's name -> its place ("#1")
    QHash<QString, QString> m_devices;    // a port's device -> the line it is on
    QHash<QString, int> m_servers;        // a gateway's or device server's "host:port" -> its first line
    const QVector<Line> *m_lines = nullptr; // the lines read so far
    QHash<quint16, QString> m_identities; // an identity -> "line:address"
};

} // namespace

std::optional<Plant> readPlant(const QByteArray &json, const QString &path, Refusal *refusal)
{
    Refusal scratch;
    if (!refusal)
        refusal = &scratch;
    *refusal = {};
    return Reader(path, refusal).read(json);
}

std::optional<Plant> readPlant(const QString &path, Refusal *refusal)
{
    Refusal scratch;
    if (!refusal)
        refusal = &scratch;
    config::ReadFailure failure;
    const auto bytes = config::readWhole(path, config::FileKind::Plant, &failure);
    if (!bytes) {
        *refusal = {};
        refusal->kind = Refusal::Unreadable;
        refusal->detail = failure.reason;
        refusal->sizeLimit = failure.tooLarge ? failure.limit : 0;
        return std::nullopt;
    }
    return readPlant(*bytes, path, refusal);
}

} // namespace plant
