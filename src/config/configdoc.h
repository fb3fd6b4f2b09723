#pragma once
// A module's configuration as a document: its identity and its settings alone, with no live
// value (reading, raw count, temperature, output value: Parameter::live) and no clock, written
// in one canonical form, so that its sha256 changes only when a setting changed. Two readings of
// an unchanged module a second apart give the same bytes; their backup files do not (a backup
// keeps its date and the readings).
//
//   {"absent":[],"format":"rv42-configuration","identity":2571,
//    "settings":{"address":1,"baud":5,"in1.lower":0,...,"stop-bits":0},"version":1}
//
// The canonical form: compact JSON in UTF-8, keys in byte order at every level, each setting as
// the register value the module holds (the text a person reads is the catalogue's, derived from
// it), `absent` the settings the module does not have (exception 02: an output module has no
// inputs) in byte order, `identity` left out when it is not known. No line end follows.

#include "backupfile.h"
#include "readout.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace config {

inline const QString DocumentFormatName = QStringLiteral("rv42-configuration");
constexpr int DocumentFormatVersion = 1;

struct Document
{
    std::optional<quint16> identity;
    QMap<QString, quint16> settings; // by parameter name
    QStringList absent;              // settings the module does not have, in byte order

    bool operator==(const Document &) const = default;
};

// The document of a backup, from a reading (fillBackup) or a file (readBackup): the identity,
// and every entry of a setting with its register value; an entry kept as an error is absent.
// The identity parameter (id) is the document's `identity`, not a setting. An entry that gives
// a value alone that no register value stands for is left out (readBackup refuses those of a
// setting that can be written).
Document documentOf(const Backup &backup);

// The document's canonical bytes, and their sha256 in lower-case hex (64 characters).
QByteArray canonicalBytes(const Document &document);
QString documentHash(const Document &document);
// A document from its bytes (a stored version): the format and version checked, each setting a
// parameter of the catalogue with a whole register value; nothing, with `why`, otherwise.
std::optional<Document> readDocument(const QByteArray &bytes, QString *why);

// One setting of a file held against what a module holds: what rv42ctl diff and a plant's drift
// show, a row each.
struct SettingComparison
{
    const module::Parameter *parameter = nullptr;
    QString fileValue;     // as the file shows it
    ReadValue found;       // the module's (a failed read says why)
    bool same = false;     // read, and the register value the file holds
    bool counted = false;  // counted in the verdict
};

// The identity and the calibration trims belong to one module: shown, but counted only when
// asked for, so that a file restored onto another module compares clean.
struct CompareRules
{
    bool withIdentity = false;
    bool withCalibration = false;
};

// The entries of `file` that can be compared with a module: its settings and the identity, each
// with its register value (no live value, no entry kept as an error), in the file's order.
QVector<const BackupEntry *> comparableEntries(const Backup &file);
QVector<const module::Parameter *> parametersOf(const QVector<const BackupEntry *> &entries);

// Each entry against the module's value of the same parameter in `values` (a reading of those
// parameters or more); an entry whose parameter `values` lacks is left out.
QVector<SettingComparison> compareSettings(const QVector<const BackupEntry *> &entries,
                                           const QVector<ReadValue> &values, const CompareRules &rules);

} // namespace config
