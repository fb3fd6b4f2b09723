/*
 * Widens the window with tabbed pages and, when turned off, puts the borrowed controls back. The
 * pages are built once, at the first switch to on, and afterwards only shown or hidden, so their
 * contents outlast a switch to off. Each switch to on notes the parent, geometry and visibility of
 * the controls it moves, and the switch to off replays those notes. The line pages and the bus
 * page reach the window's port through one shared loan, which has to exist before them and outlive
 * them.
 */
#include "expertview.h"

#include "buspage.h"
#include "chartpanel.h"
#include "commissionpage.h"
#include "echo.h"
#include "frmmain.h"
#include "language.h"
#include "linecontrol.h"
#include "messages.h"
#include "modulelistpage.h"
#include "monitor.h"
#include "paramtablepage.h"
#include "plantpage.h"
#include "portloan.h"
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
// Comes to -608, so a panel at x 616 lands at x 8.
constexpr int FirstColumnShift = Margin - 616;
// Comes to -602, so a panel at x 928 lands at x 326, right of the first column.
constexpr int SecondColumnShift = 326 - 928;
// The search row under the first column.
const QRect SearchButtonPlace(Margin, 548, 89, 49);
// The search button ends at x 97 (8 + 89), so starting at 105 leaves one margin between the two.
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

// The size is taken here and restored whenever the view goes off, so the window must already have
// its standard size when the view is made. No controls are created yet.
ExpertView::ExpertView(QWidget &window, Ui::frmMain &form, RoundTrip &roundTrip, Monitor &monitor, SearchFrontEnd *search)
    : m_window(window), m_ui(form), m_roundTrip(roundTrip), m_monitor(monitor), m_search(search), m_standardSize(window.size())
{
}

// m_loan is destroyed only after this body has run, whereas the pages belong to the tab widget and
// would otherwise live on with a reference to a loan that is gone. If the view was never turned
// on, the list is empty and m_bus is null, so nothing happens.
ExpertView::~ExpertView()
{
    // The pages talk to the window through the loan: they go first, ending any work on the line.
    for (const QPointer<LinePage> &page : m_linePages) {
        if (page)
            page->endWork();
        delete page;
    }
    delete m_bus; // its reader ends with it
}

void ExpertView::afterLineWork(const QString &line, bool closePort, std::function<void()> then)
{
    // Until the view is first turned on there is no loan and no page that could hold the port, so
    // the action runs at once; an empty function is then skipped.
    if (m_loan) {
        m_loan->afterWork(line, closePort, std::move(then));
    } else if (then) {
        then();
    }
}

void ExpertView::portChanged()
{
    for (const QPointer<LinePage> &page : m_linePages)
        if (page)
            page->lineChanged();
}

// Finds a page by its class rather than its position, so the tabs can be reordered freely. The
// result is null before build(), and a page already destroyed is passed over because the cast of a
// null pointer gives null.
template <class Page>
Page *ExpertView::page() const
{
    for (const QPointer<LinePage> &p : m_linePages)
        if (auto *found = qobject_cast<Page *>(p.data()))
            return found;
    return nullptr;
}

ModuleListPage *ExpertView::moduleList() const { return page<ModuleListPage>(); }

ParamTablePage *ExpertView::parameterTable() const { return page<ParamTablePage>(); }

CommissionPage *ExpertView::commissionPage() const { return page<CommissionPage>(); }

TestPage *ExpertView::testPage() const { return page<TestPage>(); }

PlantPage *ExpertView::plantPage() const { return page<PlantPage>(); }

void attachExpertView(frmMain &form)
{
    form.attachExtension(std::make_unique<ExpertView>(form, *form.ui, form.roundTrip(), form.monitor(),
                                                      form.findPanel<SearchFrontEnd>()));
}

// The cast gives null both for a window without an extension and for one whose extension is of
// another class.
ExpertView *expertOf(const frmMain &form) { return qobject_cast<ExpertView *>(form.extension()); }

