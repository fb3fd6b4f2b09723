#pragma once
// The expert view's page "全厂": a plant file's lines and the modules expected on them, and a
// round over every line at once (inventory and drift, the same round as `rv42ctl drift`). The
// tree shows each line, and under it each module where the round placed it: expected (as
// approved, or drifted from its approved configuration), missing, unexpected or moved, in words
// and in colour. The selected module's drift is listed below it, setting by setting.
//
// The round opens the plant's ports itself, each on a thread of its own; it never takes the
// window's port: a line on the port the window has open stands down, saying so. The window's
// line is not borrowed, so the window goes on working while a round runs.

#include "linepage.h"
#include "plantfile.h"
#include "round.h"

#include <functional>
#include <memory>

class PageHost;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

class PlantPage : public LinePage
{
    Q_OBJECT
public:
    PlantPage(PageHost &host, QWidget *parent = nullptr);
    ~PlantPage() override;
    QString title() const override { return tr("全厂"); }

    // The tree's columns: a line's name or a module's address, the identity, the rate, the
    // state in words, and what explains it.
    enum Column { Place, Identity, Rate, State, Note, ColumnCount };
    // The drift table's columns.
    enum DriftColumn { Parameter, Approved, Found, Unit, DriftColumnCount };

    // The controls, by name, for tests and the window's layout.
    QPushButton *openButton() const { return m_open; }
    QPushButton *runButton() const { return m_run; }
    QPushButton *stopButton() const { return m_stop; }
    QLabel *fileLabel() const { return m_file; }
    QLabel *statusLabel() const { return m_status; }
    QProgressBar *busyBar() const { return m_busy; }
    QTreeWidget *tree() const { return m_tree; }
    QLabel *driftLabel() const { return m_driftTitle; }
    QTableWidget *driftTable() const { return m_drift; }

    // The plant shown, and the last round's findings over it; null or nothing before.
    const plant::Plant *plantShown() const { return m_plant.get(); }
    const std::optional<plant::Round> &lastRound() const { return m_round; }

    // 打开厂区文件…: the dialog, then the file read and checked whole; a faulty one is refused
    // in a box and in the page's note, and the plant shown stays as it was.
    void pickPlant();
    // Reads the plant file at `path` and shows it; false, with the refusal shown, when it is
    // faulty. `box`: the refusal in a box too (a file the user chose).
    bool openPlant(const QString &path, bool box);
    // 运行一轮: the plant file read again and checked (a fault refused, nothing sent), then one
    // round on a worker thread; false when none started.
    bool startRound();

private:
    using Text = std::function<QString()>;
    void retranslate() override;
    void fontChanged() override;
    QList<QWidget *> settingsControls() const override { return {m_open, m_run}; }
    void workFinished() override;
    void showStatus(Text text);
    void showRefusal(const plant::Refusal &refusal, const QString &path, bool box);
    // Builds the tree from the plant and the last round, keeping the selection.
    void showTree();
    void showDrift();
    void setBusy(bool busy);

    QPushButton *m_open, *m_run, *m_stop;
    QLabel *m_file, *m_status, *m_driftTitle;
    QProgressBar *m_busy;
    QTreeWidget *m_tree;
    QTableWidget *m_drift;
    QString m_path;                             // the plant file shown
    std::shared_ptr<const plant::Plant> m_plant; // as last read
    std::optional<plant::Round> m_round;        // the last round over m_plant
    std::shared_ptr<plant::Round> m_arrived;    // the running round's findings, once it returned
    Text m_statusText;
    bool m_statusIsFault = false;
};
