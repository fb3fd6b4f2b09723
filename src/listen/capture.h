#pragma once
// Captures of a line in pcapng, as Wireshark and tshark open them, and read again here.
//
// Link type 250 (LINKTYPE_RTAC_SERIAL): each record is a 12-byte serial header (the time in
// seconds and microseconds, big-endian; the event, 01 data sent by the master or 02 data
// received from a station; the control lines; a 2-byte footer), then the frame's bytes as they
// were on the wire, CRC included. Wireshark dissects the header by itself; the frames are Modbus
// RTU once "Decode As" points RTAC Serial at it (tshark: -d rtacser.data,mbrtu). Each record's
// direction is also in its pcapng flags (outbound: a request, inbound: a reply or bytes of no
// frame), a frame with a failed CRC carries the CRC error flag, and a record that is not a sound
// frame a comment ("CRC error", "collision", "no frame"). The interface names the port, and
// its line settings in its description ("9600 8N1") and speed.
//
// The reader takes only what the writer writes (little-endian pcapng, link type 250), a record
// at a time: a capture of any size is read in bounded memory.

#include "analyser.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

namespace listen {

constexpr quint16 LinkTypeRtacSerial = 250;

struct Record
{
    enum class Kind { Frame, BadCrc, Collision, NoFrame };
    qint64 epochNs = 0; // when its first byte began, ns since 1970 (UTC)
    QByteArray bytes;
    Kind kind = Kind::Frame;
    Direction direction = Direction::Reply; // a request is the master's, all else the stations'
    bool outbound() const { return direction == Direction::Request; }
};

// The record of what the analyser heard: a frame (its direction and verdict) or bytes of none.
Record recordOf(const Event &e, qint64 epochOffsetNs);

// "8N1", "8E2": the line's character.
QString characterText(const LineTiming &line);

class CaptureWriter
{
public:
    // Starts a capture on `out` (open for writing): the section (the program's name) and the
    // interface (the port, the line settings). False, with error() saying why, when the device
    // does not take it.
    bool begin(QIODevice *out, const QString &program, const QString &port, const LineTiming &line);
    bool write(const Record &r);
    QString error() const { return m_error; }
    qint64 records() const { return m_records; }

private:
    bool put(const QByteArray &block);
    QIODevice *m_out = nullptr;
    QString m_error;
    qint64 m_records = 0;
};

class CaptureReader
{
public:
    // Opens a capture this program wrote; false, with error() saying why, for anything else.
    bool open(const QString &path);
    QString port() const { return m_port; }
    LineTiming line() const { return m_line; }
    // The next record; nothing at the end of the file or on a fault (error() then says which).
    std::optional<Record> next();
    QString error() const { return m_error; }

    // The longest block taken: far beyond any record this program writes.
    static constexpr quint32 MaxBlock = 1 << 16;

private:
    // The next block of the file: its type and body; false at the end or on a fault.
    bool block(quint32 *type, QByteArray *body);
    QFile m_file;
    QString m_port;
    LineTiming m_line;
    QString m_error;
};

// Feeds a capture's records to an analyser with the times they were heard, as the line gave
// them: each record's bytes end one character time apart from its first. Returns the records
// fed; error() of the reader says whether it stopped on a fault. `epochOffsetNs` gets the
// epoch time of the analyser's time 0. `afterRecord`, when given, is called after each record
// with the epoch offset known by then (to take the analyser's events as they come); when it
// returns false the replay ends there, and the analyser is finished all the same.
qint64 replay(CaptureReader &reader, Analyser &analyser, qint64 *epochOffsetNs = nullptr,
              const std::function<bool(qint64 epochOffsetNs)> &afterRecord = {});

} // namespace listen
