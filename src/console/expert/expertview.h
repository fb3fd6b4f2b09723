#pragma once
// The expert view of the console: the window grows to the right by its pages, "扩展面板" with
// every panel that the standard window keeps hidden (laid out side by side in two columns,
// with the port search and its "停止查找"), "实时曲线" with the live chart, "模块列表" with the
// modules found on the line, "参数表" with every parameter of the chosen module and "新模块编址"
// for a batch of new modules, "测试" for a test plan, "全厂" for a plant file's lines and a round
// over them, "总线" for a second port that listens to the line; under the monitor, "时间戳", "保存"
// and the language. Off, the window is exactly the standard one again: every moved control goes back to
// its parent, place and visibility. Start-up attaches it to the window as its WindowExtension.

#include "windowextension.h"

#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>

class BusPage;
class ChartPanel;
class CommissionPage;
class LinePage;
class TestPage;
class ModuleListPage;
class Monitor;
class ParamTablePage;
class PlantPage;
class PortLoan;
class RoundTrip;
class SearchFrontEnd;
class frmMain;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;
namespace Ui {
class frmMain;
}

class ExpertView : public WindowExtension
{
    Q_OBJECT
public:
    // The view of `window`, whose controls are `form`; the chart polls through `roundTrip`, the
    // monitor's extras work on `monitor`, and "停止查找" ends the searches of `search` (none
    // without one).
    ExpertView(QWidget &window, Ui::frmMain &form, RoundTrip &roundTrip, Monitor &monitor, SearchFrontEnd *search);
    ~ExpertView() override;

    bool isOn() const override { return m_on; }
    void setOn(bool on) override;

    // Built the first time the view is turned on; null before.
    QTabWidget *pages() const { return m_pages; }
    QWidget *panelsPage() const { return m_panelsPage; }
    ChartPanel *chart() const { return m_chart; }
    ModuleListPage *moduleList() const;
    ParamTablePage *parameterTable() const;
    CommissionPage *commissionPage() const;
    TestPage *testPage() const;
    PlantPage *plantPage() const;
    BusPage *busPage() const { return m_bus; }
    QPushButton *stopSearchButton() const { return m_stopSearch; }
    QComboBox *echoBox() const { return m_echo; }
    QCheckBox *timestampBox() const { return m_timestamps; }
    QPushButton *saveMonitorButton() const { return m_saveMonitor; }
    // "语言 / Language": the window's language, applied at once and remembered; it shows the
    // language the window is in.
    QComboBox *languageBox() const { return m_language; }
    // Writes the view's own captions in the language installed now.
    void retranslate() override;
    // The window's port opened or closed: the pages follow.
    void portChanged() override;

    // The panels shown on the first page, as the tests check their places.
    QList<QWidget *> shownPanels() const;

    // While a page has the window's port, the window's actions on the port wait for it or are
    // disabled: another port and 打开, 复位通信参数 and the language are disabled with a tooltip
    // that says why; 关闭, F12 and closing the window stop the page's work at its next request,
    // say so in the monitor and are carried out once the page has let go of the port (PortLoan).
    void afterLineWork(const QString &line, bool closePort, std::function<void()> then) override;

private:
    void build();
    void saveMonitor();
    void showLanguage();
    // The page of that class, or null.
    template <class Page>
    Page *page() const;

    struct Moved
    {
        QPointer<QWidget> widget;
        QWidget *parent;
        QRect geometry;
        bool visible;
    };

    QWidget &m_window;
    Ui::frmMain &m_ui;
    RoundTrip &m_roundTrip;
    Monitor &m_monitor;
    SearchFrontEnd *m_search;
    bool m_on = false;
    QSize m_standardSize;
    std::vector<Moved> m_moved;
    QTabWidget *m_pages = nullptr;
    QWidget *m_panelsPage = nullptr;
    ChartPanel *m_chart = nullptr;
    std::unique_ptr<PortLoan> m_loan;            // the window's line as the pages see it
    std::vector<QPointer<LinePage>> m_linePages; // in the order of their tabs
    BusPage *m_bus = nullptr; // a tab of m_pages, deleted first with the line pages
    QPushButton *m_stopSearch = nullptr;
    QLabel *m_echoLabel = nullptr;
    QComboBox *m_echo = nullptr; // the line's echo: auto, on, off (the setting Config/Echo)
    QCheckBox *m_timestamps = nullptr;
    QPushButton *m_saveMonitor = nullptr;
    QLabel *m_languageLabel = nullptr;
    QComboBox *m_language = nullptr;
};

// Start-up gives the window its expert view (frmMain::attachExtension).
void attachExpertView(frmMain &form);
// The expert view attached to `form`, or null.
ExpertView *expertOf(const frmMain &form);
