#pragma once
// A passive analyser of a Modbus RTU line, for rv42ctl listen and the expert view's page 总线.
// Pure: no port, no clock. It is fed the bytes heard on the line in chunks, each with the time
// its last byte came in, and hands back what it made of them as events: frames (a reply with the
// request it answers), requests that got no reply, bytes that belong to no frame, and writes to
// the module's settings; and, on demand, the health of every station.
//
//   listen::Analyser a({{9600, 0, 1}});
//   a.feed(bytes, nowNs);            // as they come, with a monotonic clock in ns
//   a.advance(nowNs);                // now and then while the line is quiet
//   for (const listen::Event &e : a.takeEvents()) ...
//   const listen::Stats s = a.stats(nowNs);
//
// A frame is cut by what it must be: a request's length from its function, a reply's from the
// request it answers (or from its own header), an exception's 5 bytes; a frame is taken the
// moment its last byte is in and its CRC holds, whatever gap follows. So frames sent back to back
// and a reply that starts before the line has been silent for 3.5 characters are cut right. The
// silence matters only after bytes that make no frame: they are passed over to the next silence,
// where the analyser gets back in step, unless a sound frame starts among them.
//
// One master runs the line: after a request its reply is due (the station, its function, or an
// exception); after a reply, or a broadcast, the next request. A reply due and not begun within
// the response time-out, or a request in its place, makes the request missing.
//
// Memory is bounded whatever comes: at most a few frames' bytes are held undecided, the events
// not yet taken are capped (the oldest dropped and counted), and response times are kept in a
// histogram of fixed size.

#include "naming.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QVector>

#include <array>
#include <deque>
#include <optional>
#include <vector>

namespace listen {

// The line's character: 1 start bit, 8 data bits, the parity bit, the stop bits.
struct LineTiming
{
    qint32 baud = 9600;
    int parity = 0; // 0 none, 1 odd, 2 even
    int stopBits = 1;

    int bitsPerCharacter() const { return 9 + (parity != 0 ? 1 : 0) + stopBits; }
    qint64 characterNs() const;
    // The silence that ends a frame: 3.5 characters, and 1.75 ms above 19200 bit/s.
    qint64 silenceNs() const;
};

enum class Direction { Request, Reply };

enum class Verdict {
    Good,      // its CRC holds
    BadCrc,    // a frame of the length it must have whose CRC fails
    Collision, // a burst where a reply was due, of no length a reply could have, its CRC failing:
               // two senders at once, or a reply cut up by noise
};

struct Frame
{
    qint64 number = 0;  // 1, 2, ... in the order heard
    qint64 startNs = 0; // when its first byte began, on the caller's clock
    qint64 endNs = 0;   // when its last byte ended
    QByteArray bytes;
    Direction direction = Direction::Request;
    Verdict verdict = Verdict::Good;

    // For a reply: the request it answers (its number and bytes; 0 and empty for a reply heard
    // without one), and the time from the request's end to the reply's start.
    qint64 requestNumber = 0;
    QByteArray request;
    std::optional<qint64> responseNs;
    // A reply to a request that had been given up as missing before it came.
    bool late = false;

    int station() const { return bytes.isEmpty() ? -1 : quint8(bytes.at(0)); }
    int function() const { return bytes.size() < 2 ? -1 : quint8(bytes.at(1)); }
    bool exception() const { return verdict == Verdict::Good && function() >= 0x80; }
    int exceptionCode() const { return exception() && bytes.size() > 2 ? quint8(bytes.at(2)) : 0; }
    bool crcOk() const { return verdict == Verdict::Good; }
};

// A write to one of the module's registers, known once its request is answered or given up.
struct Write
{
    enum class Outcome {
        Confirmed,  // the station echoed it
        Refused,    // an exception: `exceptionCode`
        Unanswered, // no reply, or none that could be read
        Broadcast,  // to address 0: no station answers
    };
    qint64 timeNs = 0; // the request's end
    qint64 requestNumber = 0;
    int station = 0;
    Value value; // the register, its new value, and the approved one
    Outcome outcome = Outcome::Unanswered;
    int exceptionCode = 0;
};

struct Event
{
    enum class Kind {
        FrameHeard, // `frame`
        Missing,    // `frame` is the request that got no reply; `timeNs` when it was given up
        NoFrame,    // `noFrameBytes` bytes from `timeNs` to `endNs`; `frame.bytes` holds them
        WriteSeen,  // `write`
    };
    Kind kind = Kind::FrameHeard;
    Frame frame;
    qint64 timeNs = 0;
    qint64 endNs = 0;
    qint64 noFrameBytes = 0;
    Write write;
};

// Response times in bounded memory: exact minimum and maximum, quantiles within 1 %.
class ResponseTimes
{
public:
    void add(qint64 ns);
    qint64 count() const { return m_count; }
    qint64 minNs() const { return m_min; }
    qint64 maxNs() const { return m_max; }
    // The q-quantile (0.5 median, 0.95), within the bucket's 2 % and never outside min..max;
    // 0 when there is none.
    qint64 quantileNs(double q) const;

private:
    static constexpr int Buckets = 1000; // bucket i holds 1 us x 1.02^i up to 1.02^(i+1): to 398 s
    std::vector<quint32> m_buckets;
    qint64 m_count = 0;
    qint64 m_min = 0;
    qint64 m_max = 0;
};

struct StationStats
{
    int station = 0;
    qint64 requests = 0;  // sound requests to it (broadcasts count at station 0)
    qint64 replies = 0;   // sound replies to its requests, exceptions included
    QMap<int, qint64> exceptions; // by code
    qint64 crcErrors = 0; // its requests and replies whose CRC failed
    qint64 missing = 0;   // requests without a reply
    qint64 unpaired = 0;  // sound replies from it heard without their request (late ones too)
    qint64 collisions = 0;
    ResponseTimes responses;
    qint64 busyNs = 0;    // the wire time of its requests and replies
};

struct Stats
{
    QVector<StationStats> stations; // by address, those heard
    qint64 spanNs = 0;        // from the first time the analyser was given to the last
    qint64 busyNs = 0;        // the wire time of every byte heard
    qint64 frames = 0;
    qint64 noFrameBytes = 0;  // bytes that belong to no frame
    qint64 collisions = 0;
    qint64 droppedEvents = 0; // events not taken in time, dropped
    double busyShare() const { return spanNs > 0 ? double(busyNs) / double(spanNs) : 0.0; }
};

struct Settings
{
    LineTiming line;
    qint64 responseTimeoutNs = 1'000'000'000;
    // The stations taken for this module, whose values are named by the catalogue: every
    // station (nothing given) unless the wire shows that it is another device, or only those
    // given (a plant file's stations on the line).
    std::optional<QSet<int>> moduleStations;
};

class Analyser
{
public:
    explicit Analyser(const Settings &settings = {});

