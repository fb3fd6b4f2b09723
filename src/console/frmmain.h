#pragma once
// The console window: port controls, traffic monitor, timers and the command round trip.
// The command panels (one class each) own their buttons and reply branches and reach the
// module only through sendCommand and the branches they register here.

#include "ccomm.h"
#include "module.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class frmMain;
}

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

    // The monitor keeps at most this many lines; the oldest go first.
    static constexpr int MonitorMaxLines = 20000;

    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // The maker's web address: a setting (Config/MakerUrl) with a default.
    static QString makerUrl();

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
    // Appends one entry and a line break to the monitor and scrolls to the end. Entries are
    // shown together on the next turn of the event loop, so that a burst of them costs one
    // update of the window.
    void AppendMonitor(const QString &text);
    // The monitor's text with every entry appended so far.
    QString monitorText();
    void SetButtonState();
    void ParseReply();

private:
    void Form_Load();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command23_Click();
    void oComm_OnComm();
    void oComm_PortLost(qint32 port);
    void Timer1_Timer();
    void setLineSettingsEnabled(bool enabled);
    void flushMonitor();
    void closeEvent(QCloseEvent *event) override;

    QHash<int, Branch> m_branches;
    QStringList m_monitorPending; // entries' lines not yet in the monitor
    QTimer m_monitorFlush;
    std::vector<std::unique_ptr<QObject>> m_panels;
};

// Fonts: the window names 宋体; where it is missing, a CJK face takes its place so that no
// caption renders as boxes.
void installFontFallback();
