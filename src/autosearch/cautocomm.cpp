#include "cautocomm.h"

#include "codec.h"
#include "echo.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

const QVector<qint32> &cAutoComm::RateList()
{
    static const QVector<qint32> list =
        codec::initArr_Long(QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200"))
            .value_or(QVector<qint32>{});
    return list;
}

int cAutoComm::answerTimeout(int probeBytes, qint32 rate)
{
    int exchange = 100;
    if (rate > 0) {
        // Rounded to the nearest, halves to the even neighbour (the default rounding mode).
        const double ms = std::nearbyint(double(probeBytes) * 10.0 / double(rate) * 4.5 * 1000.0);
        exchange = int(std::max(100.0, std::min(ms, 3600000.0)));
    }
    return exchange + IdleGapMs + 2 * PollPeriodMs;
}

cAutoComm::cAutoComm(QObject *parent)
    : QObject(parent)
{
    RateList();
}

// Dropping the scanner only ends its listening (Qt cuts the connections); the lent port and timer
// are left as they are.
cAutoComm::~cAutoComm() = default;

qint32 cAutoComm::Baudrate() const
{
    const auto &list = RateList();
    return m_baudIndex >= 0 && m_baudIndex < list.size() ? list.at(m_baudIndex) : 0;
}

void cAutoComm::InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const QByteArray &arrSendBuff)
{
    if (oFrmComm)
        oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(StartInterval);
    }
    if (m_comm)
        disconnect(m_comm, nullptr, this, nullptr);
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_comm = oFrmComm;
    m_timer = oFrmTimer;
    // Connected now, hence after the lender's own handlers: see the tick order in the header.
    if (m_comm)
        connect(m_comm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm);
    if (m_timer)
        connect(m_timer, &QTimer::timeout, this, &cAutoComm::oTimer_Timer);
    m_probe = arrSendBuff;
    m_detectState = Idle;
    m_port = 0;
    m_baudIndex = -1;
}

void cAutoComm::StartAutoDetect()
{
    m_detectState = StartNextTry;
    m_port = 0;
    m_baudIndex = -1;
    m_cancelled = false;
    // The port map is read once for the whole search, not at every try's open.
    m_portMapBatch = std::make_unique<port::MapBatch>();
    if (m_timer)
        m_timer->start();
}

void cAutoComm::timerOff()
{
    if (m_timer)
        m_timer->stop();
}

void cAutoComm::rearm()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->setInterval(RearmInterval);
        m_timer->start();
    }
    m_detectState = StartNextTry;
}

bool cAutoComm::letEventsRun()
{
    const QPointer<cAutoComm> self(this);
    QCoreApplication::processEvents();
    return !self.isNull();
}

void cAutoComm::oTimer_Timer()
{
    // Counts the handler on the stack (ticks can nest through letEventsRun).
    const QPointer<cAutoComm> self(this);
    ++m_tickDepth;
    timerOff();
    switch (m_detectState) {
    case StartNextTry:
        startNextTry();
        break;
    case WaitingForAnswer:
        answerTimeUp();
        break;
    case AnswerArrived:
        answerArrived();
        break;
    default:
        break;
    }
    // A listener may have dropped the scanner during the step.
    if (self)
        --m_tickDepth;
}

void cAutoComm::startNextTry()
{
    const QPointer<cAutoComm> self(this);
    if (m_cancelled) {
        if (m_comm)
            m_comm->CloseComm();
        m_portMapBatch.reset();
        emit AllOK();
        return;
    }
    const int lastIndex = int(RateList().size()) - 1;
    // A serial device server's tcp:// port holds the line's rate itself: one try says all.
    const bool portDone = m_port != 0 && port::isNetwork(m_port);
    if (!(m_baudIndex < lastIndex && m_port != 0) || portDone) {
        m_baudIndex = -1;
        ++m_port;
        if (m_port > LastPort) {
            m_portMapBatch.reset();
            emit AllOK();
            return;
        }
    }
    ++m_baudIndex;
    m_answerExtensions = 0;
    const qint32 port = m_port;
    const qint32 rate = Baudrate();
    emit StartDetect(port, rate);
    if (!self)
        return;

    if (m_comm)
        m_comm->CloseComm();
    if (!letEventsRun())
        return;
    const int result = m_comm ? m_comm->OpenComm(port, rate, 0, 0) : int(cComm::OpenFailed);
    if (m_comm && m_comm->PortOpen()) {
        // Bytes left from an earlier try are not this try's answer.
        m_comm->GetData();
        m_comm->SendData(m_probe);
        if (!letEventsRun())
            return;
        m_detectState = WaitingForAnswer;
        if (m_timer) {
            m_timer->setInterval(answerTimeout(int(m_probe.size()), rate));
            m_timer->start();
        }
        return;
    }

    emit EndDetect(port, rate, false);
    if (!self)
        return;
    // A rate the port object has no setting for says nothing about the port: the next rate is
    // tried on the same port. A port that does not open ends its tries.
    if (result != cComm::BadBaudrate)
        m_baudIndex = lastIndex;
    rearm();
}

void cAutoComm::answerTimeUp()
{
    // A busy machine can hold the port object's polls up past this try's time while the answer
    // comes in. Bytes already in (or waiting at the port) are a burst on its way: the try waits
    // for its report instead of ending, for a while (a line that never falls silent is noise).
    if (m_comm && m_comm->PortOpen() && m_answerExtensions < MaxAnswerExtensions) {
        const QPointer<cAutoComm> self(this);
        m_comm->Poll(); // reports the burst (oComm_OnComm) when its silence has passed already
        if (!self || m_detectState != WaitingForAnswer)
            return;
        if (m_comm && m_comm->PortOpen() && m_comm->DataLen() > 0) {
            ++m_answerExtensions;
            if (m_timer) {
                m_timer->setInterval(IdleGapMs + 2 * PollPeriodMs);
                m_timer->start();
            }
            return;
        }
    }
    noAnswer();
}

void cAutoComm::noAnswer()
{
    if (m_comm)
        m_comm->CloseComm();
    rearm();
    emit EndDetect(m_port, Baudrate(), false);
}

void cAutoComm::answerArrived()
{
    const QPointer<cAutoComm> self(this);
    m_recv = m_comm ? m_comm->GetData() : QByteArray();
    if (m_comm) {
        // On a line that echoes, the probe's own copy comes first: the answer is what follows it.
        // The burst is over, so the cut decides now.
        m_recv = m_comm->CutEcho(m_probe, m_recv, true).reply;
        if (m_recv.isEmpty()) {
            noAnswer(); // the echo alone: no module answered at this rate
            return;
        }
    }
    m_continueFlag = false;
    if (m_comm)
        m_comm->CloseComm();
    const qint32 port = m_port;
    const qint32 rate = Baudrate();
    emit RecvData(m_recv, m_continueFlag);
    if (!self)
        return;
    emit EndDetect(port, rate, true);
    if (!self)
        return;
    if (!m_continueFlag) {
        m_portMapBatch.reset();
        emit AllOK();
        return;
    }
    rearm();
}

void cAutoComm::oComm_OnComm()
{
    // Only a burst that reaches us while a probe is out is an answer; a late burst of an earlier
    // try, or a report with no bytes behind it, is not.
    if (m_detectState != WaitingForAnswer && m_detectState != AnswerArrived)
        return;
    if (!m_comm || m_comm->DataLen() <= 0)
        return;
    if (m_timer) {
        m_timer->stop();
        m_timer->setInterval(AnswerDelay);
        m_timer->start();
    }
    m_detectState = AnswerArrived;
}
