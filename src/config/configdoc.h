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

} // namespace config
