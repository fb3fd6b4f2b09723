#include "searchfrontend.h"

#include "messages.h"

#include "cautocomm.h"
#include "codec.h"
#include "monitor.h"
#include "roundtrip.h"
#include "ui_frmMain.h"

namespace {
const QString BroadcastProbe = QStringLiteral("00 03 00 00 00 05");
} // namespace

SearchFrontEnd::SearchFrontEnd(Ui::frmMain &form, RoundTrip &roundTrip, Monitor &monitor, QObject &window)
    : m_ui(form), m_roundTrip(roundTrip), m_monitor(monitor), m_window(window)
{
    connect(m_ui.Command1, &QPushButton::clicked, this, &SearchFrontEnd::Command1_Click);
    // The place holder until the first search; it is never started.
    newScanner();
}

SearchFrontEnd::~SearchFrontEnd() { releaseScanner(); }

QByteArray SearchFrontEnd::probeFrame()
{
    // Built as every request is: its bytes, then the CRC low byte first (00 03 00 00 00 05 84 18).
    return codec::frameFromHexText(BroadcastProbe).value_or(QByteArray());
}

void SearchFrontEnd::newScanner()
{
    releaseScanner();
    // A child of the window, so that tests find it by name.
    oAC = new cAutoComm(&m_window);
    oAC->setObjectName(QStringLiteral("oAC"));
    connect(oAC, &cAutoComm::StartDetect, this, &SearchFrontEnd::oAC_StartDetect);
    connect(oAC, &cAutoComm::EndDetect, this, &SearchFrontEnd::oAC_EndDetect);
    connect(oAC, &cAutoComm::RecvData, this, &SearchFrontEnd::oAC_RecvData);
    connect(oAC, &cAutoComm::AllOK, this, &SearchFrontEnd::oAC_AllOK);
}

void SearchFrontEnd::releaseScanner()
{
    cAutoComm *old = oAC;
    oAC = nullptr;
    if (!old)
        return;
    disconnect(old, nullptr, this, nullptr);
    // Its tick handler may be on the stack (AllOK is raised from it): release it only after.
    if (old->inTick())
        old->deleteLater();
    else
        delete old;
}

void SearchFrontEnd::Command1_Click()
{
    if (m_roundTrip.lineUser() == RoundTrip::LineUser::Page) {
        messages::prompt(tr("扩展页面正在使用串口，请等它完成"));
        return;
    }
    Ui::frmMain &ui = m_ui;
    ui.CH1->setText(QStringLiteral(" "));
    ui.bt->setCurrentIndex(0);
    ui.just1->setText(QStringLiteral(" "));
    ui.fhGPRSaddr->setText(QStringLiteral(" "));

    const QByteArray probe = probeFrame();
    ui.Command1->setEnabled(false);
    // The console now ignores the port's bursts, decodes nothing on Timer1's ticks and sends
    // no command until the search is over.
    m_roundTrip.PendingCmd = -1;
    m_roundTrip.beginSearch();
    newScanner();
    oAC->InitComm(m_roundTrip.oComm, m_roundTrip.Timer1, probe);
    oAC->StartAutoDetect();
    emit runningChanged(true);
}

bool SearchFrontEnd::running() const { return m_roundTrip.lineUser() == RoundTrip::LineUser::Search && oAC; }

void SearchFrontEnd::cancel()
{
    if (!running() || oAC->Cancelled())
        return;
    oAC->Cancel();
    m_monitor.append(tr("正在停止查找…"));
}

void SearchFrontEnd::oAC_StartDetect(int CurCommPort, int CurBaudrate)
{
    m_monitor.append(tr("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
}

void SearchFrontEnd::oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK)
{
    m_monitor.append(tr("完成检测: COM-%1, 波特率 = %2, ").arg(CurCommPort).arg(CurBaudrate)
                         + (isOK ? tr("通讯正常") : tr("通讯超时")));
}

void SearchFrontEnd::oAC_RecvData(QByteArray &outData, bool &isContinue)
{
    m_monitor.searchAnswer(outData);
    isContinue = false;
    if (!oAC)
        return;
    Ui::frmMain &ui = m_ui;

    // The port by its number: the list holds only the ports that opened at load, so a position
    // may belong to another port. A port missing from the list joins it in number order.
    const int port = oAC->ComPort();
    const QString entry = QStringLiteral("COM%1").arg(port);
    int index = ui.ComboPort->findText(entry);
    if (index < 0) {
        index = 0;
        while (index < ui.ComboPort->count()) {
            bool ok = false;
            const int listed = ui.ComboPort->itemText(index).mid(3).toInt(&ok);
            if (ok && listed > port)
                break;
            ++index;
        }
        ui.ComboPort->insertItem(index, entry);
    }
    ui.ComboPort->setCurrentIndex(index);

    const int rate = oAC->Baudrate();
    for (int i = 0; i < ui.Combt->count(); ++i) {
        if (ui.Combt->itemText(i).toInt() == rate) {
            ui.Combt->setCurrentIndex(i);
            break;
        }
    }
}

void SearchFrontEnd::oAC_AllOK()
{
    const bool stopped = oAC && oAC->Cancelled();
    m_monitor.append(stopped ? tr("查找已停止") : tr("检测完成!"));
    m_roundTrip.endSearch();
    // What the console received meanwhile waits for the next command's reply, as after any search.
    m_roundTrip.PendingCmd = -1;
    releaseScanner();
    m_ui.Command1->setEnabled(true);
    if (stopped)
        emit cancelled();
    emit runningChanged(false);
}
