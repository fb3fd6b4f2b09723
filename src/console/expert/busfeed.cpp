/*
 * Listens to a serial bus, or reads a capture again, on a worker thread, and turns what the
 * analyser finds into reports for the window. Bytes go into a listen::Analyser stamped with a
 * steady clock; its events are taken out, written to the capture when listening, made into Items
 * by itemOf and kept in a Gathered until a Heard report carries them off. Both jobs send
 * everything through post and finish with an Ended report, after the last Heard one. The count
 * m_inFlight is the brake between the threads, and FrameLog is the bounded store on the window's
 * side.
 */
#include "busfeed.h"

#include "listenline.h"
#include "ratesearch.h"

#include <QElapsedTimer>
#include <QFile>

#include <chrono>

namespace bus {

namespace {

// The longest a single port read waits in ms, and so about how late the loop notices a stop or a
// silence.
constexpr int ReadWaitMs = 20;

qint64 epochNowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// A value whose register matches no parameter has a null pointer here and is no setting; neither
// is a parameter marked live.
bool isSetting(const listen::Value &v) { return v.parameter && !v.parameter->live; }

// The Modbus functions that write registers: 0x06 a single one, 0x10 several.
bool isWrite(int function) { return function == 0x06 || function == 0x10; }

// Items gathered on the reader's thread until the window is ready for them: the newest
// FrameLog::Capacity, the older ones counted.
struct Gathered
{
    std::vector<Item> items;
    qint64 dropped = 0;

