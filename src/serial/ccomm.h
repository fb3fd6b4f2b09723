#pragma once
// One serial port of the PC. Polls the port on a timer that its owner lends and cuts the
// incoming bytes into bursts by silence: once bytes have arrived and then none for more than
// IdleGap ms, OnComm is raised and the holder takes the bytes with GetData.

#include "echo.h"
#include "linecontrol.h"
#include "portfacts.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <functional>

class QIODevice;

class cComm : public QObject
{
    Q_OBJECT
public:
    static constexpr int ReadBuffSize = 1024;
    static constexpr int RecvBuffSize = 20480;

    enum OpenResult { Opened = 0, OpenFailed = 1, AlreadyOpen = 2, BadBaudrate = 3 };

    explicit cComm(QObject *parent = nullptr);
    ~cComm() override;

    // Takes the owner's timer, switches it off and sets its period to 50 ms; from then on every
    // tick polls the port. The timer stays the owner's.
    void InitObject(QTimer *oFrmTimer);

    // Writes the numbers of the ports that open into entries 0.. of a 100-entry list (rest 0);
    // returns how many there are (port::openable: all tried at once, none waited on longer than
    // PortProbe::TimeLimitMs).
    qint32 GetComPortList(QVector<qint32> &outComPortList);

    // StopBit 0 one, 1 two; Parity 0 none, 1 odd, 2 even. Returns an OpenResult. The number is
    // looked up once (port::of) and opened as OpenLine opens it.
    int OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity);
    // Opens the port the facts name at the line settings (sio_openLine); returns an OpenResult.
    int OpenLine(const port::Facts &port, const port::LineSettings &line);
    void CloseComm();
    // Writes the frame and raises OnSend. False when it was not written whole: LastWriteError
    // says why.
    bool SendData(const QByteArray &arrData);
    struct WriteError
    {
        enum Kind { None, PortGone, TimedOut, Failed } kind = None;
        QString system; // the system's words, where it said something
    };
    WriteError LastWriteError() const { return m_lastWriteError; }
    // The collected bytes; with none collected, one byte (what stands first in the buffer).
    QByteArray GetData();

    // Stores bytes as a poll does when the port delivers them (the poll's own path; also the
    // way fuzzers and tests hand bytes to the object without a device).
    void Receive(const char *bytes, int n);

    // The collected bytes, left in place.
    QByteArray PeekData() const { return m_recvBuff.left(m_dataLen); }
    // Drops the collected bytes as taken: the burst they belong to raises no OnComm.
    void DiscardBurst()
    {
        m_dataLen = 0;
        m_idleRaised = true;
    }
    // The open port's character: whether it carries a parity bit, and two stop bits or one.
    bool HasParity() const { return m_line.parity == 1 || m_line.parity == 2; }
    bool HasTwoStopBits() const { return m_line.stopBits == 2; }
    // The port of the last open, as it was resolved then, and the line settings it was given.
    const port::Facts &Facts() const { return m_facts; }
    port::LineSettings Line() const { return m_line; }

    qint32 DataLen() const { return m_dataLen; }
    bool PortOpen() const { return m_portOpen; }
    qint32 CurPort() const { return m_curPort; }
    // Why the last OpenComm failed (BadBaudrate: BadRate); ok() after one that opened.
    port::Failure LastFailure() const { return m_lastFailure; }
    // How the open port reaches its line.
    port::Link Link() const { return m_link; }
    // The rate the open port is set to, in bit/s; <= 0 when unknown.
    qint32 Baud() const;
    // The open port's stream, for its readyRead signal: bytes that arrive are still read by the
    // poll. nullptr while closed.
    QIODevice *Stream() const;
    // Takes in what the port has received by now, without waiting; false when the device has gone.
    bool LookAtPort();
    // What came back after `request` with the line's echo cut off, learning for the open port
    // whether its line echoes (sio_cutEcho).
    echo::Cut CutEcho(const QByteArray &request, const QByteArray &received, bool final);
    // What the open port has learned of its line's echo.
    echo::Known EchoKnown() const;
    // A gateway's link events: frames dropped since the open, and whether the idle connection
    // was made anew since the last call.
    SioGatewayCounts GatewayCounts() const;
    bool TakeReconnected();
    // What opening the port did to its line beyond opening it (direction control, latency);
    // given once.
    SioOpenNote TakeOpenNote();
    // Bytes that arrived while the receive buffer was full and were dropped.
    qint64 DroppedBytes() const { return m_dropped; }

    // The millisecond counter that times the silence: 32 bits, wrapping. Tests may replace it.
    static std::function<quint32()> tickCounter;

signals:
    void OnComm();
    void OnSend(const QByteArray &SendBytes);
    // The open port went away (adapter unplugged, peer gone); the port has been closed.
    void PortLost(qint32 port);

public:
    // One tick of the lent timer: read what the port has, raise OnComm after a burst's silence.
    void Poll();

private:

    qint32 m_curPort = 1;
    port::Facts m_facts;
    port::LineSettings m_line;
    bool m_portOpen = false;
    QByteArray m_readBuff;
    QByteArray m_recvBuff;
    qint32 m_dataLen = 0;
    quint32 m_lastRecvTick = 0;
    const quint32 m_idleGap = 100;
    bool m_idleRaised = true;
    qint64 m_dropped = 0;
    port::Failure m_lastFailure;
    port::Link m_link = port::Link::Serial;
    WriteError m_lastWriteError;
    QPointer<QTimer> m_timer;
};
