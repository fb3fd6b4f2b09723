#include "frmmain.h"

#include "messages.h"
#include "outputpanel.h"
#include "panels.h"
#include "searchfrontend.h"
#include "linecontrol.h"
#include "ui_frmMain.h"

#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QUrl>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The window's controls, built before the monitor and the round trip that write into them.
Ui::frmMain *setUpUi(QWidget *window)
{
    installFontFallback();
    auto *ui = new Ui::frmMain;
    ui->setupUi(window);
    return ui;
}

// A stored list index: missing or garbage text gives the default.
int storedIndex(const QSettings &settings, const QString &key)
{
    bool ok = false;
    const int v = settings.value(key).toString().trimmed().toInt(&ok);
    return ok && v >= 0 ? v : 0;
}

// The window's words for a port that did not open.
QString openFailureText(int port, const port::Failure &f, const QString &rate)
{
    QString cause;
    using Kind = port::Failure::Kind;
    switch (f.kind) {
    case Kind::BadRate:
        cause = frmMain::tr("本机串口不支持波特率 %1").arg(rate);
        break;
    case Kind::NotFound:
        cause = f.device.isEmpty() ? frmMain::tr("找不到该串口") : frmMain::tr("找不到该串口设备 %1").arg(f.device);
        break;
    case Kind::InUse:
        cause = frmMain::tr("串口已被其他程序占用");
        break;
    case Kind::HostNotFound:
        cause = frmMain::tr("找不到串口服务器的主机 %1").arg(f.device);
        break;
    case Kind::Refused:
        cause = frmMain::tr("串口服务器拒绝连接（%1）").arg(f.device);
        break;
    case Kind::ConnectTimeout:
        cause = frmMain::tr("串口服务器 %1 在连接时限内没有应答").arg(f.device);
        break;
    case Kind::NoPermission:
        cause = f.dialoutRemedy ? frmMain::tr("没有打开 %1 的权限（请将当前用户加入 dialout 组后重新登录）").arg(f.device)
                                : frmMain::tr("没有打开该串口的权限");
        break;
    case Kind::DeviceError:
        cause = frmMain::tr("系统无法打开该串口（%1）").arg(f.system);
        break;
    case Kind::Rs485Refused:
        cause = frmMain::tr("串口 %1 不支持 RS-485 模式（%2）").arg(f.device, f.system);
        break;
    case Kind::RtsRefused:
        cause = frmMain::tr("串口 %1 不能控制 RTS 线（%2），无法切换收发方向").arg(f.device, f.system);
        break;
    case Kind::None:
    case Kind::Settings:
        cause = frmMain::tr("串口不接受所选的线路设置（波特率 %1）").arg(rate);
        break;
    }
    return frmMain::tr("串口打开失败: COM%1").arg(port) + CRLF + cause;
}

// The settings' direction control and USB latency (Config/RS485, ...) for every port the window
// opens from now on. Returns what the settings hold that cannot be used, one sentence each.
QStringList useLineControlSettings()
{
    QMap<QString, QString> refused;
    sio_setLineControl(sio_lineControlFromSettings(&refused));
    return refused.values();
}

} // namespace

void installFontFallback()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QStringList cjk = {QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                             QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                             QStringLiteral("Microsoft YaHei")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), cjk);
}

QString frmMain::makerUrl()
{
    const QString url = QSettings().value(QStringLiteral("Config/MakerUrl")).toString().trimmed();
    return url.isEmpty() ? QStringLiteral("http://www.tavrix.com") : url;
}

