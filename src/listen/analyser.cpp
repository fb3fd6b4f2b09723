#include "analyser.h"

#include "codec.h"
#include "rtuframing.h"

#include <algorithm>
#include <cmath>

namespace listen {

namespace {

constexpr int MaxFrame = master::MaxFrameLength;
// Bytes taken in at a time, so that at most two frames' worth are held undecided.
constexpr int Slice = MaxFrame;
// A frame whose bytes stop coming for this long is not completed by later ones: a USB adapter
// may hand over one frame in pieces some milliseconds apart, a line never pauses this long
// within a frame.
constexpr qint64 StallFloorNs = 50'000'000;
constexpr double BucketBase = 1.02;

quint8 byteAt(const QByteArray &b, qsizetype i) { return quint8(b.at(i)); }

bool knownLengthFunction(quint8 function)
{
    switch (function) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x0F: case 0x10:
        return true;
    default:
        return false;
    }
}

} // namespace

qint64 LineTiming::characterNs() const
{
    return baud > 0 ? qint64(bitsPerCharacter()) * 1'000'000'000 / baud : 1'000'000;
}

qint64 LineTiming::silenceNs() const
{
    if (baud > 19200)
        return 1'750'000;
    return characterNs() * 7 / 2;
}

// ---------------------------------------------------------------------------------------------
// Response times

void ResponseTimes::add(qint64 ns)
{
    ns = std::max<qint64>(ns, 0);
    if (m_buckets.empty())
        m_buckets.assign(Buckets, 0);
    const double us = double(ns) / 1000.0;
    const int i = us < 1.0 ? 0 : std::min(Buckets - 1, int(std::log(us) / std::log(BucketBase)));
    ++m_buckets[size_t(i)];
    m_min = m_count == 0 ? ns : std::min(m_min, ns);
    m_max = m_count == 0 ? ns : std::max(m_max, ns);
    ++m_count;
}

qint64 ResponseTimes::quantileNs(double q) const
{
    if (m_count == 0)
        return 0;
    const qint64 rank = std::clamp<qint64>(qint64(std::ceil(q * double(m_count))), 1, m_count);
    qint64 seen = 0;
    for (int i = 0; i < Buckets; ++i) {
        seen += m_buckets[size_t(i)];
        if (seen >= rank) {
            const qint64 mid = qint64(1000.0 * std::pow(BucketBase, i + 0.5));
            return std::clamp(mid, m_min, m_max);
        }
    }
    return m_max;
}

// ---------------------------------------------------------------------------------------------
// The analyser

Analyser::Analyser(const Settings &settings)
    : m_settings(settings), m_charNs(settings.line.characterNs()), m_silenceNs(settings.line.silenceNs()),
      m_stallNs(std::max(StallFloorNs, settings.line.silenceNs()))
{
    m_stationIndex.fill(-1);
}

void Analyser::feed(const QByteArray &bytes, qint64 atNs)
{
    if (!m_start)
        m_start = atNs - qint64(bytes.size()) * m_charNs;
    atNs = std::max(atNs, m_now);
    // Taken a slice at a time, each decided before the next: a read of any size holds no more.
    for (qsizetype at = 0; at < bytes.size(); at += Slice) {
        const qsizetype n = std::min<qsizetype>(Slice, bytes.size() - at);
        const qint64 sliceEnd = atNs - qint64(bytes.size() - at - n) * m_charNs;
        take(bytes.mid(at, n), std::max(sliceEnd, m_lastEnd));
        process(false);
    }
    m_now = atNs;
    process(false);
}

void Analyser::take(const QByteArray &bytes, qint64 atNs)
{
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 end = std::max(atNs - qint64(n - 1 - i) * m_charNs, m_lastEnd);
        m_bytes.append(bytes.at(i));
        m_ends.push_back(end);
        m_lastEnd = end;
    }
    m_now = std::max(m_now, atNs);
    m_bytesFed += n;
    m_stats.busyNs += qint64(n) * m_charNs;
}

