/*
 * Runs the main window: it opens and closes the port, sends commands composed as hex text and
 * passes the replies on to the panels. sendCommand and sendPoll start a round trip; arriving data
 * restarts Timer1, and when that runs out ParseReply checks the reply and calls the branch
 * registered under PendingCmd. finishRoundTrip then sends the next queued command or reports the
 * line idle. PendingCmd, m_inFlight and m_queued are shared along this path and have to change
 * together. Form_Load creates oComm, so it must run before anything is sent.
 */
#include "frmmain.h"

#include "catalogue.h"
#include "codec.h"
#include "expertview.h"
#include "messages.h"
#include "module.h"
#include "panels.h"
#include "sio.h"
#include "ui_frmMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QUrl>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The mask keeps the result at two digits: 3 gives "03" and 0x1AB gives "AB".
QString hex2(int v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }

// A stored list index: missing or garbage text gives the default.
int storedIndex(const QSettings &settings, const QString &key)
{
    bool ok = false;
    const int v = settings.value(key).toString().trimmed().toInt(&ok);
    // Negative numbers count as garbage too: "-1", stored when no entry was chosen, reads back as
    // 0. The upper limit depends on the list and is checked by the caller.
    return ok && v >= 0 ? v : 0;
}

// Builds the message for a failed open. A refused rate is told by OpenComm's result, the other
// causes by the port object's last error, so this must be called before that object is used for
// another open.
QString openFailureText(int port, int result, const cComm &comm, const QString &rate)
{
    QString cause;
    if (result == cComm::BadBaudrate) {
        cause = QStringLiteral("本机串口不支持波特率 %1").arg(rate);
    } else {
        const QString device = sio_device(port);
        switch (comm.LastOpenError()) {
        case SioOpenError::NotFound:
            cause = device.isEmpty() ? QStringLiteral("找不到该串口")
                                     : QStringLiteral("找不到该串口设备 %1").arg(device);
            break;
        case SioOpenError::InUse:
            cause = QStringLiteral("串口已被其他程序占用");
            break;
        case SioOpenError::HostNotFound:
            cause = QStringLiteral("找不到串口服务器的主机 %1").arg(device);
            break;
        case SioOpenError::Refused:
            cause = QStringLiteral("串口服务器拒绝连接（%1）").arg(device);
            break;
        case SioOpenError::ConnectTimeout:
            cause = QStringLiteral("串口服务器 %1 在连接时限内没有应答").arg(device);
            break;
        case SioOpenError::NoPermission:
#ifdef Q_OS_LINUX
            cause = QStringLiteral("没有打开 %1 的权限（请将当前用户加入 dialout 组后重新登录）").arg(device);
#else
            cause = QStringLiteral("没有打开该串口的权限");
#endif
            break;
        default:
            cause = QStringLiteral("串口不接受所选的线路设置（波特率 %1）").arg(rate);
            break;
        }
    }
    return QStringLiteral("串口打开失败: COM%1").arg(port) + CRLF + cause;
}

} // namespace

void installFontFallback()
{
    // The substitution table belongs to the whole process, so filling it once serves every window.
    static bool done = false;
    if (done)
        return;
    done = true;
    const QStringList cjk = {QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                             QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                             QStringLiteral("Microsoft YaHei")};
    // The list is in order of preference, for a system that has no 宋体 of its own.
    QFont::insertSubstitutions(QStringLiteral("宋体"), cjk);
}

QString frmMain::makerUrl()
{
    const QString url = QSettings().value(QStringLiteral("Config/MakerUrl")).toString().trimmed();
    return url.isEmpty() ? QStringLiteral("http://www.tavrix.com") : url;
}

