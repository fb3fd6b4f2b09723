#include "rtumaster.h"

#include "echo.h"

#include "catalogue.h"
#include "codec.h"
#include "registers.h"
#include "sio.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <optional>

namespace master {

namespace {

// Longest wait between two looks at the interrupt flag.
constexpr int kWaitSliceMs = 50;
// Unasked bytes kept while looking for a reply; older ones are noise by then.
constexpr int kMaxPending = 4 * MaxFrameLength;

// What came back where the line's echo of `request` belongs, when it was not the request: the
// module's reply with no echo before it, an echo cut short, or one with a wrong byte.
QString brokenEchoText(const QByteArray &request, const QByteArray &got, const echo::Cut &cut, echo::Mode mode)
{
    const Found first = findReply(got, request);
    if ((first.kind == Found::Reply || first.kind == Found::Exception) && got.startsWith(first.frame))
        return mode == echo::Mode::On
                   ? QStringLiteral("the module's reply came with no echo of the request before it: this line does not "
                                    "echo (--echo auto or off)")
                   : QStringLiteral("the module's reply came with no echo of the request before it, though the line "
                                    "echoed before");
    const int n = int(request.size());
    if (cut.agreed >= got.size())
        return QStringLiteral("the line's echo of the request was cut short (%1 of its %2 bytes), and no reply came "
                              "after it")
            .arg(cut.agreed)
            .arg(n);
    return QStringLiteral("the line's echo of the request came back wrong (%1 of its %2 bytes, then %3 for %4), and no "
                          "valid reply came after it")
        .arg(cut.agreed)
        .arg(n)
        .arg(codec::GetHEXString(got.mid(cut.agreed, 1)), codec::GetHEXString(request.mid(cut.agreed, 1)));
}

} // namespace

QVector<quint16> Result::registers() const
{
    QVector<quint16> out;
    if (reply.size() < 5)
        return out;
    const int bytes = quint8(reply.at(2));
    for (int i = 0; i + 1 < bytes && 3 + i + 1 < reply.size() - 2; i += 2)
        out.append(quint16(quint8(reply.at(3 + i)) << 8 | quint8(reply.at(4 + i))));
    return out;
}

QString errorText(const Result &r)
{
    switch (r.error) {
    case Error::None: return QStringLiteral("ok");
    case Error::Timeout:
        return r.detail.isEmpty() ? QStringLiteral("no answer") : QStringLiteral("no answer (%1)").arg(r.detail);
    case Error::Exception:
        return QStringLiteral("exception %1 (%2)")
            .arg(r.exceptionCode, 2, 16, QLatin1Char('0'))
            .arg(module::exceptionName(r.exceptionCode));
    case Error::BadReply: return QStringLiteral("bad reply: ") + r.detail;
    case Error::PortGone: return QStringLiteral("the port went away");
    case Error::WriteFailed: return QStringLiteral("the request could not be written");
    case Error::NotOpen: return QStringLiteral("the port is not open");
    case Error::Interrupted: return QStringLiteral("interrupted");
    case Error::NoReplyAtUnit0:
        return QStringLiteral("a gateway passes a request to unit 0 on to every module and answers none, so "
                              "nothing can be read there (not sent)");
    }
    return {};
}

bool endsConversation(const Result &r, Link link)
{
    switch (r.error) {
    case Error::PortGone:
    case Error::NotOpen:
    case Error::Interrupted:
    case Error::NoReplyAtUnit0:
        return true;
    case Error::Exception:
        return r.exceptionCode == GatewayPathUnavailable || r.exceptionCode == GatewayTargetFailed;
    case Error::Timeout:
        return link == Link::Gateway;
    default:
        return false;
    }
}

const char *RtuMaster::traceLabel(Direction d)
{
    switch (d) {
    case Direction::Sent: return "send: ";
    case Direction::Received: return "recv: ";
    case Direction::Echo: return "echo: ";
    case Direction::Noise: break;
    }
    return "noise: ";
}

RtuMaster::RtuMaster() { m_clock.start(); }

RtuMaster::~RtuMaster() { close(); }

port::Failure RtuMaster::open(const port::Facts &port, const LineSettings &line)
{
    if (m_open)
        return {port::Failure::Kind::Settings, m_facts.device, {}};
    m_facts = port;
    m_line = line;
    m_lastLineNs = -1;
    m_failure = sio_openLine(port, line);
    if (!m_failure.ok())
        return m_failure;
    m_open = true;
    m_link = sio_link(port.number);
    if (m_transportTrace)
        sio_setTrace(port.number, m_transportTrace);
    return m_failure;
}

SioOpenNote RtuMaster::takeOpenNote() { return m_open ? sio_takeOpenNote(m_facts.number) : SioOpenNote{}; }

void RtuMaster::close()
{
    if (m_open)
        sio_close(m_facts.number);
    m_open = false;
}

double RtuMaster::charTimeMs(const LineSettings &line)
{
    const int bits = 1 + 8 + (line.parity != 0 ? 1 : 0) + (line.stopBits == 2 ? 2 : 1);
    return line.baud > 0 ? bits * 1000.0 / line.baud : 1.0;
}

double RtuMaster::interFrameGapMs(const LineSettings &line)
{
    return line.baud > 19200 ? 1.75 : 3.5 * charTimeMs(line);
}

int RtuMaster::derivedTimeoutMs(const LineSettings &line, int requestBytes, int replyBytes, Link link)
{
    return int(std::ceil((requestBytes + replyBytes) * charTimeMs(line) + interFrameGapMs(line))) + ResponseMarginMs
           + (link != Link::Serial ? NetworkMarginMs : 0) + (link == Link::Gateway ? GatewayMarginMs : 0);
}

int RtuMaster::responseTimeoutMs(int requestBytes, int replyBytes) const
{
    return m_responseTimeoutMs > 0 ? m_responseTimeoutMs
                                   : derivedTimeoutMs(m_line, requestBytes, replyBytes, m_link);
}

void RtuMaster::keepGap()
{
    if (m_lastLineNs < 0)
        return;
    const qint64 gapNs = qint64(interFrameGapMs() * 1e6);
    const qint64 waited = m_clock.nsecsElapsed() - m_lastLineNs;
    if (waited < gapNs)
        QThread::usleep(quint64((gapNs - waited + 999) / 1000));
}

bool RtuMaster::send(const QByteArray &request, Result &r)
{
    const int port = m_facts.number;
    m_writtenNs = -1;
    if (m_gate && (!m_gate(int(request.size()), std::max(expectedReplyLength(request), ExceptionReplyLength)) || interrupted())) {
        r.error = Error::Interrupted; // held back, and stopped meanwhile: nothing is sent
        return false;
    }
    keepGap();
    // Bytes that came unasked (a late reply to an earlier request) are not this reply.
    char buf[512];
    int n = 0;
    while ((n = sio_read(port, buf, int(sizeof buf))) > 0) {
        m_dropped += n;
        if (m_trace)
            m_trace(Direction::Noise, QByteArray(buf, n));
    }
    if (n == SIO_NODEVICE) {
        close();
        r.error = Error::PortGone;
        return false;
    }
    const int written = sio_write(port, request.constData(), int(request.size()));
    if (written == SIO_NODEVICE) {
        close();
        r.error = Error::PortGone;
        return false;
    }
    if (written != request.size()) {
        r.error = Error::WriteFailed;
        return false;
    }
    // The time-out runs from the write, whatever the trace costs (a slow terminal under -v).
    m_lastLineNs = m_clock.nsecsElapsed();
    m_writtenNs = m_lastLineNs;
    return true;
}

Result RtuMaster::once(const QByteArray &request)
{
    Result r = tryOnce(request);
    if (m_exchangeTrace && m_writtenNs >= 0) {
        // The line was held until the reply was in, or the time-out ran out.
        const qint64 end = r.reply.isEmpty() ? m_clock.nsecsElapsed() : m_lastLineNs;
        m_exchangeTrace({int(request.size()), int(r.reply.size()), double(end - m_writtenNs) / 1e6});
    }
    m_writtenNs = -1;
    return r;
}

Result RtuMaster::tryOnce(const QByteArray &request)
{
    Result r;
    const int port = m_facts.number;
    if (!send(request, r))
        return r;
    const int expected = std::max(expectedReplyLength(request), ExceptionReplyLength);
    qint64 deadline = m_clock.elapsed() + responseTimeoutMs(int(request.size()), expected);
    std::optional<qint64> stopAt; // when an exchange cut short by a stop is over
    char buf[512];
    int n = 0;
    if (m_trace)
        m_trace(Direction::Sent, request);
    QByteArray got;
    Found refused;
    bool lastLook = false;
    // The line's echo of the request comes back first on some adapters: it is cut off before the
    // reply is framed, and what an exchange shows of it is kept for the port.
    const echo::Mode echoMode = sio_echoMode(port);
    echo::Cut cut;
    const auto answers = [](const Found &f) { return f.kind == Found::Reply || f.kind == Found::Exception; };
    const auto judge = [&](bool final) -> bool {
        cut = sio_cutEcho(port, request, got, final);
        // A write's one copy, while the line's echo is not known, is never taken for its reply.
        if (cut.waiting || cut.ambiguous)
            return false;
        Found f = findReply(cut.reply, request);
        qsizetype echoEnd = cut.echoBytes;
        if (!answers(f) && cut.corrupted) {
            // A broken echo is not the request's length long: a reply after it is found where it
            // starts. A copy of the request there may be the echo itself, and is not taken.
            const Found after = findReply(got.mid(1), request);
            if (answers(after) && after.frame != request) {
                f = after;
                echoEnd = got.indexOf(after.frame, 1);
            }
        }
        r.foreignFrames = f.foreign;
        if (answers(f)) {
            if (m_trace && echoEnd > 0)
                m_trace(Direction::Echo, got.left(echoEnd));
            if (m_trace)
                m_trace(Direction::Received, f.frame);
            r.reply = f.frame;
            if (f.kind == Found::Exception) {
                r.error = Error::Exception;
                r.exceptionCode = f.exceptionCode;
            }
            return true;
        }
        if (f.kind == Found::Refused)
            refused = f;
        return false;
    };
    for (;;) {
        n = sio_read(port, buf, int(sizeof buf));
        if (n == SIO_NODEVICE) {
            close();
            r.error = Error::PortGone;
            return r;
        }
        if (n > 0) {
            got.append(buf, n);
            if (got.size() > kMaxPending)
                got.remove(0, got.size() - kMaxPending);
            m_lastLineNs = m_clock.nsecsElapsed();
            if (judge(false))
                return r;
            continue;
        }
        if (interrupted() && !stopAt) {
            // Asked to stop while a request is out: its reply, if the module sends one, would
            // reach whoever takes the line next and pass for theirs. The exchange is heard out,
            // for as long as a reply to it can take on this line (not a long --timeout), and
            // then the master stops.
            stopAt = std::min(deadline, m_clock.elapsed()
                                            + derivedTimeoutMs(m_line, int(request.size()), expected,
                                                               m_link));
            deadline = *stopAt;
        }
        const qint64 remaining = deadline - m_clock.elapsed();
        if (remaining <= 0) {
            // The time is up, but this thread may have been held up past it while the reply came
            // in: what the port already holds is looked at once more before the reply counts as lost.
            if (lastLook)
                break;
            lastLook = true;
            if (sio_waitRead(port, 0) == SIO_NODEVICE) {
                close();
                r.error = Error::PortGone;
                return r;
            }
            continue;
        }
        const int w = sio_waitRead(port, int(std::min<qint64>(remaining, kWaitSliceMs)));
        if (w == SIO_NODEVICE) {
            close();
            r.error = Error::PortGone;
            return r;
        }
    }
    // The exchange is over: what waited on its end (a write's single copy) is decided now.
    if (judge(true))
        return r;
    if (stopAt) {
        r.error = Error::Interrupted;
        return r;
    }
    if (m_trace && cut.echoBytes > 0)
        m_trace(Direction::Echo, got.left(cut.echoBytes));
    if (m_trace && !cut.reply.isEmpty())
        m_trace(Direction::Noise, cut.reply);
    if (refused.kind == Found::Refused) {
        r.error = Error::BadReply;
        r.detail = refused.why;
        r.reply = refused.frame;
    } else if (cut.ambiguous) {
        r.error = Error::BadReply;
        r.detail = QStringLiteral("one copy of the request came back and nothing after it: the module's reply on a "
                                  "line without echo, or the line's echo with no reply (--echo on or off tells which "
                                  "line this is)");
    } else if (cut.corrupted) {
        r.error = Error::BadReply;
        r.detail = brokenEchoText(request, got, cut, echoMode);
    } else if (!cut.reply.isEmpty()) {
        r.error = Error::BadReply;
        r.detail = QStringLiteral("%1 bytes with no valid reply among them").arg(cut.reply.size());
    } else {
        r.error = Error::Timeout; // silence, or the echo alone: the module did not answer
        if (cut.echoBytes > 0)
            r.detail = QStringLiteral("the line's echo of the request came back, and nothing after it");
    }
    return r;
}

std::optional<Result> RtuMaster::learnEchoBefore(const QByteArray &write)
{
    const int port = m_facts.number;
    if (write.size() < 4 || quint8(write.at(1)) != 0x06 || sio_echoMode(port) != echo::Mode::Auto
        || sio_echoKnown(port) != echo::Known::Unknown)
        return std::nullopt;
    // One copy of the write coming back alone would be the module's reply on a line without
    // echo, or the echo with no module to answer. A read at the same station tells first: its
    // reply never equals its request, so a copy of it is the line's echo (learned as it comes),
    // and anything else says the line does not echo - silence too, since an echoing line gives
    // back every request, answered or not. The read asks the station address, which every
    // module answers: the register about to be written may be write-only (the restart and
    // reset keys answer a read with exception 02, which would look like a fault).
    QByteArray pdu;
    pdu.append(char(0x03));
    pdu.append(char(module::regs::StationAddress >> 8));
    pdu.append(char(module::regs::StationAddress & 0xFF));
    pdu.append(char(0x00));
    pdu.append(char(0x01));
    const Result r = once(requestFrame(quint8(write.at(0)), pdu));
    if (r.error == Error::Timeout && sio_echoKnown(port) == echo::Known::Unknown && isOpen())
        sio_setEchoKnown(port, echo::Known::Absent);
    return r;
}

Result RtuMaster::transact(quint8 station, const QByteArray &pdu, int retries)
{
    Result r;
    if (!isOpen()) {
        r.error = Error::NotOpen;
        return r;
    }
    if (interrupted()) {
        r.error = Error::Interrupted; // stopped before this request: nothing is sent
        return r;
    }
    const QByteArray request = requestFrame(station, pdu);
    if (station == 0 && m_link == Link::Gateway) {
        // A gateway passes unit 0 on to every module and answers nothing: a write goes once and
        // is not waited for; a request that needs its reply is not sent.
        const quint8 function = pdu.isEmpty() ? 0 : quint8(pdu.at(0));
        if (function != 0x06 && function != 0x10) {
            r.error = Error::NoReplyAtUnit0;
            return r;
        }
        r.attempts = 1;
        if (send(request, r)) {
            r.sentOnly = true;
            if (m_trace)
                m_trace(Direction::Sent, request);
            if (m_exchangeTrace)
                m_exchangeTrace({int(request.size()), 0, 0});
        }
        m_writtenNs = -1;
        return r;
    }
    if (const auto learned = learnEchoBefore(request);
        learned && (learned->error == Error::PortGone || learned->error == Error::Interrupted))
        return *learned;
    const int tries = 1 + std::max(0, retries < 0 ? m_retries : retries);
    int foreign = 0;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        r = once(request);
        r.attempts = attempt;
        foreign += r.foreignFrames;
        r.foreignFrames = foreign;
        if (r.error != Error::Timeout && r.error != Error::BadReply)
            break;
        if (interrupted()) {
            r.error = Error::Interrupted;
            break;
        }
    }
    return r;
}

