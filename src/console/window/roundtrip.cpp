#include "roundtrip.h"

#include "catalogue.h"
#include "codec.h"
#include "echo.h"
#include "messages.h"
#include "monitor.h"
#include "rtuframing.h"
#include "rtumaster.h"
#include "linecontrol.h"

#include <QIODevice>
#include <QSettings>
#include <QThread>

#include <utility>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// How often a command whose time is up looks again for its reply: the port object's silence
// gap and two of its polls.
constexpr int ReplyRecheckMs = 100 + 2 * 50;

QString hex2(int v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }

// The open port's line as the master times it.
master::LineSettings lineOf(const cComm &comm)
{
    return {comm.Baud(), comm.HasParity() ? 1 : 0, comm.HasTwoStopBits() ? 2 : 1};
}

} // namespace

RoundTrip::RoundTrip(Monitor &monitor, QObject *parent)
    : QObject(parent)
    , oComm(new cComm())
    , timerPCComm(new QTimer(this))
    , Timer1(new QTimer(this))
    , m_monitor(monitor)
{
    Timer1->setInterval(300);
    // The reply delay and the polling period are part of the protocol's timing: no coarse timers.
    timerPCComm->setTimerType(Qt::PreciseTimer);
    Timer1->setTimerType(Qt::PreciseTimer);
    m_giveUp.setSingleShot(true);
    connect(&m_giveUp, &QTimer::timeout, this, &RoundTrip::giveUp);
    // Connected before any port search borrows Timer1 and the port object: a scanner expects
    // the lender's handlers to run before its own.
    connect(Timer1, &QTimer::timeout, this, &RoundTrip::Timer1_Timer);
    connect(oComm, &cComm::OnComm, this, &RoundTrip::oComm_OnComm);
    connect(oComm, &cComm::PortLost, this, &RoundTrip::oComm_PortLost);
    oComm->InitObject(timerPCComm);
    m_lineClock.start();
    // Whether the line echoes each request: learned from the first exchange unless the setting
    // says on or off.
    sio_setEchoMode(echo::modeFromText(QSettings().value(QStringLiteral("Config/Echo")).toString()).value_or(echo::Mode::Auto));
}

RoundTrip::~RoundTrip()
{
    // The port object's end closes the port and stops the polling timer.
    delete oComm;
}

int RoundTrip::openPort(qint32 port, qint32 rate, qint32 stopBits, qint32 parity)
{
    return afterOpen(oComm->OpenComm(port, rate, stopBits, parity));
}

int RoundTrip::afterOpen(int result)
{
    m_gatewayDrops = {};
    m_lastWritten.clear();
    if (!m_resuming)
        m_echoNoted = false; // the port a page gave back is the port whose echo was noted
    // What the port object still holds came over the earlier connection (the tail of a burst
    // that overran it, say): it belongs to no request of this one.
    if (oComm->PortOpen() && oComm->DataLen() > 0)
        oComm->GetData();
    return result;
}

void RoundTrip::setLineUser(LineUser user)
{
    const LineUser before = std::exchange(m_user, user);
    if (user != before)
        emit lineUserChanged(user, before);
}

void RoundTrip::beginSearch() { setLineUser(LineUser::Search); }

void RoundTrip::endSearch()
{
    if (m_user == LineUser::Search)
        setLineUser(LineUser::Window);
}

void RoundTrip::closePort()
{
    // A port lent to a page is closed for good when the page gives it back.
    const bool fromPage = m_user == LineUser::Page;
    if (fromPage)
        m_user = LineUser::Window;
    oComm->CloseComm();
    dropRequests();
    emit portClosed(false);
    if (fromPage)
        emit lineUserChanged(LineUser::Window, LineUser::Page);
}

void RoundTrip::releasePort()
{
    dropRequests();
    Timer1->stop();
    oComm->CloseComm();
    setLineUser(LineUser::Page);
}

int RoundTrip::resumePort(const port::Line &line)
{
    const LineUser before = std::exchange(m_user, LineUser::Window);
    m_resuming = true;
    const int result = afterOpen(oComm->OpenLine(line.port, line.line));
    m_resuming = false;
    if (before != LineUser::Window)
        emit lineUserChanged(LineUser::Window, before);
    return result;
}