frmMain::frmMain(QWidget *parent)
    : QWidget(parent)
    , ui(setUpUi(this))
    , m_monitor(std::make_unique<Monitor>(ui->txtMonitor))
    , m_roundTrip(std::make_unique<RoundTrip>(*m_monitor))
    , oComm(m_roundTrip->oComm)
    , Timer1(m_roundTrip->Timer1)
    , AllowMonitor(m_roundTrip->AllowMonitor)
    , PendingCmd(m_roundTrip->PendingCmd)
    , reply(m_roundTrip->reply)
{
    setWindowTitle(titleText());
    setFixedSize(size());
    ui->txtMonitor->setPlainText(tr("本软件不支持43000波特率\n"));

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Lists that also take typing show "请选择" until an entry is chosen; what is typed is never
    // added as an entry.
    const auto combos = findChildren<QComboBox *>();
    for (QComboBox *combo : combos) {
        if (!combo->isEditable())
            continue;
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (combo->currentIndex() < 0)
            combo->setEditText(combo->placeholderText());
    }

    // The panels that are built and wired but not shown.
    const auto widgets = findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (w->property("hiddenPanel").toBool())
            w->setVisible(false);
    }

    connect(ui->cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui->cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui->Command23, &QPushButton::clicked, m_monitor.get(), &Monitor::clear);
    // The port controls follow the port before any panel hears that it closed.
    connect(m_roundTrip.get(), &RoundTrip::portClosed, this, [this] {
        SetButtonState();
        setLineSettingsEnabled(true);
    });
    m_roundTrip->setStationSource([this] { return ui->Slaveaddr->text(); });

    installPanels(*ui, *m_roundTrip, *m_monitor, *this, m_panels);
    if (SearchFrontEnd *search = findPanel<SearchFrontEnd>())
        connect(search, &SearchFrontEnd::cancelled, this, &frmMain::SetButtonState);
    // A page that takes the line or gives it back changes what the port controls offer.
    connect(m_roundTrip.get(), &RoundTrip::lineUserChanged, this, [this](RoundTrip::LineUser now, RoundTrip::LineUser before) {
        if (now == RoundTrip::LineUser::Page || before == RoundTrip::LineUser::Page)
            SetButtonState();
    });
    Form_Load();
}

void frmMain::attachExtension(std::unique_ptr<WindowExtension> extension)
{
    m_extension = std::move(extension);
    if (ExpertRequested || QSettings().value(QStringLiteral("Config/ExpertView")).toString() == QLatin1String("true"))
        setExpertView(true);
}

QString frmMain::titleText() const
{
    QString host = QUrl(makerUrl()).host();
    if (host.isEmpty())
        host = makerUrl();
    return tr("RV42 调试软件 ") + host.toUpper();
}

void frmMain::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void frmMain::retranslate()
{
    // What the user typed and what the module answered stay; a list that shows its "请选择"
    // shows it in the new language.
    QHash<QLineEdit *, QString> typed;
    const auto edits = findChildren<QLineEdit *>();
    for (QLineEdit *e : edits)
        typed.insert(e, e->text());
    QList<QComboBox *> showingPrompt;
    const auto combos = findChildren<QComboBox *>();
    for (QComboBox *c : combos)
        if (c->isEditable() && c->currentIndex() < 0 && c->currentText() == c->placeholderText())
            showingPrompt.append(c);
    ui->retranslateUi(this);
    for (auto it = typed.cbegin(); it != typed.cend(); ++it)
        if (it.key()->text() != it.value())
            it.key()->setText(it.value());
    for (QComboBox *c : std::as_const(showingPrompt))
        c->setEditText(c->placeholderText());
    setWindowTitle(titleText());
    // A port still marked as not answering carries the mark in the new language.
    for (int i = 0; i < ui->ComboPort->count(); ++i) {
        const int port = ui->ComboPort->itemData(i).toInt();
        if (port > 0 && m_portProbe.answer(port) == PortProbe::NoAnswer) {
            ui->ComboPort->setItemText(i, portEntry(port, PortProbe::NoAnswer));
            ui->ComboPort->setItemData(i, tr("打开时系统或驱动没有应答"), Qt::ToolTipRole);
        }
    }
    if (OutputPanel *output = findPanel<OutputPanel>())
        output->retranslate();
    if (m_extension)
        m_extension->retranslate();
}

bool frmMain::expertView() const { return m_extension && m_extension->isOn(); }

