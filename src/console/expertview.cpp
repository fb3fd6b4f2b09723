/*
 * Switches the main window between its standard layout and a wider one with tab pages. The first
 * switch on builds the pages; every switch on moves the hidden panels and the search button onto
 * the first tab, noting in m_moved how to put them back when it is switched off. Pages that work
 * on the line go through WindowHost: takePort releases the window's port to the page and locks the
 * port controls, returnPort reopens or closes the port and then runs what waited in
 * m_afterPageWork. RoundTrip::PageRunning tells whether a page has the port, and m_host has to
 * outlive the pages.
 */
#include "expertview.h"

#include "chartpanel.h"
#include "commissionpage.h"
#include "linecontrol.h"
#include "echo.h"
#include "language.h"
#include "messages.h"
#include "modulelistpage.h"
#include "monitor.h"
#include "pagehost.h"
#include "paramtablepage.h"
#include "roundtrip.h"
#include "searchfrontend.h"
#include "testpage.h"
#include "ui_frmMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>

namespace {

// Where the pages stand, right of the standard window's 450 pixels.
constexpr int PagesLeft = 458;
constexpr int Margin = 8;
// The hidden panels stand in two columns beyond the window's edge (from x 616 and from x 928);
// on the page they keep their heights and order, the columns moved to the page's left.
constexpr int SecondColumnFrom = 900;
// Added to a panel's x in setOn: 616 - 608 = 8, so the first column starts at the page's margin.
constexpr int FirstColumnShift = Margin - 616;
// Likewise 928 - 602 = 326 for the second column. build() uses the same shift to work out how wide
// the page must be.
constexpr int SecondColumnShift = 326 - 928;
// The search row under the first column.
const QRect SearchButtonPlace(Margin, 548, 89, 49);
// The offset of 97 is the search button's width of 89 plus a gap of 8, which puts this button at x
// 105.
const QRect StopButtonPlace(Margin + 97, 548, 89, 49);
// Right of them, the line's echo.
const QRect EchoLabelPlace(Margin + 202, 548, 120, 22);
const QRect EchoPlace(Margin + 202, 574, 120, 22);
// Under the monitor, which ends at y 587.
const QRect TimestampPlace(16, 596, 72, 22);
const QRect SaveMonitorPlace(96, 596, 55, 22);
const QRect LanguageLabelPlace(160, 596, 96, 22);
const QRect LanguagePlace(258, 596, 120, 22);

} // namespace

// The window as the pages that work on the line see it (the module list, the parameter table,
// the commissioning): its port, lent to a page for as long as the page works on the line, and
// its station address.
class ExpertView::WindowHost : public PageHost
{
public:
    explicit WindowHost(ExpertView &view) : v(view) {}

    // While a page has the port the window's own port object has released it, so the answer comes
    // from the copy kept in m_lent. Otherwise it is read from the open port, and a closed port
    // gives nullopt.
    std::optional<LineSpec> openLine() const override
    {
        if (v.m_roundTrip.PageRunning)
            return m_lent;
        const cComm &comm = *v.m_roundTrip.oComm;
        if (!comm.PortOpen())
            return std::nullopt;
        return LineSpec{comm.Facts(), comm.Line()};
    }

    std::optional<int> station() const override
    {
        bool ok = false;
        const int address = v.m_ui.Slaveaddr->text().trimmed().toInt(&ok, 10);
        // Accepts one byte's range: " 12 " gives 12, while "300", "-1", an empty field or other
        // text gives nullopt, with no message shown here.
        return ok && address >= 0 && address <= 255 ? std::optional<int>(address) : std::nullopt;
    }

    // Returns true only when the port has been handed over; each refusal comes before any state is
    // changed. A true result has to be matched by returnPort, which unlocks the controls and runs
    // the waiting actions.
    bool takePort(LineWork &work) override
    {
        RoundTrip &rt = v.m_roundTrip;
        if (rt.SearchRunning) {
            messages::prompt(ExpertView::tr("正在自动查找串口，请等查找完成"));
            return false;
        }
        if (rt.PageRunning)
            return false;
        const auto line = openLineOrPrompt();
        if (!line)
            return false;
        // The line is kept before releasePort, because returnPort needs its port, parity and stop
        // bits to open it again.
        m_lent = line;
        m_work = &work;
        m_closeOnReturn = false;
        // The chart is paused while the window still has the port, and its state is kept so that
        // returnPort restarts it only if it was polling.
        m_chartWasPolling = v.m_chart && v.m_chart->polling();
        if (m_chartWasPolling)
            v.m_chart->pause();
        rt.releasePort();
        v.lendControls(true);
        return true;
    }

