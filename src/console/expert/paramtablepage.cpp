/*
 * Shows the catalogue's parameters in a table, one row each under four section headings, and
 * reads, writes, saves, loads and compares their values. m_rows runs parallel to the table and
 * holds, for each row, the value last read, the word waiting to be written and any refusal; the
 * cells display this. Actions that need the module go through startWork, whose job runs on the
 * work's thread with an open master and posts its results back, where the rows are updated. An
 * edit or a loaded file only sets pending words; writeChanges is what sends them.
 */
#include "paramtablepage.h"

#include "boundedread.h"
#include "messages.h"
#include "pagehost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QColor Refused(255, 190, 190);
const QColor Differs(255, 240, 160);
const QColor Done(200, 240, 200);
const QColor Grey(225, 225, 225);

// The order is that of the sections in the table; retranslate counts heading rows and turns the
// count back into a Section, so both must stay in step.
enum class Section { Link, Output, Input, Range };

// The group decides first, the name's ending only for what is left: an output parameter ending in
// .upper still goes under Output, while an input one goes under Range. A parameter falls into
// exactly one section, so build() gives it one row.
Section sectionOf(const module::Parameter &p)
{
    if (p.group == module::Group::Link || p.group == module::Group::Identity)
        return Section::Link;
    if (p.group == module::Group::Output)
        return Section::Output;
    if (p.name.endsWith(QLatin1String(".upper")) || p.name.endsWith(QLatin1String(".lower"))
        || p.name.endsWith(QLatin1String(".range")))
        return Section::Range;
    return Section::Input;
}

bool isChoice(const module::Parameter &p)
{
    return !p.choices.isEmpty();
}

// Pointers into the catalogue, in its order; they are valid only while its entries stay where they
// are, as are those kept in m_rows.
QVector<const module::Parameter *> everyParameter()
{
    QVector<const module::Parameter *> all;
    for (const module::Parameter &p : module::catalogue())
        all.append(&p);
    return all;
}

} // namespace

ParamTablePage::ParamTablePage(PageHost &host, QWidget *parent) : LinePage(host, parent)
{
    setObjectName(QStringLiteral("paramTablePage"));
    auto *layout = new QGridLayout(this);
    // The module's work on the first row, the files' on the second.
    auto *moduleRow = new QHBoxLayout;
    auto *fileRow = new QHBoxLayout;
    // The object name matters beyond this lambda: button() and retranslate find the button again
    // by it, so a name changed here must change there too.
    const auto addButton = [&](QHBoxLayout *row, const char *name, void (ParamTablePage::*slot)()) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
        return b;
    };
    addButton(moduleRow, "cmdReadAll", &ParamTablePage::readAll);
    addButton(moduleRow, "cmdWriteChanges", &ParamTablePage::writeChanges);
    auto *stop = new QPushButton(this);
    stop->setObjectName(QStringLiteral("cmdStopTable"));
    stop->setEnabled(false);
    connectStop(stop);
    moduleRow->addWidget(stop);
    moduleRow->addStretch();
    addButton(fileRow, "cmdSaveConfig", &ParamTablePage::saveToFile);
    addButton(fileRow, "cmdLoadConfig", &ParamTablePage::loadFromFile);
    addButton(fileRow, "cmdCompareConfig", &ParamTablePage::compareWithFile);
    m_withCalibration = new QCheckBox(this);
    m_withCalibration->setObjectName(QStringLiteral("chkWithCalibration"));
    fileRow->addWidget(m_withCalibration);
    fileRow->addStretch();
    auto *buttons = new QVBoxLayout;
    buttons->addLayout(moduleRow);
    buttons->addLayout(fileRow);
    layout->addLayout(buttons, 0, 0);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("lblTableNote"));
    m_note->setWordWrap(true);
    layout->addWidget(m_note, 1, 0);
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("tblParameters"));
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_table, 2, 0);
    layout->setRowStretch(2, 1);
    // The rows must exist before retranslate walks them, and are built before itemChanged is
    // connected.
    build();

    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!m_filling && item->column() == New)
            newValueEdited(item->row(), item->text());
    });
    retranslate();
}

