/*
 * Shows a plant file as a tree of lines and modules, runs a round over the lines, and lists the
 * settings in which the selected module differs from its approved configuration. openPlant reads
 * the file into m_plant; startRound reads it again and shares that plant with the work's job,
 * whose result comes back through m_arrived; workFinished moves it into m_round and redraws. The
 * indexes in a round only fit the plant it was run on, so whenever m_plant is replaced m_round is
 * dropped. shownOf derives a module's state for the tree, the summary and the drift list alike, so
 * the three agree.
 */
#include "plantpage.h"

#include "catalogue.h"
#include "linewords.h"
#include "messages.h"
#include "pagehost.h"
#include "pagewidgets.h"
#include "plantwords.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The settings key of the last plant file that could be read; openPlant writes it and the
// constructor opens that file again.
const QString FileKey = QStringLiteral("Plant/File");

// What the tree says of a module: where the round placed it, and for an expected one whether
// its settings are as approved.
enum class Shown { NotLooked, Expected, Drifted, Unread, Missing, Unexpected, Moved };

// Light enough behind black text on any style; the state's words say the same.
QColor colourOf(Shown s)
{
    // No default case: a compiler that warns about unhandled enumerators then points at this
    // switch, and at the two like it below, when Shown gains a value.
    switch (s) {
    case Shown::NotLooked: break;
    case Shown::Expected: return {200, 240, 200};
    case Shown::Drifted: return {255, 215, 140};
    case Shown::Unread: return {230, 230, 230};
    case Shown::Missing: return {255, 190, 190};
    case Shown::Unexpected: return {225, 205, 250};
    case Shown::Moved: return {190, 220, 255};
    }
    // An invalid colour, which newRow takes as leave the style's own colours.
    return {};
}
const QColor LineDown(255, 190, 190);
const QColor LineCut(255, 235, 170); // stopped or lost during the round

QString shownName(Shown s)
{
    switch (s) {
    case Shown::NotLooked: break;
    case Shown::Expected: return PlantPage::tr("预期");
    case Shown::Drifted: return PlantPage::tr("有偏差");
    case Shown::Unread: return PlantPage::tr("未读取");
    case Shown::Missing: return PlantPage::tr("缺失");
    case Shown::Unexpected: return PlantPage::tr("意外");
    case Shown::Moved: return PlantPage::tr("已移动");
    }
    return {};
}

QString shownMeaning(Shown s)
{
    switch (s) {
    case Shown::NotLooked: break;
    case Shown::Expected: return PlantPage::tr("在厂区文件预期的位置，标识号相符，设置与批准的配置相同");
    case Shown::Drifted: return PlantPage::tr("在预期的位置，但有设置与批准的配置不同");
    case Shown::Unread: return PlantPage::tr("在预期的位置，但其配置未能读取完整");
    case Shown::Missing: return PlantPage::tr("厂区文件预期此模块，本轮未找到");
    case Shown::Unexpected: return PlantPage::tr("厂区文件在此处没有此模块");
    case Shown::Moved: return PlantPage::tr("厂区文件预期此模块在另一处");
    }
    return {};
}

// Null where the module has no place in the file. The pointer leads into `p`, so it must not
// outlive that plant, and `m` must come from a round over the same plant or the indexes point at
// the wrong entry.
const plant::Expected *expectedOf(const plant::Plant &p, const plant::Module &m)
{
    if (m.expectedLine < 0 || m.expected < 0)
        return nullptr;
    return &p.lines[m.expectedLine].modules[m.expected];
}

// Both tests are needed: a round stopped before it reached the configuration leaves no failure but
// no values either, and that must not pass for a module without drift.
bool readWhole(const plant::Module &m)
{
    return !m.readFailure && !m.values.isEmpty();
}

// The order decides: place first, then whether the settings were read, then their comparison. Only
// a module in its expected place gets as far as expectedOf, which is dereferenced unchecked and so
// relies on Place::Expected coming with both indexes set.
Shown shownOf(const plant::Plant &p, const plant::Module &m)
{
    switch (m.place) {
    case plant::Place::Missing: return Shown::Missing;
    case plant::Place::Unexpected: return Shown::Unexpected;
    case plant::Place::Moved: return Shown::Moved;
    case plant::Place::Expected: break;
    }
    if (!readWhole(m))
        return Shown::Unread;
    return plant::drifted(plant::driftOf(*expectedOf(p, m), m)) ? Shown::Drifted : Shown::Expected;
}

