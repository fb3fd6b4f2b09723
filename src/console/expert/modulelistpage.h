#pragma once
// The expert view's page "模块列表": the modules on the open port's line, found by the same scan
// as `rv42ctl scan` (broadcast first), in a table; "选用" makes one the module the window talks
// to, reopening the port at its rate where that differs.

#include "busscan.h"
#include "linepage.h"

class PageHost;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

class ModuleListPage : public LinePage
{
    Q_OBJECT
public:
    ModuleListPage(PageHost &host, QWidget *parent = nullptr);
    ~ModuleListPage() override;

    struct Row
    {
        scan::Module module;
        std::optional<bool> inputs; // whether the module has input channels; unknown when not asked
    };
    const QVector<Row> &rows() const { return m_rows; }

    // The controls, by name, for tests and the window's layout.
    QPushButton *scanButton() const { return m_scan; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *chooseButton() const { return m_choose; }
    QTableWidget *table() const { return m_table; }
    QCheckBox *allRatesBox() const { return m_allRates; }
    QCheckBox *sweepBox() const { return m_sweep; }
    QSpinBox *fromBox() const { return m_from; }
    QSpinBox *toBox() const { return m_to; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *statusLabel() const { return m_status; }
    QString title() const override { return tr("模块列表"); }

    void startScan();
    void chooseRow(int row);
    // The window's port opened or closed: a network port's line has one rate, set in the
    // device server or the gateway, so "所有波特率" has nothing to try there.
    void lineChanged() override;

private:
    void retranslate() override;
    QList<QWidget *> settingsControls() const override { return {m_scan, m_choose}; }
    void workFinished() override;
    void step(const scan::Step &s);
    void addRow(const Row &row);

    QSpinBox *m_from, *m_to;
    QCheckBox *m_allRates, *m_sweep;
    QPushButton *m_scan, *m_stop, *m_choose;
    QProgressBar *m_progress;
    QLabel *m_status;
    QLabel *m_rangeLabel;
    QTableWidget *m_table;
    QVector<Row> m_rows;
    std::unique_ptr<scan::Estimate> m_estimate;
    bool m_lost = false;
};
