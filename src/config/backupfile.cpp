/*
 * Turns a module's readings into a backup, a backup into JSON, and JSON back into a checked
 * backup. fillBackup() makes one entry per value read and writeBackup() puts them into a JSON
 * object keyed by parameter name. readBackup() checks the format and version first, then hands
 * each known parameter to readEntry(), and one bad entry refuses the whole file. An entry carries
 * either an error text or a value, and the error text being empty or not is what tells the two
 * apart.
 */
#include "backupfile.h"
#include "readout.h"

#include <QDateTime>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace config {

namespace {

// The position in this list is the number kept in LineSettings::parity (odd is 1). Writing indexes
// by it and reading looks it up, so the order must not change.
const QStringList kParities{QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")};

// A JSON number that is a whole number within lo..hi.
std::optional<int> wholeIn(const QJsonValue &v, int lo, int hi)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The range is tested on the double, before the cast, because converting a double that does
    // not fit an int is undefined. 5.0 passes as 5; 5.5 does not.
    if (!std::isfinite(d) || std::trunc(d) != d || d < lo || d > hi)
        return std::nullopt;
    return int(d);
}

// Takes one of three forms: "error" alone decides if present, then "raw", then "value" by itself.
// The entry keeps the address of `p`, so `p` must outlive it.
std::optional<BackupEntry> readEntry(const module::Parameter &p, const QJsonValue &v, QString *error)
{
    const auto fail = [&](const QString &why) -> std::optional<BackupEntry> {
        *error = QStringLiteral("parameters.%1: %2").arg(p.name, why);
        return std::nullopt;
    };
    if (!v.isObject())
        return fail(QStringLiteral("not an object with \"value\" and \"raw\""));
    const QJsonObject o = v.toObject();
    BackupEntry e;
    e.parameter = &p;
    if (o.contains(QLatin1String("error"))) {
        if (!o.value(QLatin1String("error")).isString())
            return fail(QStringLiteral("\"error\" is not text"));
        e.error = o.value(QLatin1String("error")).toString();
        // An empty text would make the entry look like one that was read, since writeBackup() goes
        // by `error` being empty.
        if (e.error.isEmpty())
            return fail(QStringLiteral("\"error\" is empty"));
        return e;
    }
    const bool hasValue = o.contains(QLatin1String("value")), hasRaw = o.contains(QLatin1String("raw"));
    if (!hasValue && !hasRaw)
        return fail(QStringLiteral("needs \"value\" and \"raw\""));
    if (hasValue) {
        if (!o.value(QLatin1String("value")).isString())
            return fail(QStringLiteral("\"value\" is not text"));
        e.value = o.value(QLatin1String("value")).toString();
    }
    if (hasRaw) {
        const auto raw = wholeIn(o.value(QLatin1String("raw")), 0, 65535);
        if (!raw)
            return fail(QStringLiteral("\"raw\" is not a whole number 0..65535"));
        // A register value is taken as it stands, even a code the tables do not name: it is what
        // a module held, and a module's own backup must always restore.
        e.raw = quint16(*raw);
        // The comparison is of exact text: if raw 1000 shows as "100", a "value" of "100.0" is
        // refused. For a code with no shown value there is nothing to compare with, and the file's
        // text is replaced below.
        const auto shown = module::shownValue(p, *e.raw);
        if (hasValue && shown && *shown != e.value)
            return fail(QStringLiteral("\"value\" \"%1\" does not match raw %2, which shows \"%3\"").arg(e.value, QString::number(*raw), *shown));
        if (!hasValue || !shown)
            e.value = module::displayText(p, *e.raw);
        return e;
    }
    // Reached only with "value" and no "raw". A read-only parameter keeps its text unchecked and
    // gets no raw word.
    if (p.writable) {
        const module::Encoded word = module::encodeValue(p, e.value);
        if (!word.ok())
            return fail(QStringLiteral("\"%1\" cannot be written (%2)").arg(e.value, module::allowedText(p)));
        e.raw = *word.word;
        // As the module will show it: "06" is written as 60 and shows as "6".
        e.value = module::shownValue(p, *e.raw).value_or(e.value);
    }
    return e;
}

} // namespace

// The pointer returned points into `values` and lives only as long as it does. On such a return
// `b` already has its new date and the entries before the failed one. Names are added to `absent`,
// which is not cleared first.
const ReadValue *fillBackup(Backup &b, const QVector<ReadValue> &values, QStringList *absent)
{
    b.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    b.entries.clear();
    for (const ReadValue &v : values) {
        BackupEntry e;
        e.parameter = v.parameter;
        if (v.result.ok() && v.word) {
            e.raw = v.word;
            e.value = module::displayText(*v.parameter, *v.word);
            if (v.parameter->encoding == module::Encoding::Number && v.parameter->group == module::Group::Identity)
                b.identity = v.word;
        } else if (v.result.error == master::Error::Exception && v.result.exceptionCode == 0x02) {
            e.error = master::errorText(v.result);
            if (absent)
                absent->append(v.parameter->name);
        } else {
            // A value that failed in some other way, or came without a word, ends the filling
            // here.
            return &v;
        }
        b.entries.append(e);
    }
    return nullptr;
}