// Empty when there is no identity; an identity of 0 still shows as "0".
QString identityText(const std::optional<quint16> &id)
{
    return id ? QString::number(*id) : QString();
}

// Whether the window's port and a line's are one: the same device (as the plant file itself
// tells two lines apart), a serial device also through a link to it.
bool samePort(const port::Facts &a, const port::Facts &b)
{
    // An empty device matches nothing, not even another empty one, so a line without a device is
    // not taken for the window's port.
    if (a.link != b.link || a.device.isEmpty() || b.device.isEmpty())
        return false;
    // A network device is compared as text without regard to case, since it is no path that could
    // be resolved.
    if (a.network())
        return a.device.compare(b.device, Qt::CaseInsensitive) == 0;
    if (a.device == b.device)
        return true;
    // canonicalFilePath follows links but is empty for a path that does not exist. Without the
    // isEmpty test two different absent devices would both give an empty path and count as one.
    const QString ca = QFileInfo(a.device).canonicalFilePath(), cb = QFileInfo(b.device).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

// A parameter as the window names it, with the command line's name.
QString captionOf(const module::Parameter &p)
{
    // The channel is added only above 0: channel 2 gives " 输出2" for a name starting with "out" and
    // " CH2" for another. The former borrows the translation context of ParamTablePage, so that
    // both pages word it alike.
    QString caption = QCoreApplication::translate("Catalogue", p.caption);
    if (p.channel > 0)
        caption += p.name.startsWith(QLatin1String("out")) ? QCoreApplication::translate("ParamTablePage", " 输出%1").arg(p.channel)
                                                            : QStringLiteral(" CH%1").arg(p.channel);
    return QStringLiteral("%1 (%2)").arg(caption, p.name);
}

// A register value as the window shows it: a choice's name in the window's language.
QString valueText(const module::Parameter &p, quint16 word)
{
    // The display text itself is the key for the translation. translate returns its source when it
    // finds no entry, so a plain number passes through unchanged.
    return QCoreApplication::translate("Catalogue", module::displayText(p, word).toUtf8().constData());
}

QString moduleName(const plant::Plant &p, const plant::Module &m)
{
    // The values go into one arg call, which fills the places in a single pass: a line name that
    // itself holds "%2" stays as it is, where chained calls would replace it. The other texts here
    // with names or paths do the same.
    return m.identity ? PlantPage::tr("%1 %2（模块 %3）").arg(p.lines[m.line].name, QString::number(m.address), QString::number(*m.identity))
                      : PlantPage::tr("%1 %2").arg(p.lines[m.line].name, QString::number(m.address));
}

// What explains a module's state, for its row.
QString noteOf(const plant::Plant &p, const plant::Round &r, const plant::Module &m, Shown shown)
{
    // For a missing module this is the line where it was expected, for another the line where it
    // was found. `r` and `p` must belong together, as m.line indexes the lines of both.
    const plant::Line &line = p.lines[m.line];
    switch (shown) {
    case Shown::NotLooked: break;
    case Shown::Expected: return PlantPage::tr("设置与 %1 相同").arg(expectedOf(p, m)->approvedPath);
    case Shown::Drifted: {
        // A setting adds 1 only when it counts and differs: of 12 settings with 10 counted and 3
        // of those different, the result is 3. showDrift applies the same test to its rows, so the
        // note and the table give the same number.
        int differ = 0;
        for (const config::SettingComparison &c : plant::driftOf(*expectedOf(p, m), m))
            differ += c.counted && !c.same;
        return PlantPage::tr("%1 项设置与 %2 不同").arg(QString::number(differ), expectedOf(p, m)->approvedPath);
    }
    case Shown::Unread:
        return m.readFailure ? PlantPage::tr("未能读取配置：%1").arg(requestWords(*m.readFailure))
                             : PlantPage::tr("配置未读取（本轮未完成）");
    case Shown::Missing:
        // A line with trouble of its own explains the missing module better than the module does,
        // so that is said instead.
        return lineTroubleWords(r.lines[m.line], line).isEmpty() ? PlantPage::tr("本轮未找到")
                                                                                : PlantPage::tr("线路断开");
    case Shown::Moved: {
        // The place in the file, not the one where the module answered; a moved module must carry
        // both expected indexes for this.
        const plant::Line &there = p.lines[m.expectedLine];
        return PlantPage::tr("应在 %1 地址 %2").arg(there.name, QString::number(there.modules[m.expected].address));
    }
    case Shown::Unexpected:
        if (!m.identity)
            return PlantPage::tr("未能读取标识号");
        // The most telling reason comes first: an entry for this address that names an identity,
        // then an entry without one, then no entry at all. The second loop is reached only when
        // the first found no identity to name.
        for (const plant::Expected &e : line.modules)
            if (e.address == m.address && e.identity)
                return PlantPage::tr("此处应为模块 %1").arg(*e.identity);
        for (const plant::Expected &e : line.modules)
            if (e.address == m.address)
                return PlantPage::tr("此处预期的模块标识号不同");
        return PlantPage::tr("厂区文件在此处没有模块");
    }
    return {};
}

// With a null parent the row belongs to nobody until the caller adds it to the tree. The black
// text goes with a coloured background only, because a dark style's light text would be hard to
// read on these pale colours.
QTreeWidgetItem *newRow(QTreeWidgetItem *parent, const QStringList &texts, const QColor &colour, const QString &tip = {})
{
    auto *item = new QTreeWidgetItem(parent, texts);
    for (int c = 0; c < PlantPage::ColumnCount; ++c) {
        if (colour.isValid()) {
            item->setBackground(c, colour);
            item->setForeground(c, QColor(Qt::black));
        }
        if (!tip.isEmpty())
            item->setToolTip(c, tip);
    }
    return item;
}

// A module's row stands for this index of the round's modules (or, before a round, of none).
constexpr int ModuleRole = Qt::UserRole;

} // namespace