ParamTablePage::~ParamTablePage() { endWork(); }

// Every push button but the stop, which borrowLine and giveLineBack switch the other way. A button
// added to the page is covered without being listed here.
QList<QWidget *> ParamTablePage::settingsControls() const
{
    QList<QWidget *> controls;
    for (QPushButton *b : findChildren<QPushButton *>())
        if (b->objectName() != QLatin1String("cmdStopTable"))
            controls.append(b);
    return controls;
}

QString ParamTablePage::sectionTitle(int section)
{
    switch (Section(section)) {
    case Section::Link: return tr("通信");
    case Section::Output: return tr("输出");
    case Section::Input: return tr("输入");
    case Section::Range: break;
    }
    return tr("量程");
}

// On channel 2 a name beginning with out gets 输出2 after its caption and other names get CH2;
// channel 0 adds nothing. The catalogue name follows in brackets.
QString ParamTablePage::captionOf(const module::Parameter &p)
{
    QString caption = QCoreApplication::translate("Catalogue", p.caption);
    if (p.channel > 0)
        caption += p.name.startsWith(QLatin1String("out")) ? tr(" 输出%1").arg(p.channel)
                                                            : QStringLiteral(" CH%1").arg(p.channel);
    return QStringLiteral("%1 (%2)").arg(caption, p.name);
}

void ParamTablePage::retranslate()
{
    const QSignalBlocker quiet(m_table); // new texts are no edits
    // The earlier value is put back at the end. The flag silences the lists, whose signals the
    // blocker on the table does not stop.
    const bool filling = std::exchange(m_filling, true);
    button("cmdReadAll")->setText(tr("全部读取"));
    button("cmdWriteChanges")->setText(tr("写入修改"));
    button("cmdWriteChanges")->setToolTip(tr("只写入新值与当前值不同的参数，每项写后读回校验；通信参数最后写入"));
    button("cmdSaveConfig")->setText(tr("保存配置…"));
    button("cmdLoadConfig")->setText(tr("载入配置…"));
    button("cmdCompareConfig")->setText(tr("与文件比较…"));
    button("cmdStopTable")->setText(tr("停止"));
    m_withCalibration->setText(tr("含校准值"));
    m_withCalibration->setToolTip(tr("载入配置时也载入校准值（校准值属于测量它的模块）"));
    m_table->setHorizontalHeaderLabels({tr("参数"), tr("当前值"), tr("新值"), tr("单位"), tr("寄存器"), tr("状态")});
    int section = 0;
    for (int row = 0; row < m_rows.size(); ++row) {
        const RowState &r = m_rows[row];
        // Rows without a parameter are the headings, met in the order of Section, so the counter
        // gives 0 for the first and 3 for the last.
        if (!r.parameter) {
            m_table->item(row, Caption)->setText(sectionTitle(section++));
            continue;
        }
        m_table->item(row, Caption)->setText(captionOf(*r.parameter));
        if (!r.parameter->writable)
            m_table->item(row, New)->setToolTip(tr("只读"));
        if (r.current)
            m_table->item(row, Current)->setText(shownName(module::displayText(*r.parameter, *r.current)));
        if (auto *box = qobject_cast<QComboBox *>(m_table->cellWidget(row, New)))
            for (int i = 0; i < box->count(); ++i)
                if (box->itemData(i).isValid())
                    box->setItemText(i, shownName(box->itemData(i).toString()));
    }
    m_filling = filling;
}

