#pragma once
// The expert view's page "新模块编址": new modules connected one after another at the window's
// port are each given the next free address of a range, the line's rate, parity and stop bits
// and, where one is chosen, a configuration file's settings, by the same job as
// `rv42ctl commission`. A large status line tells the technician what to do next, a table lists
// the modules done, and each gets a row in the record file, when one is named.

#include "commission.h"
#include "linepage.h"

#include <functional>
#include <memory>

class PageHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class CommissionPage : public LinePage
{
    Q_OBJECT
public:
    CommissionPage(PageHost &host, QWidget *parent = nullptr);
    ~CommissionPage() override;
    QString title() const override { return tr("新模块编址"); }

    // Columns of the table of modules done.
    enum Column { Time, Identity, Address, Result, Detail, ColumnCount };

    // The modules handled since 开始, as their rows went into the record.
    const QVector<commission::Row> &rows() const { return m_rows; }

    // The controls, by name, for tests and the window's layout.
    QSpinBox *fromBox() const { return m_from; }
    QSpinBox *toBox() const { return m_to; }
    QComboBox *rateBox() const { return m_rate; }
    QComboBox *parityBox() const { return m_parity; }
    QComboBox *stopBitsBox() const { return m_stopBits; }
    QLineEdit *configEdit() const { return m_config; }
    QPushButton *configButton() const { return m_pickConfig; }
    QCheckBox *calibrationBox() const { return m_withCalibration; }
    QLineEdit *recordEdit() const { return m_record; }
    QPushButton *recordButton() const { return m_pickRecord; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *stopButton() const { return m_stop; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *noteLabel() const { return m_note; }
    QTableWidget *table() const { return m_table; }

    // 开始: checks the settings, the configuration file and the record before anything is sent
    // (a refusal is a prompt box), then borrows the window's port and runs the job on it.
    void start();
    // "…" beside the configuration: a file that is no configuration of rv42ctl is refused.
    void pickConfiguration();
    void pickRecord();

signals:
    // The status line was written (every text it shows, in order, also those that pass quickly).
    void statusShown(const QString &text);

private:
    // Writes the page's captions, the table's headings and results, the status line and the
    // note in the language installed now.
    void retranslate() override;
    void fontChanged() override { applyStatusFont(); }
    using Text = std::function<QString()>;
    void showStatus(Text text);
    void showNote(Text text);
    // Adds `more` to the note, after `separator` where the note has a text already.
    void addNote(Text more, const QString &separator = QStringLiteral("\n"));
    void applyStatusFont();
    // What 开始 reads, disabled while the job runs.
    QList<QWidget *> settingsControls() const override;
    void onEvent(const commission::Event &e, const std::optional<commission::Row> &row);
    void addRow(const commission::Row &row, const commission::Outcome &outcome);
    // The row's result and what became of the module, in the language installed now.
    void showResult(int row);
    void ended(const commission::Summary &summary);
    void workFinished() override;

    QSpinBox *m_from, *m_to;
    QComboBox *m_rate, *m_parity, *m_stopBits;
    QLineEdit *m_config, *m_record;
    QPushButton *m_pickConfig, *m_pickRecord;
    QCheckBox *m_withCalibration;
    QPushButton *m_start, *m_stop;
    QLabel *m_status, *m_note;
    QLabel *m_rangeLabel, *m_rateLabel, *m_parityLabel, *m_stopBitsLabel, *m_configLabel, *m_recordLabel;
    QTableWidget *m_table;
    QVector<commission::Row> m_rows;
    QVector<commission::Outcome> m_outcomes; // what became of each, shown in the window's language
    Text m_statusText, m_noteText;
    Text m_lastResult; // the last module's result, shown above the request for the next one
};