void Analyser::advance(qint64 nowNs)
{
    if (!m_start)
        m_start = nowNs;
    m_now = std::max(m_now, nowNs);
    process(false);
}

void Analyser::finish(qint64 nowNs)
{
    advance(nowNs);
    process(true);
}

std::vector<Event> Analyser::takeEvents()
{
    std::vector<Event> out(std::make_move_iterator(m_events.begin()), std::make_move_iterator(m_events.end()));
    m_events.clear();
    return out;
}

Stats Analyser::stats() const
{
    Stats s = m_stats;
    s.spanNs = m_start ? std::max<qint64>(m_now - *m_start, 0) : 0;
    std::sort(s.stations.begin(), s.stations.end(),
              [](const StationStats &a, const StationStats &b) { return a.station < b.station; });
    return s;
}

void Analyser::setApproved(int station, Approved approved)
{
    m_approved.insert(station, std::move(approved));
}

bool Analyser::isModule(int station) const
{
    if (station < 0 || station > 255 || m_notModule[size_t(station)])
        return false;
    return !m_settings.moduleStations || m_settings.moduleStations->contains(station);
}

Described Analyser::describe(const Frame &frame) const
{
    if (!frame.crcOk())
        return {};
    const int st = frame.station();
    const auto approved = m_approved.constFind(st);
    return listen::describe(frame.bytes, frame.direction == Direction::Request, frame.request, isModule(st),
                            approved == m_approved.constEnd() ? nullptr : &*approved);
}

// ---------------------------------------------------------------------------------------------
// Cutting

// Where the burst that starts the held bytes ends (the index after its last byte): the first
// gap of a silence, or the end of the bytes once the line has been silent since; -1 while the
// burst goes on.
int Analyser::burstEnd(bool final) const
{
    const int n = int(m_bytes.size());
    for (int k = 0; k + 1 < n; ++k)
        if (m_ends[size_t(k + 1)] - m_charNs - m_ends[size_t(k)] >= m_silenceNs)
            return k + 1;
    if (n > 0 && (final || m_now - m_ends[size_t(n - 1)] >= m_silenceNs))
        return n;
    return -1;
}

// Whether the bytes held will not be completed: none came for a long while.
bool Analyser::stalled(bool final) const
{
    return final || m_bytes.isEmpty() || m_now - m_ends.back() >= m_stallNs;
}

Analyser::Look Analyser::lookFixed(int length, bool final) const
{
    if (length <= 0 || length > MaxFrame)
        return Look::Fail;
    if (m_bytes.size() >= length)
        return codec::CheckCRC(m_bytes, length) ? Look::Pass : Look::Fail;
    return stalled(final) ? Look::Fail : Look::Wait;
}

// A frame of a function that tells no length: the shortest start of the held bytes whose CRC
// holds, once the burst has ended (or a frame's most bytes are in).
Analyser::Look Analyser::lookUntilSilence(int burst, bool final, int *length) const
{
    const int n = int(m_bytes.size());
    if (burst < 0 && n < MaxFrame && !stalled(final))
        return Look::Wait;
    const int end = std::min(n, MaxFrame);
    for (int k = 4; k <= end; ++k) {
        if (codec::CheckCRC(m_bytes, k)) {
            *length = k;
            return Look::Pass;
        }
    }
    return settled(burst, final) ? Look::Fail : Look::Wait;
}

// Whether what the held bytes begin with can be judged now: the line has been quiet for long,
// or a silence has ended their first burst and more bytes came after it, or they hold a
// frame's most bytes. A silence alone may be an adapter's pause within a frame.
bool Analyser::settled(int burst, bool final) const
{
    const int n = int(m_bytes.size());
    return stalled(final) || (burst >= 0 && burst < n) || n >= MaxFrame;
}