// The widgets are built without texts and retranslate fills them in, so it has to come after the
// last of them: it ends in showTree and showDrift, which use the tree, the drift table and its
// title.
PlantPage::PlantPage(PageHost &host, QWidget *parent) : LinePage(host, parent)
{
    setObjectName(QStringLiteral("plantPage"));
    auto *layout = new QGridLayout(this);

    auto *fileRow = new QHBoxLayout;
    m_open = new QPushButton(this);
    m_open->setObjectName(QStringLiteral("cmdOpenPlant"));
    m_file = new QLabel(this);
    m_file->setObjectName(QStringLiteral("lblPlantFile"));
    // The label's own width is ignored, so a long path does not force the page to grow wider.
    m_file->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileRow->addWidget(m_open);
    fileRow->addWidget(m_file, 1);
    layout->addLayout(fileRow, 0, 0);

    auto *buttons = new QHBoxLayout;
    m_run = new QPushButton(this);
    m_run->setObjectName(QStringLiteral("cmdRunRound"));
    m_stop = new QPushButton(this);
    m_stop->setObjectName(QStringLiteral("cmdStopRound"));
    m_stop->setEnabled(false);
    m_busy = new QProgressBar(this);
    m_busy->setObjectName(QStringLiteral("roundBusy"));
    // A range of 0 to 1 at value 0 is an idle, empty bar; setBusy switches to 0 to 0, which Qt
    // draws as a running one.
    m_busy->setRange(0, 1);
    m_busy->setValue(0);
    m_busy->setTextVisible(false);
    buttons->addWidget(m_run);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_busy, 1);
    layout->addLayout(buttons, 1, 0);

    m_status = pageNote(this, "lblPlantStatus");
    // Sets the height of m_status, so it can only be called once that label exists.
    fontChanged();
    layout->addWidget(m_status, 2, 0);

    auto *split = new QSplitter(Qt::Vertical, this);
    m_tree = new QTreeWidget(split);
    m_tree->setObjectName(QStringLiteral("treePlant"));
    m_tree->setColumnCount(ColumnCount);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->header()->setStretchLastSection(true);
    auto *drift = new QWidget(split);
    auto *driftLayout = new QVBoxLayout(drift);
    driftLayout->setContentsMargins(0, 4, 0, 0);
    m_driftTitle = pageNote(drift, "lblPlantDrift");
    m_drift = resultTable(drift, "tblPlantDrift", DriftColumnCount);
    // The parameter's caption takes the spare width; the values and the unit their own.
    m_drift->horizontalHeader()->setStretchLastSection(false);
    // This call sets the mode of every column, so the stretch for Parameter has to follow it or it
    // would be overwritten.
    m_drift->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_drift->horizontalHeader()->setSectionResizeMode(Parameter, QHeaderView::Stretch);
    driftLayout->addWidget(m_driftTitle);
    driftLayout->addWidget(m_drift, 1);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 3, 0);
    layout->setRowStretch(3, 1);

    connect(m_open, &QPushButton::clicked, this, &PlantPage::pickPlant);
    connect(m_run, &QPushButton::clicked, this, &PlantPage::startRound);
    connectStop(m_stop);
    // Only the message is added here. It stands until workFinished replaces it, and a click with
    // no round at work leaves the status alone.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (working())
            showStatus([] { return tr("正在停止：各线路在下一次请求时结束……"); });
    });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &PlantPage::showDrift);
    retranslate();

    // Opened without a message box, so a file that has since gone or become unreadable does not
    // hold up the start of the window; the refusal shows in the status line only.
    const QString remembered = QSettings().value(FileKey).toString();
    if (!remembered.isEmpty())
        openPlant(remembered, false);
}

