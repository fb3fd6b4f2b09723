#pragma once
// The line's log: one JSON object a line for every frame on the line and every reply that did
// not come (Simulator::lineEvent()), for a test to hold against what a listener heard:
//   {"t_ns":1234567,"end_ns":2068000,"origin":"pc","station":1,"kind":"request",
//    "bytes":"01 03 00 1E 00 01 E4 0C","crc_ok":true,"baud":9600,"request":3}
//   {"t_ns":..., "origin":"station 1","kind":"reply",...,"answers":3}
//   {"t_ns":..., "origin":"station 5","kind":"missing","station":5,"answers":4}
// Times are nanoseconds since the simulator started: t_ns when the first byte went out on the
// line, end_ns when the last was out. Kinds: request, reply, exception, noise, collision,
// missing. Lines come in the order the frames end on the line. The lines are kept in memory and
// written every 100 ms (and at the end), never while the line waits; the log stops, with a last
// line saying so, at kMaxBytes.

#include "simulator.h"

#include <QFile>
#include <QObject>
#include <QTimer>

namespace sim {

class LineLog : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 256ll * 1024 * 1024;

    explicit LineLog(QObject *parent = nullptr);
    ~LineLog() override;
    // Creates (or empties) the file. False, with why in `error`, when it cannot.
    bool open(const QString &path, QString *error);
    void add(const LineEvent &event);
    void flush();

    // One line of the log, without its end.
    static QByteArray jsonLine(const LineEvent &event);

private:
    QFile m_file;
    QByteArray m_pending;
    qint64 m_written = 0;
    bool m_full = false;
    QTimer m_flush;
};

} // namespace sim
