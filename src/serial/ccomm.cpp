/*
 * Moves bytes between one serial line, reached through the sio_ calls, and a holder that wants
 * whole bursts. OpenLine opens the port and starts the lent timer; each tick runs Poll, which
 * passes what it reads to Receive, and Receive appends it to the buffer and restarts the silence
 * clock. Once the silence has lasted long enough, Poll raises OnComm one time and the holder
 * empties the buffer with GetData. SendData writes directly, outside this cycle. InitObject has to
 * come before the open, since OpenLine starts only a timer it already has.
 */
#include "ccomm.h"

#include "global.h"
#include "sio.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

#include <cmath>

std::function<quint32()> cComm::tickCounter = [] {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Cut to 32 bits, the count wraps after about 49.7 days, so ticks may only be compared by
    // unsigned difference.
    return quint32(quint64(clock.elapsed()));
};

namespace {

// Milliseconds per bit at the port's rate; a rate the library cannot tell counts as 1 ms.
double msPerBit(int port)
{
    const long rate = sio_getbaud(port);
    if (rate <= 0)
        return 1.0;
    // Never below 1 ms: 9600 baud gives 0.104 and counts as 1, 300 baud gives 3.33.
    return std::max(1000.0 / double(rate), 1.0);
}
} // namespace

cComm::cComm(QObject *parent)
    : QObject(parent)
    , m_readBuff(ReadBuffSize, '\0')
    , m_recvBuff(RecvBuffSize, '\0')
{
    Global::InitLineTables();
}

cComm::~cComm()
{
    if (m_timer)
        m_timer->stop();
    CloseComm();
}

void cComm::InitObject(QTimer *oFrmTimer)
{
    // Without this the former timer would go on polling this object beside the new one.
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_timer = oFrmTimer;
    if (!m_timer)
        return;
    m_timer->stop();
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &cComm::Poll);
}

qint32 cComm::GetComPortList(QVector<qint32> &outComPortList)
{
    outComPortList.fill(0, 100);
    const QVector<int> ports = port::openable(m_portOpen ? m_curPort : 0);
    for (int i = 0; i < ports.size() && i < 100; ++i)
        outComPortList[i] = ports.at(i);
    return qint32(std::min<qsizetype>(ports.size(), 100));
}

int cComm::OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity)
{
    if (m_portOpen)
        return AlreadyOpen;
    return OpenLine(port::of(ComPort), {Baudrate, Parity, port::stopBitsOfIndex(StopBit)});
}

int cComm::OpenLine(const port::Facts &port, const port::LineSettings &line)
{
    if (m_portOpen)
        return AlreadyOpen;
    // Set before the checks below, so after a failed open CurPort and Facts name the port that was
    // tried.
    m_curPort = port.number;
    m_facts = port;
    m_line = line;
    m_lastFailure = {};
    // A rate the PC's port has no code for touches nothing, not even the polling timer.
    if (Global::GetBaudCode(line.baud) == -1) {
        m_lastFailure.kind = port::Failure::Kind::BadRate;
        return BadBaudrate;
    }

    if (m_timer)
        m_timer->stop();
    m_lastFailure = sio_openLine(m_facts, m_line);
    // A failed open leaves the timer stopped, whereas a bad rate leaves it as it was.
    if (!m_lastFailure.ok())
        return OpenFailed;
    m_portOpen = true;
    m_link = sio_link(m_curPort);
    if (m_timer)
        m_timer->start();
    return Opened;
}

void cComm::CloseComm()
{
    // The port number and the collected bytes outlast the close; the timer runs on, so a burst
    // already received still gets its OnComm.
    sio_close(m_curPort);
    m_portOpen = false;
}

bool cComm::SendData(const QByteArray &arrData)
{
    unsigned long previous = 0;
    const bool havePrevious = sio_GetWriteTimeouts(m_curPort, &previous) == SIO_OK;
    // Room for 256 bytes twice over at the present rate.
    sio_SetWriteTimeouts(m_curPort, (unsigned long)std::lround(msPerBit(m_curPort) * 256 * 2));
    const int written = sio_write(m_curPort, arrData.constData(), int(arrData.size()));
    if (havePrevious)
        sio_SetWriteTimeouts(m_curPort, previous);
    m_lastWriteError = {};
    if (written != arrData.size()) {
        m_lastWriteError.kind = written == SIO_NODEVICE ? WriteError::PortGone
            : written == SIO_WRITETIMEOUT               ? WriteError::TimedOut
                                                        : WriteError::Failed;
        m_lastWriteError.system = sio_writeErrorText(m_curPort);
    }
    // Raised for a failed write too; the error is already set, so a slot can ask LastWriteError.
    emit OnSend(arrData);
    return m_lastWriteError.kind == WriteError::None;
}

qint32 cComm::Baud() const { return qint32(sio_getbaud(m_curPort)); }

QIODevice *cComm::Stream() const { return m_portOpen ? sio_stream(m_curPort) : nullptr; }

bool cComm::LookAtPort() { return !m_portOpen || sio_waitRead(m_curPort, 0) != SIO_NODEVICE; }

echo::Cut cComm::CutEcho(const QByteArray &request, const QByteArray &received, bool final)
{
    return sio_cutEcho(m_curPort, request, received, final);
}

echo::Known cComm::EchoKnown() const { return sio_echoKnown(m_curPort); }

SioGatewayCounts cComm::GatewayCounts() const { return sio_gatewayCounts(m_curPort); }

bool cComm::TakeReconnected() { return sio_takeReconnected(m_curPort); }

SioOpenNote cComm::TakeOpenNote() { return sio_takeOpenNote(m_curPort); }

void cComm::Receive(const char *bytes, int n)
{
    if (n <= 0)
        return;
    // The receive buffer holds RecvBuffSize bytes; what does not fit is dropped, never written
    // past the end.
    const int room = RecvBuffSize - m_dataLen;
    // With 20470 bytes held and 20 arriving, 10 are kept and 10 counted as dropped.
    const int kept = std::min(n, room);
    if (kept > 0) {
        std::memcpy(m_recvBuff.data() + m_dataLen, bytes, size_t(kept));
        m_dataLen += kept;
    }
    m_dropped += n - kept;
    m_idleRaised = false;
    // Dropped bytes restart the silence as well, because the line was still busy.
    m_lastRecvTick = tickCounter();
}

QByteArray cComm::GetData()
{
    QByteArray out = m_dataLen > 0 ? m_recvBuff.left(m_dataLen) : m_recvBuff.left(1);
    m_dataLen = 0;
    return out;
}

void cComm::Poll()
{
    const int n = m_portOpen ? sio_read(m_curPort, m_readBuff.data(), ReadBuffSize) : 0;
    // Other negative results count as nothing read and leave the port open.
    if (n == SIO_NODEVICE) {
        CloseComm();
        emit PortLost(m_curPort);
        return;
    }
    if (n > 0)
        Receive(m_readBuff.constData(), n);
    if (m_idleRaised)
        return;
    // Unsigned difference: right across the wrap of the 32-bit counter.
    if (quint32(tickCounter() - m_lastRecvTick) > m_idleGap) {
        // Set before the signal, so that a slot which brings in new bytes through Receive can arm
        // the next burst.
        m_idleRaised = true;
        emit OnComm();
    }
}