void PlantPage::fontChanged()
{
    // Room for a round's summary, so that the tree does not move when it comes.
    m_status->setMinimumHeight(2 * QFontMetrics(font()).lineSpacing() + 2);
}

// The round's job reads the plant it was given: it ends before the page goes.
PlantPage::~PlantPage() { endWork(); }

// Also run by openPlant and startRound, as it redraws the file's label and the tree along with the
// captions. The status is made anew from its stored function, so it changes language with the
// rest.
void PlantPage::retranslate()
{
    m_open->setText(tr("打开厂区文件…"));
    m_open->setToolTip(tr("厂区文件（rv42ctl inventory 和 drift 所用的 JSON 文件）列出各线路和其上预期的模块"));
    m_run->setText(tr("运行一轮"));
    m_run->setToolTip(tr("同时查看每条线路：找出模块，与厂区文件对照，并读取每个预期模块的设置与批准的配置比较"));
    m_stop->setText(tr("停止"));
    m_stop->setToolTip(tr("各线路在下一次请求时结束，已找到的保留"));
    m_tree->setHeaderLabels({tr("线路 / 地址"), tr("标识号"), tr("波特率"), tr("状态"), tr("说明")});
    // NotLooked is left out, as it has neither a name nor a meaning to show.
    QStringList legend;
    for (Shown s : {Shown::Expected, Shown::Drifted, Shown::Unread, Shown::Missing, Shown::Unexpected, Shown::Moved})
        legend.append(tr("%1：%2").arg(shownName(s), shownMeaning(s)));
    m_tree->headerItem()->setToolTip(State, legend.join(QLatin1Char('\n')));
    m_drift->setHorizontalHeaderLabels({tr("参数"), tr("批准值"), tr("模块值"), tr("单位")});
    m_file->setText(m_path.isEmpty() ? tr("未打开厂区文件")
                                     : tr("厂区 %1：%2").arg(m_plant ? m_plant->name : QString(), QDir::toNativeSeparators(m_path)));
    m_file->setToolTip(m_path);
    if (m_statusText)
        m_status->setText(m_statusText());
    showTree();
}

// Keeps the function and not its text, so that retranslate can call it again. What the function
// needs must be captured by value, since it runs long after the caller has returned.
void PlantPage::showStatus(Text text)
{
    m_statusText = std::move(text);
    m_status->setText(m_statusText());
}

// The box takes its words from the label, which showStatus has just filled, so both say the same.
void PlantPage::showRefusal(const plant::Refusal &refusal, const QString &path, bool box)
{
    const QString shown = QDir::toNativeSeparators(path);
    showStatus([refusal, shown] { return plantFileRefusedWords(shown, refusal); });
    if (box)
        messages::show(m_status->text(), QMessageBox::Warning);
}

void PlantPage::pickPlant()
{
    if (working())
        return;
    // An empty path means that the dialog was cancelled; the plant on show stays.
    const QString path = messages::pickOpenFile(tr("打开厂区文件"), tr("厂区文件 (*.json)"));
    if (!path.isEmpty())
        openPlant(path, true);
}

