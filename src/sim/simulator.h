#pragma once
// Serves the simulated module on a serial line: a new pseudo-terminal (start()), an existing
// serial device (startOnDevice()), TCP (startTcp()) or the gateway's serial side (startLine()).
// Each is an end of the line (lineend.h); the line itself (framing, pacing, faults, echo,
// latency, collisions) is the same on every one. Runs on the thread that owns it, driven by its
// event loop; tests create it on their own thread and talk to it through the slave path.
//
// By default the line is ideal: a frame is taken the moment its bytes are in and the reply is
// written at once. LineOptions give it a real line's timing (paced) and its faults (noise,
// lost requests, late replies), and the ways of the PC's adapter (the echo of a half-duplex
// line, a USB adapter's latency timer).

#include "lineend.h"
#include "registerbank.h"
#include "rtuslave.h"
#include "wire.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>
#include <QVector>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace sim {

class PtyEnd;

// How the line carries frames. The defaults are the ideal line: no wire time, no faults.
struct LineOptions
{
    // Frames take their wire time at the line's rate: a character is a start bit, 8 data bits,
    // the parity bit if any and the stop bits. A request counts as received when its last byte
    // would have arrived (timed from its first byte; a pty hands over a whole frame at once),
    // the reply starts responseMs later and its bytes come at the line's pace, a few at a time.
    // A client so measures the wire time of the request + responseMs + the wire time of the
    // reply. On a pty the rate is the one the client set; over TCP it is the module's own.
    // On a serial device the UART keeps the wire time itself and only responseMs is added.
    bool paced = false;
    int responseMs = 5;
    // Faults, each as a share 0..1 drawn per frame:
    double noise = 0;     // of replies that go out with one byte corrupted (the CRC fails)
    double drop = 0;      // of requests lost on the line: not carried out, never answered
    int lateMs = 0;       // replies held back this long...
    double lateShare = 1; // ...this share of them (a late reply holds back those after it)
    // The fault draws follow this seed, so that a run can be repeated; none: a random one.
    std::optional<quint32> seed;
    // The line echoes every byte the client sends back to it, ahead of the module's reply, as a
    // half-duplex RS-485 adapter whose receiver stays on while it sends. Noise, frames for
    // other stations and broadcasts come back too. Paced, a byte comes back when it has gone
    // out on the line (the echo of a request is whole when its last byte is); else at once.
    bool echo = false;
    // A corrupted echo: with echoCut n >= 0, only the first n bytes of each request (each frame
    // the line cuts) come back; the byte after them comes back inverted (xor 0xFF), the rest not
    // at all. A request of n bytes or fewer comes back whole. -1: the echo is whole.
    int echoCut = -1;
    // The client gets what the line sends it in bursts, as a USB adapter's latency timer hands
    // it over: the bytes are held and written every latencyMs milliseconds, on a tick that runs
    // on its own (not latencyMs after each byte). 0: each byte as it comes.
    // Neither applies on the gateway's line (startLine()), which has no client of its own.
    int latencyMs = 0;
    // Faults a listener hears, each a share 0..1:
    double noAnswer = 0;            // of requests the station they go to lets pass unanswered
    QVector<quint16> noAnswerAt;    // ...those stations only (none: every station)
    double requestNoise = 0;        // of requests (the client's, the second master's) with one
                                    // byte corrupted on the line: no module takes them
    double idleNoise = 0;           // of replies after which 1 to 3 bytes of no frame go on the
                                    // line, 4 characters after the reply (if it is quiet then)
    double earlyReply = 0;          // of replies that start 1.5 characters after their request,
                                    // before the silence that ends it (paced)
};

// A frame on the line as its log names it (LineLog): when it was on the line (nanoseconds
// since the simulator started: its first byte went out at startNs, its last was out at endNs),
// who sent it, its bytes, what it was. A request is numbered as the line counts the frames it
// takes (from 1); a reply, an exception or a missing reply names the request it answers.
struct LineEvent
{
    enum class Kind { Request, Reply, Exception, Noise, Collision, Missing };
    Kind kind = Kind::Request;
    qint64 startNs = 0;
    qint64 endNs = 0;
    QString origin;   // "pc", "master", "station 5", "line" (noise); a collision joins them: "pc+master"
    QByteArray bytes; // as the line carried them
    quint64 request = 0;
    int station = -1; // a request's address, a reply's sender
    int baud = 0;     // the rate it went out at
    bool answers = false; // `request` is the request it answers (a reply's burst too)
};

