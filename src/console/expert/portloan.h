#pragma once
// The window's line lent to the pages that work on it (the module list, the parameter table, the
// commissioning, the test): while a page has it, the window's port object has let go of the
// port (RoundTrip::LineUser::Page), the window's controls that would take it back are disabled
// with a tooltip that says why, and 关闭, F12 and closing the window stop the page's work at
// its next request and wait for the line to come back. The loan says by signals when it lends
// the line and when it has it back; nobody else keeps the state.

#include "pagehost.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class Monitor;
class RoundTrip;
class QWidget;
namespace Ui {
class frmMain;
}

class PortLoan : public QObject, public PageHost
{
    Q_OBJECT
public:
    PortLoan(Ui::frmMain &form, RoundTrip &roundTrip, Monitor &monitor, QObject *parent = nullptr);
    ~PortLoan() override;

    // PageHost: the window's line as the pages see it.
    std::optional<LineSpec> openLine() const override;
    std::optional<int> station() const override;
    bool takePort(LineWork &work) override;
    void returnPort(qint32 baud) override;
    void logFrame(bool sent, const QByteArray &frame) override;
    void setStation(int address) override;

    // A page has the line now.
    bool isLent() const { return m_work != nullptr; }
    // Stops the page's work at its next request, saying `line` in the monitor, and runs `then`
    // (when given) once the line is back; at once when it is not lent. `closePort`: the port is
    // closed when the page gives it back, not reopened.
    void afterWork(const QString &line, bool closePort, std::function<void()> then);
    // A control of the view's own that is disabled, with the tooltip, while the line is lent.
    void addLentControl(QWidget *control);

signals:
    // The line went to a page's work: a poller pauses.
    void lent();
    // The page gave the line back; `reopened`: the window's port is open again.
    void returned(bool reopened);

private:
    void lendControls(bool lent);

    Ui::frmMain &m_ui;
    RoundTrip &m_roundTrip;
    Monitor &m_monitor;
    std::optional<LineSpec> m_lent; // the window's line while a page has it
    LineWork *m_work = nullptr;     // the page's work that has it
    bool m_closeOnReturn = false;
    std::vector<std::function<void()>> m_afterWork;
    std::vector<QPointer<QWidget>> m_lentControls;
    QHash<QWidget *, QString> m_tipsBeforeLoan;
};