// Nothing of the page changes until the file has been read, so after a refusal the former plant
// and round are still there. Refused while a round works, because its result will be matched
// against m_plant.
bool PlantPage::openPlant(const QString &path, bool box)
{
    if (working())
        return false;
    plant::Refusal refusal;
    auto read = plant::readPlant(path, &refusal);
    if (!read) {
        showRefusal(refusal, path, box);
        return false;
    }
    m_path = path;
    m_plant = std::make_shared<const plant::Plant>(std::move(*read));
    // The old round's indexes belong to the old plant and could run past the end of the new one's
    // lists.
    m_round.reset();
    QSettings().setValue(FileKey, path);
    // Summed over the lines: two lines with 3 and 5 modules give 8. The status function captures
    // the numbers and so does not depend on m_plant later.
    int expected = 0;
    for (const plant::Line &l : m_plant->lines)
        expected += int(l.modules.size());
    showStatus([lines = int(m_plant->lines.size()), expected] {
        return tr("线路 %1 条，预期模块 %2 个；按“运行一轮”查看").arg(lines).arg(expected);
    });
    retranslate();
    return true;
}

bool PlantPage::startRound()
{
    if (working())
        return false;
    if (m_path.isEmpty()) {
        messages::prompt(tr("请先打开厂区文件"));
        return false;
    }
    // Read again: the file or its approved configurations may have changed since it was opened.
    plant::Refusal refusal;
    auto read = plant::readPlant(m_path, &refusal);
    if (!read) {
        showRefusal(refusal, m_path, true);
        return false;
    }
    // Held by shared pointer because the job, on its own thread, and the page both read it: each
    // keeps it alive, and being const it needs no lock.
    auto shown = std::make_shared<const plant::Plant>(std::move(*read));
    plant::RoundOptions options;
    options.readConfigurations = true;
    // The window's own port is the window's: that line stands down.
    if (const auto open = host().openLine())
        for (int l = 0; l < shown->lines.size(); ++l)
            if (samePort(shown->lines[l].port, open->port))
                options.held.append(l);
    // Cleared before the start, so that workFinished finds either this round's result or nothing,
    // and not that of an earlier one.
    m_arrived.reset();
    // The job works on its captured copies and the stop flag alone. Its result is set through post
    // and not directly, since m_arrived belongs to the page; it has to be there by the time
    // workFinished looks for it.
    const bool started = work().start([this, shown, options](LineWork &w) {
        auto found = std::make_shared<plant::Round>(plant::runRound(*shown, options, w.stopFlag()));
        w.post([this, found] { m_arrived = found; });
    });
    if (!started)
        return false;
    // Taken over only once the work has started: had it not, the former plant and round would
    // still be on show. From here m_plant is the very plant the round's indexes refer to.
    m_plant = shown;
    m_round.reset();
    setBusy(true);
    showStatus([] { return tr("正在运行一轮：每条线路同时查看……"); });
    retranslate();
    return true;
}

// Called in pairs, true from startRound and false from workFinished, so each workStarted is
// followed by its workEnded. The signals go out last, when the controls already have their new
// state.
void PlantPage::setBusy(bool busy)
{
    for (QWidget *w : settingsControls())
        w->setEnabled(!busy);
    m_stop->setEnabled(busy);
    // A round says nothing of how far it is: the bar runs while it works.
    m_busy->setRange(0, busy ? 0 : 1);
    m_busy->setValue(0);
    if (busy)
        emit workStarted();
    else
        emit workEnded();
}

void PlantPage::workFinished()
{
    setBusy(false);
    // No result arrived. m_round was dropped at the start, so the tree goes on showing the file's
    // expected modules without states.
    if (!m_arrived || !m_plant) {
        showStatus([] { return tr("本轮未完成"); });
        return;
    }
    m_round = std::move(*m_arrived);
    m_arrived.reset();
    const plant::Plant &p = *m_plant;
    const plant::Round &r = *m_round;
    // One counter for each value of Shown, indexed by the value: NotLooked is 0 and Moved 6, which
    // makes 7. Moved must stay the last enumerator, or the array becomes too short.
    int counts[int(Shown::Moved) + 1] = {};
    for (const plant::Module &m : r.modules)
        ++counts[int(shownOf(p, m))];
    int down = 0, requests = 0;
    // The round's lines stand in the plant's order, so one index serves both lists.
    for (int l = 0; l < r.lines.size(); ++l) {
        down += !lineTroubleWords(r.lines[l], p.lines[l]).isEmpty();
        requests += r.lines[l].exchanges.requests;
    }
    const bool interrupted = r.interrupted;
    const int lines = int(p.lines.size());
    // Copies the counters and totals, the array included, so the summary can be worded again in
    // another language after this call's variables are gone. Chained arg calls do no harm here, as
    // plain numbers bring in no new "%" places.
    showStatus([=] {
        const QString summary =
            tr("线路 %1 条，其中有问题 %2 条；与批准相同 %3 个，有偏差 %4 个，未读取 %5 个，缺失 %6 个，意外 %7 个，已移动 %8 个；请求 %9 次")
                .arg(lines)
                .arg(down)
                .arg(counts[int(Shown::Expected)])
                .arg(counts[int(Shown::Drifted)])
                .arg(counts[int(Shown::Unread)])
                .arg(counts[int(Shown::Missing)])
                .arg(counts[int(Shown::Unexpected)])
                .arg(counts[int(Shown::Moved)])
                .arg(requests);
        return interrupted ? tr("已停止，本轮不完整：%1").arg(summary) : summary;
    });
    showTree();
}