// May run only once: it appends rows, and m_rowOf and the lists keep row numbers that must not
// shift later.
void ParamTablePage::build()
{
    m_filling = true;
    for (const Section section : {Section::Link, Section::Output, Section::Input, Section::Range}) {
        const int header = m_table->rowCount();
        m_table->insertRow(header);
        auto *item = new QTableWidgetItem(sectionTitle(int(section)));
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        item->setFlags(Qt::ItemIsEnabled);
        // A heading has an item in its first column only, spanning the rest, so code that reaches
        // for other cells must first check that the row has a parameter.
        m_table->setItem(header, 0, item);
        m_table->setSpan(header, 0, 1, ColumnCount);
        m_rows.append(RowState{});
        for (const module::Parameter &p : module::catalogue()) {
            if (sectionOf(p) != section)
                continue;
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            // Appended before editorFor(row), which reads the parameter from m_rows.
            m_rows.append(RowState{&p, std::nullopt, std::nullopt, {}});
            m_rowOf.insert(p.name, row);
            const auto fixed = [](const QString &text) {
                auto *i = new QTableWidgetItem(text);
                i->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                return i;
            };
            m_table->setItem(row, Caption, fixed(captionOf(p)));
            m_table->setItem(row, Current, fixed(QString()));
            m_table->setItem(row, Unit, fixed(p.unit));
            // For address 0x2A read by function 3 the text is 0x002a (03); upper case makes it
            // 0X002A (03), and the replacement restores the small x, giving 0x002A (03).
            m_table->setItem(row, Register, fixed(QStringLiteral("0x%1 (%2)")
                                                      .arg(p.address, 4, 16, QLatin1Char('0'))
                                                      .arg(p.readFunction, 2, 16, QLatin1Char('0'))
                                                      .toUpper()
                                                      .replace(QLatin1String("0X"), QLatin1String("0x"))));
            m_table->setItem(row, Status, fixed(QString()));
            // The cell gets an item even where a list will cover it, because setNewText,
            // setPending and the colouring work on the item.
            auto *value = new QTableWidgetItem;
            if (!p.writable) {
                value->setFlags(Qt::ItemIsEnabled);
                value->setBackground(Grey);
                value->setToolTip(tr("只读"));
            }
            m_table->setItem(row, New, value);
            if (p.writable && isChoice(p))
                m_table->setCellWidget(row, New, editorFor(row));
        }
    }
    m_table->resizeColumnsToContents();
    m_filling = false;
}

// Builds the list of values for a parameter with named choices. Choices that cannot be written are
// left out, and a name that occurs twice is entered once, so findData finds one entry for each
// name.
QWidget *ParamTablePage::editorFor(int row)
{
    const module::Parameter &p = *m_rows[row].parameter;
    auto *box = new QComboBox(m_table);
    box->setObjectName(QStringLiteral("new_") + p.name);
    box->addItem(QString()); // no change
    // An entry shows the choice's name in the window's language and holds the module's own
    // name, which is what is written and saved.
    for (const module::Choice &c : p.choices)
        if (c.writable && box->findData(c.name) < 0)
            box->addItem(shownName(c.name), c.name);
    connect(box, &QComboBox::currentIndexChanged, this, [this, row, box] {
        if (!m_filling)
            newValueEdited(row, chosenName(*box));
    });
    return box;
}

QString ParamTablePage::shownName(const QString &name)
{
    // A choice's name is translated under the catalogue; numbers and codes stay as they are.
    return QCoreApplication::translate("Catalogue", name.toUtf8().constData());
}

QString ParamTablePage::chosenName(const QComboBox &box)
{
    const QVariant name = box.currentData();
    return name.isValid() ? name.toString() : box.currentText();
}

// Gives -1 for a name the catalogue lacks. Headings are not entered, so a row found here has a
// parameter.
int ParamTablePage::rowOf(const QString &name) const
{
    return m_rowOf.value(name, -1);
}

const module::Parameter *ParamTablePage::parameterAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].parameter : nullptr;
}

