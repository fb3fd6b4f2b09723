#include "roundtrip.h"

#include "catalogue.h"
#include "codec.h"
#include "messages.h"
#include "monitor.h"
#include "sio.h"

namespace {

const QString CRLF = QStringLiteral("\r\n");

QString hex2(int v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }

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
    connect(&m_giveUp, &QTimer::timeout, this, &RoundTrip::finishRoundTrip);
    // Connected before any port search borrows Timer1 and the port object: a scanner expects
    // the lender's handlers to run before its own.
    connect(Timer1, &QTimer::timeout, this, &RoundTrip::Timer1_Timer);
    connect(oComm, &cComm::OnComm, this, &RoundTrip::oComm_OnComm);
    connect(oComm, &cComm::PortLost, this, &RoundTrip::oComm_PortLost);
    oComm->InitObject(timerPCComm);
}

RoundTrip::~RoundTrip()
{
    // The port object's end closes the port and stops the polling timer.
    delete oComm;
}

int RoundTrip::openPort(qint32 port, qint32 rate, qint32 stopBits, qint32 parity)
{
    const int result = oComm->OpenComm(port, rate, stopBits, parity);
    // What the port object still holds came over the earlier connection (the tail of a burst
    // that overran it, say): it belongs to no request of this one.
    if (oComm->PortOpen() && oComm->DataLen() > 0)
        oComm->GetData();
    return result;
}

void RoundTrip::closePort()
{
    oComm->CloseComm();
    dropRequests();
    emit portClosed(false);
}

void RoundTrip::releasePort()
{
    dropRequests();
    Timer1->stop();
    PageRunning = true;
    oComm->CloseComm();
}

int RoundTrip::resumePort(qint32 port, qint32 rate, qint32 stopBits, qint32 parity)
{
    PageRunning = false;
    return openPort(port, rate, stopBits, parity);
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
    if (PendingCmd != -1 && !SearchRunning) {
        Timer1->stop();
        if (oComm->DataLen() > 0)
            ParseReply();
    }
    m_monitor.append(QStringLiteral("串口已断开: COM%1").arg(port));
    dropRequests();
    emit portClosed(true);
}

bool RoundTrip::sendCommand(const QString &body)
{
    if (SearchRunning) {
        // The command has already set its code; the search keeps the port and its answers.
        PendingCmd = -1;
        messages::prompt(QStringLiteral("正在自动查找串口，请等查找完成") + CRLF);
        return false;
    }
    if (PageRunning) {
        messages::prompt(tr("扩展页面正在使用串口，请等它完成"));
        return false;
    }
    const auto station = module::slaveAddrByte(stationText());
    if (!station.ok()) {
        messages::prompt(station.refusal);
        return false;
    }
    const Request request{PendingCmd, *station.value + QLatin1Char(' ') + body.trimmed(), false};
    const bool pollAwaited = m_inFlight && m_inFlight->poll;
    if (pollAwaited || !m_queued.isEmpty()) {
        // A poll awaits its reply: the command goes out when that round trip is over, and the
        // poll's reply stays the poll's.
        m_queued.enqueue(request);
        if (pollAwaited)
            PendingCmd = m_inFlight->code;
        return true;
    }
    if (!SendHexCommand(request.text))
        return false;
    startRoundTrip(request);
    return true;
}

bool RoundTrip::sendPoll(int code, const QString &body)
{
    if (!idle() || SearchRunning || PageRunning || !oComm->PortOpen())
        return false;
    const auto station = module::slaveAddrByte(stationText());
    if (!station.ok())
        return false;
    PendingCmd = code;
    const Request request{code, *station.value + QLatin1Char(' ') + body.trimmed(), true};
    if (!SendHexCommand(request.text))
        return false;
    startRoundTrip(request);
    return true;
}

void RoundTrip::startRoundTrip(const Request &request)
{
    m_inFlight = request;
    // The reply arrives, falls silent for the idle gap and waits for Timer1; a slow line adds
    // the time of the longest reply.
    const long rate = sio_getbaud(oComm->CurPort());
    m_giveUp.start(TimeoutMs + (rate > 0 ? int(256 * 10 * 1000 / rate) : 0));
}

void RoundTrip::finishRoundTrip()
{
    m_giveUp.stop();
    m_inFlight.reset();
    while (!m_queued.isEmpty()) {
        const Request next = m_queued.dequeue();
        PendingCmd = next.code;
        if (SendHexCommand(next.text)) {
            startRoundTrip(next);
            return;
        }
    }
    emit roundTripDone();
}

bool RoundTrip::SendHexCommand(const QString &text)
{
    const auto frame = codec::frameFromHexText(text);
    if (!frame) {
        // Only composed texts come here; a fault in one must not put bytes on the line.
        messages::show(QStringLiteral("命令无法转换: ") + text, QMessageBox::Warning);
        return false;
    }
    if (!oComm->PortOpen()) {
        messages::show(QStringLiteral("串口未打开!"), QMessageBox::Information);
        return false;
    }
    oComm->SendData(*frame);
    if (AllowMonitor)
        m_monitor.sent(*frame);
    return true;
}

void RoundTrip::registerBranch(int code, Branch branch) { m_branches.insert(code, std::move(branch)); }

void RoundTrip::oComm_OnComm()
{
    if (PendingCmd == -1 || SearchRunning)
        return;
    Timer1->stop();
    Timer1->start();
}

void RoundTrip::Timer1_Timer()
{
    Timer1->stop();
    if (PendingCmd != -1 && !SearchRunning) {
        if (m_inFlight && m_inFlight->poll) {
            // The poll's reply is the poll's, whatever code a command that sent nothing left.
            const qint32 user = PendingCmd;
            PendingCmd = m_inFlight->code;
            ParseReply();
            PendingCmd = user;
        } else {
            ParseReply();
        }
        if (m_inFlight)
            finishRoundTrip();
    }
}

void RoundTrip::ParseReply()
{
    if (PendingCmd == -1 || SearchRunning)
        return;
    reply.bytes = oComm->GetData();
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
    if (AllowMonitor)
        m_monitor.received(reply.bytes);
    if (exception && AllowMonitor) {
        const auto code = reply.at(2);
        m_monitor.append(QStringLiteral("异常应答: 功能码 %1, 异常码 %2 (%3)")
                             .arg(hex2(function & 0x7F),
                                  code ? hex2(*code) : QStringLiteral("--"),
                                  code ? module::exceptionNameChinese(*code) : QStringLiteral("缺少异常码")));
    }
}