void RoundTrip::dropRequests()
{
    m_queued.clear();
    m_giveUp.stop();
    m_inFlight.reset();
}

void RoundTrip::oComm_PortLost(qint32 port)
{
    // What the lost port delivered is judged now: no burst from it will ever end, and left in
    // the buffer its bytes would spoil the first reply after the port comes back.
    if (m_inFlight && m_inFlight->poll) {
        oComm->DiscardBurst(); // an unfinished poll reply answers nothing
    } else if (PendingCmd != -1 && m_user != LineUser::Search) {
        Timer1->stop();
        if (oComm->DataLen() > 0)
            ParseReply();
    }
    m_monitor.append(tr("串口已断开: COM%1").arg(port));
    dropRequests();
    emit portClosed(true);
}

bool RoundTrip::sendCommand(const QString &body)
{
    if (m_user == LineUser::Search) {
        // The command has already set its code; the search keeps the port and its answers.
        PendingCmd = -1;
        messages::prompt(tr("正在自动查找串口，请等查找完成") + CRLF);
        return false;
    }
    if (m_user == LineUser::Page) {
        messages::prompt(tr("扩展页面正在使用串口，请等它完成"));
        return false;
    }
    const auto station = module::slaveAddrByte(stationText());
    if (!station.ok()) {
        messages::prompt(station.refusal);
        return false;
    }
    Request request{PendingCmd, *station.value + QLatin1Char(' ') + body.trimmed(), false};
    const bool pollAwaited = m_inFlight && m_inFlight->poll;
    if (pollAwaited || !m_queued.isEmpty()) {
        // A poll awaits its reply: the command goes out when that round trip is over, and the
        // poll's reply stays the poll's.
        m_queued.enqueue(request);
        if (pollAwaited)
            PendingCmd = m_inFlight->code;
        return true;
    }
    if (!send(request))
        return false;
    startRoundTrip(request);
    return true;
}

bool RoundTrip::sendPoll(int code, const QString &body)
{
    if (!idle() || m_user != LineUser::Window || !oComm->PortOpen())
        return false;
    const auto station = module::slaveAddrByte(stationText());
    if (!station.ok())
        return false;
    PendingCmd = code;
    Request request{code, *station.value + QLatin1Char(' ') + body.trimmed(), true};
    if (!send(request))
        return false;
    startRoundTrip(request);
    return true;
}

void RoundTrip::startRoundTrip(const Request &request)
{
    m_inFlight = request;
    if (request.poll) {
        m_pollAnswered = false;
        const int replyBytes = std::max(master::expectedReplyLength(request.frame), master::ExceptionReplyLength);
        m_giveUp.start(master::RtuMaster::derivedTimeoutMs(lineOf(*oComm), int(request.frame.size()), replyBytes,
                                                           oComm->Link()));
        watchStream();
        return;
    }
    // The reply arrives, falls silent for the idle gap and waits for Timer1; a slow line adds
    // the time of the longest reply, a gateway its own serial time-out.
    const long rate = oComm->Baud();
    m_giveUp.start(TimeoutMs + (rate > 0 ? int(256 * 10 * 1000 / rate) : 0)
                   + (oComm->Link() == port::Link::Gateway ? master::RtuMaster::GatewayMarginMs : 0));
    m_givingUpSince.invalidate();
}

void RoundTrip::giveUp()
{
    const bool poll = m_inFlight && m_inFlight->poll;
    if (m_inFlight && !poll && oComm->PortOpen() && m_user != LineUser::Search) {
        // A command's reply is taken after the designed waits: the burst's silence, then Timer1.
        // A busy machine can hold those up past this time while the reply is in; were the
        // round trip given up now, the next poll would go out and the reply would answer the
        // poll's code instead of the command's. While a burst is being gathered or Timer1 waits
        // to take it, the command waits on (for a while: a line that never falls silent is noise).
        oComm->Poll();
        const bool replyOnItsWay = Timer1->isActive() || oComm->DataLen() > 0;
        if (!m_givingUpSince.isValid())
            m_givingUpSince.start();
        if (m_inFlight && replyOnItsWay && m_givingUpSince.elapsed() < MaxReplyDelayMs) {
            m_giveUp.start(ReplyRecheckMs);
            return;
        }
    }
    if (m_inFlight)
        finishRoundTrip();
}