    // The bytes of one read, `atNs` when its last byte came in (a monotonic clock; a time
    // earlier than one given before counts as that one). The bytes before it are placed one
    // character time apart, never before the byte heard before them.
    void feed(const QByteArray &bytes, qint64 atNs);
    // Time has passed without bytes: a silence ends the frame under way, a reply times out.
    void advance(qint64 nowNs);
    // The end of listening: every byte held is decided (frame or not). A request whose reply
    // time-out has not passed is left without a verdict.
    void finish(qint64 nowNs);

    // The events since the last call, in order.
    std::vector<Event> takeEvents();
    Stats stats() const;

    // The approved configuration of a station, against which its writes and read settings are
    // held.
    void setApproved(int station, Approved approved);
    // Whether the station's values are named by the catalogue (Settings::moduleStations, and
    // nothing heard that says otherwise: a sound reply to a function the module does not have).
    bool isModule(int station) const;
    // The frame described in the module's words where the station is taken for it.
    Described describe(const Frame &frame) const;

    qint64 bytesFed() const { return m_bytesFed; }
    qint64 bytesInFrames() const { return m_bytesInFrames; }
    qint64 bytesInNoFrame() const { return m_stats.noFrameBytes; }
    qint64 bytesHeld() const { return m_bytes.size(); }

    static constexpr int MaxQueuedEvents = 65536;

private:
    enum class Look { Pass, Fail, Wait };

    void take(const QByteArray &bytes, qint64 atNs);
    void process(bool final);
    bool step(bool final);
    int burstEnd(bool final) const;
    bool stalled(bool final) const;
    qint64 startOf(int i) const { return m_ends[size_t(i)] - m_charNs; }
    Look lookFixed(int length, bool final) const;
    Look lookUntilSilence(int burst, bool final, int *length) const;
    enum class Sound { None, DueReply, Other };
    Sound soundAt(int at) const;
    void junk(int length, bool beforeDueReply);

    Frame cut(int length, Direction direction, Verdict verdict);
    void heardRequest(Frame f);
    void heardReply(Frame f, bool paired);
    void giveUp(qint64 atNs);
    void writesOf(const Frame &request, int exceptionCode, Write::Outcome outcome);
    void push(Event e);
    StationStats &station(int address);
    bool repliesTo(const QByteArray &reply, const Frame &request) const;
    bool settled(int burst, bool final) const;

    Settings m_settings;
    qint64 m_charNs;
    qint64 m_silenceNs;
    qint64 m_stallNs;

    QByteArray m_bytes;         // heard and not yet decided
    std::vector<qint64> m_ends; // when each of them ended
    qint64 m_lastEnd = 0;
    std::optional<qint64> m_start;
    qint64 m_now = 0;

    bool m_replyDue = false;
    Frame m_request; // the request whose reply is due
    qint64 m_deadline = 0;
    std::optional<Frame> m_lastMissed;
    qint64 m_nextNumber = 1;

    std::deque<Event> m_events;
    qint64 m_bytesFed = 0;
    qint64 m_bytesInFrames = 0;
    Stats m_stats;
    std::array<int, 256> m_stationIndex;
    std::array<bool, 256> m_notModule{};
    QHash<int, Approved> m_approved;
};

} // namespace listen
