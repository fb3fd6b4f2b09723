#pragma once
// The expert view's page "测试": a test plan run on the module at the window's port by the same
// job as `rv42ctl test`. The technician chooses the plan, the operator, the record folder and the
// meter, scans or types the module's identity, and starts; each step's row fills with its value
// and limits and turns green, amber or red. Prompts and a meter read by hand come in dialogs.
// At the end a large 合格 / 不合格 and a button that opens the certificate; every run's record
// goes into the folder.

#include "job.h"
#include "linepage.h"
#include "session.h"

#include <functional>
#include <memory>
#include <optional>

class PageHost;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class TestPage : public LinePage
{
    Q_OBJECT
public:
    TestPage(PageHost &host, QWidget *parent = nullptr);
    ~TestPage() override;
    QString title() const override { return tr("测试"); }

    // Columns of the table of steps.
    enum Column { Step, Name, Value, Limits, Result, ColumnCount };

    // The last run's record and where it was kept (empty when it could not be).
    const std::optional<testplan::Record> &lastRecord() const { return m_record; }
    QString recordPath() const { return m_recordPath; }
    QString certificatePath() const { return m_certificatePath; }

    // The controls, for tests and the window's layout.
    QLineEdit *planEdit() const { return m_plan; }
    QLineEdit *operatorEdit() const { return m_operator; }
    QLineEdit *recordEdit() const { return m_recordFolder; }
    QLineEdit *meterEdit() const { return m_meter; }
    QLineEdit *dutEdit() const { return m_dut; }
    QCheckBox *continueBox() const { return m_continue; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *certificateButton() const { return m_openCertificate; }
    QLabel *verdictLabel() const { return m_verdict; }
    QLabel *noteLabel() const { return m_note; }
    QTableWidget *table() const { return m_table; }

    // 开始: reads the plan, the folder, the meter and the identity before anything is sent (a
    // refusal is a prompt box), then borrows the window's port and runs the job on it.
    void start();

signals:
    // A run ended and its record was kept (or could not be).
    void runEnded();

private:
    class Operator;

    void retranslate() override;
    void fontChanged() override;
    void applyVerdictFont();
    QList<QWidget *> settingsControls() const override;
    // The step's name in the window's language where the plan gives it none.
    QString stepName(int index) const;
    void showStep(int index);
    // The width `column` needs for `text` and for its head.
    int columnRoom(int column, const QString &text) const;
    void sizeColumns();
    void showFirstFailure();
    void stepStarted(int index);
    void stepFinished(int index, const testplan::StepRecord &record);
    void ended(const testplan::RunResult &result);
    void showVerdict();
    void workFinished() override;
    void openCertificate();

    QLineEdit *m_plan, *m_operator, *m_recordFolder, *m_meter, *m_dut;
    QPushButton *m_pickPlan, *m_pickFolder, *m_start, *m_stop, *m_openCertificate;
    QCheckBox *m_continue;
    QLabel *m_planLabel, *m_operatorLabel, *m_recordLabel, *m_meterLabel, *m_dutLabel;
    QLabel *m_verdict, *m_note;
    QTableWidget *m_table;
    std::shared_ptr<testplan::Session> m_session; // the run's: its checks, meter, run and record
    std::optional<testplan::Plan> m_planRun;
    QVector<std::optional<testplan::StepRecord>> m_steps; // as they ended
    int m_current = 0;                                   // the step under way, from 1
    std::optional<testplan::Record> m_record;
    std::optional<testplan::RunResult::Cause> m_cause;
    QString m_recordPath, m_certificatePath, m_failure;
    std::shared_ptr<Operator> m_operatorAnswers;
};
