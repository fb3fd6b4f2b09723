#pragma once
// The console window: the port controls, the command panels and the monitor at the bottom. The
// request/reply cycle (RoundTrip) and the monitor (Monitor) are objects of their own that the
// window creates and hands to its panels; the window only wires them to its controls. The
// expert view is attached by start-up and known to the window only as a WindowExtension.

#include "monitor.h"
#include "portprobe.h"
#include "roundtrip.h"
#include "windowextension.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace Ui {
class frmMain;
}

class frmMain : public QWidget
{
    Q_OBJECT
public:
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
    // Gives the window its extension (the expert view), turned on as the setting and --expert
    // ask; a window without one is the standard window alone.
    void attachExtension(std::unique_ptr<WindowExtension> extension);
    WindowExtension *extension() const { return m_extension.get(); }
    // The command panel of that class, or null.
    template <typename Panel>
    Panel *findPanel() const
    {
        for (const auto &p : m_panels)
            if (auto *found = qobject_cast<Panel *>(p.get()))
                return found;
        return nullptr;
    }

    RoundTrip &roundTrip() { return *m_roundTrip; }
    Monitor &monitor() { return *m_monitor; }

    Ui::frmMain *ui;

private:
    // The form's texts again in the language installed now, keeping what was typed or read.
    void retranslate();
    QString titleText() const;
    // Built in this order, and before the members below that refer to them: the monitor writes
    // into ui->txtMonitor, the round trip into the monitor.
    std::unique_ptr<Monitor> m_monitor;
    std::unique_ptr<RoundTrip> m_roundTrip;

public:
    // The round trip's and the monitor's members under the names the window has always given
    // them (tests and the fuzzer drive the console through these).
    cComm *const oComm;
    QTimer *const Timer1;
    bool &AllowMonitor;
    qint32 &PendingCmd;
    bool searchRunning() const { return m_roundTrip->lineUser() == RoundTrip::LineUser::Search; }
    const Reply &reply;
    bool sendCommand(const QString &body) { return m_roundTrip->sendCommand(body); }
    void registerBranch(int code, RoundTrip::Branch branch) { m_roundTrip->registerBranch(code, std::move(branch)); }
    void ParseReply() { m_roundTrip->ParseReply(); }
    bool roundTripIdle() const { return m_roundTrip->idle(); }
    void AppendMonitor(const QString &text) { m_monitor->append(text); }
    QString monitorText() { return m_monitor->text(); }

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Form_Load();
    void SetButtonState();
    // A page of the extension has the window's line (the round trip lent it).
    bool pageHasLine() const { return m_roundTrip->lineUser() == RoundTrip::LineUser::Page; }
    void setLineSettingsEnabled(bool enabled);
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    // A port's answer to the listing's try, after the load: the list follows it.
    void portAnswered(int port, PortProbe::Answer answer);
    // The port list's entry of a number: "COM3", or with the mark of a port whose try has not
    // come back in time.
    QString portEntry(int port, PortProbe::Answer answer) const;

    std::vector<std::unique_ptr<QObject>> m_panels;
    std::unique_ptr<WindowExtension> m_extension;
    bool m_switchAfterPage = false; // F12 waits for a page's work to stop
    bool m_closeAfterPage = false;  // so does closing the window
    // The tries of the ports at load; ports that answer late join the list as they answer.
    PortProbe m_portProbe;
    bool m_noPortShown = false;
public:
    // How long the load waits for the ports' answers before the window goes on without the
    // late ones: ports that answer at once are in the list before the selection is restored.
    static constexpr int PortListWaitMs = 300;
    // The mark of a port whose try did not come back in time ("COM1（未应答）").
    static QString noAnswerMark();
};

// Fonts: the window names 宋体; where it is missing, a CJK face takes its place so that no
// caption renders as boxes.
void installFontFallback();