// Whether a sound frame of a length its header tells starts at `at` and is all in: the reply
// due, or another frame.
Analyser::Sound Analyser::soundAt(int at) const
{
    const QByteArray rest = m_bytes.mid(at, MaxFrame);
    const auto sound = [&rest](int length) {
        return length > 0 && length <= MaxFrame && rest.size() >= length && codec::CheckCRC(rest, length);
    };
    if (rest.size() < 4)
        return Sound::None;
    if (m_replyDue && repliesTo(rest, m_request)
        && sound(byteAt(rest, 1) & 0x80 ? master::ExceptionReplyLength : master::expectedReplyLength(m_request.bytes)))
        return Sound::DueReply;
    if (knownLengthFunction(byteAt(rest, 1)) && sound(master::expectedRequestLength(rest)))
        return Sound::Other;
    if (sound(master::replyLength(rest)))
        return Sound::Other;
    return Sound::None;
}

// Whether the start of `reply` is the station's answer to `request`: its station, and its
// function or that function's exception; a read's byte count as the request asks.
bool Analyser::repliesTo(const QByteArray &reply, const Frame &request) const
{
    if (reply.size() < 2 || request.bytes.size() < 6)
        return false;
    const quint8 function = byteAt(request.bytes, 1);
    if (byteAt(reply, 0) != byteAt(request.bytes, 0))
        return false;
    if (byteAt(reply, 1) == (function | 0x80))
        return true;
    if (byteAt(reply, 1) != function)
        return false;
    if (function >= 0x01 && function <= 0x04)
        return reply.size() >= 3 && byteAt(reply, 2) == master::expectedReplyLength(request.bytes) - 5;
    return true;
}

void Analyser::process(bool final)
{
    for (;;) {
        // A reply that has not begun by the time-out will not come.
        if (m_replyDue && (m_bytes.isEmpty() ? m_now > m_deadline : startOf(0) > m_deadline)) {
            giveUp(m_deadline);
            continue;
        }
        if (m_bytes.isEmpty() || !step(final))
            return;
    }
}

// Decides what the held bytes begin with; false when that needs more bytes or time.
bool Analyser::step(bool final)
{
    const int n = int(m_bytes.size());
    const int burst = burstEnd(final);
    const bool headerWait = !settled(burst, final);
    if (n < 3 && headerWait)
        return false; // a read's byte count tells its length

    // The ways the bytes may begin, in the order they are taken: the reply due first, then a
    // request, then a reply heard without its request. The first that does not fail decides:
    // a sound frame is cut, a way that needs more bytes waits for them.
    struct Way
    {
        Look look;
        int length;
        Direction direction;
        bool paired;
    };
    std::vector<Way> ways;
    const quint8 function = n >= 2 ? byteAt(m_bytes, 1) : 0;
    if (n >= 2 && m_replyDue && repliesTo(m_bytes, m_request)) {
        if (function & 0x80) {
            ways.push_back({lookFixed(master::ExceptionReplyLength, final), master::ExceptionReplyLength,
                            Direction::Reply, true});
        } else if (const int length = master::expectedReplyLength(m_request.bytes); length > 0) {
            ways.push_back({lookFixed(length, final), length, Direction::Reply, true});
        } else {
            int cutAt = 0;
            const Look look = lookUntilSilence(burst, final, &cutAt);
            ways.push_back({look, cutAt, Direction::Reply, true});
        }
    }
    if (n >= 2 && knownLengthFunction(function)) {
        const int length = master::expectedRequestLength(m_bytes);
        if (length == 0 && headerWait)
            ways.push_back({Look::Wait, 0, Direction::Request, false});
        else
            ways.push_back({lookFixed(length, final), length, Direction::Request, false});
    }
    if (n >= 2) {
        const int length = master::replyLength(m_bytes);
        if (length > 0)
            ways.push_back({lookFixed(length, final), length, Direction::Reply, false});
    }
    if (n >= 2 && !m_replyDue && !knownLengthFunction(function) && !(function & 0x80)) {
        int cutAt = 0;
        const Look look = lookUntilSilence(burst, final, &cutAt);
        ways.push_back({look, cutAt, Direction::Request, false});
    }

    for (const Way &w : ways) {
        if (w.look == Look::Wait)
            return false;
        if (w.look == Look::Fail)
            continue;
        Frame f = cut(w.length, w.direction, Verdict::Good);
        if (w.direction == Direction::Request)
            heardRequest(std::move(f));
        else
            heardReply(std::move(f), w.paired);
        return true;
    }

    // Nothing sound begins here. A sound frame that starts within the first burst ends what
    // comes before it; else the burst is what the line made of a frame, or bytes of none.
    if (headerWait)
        return false;
    const int end = std::min(burst < 0 ? n : burst, MaxFrame);
    for (int k = 1; k < end; ++k) {
        if (const Sound found = soundAt(k); found != Sound::None) {
            junk(k, found == Sound::DueReply);
            return true;
        }
    }
    junk(end, false);
    return true;
}

