#pragma once
// What the page 总线 hears, on its way from the page's reader thread to the window: the
// analyser's events with their frames described in the module's words, the stations' health
// summed up, and how far the capture has got. BusReader runs the work on a thread of its own
// (LineWork): listening on a port that it opens there and never writes to (ListenLine), or
// reading a capture again; what it finds comes back by reports on the window's thread.
//
// Memory stays bounded however long it runs: the reader hands on at most FrameLog::Capacity
// items a report and counts the rest, and sends no further report while the window has not
// taken the last ones; every frame still goes into the capture file, up to CaptureLimit.

#include "analyser.h"
#include "capture.h"
#include "linework.h"
#include "portfacts.h"

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

namespace bus {

// An event of the analyser as the page shows it.
struct Item
{
    listen::Event event;
    listen::Described described; // a sound frame's registers and values (none for the rest)
    qint64 epochNs = 0;          // when it began, ns since 1970 (UTC)
    bool settingWrite = false;   // a write to one of the module's settings, or its request
    // A missing reply: the response time-out, and whether the next request came before it ran out.
    qint64 timeoutNs = 0;
    bool nextRequestFirst = false;
};

// Makes an item of `e` heard by `analyser`, whose time 0 is `epochOffsetNs` since 1970 and
// whose response time-out is `timeoutNs`.
Item itemOf(const listen::Analyser &analyser, listen::Event e, qint64 epochOffsetNs, qint64 timeoutNs);

// One station's health, summed up from the analyser's stats.
struct StationRow
{
    int station = 0;
    qint64 requests = 0;
    qint64 replies = 0;
    QMap<int, qint64> exceptions; // by code
    qint64 crcErrors = 0;
    qint64 missing = 0;
    qint64 unpaired = 0;
    qint64 collisions = 0;
    qint64 responses = 0; // response times measured; the times below are 0 without one
    qint64 minNs = 0;
    qint64 medianNs = 0;
    qint64 p95Ns = 0;
    qint64 maxNs = 0;
    double busyShare = 0;
};

struct Health
{
    QVector<StationRow> stations;
    qint64 spanNs = 0;
    double busyShare = 0;
    qint64 frames = 0;
    qint64 noFrameBytes = 0;
    qint64 collisions = 0;
};
Health healthOf(const listen::Stats &stats);

// The newest items, at most Capacity of them; the older ones are counted as they go.
class FrameLog
{
public:
    static constexpr int Capacity = 5000;
    // Appends `items` (the newest Capacity of them), the oldest going to make room.
    void append(std::vector<Item> items);
    // How many of those held an append of `incoming` items makes go.
    qsizetype overflow(qsizetype incoming) const;
    void dropOldest(qsizetype n);
    void clear();
    const std::deque<Item> &items() const { return m_items; }
    qint64 dropped() const { return m_dropped; }

private:
    std::deque<Item> m_items;
    qint64 m_dropped = 0;
};

struct Report
{
    enum class Kind {
        Trying,    // --rate auto: listening at `line` to see whether it decodes
        Listening, // the port opened at `line` (`twoStopBits`: 2 stop bits decode as well)
        Opened,    // a capture of `port` at `line` is being read
        Heard,     // `items` (and `itemsDropped` more), `health`, the capture so far
        Ended,     // the work ended: `end`
    };
    enum class End {
        Stopped,       // as asked, or the capture read to its end
        PortLost,      // the adapter went away
        OpenFailed,    // `failure`
        NothingDecoded, // --rate auto: no setting of `tried` decoded
        CaptureFailed, // the capture could not be read: `error`
    };
    Kind kind = Kind::Heard;
    listen::LineTiming line;
    bool twoStopBits = false;
    QString port;
    std::vector<Item> items;
    qint64 itemsDropped = 0;
    Health health;
    qint64 captureBytes = 0; // whole blocks written (listening)
    qint64 records = 0;      // the capture's records read so far (reading one)
    bool captureFull = false;
    QString error; // the capture file's fault, listening or reading
    End end = End::Stopped;
    port::Failure failure;
    int tried = 0;
};

struct ListenRequest
{
    port::Facts port;
    QString portName; // "COM2": the capture's interface
    std::optional<listen::LineTiming> line; // nothing: found by listening (auto)
    qint64 autoDwellMs = 2000;
    listen::Settings settings;
    QString capturePath; // where every frame is written as it comes
    QString program;     // the capture's writer
    qint64 captureLimit = 0;
};

// The page's reader: at most one piece of work at a time.
class BusReader : public QObject
{
    Q_OBJECT
public:
    // Beyond this, the temporary capture takes no more frames (listening goes on).
    static constexpr qint64 CaptureLimit = qint64(1) << 30;
    // How often at most the window hears of what came.
    static constexpr int ReportMs = 100;

    explicit BusReader(QObject *parent = nullptr);
    ~BusReader() override;

    bool running() const { return m_work.running(); }
    // False while other work runs.
    bool listen(const ListenRequest &request);
    bool read(const QString &capturePath);
    // Ends the work soon (within a read's wait); finished() follows.
    void stop() { m_work.stop(); }
    // Stops the work and waits for it; no finished().
    void end() { m_work.end(); }

signals:
    void report(const bus::Report &r);
    void finished();

private:
    void post(Report r);
    void listenJob(LineWork &w, const ListenRequest &rq);
    void readJob(LineWork &w, const QString &path);

    LineWork m_work;
    std::atomic<int> m_inFlight{0}; // reports of items posted and not taken yet
};

} // namespace bus

Q_DECLARE_METATYPE(bus::Report)
