#pragma once
// Serves the simulated module on a serial line: a new pseudo-terminal (start()) or an existing
// serial device (startOnDevice()). Runs on the thread that owns it, driven by its event loop;
// tests create it on their own thread and talk to it through the slave path.

#include "registerbank.h"
#include "rtuslave.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>
#include <vector>

class QSerialPort;
class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace sim {

class Simulator : public QObject
{
    Q_OBJECT
public:
    // `clock` as for RegisterBank: tests may pass their own to step over the reset window.
    explicit Simulator(const ModuleOptions &options = {}, RegisterBank::Clock clock = {}, QObject *parent = nullptr);
    // Several modules on one line, each with its own registers, answering its own address. A
    // request to address 0 is carried out by every module and, with more than one on the line,
    // answered by none: their replies would collide.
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
    void stop();
    bool isRunning() const;

    // The pty slave device (or the device served), for the client to open.
    QString portPath() const { return m_path; }
    QString errorString() const { return m_error; }

    // The first module's registers and slave; bank(i) for the others.
    RegisterBank &bank(int i = 0) { return m_modules[size_t(i)]->bank; }
    RtuSlave &slave(int i = 0) { return m_modules[size_t(i)]->slave; }
    int moduleCount() const { return int(m_modules.size()); }

signals:
    // Every frame cut from the line; `lineMatches` is false when it came at another bit rate
    // or stop-bit setting than the module's (than every module's), and so was not understood.
    void frameReceived(const QByteArray &frame, bool lineMatches);
    void replySent(const QByteArray &frame);

private:
    void readMaster();
    void readDevice();
    void takeClient();
    void checkHangup();
    // onDevice: a serial device set to the module's line, where every byte matches it.
    void received(const QByteArray &bytes, bool onDevice);
    void endOfFrame();
    void send(const QByteArray &frame);
    // Whether the client's line (as the pty master sees it) is the module's.
    bool lineMatches(const RegisterBank &bank) const;
    bool frameComplete() const;
    void applyLinkToDevice();
    int gapMs() const;

    struct Module
    {
        Module(const ModuleOptions &options, RegisterBank::Clock clock) : bank(options, std::move(clock)), slave(bank) {}
        RegisterBank bank;
        RtuSlave slave;
    };
    std::vector<std::unique_ptr<Module>> m_modules;
    QString m_path;
    QString m_error;
    int m_master = -1;
    QSocketNotifier *m_notifier = nullptr;
    QSerialPort *m_port = nullptr;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_client = nullptr;
    QTimer m_gap;       // silence that ends a frame
    QTimer m_hangupPoll; // while no client holds the pty open
    QByteArray m_frame;
    QVector<bool> m_frameMatches; // per module: every byte came at its line settings
    LinkSettings m_applied;
};

} // namespace sim