    void add(Item item)
    {
        items.push_back(std::move(item));
        // Trimming waits for twice the capacity, as erasing at the front of a vector moves all
        // that stays. With 5000 as capacity, the 10001st item makes 5001 go and leaves the newest
        // 5000, so the move is paid once in thousands of items.
        if (items.size() > size_t(FrameLog::Capacity) * 2) {
            const size_t extra = items.size() - size_t(FrameLog::Capacity);
            items.erase(items.begin(), items.begin() + qsizetype(extra));
            dropped += qint64(extra);
        }
    }
    void handOver(Report &r)
    {
        // Between trims up to 10000 items may be held, so the report's own limit is enforced here;
        // what goes is added to the same count.
        if (items.size() > size_t(FrameLog::Capacity)) {
            const size_t extra = items.size() - size_t(FrameLog::Capacity);
            items.erase(items.begin(), items.begin() + qsizetype(extra));
            dropped += qint64(extra);
        }
        r.items = std::move(items);
        r.itemsDropped = dropped;
        // A moved-from vector has no promised content, so it is set empty before gathering goes
        // on.
        items = {};
        dropped = 0;
    }
};

} // namespace

Item itemOf(const listen::Analyser &analyser, listen::Event e, qint64 epochOffsetNs, qint64 timeoutNs)
{
    Item item;
    using K = listen::Event::Kind;
    if (e.kind == K::Missing) {
        item.timeoutNs = timeoutNs;
        // For a missing reply the time runs from the end of the event's frame. With a time-out of
        // 1000 ms, a frame ending at 5.0 s and an event at 5.3 s give 300 ms < 1000 ms: the next
        // request cut the wait short.
        item.nextRequestFirst = e.timeNs - e.frame.endNs < timeoutNs;
    }
    item.epochNs = (e.kind == K::FrameHeard ? e.frame.startNs : e.timeNs) + epochOffsetNs;
    // Only frames with a good CRC that are not exceptions are described; the rest keep an empty
    // description. The reply to a write is not marked as a setting write, only its request and the
    // WriteSeen event are.
    if (e.kind == K::FrameHeard && e.frame.crcOk() && !e.frame.exception()) {
        item.described = analyser.describe(e.frame);
        if (e.frame.direction == listen::Direction::Request && isWrite(e.frame.function()))
            item.settingWrite = std::any_of(item.described.values.cbegin(), item.described.values.cend(), isSetting);
    } else if (e.kind == K::WriteSeen) {
        item.settingWrite = isSetting(e.write.value);
    }
    // The event is moved last, since the description and the flags above still read it.
    item.event = std::move(e);
    return item;
}

Health healthOf(const listen::Stats &s)
{
    Health h;
    h.spanNs = s.spanNs;
    h.busyShare = s.busyShare();
    h.frames = s.frames;
    h.noFrameBytes = s.noFrameBytes;
    h.collisions = s.collisions;
    // At least 1 ns, so that stats taken before any time has passed don't divide by zero.
    const double span = double(std::max<qint64>(s.spanNs, 1));
    for (const listen::StationStats &st : s.stations) {
        StationRow r;
        r.station = st.station;
        r.requests = st.requests;
        r.replies = st.replies;
        r.exceptions = st.exceptions;
        r.crcErrors = st.crcErrors;
        r.missing = st.missing;
        r.unpaired = st.unpaired;
        r.collisions = st.collisions;
        r.responses = st.responses.count();
        if (r.responses > 0) {
            r.minNs = st.responses.minNs();
            r.medianNs = st.responses.quantileNs(0.5);
            r.p95Ns = st.responses.quantileNs(0.95);
            r.maxNs = st.responses.maxNs();
        }
        r.busyShare = double(st.busyNs) / span;
        h.stations.append(r);
    }
    return h;
}

void FrameLog::append(std::vector<Item> items)
{
    auto from = items.begin();
    if (items.size() > size_t(Capacity)) {
        from += qsizetype(items.size() - size_t(Capacity));
        m_dropped += qint64(items.size() - size_t(Capacity));
    }
    // Room is made for what will really be added, the items from `from` on, so the deque never
    // holds more than Capacity. Those skipped in front of `from` were counted above.
    dropOldest(overflow(qsizetype(items.end() - from)));
    for (auto it = from; it != items.end(); ++it)
        m_items.push_back(std::move(*it));
}

qsizetype FrameLog::overflow(qsizetype incoming) const
{
    const qsizetype held = qsizetype(m_items.size());
    // With 4990 held and 30 coming, 4990 + 30 - 5000 = 20 must go. With 7000 coming only 5000 of
    // them count, so all 4990 go. The lower bound of 0 covers a log with room to spare.
    return std::clamp<qsizetype>(held + std::min<qsizetype>(incoming, Capacity) - Capacity, 0, held);
}

void FrameLog::dropOldest(qsizetype n)
{
    n = std::min<qsizetype>(n, qsizetype(m_items.size()));
    m_items.erase(m_items.begin(), m_items.begin() + n);
    m_dropped += n;
}

void FrameLog::clear()
{
    m_items.clear();
    m_dropped = 0;
}

BusReader::BusReader(QObject *parent) : QObject(parent)
{
    connect(&m_work, &LineWork::finished, this, &BusReader::finished);
}

BusReader::~BusReader() { m_work.end(); }

void BusReader::post(Report r)
{
    const bool items = r.kind == Report::Kind::Heard;
    if (items)
        ++m_inFlight;
    // The count goes up on the job's thread before posting and down when the window's side runs
    // this call, so it tells how many Heard reports still wait. Other kinds are not counted and
    // never hold back the items.
    m_work.post([this, items, r = std::move(r)] {
        if (items)
            --m_inFlight;
        emit report(r);
    });
}

bool BusReader::listen(const ListenRequest &request)
{
    m_inFlight = 0;
    // The request is copied into the job, which runs on after the caller's own has gone.
    return m_work.start([this, request](LineWork &w) { listenJob(w, request); });
}

bool BusReader::read(const QString &capturePath)
{
    m_inFlight = 0;
    return m_work.start([this, capturePath](LineWork &w) { readJob(w, capturePath); });
}

void BusReader::listenJob(LineWork &w, const ListenRequest &rq)
{
    const auto ended = [this](Report::End end, port::Failure failure = {}, int tried = 0) {
        Report r;
        r.kind = Report::Kind::Ended;
        r.end = end;
        r.failure = std::move(failure);
        r.tried = tried;
        post(std::move(r));
    };

    listen::LineTiming line;
    bool twoStopBits = false;
    if (rq.line) {
        line = *rq.line;
    } else {
        // Listening at each setting in turn until frames pass their CRCs, as rv42ctl listen
        // --rate auto does.
        std::optional<port::Failure> firstFailure;
        // Opens the port at one setting and listens for autoDwellMs. A setting that doesn't open
        // gives nothing and lets the search go on; only the first failure is kept for the final
        // report.
        const auto trial = [&](const listen::LineTiming &t) -> std::optional<listen::Trial> {
            ListenLine probe;
            const port::Failure f = probe.open(rq.port, {t.baud, t.parity, t.stopBits});
            if (!f.ok()) {
                if (!firstFailure)
                    firstFailure = f;
                return std::nullopt;
            }
            Report trying;
            trying.kind = Report::Kind::Trying;
            trying.line = t;
            post(std::move(trying));
            listen::Settings s = rq.settings;
            s.line = t;
            return listen::hear(
                s, [&probe](QByteArray &got, int waitMs) { return probe.read(got, waitMs); }, rq.autoDwellMs, ReadWaitMs,
                [&] { return bool(w.stopping()); });
        };
        const listen::SearchResult found = listen::searchRate(trial, [&w] { return w.stopping(); });
        // Asked before the result is looked at, so that a search cut short counts as stopped and
        // not as one that decoded nothing.
        if (w.stopping())
            return ended(Report::End::Stopped);
        if (!found.found) {
            // No setting would open at all: the port's fault, not the line's.
            if (firstFailure && firstFailure->kind != port::Failure::Kind::BadRate
                && found.tried.size() == listen::searchOrder().size())
                return ended(Report::End::OpenFailed, *firstFailure);
            return ended(Report::End::NothingDecoded, {}, int(listen::searchOrder().size()));
        }
        line = *found.found;
        twoStopBits = found.twoStopBitsDecode;
    }

    ListenLine port;
    const port::Failure opened = port.open(rq.port, {line.baud, line.parity, line.stopBits});
    if (!opened.ok())
        return ended(Report::End::OpenFailed, opened);
    {
        Report r;
        r.kind = Report::Kind::Listening;
        r.line = line;
        r.twoStopBits = twoStopBits;
        r.port = rq.portName;
        post(std::move(r));
    }

    // The capture is written as the frames come, so that 保存 has all of it whenever pressed.
    QFile file(rq.capturePath);
    listen::CaptureWriter capture;
    QString captureError;
    bool captureFull = false;
    // A capture that can't be written doesn't end the listening: the error is kept, nothing more
    // is written, and each Heard report carries it to the page.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        captureError = file.errorString();
    else if (!capture.begin(&file, rq.program, rq.portName, line))
        captureError = capture.error();
    // Only flushed bytes count, because the page reads the file through a handle of its own while
    // this one is still writing.
    qint64 captureBytes = captureError.isEmpty() && file.flush() ? file.pos() : 0;

    listen::Settings settings = rq.settings;
    settings.line = line;
    listen::Analyser analyser(settings);
    QElapsedTimer clock;
    clock.start();
    // The wall clock is read once. Later times are this offset plus the steady clock, so a change
    // of the system time while listening doesn't disturb the order or the intervals.
    const qint64 epochOffset = epochNowNs();
    analyser.advance(0);
    Gathered gathered;
    qint64 lastReport = 0;

    const auto take = [&] {
        for (listen::Event &e : analyser.takeEvents()) {
            using K = listen::Event::Kind;
            // Missing replies and seen writes are shown but get no record. Once full, the capture
            // stays full: a later, shorter frame that would still fit is left out too, so there is
            // no gap in the middle. The record is made before the event is moved away below.
            if (captureError.isEmpty() && !captureFull && (e.kind == K::FrameHeard || e.kind == K::NoFrame)) {
                const listen::Record record = listen::recordOf(e, epochOffset);
                // A record is its bytes and some 60 of header and options.
                if (file.pos() + record.bytes.size() + 64 > rq.captureLimit)
                    captureFull = true;
                else if (!capture.write(record))
                    captureError = capture.error();
            }
            gathered.add(itemOf(analyser, std::move(e), epochOffset, settings.responseTimeoutNs));
        }
    };
    const auto sendHeard = [&] {
        if (captureError.isEmpty() && file.flush())
            captureBytes = file.pos();
        else if (captureError.isEmpty())
            captureError = file.errorString();
        Report r;
        r.kind = Report::Kind::Heard;
        gathered.handOver(r);
        r.health = healthOf(analyser.stats());
        r.captureBytes = captureBytes;
        r.captureFull = captureFull;
        r.error = captureError;
        post(std::move(r));
    };

    bool lost = false;
    while (!w.stopping()) {
        QByteArray got;
        const int n = port.read(got, ReadWaitMs);
        // Taken after the read returns, so bytes are stamped with the time they were handed over.
        const qint64 now = clock.nsecsElapsed();
        if (n < 0) {
            lost = true;
            break;
        }
        // A read without bytes still moves the analyser's time on, as silence is what tells it
        // that a reply is missing.
        if (n > 0)
            analyser.feed(got, now);
        else
            analyser.advance(now);
        take();
        // While the window has not taken the last report, what comes is gathered here.
        if (now - lastReport >= qint64(ReportMs) * 1'000'000 && m_inFlight.load() < 2) {
            lastReport = now;
            sendHeard();
        }
    }
    port.close();
    // Closes the analysis at the present time; the events this brings are taken and sent whatever
    // m_inFlight says, so the tail isn't lost. Ended has to be posted after them.
    analyser.finish(clock.nsecsElapsed());
    take();
    sendHeard();
    file.close();
    ended(lost ? Report::End::PortLost : Report::End::Stopped);
}

void BusReader::readJob(LineWork &w, const QString &path)
{
    listen::CaptureReader reader;
    Report end;
    end.kind = Report::Kind::Ended;
    if (!reader.open(path)) {
        end.end = Report::End::CaptureFailed;
        end.error = reader.error();
        post(std::move(end));
        return;
    }
    {
        Report r;
        r.kind = Report::Kind::Opened;
        r.line = reader.line();
        r.port = reader.port();
        post(std::move(r));
    }
    listen::Settings settings;
    settings.line = reader.line();
    listen::Analyser analyser(settings);
    Gathered gathered;
    qint64 offset = 0;
    qint64 records = 0;
    const auto take = [&] {
        for (listen::Event &e : analyser.takeEvents())
            gathered.add(itemOf(analyser, std::move(e), offset, settings.responseTimeoutNs));
    };
    // The offset is stored before the events are taken, as take() uses it to turn the analyser's
    // times into times since 1970. Returning false on a stop ends the replay early.
    listen::replay(reader, analyser, &offset, [&](qint64 epochOffset) {
        offset = epochOffset;
        ++records;
        take();
        return !w.stopping();
    });
    take();
    // The whole capture comes as one Heard report: the newest 5000 items, the count of those
    // before, and health over everything read.
    Report r;
    r.kind = Report::Kind::Heard;
    r.records = records;
    gathered.handOver(r);
    r.health = healthOf(analyser.stats());
    post(std::move(r));
    end.end = Report::End::Stopped;
    end.error = reader.error();
    // Damage found after opening still ends as CaptureFailed, but behind the Heard report, so the
    // page has the records read before it.
    if (!end.error.isEmpty())
        end.end = Report::End::CaptureFailed;
    post(std::move(end));
}

} // namespace bus
