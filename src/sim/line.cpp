#include "simulator.h"

#include "codec.h"
#include "rtuframing.h"
#include "wire.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The line itself, the same on every end: framing of requests off the byte stream, pacing,
// faults, echo, latency and the collisions of several modules. It reaches its end only through
// LineEnd.

namespace sim {

using namespace wire;

namespace {

// The longest Modbus RTU frame; a longer run of bytes without a gap is noise.
constexpr int kMaxFrame = 256;

QString hexByte(quint8 b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

QString addressList(const QVector<quint16> &addresses)
{
    QStringList texts;
    for (quint16 a : addresses)
        texts.append(QString::number(a));
    return texts.join(QLatin1Char(','));
}

} // namespace

bool Simulator::lineMatches(const std::optional<ClientLine> &client, const RegisterBank &bank)
{
    if (!client)
        return true;
    const LinkSettings link = bank.activeLink();
    // 1.5 stop bits cannot be set on a PC port; two stop bits stand in for them.
    return client->baud == baudForCode(link.baudCode) && client->twoStopBits == (link.stopBitsCode != 0);
}

// The framing of a request: at the rate and stop bits the client set, where the end sees them
// (parity it cannot show: the first module's), else at the line's own; on a gateway's line the
// station's.
CharFormat Simulator::requestFormat(quint8 station) const
{
    const LinkSettings link = lineLink();
    if (pace() == LineEnd::Pace::Station) {
        for (const auto &m : m_modules)
            if (station != 0 && m->bank.activeLink().address == station)
                return charFormatOf(m->bank.activeLink());
        return charFormatOf(link);
    }
    const std::optional<ClientLine> client = m_end ? m_end->clientLine() : std::nullopt;
    if (!client || client->baud <= 0)
        return charFormatOf(link);
    return {client->baud, link.parityCode, client->twoStopBits ? 2.0 : 1.0};
}

// Nanoseconds of one character of a request as the end paces it.
double Simulator::requestCharNs(quint8 station) const
{
    if (!m_line.paced || pace() == LineEnd::Pace::Uart)
        return 0;
    const CharFormat f = requestFormat(station);
    return f.baud > 0 ? bitsPerChar(f.parity, f.stopBits) * 1e9 / f.baud : 0;
}

void Simulator::received(const QByteArray &bytesIn)
{
    if (bytesIn.isEmpty())
        return;
    QByteArray bytes = bytesIn;
    const qint64 now = nowNs();
    const quint8 station = quint8(m_frame.isEmpty() ? bytes.at(0) : m_frame.at(0));
    qint64 lineStartNs = 0;
    double charNs = 0;
    if (m_line.paced) {
        // The line carries the bytes one character after another from the moment they were
        // written; bytes written while the client's UART is still busy wait for it.
        if (m_frame.isEmpty() || m_pcEndNs < now)
            m_pcEndNs = now;
        charNs = requestCharNs(station);
        lineStartNs = m_pcEndNs;
        m_pcEndNs += qint64(std::ceil(double(bytes.size()) * charNs));
    }
    const qint64 onLineNs = m_line.paced ? lineStartNs : now;
    const qint64 bytesEndNs = onLineNs + qint64(std::ceil(double(bytes.size()) * charNs));
    // The second master's request, whole on the line before these bytes, is taken first.
    if (!m_frame.isEmpty() && m_frameOrigin != QLatin1String("pc") && frameComplete() && onLineNs >= m_requestEndNs) {
        m_gap.stop();
        endOfFrame();
    }
    if (m_frame.isEmpty() && happens(m_line.requestNoise))
        corruptRequest(bytes);
    onLine(bytes, onLineNs, charNs, requestFormat(station));
    m_quietNs = std::max(m_quietNs, bytesEndNs);
    // The echo goes out ahead of anything the module answers to these bytes.
    if (m_line.echo)
        echoBack(bytes, lineStartNs, charNs);
    const bool metReply = collideWithReplies(bytes, onLineNs, charNs, QStringLiteral("pc"));
    if (m_frame.isEmpty()) {
        m_frame = bytes;
        m_frameStartNs = onLineNs;
        m_frameOrigin = QStringLiteral("pc");
        m_frameCollided = false;
        m_requestEndNs = bytesEndNs;
    } else if (m_frameOrigin != QLatin1String("pc") && charNs > 0 && onLineNs < m_requestEndNs) {
        // The client talks while the second master's request is on the line.
        overlay(m_frame, qsizetype(std::lround(double(onLineNs - m_frameStartNs) / charNs)), bytes);
        m_frameOrigin = QStringLiteral("master+pc");
        m_frameCollided = true;
        count(LineFault::Collision, QStringLiteral("the client's bytes meet the second master's request"));
        m_requestEndNs = std::max(m_requestEndNs, bytesEndNs);
    } else {
        m_frame += bytes;
        m_requestEndNs = std::max(m_requestEndNs, bytesEndNs);
    }
    if (metReply)
        m_frameCollided = true;
    if (m_frameCollided)
        breakLeadingFrames(m_frame);
    const std::optional<ClientLine> client = m_end ? m_end->clientLine() : std::nullopt;
    for (const auto &m : m_modules)
        m->hearsFrame = m->hearsFrame && lineMatches(client, m->bank);
    if (m_frame.size() > kMaxFrame) {
        m_frame.clear();
        for (const auto &m : m_modules)
            m->hearsFrame = false;
    }
    scheduleEndOfFrame();
}

// A request whose length and CRC are complete is answered at once, as a module that knows
// its functions' lengths does (paced: once its last byte is in); anything else waits for
// the silence that ends a frame.
void Simulator::scheduleEndOfFrame()
{
    m_gap.stop();
    if (frameComplete()) {
        if (m_line.paced && m_requestEndNs > nowNs())
            m_gap.start(msUntil(m_requestEndNs, nowNs()));
        else
            endOfFrame();
        return;
    }
    m_gap.start(gapMs() + (m_line.paced ? msUntil(m_requestEndNs, nowNs()) : 0));
}

void Simulator::corruptRequest(QByteArray &bytes)
{
    const qsizetype at = qsizetype(m_random.bounded(quint32(bytes.size())));
    const quint8 was = quint8(bytes[at]);
    bytes[at] = char(was ^ quint8(1 + m_random.bounded(255u)));
    count(LineFault::Noise, QStringLiteral("request byte %1: %2 -> %3").arg(at).arg(hexByte(was), hexByte(quint8(bytes[at]))));
}

double Simulator::lineCharNs() const
{
    return m_line.paced ? charNsOf(lineLink()) : 0;
}

quint64 Simulator::masterRequest(const QByteArray &frameIn)
{
    if (frameIn.isEmpty() || !m_end)
        return 0;
    QByteArray frame = frameIn;
    const qint64 now = nowNs();
    const double charNs = lineCharNs();
    const qint64 endNs = now + qint64(std::ceil(double(frame.size()) * charNs));
    if (happens(m_line.requestNoise))
        corruptRequest(frame);
    onLine(frame, now, charNs, charFormatOf(lineLink()));
    m_quietNs = std::max(m_quietNs, endNs);
    // The client's receiver hears the line too.
    if (!clientInProgram()) {
        if (charNs <= 0 && m_echoes.empty()) {
            send(frame);
        } else {
            m_echoes.push_back({frame, now, charNs});
            if (m_echoes.size() == 1)
                pumpEcho();
        }
    }
    bool collided = collideWithReplies(frame, now, charNs, QStringLiteral("master"));
    // A whole request before it is taken first.
    if (!m_frame.isEmpty() && frameComplete() && !m_frameCollided && m_requestEndNs <= now) {
        m_gap.stop();
        endOfFrame();
    }
    bool alone = false;
    if (m_frame.isEmpty()) {
        m_frame = frame;
        m_frameStartNs = now;
        m_frameOrigin = QStringLiteral("master");
        m_frameCollided = false;
        m_requestEndNs = endNs;
        const LinkSettings link = lineLink();
        for (const auto &m : m_modules)
            m->hearsFrame = m->bank.activeLink().baudCode == link.baudCode && (m->bank.activeLink().stopBitsCode != 0) == (link.stopBitsCode != 0);
        alone = true;
    } else {
        if (charNs > 0 && now < m_requestEndNs) {
            overlay(m_frame, qsizetype(std::lround(double(now - m_frameStartNs) / charNs)), frame);
            m_frameOrigin += QStringLiteral("+master");
            count(LineFault::Collision, QStringLiteral("the second master's request meets a request on the line"));
            collided = true;
        } else {
            m_frame += frame; // too soon after the frame before: one frame to the modules
        }
        m_requestEndNs = std::max(m_requestEndNs, endNs);
    }
    if (collided) {
        m_frameCollided = true;
        breakLeadingFrames(m_frame);
    }
    scheduleEndOfFrame();
    return alone && !collided ? m_framesTaken + 1 : 0;
}

bool Simulator::collideWithReplies(const QByteArray &bytes, qint64 startNs, double charNs, const QString &origin)
{
    if (charNs <= 0)
        return false;
    const qint64 endNs = startNs + qint64(std::ceil(double(bytes.size()) * charNs));
    bool met = false;
    for (Transmission &t : m_queue) {
        // The client's bytes and the replies to its own requests keep to the line as it always
        // was (a reply it gave up on still comes whole, and is dropped as late); only the second
        // master's frames meet them.
        if (t.tapCharNs <= 0 || t.bytes.isEmpty() || (origin == QLatin1String("pc") && !t.toMaster))
            continue;
        const qint64 tEnd = t.startNs + qint64(std::ceil(double(t.bytes.size()) * t.tapCharNs));
        if (startNs >= tEnd || endNs <= t.startNs)
            continue;
        const qsizetype offset = qsizetype(std::lround(double(startNs - t.startNs) / t.tapCharNs));
        if (offset >= 0) {
            const qsizetype skip = std::max<qsizetype>(0, t.written - offset); // what went out stays
            overlay(t.bytes, offset + skip, bytes.mid(skip));
        } else {
            overlay(t.bytes, std::max<qsizetype>(0, t.written), bytes.mid(-offset + t.written));
        }
        t.mixed = true;
        t.origin += QLatin1Char('+') + origin;
        breakLeadingFrames(t.bytes);
        // The tap hears a character once it is out, and the reply's characters that meet these
        // bytes go out only as it is paced: it gets them now, so that it hears the burst and
        // not these bytes alone. They come again as they go out, ORed in where they already are.
        if (m_tap && t.written < t.bytes.size())
            onLine(t.bytes.mid(t.written), t.startNs + qint64(double(t.written) * t.tapCharNs), t.tapCharNs, t.format);
        count(LineFault::Collision, QStringLiteral("%1 talks over the reply of %2").arg(origin, t.origin));
        met = true;
    }
    return met;
}

bool Simulator::frameComplete() const
{
    return master::requestComplete(m_frame);
}

// 3.5 character times of 11 bits at the module's rate, at least 5 ms: a pty delivers a frame
// in one burst, with no pacing between its bytes.
int Simulator::gapMs() const
{
    const int baud = baudForCode(lineLink().baudCode);
    if (baud <= 0)
        return 5;
    return std::max(5, int(std::ceil(3.5 * 11 * 1000.0 / baud)));
}

void Simulator::endOfFrame()
{
    const QByteArray frame = m_frame;
    const QString origin = m_frameOrigin;
    const bool collided = m_frameCollided;
    // The modules that heard the whole frame, named by serial: a slot of the signals below may
    // plug or unplug modules.
    QVector<quint64> hearing;
    for (const auto &m : m_modules) {
        if (m->hearsFrame && !collided)
            hearing.append(m->serial);
        m->hearsFrame = true;
    }
    // A frame of known length was taken when its last byte arrived; one cut by silence now.
    const qint64 endNs = m_line.paced && frameComplete() ? std::min(m_requestEndNs, nowNs()) : nowNs();
    m_frame.clear();
    m_frameCollided = false;
    m_echoSeen = 0;
    if (frame.isEmpty())
        return;
    ++m_framesTaken;
    const quint8 station = quint8(frame.at(0));
    LineEvent request;
    request.kind = collided ? LineEvent::Kind::Collision : LineEvent::Kind::Request;
    request.startNs = m_frameStartNs;
    request.endNs = endNs;
    request.origin = origin;
    request.bytes = frame;
    request.request = m_framesTaken;
    request.station = station;
    request.baud = origin == QLatin1String("pc") ? requestFormat(station).baud : baudForCode(lineLink().baudCode);
    emit lineEvent(request);
    // A request that goes to one station and passes its CRC is owed a reply.
    const bool owed = !collided && station != 0 && frame.size() >= 4 && codec::CheckCRC(frame, int(frame.size()));
    const auto missing = [&] {
        if (!owed)
            return;
        LineEvent e;
        e.kind = LineEvent::Kind::Missing;
        e.startNs = e.endNs = endNs;
        e.origin = QStringLiteral("station %1").arg(station);
        e.request = m_framesTaken;
        e.station = station;
        e.answers = true;
        emit lineEvent(e);
    };
    // On an empty line no module is at odds with the frame's settings.
    emit frameReceived(frame, !hearing.isEmpty() || m_modules.empty());
    if (!hearing.isEmpty() && happens(m_line.drop)) {
        count(LineFault::Drop, codec::GetHEXString(frame));
        missing();
        return;
    }
    // Every module at the line's settings hears the frame; those it is meant for answer, and
    // answer at once, so that two or more replies meet on the line.
    Transmission t;
    QVector<quint16> from;
    LinkSettings link;
    for (quint64 serial : std::as_const(hearing)) {
        Module *m = moduleBySerial(serial);
        if (!m)
            continue;
        const LinkSettings before = m->bank.activeLink(); // a restart's echo goes out under these
        if (station == before.address && m_line.noAnswer > 0
            && (m_line.noAnswerAt.isEmpty() || m_line.noAnswerAt.contains(before.address)) && happens(m_line.noAnswer)) {
            count(LineFault::NoAnswer, QStringLiteral("station %1").arg(before.address));
            continue;
        }
        const auto reply = m->slave.handle(frame);
        if (!reply)
            continue;
        if (t.parts.isEmpty())
            link = before;
        t.parts.append({serial, *reply});
        from.append(before.address);
    }
    if (t.parts.isEmpty())
        missing();
    if (!t.parts.isEmpty()) {
        t.mixed = t.parts.size() > 1;
        QStringList senders;
        for (quint16 a : std::as_const(from))
            senders.append(QStringLiteral("station %1").arg(a));
        t.origin = senders.join(QLatin1Char('+'));
        t.station = from.size() == 1 ? from.front() : -1;
        QVector<QByteArray> replies;
        for (const auto &part : std::as_const(t.parts))
            replies.append(part.bytes);
        QByteArray line = t.mixed ? collide(replies) : replies.front();
        if (t.mixed)
            count(LineFault::Collision, QStringLiteral("%1 replies (addresses %2)").arg(replies.size()).arg(addressList(from)));
        if (happens(m_line.noise)) {
            const qsizetype at = qsizetype(m_random.bounded(quint32(line.size())));
            const quint8 was = quint8(line[at]);
            t.noiseAt = at;
            t.noiseMask = quint8(1 + m_random.bounded(255u));
            line[at] = char(was ^ t.noiseMask);
            count(LineFault::Noise, QStringLiteral("byte %1: %2 -> %3").arg(at).arg(hexByte(was), hexByte(quint8(line[at]))));
        }
        if (t.mixed)
            breakLeadingFrames(line);
        t.bytes = line;
        t.request = m_framesTaken;
        t.toMaster = origin == QLatin1String("master");
        t.startNs = endNs + (m_line.paced ? qint64(m_line.responseMs) * 1'000'000 : 0);
        if (m_line.paced && happens(m_line.earlyReply)) {
            // Before the 3.5 characters of silence that end the request have passed.
            t.startNs = endNs + qint64(1.5 * charNsOf(link));
            count(LineFault::EarlyReply, QStringLiteral("1.5 characters after the request"));
        }
        if (m_line.lateMs > 0 && happens(m_line.lateShare)) {
            t.startNs += qint64(m_line.lateMs) * 1'000'000;
            count(LineFault::Late, QStringLiteral("%1 ms").arg(m_line.lateMs));
        }
        // A module unplugged by a slot of lineFault takes its part along.
        if (t.parts.removeIf([this](const Transmission::Part &part) { return !moduleBySerial(part.module); }) > 0)
            reshape(t);
        if (!t.bytes.isEmpty())
            transmit(std::move(t), link);
    }
    applyLinkWhenIdle();
}

void Simulator::logReply(const Transmission &t, qint64 endNs)
{
    LineEvent e;
    const bool exception = t.bytes.size() >= 2 && (quint8(t.bytes.at(1)) & 0x80) != 0;
    e.kind = t.mixed ? LineEvent::Kind::Collision : exception ? LineEvent::Kind::Exception : LineEvent::Kind::Reply;
    e.startNs = t.startNs;
    e.endNs = endNs;
    e.origin = t.origin;
    e.bytes = t.bytes;
    e.request = t.request;
    e.station = t.station;
    e.baud = t.format.baud;
    e.answers = true;
    emit lineEvent(e);
    if (happens(m_line.idleNoise))
        idleNoiseAfter(endNs);
}

// Bytes of no frame on a quiet line, as a disturbance between frames: the tap and the client
// hear them, the modules' receivers drop them with the silence after them.
void Simulator::idleNoiseAfter(qint64 endNs)
{
    const double charNs = lineCharNs();
    const qint64 atNs = endNs + qint64(4 * charNs);
    QTimer::singleShot(msUntil(atNs, nowNs()), Qt::PreciseTimer, this, [this] {
        const qint64 now = nowNs();
        if (!m_end || !m_frame.isEmpty() || !m_queue.empty() || m_quietNs > now)
            return;
        QByteArray bytes;
        const int n = 1 + int(m_random.bounded(3u));
        for (int i = 0; i < n; ++i)
            bytes.append(char(m_random.bounded(256u)));
        const double charNs = lineCharNs();
        onLine(bytes, now, charNs, charFormatOf(lineLink()));
        m_quietNs = now + qint64(std::ceil(double(bytes.size()) * charNs));
        if (!clientInProgram()) {
            m_echoes.push_back({bytes, now, charNs});
            if (m_echoes.size() == 1)
                pumpEcho();
        }
        count(LineFault::IdleNoise, codec::GetHEXString(bytes));
        LineEvent e;
        e.kind = LineEvent::Kind::Noise;
        e.startNs = now;
        e.endNs = m_quietNs;
        e.origin = QStringLiteral("line");
        e.bytes = bytes;
        e.baud = baudForCode(lineLink().baudCode);
        emit lineEvent(e);
    });
}

bool Simulator::happens(double share)
{
    if (share <= 0)
        return false;
    if (share >= 1)
        return true;
    return m_random.generateDouble() < share;
}

void Simulator::count(LineFault fault, const QString &detail)
{
    ++m_faults[size_t(fault)];
    emit lineFault(fault, detail);
}

void Simulator::transmit(Transmission t, const LinkSettings &link)
{
    t.format = charFormatOf(link);
    t.tapCharNs = m_line.paced ? charNsOf(link) : 0;
    // The ideal line: out at once, as it always was.
    if (m_queue.empty() && !m_line.paced && t.startNs <= nowNs()) {
        onLine(t.bytes, nowNs(), 0, t.format);
        m_quietNs = std::max(m_quietNs, nowNs());
        send(t.bytes);
        logReply(t, nowNs());
        emit replySent(t.bytes);
        emit replyTo(t.request, t.bytes);
        return;
    }
    // Where the end's UART paces the bytes itself, the line does not.
    t.charNs = m_line.paced && pace() != LineEnd::Pace::Uart ? charNsOf(link) : 0;
    // One reply at a time on the line: a reply held back holds back those after it.
    if (!m_queue.empty()) {
        const Transmission &last = m_queue.back();
        t.startNs = std::max(t.startNs, last.startNs + qint64(std::ceil(double(last.bytes.size()) * last.charNs)));
    }
    m_queue.push_back(std::move(t));
    if (m_queue.size() == 1)
        pump();
}

// Writes what is due of the reply at the head of the queue and sets the timer for the next
// piece: each piece goes out when its last byte would have arrived.
void Simulator::pump()
{
    // An echo still due goes first: a reply's byte is never due before the echo of its request.
    if (!m_echoes.empty())
        pumpEcho();
    while (!m_queue.empty()) {
        Transmission &t = m_queue.front();
        const qint64 now = nowNs();
        const qsizetype size = t.bytes.size();
        const qsizetype due = bytesDue(t.startNs, t.charNs, size, now);
        if (due > t.written) {
            const QByteArray piece = t.bytes.mid(t.written, due - t.written);
            const qint64 pieceNs = t.startNs + qint64(double(t.written) * t.tapCharNs);
            onLine(piece, pieceNs, t.tapCharNs, t.format);
            m_quietNs = std::max(m_quietNs, pieceNs + qint64(std::ceil(double(piece.size()) * t.tapCharNs)));
            send(piece);
            t.written = due;
        }
        if (t.written < size) {
            // A tap hears each character when it is out, not a piece at a time.
            const qint64 nextNs = m_tap ? t.startNs + qint64(std::ceil(double(t.written + 1) * t.charNs))
                                        : nextPieceNs(t.startNs, t.charNs, size, t.written);
            m_pace.start(msUntil(nextNs, now));
            return;
        }
        const QByteArray sent = t.bytes;
        const quint64 request = t.request;
        if (!sent.isEmpty())
            logReply(t, t.startNs + qint64(std::ceil(double(size) * t.tapCharNs)));
        m_queue.pop_front();
        // A reply whose modules were all unplugged before it started never reached the line.
        if (!sent.isEmpty()) {
            emit replySent(sent);
            emit replyTo(request, sent);
        }
    }
    m_pace.stop(); // a reply cut short by an unplug may have left its next piece's timer set
    applyLinkWhenIdle();
}

void Simulator::echoBack(const QByteArray &bytes, qint64 lineStartNs, double charNs)
{
    if (clientInProgram())
        return;
    const qsizetype before = m_echoSeen;
    m_echoSeen += bytes.size();
    QByteArray back = bytes;
    if (m_line.echoCut >= 0) {
        // The first byte of the request that does not come back whole: it comes back inverted,
        // and nothing after it does.
        const qsizetype at = qsizetype(m_line.echoCut) - before;
        if (at < 0)
            return;
        if (at < back.size()) {
            back.truncate(at + 1);
            back[at] = char(quint8(back[at]) ^ 0xFF);
        }
    }
    if (charNs <= 0 && m_echoes.empty()) {
        send(back);
        return;
    }
    m_echoes.push_back({back, charNs > 0 ? lineStartNs : nowNs(), charNs});
    if (m_echoes.size() == 1)
        pumpEcho();
}

// Writes what is due of the echo, as pump() does for a reply.
void Simulator::pumpEcho()
{
    while (!m_echoes.empty()) {
        Echo &e = m_echoes.front();
        const qint64 now = nowNs();
        const qsizetype size = e.bytes.size();
        const qsizetype due = bytesDue(e.startNs, e.charNs, size, now);
        if (due > e.written) {
            send(e.bytes.mid(e.written, due - e.written));
            e.written = due;
        }
        if (e.written < size) {
            m_echoPace.start(msUntil(nextPieceNs(e.startNs, e.charNs, size, e.written), now));
            return;
        }
        m_echoes.pop_front();
    }
    m_echoPace.stop();
}

void Simulator::dropClientBytes()
{
    m_echoes.clear();
    m_echoPace.stop();
    m_echoSeen = 0;
    m_held.clear();
}

// The parts left are what the line carries from here on; the bytes already out stay as they
// went. Noise that had not hit yet still does, and a burst that began as a collision is still
// one (identical bytes included): no leading run of it may pass the CRC. The runs that end
// within what went out were broken before it went, so only bytes yet to go change.
void Simulator::reshape(Transmission &t)
{
    QByteArray line = t.bytes.left(t.written);
    if (!t.parts.isEmpty()) {
        QVector<QByteArray> replies;
        for (const auto &part : std::as_const(t.parts))
            replies.append(part.bytes);
        const QByteArray rest = collide(replies);
        if (rest.size() > line.size())
            line += rest.mid(line.size());
        if (t.noiseAt >= t.written && t.noiseAt < line.size())
            line[t.noiseAt] = char(quint8(line[t.noiseAt]) ^ t.noiseMask);
        t.mixed = t.parts.size() > 1 || (t.mixed && t.written > 0);
        if (t.mixed)
            breakLeadingFrames(line);
    }
    t.bytes = line;
}

void Simulator::send(const QByteArray &frame)
{
    if (clientInProgram())
        return; // the gateway takes the whole reply from replySent()
    if (m_line.latencyMs > 0) {
        m_held += frame;
        return;
    }
    write(frame);
}

// The latency tick: the client gets everything held since the last one in one burst.
void Simulator::flushHeld()
{
    if (m_held.isEmpty())
        return;
    write(std::exchange(m_held, QByteArray()));
    applyLinkWhenIdle(); // the reply to a restart has left now
}

void Simulator::write(const QByteArray &bytes)
{
    if (m_end)
        m_end->write(bytes, m_line.paced || m_line.latencyMs > 0);
}

} // namespace sim