void frmMain::setExpertView(bool on, bool remember)
{
    if (!m_extension)
        return;
    m_extension->setOn(on);
    if (remember)
        QSettings().setValue(QStringLiteral("Config/ExpertView"), on ? QStringLiteral("true") : QStringLiteral("false"));
}

void frmMain::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F12 && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // The pages leave with the view: a page working on the line stops first.
        if (m_extension && pageHasLine()) {
            if (!m_switchAfterPage) {
                m_switchAfterPage = true;
                m_extension->afterLineWork(tr("扩展页面正在使用串口：在其下一次请求时停止，然后切换视图"), false, [this] {
                    m_switchAfterPage = false;
                    setExpertView(!expertView(), true);
                });
            }
            return;
        }
        setExpertView(!expertView(), true);
        return;
    }
    QWidget::keyPressEvent(event);
}

frmMain::~frmMain()
{
    // Unload: close the port, then release the panels and the round trip, whose port object's
    // end stops the polling timer.
    oComm->CloseComm();
    m_extension.reset();
    m_panels.clear();
    m_roundTrip.reset();
    m_monitor.reset();
    delete ui;
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (m_extension && pageHasLine()) {
        // The page's work has the port: it stops at its next request, then the window closes.
        event->ignore();
        if (!m_closeAfterPage) {
            m_closeAfterPage = true;
            m_extension->afterLineWork(tr("扩展页面正在使用串口：在其下一次请求时停止，然后关闭窗口"), false, [this] {
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            });
        }
        return;
    }
    oComm->CloseComm();
    event->accept();
}

void frmMain::Form_Load()
{
    ui->StopBit->setCurrentIndex(0);
    ui->Parity->setCurrentIndex(0);
    SetButtonState();

    useLineControlSettings();
    QSettings settings;
    // Every port is tried at once, off the window's thread: one whose open takes the system
    // seconds, or never comes back, does not hold the window up. Those that answer within a
    // moment are listed now, the others as they answer (portAnswered).
    m_portProbe.start(oComm->PortOpen() ? oComm->CurPort() : 0);
    m_portProbe.wait(PortListWaitMs);
    const QVector<int> ports = m_portProbe.numbers(PortProbe::Opens);
    connect(&m_portProbe, &PortProbe::answered, this, &frmMain::portAnswered);
    if (ports.isEmpty() && m_portProbe.settled()) {
        m_noPortShown = true;
        messages::show(tr("未发现串口!"), QMessageBox::Information, tr("警告"));
    } else {
        ui->ComboPort->clear();
        for (const int port : ports)
            ui->ComboPort->addItem(QStringLiteral("COM%1").arg(port), port);
        const int saved = storedIndex(settings, QStringLiteral("Config/ComPort"));
        ui->ComboPort->setCurrentIndex(saved < ui->ComboPort->count() ? saved : -1);
        if (!m_portProbe.settled())
            connect(&m_portProbe, &PortProbe::settledNow, this, [this] {
                if (ui->ComboPort->count() == 0 && !m_noPortShown) {
                    m_noPortShown = true;
                    messages::show(tr("未发现串口!"), QMessageBox::Information, tr("警告"));
                }
            });
    }
    const int savedRate = storedIndex(settings, QStringLiteral("Config/Baudrate"));
    ui->Combt->setCurrentIndex(savedRate < ui->Combt->count() ? savedRate : 0);
}

QString frmMain::noAnswerMark() { return tr("（未应答）"); }

QString frmMain::portEntry(int port, PortProbe::Answer answer) const
{
    return QStringLiteral("COM%1").arg(port) + (answer == PortProbe::NoAnswer ? noAnswerMark() : QString());
}