    // `baud` is the rate to reopen at, which may differ from the lent one after a page has changed
    // a module's rate; port, parity and stop bits stay as lent. A call without a loan does
    // nothing.
    void returnPort(qint32 baud) override
    {
        RoundTrip &rt = v.m_roundTrip;
        if (!rt.PageRunning || !m_lent)
            return;
        const LineSpec lent = *m_lent;
        m_lent.reset();
        m_work = nullptr;
        // The flag is read and cleared in one step, so a close asked for during this loan cannot
        // carry over to the next.
        const bool close = std::exchange(m_closeOnReturn, false);
        if (close) {
            rt.closePort(); // 关闭 was pressed while the page had the port
        } else {
            rt.resumePort({lent.port, {baud, lent.line.parity, lent.line.stopBits}});
            if (!rt.oComm->PortOpen()) {
                v.m_monitor.append(ExpertView::tr("串口 %1 未能重新打开").arg(lent.port.text));
                rt.closePort(); // the window returns to its closed state
            } else {
                if (baud != lent.line.baud) {
                    // The rate box follows the rate now in use. A rate that is not in its list
                    // leaves the box as it was; the monitor line below still names the new rate.
                    const int entry = v.m_ui.Combt->findText(QString::number(baud));
                    if (entry >= 0)
                        v.m_ui.Combt->setCurrentIndex(entry);
                    v.m_monitor.append(ExpertView::tr("串口 %1 已按所选模块的波特率 %2 重新打开").arg(lent.port.text).arg(baud));
                }
                if (m_chartWasPolling)
                    v.m_chart->start();
            }
        }
        v.lendControls(false);
        // What waited for the port (F12, closing the window) runs now that the page let go.
        const auto waiting = std::exchange(v.m_afterPageWork, {});
        // The list was emptied before this loop, so an action that queues another one adds it to
        // the next loan's list and does not change the list being walked.
        for (const auto &then : waiting)
            then();
    }

    // Stops the page's work at its next request; `closePort`: the port is closed, not reopened,
    // when the page gives it back.
    void stopWork(bool closePort)
    {
        // A close request sticks: if 关闭 asks for it and a later stop passes false, the port is
        // still closed on return.
        m_closeOnReturn = m_closeOnReturn || closePort;
        if (m_work)
            m_work->stop();
    }

    void logFrame(bool sent, const QByteArray &frame) override
    {
        if (sent)
            v.m_monitor.sent(frame);
        else
            v.m_monitor.received(frame);
    }

    void setStation(int address) override { v.m_ui.Slaveaddr->setText(QString::number(address)); }

private:
    ExpertView &v;
    std::optional<LineSpec> m_lent; // the window's line while a page has it
    LineWork *m_work = nullptr;     // the page's work that has it
    bool m_closeOnReturn = false;
    bool m_chartWasPolling = false;
};

// Takes the window's present size as the standard one, to which setOn(false) returns, so the
// window must already have its fixed size here. The pages are not built until the first
// setOn(true).
ExpertView::ExpertView(QWidget &window, Ui::frmMain &form, RoundTrip &roundTrip, Monitor &monitor, SearchFrontEnd *search)
    : m_window(window), m_ui(form), m_roundTrip(roundTrip), m_monitor(monitor), m_search(search), m_standardSize(window.size())
{
}

bool ExpertView::pageHasPort() const { return m_roundTrip.PageRunning; }

void ExpertView::stopPageWork(const QString &line, bool closePort)
{
    if (!m_host || !pageHasPort())
        return;
    m_monitor.append(line);
    m_host->stopWork(closePort);
}

void ExpertView::closePortAfterPageWork()
{
    stopPageWork(tr("扩展页面正在使用串口：在其下一次请求时停止，然后关闭串口"), true);
}

// Runs `then` at once when no page has the port. Otherwise it is queued and the page asked to
// stop, and returnPort calls it later, so the caller must not count on it having run when this
// returns.
void ExpertView::afterPageWork(const QString &line, std::function<void()> then)
{
    if (!pageHasPort()) {
        then();
        return;
    }
    // Queued before the stop request, so that work which ends and returns the port within that
    // request still finds it.
    m_afterPageWork.push_back(std::move(then));
    stopPageWork(line, false);
}