// The first `length` held bytes, which make no sound frame: a frame with a failed CRC where
// one of that length was due, a collision where a reply was due, or bytes of no frame. Bytes
// before the reply due are noise, whatever their length.
void Analyser::junk(int length, bool beforeDueReply)
{
    const QByteArray head = m_bytes.left(length);
    if (m_replyDue && !beforeDueReply) {
        const bool exception = head.size() >= 2 && (byteAt(head, 1) & 0x80);
        const int due = exception ? master::ExceptionReplyLength : master::expectedReplyLength(m_request.bytes);
        if (repliesTo(head, m_request) && length == due) {
            heardReply(cut(length, Direction::Reply, Verdict::BadCrc), true);
            return;
        }
        if (length >= master::ExceptionReplyLength) {
            heardReply(cut(length, Direction::Reply, Verdict::Collision), true);
            return;
        }
    } else if (!m_replyDue && head.size() >= 2) {
        const quint8 function = byteAt(head, 1);
        if (knownLengthFunction(function) && master::expectedRequestLength(head) == length) {
            heardRequest(cut(length, Direction::Request, Verdict::BadCrc));
            return;
        }
        if (master::replyLength(head) == length && length >= master::ExceptionReplyLength) {
            heardReply(cut(length, Direction::Reply, Verdict::BadCrc), false);
            return;
        }
    }
    Event e;
    e.kind = Event::Kind::NoFrame;
    e.timeNs = startOf(0);
    e.endNs = m_ends[size_t(length - 1)];
    e.noFrameBytes = length;
    e.frame.bytes = head;
    m_bytes.remove(0, length);
    m_ends.erase(m_ends.begin(), m_ends.begin() + length);
    m_stats.noFrameBytes += length;
    push(std::move(e));
}

Frame Analyser::cut(int length, Direction direction, Verdict verdict)
{
    Frame f;
    f.number = m_nextNumber++;
    f.startNs = startOf(0);
    f.endNs = m_ends[size_t(length - 1)];
    f.bytes = m_bytes.left(length);
    f.direction = direction;
    f.verdict = verdict;
    m_bytes.remove(0, length);
    m_ends.erase(m_ends.begin(), m_ends.begin() + length);
    m_bytesInFrames += length;
    ++m_stats.frames;
    return f;
}

// ---------------------------------------------------------------------------------------------
// Pairing and counting

StationStats &Analyser::station(int address)
{
    const size_t a = size_t(std::clamp(address, 0, 255));
    if (m_stationIndex[a] < 0) {
        m_stationIndex[a] = int(m_stats.stations.size());
        StationStats s;
        s.station = int(a);
        m_stats.stations.append(s);
    }
    return m_stats.stations[m_stationIndex[a]];
}