void frmMain::portAnswered(int port, PortProbe::Answer answer)
{
    // The entry of the port, where the list has one, and where it belongs in port order.
    int at = -1, before = ui->ComboPort->count();
    for (int i = 0; i < ui->ComboPort->count(); ++i) {
        const int n = ui->ComboPort->itemData(i).toInt();
        if (n == port)
            at = i;
        if (n > port && before == ui->ComboPort->count())
            before = i;
    }
    if (answer == PortProbe::Fails) {
        if (at >= 0)
            ui->ComboPort->removeItem(at);
        return;
    }
    const QString entry = portEntry(port, answer);
    if (at >= 0) {
        ui->ComboPort->setItemText(at, entry);
    } else {
        ui->ComboPort->insertItem(before, entry, port);
        at = before;
    }
    // The list is narrow: a port that does not answer is grey too, and says why when pointed at.
    const bool marked = answer == PortProbe::NoAnswer;
    ui->ComboPort->setItemData(at, marked ? QVariant(QColor(Qt::gray)) : QVariant(), Qt::ForegroundRole);
    ui->ComboPort->setItemData(at, marked ? QVariant(tr("打开时系统或驱动没有应答")) : QVariant(), Qt::ToolTipRole);
}

void frmMain::SetButtonState()
{
    // A page of the expert view that has the port holds it open for the window.
    const bool open = oComm->PortOpen() || pageHasLine();
    ui->ComboPort->setEnabled(!open);
    ui->cmdOpenPort->setEnabled(!open);
    ui->cmdClosePort->setEnabled(open);
    if (m_extension)
        m_extension->portChanged();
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
    if (entry.endsWith(noAnswerMark())) {
        // Its open did not come back when the list tried it: opening it now could hold the
        // window up for as long.
        messages::prompt(tr("%1 在列出串口时打开没有应答（系统或驱动未响应），请选择其他串口").arg(entry.chopped(noAnswerMark().size())));
        return;
    }
    bool ok = false;
    const int port = entry.mid(3).toInt(&ok);
    if (!entry.startsWith(QLatin1String("COM")) || !ok)
        return;
    if (ui->Combt->currentIndex() < 0) {
        messages::prompt(tr("请先选择波特率") + CRLF);
        return;
    }
    const QString rateText = ui->Combt->currentText();
    // Settings changed since the window loaded count from this open on.
    for (const QString &refused : useLineControlSettings())
        m_monitor->append(tr("设置未采用: %1").arg(refused));
    m_roundTrip->openPort(port, rateText.toInt(), ui->StopBit->currentIndex(),
                                             ui->Parity->currentIndex());
    SetButtonState();
    QSettings settings;
    settings.setValue(QStringLiteral("Config/ComPort"), QString::number(ui->ComboPort->currentIndex()));
    settings.setValue(QStringLiteral("Config/Baudrate"), QString::number(ui->Combt->currentIndex()));
    if (oComm->PortOpen()) {
        setLineSettingsEnabled(false);
        const SioOpenNote opened = oComm->TakeOpenNote();
        const port::Facts facts = oComm->Facts();
        if (opened.lowLatency == SioOpenNote::LowLatency::Refused)
            m_monitor->append(tr("串口 %1 未能设置低延迟模式（%2）：USB 转换器每次应答可能多等待其延迟定时器的时间")
                                  .arg(facts.device, opened.lowLatencyWhy));
        if (facts.gateway())
            m_monitor->append(tr("Modbus TCP 网关 %1: 站地址即单元标识，线路设置由网关决定；监视区显示模块所见的 RTU 报文")
                                  .arg(facts.device));
        else if (facts.network())
            m_monitor->append(tr("网络串口 %1: 波特率、停止位和校验由串口服务器决定，此处的设置不起作用")
                                  .arg(facts.device));
        return;
    }
    // A failed open says why and leaves the line settings free to change.
    messages::show(openFailureText(port, oComm->LastFailure(), rateText), QMessageBox::Warning);
}

void frmMain::cmdClosePort_Click()
{
    if (m_extension && pageHasLine()) {
        // 关闭 while a page has the port: its work stops, and the port is closed, not reopened.
        m_extension->afterLineWork(tr("扩展页面正在使用串口：在其下一次请求时停止，然后关闭串口"), true, {});
        return;
    }
    m_roundTrip->closePort();
}