// Locks or unlocks the controls that must not be used during a loan, swapping their tool tips for
// the reason and back. The original tips wait in m_tipsBeforeLoan, and a control without an entry
// there is left alone on return.
void ExpertView::lendControls(bool lent)
{
    QList<QWidget *> controls{m_ui.ComboPort, m_ui.cmdOpenPort, m_ui.Command22};
    // The language box exists only after build().
    if (m_language)
        controls.append(m_language);
    const QString why = tr("扩展页面正在使用串口，请等它完成或按“停止”");
    for (QWidget *w : std::as_const(controls)) {
        if (lent) {
            // A second lock without an unlock between must not store the loan's own tip as the
            // original.
            if (!m_tipsBeforeLoan.contains(w))
                m_tipsBeforeLoan.insert(w, w->toolTip());
            w->setEnabled(false);
            w->setToolTip(why);
        } else if (m_tipsBeforeLoan.contains(w)) {
            w->setToolTip(m_tipsBeforeLoan.take(w));
            // The port's own controls follow the port (pageLoanChanged); the others come back.
            if (w != m_ui.ComboPort && w != m_ui.cmdOpenPort)
                w->setEnabled(true);
        }
    }
    emit pageLoanChanged();
}

void ExpertView::portChanged()
{
    if (ModuleListPage *list = moduleList())
        list->lineChanged();
}

// The cast holds because build() is where this pointer is set, and it sets it to a ModuleListPage;
// before that it is null, so callers test the result. The three accessors below work the same way.
ModuleListPage *ExpertView::moduleList() const { return static_cast<ModuleListPage *>(m_moduleList.data()); }

ParamTablePage *ExpertView::parameterTable() const { return static_cast<ParamTablePage *>(m_parameterTable.data()); }

CommissionPage *ExpertView::commissionPage() const { return static_cast<CommissionPage *>(m_commission.data()); }

TestPage *ExpertView::testPage() const { return static_cast<TestPage *>(m_test.data()); }

// The tab widget is a child of the window and would delete the pages only with it, after m_host is
// gone. Deleting them here keeps the reference they were given valid to their end.
ExpertView::~ExpertView()
{
    // The pages talk to the window through m_host: they go first, ending any work on the line.
    delete m_moduleList;
    delete m_parameterTable;
    delete m_commission;
    delete m_test;
}