// Does in code what typing or choosing does by hand. For a list the text is sought first as a
// module name, then as a shown one.
void ParamTablePage::setNewText(const QString &name, const QString &text)
{
    const int row = rowOf(name);
    if (row < 0)
        return;
    if (auto *box = qobject_cast<QComboBox *>(m_table->cellWidget(row, New))) {
        int at = box->findData(text);
        if (at < 0)
            at = box->findText(text);
        if (at >= 0) {
            box->setCurrentIndex(at);
            return;
        }
    }
    m_table->item(row, New)->setText(text); // itemChanged checks it
    // A text the list does not offer goes into the covered cell; the check runs directly, because
    // setting a text the item already holds raises no itemChanged.
    if (m_table->cellWidget(row, New))
        newValueEdited(row, text);
}

QString ParamTablePage::newText(const QString &name) const
{
    const int row = rowOf(name);
    if (row < 0)
        return {};
    if (auto *box = qobject_cast<QComboBox *>(m_table->cellWidget(row, New)))
        return chosenName(*box);
    return m_table->item(row, New)->text();
}

QString ParamTablePage::currentText(const QString &name) const
{
    const int row = rowOf(name);
    return row < 0 ? QString() : m_table->item(row, Current)->text();
}

QString ParamTablePage::statusText(const QString &name) const
{
    const int row = rowOf(name);
    return row < 0 ? QString() : m_table->item(row, Status)->text();
}

// The reason is the cell's tooltip and is written for any known name, so it may be non-empty while
// the answer is false, as on a read-only row; an unknown name leaves it alone.
bool ParamTablePage::refused(const QString &name, QString *why) const
{
    const int row = rowOf(name);
    if (row < 0)
        return false;
    if (why)
        *why = m_table->item(row, New)->toolTip();
    return !m_rows[row].refusal.isEmpty();
}

QPushButton *ParamTablePage::button(const char *objectName) const
{
    return findChild<QPushButton *>(QLatin1String(objectName));
}

// Turns the typed or chosen text into a pending word or a refusal, never both. Both are cleared
// first, so blank text, spaces included, leaves the row with nothing to write. The value is
// encoded here, at the edit, so writeChanges finds a ready word.
void ParamTablePage::newValueEdited(int row, const QString &text)
{
    const QSignalBlocker quiet(m_table); // styling a cell is no edit
    RowState &r = m_rows[row];
    QTableWidgetItem *item = m_table->item(row, New);
    r.refusal.clear();
    r.pending.reset();
    item->setToolTip(QString());
    item->setBackground(QBrush());
    if (!text.trimmed().isEmpty()) {
        const module::Encoded e = module::encodeValue(*r.parameter, text);
        if (e.ok()) {
            r.pending = e.word;
        } else {
            // The same words as rv42ctl's refusal.
            r.refusal = module::refusalText(*r.parameter, e.refusal);
            item->setBackground(Refused);
            item->setToolTip(tr("不能写入：%1").arg(r.refusal));
        }
    }
    // A list hides the cell beneath it, so the reason has to be on the list as well.
    if (QWidget *w = m_table->cellWidget(row, New))
        w->setToolTip(item->toolTip());
    highlightDifference(row);
}

// Sets the row's pending word without encoding the text: the word is what gets written, the text
// is for display. The flag stays up while list and cell change, so neither change runs
// newValueEdited and replaces the word.
void ParamTablePage::setPending(int row, std::optional<quint16> word, const QString &text)
{
    m_filling = true;
    RowState &r = m_rows[row];
    if (auto *box = qobject_cast<QComboBox *>(m_table->cellWidget(row, New))) {
        if (box->findData(text) < 0)
            box->addItem(shownName(text), text); // a code the list lacks, as the file holds it
        box->setCurrentIndex(box->findData(text));
    }
    m_table->item(row, New)->setText(text);
    m_table->item(row, New)->setToolTip(QString());
    m_table->item(row, New)->setBackground(QBrush());
    r.pending = word;
    r.refusal.clear();
    m_filling = false;
    highlightDifference(row);
}