frmMain::frmMain(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::frmMain)
{
    installFontFallback();
    ui->setupUi(this);
    QString host = QUrl(makerUrl()).host();
    // A setting written without a scheme parses to an empty host; the title then shows the whole
    // setting.
    if (host.isEmpty())
        host = makerUrl();
    setWindowTitle(QStringLiteral("RV42 调试软件 ") + host.toUpper());
    // Fixes the size that the form was designed with. ExpertView takes it as the standard size
    // when it is created below, so this has to come first.
    setFixedSize(size());

    timerPCComm = new QTimer(this);
    Timer1 = new QTimer(this);
    Timer1->setInterval(300);
    // The reply delay and the polling period are part of the protocol's timing: no coarse timers.
    timerPCComm->setTimerType(Qt::PreciseTimer);
    Timer1->setTimerType(Qt::PreciseTimer);
    // Limits how long a reply is waited for. finishRoundTrip is reached from here on silence and
    // from Timer1 after a reply, so a missing answer cannot hold up the queue.
    m_roundTrip.setSingleShot(true);
    connect(&m_roundTrip, &QTimer::timeout, this, &frmMain::finishRoundTrip);
    m_monitor = std::make_unique<Monitor>(ui->txtMonitor);
    ui->txtMonitor->setPlainText(QStringLiteral("本软件不支持43000波特率\n"));

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Lists that also take typing show "请选择" until an entry is chosen; what is typed is never
    // added as an entry.
    const auto combos = findChildren<QComboBox *>();
    for (QComboBox *combo : combos) {
        // A list without typing has no edit text to set.
        if (!combo->isEditable())
            continue;
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (combo->currentIndex() < 0)
            combo->setEditText(combo->placeholderText());
    }

    // The panels that are built and wired but not shown.
    const auto widgets = findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // ExpertView finds these panels by the same property and notes their visibility before
        // moving them, so they must be hidden before it is first switched on.
        if (w->property("hiddenPanel").toBool())
            w->setVisible(false);
    }

    connect(ui->cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui->cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui->Command23, &QPushButton::clicked, m_monitor.get(), &Monitor::clear);
    connect(Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);

    installPanels(*this, m_panels);
    // Creates oComm, which the expert view's pages ask about the line, so the view is created
    // after it.
    Form_Load();
    m_expert = std::make_unique<ExpertView>(*this);
    if (ExpertRequested || QSettings().value(QStringLiteral("Config/ExpertView")).toString() == QLatin1String("true"))
        setExpertView(true);
}

bool frmMain::expertView() const { return m_expert && m_expert->isOn(); }

void frmMain::setExpertView(bool on, bool remember)
{
    if (!m_expert)
        return;
    m_expert->setOn(on);
    // The setting changes only when the caller asks for it, as F12 does below.
    if (remember)
        QSettings().setValue(QStringLiteral("Config/ExpertView"), on ? QStringLiteral("true") : QStringLiteral("false"));
}