// Called once, from the first setOn(true). Everything is created with empty texts, which
// retranslate() fills in, and is left hidden for setOn to show.
void ExpertView::build()
{
    m_pages = new QTabWidget(&m_window);
    m_pages->setObjectName(QStringLiteral("expertPages"));
    // The face and size of the window's frames, which the moved controls had there.
    m_pages->setFont(m_ui.Frame1->font());
    m_panelsPage = new QWidget();
    m_panelsPage->setObjectName(QStringLiteral("panelsPage"));
    m_pages->addTab(m_panelsPage, QString());
    m_chart = new ChartPanel(m_roundTrip, m_monitor);
    m_pages->addTab(m_chart, QString());
    m_host = std::make_unique<WindowHost>(*this);
    m_moduleList = new ModuleListPage(*m_host);
    m_pages->addTab(m_moduleList, QString());
    m_parameterTable = new ParamTablePage(*m_host);
    m_pages->addTab(m_parameterTable, QString());
    m_commission = new CommissionPage(*m_host);
    m_pages->addTab(m_commission, QString());
    m_test = new TestPage(*m_host);
    m_pages->addTab(m_test, QString());

    m_stopSearch = new QPushButton(m_panelsPage);
    m_stopSearch->setObjectName(QStringLiteral("cmdStopSearch"));
    m_stopSearch->setGeometry(StopButtonPlace);
    m_stopSearch->setEnabled(false);
    // Without a search front end the stop button stays disabled; with one, it is enabled just
    // while a search runs.
    if (m_search) {
        connect(m_stopSearch, &QPushButton::clicked, m_search, &SearchFrontEnd::cancel);
        connect(m_search, &SearchFrontEnd::runningChanged, m_stopSearch, &QPushButton::setEnabled);
    }

    m_echoLabel = new QLabel(m_panelsPage);
    m_echoLabel->setObjectName(QStringLiteral("lblEcho"));
    m_echoLabel->setGeometry(EchoLabelPlace);
    m_echo = new QComboBox(m_panelsPage);
    m_echo->setObjectName(QStringLiteral("comboEcho"));
    m_echo->setGeometry(EchoPlace);
    // This order must match the item numbers 0, 1 and 2 that retranslate() labels. The choice
    // itself travels as item data, so it does not depend on the language.
    for (const echo::Mode mode : {echo::Mode::Auto, echo::Mode::On, echo::Mode::Off})
        m_echo->addItem(QString(), echo::modeText(mode));
    m_echo->setCurrentIndex(m_echo->findData(echo::modeText(sio_echoMode())));
    // activated comes from the user's choice and not from setCurrentIndex, so setting up the box
    // above stores nothing.
    connect(m_echo, &QComboBox::activated, this, [this] {
        const auto mode = echo::modeFromText(m_echo->currentData().toString());
        if (!mode)
            return;
        sio_setEchoMode(*mode);
        QSettings().setValue(QStringLiteral("Config/Echo"), echo::modeText(*mode));
    });

    m_timestamps = new QCheckBox(&m_window);
    m_timestamps->setObjectName(QStringLiteral("chkTimestamp"));
    m_timestamps->setGeometry(TimestampPlace);
    m_timestamps->setFont(m_ui.Frame1->font());
    m_timestamps->setChecked(m_monitor.timestamps());
    connect(m_timestamps, &QCheckBox::toggled, &m_monitor, &Monitor::setTimestamps);
    m_saveMonitor = new QPushButton(&m_window);
    m_saveMonitor->setObjectName(QStringLiteral("cmdSaveMonitor"));
    m_saveMonitor->setGeometry(SaveMonitorPlace);
    m_saveMonitor->setFont(m_ui.Frame1->font());
    connect(m_saveMonitor, &QPushButton::clicked, this, &ExpertView::saveMonitor);
    // The language's own controls read the same in both languages.
    m_languageLabel = new QLabel(QStringLiteral("语言 / Language"), &m_window);
    m_languageLabel->setObjectName(QStringLiteral("lblLanguage"));
    m_languageLabel->setGeometry(LanguageLabelPlace);
    m_languageLabel->setFont(m_ui.Frame1->font());
    m_language = new QComboBox(&m_window);
    m_language->setObjectName(QStringLiteral("comboLanguage"));
    m_language->setGeometry(LanguagePlace);
    m_language->setFont(m_ui.Frame1->font());
    m_language->addItem(QStringLiteral("中文"), language::name(language::Choice::Chinese));
    m_language->addItem(QStringLiteral("English"), language::name(language::Choice::English));
    m_language->addItem(QStringLiteral("System / 系统"), language::name(language::Choice::System));
    m_language->setCurrentIndex(m_language->findData(language::name(language::configured())));
    connect(m_language, &QComboBox::activated, this, [this] {
        const auto choice = language::parse(m_language->currentData().toString());
        if (!choice)
            return;
        // Stored before it is applied, so the choice is kept for the next start even if the
        // translation cannot be loaded now.
        language::remember(*choice);
        if (!language::apply(*choice))
            messages::show(tr("无法载入英文翻译，窗口保持中文"), QMessageBox::Warning);
    });
    retranslate();

    const int bar = m_pages->tabBar()->sizeHint().height();
    // Width: window x 1228 becomes 626 on the page, plus the margin of 8 gives 634. Height: the
    // search button ends at y 596, so 596 + 1 + 8 = 605. The tab widget gets 4 pixels more each
    // way and the height of its tab bar.
    const QSize page(SecondColumnShift + 1228 + Margin, SearchButtonPlace.bottom() + 1 + Margin);
    m_pages->setGeometry(PagesLeft, Margin, page.width() + 4, page.height() + bar + 4);
    m_pages->hide();
    m_timestamps->hide();
    m_saveMonitor->hide();
    m_languageLabel->hide();
    m_language->hide();
}

// Sets every text that depends on the language, so it can be called again after a change of
// language. Before build() there is nothing to label and it returns.
void ExpertView::retranslate()
{
    if (!m_pages)
        return;
    m_pages->setTabText(m_pages->indexOf(m_panelsPage), tr("扩展面板"));
    m_pages->setTabText(m_pages->indexOf(m_chart), tr("实时曲线"));
    m_pages->setTabText(m_pages->indexOf(m_moduleList), tr("模块列表"));
    m_pages->setTabText(m_pages->indexOf(m_parameterTable), tr("参数表"));
    m_pages->setTabText(m_pages->indexOf(m_commission), tr("新模块编址"));
    m_pages->setTabText(m_pages->indexOf(m_test), tr("测试"));
    m_stopSearch->setText(tr("停止查找"));
    m_stopSearch->setToolTip(tr("在下一次尝试时结束自动查找，串口保持关闭"));
    m_echoLabel->setText(tr("回波"));
    m_echo->setItemText(0, tr("自动"));
    m_echo->setItemText(1, tr("滤除"));
    m_echo->setItemText(2, tr("无回波"));
    const QString echoTip = tr("有的 RS-485 转换器发送时接收器仍打开，所发的请求会先回到电脑。"
                               "自动：由打开串口后的第一次通讯判断；滤除：总是去掉回波；无回波：不作处理");
    m_echoLabel->setToolTip(echoTip);
    m_echo->setToolTip(echoTip);
    m_timestamps->setText(tr("时间戳"));
    m_timestamps->setToolTip(tr("在每条记录前加上时间（时:分:秒.毫秒）"));
    m_saveMonitor->setText(tr("保存"));
    m_saveMonitor->setToolTip(tr("把监视窗口的全部内容保存到文件（UTF-8）"));
}

