/*
 * Lends the window's open line to one page's work at a time and takes it back. takePort notes the
 * line and the work, signals, and then lets go of the port; returnPort reopens or closes it,
 * signals, gives the controls back and runs what waited. In between, afterWork asks the work to
 * stop and keeps callbacks for returnPort. RoundTrip's lineUser decides whether the line may be
 * taken or returned.
 */
#include "portloan.h"

#include "messages.h"
#include "monitor.h"
#include "roundtrip.h"
#include "ui_frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

PortLoan::PortLoan(Ui::frmMain &form, RoundTrip &roundTrip, Monitor &monitor, QObject *parent)
    : QObject(parent), m_ui(form), m_roundTrip(roundTrip), m_monitor(monitor)
{
}

PortLoan::~PortLoan() = default;

std::optional<LineSpec> PortLoan::openLine() const
{
    // During a loan the window's port object has let go of the port, so the copy noted by takePort
    // answers instead.
    if (m_roundTrip.lineUser() == RoundTrip::LineUser::Page)
        return m_lent;
    const cComm &comm = *m_roundTrip.oComm;
    if (!comm.PortOpen())
        return std::nullopt;
    return LineSpec{comm.Facts(), comm.Line()};
}

std::optional<int> PortLoan::station() const
{
    bool ok = false;
    const int address = m_ui.Slaveaddr->text().trimmed().toInt(&ok, 10);
    // Base 10 makes “010” read as 10 and “0x10” as no number. A page that needs a narrower range
    // checks it itself, as the test page does with 1 to 247.
    return ok && address >= 0 && address <= 255 ? std::optional<int>(address) : std::nullopt;
}

bool PortLoan::takePort(LineWork &work)
{
    if (m_roundTrip.lineUser() == RoundTrip::LineUser::Search) {
        messages::prompt(tr("正在自动查找串口，请等查找完成"));
        return false;
    }
    if (m_roundTrip.lineUser() == RoundTrip::LineUser::Page)
        return false;
    const auto line = openLineOrPrompt();
    if (!line)
        return false;
    // Noted before lent() is emitted, so a slot that asks isLent() is already told yes.
    m_lent = line;
    m_work = &work;
    m_closeOnReturn = false;
    // Listeners hear of the loan while the window still has the port, so a poller can pause before
    // it is released.
    emit lent();
    m_roundTrip.releasePort();
    lendControls(true);
    return true;
}

void PortLoan::returnPort(qint32 baud)
{
    if (m_roundTrip.lineUser() != RoundTrip::LineUser::Page || !m_lent)
        return;
    const LineSpec lent = *m_lent;
    m_lent.reset();
    m_work = nullptr;
    bool reopened = false;
    if (std::exchange(m_closeOnReturn, false)) {
        m_roundTrip.closePort(); // 关闭 was pressed while the page had the port
    } else {
        // The rate may differ from the one lent, while parity and stop bits are kept: a line lent
        // at 9600 and returned with 19200 reopens at 19200.
        m_roundTrip.resumePort({lent.port, {baud, lent.line.parity, lent.line.stopBits}});
        if (!m_roundTrip.oComm->PortOpen()) {
            m_monitor.append(tr("串口 %1 未能重新打开").arg(lent.port.text));
            m_roundTrip.closePort(); // the window returns to its closed state
        } else {
            reopened = true;
            if (baud != lent.line.baud) {
                const int entry = m_ui.Combt->findText(QString::number(baud));
                if (entry >= 0)
                    m_ui.Combt->setCurrentIndex(entry);
                m_monitor.append(tr("串口 %1 已按所选模块的波特率 %2 重新打开").arg(lent.port.text, QString::number(baud)));
            }
        }
    }
    emit returned(reopened);
    lendControls(false);
    // What waited for the port (F12, closing the window) runs now that the page let go.
    const auto waiting = std::exchange(m_afterWork, {});
    // The member list was emptied before this loop, so a callback that calls afterWork again
    // cannot change the vector being walked.
    for (const auto &then : waiting)
        then();
}

void PortLoan::afterWork(const QString &line, bool closePort, std::function<void()> then)
{
    if (!isLent()) {
        if (then)
            then();
        return;
    }
    if (then)
        m_afterWork.push_back(std::move(then));
    m_monitor.append(line);
    // Once one caller wants the port closed it stays so; a later call with closePort false does
    // not undo it.
    m_closeOnReturn = m_closeOnReturn || closePort;
    m_work->stop();
}

void PortLoan::addLentControl(QWidget *control) { m_lentControls.emplace_back(control); }

void PortLoan::lendControls(bool lent)
{
    QList<QWidget *> controls{m_ui.ComboPort, m_ui.cmdOpenPort, m_ui.Command22};
    for (const QPointer<QWidget> &w : m_lentControls)
        if (w)
            controls.append(w);
    const QString why = tr("扩展页面正在使用串口，请等它完成或按“停止”");
    for (QWidget *w : std::as_const(controls)) {
        if (lent) {
            // Keeps the first tooltip: a second lend without a return between would otherwise save
            // the busy text as the original.
            if (!m_tipsBeforeLoan.contains(w))
                m_tipsBeforeLoan.insert(w, w->toolTip());
            w->setEnabled(false);
            w->setToolTip(why);
        } else if (m_tipsBeforeLoan.contains(w)) {
            w->setToolTip(m_tipsBeforeLoan.take(w));
            // The port's own controls follow the port (the window's SetButtonState); the others
            // come back.
            if (w != m_ui.ComboPort && w != m_ui.cmdOpenPort)
                w->setEnabled(true);
        }
    }
}

void PortLoan::logFrame(bool sent, const QByteArray &frame)
{
    if (sent)
        m_monitor.sent(frame);
    else
        m_monitor.received(frame);
}

void PortLoan::setStation(int address) { m_ui.Slaveaddr->setText(QString::number(address)); }