void ParamTablePage::highlightDifference(int row)
{
    const QSignalBlocker quiet(m_table); // styling a cell is no edit
    const RowState &r = m_rows[row];
    if (!r.refusal.isEmpty())
        return;
    // A value not read yet has no current word, so a pending one then counts as different: pending
    // 5 against current 5 is plain, against 6 or nothing it is marked.
    const bool differs = r.pending && r.pending != r.current;
    m_table->item(row, New)->setBackground(differs ? QBrush(Differs) : QBrush());
    if (QWidget *w = m_table->cellWidget(row, New)) // a list covers its cell
        w->setStyleSheet(differs ? QStringLiteral("QComboBox { background: %1; }").arg(Differs.name()) : QString());
}

void ParamTablePage::showCurrent(int row, const config::ReadValue &v)
{
    const QSignalBlocker quiet(m_table); // styling a cell is no edit
    RowState &r = m_rows[row];
    if (v.result.ok() && v.word) {
        r.current = v.word;
        m_table->item(row, Current)->setText(shownName(module::displayText(*r.parameter, *v.word)));
        setStatus(row, tr("已读取"));
    } else {
        // The value read earlier stays in its column; only the status tells that this reading
        // failed.
        setStatus(row, tr("读取失败：%1").arg(master::errorText(v.result)), Refused);
    }
    // A new current value can make a pending one equal or different, so the mark is worked out
    // again.
    highlightDifference(row);
}

void ParamTablePage::setStatus(int row, const QString &text, const QColor &colour)
{
    const QSignalBlocker quiet(m_table); // styling a cell is no edit
    QTableWidgetItem *item = m_table->item(row, Status);
    item->setText(text);
    item->setToolTip(text);
    item->setBackground(colour.isValid() ? QBrush(colour) : QBrush());
}

// Common start of the jobs that talk to the module. The checks that can refuse come before the
// line is borrowed, so a refusal has no line to give back, and false means that the job will not
// run.
bool ParamTablePage::startWork(const Job &job)
{
    if (working())
        return false;
    const auto line = host().openLineOrPrompt();
    if (!line)
        return false;
    const auto station = host().station();
    if (!station) {
        messages::prompt(tr("站地址须为 0~255 的整数"));
        return false;
    }
    if (!borrowLine(*line))
        return false;
    const LineSpec lineSpec = *line;
    const quint8 at = quint8(*station);
    // The job gets its own copies of line and station, since the window may change while it runs.
    // The master is destroyed when the job returns, before the line goes back.
    work().start([job, lineSpec, at](LineWork &w) {
        master::RtuMaster m;
        if (!w.open(m, lineSpec).ok()) {
            // The job simply returns; its finish still brings workFinished, which gives the line
            // back.
            w.post([] { messages::prompt(tr("串口打不开")); });
            return;
        }
        job(w, m, lineSpec, at);
    });
    return true;
}

void ParamTablePage::workFinished() { giveLineBack(); }

void ParamTablePage::readAll()
{
    startWork([this](LineWork &w, master::RtuMaster &m, const LineSpec &, quint8 station) {
        const QVector<config::ReadValue> values = config::readParameters(m, station, everyParameter());
        w.post([this, values] {
            for (const config::ReadValue &v : values)
                showCurrent(rowOf(v.parameter->name), v);
            m_table->resizeColumnToContents(Current);
            m_note->setText(tr("已读取 %1 项参数").arg(values.size()));
        });
    });
}

