#pragma once
// The expert view's page "参数表": every parameter of the catalogue for the chosen module in one
// table, read at once through the RTU master, changed values written and proved, and the module's
// configuration saved to, loaded from and compared with the backup files of rv42ctl.

#include "backupfile.h"
#include "linepage.h"
#include "writeplan.h"

#include <QHash>

class PageHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

class ParamTablePage : public LinePage
{
    Q_OBJECT
public:
    ParamTablePage(PageHost &host, QWidget *parent = nullptr);
    ~ParamTablePage() override;
    QString title() const override { return tr("参数表"); }

    // Columns of the table.
    enum Column { Caption, Current, New, Unit, Register, Status, ColumnCount };

    // The table row of a parameter; -1 for none.
    int rowOf(const QString &name) const;
    const module::Parameter *parameterAt(int row) const;
    // Types `text` into a row's 新值 as a user would (a choice by its name; empty for no change).
    void setNewText(const QString &name, const QString &text);
    QString newText(const QString &name) const;
    QString currentText(const QString &name) const;
    QString statusText(const QString &name) const;
    // Whether the row's 新值 was refused, and why (the tooltip).
    bool refused(const QString &name, QString *why = nullptr) const;

    QTableWidget *table() const { return m_table; }
    QPushButton *button(const char *objectName) const;
    QCheckBox *calibrationBox() const { return m_withCalibration; }
    QLabel *noteLabel() const { return m_note; }

    void readAll();
    void writeChanges();
    void saveToFile();
    void loadFromFile();
    void compareWithFile();

private:
    // Writes the page's captions, the table's headings and its lists in the language installed
    // now; statuses and notes keep the language they were written in until they are written again.
    void retranslate() override;
    // Every button but 停止.
    QList<QWidget *> settingsControls() const override;
    void workFinished() override;
    static QString sectionTitle(int section);
    static QString captionOf(const module::Parameter &p);
    struct RowState
    {
        const module::Parameter *parameter = nullptr;
        std::optional<quint16> current;
        std::optional<quint16> pending; // the word 新值 stands for
        QString refusal;
    };

    void build();
    QWidget *editorFor(int row);
    // A choice's name as the window shows it, and the name a list's entry stands for.
    static QString shownName(const QString &name);
    static QString chosenName(const QComboBox &box);
    void newValueEdited(int row, const QString &text);
    void setPending(int row, std::optional<quint16> word, const QString &text);
    void showCurrent(int row, const config::ReadValue &v);
    void setStatus(int row, const QString &text, const QColor &colour = QColor());
    void highlightDifference(int row);
    // Takes the port from the window and runs `job` on the work's thread with a master open on
    // it, for the station in 站地址; false when it could not start.
    using Job = std::function<void(LineWork &, master::RtuMaster &, const LineSpec &, quint8 station)>;
    bool startWork(const Job &job);

    QTableWidget *m_table = nullptr;
    QCheckBox *m_withCalibration = nullptr;
    QLabel *m_note = nullptr;
    QVector<RowState> m_rows; // by table row; group headers have no parameter
    QHash<QString, int> m_rowOf;
    bool m_filling = false;
};