void Analyser::heardRequest(Frame f)
{
    if (m_replyDue)
        giveUp(f.startNs); // the master went on: no reply came
    StationStats &s = station(f.station());
    s.busyNs += qint64(f.bytes.size()) * m_charNs;
    if (!f.crcOk()) {
        ++s.crcErrors;
        Event e;
        e.frame = std::move(f);
        push(std::move(e));
        return;
    }
    ++s.requests;
    const Frame request = f;
    Event e;
    e.frame = std::move(f);
    push(std::move(e));
    if (request.station() == 0) {
        writesOf(request, 0, Write::Outcome::Broadcast);
        return;
    }
    m_replyDue = true;
    m_request = request;
    m_deadline = request.endNs + m_settings.responseTimeoutNs;
}

void Analyser::heardReply(Frame f, bool paired)
{
    const Frame request = paired ? m_request : Frame{};
    if (paired) {
        f.requestNumber = request.number;
        f.request = request.bytes;
        f.responseNs = std::max<qint64>(f.startNs - request.endNs, 0);
        m_replyDue = false;
    }
    // A collision is the polled station's loss, whoever's bytes made it.
    StationStats &s = station(paired ? request.station() : f.station());
    s.busyNs += qint64(f.bytes.size()) * m_charNs;
    std::optional<Write::Outcome> written; // what became of a write this reply answers
    if (f.verdict == Verdict::Collision) {
        ++s.collisions;
        ++m_stats.collisions;
        written = Write::Outcome::Unanswered;
    } else if (f.verdict == Verdict::BadCrc) {
        ++s.crcErrors;
        if (paired)
            written = Write::Outcome::Unanswered;
    } else if (paired) {
        ++s.replies;
        if (f.exception())
            ++s.exceptions[f.exceptionCode()];
        s.responses.add(*f.responseNs);
        // A sound answer to a function the module does not have: the station is another device.
        const int fn = f.function();
        if (!f.exception() && fn != 0x03 && fn != 0x04 && fn != 0x06 && fn != 0x10)
            m_notModule[size_t(f.station() & 0xFF)] = true;
        written = f.exception() ? Write::Outcome::Refused : Write::Outcome::Confirmed;
    } else {
        ++s.unpaired;
        if (m_lastMissed && repliesTo(f.bytes, *m_lastMissed)) {
            f.late = true;
            f.requestNumber = m_lastMissed->number;
            f.request = m_lastMissed->bytes;
            f.responseNs = std::max<qint64>(f.startNs - m_lastMissed->endNs, 0);
            m_lastMissed.reset();
        }
    }
    const int code = f.exceptionCode();
    Event e;
    e.frame = std::move(f);
    push(std::move(e));
    if (written)
        writesOf(request, code, *written);
}

void Analyser::giveUp(qint64 atNs)
{
    m_replyDue = false;
    ++station(m_request.station()).missing;
    m_lastMissed = m_request;
    Event e;
    e.kind = Event::Kind::Missing;
    e.frame = m_request;
    e.timeNs = atNs;
    push(std::move(e));
    writesOf(m_request, 0, Write::Outcome::Unanswered);
}

void Analyser::writesOf(const Frame &request, int exceptionCode, Write::Outcome outcome)
{
    const int fn = request.function();
    if (fn != 0x06 && fn != 0x10)
        return;
    const int st = request.station();
    const auto approved = m_approved.constFind(st);
    const Described d = listen::describe(request.bytes, true, {}, isModule(st) || st == 0,
                                         approved == m_approved.constEnd() ? nullptr : &*approved);
    for (const Value &v : d.values) {
        Write w;
        w.timeNs = request.endNs;
        w.requestNumber = request.number;
        w.station = st;
        w.value = v;
        w.outcome = outcome;
        w.exceptionCode = exceptionCode;
        Event e;
        e.kind = Event::Kind::WriteSeen;
        e.timeNs = request.endNs;
        e.write = std::move(w);
        push(std::move(e));
    }
}

void Analyser::push(Event e)
{
    m_events.push_back(std::move(e));
    if (m_events.size() > size_t(MaxQueuedEvents)) {
        m_events.pop_front();
        ++m_stats.droppedEvents;
    }
}

} // namespace listen