void RoundTrip::watchStream()
{
    QIODevice *stream = oComm->Stream();
    if (stream == m_stream)
        return;
    if (m_stream)
        disconnect(m_stream, nullptr, this, nullptr);
    m_stream = stream;
    if (stream)
        connect(stream, &QIODevice::readyRead, this, &RoundTrip::takePollReply);
}

void RoundTrip::takePollReply()
{
    if (!m_inFlight || !m_inFlight->poll || m_user != LineUser::Window || m_takingPoll)
        return;
    m_takingPoll = true;
    oComm->Poll(); // what the port holds now; a lost port ends the round trip here
    m_takingPoll = false;
    if (!m_inFlight || !m_inFlight->poll)
        return;
    const std::optional<QByteArray> afterEcho = cutEcho(m_inFlight->frame, oComm->PeekData(), false);
    if (!afterEcho)
        return;
    const master::Found found = master::findReply(*afterEcho, m_inFlight->frame);
    if (found.kind != master::Found::Reply && found.kind != master::Found::Exception)
        return;
    oComm->DiscardBurst();
    m_lastReplyNs = m_lineClock.nsecsElapsed();
    // The poll's reply is the poll's, whatever code a command waiting behind it has set.
    const qint32 user = PendingCmd;
    PendingCmd = m_inFlight->code;
    takeReply(found.frame, AllowMonitor && m_logPolls);
    PendingCmd = user;
    m_pollAnswered = true;
    finishRoundTrip();
}

void RoundTrip::finishRoundTrip()
{
    m_giveUp.stop();
    const bool poll = m_inFlight && m_inFlight->poll;
    if (poll && !m_pollAnswered && oComm->PortOpen() && !m_takingPoll) {
        // The time is up, but the event loop may have been held up past it (a dialog, a busy
        // machine) while the reply came in: what the port already holds is looked at once more
        // before the poll counts as unanswered.
        m_takingPoll = true;
        const bool gone = !oComm->LookAtPort();
        m_takingPoll = false;
        if (!gone) {
            const quint64 finished = m_finishedRoundTrips;
            takePollReply();
            if (m_finishedRoundTrips != finished)
                return; // the reply was there: takePollReply finished the round trip (and maybe began the next)
        }
    }
    if (poll && !m_pollAnswered) {
        // Bytes of a poll's reply that never completed answer no later request.
        if (oComm->PortOpen())
            oComm->Poll();
        oComm->DiscardBurst();
    }
    m_inFlight.reset();
    ++m_finishedRoundTrips;
    noteGatewayDrops();
    if (poll)
        emit pollFinished(m_pollAnswered);
    while (!m_queued.isEmpty()) {
        Request next = m_queued.dequeue();
        PendingCmd = next.code;
        if (send(next)) {
            startRoundTrip(next);
            return;
        }
    }
    emit roundTripDone();
}

bool RoundTrip::send(Request &request)
{
    const auto frame = writeFrame(request.text, AllowMonitor && (!request.poll || m_logPolls));
    if (!frame)
        return false;
    request.frame = *frame;
    return true;
}

bool RoundTrip::SendHexCommand(const QString &text) { return writeFrame(text, AllowMonitor).has_value(); }

std::optional<QByteArray> RoundTrip::writeFrame(const QString &text, bool log)
{
    const auto frame = codec::frameFromHexText(text);
    if (!frame) {
        // Only composed texts come here; a fault in one must not put bytes on the line.
        messages::show(tr("命令无法转换: ") + text, QMessageBox::Warning);
        return std::nullopt;
    }
    if (!oComm->PortOpen()) {
        messages::show(tr("串口未打开!"), QMessageBox::Information);
        return std::nullopt;
    }
    if (m_lastReplyNs >= 0) {
        // A poll's reply was taken the moment it was complete: the line keeps its silence
        // between frames before the next one (a few milliseconds at most).
        const qint64 gapNs = qint64(master::RtuMaster::interFrameGapMs(lineOf(*oComm)) * 1e6);
        const qint64 waited = m_lineClock.nsecsElapsed() - m_lastReplyNs;
        if (waited < gapNs)
            QThread::usleep(quint64((gapNs - waited + 999) / 1000));
        m_lastReplyNs = -1;
    }
    const bool written = oComm->SendData(*frame);
    m_lastWritten = *frame;
    if (oComm->TakeReconnected())
        m_monitor.append(tr("Modbus TCP 网关关闭了空闲的连接，已重新连接"));
    if (log && written)
        m_monitor.sent(*frame);
    else if (log)
        m_monitor.sendFailed(*frame, oComm->LastWriteError());
    return frame;
}

