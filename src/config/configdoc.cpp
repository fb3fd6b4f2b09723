/*
 * Two separate paths start from a Backup here. On one, documentOf reduces it to a Document,
 * canonicalBytes writes that as JSON and documentHash hashes the bytes, while readDocument turns
 * such bytes back into a Document and checks its settings. On the other, comparableEntries picks
 * entries, parametersOf lists what to read from a module for them, and compareSettings joins the
 * values read to the entries. No state is kept between calls.
 */
#include "configdoc.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace config {

Document documentOf(const Backup &backup)
{
    Document d;
    d.identity = backup.identity;
    for (const BackupEntry &e : backup.entries) {
        const module::Parameter &p = *e.parameter;
        if (p.live || p.group == module::Group::Identity)
            continue;
        // The error is tested first, so an entry with both an error and a raw value goes to
        // `absent` and not to `settings`.
        if (!e.error.isEmpty())
            d.absent.append(p.name);
        else if (e.raw)
            d.settings.insert(p.name, *e.raw);
    }
    // Names were appended in the backup's order; unsorted, two backups listing the same parameters
    // differently would hash differently. The settings need no sort, as QMap orders its keys.
    std::sort(d.absent.begin(), d.absent.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return d;
}

QByteArray canonicalBytes(const Document &document)
{
    // QJsonObject keeps its keys in order and QJsonDocument writes them so; the catalogue's
    // names are ASCII, where that order is the byte order. Numbers are whole and below 2^16,
    // which JSON writes one way only.
    QJsonObject settings;
    for (auto it = document.settings.constBegin(); it != document.settings.constEnd(); ++it)
        settings.insert(it.key(), int(it.value()));
    // Keys, format name and version are part of the hashed bytes: altering one changes the hash of
    // every document, even where no setting changed.
    QJsonObject root{
        {QStringLiteral("format"), DocumentFormatName},
        {QStringLiteral("version"), DocumentFormatVersion},
        {QStringLiteral("settings"), settings},
        {QStringLiteral("absent"), QJsonArray::fromStringList(document.absent)},
    };
    // An unknown identity is left out, not written as 0, so it hashes differently from an identity
    // that reads 0.
    if (document.identity)
        root.insert(QStringLiteral("identity"), int(*document.identity));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QString documentHash(const Document &document)
{
    return QString::fromLatin1(QCryptographicHash::hash(canonicalBytes(document), QCryptographicHash::Sha256).toHex());
}

std::optional<Document> readDocument(const QByteArray &bytes, QString *why)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    const QJsonObject root = json.object();
    if (error.error != QJsonParseError::NoError || !json.isObject()
        || root.value(QStringLiteral("format")).toString() != DocumentFormatName) {
        *why = QStringLiteral("not a configuration document");
        return std::nullopt;
    }
    if (root.value(QStringLiteral("version")).toInt() != DocumentFormatVersion) {
        *why = QStringLiteral("configuration document version %1 is not supported").arg(root.value(QStringLiteral("version")).toVariant().toString());
        return std::nullopt;
    }
    Document d;
    const QJsonValue identity = root.value(QStringLiteral("identity"));
    if (!identity.isUndefined()) {
        if (!identity.isDouble() || identity.toDouble() != identity.toInt(-1) || identity.toInt() > 0xFFFF) {
            *why = QStringLiteral("identity: not a whole number 0..65535");
            return std::nullopt;
        }
        d.identity = quint16(identity.toInt());
    }
    const QJsonObject settings = root.value(QStringLiteral("settings")).toObject();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        // The two fallbacks of -1 work together: 3.5 gives 3.5 against -1 and fails as unequal; a
        // string gives -1 on both sides and fails on v < 0. 65536 fails the upper bound, so the
        // cast below cannot wrap.
        const double v = it.value().toDouble(-1);
        if (!module::findParameter(it.key()) || v != it.value().toInt(-1) || v < 0 || v > 0xFFFF) {
            *why = QStringLiteral("settings: \"%1\" is no setting with a register value").arg(it.key());
            return std::nullopt;
        }
        d.settings.insert(it.key(), quint16(it.value().toInt()));
    }
    for (const QJsonValue &a : root.value(QStringLiteral("absent")).toArray())
        d.absent.append(a.toString());
    return d;
}

// The result points into `file.entries`: the backup must outlive it and its entries must not be
// changed meanwhile.
QVector<const BackupEntry *> comparableEntries(const Backup &file)
{
    QVector<const BackupEntry *> out;
    for (const BackupEntry &e : file.entries)
        if (!e.parameter->live && e.raw)
            out.append(&e);
    return out;
}

QVector<const module::Parameter *> parametersOf(const QVector<const BackupEntry *> &entries)
{
    QVector<const module::Parameter *> out;
    for (const BackupEntry *e : entries)
        out.append(e->parameter);
    return out;
}

QVector<SettingComparison> compareSettings(const QVector<const BackupEntry *> &entries,
                                           const QVector<ReadValue> &values, const CompareRules &rules)
{
    QVector<SettingComparison> out;
    for (const BackupEntry *e : entries) {
        const auto v = std::find_if(values.cbegin(), values.cend(), [e](const ReadValue &r) { return r.parameter == e->parameter; });
        if (v == values.cend())
            continue;
        const module::Parameter &p = *e->parameter;
        SettingComparison c;
        c.parameter = &p;
        c.fileValue = e->value;
        c.found = *v;
        c.same = v->result.ok() && v->word == e->raw;
        // With both rules off, a calibration trim that differs still gets its row with `same`
        // false, but `counted` false keeps it out of the verdict.
        c.counted = p.group == module::Group::Identity ? rules.withIdentity : !p.calibration || rules.withCalibration;
        out.append(c);
    }
    return out;
}

} // namespace config
