#pragma once
// The console's request/reply cycle over its port object. A request goes out under a pending
// code; its reply is taken after the designed waits (the port object's 100 ms of silence after
// the last byte, then Timer1's 300 ms), checked by its CRC and handed to the branch registered
// for the code. A poller in the background (the live chart) shares the cycle: a command of the
// user that comes while a poll awaits its reply waits and goes out once the poll's round trip
// is over, so that no reply is credited to the wrong request.
//
// A poll's reply is taken as a program's master takes it: as soon as the bytes its request
// calls for are in and their CRC holds, so that a poll costs the time of its frames on the line
// and not the designed waits. The next frame still keeps the line's silence between frames.
//
// It knows no window: the station address comes from a source its owner sets, and every frame
// is written into the monitor it is handed (a poll's frames only when asked: setLogPolls).

#include "ccomm.h"
#include "module.h"

#include <QByteArray>
#include <QHash>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTimer>

#include <functional>
#include <optional>

class Monitor;
class QIODevice;

// A reply as the branches read it: data bytes by position (address, function, then the data).
// A position beyond the data has no value, and the two CRC bytes are not data: a reply too short
// for a position gives nothing for it, and the branch leaves its display blank.
struct Reply
{
    QByteArray bytes;
    std::optional<quint8> at(int i) const { return module::replyByte(bytes, i); }
    // Bytes i and i + 1, high byte first.
    std::optional<quint16> word(int i) const { return module::replyWord(bytes, i); }
};

class RoundTrip : public QObject
{
    Q_OBJECT
public:
    using Branch = std::function<void(const Reply &)>;

    // A request awaits its reply from the moment it is written until ParseReply has taken a
    // reply, or until TimeoutMs (plus the wire time of the longest reply) pass without one.
    static constexpr int TimeoutMs = 1000;
    // How much longer a command waits when its time is up while its reply is being gathered or
    // waits for Timer1 (a machine too busy to run the designed waits on time).
    static constexpr int MaxReplyDelayMs = 10000;

    explicit RoundTrip(Monitor &monitor, QObject *parent = nullptr);
    ~RoundTrip() override;

    // The port object, the timer that polls it every 50 ms and the reply delay (300 ms from the
    // port object's report of a burst to taking it). A port search borrows the port object and
    // Timer1 (LineUser::Search).
    cComm *const oComm;
    QTimer *const timerPCComm;
    QTimer *const Timer1;
    // The frames sent and taken are written into the monitor.
    bool AllowMonitor = true;
    // The code whose branch decodes the next reply; -1 takes no reply at all. Set by a command
    // before it sends; a reply never clears it.
    qint32 PendingCmd = 0;
    // The last reply taken from the port; the branches read it by position.
    Reply reply;

    // Who has the window's line now. Window: the window's commands and polls. Search: a port
    // search owns the port and Timer1 (beginSearch to endSearch): no reply is taken and no
    // command sent. Page: a page of the expert view works on the line with a master of its own
    // (releasePort to resumePort or closePort): the port object has let go of the port,
    // commands are refused with a prompt and polls wait. Only the round trip's own calls change
    // it, and lineUserChanged says so.
    enum class LineUser { Window, Search, Page };
    LineUser lineUser() const { return m_user; }
    // The search front end's search begins and ends.
    void beginSearch();
    void endSearch();

    // Where sendCommand and sendPoll read the station address (decimal text, as typed).
    void setStationSource(std::function<QString()> source) { m_station = std::move(source); }

    // Composes the station address byte, then `body`, and sends it under PendingCmd; behind a
    // poll that awaits its reply, the command waits and goes out after it. A station text that
    // is not a whole number, or a search under way, is refused with a prompt box and nothing is
    // sent. Returns true when the frame was written or waits to be.
    bool sendCommand(const QString &body);
    // Appends the CRC to the request text, writes the frame and logs it; with the port closed,
    // says so in a box instead. Returns true when a frame was written.
    bool SendHexCommand(const QString &text);
    void registerBranch(int code, Branch branch);
    // Takes what the port object holds as one reply; a reply whose CRC holds goes to the branch
    // of PendingCmd (an exception reply to none) and into the monitor.
    void ParseReply();

