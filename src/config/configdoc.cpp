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
        if (!e.error.isEmpty())
            d.absent.append(p.name);
        else if (e.raw)
            d.settings.insert(p.name, *e.raw);
    }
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
    QJsonObject root{
        {QStringLiteral("format"), DocumentFormatName},
        {QStringLiteral("version"), DocumentFormatVersion},
        {QStringLiteral("settings"), settings},
        {QStringLiteral("absent"), QJsonArray::fromStringList(document.absent)},
    };
    if (document.identity)
        root.insert(QStringLiteral("identity"), int(*document.identity));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QString documentHash(const Document &document)
{
    return QString::fromLatin1(QCryptographicHash::hash(canonicalBytes(document), QCryptographicHash::Sha256).toHex());
}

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
        c.counted = p.group == module::Group::Identity ? rules.withIdentity : !p.calibration || rules.withCalibration;
        out.append(c);
    }
    return out;
}

} // namespace config