class Simulator : public QObject
{
    Q_OBJECT
public:
    // `clock` as for RegisterBank: tests may pass their own to step over the reset window.
    explicit Simulator(const ModuleOptions &options = {}, RegisterBank::Clock clock = {}, QObject *parent = nullptr);
    // Several modules on one line, each with its own registers, answering its own address. A
    // request to address 0 is carried out and answered by every module that listens at the
    // line's rate and stop bits: one such module answers cleanly, two or more talk at once and
    // the line carries their replies mixed, a burst as long as the longest in which no leading
    // run of bytes passes the CRC. An empty list is a line with no module on it (yet).
    explicit Simulator(const QVector<ModuleOptions> &modules, RegisterBank::Clock clock = {}, QObject *parent = nullptr);
    ~Simulator() override;

    // Opens a new pseudo-terminal and serves it until stop(). Returns false, with
    // errorString(), when no pty can be had. The master side stays open for the simulator's
    // whole life, so a client may close and reopen portPath() as often as it likes.
    // On a pty the module only answers frames sent at its own bit rate and stop bits, as the
    // client set them on the slave side (parity cannot be seen on a pty).
    bool start();
    // Serves an existing serial device at the module's line settings (via QSerialPort).
    bool startOnDevice(const QString &path);
    // Serves RTU over TCP, as a serial device server passes the line's bytes on: listens at
    // host:port (port 0: a free one; portPath() tells which, as tcp://host:port) and serves one
    // client at a time; the next is taken when it leaves. The line settings do not apply.
    bool startTcp(const QString &host, quint16 port);
    // Serves the modules on a line inside the program, the serial side of a Modbus TCP gateway
    // (Gateway): the gateway puts its RTU requests on the line with lineRequest(), and takes
    // each reply from replySent(), when the whole of it has come and the line has fallen
    // silent. Every module hears the line; paced, the line runs at the rate of the module a
    // request is addressed to (the first module's for address 0 or an absent one).
    bool startLine();
    // A request on the line of startLine(), as the gateway's UART sends it: a whole frame, CRC
    // included, after the silence that ends any frame before it. Returns the number the line
    // gives the frame, by which replyTo() names the request a reply answers.
    quint64 lineRequest(const QByteArray &frame);
    void stop();
    bool isRunning() const;

    // Takes effect for the next frame; shares are held to 0..1, times to 0 and more.
    void setLineOptions(const LineOptions &options);
    const LineOptions &lineOptions() const { return m_line; }
    // The seed the fault draws follow (LineOptions::seed, or the one drawn when it had none).
    quint32 seed() const { return m_seed; }

    // What the line did to a frame, as lineFault() reports it and faultCount() counts it.
    enum class LineFault { Noise, Drop, Late, Collision, NoAnswer, IdleNoise, EarlyReply };
    Q_ENUM(LineFault)
    // "NOISE", "DROP", "LATE", "COLLISION", "NO-ANSWER", "IDLE-NOISE", "EARLY-REPLY"
    static const char *lineFaultName(LineFault fault);
    int faultCount(LineFault fault) const { return m_faults[size_t(fault)]; }

    // The pty slave device (or the device served), for the client to open.
    QString portPath() const { return m_path; }
    QString errorString() const { return m_error; }

    // The first module's registers and slave; bank(i) for the others, in the order they were
    // put on the line (a module unplugged leaves no gap).
    RegisterBank &bank(int i = 0) { return m_modules[size_t(i)]->bank; }
    RtuSlave &slave(int i = 0) { return m_modules[size_t(i)]->slave; }
    int moduleCount() const { return int(m_modules.size()); }

    // Plugs a module into the line, running or not; it comes last in bank(i). It hears the line
    // from the next frame on: a frame already on its way when it is plugged in is not whole to
    // it. Returns its registers, which live until it is unplugged.
    RegisterBank &addModule(const ModuleOptions &options);
    // Unplugs the first module whose identity (register 0x0021) is `identity`, with its
    // registers; false when there is none. A frame it was hearing is lost to it; its part of a
    // reply on its way out stops where the line has got to: a reply of its own is cut there (or
    // never starts), a collision goes on as the replies of the others.
    bool removeModule(quint16 identity);

    // Opens the tap: a further pseudo-terminal (tapPath()) on which a listener hears everything
    // the line carries, in both directions, with the line's timing (paced: each byte when it has
    // gone out on the line): the client's requests (a gateway's serial side's), the modules'
    // replies, collision bursts as the OR a receiver sees. Before each piece it reads the
    // settings the listener set (PtyEnd::listener()), and where its rate or parity is not the
    // line's, it hears what a UART at those settings makes of the line's bits
    // (wire::uartReceive()). Nothing written into the tap reaches the line: it is counted
    // (tapBytesIn(), tapWritten()) and dropped. False, with the reason in `error`, when no pty
    // can be had. It stays open until the simulator goes.
    bool openTap(QString *error);
    QString tapPath() const;
    quint64 tapBytesIn() const { return m_tapIn; }