void RoundTrip::noteGatewayDrops()
{
    if (!oComm->PortOpen() || oComm->Link() != port::Link::Gateway)
        return;
    // Frames a gateway sent that answered no request awaiting one: said once each, never taken.
    const SioGatewayCounts now = oComm->GatewayCounts();
    const std::pair<int, QString> kinds[] = {
        {now.otherTransaction - m_gatewayDrops.otherTransaction, tr("事务号不符（迟到的应答）")},
        {now.otherUnit - m_gatewayDrops.otherUnit, tr("单元标识不符")},
        {now.badLength - m_gatewayDrops.badLength, tr("长度字段与数据不符")},
        {now.badProtocol - m_gatewayDrops.badProtocol, tr("协议标识不是 0")},
        {now.cut - m_gatewayDrops.cut, tr("报文不完整")},
    };
    for (const auto &[count, why] : kinds)
        if (count > 0)
            m_monitor.append(tr("已丢弃网关报文 %1 个: %2").arg(count).arg(why));
    m_gatewayDrops = now;
}

void RoundTrip::registerBranch(int code, Branch branch) { m_branches.insert(code, std::move(branch)); }

void RoundTrip::oComm_OnComm()
{
    if (m_inFlight && m_inFlight->poll) {
        takePollReply(); // a poll's reply is never left to the designed waits
        return;
    }
    if (PendingCmd == -1 || m_user == LineUser::Search)
        return;
    Timer1->stop();
    Timer1->start();
}

void RoundTrip::Timer1_Timer()
{
    Timer1->stop();
    if (PendingCmd != -1 && m_user != LineUser::Search) {
        if (m_inFlight && m_inFlight->poll)
            return; // a poll takes its reply itself
        ParseReply();
        if (m_inFlight)
            finishRoundTrip();
    }
}

void RoundTrip::ParseReply()
{
    if (PendingCmd == -1 || m_user == LineUser::Search)
        return;
    // The burst is over: what came back is cut from the line's echo of the last frame written,
    // if the line echoes, and taken.
    const QByteArray bytes = oComm->GetData();
    takeReply(cutEcho(m_lastWritten, bytes, true).value_or(QByteArray()), AllowMonitor);
}

std::optional<QByteArray> RoundTrip::cutEcho(const QByteArray &request, const QByteArray &bytes, bool final)
{
    if (!oComm->PortOpen() || request.isEmpty())
        return bytes;
    const echo::Cut cut = oComm->CutEcho(request, bytes, final);
    if (cut.waiting)
        return std::nullopt;
    if (!m_echoNoted && sio_echoMode() == echo::Mode::Auto && oComm->EchoKnown() == echo::Known::Present) {
        m_echoNoted = true;
        m_monitor.append(tr("检测到回波: 已滤除"));
    }
    if (cut.corrupted && final && AllowMonitor)
        m_monitor.append(tr("回波与所发请求不符: 只有其后校验正确的应答才被取用"));
    return cut.reply;
}

void RoundTrip::takeReply(const QByteArray &bytes, bool log)
{
    reply.bytes = bytes;
    if (reply.bytes.size() < 2)
        return;
    if (!codec::CheckCRC(reply.bytes, int(reply.bytes.size())))
        return;
    const quint8 function = quint8(reply.bytes.at(1));
    const bool exception = (function & 0x80) != 0;
    // An exception reply carries no register values: no display is filled from it.
    if (!exception) {
        const auto branch = m_branches.constFind(PendingCmd);
        if (branch != m_branches.constEnd())
            (*branch)(reply);
    }
    if (log)
        m_monitor.received(reply.bytes);
    if (exception && log) {
        const auto code = reply.at(2);
        m_monitor.append(tr("异常应答: 功能码 %1, 异常码 %2 (%3)")
                             .arg(hex2(function & 0x7F),
                                  code ? hex2(*code) : QStringLiteral("--"),
                                  code ? module::exceptionNameChinese(*code) : tr("缺少异常码")));
    }
}