    // No request awaits its reply and no command waits to go out.
    bool idle() const { return !m_inFlight && m_queued.isEmpty(); }
    // Sends a poll's request under `code`; only when idle(), the port open and no search under
    // way. True when it went out. Its reply is taken once complete, or given up after the wire
    // time of the request and its reply and a margin (a program's master's time-out).
    bool sendPoll(int code, const QString &body);
    // Whether polls' frames are written into the monitor like the user's own (off at first).
    void setLogPolls(bool on) { m_logPolls = on; }
    bool logPolls() const { return m_logPolls; }

    // Opens the port (OpenComm's arguments and result); bytes the port object still holds from
    // an earlier connection are dropped, as they answer no request of this one.
    int openPort(qint32 port, qint32 rate, qint32 stopBits, qint32 parity);
    // Closes the port: requests waiting are dropped and portClosed(false) raised.
    void closePort();
    // Lends the port to a page (LineUser::Page): requests waiting are dropped and the port object
    // closes the port without raising portClosed, since for the window it stays open.
    void releasePort();
    // Takes the port back from a page and opens it again on the port as the page had it, at its
    // line settings (openPort's result).
    int resumePort(const port::Line &line);

signals:
    // A request's round trip is over (its reply taken, or its wait ran out) and no command
    // waits to go out.
    void roundTripDone();
    // The port was closed by its owner, or went away (lost).
    void portClosed(bool lost);
    // A poll's round trip is over: `answered` when a reply came (an exception reply too).
    void pollFinished(bool answered);
    // Another user has the line now (when a page gives it back: once the port is open again).
    void lineUserChanged(RoundTrip::LineUser now, RoundTrip::LineUser before);

private:
    // What follows an open of the port, given its result (an OpenResult, returned).
    int afterOpen(int result);
    // A request of the cycle: the code its reply goes to, its text (station byte first), and
    // whether a poller sent it: a poll's reply is taken once complete, a command's after the
    // designed waits. `frame` is what went on the line.
    struct Request
    {
        qint32 code;
        QString text;
        bool poll;
        QByteArray frame = {};
    };

    void startRoundTrip(const Request &request);
    void finishRoundTrip();
    // The request's time is up (m_giveUp).
    void giveUp();
    // Writes a request's frame (the CRC appended to `text`) after the line's silence between
    // frames, logging it when `log`; the frame written, or nothing.
    std::optional<QByteArray> writeFrame(const QString &text, bool log);
    bool send(Request &request);
    // Takes `bytes` as the reply under PendingCmd, writing it into the monitor when `log`.
    void takeReply(const QByteArray &bytes, bool log);
    // What came back after `request` with the line's echo cut off (echo.h), learning for the
    // port whether its line echoes; nothing while the cut waits for more. `final`: the burst is
    // over. After a broken echo, what follows it is still framed (a reply must pass its CRC).
    std::optional<QByteArray> cutEcho(const QByteArray &request, const QByteArray &bytes, bool final);
    // Looks for the reply of the poll that awaits it among the bytes in.
    void takePollReply();
    void watchStream();
    void dropRequests();
    // Writes into the monitor the gateway frames dropped since the last look, by kind.
    void noteGatewayDrops();
    QString stationText() const { return m_station ? m_station() : QString(); }
    void oComm_OnComm();
    void oComm_PortLost(qint32 port);
    void Timer1_Timer();

    void setLineUser(LineUser user);

    Monitor &m_monitor;
    LineUser m_user = LineUser::Window;
    std::function<QString()> m_station;
    QHash<int, Branch> m_branches;
    std::optional<Request> m_inFlight; // written; its reply not yet taken nor given up
    QQueue<Request> m_queued;          // the user's commands that wait for a poll's round trip
    QTimer m_giveUp;
    QElapsedTimer m_givingUpSince; // a command's time ran out while its reply was on its way
    bool m_logPolls = false;
    bool m_pollAnswered = false;
    bool m_takingPoll = false;
    QPointer<QIODevice> m_stream; // the open port's stream, whose arrivals complete a poll's reply
    QElapsedTimer m_lineClock;
    qint64 m_lastReplyNs = -1;    // when a poll's reply was taken: the line's last activity
    SioGatewayCounts m_gatewayDrops; // as last written into the monitor
    quint64 m_finishedRoundTrips = 0;
    QByteArray m_lastWritten; // the last frame on the line, whose echo heads what comes back
    bool m_echoNoted = false;  // the monitor has said that the line echoes
    bool m_resuming = false;
};