    // A second master on the line (MasterPoll): puts `frame` on the line now, at the line's
    // settings, as its UART sends it. It shares the line with the client: bytes that meet on
    // the line collide (the OR of both, for as long as the longer lasts), and no module takes
    // a request that met other bytes. Returns the number the line gives the frame, by which
    // replyTo() names the reply; 0 when it met other bytes.
    quint64 masterRequest(const QByteArray &frame);
    // When the line's last byte so far is out (in the future while it is busy), and one
    // character's time at the line's settings (paced; 0 on the ideal line).
    qint64 lineQuietNs() const { return m_quietNs; }
    double lineCharNs() const;
    qint64 elapsedNs() const { return nowNs(); }

signals:
    // Every frame cut from the line; `lineMatches` is false when it came at another bit rate
    // or stop-bit setting than the module's (than every module's), and so was not understood.
    // Emitted when the module takes the frame: paced, when its last byte has arrived.
    void frameReceived(const QByteArray &frame, bool lineMatches);
    // The bytes of a reply as the line carried them (corrupted by noise, or several modules'
    // replies mixed), once the last of them has gone out.
    void replySent(const QByteArray &frame);
    // The same reply, with the number of the frame it answers (the frames the line takes are
    // counted from 1): a reply that comes late answers the request before, not the one now on
    // the line.
    void replyTo(quint64 request, const QByteArray &frame);
    // A fault of the line, when it is decided: `detail` says which bytes or how long.
    void lineFault(sim::Simulator::LineFault fault, const QString &detail);
    // Bytes a listener wrote into the tap, dropped there.
    void tapWritten(int bytes);
    // Every frame on the line, and every reply that did not come (LineEvent).
    void lineEvent(const sim::LineEvent &event);

private:
    // Starting and stopping, and the modules on the line, are in simulator.cpp; the line's own
    // work, which reaches the end only through LineEnd, in line.cpp.

    // Serves the line on `end` (made for this simulator, which it is given to) from now on.
    bool startOn(LineEnd *end);
    // The bytes that came from the client (or the gateway), as the line carried them.
    void received(const QByteArray &bytes);
    // The client left the end: what was on its way to it, or from it, is lost.
    void clientLeft();
    // A client came: the line starts afresh, every module hearing it from the first byte.
    void clientCame();
    void endOfFrame();
    // Bytes for the client: held for the latency tick, or written now.
    void send(const QByteArray &frame);
    void write(const QByteArray &bytes);
    void flushHeld();
    void pump();
    // The line's echo of bytes the client sent, which the line carries from lineStartNs, one
    // character every charNs (0: at once).
    void echoBack(const QByteArray &bytes, qint64 lineStartNs, double charNs);
    void pumpEcho();
    // What was on its way to a client that is gone (or to a line that stops).
    void dropClientBytes();
    void applyLinkWhenIdle();
    bool happens(double share);
    void count(LineFault fault, const QString &detail);
    // Nanoseconds of one character of a request as the end paces it (LineEnd::Pace), 0 where
    // the end keeps its own time or on the ideal line. `station`: the address it goes to.
    double requestCharNs(quint8 station) const;
    // The framing a request to `station` goes out with on the line.
    wire::CharFormat requestFormat(quint8 station) const;
    // Bytes on the line from startNs, one character every charNs (0: all at once), for the tap.
    void onLine(const QByteArray &bytes, qint64 startNs, double charNs, const wire::CharFormat &format);
    void pumpTap();
    // Lays bytes that start at startNs over the replies on the line they meet (the client's
    // bytes over the replies to the second master only); whether any.
    bool collideWithReplies(const QByteArray &bytes, qint64 startNs, double charNs, const QString &origin);
    void scheduleEndOfFrame();
    // One byte of a request corrupted (LineOptions::requestNoise).
    void corruptRequest(QByteArray &bytes);
    // Bytes of no frame, 4 characters after a reply, if the line is quiet then.
    void idleNoiseAfter(qint64 endNs);
    LineEnd::Pace pace() const { return m_end ? m_end->pace() : LineEnd::Pace::Client; }
    bool clientInProgram() const { return m_end && m_end->clientInProgram(); }
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    // Whether `client`, the line the client set (where the end sees it), is the module's.
    static bool lineMatches(const std::optional<ClientLine> &client, const RegisterBank &bank);
    // The settings where the line must have one (the device's UART, the frame gap, the pace of
    // a request over TCP): the first module's, a factory-fresh module's on an empty line.
    LinkSettings lineLink() const;
    bool frameComplete() const;
    int gapMs() const;

