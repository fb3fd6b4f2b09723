#pragma once
// The backup file of rv42ctl: a module's readable values in JSON, versioned.
//
//   {
//     "format": "rv42-backup", "version": 1,
//     "tool": "rv42ctl 1.1.0", "date": "2026-12-13T22:30:00.123Z",
//     "port": {"name": "COM1", "device": "/dev/ttyUSB0"},
//     "line": {"baud": 9600, "parity": "none", "stop-bits": 1},
//     "address": 1, "identity": 2571,
//     "parameters": {
//       "baud": {"value": "9600", "raw": 5},
//       "in1.upper": {"value": "100", "raw": 1000},
//       "in3.reading": {"error": "exception 02 (illegal data address)"},
//       ...
//     }
//   }
//
// "value" is the text the window shows ("unknown code N" for a code its lists do not name),
// "raw" the register value; a restore writes "raw". A "raw" is taken as it stands, since a
// module may hold codes the tables do not name (a newer firmware, a register never set). An
// entry may give "value" alone (written by the window's rules, as a person types it) and must
// then name a value that can be written. An entry that could not be read carries "error".

#include "catalogue.h"
#include "rtumaster.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

namespace config {

inline const QString BackupFormatName = QStringLiteral("rv42-backup");
constexpr int BackupFormatVersion = 1;

struct BackupEntry
{
    const module::Parameter *parameter = nullptr;
    std::optional<quint16> raw;
    QString value;
    QString error; // the entry could not be read
};

struct Backup
{
    QString tool;
    QString date;
    QString portName;
    QString device;
    master::LineSettings line;
    int address = 1;
    std::optional<quint16> identity;
    QVector<BackupEntry> entries; // in the catalogue's order
};

QByteArray writeBackup(const Backup &backup);

struct ReadValue;
// Fills `backup`'s entries (and identity and date) from a full reading of the module. A register
// the module does not have (exception 02: an output module has no inputs) is kept as an error
// and named in `absent`. Returns the first other failed value: then the backup is not whole and
// must not be written.
const ReadValue *fillBackup(Backup &backup, const QVector<ReadValue> &values, QStringList *absent = nullptr);

// The backup in `json`, every entry checked: nothing when anything is wrong, with `error` naming
// the entry ("parameters.in1.rate: \"9SPS\" is not one of ...").
std::optional<Backup> readBackup(const QByteArray &json, QString *error);

} // namespace config