void PlantPage::showTree()
{
    // The selection is kept across a new language and a new round: a line's row by its index, a
    // module's by its line and address.
    int selectedLine = -1, selectedAddress = -1;
    // Must be read before clear deletes the items. The address is taken back from the row's text;
    // -1 marks a line's own row.
    if (QTreeWidgetItem *current = m_tree->currentItem()) {
        QTreeWidgetItem *top = current->parent() ? current->parent() : current;
        selectedLine = m_tree->indexOfTopLevelItem(top);
        selectedAddress = current->parent() ? current->text(Place).toInt() : -1;
    }
    // clear and setCurrentItem would otherwise set off showDrift on a half-built tree; it is
    // called once at the end instead.
    const QSignalBlocker quiet(m_tree);
    m_tree->clear();
    QTreeWidgetItem *select = nullptr;
    if (m_plant) {
        const plant::Plant &p = *m_plant;
        for (int l = 0; l < p.lines.size(); ++l) {
            const plant::Line &line = p.lines[l];
            QStringList rates;
            for (qint32 rate : line.rates)
                rates.append(QString::number(rate));
            QString state, note = line.port.text;
            QColor colour;
            if (m_round) {
                // The gravest state wins: a line both lost and interrupted shows as 中断. A line in
                // none of these states is 正常, though its note still carries any trouble that
                // lineTroubleWords reports.
                const plant::LineResult &result = m_round->lines[l];
                const QString trouble = lineTroubleWords(result, line);
                if (result.down || result.unreachable) {
                    state = tr("断开");
                    colour = LineDown;
                } else if (result.lost) {
                    state = tr("中断");
                    colour = LineCut;
                } else if (result.interrupted) {
                    state = tr("已停止");
                    colour = LineCut;
                } else {
                    state = tr("正常");
                }
                if (!trouble.isEmpty())
                    note = tr("%1：%2").arg(line.port.text, trouble);
            }
            auto *lineItem = newRow(nullptr, {line.name, QString(), rates.join(QStringLiteral(", ")), state, note}, colour,
                                    colour.isValid() ? note : QString());
            m_tree->addTopLevelItem(lineItem);
            QFont bold = lineItem->font(Place);
            bold.setBold(true);
            lineItem->setFont(Place, bold);
            if (l == selectedLine && selectedAddress < 0)
                select = lineItem;
            // Before a round the rows come from the file alone: no state, no colour, and -1 for
            // the module's index.
            if (!m_round) {
                for (const plant::Expected &e : line.modules) {
                    auto *item = newRow(lineItem, {QString::number(e.address), identityText(e.identity), QString(), QString(),
                                                   tr("批准的配置：%1").arg(e.approvedPath)},
                                        QColor());
                    item->setData(Place, ModuleRole, -1);
                    if (l == selectedLine && e.address == selectedAddress && !select)
                        select = item;
                }
                continue;
            }
            // The round keeps the modules of all lines in one list, so it is gone through for each
            // line. The row stores the index in that list, not its position under the line: the
            // first row of the second line may well carry 5.
            for (int k = 0; k < m_round->modules.size(); ++k) {
                const plant::Module &m = m_round->modules[k];
                if (m.line != l)
                    continue;
                const Shown shown = shownOf(p, m);
                auto *item = newRow(lineItem,
                                    {QString::number(m.address), identityText(m.identity),
                                     m.baud ? QString::number(m.baud) : QString(), shownName(shown),
                                     noteOf(p, *m_round, m, shown)},
                                    colourOf(shown), shownMeaning(shown));
                item->setData(Place, ModuleRole, k);
                // If two rows of a line share an address, the first one takes the selection.
                if (l == selectedLine && m.address == selectedAddress && !select)
                    select = item;
            }
        }
    }
    m_tree->expandAll();
    // The note is the last column and stretches, so only those before it are fitted to their
    // contents.
    for (int c = 0; c < Note; ++c)
        m_tree->resizeColumnToContents(c);
    if (select)
        m_tree->setCurrentItem(select);
    showDrift();
}

