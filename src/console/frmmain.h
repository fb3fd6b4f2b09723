#pragma once
// The console window: port controls, traffic monitor, timers and the command round trip.
// The command panels (one class each) own their buttons and reply branches and reach the
// module only through sendCommand and the branches they register here.

#include "ccomm.h"
#include "module.h"
#include "monitor.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class frmMain;
}
class ExpertView;
class QComboBox;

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

class frmMain : public QWidget
{
    Q_OBJECT
public:
    using Branch = std::function<void(const Reply &)>;

    static constexpr int MonitorMaxLines = Monitor::MaxLines;

    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // The maker's web address: a setting (Config/MakerUrl) with a default.
    static QString makerUrl();

    // The expert view shows the hidden panels, the live chart and the monitor's extras. It is
    // off unless the setting Config/ExpertView is true or the program was started with
    // --expert (ExpertRequested); F12 turns it on and off and remembers the choice.
    static inline bool ExpertRequested = false;
    bool expertView() const;
    void setExpertView(bool on, bool remember = false);
    ExpertView *expert() const { return m_expert.get(); }
    // The command panel of that class, or null.
    template <typename Panel>
    Panel *findPanel() const
    {
        for (const auto &p : m_panels)
            if (auto *found = qobject_cast<Panel *>(p.get()))
                return found;
        return nullptr;
    }

    Ui::frmMain *ui = nullptr;
    cComm *oComm = nullptr;
    QTimer *timerPCComm = nullptr;
    QTimer *Timer1 = nullptr;
    bool AllowMonitor = false;
    qint32 PendingCmd = 0;
    // A port search owns the port and Timer1: the console takes no reply and sends no command.
    // Set by the search front end for the length of a search.
    bool SearchRunning = false;
    // The last reply taken from the port; the branches read it by position.
    Reply reply;

    // Composes the station address byte from Slaveaddr, then `body`, and sends it.
    // A Slaveaddr text that is not a whole number is refused with a prompt box; nothing is sent.
    // Returns true when a frame was written.
    bool sendCommand(const QString &body);
    // Appends the CRC to the request text, writes the frame and logs it; with the port closed,
    // says so in a box instead. Returns true when a frame was written.
    bool SendHexCommand(const QString &text);
    void registerBranch(int code, Branch branch);
    // The traffic monitor; AppendMonitor and monitorText are its append() and text().
    Monitor &monitor() { return *m_monitor; }
    void AppendMonitor(const QString &text) { m_monitor->append(text); }
    QString monitorText() { return m_monitor->text(); }
    void SetButtonState();
    void ParseReply();

    // Round trips shared with a poller in the background (the live chart). A request awaits
    // its reply from the moment it is written until ParseReply has taken a reply, or until
    // RoundTripTimeoutMs (plus the frame's wire time) pass without one. While a poll awaits
    // its reply, a command of the user waits and goes out once the poll's round trip is over,
    // so that no reply is credited to the wrong command.
    static constexpr int RoundTripTimeoutMs = 1000;
    bool roundTripIdle() const { return !m_inFlight && m_queued.isEmpty(); }
    // Sends a poll's request under `code`; only when roundTripIdle(). True when it went out.
    bool sendPoll(int code, const QString &body);

signals:
    // A request's round trip is over (its reply taken, or its wait ran out) and no command
    // waits to go out.
    void roundTripDone();
    // The port was closed by the user, or went away (lost).
    void portClosed(bool lost);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Form_Load();
    void startRoundTrip(bool poll);
    void finishRoundTrip();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void oComm_OnComm();
    void oComm_PortLost(qint32 port);
    void Timer1_Timer();
    void setLineSettingsEnabled(bool enabled);
    void closeEvent(QCloseEvent *event) override;

    QHash<int, Branch> m_branches;
    std::unique_ptr<Monitor> m_monitor;
    std::vector<std::unique_ptr<QObject>> m_panels;
    std::unique_ptr<ExpertView> m_expert;

    bool m_inFlight = false;      // a request awaits its reply
    bool m_inFlightIsPoll = false;
    int m_pollCode = 0;
    struct Queued
    {
        qint32 code;
        QString text; // the request text, station byte first
    };
    QQueue<Queued> m_queued; // the user's commands that wait for a poll's round trip
    QTimer m_roundTrip;
};

// Makes what an editable list shows and what it holds agree before its value is used: typed
// text that names an entry (case ignored) selects that entry; any other text leaves no entry
// chosen, so that the command's own "请先选择…" prompt refuses it.
void settleTypedChoice(QComboBox *list);

// Fonts: the window names 宋体; where it is missing, a CJK face takes its place so that no
// caption renders as boxes.
void installFontFallback();