void ParamTablePage::writeChanges()
{
    QVector<config::WriteStep> steps;
    for (int row = 0; row < m_rows.size(); ++row) {
        const RowState &r = m_rows[row];
        if (!r.parameter)
            continue;
        if (!r.refusal.isEmpty()) {
            messages::prompt(tr("有新值不能写入（标红的单元格，原因见提示），未发送任何数据"));
            return;
        }
        // A pending word is included even when it equals the current one shown, which may be out
        // of date; a step whose value the module already holds is reported as Unchanged.
        if (r.pending)
            steps.append(config::WriteStep::of(r.parameter, *r.pending));
    }
    if (steps.isEmpty()) {
        messages::prompt(tr("没有要写入的新值"));
        return;
    }
    config::orderForWriting(steps);
    for (const config::WriteStep &s : std::as_const(steps))
        setStatus(rowOf(s.parameter->name), tr("等待写入"));
    startWork([this, steps](LineWork &w, master::RtuMaster &m, const LineSpec &, quint8 station) mutable {
        // Writing starts only when readBefore reports nothing; otherwise the steps come back as it
        // left them. The callback turns false once a stop is asked for.
        if (!config::readBefore(m, station, steps))
            config::writeSteps(m, station, steps, [&w](int) { return !w.stopping(); });
        w.post([this, steps] {
            bool link = false;
            for (const config::WriteStep &s : steps) {
                const int row = rowOf(s.parameter->name);
                switch (s.status) {
                case config::WriteStep::Written:
                    // The current word is set before the pending one is cleared, so the row's mark
                    // is worked out from the new state.
                    m_rows[row].current = s.target;
                    m_table->item(row, Current)->setText(shownName(module::displayText(*s.parameter, s.target)));
                    setPending(row, std::nullopt, QString());
                    setStatus(row, tr("已写入并校验"), Done);
                    link = link || s.parameter->group == module::Group::Link;
                    break;
                case config::WriteStep::Unchanged:
                    m_rows[row].current = s.target;
                    setPending(row, std::nullopt, QString());
                    setStatus(row, tr("未改变（模块已是此值）"));
                    break;
                case config::WriteStep::Failed:
                    // Failed and untried rows keep their pending word, so the next 写入修改 takes them
                    // up again.
                    setStatus(row, tr("失败：%1").arg(s.why), Refused);
                    break;
                case config::WriteStep::NotTried:
                    setStatus(row, tr("未尝试"), Grey);
                    break;
                }
            }
            m_note->setText(link ? tr("通信参数（停止位、校验、波特率、站地址）在模块重启后生效") : QString());
        });
    });
}

namespace {

// The file dialogs' filter for configuration files.
QString configFilter() { return ParamTablePage::tr("RV42 配置 (*.json)"); }

// Asks for a configuration file (dialog title `caption`) and reads it into `path` and the
// result; nothing when the user cancels, or when the file cannot be read or is no configuration
// (a box says which).
std::optional<config::Backup> pickBackupFile(const QString &caption, QString *path)
{
    *path = messages::pickOpenFile(caption, configFilter());
    if (path->isEmpty())
        return std::nullopt;
    config::ReadFailure failure;
    const auto bytes = config::readWhole(*path, config::FileKind::Configuration, &failure);
    if (!bytes) {
        const QString reason =
            failure.tooLarge ? ParamTablePage::tr("文件大于 %1").arg(config::sizeText(failure.limit)) : failure.reason;
        messages::show(ParamTablePage::tr("不能读取 %1：%2").arg(*path, reason), QMessageBox::Warning);
        return std::nullopt;
    }
    QString why;
    auto backup = config::readBackup(*bytes, &why);
    if (!backup)
        messages::show(ParamTablePage::tr("不是可用的配置文件 %1：%2").arg(*path, why), QMessageBox::Warning);
    return backup;
}

} // namespace