// Called once, by setOn(). Tabs and most controls are created without text, since retranslate()
// supplies it both here and at a change of language. Everything is left hidden for setOn() to
// show.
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
    m_loan = std::make_unique<PortLoan>(m_ui, m_roundTrip, m_monitor);
    // The chart pauses while a page has the line and starts again if it polled before.
    connect(m_loan.get(), &PortLoan::lent, m_chart, &ChartPanel::pauseForLoan);
    connect(m_loan.get(), &PortLoan::returned, m_chart, &ChartPanel::resumeAfterLoan);
    // This order is also the order of the tabs. The pages start without a parent; addTab() below
    // makes the tab widget their owner.
    m_linePages = {new ModuleListPage(*m_loan), new ParamTablePage(*m_loan), new CommissionPage(*m_loan),
                   new TestPage(*m_loan), new PlantPage(*m_loan)};
    for (const QPointer<LinePage> &page : m_linePages)
        m_pages->addTab(page, QString());
    m_bus = new BusPage(*m_loan, m_ui.ComboPort->model());
    m_pages->addTab(m_bus, QString());

    m_stopSearch = new QPushButton(m_panelsPage);
    m_stopSearch->setObjectName(QStringLiteral("cmdStopSearch"));
    m_stopSearch->setGeometry(StopButtonPlace);
    m_stopSearch->setEnabled(false);
    // Without a search the button is never connected and stays disabled.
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
    // The mode's text is stored as item data and the caption stays empty. retranslate() sets the
    // captions by index 0, 1 and 2, so the order here must match the order there.
    for (const echo::Mode mode : {echo::Mode::Auto, echo::Mode::On, echo::Mode::Off})
        m_echo->addItem(QString(), echo::modeText(mode));
    m_echo->setCurrentIndex(m_echo->findData(echo::modeText(sio_echoMode())));
    // activated comes only from the user's own choice, so selecting the current mode in code does
    // not write the setting.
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
    // The loan disables the language box while a page has the line.
    m_loan->addLentControl(m_language);
    connect(m_language, &QComboBox::activated, this, [this] {
        const auto choice = language::parse(m_language->currentData().toString());
        if (!choice)
            return;
        // The choice is stored before it is applied, so it is remembered even when the translation
        // fails to load; the box then goes back to the language actually shown.
        language::remember(*choice);
        if (!language::apply(*choice)) {
            showLanguage();
            messages::show(tr("无法载入英文翻译，窗口保持中文"), QMessageBox::Warning);
        }
    });
    // Must come after the controls above: retranslate() tests m_pages but uses the echo, monitor
    // and language controls without a check.
    retranslate();

    const int bar = m_pages->tabBar()->sizeHint().height();
    // Width is -602 + 1228 + 8 = 634 and height is 597 + 8 = 605. QRect::bottom() is the last row
    // inside the rectangle (596), hence the + 1.
    const QSize page(SecondColumnShift + 1228 + Margin, SearchButtonPlace.bottom() + 1 + Margin);
    m_pages->setGeometry(PagesLeft, Margin, page.width() + 4, page.height() + bar + 4);
    m_pages->hide();
    m_timestamps->hide();
    m_saveMonitor->hide();
    m_languageLabel->hide();
    m_language->hide();
}

void ExpertView::showLanguage()
{
    // The language the window shows, which --lang may have chosen apart from the setting.
    m_language->setCurrentIndex(m_language->findData(language::name(language::shown())));
}