void PlantPage::showDrift()
{
    m_drift->setRowCount(0);
    QTreeWidgetItem *item = m_tree->currentItem();
    // The test for a parent matters: a line's row has no ModuleRole, and toInt of the missing
    // value would give 0, the round's first module.
    const int index = item && item->parent() ? item->data(Place, ModuleRole).toInt() : -1;
    if (!m_plant || !m_round) {
        m_driftTitle->setText(m_plant ? tr("运行一轮后，选中模块即列出其设置与批准的配置的不同") : QString());
        return;
    }
    if (index < 0 || index >= m_round->modules.size()) {
        m_driftTitle->setText(tr("选中一个模块，列出其设置与批准的配置的不同"));
        return;
    }
    const plant::Plant &p = *m_plant;
    const plant::Module &m = m_round->modules[index];
    const Shown shown = shownOf(p, m);
    const QString name = moduleName(p, m);
    // Null for a module the file does not place. It is dereferenced only below the switch, which
    // just Expected and Drifted get past, and shownOf has already relied on it for those two.
    const plant::Expected *expected = expectedOf(p, m);
    switch (shown) {
    case Shown::NotLooked: break;
    case Shown::Missing:
        m_driftTitle->setText(tr("%1：%2，没有可比较的设置").arg(name, noteOf(p, *m_round, m, shown)));
        return;
    case Shown::Unexpected:
        m_driftTitle->setText(tr("%1：厂区文件在此处没有此模块，没有批准的配置可比较").arg(name));
        return;
    case Shown::Moved:
        m_driftTitle->setText(tr("%1：%2；只在预期的位置比较设置").arg(name, noteOf(p, *m_round, m, shown)));
        return;
    case Shown::Unread:
        m_driftTitle->setText(tr("%1：%2").arg(name, noteOf(p, *m_round, m, shown)));
        return;
    case Shown::Expected:
    case Shown::Drifted: break;
    }
    const QVector<config::SettingComparison> comparison = plant::driftOf(*expected, m);
    int compared = 0;
    for (const config::SettingComparison &c : comparison) {
        // Counts the settings that took part, same or not; ones that do not count add nothing and
        // get no row.
        compared += c.counted;
        if (!c.counted || c.same)
            continue;
        const module::Parameter &par = *c.parameter;
        // The file's own text is the fallback. Where the approved entry holds a raw word, that is
        // worded by valueText like the module's value, so the two columns can be compared at a
        // glance. Entries are matched by the address of the catalogue's parameter, not by name.
        QString approved = c.fileValue;
        for (const config::BackupEntry &e : expected->approved.entries)
            if (e.parameter == c.parameter && e.raw)
                approved = valueText(par, *e.raw);
        // A setting that could not be read shows the reason in place of a value.
        const QString found = c.found.result.ok() && c.found.word ? valueText(par, *c.found.word)
                                                                  : requestWords(c.found.result);
        const int row = m_drift->rowCount();
        m_drift->insertRow(row);
        m_drift->setItem(row, Parameter, new QTableWidgetItem(captionOf(par)));
        m_drift->setItem(row, Approved, new QTableWidgetItem(approved));
        auto *foundItem = new QTableWidgetItem(found);
        foundItem->setBackground(colourOf(Shown::Drifted));
        foundItem->setForeground(QColor(Qt::black));
        m_drift->setItem(row, Found, foundItem);
        m_drift->setItem(row, Unit, new QTableWidgetItem(par.unit));
    }
    // Each differing setting made one row in a table emptied at the start, so the row count is the
    // number of differences: 3 rows from 40 compared settings reads as 3 of 40.
    m_driftTitle->setText(shown == Shown::Expected
                              ? tr("%1：与批准的配置 %2 相同（比较了 %3 项设置）").arg(name, expected->approvedPath, QString::number(compared))
                              : tr("%1：%2 项设置与批准的配置 %3 不同（共比较 %4 项）")
                                    .arg(name, QString::number(m_drift->rowCount()), expected->approvedPath,
                                         QString::number(compared)));
}