void ParamTablePage::saveToFile()
{
    const QString path = messages::pickSaveFile(tr("保存配置"), QStringLiteral("rv42-config.json"), configFilter());
    if (path.isEmpty())
        return;
    startWork([this, path](LineWork &w, master::RtuMaster &m, const LineSpec &lineSpec, quint8 station) {
        const QVector<config::ReadValue> values = config::readParameters(m, station, everyParameter());
        config::Backup b;
        b.tool = QStringLiteral("rv42-console ") + QCoreApplication::applicationVersion();
        b.portName = lineSpec.port.text;
        b.device = lineSpec.port.device;
        b.line = lineSpec.line;
        b.address = station;
        // One parameter that fails to read prevents the file: why is then set and json stays
        // empty, so the posted part stops before opening the path.
        const config::ReadValue *failed = config::fillBackup(b, values);
        const QString why = failed ? QStringLiteral("%1: %2").arg(failed->parameter->name, master::errorText(failed->result))
                                   : QString();
        const QByteArray json = failed ? QByteArray() : config::writeBackup(b);
        w.post([this, values, path, json, why] {
            for (const config::ReadValue &v : values)
                showCurrent(rowOf(v.parameter->name), v);
            if (!why.isEmpty()) {
                messages::show(tr("读取失败，配置未保存：%1").arg(why), QMessageBox::Warning);
                return;
            }
            // QSaveFile writes to a temporary file and replaces the target on commit, so a short
            // write or a failed commit leaves an existing file as it was.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
                messages::show(tr("保存失败: %1").arg(file.errorString()), QMessageBox::Warning);
                return;
            }
            m_note->setText(tr("配置已保存到 %1").arg(path));
        });
    });
}

// Nothing is sent here: the file's words become pending values for writeChanges. A running job's
// results would change the same rows, hence the check at the top.
void ParamTablePage::loadFromFile()
{
    if (working())
        return;
    QString path;
    const auto backup = pickBackupFile(tr("载入配置"), &path);
    if (!backup)
        return;
    int loaded = 0, differing = 0;
    QStringList left;
    for (const config::BackupEntry &e : backup->entries) {
        if (!e.parameter->writable || !e.raw)
            continue;
        if (e.parameter->calibration && !m_withCalibration->isChecked()) {
            left.append(e.parameter->name);
            continue;
        }
        const int row = rowOf(e.parameter->name);
        setPending(row, e.raw, module::displayText(*e.parameter, *e.raw));
        ++loaded;
        // A parameter not read yet has no current word and so counts as different: with current 5,
        // 6 and none against 5, 5 and 5 in the file, two differ.
        if (m_rows[row].current != e.raw)
            ++differing;
    }
    // One arg call fills all three places, so a %2 inside the path is not taken for a marker.
    QString note = tr("已从 %1 载入 %2 项，其中 %3 项与当前值不同").arg(path, QString::number(loaded), QString::number(differing));
    if (!left.isEmpty())
        note += tr("；未载入校准值 %1（勾选“含校准值”可载入）").arg(left.join(QStringLiteral(", ")));
    m_note->setText(note);
}

void ParamTablePage::compareWithFile()
{
    QString path;
    const auto backup = pickBackupFile(tr("与文件比较"), &path);
    if (!backup)
        return;
    QVector<const module::Parameter *> params;
    for (const config::BackupEntry &e : backup->entries) {
        if (e.parameter->live || !e.raw)
            continue;
        params.append(e.parameter);
    }
    startWork([this, params, backup = *backup, path](LineWork &w, master::RtuMaster &m, const LineSpec &, quint8 station) {
        const QVector<config::ReadValue> values = config::readParameters(m, station, params);
        w.post([this, values, backup, path] {
            int differing = 0;
            for (const config::ReadValue &v : values) {
                const int row = rowOf(v.parameter->name);
                showCurrent(row, v);
                for (const config::BackupEntry &e : backup.entries) {
                    if (e.parameter != v.parameter)
                        continue;
                    // Raw words are compared, not texts, so the language or number format plays no
                    // part. This status replaces the one showCurrent has just set, while a failed
                    // reading keeps its error.
                    if (v.result.ok() && v.word == e.raw) {
                        setStatus(row, tr("与文件相同"));
                    } else if (v.result.ok()) {
                        ++differing;
                        setStatus(row, tr("与文件不同：文件中为 %1").arg(e.value), Differs);
                    }
                }
            }
            m_note->setText(differing == 0 ? tr("模块与 %1 相同").arg(path)
                                           : tr("%1 项与 %2 不同").arg(differing).arg(path));
        });
    });
}
