#pragma once
// The plant file: the plant's lines, and the modules expected on each with their approved
// configurations. Read and checked whole before anything is sent; a fault is refused naming its
// line and field.
//
//   {
//     "format": "rv42-plant", "version": 1, "name": "north",
//     "lines": [
//       {"name": "line1", "port": "/dev/ttyUSB0", "rates": [9600, 19200], "addresses": "1-32",
//        "modules": {"5": {"approved": "line1-5.json", "identity": 2571}}},
//       {"name": "line3", "port": "mbtcp://10.0.0.7", "rates": [9600], "addresses": "1-16",
//        "shared": true, "modules": {"2": {"approved": "approved/line3-2.json"}}}
//     ]
//   }
//
// A line's keys: name, port (COM3, a device path, tcp://host:port, mbtcp://host[:port]), rates
// (the module's rates to look at; a device server or a gateway runs its line at one), addresses
// ("1-32", "1,5,17"), shared (whether another master, a SCADA, uses the line through its
// gateway or device server: the line then gets no broadcast), modules (address -> the approved
// configuration, a backup file or a part of one, relative to the plant file, and optionally the
// module's identity). Lines that name one gateway or device server (the same host and port) are
// lines behind one connection: they share it in turn, and its bus, so they agree on its rate and
// on whether it is shared, and ask no address twice. Every key is checked: one the file does not know is refused, as a typing
// slip that would otherwise be passed over.

#include "backupfile.h"
#include "portfacts.h"

#include <QString>
#include <QVector>

#include <optional>

namespace plant {

inline const QString PlantFormatName = QStringLiteral("rv42-plant");
constexpr int PlantFormatVersion = 1;
// One thread and one connection a line: more lines than this are for more computers.
constexpr int MaxLines = 256;

struct Expected
{
    int address = 0;
    std::optional<quint16> identity; // as the plant file gives it
    QString approvedPath;            // as the plant file names it
    QString approvedFile;            // that path from the plant file's folder
    config::Backup approved;         // the file, read and checked
};

struct Line
{
    QString name;
    port::Facts port; // the port's text resolved once, here
    QVector<qint32> rates;
    QVector<int> addresses;
    bool shared = false;
    QVector<Expected> modules; // by address
    // The first line of the plant behind the same gateway or device server (this line's own
    // index when none comes before it): the lines of one connection.
    int connection = 0;
};

struct Plant
{
    QString name;
    QString path; // the plant file
    QVector<Line> lines;
};

// Why a plant file was refused: the kind, where (the line's name, or "#N" counting from 1 for a
// line without a usable name; empty for the file's own keys), the field ("rates",
// "modules.5.approved"), and the facts the words need.
struct Refusal
{
    enum Kind {
        None,
        Unreadable,       // `detail`: the system's words, or the size refusal
        NotJson,          // `detail`: the parser's words, `value` the byte offset
        NotAPlant,        // no object, or "format" is not rv42-plant
        BadVersion,       // `value`: the version found (empty when it is no number)
        Missing,          // a required key
        WrongType,        // `wanted`: what the field must be
        Empty,            // a name, a list, a text that is empty
        UnknownKey,       // `value`: the key
        TooManyLines,     // `value`: how many
        DuplicateName,    // `value`: the place ("#1") of the line that has the name already
        NoSuchPort,       // the port's text names no port (`value`)
        SamePort,         // `value`: the line that has that port already
        ServerKind,       // `value`: a line that names the same host and port as the other kind
                          // (a gateway for a device server, or the reverse)
        ServerRate,       // `value`: a line behind the same server at another rate (`detail`)
        ServerShared,     // `value`: a line behind the same server; `detail`: "shared" or "not shared"
        ServerAddress,    // `value`: a line behind the same server that asks address `detail` too
        BadRate,          // `value`: a rate the module has no code for, or that a PC cannot use
        DuplicateRate,    // `value`: the rate
        OneRateOnly,      // a device server or gateway line with several rates
        BadAddresses,     // `value`: the text
        SharedSerial,     // shared on a direct serial line
        BadModuleAddress, // `value`: the key that is no address 1..247
        OutsideAddresses, // `value`: a module's address that the line's addresses leave out
        BadIdentity,      // `value`: not a whole number 0..65535
        DuplicateIdentity,// `value`: "line:address" where it is expected already
        ApprovedUnreadable, // `value`: the file; `detail`: why
        ApprovedInvalid,    // `value`: the file; `detail`: the backup reader's words
    } kind = None;
    QString line;
    QString field;
    QString value;
    QString detail;
    // WrongType: what the field must be.
    enum class Shape { None, Text, Lines, Object, Rates, Boolean, ModulesObject, ApprovedObject } wanted = Shape::None;
    // Unreadable, ApprovedUnreadable: the most such a file may hold, when it held more; else 0.
    qint64 sizeLimit = 0;
};

// The plant file at `path`, read through the bounded read and checked whole. Nothing, with
// `refusal` filled, on any fault.
std::optional<Plant> readPlant(const QString &path, Refusal *refusal);
// The same from the file's bytes; `path` places the approved files.
std::optional<Plant> readPlant(const QByteArray &json, const QString &path, Refusal *refusal);

} // namespace plant