QByteArray writeBackup(const Backup &b)
{
    QJsonObject parameters;
    for (const BackupEntry &e : b.entries) {
        QJsonObject entry;
        if (!e.error.isEmpty()) {
            entry.insert(QStringLiteral("error"), e.error);
        } else {
            entry.insert(QStringLiteral("value"), e.value);
            // Without a raw word the key is left out, and readEntry() then takes the entry by its
            // "value" alone.
            if (e.raw)
                entry.insert(QStringLiteral("raw"), int(*e.raw));
        }
        parameters.insert(e.parameter->name, entry);
    }
    QJsonObject root{
        {QStringLiteral("format"), BackupFormatName},
        {QStringLiteral("version"), BackupFormatVersion},
        {QStringLiteral("tool"), b.tool},
        {QStringLiteral("date"), b.date},
        {QStringLiteral("port"), QJsonObject{{QStringLiteral("name"), b.portName}, {QStringLiteral("device"), b.device}}},
        {QStringLiteral("line"),
         QJsonObject{{QStringLiteral("baud"), b.line.baud},
                     {QStringLiteral("parity"), kParities.value(b.line.parity)},
                     {QStringLiteral("stop-bits"), b.line.stopBits}}},
        {QStringLiteral("address"), b.address},
        {QStringLiteral("parameters"), parameters},
    };
    // Left out when not known, so that reading it back gives no identity rather than 0.
    if (b.identity)
        root.insert(QStringLiteral("identity"), int(*b.identity));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<Backup> readBackup(const QByteArray &json, QString *error)
{
    QString scratch;
    // From here on `error` can be written without a test, by `fail` and by readEntry() alike.
    if (!error)
        error = &scratch;
    const auto fail = [error](const QString &why) -> std::optional<Backup> {
        *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not valid JSON: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!doc.isObject())
        return fail(QStringLiteral("not a backup: the file holds no JSON object"));
    const QJsonObject root = doc.object();
    if (root.value(QLatin1String("format")).toString() != BackupFormatName)
        return fail(QStringLiteral("not a backup: \"format\" is not \"%1\"").arg(BackupFormatName));
    // The upper bound only keeps the number within an int. Version 2 passes here and is refused
    // below as unsupported, while 1.5 or "1" is refused as not a whole number.
    const auto version = wholeIn(root.value(QLatin1String("version")), 0, 1 << 30);
    if (!version)
        return fail(QStringLiteral("\"version\" is missing or not a whole number"));
    if (*version != BackupFormatVersion)
        return fail(QStringLiteral("format version %1 is not supported (this rv42ctl reads version %2)")
                        .arg(*version)
                        .arg(BackupFormatVersion));
    Backup b;
    // From here to the identity nothing refuses the file: a field that is missing or of the wrong
    // type becomes empty text or a default.
    b.tool = root.value(QLatin1String("tool")).toString();
    b.date = root.value(QLatin1String("date")).toString();
    const QJsonObject port = root.value(QLatin1String("port")).toObject();
    b.portName = port.value(QLatin1String("name")).toString();
    b.device = port.value(QLatin1String("device")).toString();
    const QJsonObject line = root.value(QLatin1String("line")).toObject();
    b.line.baud = wholeIn(line.value(QLatin1String("baud")), 1, 4000000).value_or(9600);
    // indexOf() gives -1 for a name not in the list, which max() turns into 0, "none".
    b.line.parity = std::max(0, int(kParities.indexOf(line.value(QLatin1String("parity")).toString())));
    b.line.stopBits = wholeIn(line.value(QLatin1String("stop-bits")), 1, 2).value_or(1);
    b.address = wholeIn(root.value(QLatin1String("address")), 0, 255).value_or(1);
    if (const auto id = wholeIn(root.value(QLatin1String("identity")), 0, 65535))
        b.identity = quint16(*id);

    const QJsonValue params = root.value(QLatin1String("parameters"));
    if (!params.isObject())
        return fail(QStringLiteral("\"parameters\" is missing or not an object"));
    const QJsonObject entries = params.toObject();
    // Unknown names are looked for first, because the loop below asks only for names in the
    // catalogue and would pass over a misspelt one in silence.
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!module::findParameter(it.key()))
            return fail(QStringLiteral("parameters.%1: unknown parameter").arg(it.key()));
    }
    // Going through the catalogue gives the entries its order, whereas a QJsonObject sorts its
    // keys. A parameter the file does not name gets no entry, so a partial file is accepted.
    for (const module::Parameter &p : module::catalogue()) {
        if (!entries.contains(p.name))
            continue;
        const auto entry = readEntry(p, entries.value(p.name), error);
        if (!entry)
            return std::nullopt;
        b.entries.append(*entry);
    }
    return b;
}

} // namespace config