QList<QWidget *> ExpertView::shownPanels() const
{
    QList<QWidget *> out;
    for (const Moved &m : m_moved)
        if (m.widget)
            out.append(m.widget);
    // The stop button belongs to the panels page and is never moved, so m_moved does not hold it.
    // With the view off the list is empty.
    if (m_stopSearch && m_on)
        out.append(m_stopSearch);
    return out;
}

void ExpertView::setOn(bool on)
{
    if (on == m_on)
        return;
    if (on) {
        if (!m_pages)
            build();
        // The panels that the standard window builds and hides, and the search button that
        // its port frame hides.
        QList<QWidget *> panels;
        // Direct children only: a marked widget inside a panel moves with that panel and must not
        // be taken out of it.
        const auto children = m_window.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget *w : children)
            if (w->property("hiddenPanel").toBool())
                panels.append(w);
        for (QWidget *w : std::as_const(panels)) {
            // Parent, place and visibility are noted before setParent, which changes all three.
            // isVisibleTo gives the widget's own state even while the window itself is not shown
            // yet.
            m_moved.push_back({w, w->parentWidget(), w->geometry(), w->isVisibleTo(w->parentWidget())});
            const QRect g = w->geometry();
            w->setParent(m_panelsPage);
            w->move(g.x() + (g.x() < SecondColumnFrom ? FirstColumnShift : SecondColumnShift), g.y());
            // setParent hides a widget, so it has to be shown again explicitly.
            w->setVisible(true);
        }
        QWidget *search = m_ui.Command1;
        m_moved.push_back({search, search->parentWidget(), search->geometry(), search->isVisibleTo(search->parentWidget())});
        search->setParent(m_panelsPage);
        search->setGeometry(SearchButtonPlace);
        search->setVisible(true);

        m_on = true;
        const QRect pages = m_pages->geometry();
        // The pages end at x 1095, so the window becomes 1095 + 1 + 8 = 1104 wide. Its height is
        // the largest that the standard window, the pages or the row under the monitor need.
        m_window.setFixedSize(pages.right() + 1 + Margin,
                            std::max({m_standardSize.height(), pages.bottom() + 1 + Margin,
                                      SaveMonitorPlace.bottom() + 1 + Margin}));
        m_pages->show();
        m_timestamps->show();
        // Switching off turned the monitor's timestamps off without touching the box, so the box's
        // state is applied again here.
        m_monitor.setTimestamps(m_timestamps->isChecked());
        m_saveMonitor->show();
        m_languageLabel->show();
        m_language->show();
        return;
    }
    m_on = false;
    // Polling stops with the view, as the chart's page is about to be hidden; switching on again
    // does not restart it.
    if (m_chart && m_chart->polling())
        m_chart->pause();
    // Back to the standard window: every moved control where and as it was.
    for (auto it = m_moved.rbegin(); it != m_moved.rend(); ++it) {
        if (!it->widget)
            continue;
        it->widget->setParent(it->parent);
        // The geometry is relative to the parent, so it is set after setParent, and the visibility
        // last because setParent hides the widget.
        it->widget->setGeometry(it->geometry);
        it->widget->setVisible(it->visible);
    }
    m_moved.clear();
    m_pages->hide();
    // The standard window writes its entries as it always did; the box keeps the choice for
    // the next time the expert view is on.
    m_timestamps->hide();
    m_monitor.setTimestamps(false);
    m_saveMonitor->hide();
    m_languageLabel->hide();
    m_language->hide();
    m_window.setFixedSize(m_standardSize);
}

void ExpertView::saveMonitor()
{
    const QString path = messages::pickSaveFile(tr("保存监视内容"), QStringLiteral("rv42-monitor.txt"),
                                                tr("文本 (*.txt)"));
    // An empty path means that no file was chosen, and nothing is written.
    if (path.isEmpty())
        return;
    QString error;
    if (!m_monitor.save(path, &error))
        messages::show(tr("保存失败: %1").arg(error), QMessageBox::Warning);
}