void frmMain::keyPressEvent(QKeyEvent *event)
{
    // F12 alone switches the view; with a modifier, as in Shift+F12, the key goes to the base
    // class.
    if (event->key() == Qt::Key_F12 && event->modifiers() == Qt::NoModifier) {
        setExpertView(!expertView(), true);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

frmMain::~frmMain()
{
    // Unload: close the port and release the port object, whose end stops the polling timer.
    if (oComm)
        oComm->CloseComm();
    // The expert view works with the port, the monitor and the form's widgets, so it goes before
    // all of them. The form goes last, since the monitor writes into its text box.
    m_expert.reset();
    m_panels.clear();
    delete oComm;
    oComm = nullptr;
    m_monitor.reset();
    delete ui;
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (oComm)
        oComm->CloseComm();
    event->accept();
}

void frmMain::Form_Load()
{
    AllowMonitor = true;
    oComm = new cComm();
    connect(oComm, &cComm::OnComm, this, &frmMain::oComm_OnComm);
    connect(oComm, &cComm::PortLost, this, &frmMain::oComm_PortLost);
    // Both lists start at their first entry; unlike the port and the rate, these choices are not
    // stored.
    ui->StopBit->setCurrentIndex(0);
    ui->Parity->setCurrentIndex(0);
    oComm->InitObject(timerPCComm);
    SetButtonState();

    QSettings settings;
    QVector<qint32> ports;
    const qint32 count = oComm->GetComPortList(ports);
    if (count == 0) {
        messages::show(QStringLiteral("未发现串口!"), QMessageBox::Information, QStringLiteral("警告"));
    } else {
        ui->ComboPort->clear();
        for (qint32 i = 0; i < count; ++i)
            ui->ComboPort->addItem(QStringLiteral("COM%1").arg(ports[i]));
        const int saved = storedIndex(settings, QStringLiteral("Config/ComPort"));
        // With saved index 3 and only two ports found, nothing is selected, so that no port is
        // picked for the user. The rate below falls back to the first entry instead.
        ui->ComboPort->setCurrentIndex(saved < ui->ComboPort->count() ? saved : -1);
    }
    const int savedRate = storedIndex(settings, QStringLiteral("Config/Baudrate"));
    ui->Combt->setCurrentIndex(savedRate < ui->Combt->count() ? savedRate : 0);
}

// Makes the buttons follow the port's real state, so it is called after every open, close or loss
// and not told what happened.
void frmMain::SetButtonState()
{
    const bool open = oComm && oComm->PortOpen();
    ui->ComboPort->setEnabled(!open);
    ui->cmdOpenPort->setEnabled(!open);
    ui->cmdClosePort->setEnabled(open);
}

void frmMain::setLineSettingsEnabled(bool enabled)
{
    ui->Command1->setEnabled(enabled);
    ui->Combt->setEnabled(enabled);
    ui->StopBit->setEnabled(enabled);
    ui->Parity->setEnabled(enabled);
}

void frmMain::cmdOpenPort_Click()
{
    const QString entry = ui->ComboPort->currentText();
    if (entry.isEmpty())
        return;
    bool ok = false;
    // "COM12" gives 12. Text without the prefix or without a number after it is ignored with no
    // message.
    const int port = entry.mid(3).toInt(&ok);
    if (!entry.startsWith(QLatin1String("COM")) || !ok)
        return;
    if (ui->Combt->currentIndex() < 0) {
        messages::prompt(QStringLiteral("请先选择波特率") + CRLF);
        return;
    }
    const QString rateText = ui->Combt->currentText();
    const int result = oComm->OpenComm(port, rateText.toInt(), ui->StopBit->currentIndex(),
                                       ui->Parity->currentIndex());
    SetButtonState();
    QSettings settings;
    // Both settings are list positions, as Form_Load expects, and are stored even when the open
    // failed, so the choice is there at the next start.
    settings.setValue(QStringLiteral("Config/ComPort"), QString::number(ui->ComboPort->currentIndex()));
    settings.setValue(QStringLiteral("Config/Baudrate"), QString::number(ui->Combt->currentIndex()));
    if (oComm->PortOpen()) {
        setLineSettingsEnabled(false);
        // What the port object still holds came over the earlier connection (the tail of a
        // burst that overran it, say): it belongs to no request of this one.
        if (oComm->DataLen() > 0)
            oComm->GetData();
        if (sio_isNetwork(port))
            AppendMonitor(QStringLiteral("网络串口 %1: 波特率、停止位和校验由串口服务器决定，此处的设置不起作用")
                              .arg(sio_device(port)));
        return;
    }
    // A failed open says why and leaves the line settings free to change.
    messages::show(openFailureText(port, result, *oComm, rateText), QMessageBox::Warning);
}

void frmMain::cmdClosePort_Click()
{
    oComm->CloseComm();
    SetButtonState();
    setLineSettingsEnabled(true);
    // Queued commands were meant for this connection and are dropped, and the round trip ends
    // without finishRoundTrip, which would try to send them.
    m_queued.clear();
    m_roundTrip.stop();
    m_inFlight = false;
    emit portClosed(false);
}

void frmMain::oComm_PortLost(qint32 port)
{
    // What the lost port delivered is judged now: no burst from it will ever end, and left in
    // the buffer its bytes would spoil the first reply after the port comes back.
    if (PendingCmd != -1 && !SearchRunning) {
        // The reply is judged here, so the idle timer must not judge it a second time.
        Timer1->stop();
        if (oComm->DataLen() > 0)
            ParseReply();
    }
    SetButtonState();
    setLineSettingsEnabled(true);
    AppendMonitor(QStringLiteral("串口已断开: COM%1").arg(port));
    m_queued.clear();
    m_roundTrip.stop();
    m_inFlight = false;
    emit portClosed(true);
}

// The caller sets PendingCmd before calling. True means sent or queued, not answered; after false
// nothing went out, and the user has been told why.
bool frmMain::sendCommand(const QString &body)
{
    if (SearchRunning) {
        // The command has already set its code; the search keeps the port and its answers.
        PendingCmd = -1;
        messages::prompt(QStringLiteral("正在自动查找串口，请等查找完成") + CRLF);
        return false;
    }
    const auto station = module::slaveAddrByte(ui->Slaveaddr->text());
    if (!station.ok()) {
        messages::prompt(station.refusal);
        return false;
    }
    const QString text = *station.value + QLatin1Char(' ') + body.trimmed();
    if ((m_inFlight && m_inFlightIsPoll) || !m_queued.isEmpty()) {
        // A poll awaits its reply: the command goes out when that round trip is over, and the
        // poll's reply stays the poll's.
        m_queued.enqueue({PendingCmd, text});
        // The caller has already put its own code in PendingCmd; the poll's code goes back so that
        // the reply still to come reaches the poll's branch. The command's code is kept in the
        // queue.
        if (m_inFlight && m_inFlightIsPoll)
            PendingCmd = m_pollCode;
        return true;
    }
    if (!SendHexCommand(text))
        return false;
    startRoundTrip(false);
    return true;
}

// Sends a request that no user asked for, so it gives way: a busy line, a search, a closed port or
// a bad station address gives false without a prompt, and the caller can try again later.
bool frmMain::sendPoll(int code, const QString &body)
{
    if (!roundTripIdle() || SearchRunning || !oComm->PortOpen())
        return false;
    const auto station = module::slaveAddrByte(ui->Slaveaddr->text());
    if (!station.ok())
        return false;
    PendingCmd = code;
    if (!SendHexCommand(*station.value + QLatin1Char(' ') + body.trimmed()))
        return false;
    // Kept apart from PendingCmd, which a user command may overwrite before the reply is in.
    m_pollCode = code;
    startRoundTrip(true);
    return true;
}

void frmMain::startRoundTrip(bool poll)
{
    m_inFlight = true;
    m_inFlightIsPoll = poll;
    // The reply arrives, falls silent for the idle gap and waits for Timer1; a slow line adds
    // the time of the longest reply.
    const long rate = sio_getbaud(oComm->CurPort());
    // Adds the time of 256 bytes at 10 bits each: 266 ms at 9600 baud, 2133 ms at 1200. An unknown
    // rate adds nothing.
    m_roundTrip.start(RoundTripTimeoutMs + (rate > 0 ? int(256 * 10 * 1000 / rate) : 0));
}

// Ends the current round trip, answered or not. It sends at most one queued command and returns,
// leaving the rest for the end of that one.
void frmMain::finishRoundTrip()
{
    m_roundTrip.stop();
    m_inFlight = false;
    while (!m_queued.isEmpty()) {
        const Queued next = m_queued.dequeue();
        PendingCmd = next.code;
        // A command that cannot be sent is dropped and the next one tried. roundTripDone is
        // emitted only when the queue has run empty without a send.
        if (SendHexCommand(next.text)) {
            startRoundTrip(false);
            return;
        }
    }
    emit roundTripDone();
}

bool frmMain::SendHexCommand(const QString &text)
{
    // The conversion comes before the port check, so a text that cannot be converted is reported
    // even with the port closed.
    const auto frame = codec::frameFromHexText(text);
    if (!frame) {
        // Only composed texts come here; a fault in one must not put bytes on the line.
        messages::show(QStringLiteral("命令无法转换: ") + text, QMessageBox::Warning);
        return false;
    }
    if (!oComm->PortOpen()) {
        messages::show(QStringLiteral("串口未打开!"), QMessageBox::Information);
        return false;
    }
    oComm->SendData(*frame);
    if (AllowMonitor)
        m_monitor->sent(*frame);
    return true;
}

// Ties a command code to the function that displays its reply; ParseReply looks it up by
// PendingCmd.
void frmMain::registerBranch(int code, Branch branch) { m_branches.insert(code, std::move(branch)); }

void frmMain::oComm_OnComm()
{
    if (PendingCmd == -1 || SearchRunning)
        return;
    // Each arrival starts the 300 ms again, so a reply that comes in several pieces is judged
    // once, 300 ms after the last of them.
    Timer1->stop();
    Timer1->start();
}

void frmMain::Timer1_Timer()
{
    Timer1->stop();
    if (PendingCmd != -1 && !SearchRunning) {
        if (m_inFlight && m_inFlightIsPoll) {
            // The poll's reply is the poll's, whatever code a command that sent nothing left.
            const qint32 user = PendingCmd;
            PendingCmd = m_pollCode;
            ParseReply();
            // Puts the user's code back, as the poll's code was needed only for this one reply.
            PendingCmd = user;
        } else {
            ParseReply();
        }
        // The round trip ends even if the reply was too short or failed its check; the request is
        // not repeated.
        if (m_inFlight)
            finishRoundTrip();
    }
}

void frmMain::ParseReply()
{
    if (PendingCmd == -1 || SearchRunning)
        return;
    // The bytes are taken out before they are judged, so a damaged reply is discarded and cannot
    // run into the next one. It is not shown in the monitor either.
    reply.bytes = oComm->GetData();
    if (reply.bytes.size() < 2)
        return;
    if (!codec::CheckCRC(reply.bytes, int(reply.bytes.size())))
        return;
    // Byte 0 is the station address and byte 1 the function code. In Modbus a set top bit marks an
    // exception: 0x83 refuses function 03, which the mask 0x7F recovers for the message below.
    const quint8 function = quint8(reply.bytes.at(1));
    const bool exception = (function & 0x80) != 0;
    // An exception reply carries no register values: no display is filled from it.
    if (!exception) {
        // A code with no registered branch is no error: the reply is still shown in the monitor.
        const auto branch = m_branches.constFind(PendingCmd);
        if (branch != m_branches.constEnd())
            (*branch)(reply);
    }
    if (AllowMonitor)
        m_monitor->received(reply.bytes);
    if (exception && AllowMonitor) {
        const auto code = reply.at(2);
        AppendMonitor(QStringLiteral("异常应答: 功能码 %1, 异常码 %2 (%3)")
                          .arg(hex2(function & 0x7F),
                               code ? hex2(*code) : QStringLiteral("--"),
                               code ? module::exceptionNameChinese(*code) : QStringLiteral("缺少异常码")));
    }
}

// Settles what was typed into an editable list: text that names an entry selects it, anything else
// goes back to the placeholder with no selection. A null or non-editable list is left alone.
void settleTypedChoice(QComboBox *list)
{
    if (!list || !list->isEditable())
        return;
    const QString typed = list->currentText().trimmed();
    // MatchFixedString compares whole texts without regard to case, so a typed "com3 " finds
    // "COM3" once trimmed.
    const int named = list->findText(typed, Qt::MatchFixedString);
    if (named >= 0) {
        if (named != list->currentIndex())
            list->setCurrentIndex(named);
        return;
    }
    // A list that is already unset and shows its placeholder is not touched, which avoids needless
    // change signals.
    if (list->currentIndex() >= 0 || typed != list->placeholderText()) {
        // Clearing the index also empties the edit text, so the placeholder has to be set after
        // it.
        list->setCurrentIndex(-1);
        list->setEditText(list->placeholderText());
    }
}