void ExpertView::retranslate()
{
    // A change of language before the first switch to on finds nothing to caption; build() will do
    // it later.
    if (!m_pages)
        return;
    showLanguage();
    m_pages->setTabText(m_pages->indexOf(m_panelsPage), tr("扩展面板"));
    m_pages->setTabText(m_pages->indexOf(m_chart), tr("实时曲线"));
    for (const QPointer<LinePage> &page : m_linePages)
        if (page)
            m_pages->setTabText(m_pages->indexOf(page), page->title());
    if (m_bus)
        m_pages->setTabText(m_pages->indexOf(m_bus), m_bus->title());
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

// The list of moved controls is empty while the view is off, so the result is too. The stop button
// is added separately because it is created on the page and never moved.
QList<QWidget *> ExpertView::shownPanels() const
{
    QList<QWidget *> out;
    for (const Moved &m : m_moved)
        if (m.widget)
            out.append(m.widget);
    if (m_stopSearch && m_on)
        out.append(m_stopSearch);
    return out;
}

void ExpertView::setOn(bool on)
{
    // A second switch to on would otherwise record the places on the page as the original ones,
    // and the way back would be lost.
    if (on == m_on)
        return;
    if (on) {
        if (!m_pages)
            build();
        // The panels that the standard window builds and hides, and the search button that
        // its port frame hides.
        QList<QWidget *> panels;
        // Only direct children of the window are looked at, so marked widgets nested inside other
        // frames stay where they are.
        const auto children = m_window.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget *w : children)
            if (w->property("hiddenPanel").toBool())
                panels.append(w);
        for (QWidget *w : std::as_const(panels)) {
            // isVisibleTo() tells whether the panel would show if its parent did, so the note is
            // right even while the window itself is not on screen yet.
            m_moved.push_back({w, w->parentWidget(), w->geometry(), w->isVisibleTo(w->parentWidget())});
            // Read before setParent(), which moves the widget to (0, 0) and hides it; that is also
            // why it is placed and shown again afterwards.
            const QRect g = w->geometry();
            w->setParent(m_panelsPage);
            w->move(g.x() + (g.x() < SecondColumnFrom ? FirstColumnShift : SecondColumnShift), g.y());
            w->setVisible(true);
        }
        // The search button sits in the port frame, so it is handled by name. It gets a fixed
        // place and size instead of a column shift, but its note joins the same list and is undone
        // with the others.
        QWidget *search = m_ui.Command1;
        m_moved.push_back({search, search->parentWidget(), search->geometry(), search->isVisibleTo(search->parentWidget())});
        search->setParent(m_panelsPage);
        search->setGeometry(SearchButtonPlace);
        search->setVisible(true);

        m_on = true;
        const QRect pages = m_pages->geometry();
        // The pages span x 458 to 1096, so the window becomes 1104 wide. The height is the largest
        // of the standard height, the end of the pages plus a margin, and 618 + 8 = 626 for the
        // row under the monitor.
        m_window.setFixedSize(pages.right() + 1 + Margin,
                            std::max({m_standardSize.height(), pages.bottom() + 1 + Margin,
                                      SaveMonitorPlace.bottom() + 1 + Margin}));
        m_pages->show();
        m_timestamps->show();
        // Switching off turned the monitor's timestamps off without touching the box, so its
        // choice is applied again.
        m_monitor.setTimestamps(m_timestamps->isChecked());
        m_saveMonitor->show();
        m_languageLabel->show();
        m_language->show();
        return;
    }
    m_on = false;
    // Hiding the tabs would not stop the chart's polling, so it is paused first.
    if (m_chart && m_chart->polling())
        m_chart->pause();
    // Back to the standard window: every moved control where and as it was.
    for (auto it = m_moved.rbegin(); it != m_moved.rend(); ++it) {
        if (!it->widget)
            continue;
        // The parent comes first, because changing it resets the position and hides the widget;
        // geometry and visibility set earlier would be lost.
        it->widget->setParent(it->parent);
        it->widget->setGeometry(it->geometry);
        it->widget->setVisible(it->visible);
    }
    // Emptied so that the next switch to on takes fresh notes.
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
    // An empty path means no file was chosen, and nothing is written. A successful save gives no
    // message.
    if (path.isEmpty())
        return;
    QString error;
    if (!m_monitor.save(path, &error))
        messages::show(tr("保存失败: %1").arg(error), QMessageBox::Warning);
}