Result RtuMaster::readRegisters(quint8 station, quint8 function, quint16 first, quint16 count)
{
    QByteArray pdu;
    pdu.append(char(function));
    pdu.append(char(first >> 8));
    pdu.append(char(first & 0xFF));
    pdu.append(char(count >> 8));
    pdu.append(char(count & 0xFF));
    return transact(station, pdu);
}

Result RtuMaster::writeRegister(quint8 station, quint16 address, quint16 value, int retries)
{
    QByteArray pdu;
    pdu.append(char(0x06));
    pdu.append(char(address >> 8));
    pdu.append(char(address & 0xFF));
    pdu.append(char(value >> 8));
    pdu.append(char(value & 0xFF));
    return transact(station, pdu, retries);
}

Result RtuMaster::writeRegisters(quint8 station, quint16 first, const QVector<quint16> &values)
{
    QByteArray pdu;
    pdu.append(char(0x10));
    pdu.append(char(first >> 8));
    pdu.append(char(first & 0xFF));
    pdu.append(char(values.size() >> 8));
    pdu.append(char(values.size() & 0xFF));
    pdu.append(char(values.size() * 2));
    for (quint16 v : values) {
        pdu.append(char(v >> 8));
        pdu.append(char(v & 0xFF));
    }
    return transact(station, pdu);
}

} // namespace master