    struct Module
    {
        Module(quint64 serial, const ModuleOptions &options, RegisterBank::Clock clock)
            : serial(serial), bank(options, std::move(clock)), slave(bank) {}
        // Its own for the simulator's life: a reply or a frame in progress names its modules by
        // it, never by a position that shifts when another is unplugged.
        const quint64 serial;
        RegisterBank bank;
        RtuSlave slave;
        bool hearsFrame = true; // every byte of the frame so far came at its line settings
    };
    Module *moduleBySerial(quint64 serial) const;
    std::vector<std::unique_ptr<Module>> m_modules;
    RegisterBank::Clock m_bankClock;
    quint64 m_nextSerial = 1;
    QString m_path;
    QString m_error;
    LineEnd *m_end = nullptr; // a child; none while the line is stopped
    QTimer m_gap;             // silence that ends a frame
    QByteArray m_frame;
    qint64 m_frameStartNs = 0;  // when its first byte went out on the line
    QString m_frameOrigin;      // who sent it ("pc", "master"; "pc+master" when they met)
    bool m_frameCollided = false;
    qint64 m_pcEndNs = 0;       // paced: when the client's UART has sent what it was given
    qint64 m_quietNs = 0;       // when the line's last byte so far is out
    quint64 m_framesTaken = 0; // frames cut from the line so far: the number of the last one
    LinkSettings m_applied;

    LineOptions m_line;
    quint32 m_seed = 0;
    QRandomGenerator m_random;
    std::array<int, 7> m_faults{};
    QElapsedTimer m_clock;
    qint64 m_requestEndNs = 0; // paced: when the frame's last byte would have arrived
    // A reply on its way out: its first byte goes at startNs, byte k has arrived at
    // startNs + k * charNs (charNs 0: all of it at startNs).
    struct Transmission
    {
        QByteArray bytes; // as the line carries them
        qint64 startNs = 0;
        double charNs = 0;
        qsizetype written = 0;
        // What each module put on the line, for when one is unplugged before its end.
        struct Part
        {
            quint64 module = 0;
            QByteArray bytes;
        };
        QVector<Part> parts;
        quint64 request = 0;          // the number of the frame it answers
        bool mixed = false;           // of two replies or more (a collision)
        qsizetype noiseAt = -1;       // the byte noise hit, and how
        quint8 noiseMask = 0;
        // How the line carries it, as the tap hears it: where the end's UART paces the bytes
        // (charNs 0), still one character every tapCharNs.
        wire::CharFormat format;
        double tapCharNs = 0;
        QString origin; // "station 5", "station 1+station 5"
        int station = -1;
        bool toMaster = false; // it answers the second master (whose frames meet the client's)
    };
    // Puts a reply on the line: at once on the ideal line, else through the queue, paced at
    // `link`'s rate.
    void transmit(Transmission t, const LinkSettings &link);
    // The rest of `t` after a module's part has gone: the line keeps what it carried.
    static void reshape(Transmission &t);
    // The reply's entry of the line's log, once its last byte is out at endNs.
    void logReply(const Transmission &t, qint64 endNs);
    std::deque<Transmission> m_queue;
    QTimer m_pace;

    // The echo on its way back, paced apart from the replies: byte k of a piece comes back at
    // startNs + k * charNs.
    struct Echo
    {
        QByteArray bytes;
        qint64 startNs = 0;
        double charNs = 0;
        qsizetype written = 0;
    };
    std::deque<Echo> m_echoes;
    QTimer m_echoPace;
    qsizetype m_echoSeen = 0; // bytes of the request so far, for LineOptions::echoCut
    QByteArray m_held;        // for the client, until the latency tick
    QTimer m_latencyTick;

    // The tap and what it has still to hear: runs of bytes on the line, in the order they
    // start, none overlapping (bytes that meet on the line are one run, ORed).
    struct TapRun
    {
        QByteArray bytes;
        qint64 startNs = 0;
        double charNs = 0;
        wire::CharFormat format;
        qint64 heardUntilNs = 0; // what the listener heard of it goes up to here
    };
    PtyEnd *m_tap = nullptr; // a child
    std::deque<TapRun> m_tapRuns;
    QTimer m_tapPace;
    quint64 m_tapIn = 0;
};

} // namespace sim
