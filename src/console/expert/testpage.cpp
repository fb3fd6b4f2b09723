/*
 * Runs a test plan against the module on the window's line and shows its steps, verdict and files.
 * start() checks the settings through a testplan::Session, borrows the line and starts a job on
 * another thread; the job touches no widget but posts stepStarted, stepFinished and ended back to
 * the window's thread, and its questions come the same way through Operator. The page's m_steps,
 * m_record and m_failure are what showStep and showVerdict draw from, so they are set before
 * either is called. workFinished gives the line back and readies the page for the next module.
 */
#include "testpage.h"

#include "catalogue.h"
#include "language.h"
#include "messages.h"
#include "pagehost.h"
#include "pagewidgets.h"
#include "report.h"
#include "testwords.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QSysInfo>
#include <QTableWidget>

#include <condition_variable>
#include <mutex>

namespace {

constexpr int PickButtonWidth = 28;

// Background of a step's row by its outcome.
QColor outcomeColour(testplan::Outcome o)
{
    // Fail and Error share one colour; Aborted and Skipped leave the switch for the grey below.
    switch (o) {
    case testplan::Outcome::Pass: return QColor(0xC8, 0xF0, 0xC8);
    case testplan::Outcome::Marginal: return QColor(0xFF, 0xE0, 0x90);
    case testplan::Outcome::Fail:
    case testplan::Outcome::Error: return QColor(0xF4, 0xB0, 0xB0);
    case testplan::Outcome::Aborted:
    case testplan::Outcome::Skipped: break;
    }
    return QColor(0xE0, 0xE0, 0xE0);
}

QString outcomeText(testplan::Outcome o)
{
    switch (o) {
    case testplan::Outcome::Pass: return TestPage::tr("合格");
    case testplan::Outcome::Marginal: return TestPage::tr("临界");
    case testplan::Outcome::Fail: return TestPage::tr("不合格");
    case testplan::Outcome::Error: return TestPage::tr("错误");
    case testplan::Outcome::Aborted: return TestPage::tr("已中止");
    case testplan::Outcome::Skipped: break;
    }
    return TestPage::tr("未进行");
}

QString unitSuffix(const QString &unit)
{
    // A plain count is shown as a bare number, like a value without a unit.
    return unit.isEmpty() || unit == QLatin1String("count") ? QString() : QStringLiteral(" ") + unit;
}

// What a step's row shows of its measurements: the one that decided its outcome (the first
// that did not pass, else the last), and how many there were.
const testplan::Measurement *shownMeasurement(const testplan::StepRecord &r)
{
    // The pointer returned leads into r.measurements, so it is good only while that record exists
    // unchanged; it is null for a step that measured nothing.
    for (const testplan::Measurement &m : r.measurements)
        if (m.outcome == testplan::Outcome::Fail || m.outcome == testplan::Outcome::Marginal)
            return &m;
    return r.measurements.isEmpty() ? nullptr : &r.measurements.constLast();
}

QString limitsText(const testplan::Measurement &m)
{
    const QString unit = unitSuffix(m.unit);
    // With both limits the unit stands once, after the upper one; with one limit a sign tells
    // which side it bounds. A measurement without limits gives an empty text.
    if (m.low && m.high)
        return QStringLiteral("%1 … %2%3").arg(testplan::numberText(*m.low), testplan::numberText(*m.high), unit);
    if (m.low)
        return QStringLiteral("≥ %1%2").arg(testplan::numberText(*m.low), unit);
    if (m.high)
        return QStringLiteral("≤ %1%2").arg(testplan::numberText(*m.high), unit);
    return {};
}

} // namespace

// The operator's answers for the job, which asks on its own thread: the question goes to the
// window's thread as a dialog, and the job waits for the answer, or for its stop.
class TestPage::Operator final : public testplan::Operator
{
public:
    // The flag belongs to the page's work and is only watched here, so it must outlive the job
    // that asks.
    Operator(TestPage *page, const std::atomic<bool> *stop) : m_page(page), m_stop(stop) {}

    bool confirm(const QString &text) override
    {
        // Page and step are copied for the question because it runs later on the window's thread,
        // when the page may be gone or the job may have stopped waiting. The stop answers false,
        // that is, not confirmed.
        const QPointer<TestPage> page = m_page;
        const int step = m_step;
        return ask<bool>(false, [page, text, step] {
            return messages::confirm(page ? TestPage::tr("测试步骤 %1").arg(step) : QString(), text);
        });
    }

    // The text passed in is not used: the dialog names the step by its number and the page's own
    // name for it. No value comes back when the run is stopped or the page is gone, so a caller
    // must not take that for a reading of 0.
    std::optional<double> reading(const QString &, const QString &unit) override
    {
        const QPointer<TestPage> page = m_page;
        const int step = m_step;
        return ask<std::optional<double>>(std::nullopt, [page, unit, step]() -> std::optional<double> {
            if (!page)
                return std::nullopt;
            return messages::askNumber(TestPage::tr("基准表读数"), TestPage::tr("步骤 %1「%2」：请输入基准表的读数（%3）")
                                                                        .arg(step)
                                                                        .arg(page->stepName(step), unit));
        });
    }

    void setStep(int step) { m_step = step; }

private:
    // Sends the question to the window's thread and blocks the caller until it is answered or the
    // stop is set, which returns `otherwise`. It must be called from the job's thread: on the
    // window's own thread the wait would keep the event loop from ever running the question.
    template <typename T>
    T ask(T otherwise, std::function<T()> question)
    {
        struct Answer
        {
            std::mutex lock;
            std::condition_variable ready;
            std::optional<T> value;
        };
        // Shared by this call and the queued question, so that a dialog answered after the stop
        // still writes into live memory once ask() has returned.
        auto answer = std::make_shared<Answer>();
        // The page is the context object, so a question still queued when the page is destroyed is
        // dropped with it and does not run.
        QMetaObject::invokeMethod(
            m_page,
            [answer, question] {
                // The dialog runs before the lock is taken. Were the lock held while it is open,
                // the waiting thread could not get it back after its timeout, and a stop would go
                // unseen until the operator answered.
                const T value = question();
                std::lock_guard<std::mutex> hold(answer->lock);
                answer->value = value;
                answer->ready.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> hold(answer->lock);
        // The stop (停止, or the window taking its port back) ends the wait; the question left
        // open is answered into nothing.
        while (!answer->value) {
            // Tested after value, so an answer that has already arrived wins over a stop set at
            // the same moment.
            if (m_stop && m_stop->load())
                return otherwise;
            // Nothing notifies the condition when the stop is set, hence the timeout: the flag is
            // looked at again about every 50 ms, while an answer wakes the wait at once. The
            // enclosing loop also takes care of spurious wakes.
            answer->ready.wait_for(hold, std::chrono::milliseconds(50));
        }
        return *answer->value;
    }

    QPointer<TestPage> m_page;
    const std::atomic<bool> *m_stop;
    std::atomic<int> m_step{0};
};

TestPage::TestPage(PageHost &host, QWidget *parent) : LinePage(host, parent)
{
    setObjectName(QStringLiteral("testPage"));
    auto *layout = new QGridLayout(this);
    const QSettings settings;

    auto *fields = new QGridLayout;
    // Makes one row of label, field and, where `pick` is given, a button, and stores them in the
    // members passed by reference. The key is where the last run's entry is read from the
    // settings; with an empty key the field starts blank.
    const auto fileRow = [&](int row, QLabel *&label, QLineEdit *&edit, const char *name, QPushButton **pick,
                             const char *pickName, const QString &key) {
        label = new QLabel(this);
        edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty())
            edit->setText(settings.value(key).toString());
        fields->addWidget(label, row, 0);
        fields->addWidget(edit, row, 1);
        if (pick) {
            *pick = new QPushButton(QStringLiteral("…"), this);
            (*pick)->setObjectName(QString::fromLatin1(pickName));
            (*pick)->setFixedWidth(PickButtonWidth);
            fields->addWidget(*pick, row, 2);
        }
    };
    fileRow(0, m_planLabel, m_plan, "txtTestPlan", &m_pickPlan, "cmdPickTestPlan", QStringLiteral("Test/Plan"));
    fileRow(1, m_recordLabel, m_recordFolder, "txtTestRecord", &m_pickFolder, "cmdPickTestRecord", QStringLiteral("Test/Record"));
    fileRow(2, m_meterLabel, m_meter, "txtTestMeter", nullptr, nullptr, QStringLiteral("Test/Meter"));
    fileRow(3, m_operatorLabel, m_operator, "txtTestOperator", nullptr, nullptr, QStringLiteral("Test/Operator"));
    // No key: the identity belongs to one module, so it is neither remembered nor restored.
    fileRow(4, m_dutLabel, m_dut, "txtTestDut", nullptr, nullptr, QString());
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields, 0, 0);

    auto *buttons = new QHBoxLayout;
    m_continue = new QCheckBox(this);
    m_continue->setObjectName(QStringLiteral("chkTestContinue"));
    m_start = new QPushButton(this);
    m_start->setObjectName(QStringLiteral("cmdStartTest"));
    m_stop = new QPushButton(this);
    m_stop->setObjectName(QStringLiteral("cmdStopTest"));
    m_stop->setEnabled(false);
    m_openCertificate = new QPushButton(this);
    m_openCertificate->setObjectName(QStringLiteral("cmdOpenCertificate"));
    m_openCertificate->setEnabled(false);
    buttons->addWidget(m_continue);
    buttons->addSpacing(12);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addStretch();
    buttons->addWidget(m_openCertificate);
    layout->addLayout(buttons, 1, 0);

    m_verdict = new QLabel(this);
    m_verdict->setObjectName(QStringLiteral("lblTestVerdict"));
    m_verdict->setAlignment(Qt::AlignCenter);
    // Ignored lets the layout make the label narrower than its text, so the large face cannot
    // force the page to grow in width.
    m_verdict->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_verdict, 2, 0);
    m_note = pageNote(this, "lblTestNote");
    layout->addWidget(m_note, 3, 0);

    m_table = resultTable(this, "tblTestSteps", ColumnCount);
    // The step's name takes the spare width; the number, the value, the limits and the result
    // keep widths that fit what they show, set before the rows fill.
    QHeaderView *head = m_table->horizontalHeader();
    head->setStretchLastSection(false);
    head->setSectionResizeMode(QHeaderView::Interactive);
    head->setSectionResizeMode(Step, QHeaderView::Fixed);
    head->setSectionResizeMode(Name, QHeaderView::Stretch);
    layout->addWidget(m_table, 4, 0);
    layout->setRowStretch(4, 1);

    connect(m_pickPlan, &QPushButton::clicked, this, [this] {
        const QString path = messages::pickOpenFile(tr("选择测试计划"), tr("测试计划 (*.json)"));
        if (!path.isEmpty())
            m_plan->setText(path);
    });
    connect(m_pickFolder, &QPushButton::clicked, this, [this] {
        const QString path = messages::pickFolder(tr("选择记录目录"));
        if (!path.isEmpty())
            m_recordFolder->setText(path);
    });
    // A barcode scanner types the identity and Enter: the run starts.
    connect(m_dut, &QLineEdit::returnPressed, this, &TestPage::start);
    connect(m_start, &QPushButton::clicked, this, &TestPage::start);
    connectStop(m_stop);
    connect(m_openCertificate, &QPushButton::clicked, this, &TestPage::openCertificate);
    // The controls are built without texts and get them here, once they all exist: retranslate
    // also writes the table's headers and calls sizeColumns and showVerdict, which use the table,
    // the verdict and the note.
    retranslate();
    applyVerdictFont();
}

// The job first, before anything else of the page goes.
TestPage::~TestPage() { endWork(); }

void TestPage::fontChanged()
{
    applyVerdictFont();
    // The widths are worked out from font metrics, so they go stale when the font changes.
    sizeColumns();
}

void TestPage::applyVerdictFont()
{
    setLargeFace(m_verdict, this, 28, 1, 8);
}

QList<QWidget *> TestPage::settingsControls() const
{
    return {m_plan, m_pickPlan, m_recordFolder, m_pickFolder, m_meter, m_operator, m_dut, m_continue, m_start};
}

void TestPage::retranslate()
{
    m_planLabel->setText(tr("测试计划"));
    m_plan->setToolTip(tr("测试计划文件（JSON），rv42ctl test 使用的同一文件"));
    m_pickPlan->setToolTip(tr("选择测试计划"));
    m_recordLabel->setText(tr("记录目录"));
    m_recordFolder->setToolTip(tr("每次测试的记录（以模块标识号和时间命名）、证书和索引 records.csv 保存在此目录"));
    m_pickFolder->setToolTip(tr("选择记录目录"));
    m_meterLabel->setText(tr("基准表"));
    m_meter->setPlaceholderText(tr("scpi://主机[:5025]、serial:COM4,9600 或 manual（手动输入读数）；不用时空白"));
    m_meter->setToolTip(tr("测量模块输出的基准万用表：网络 SCPI、串口 SCPI，或由操作员读表后输入"));
    m_operatorLabel->setText(tr("操作员"));
    m_dutLabel->setText(tr("模块标识号"));
    m_dut->setPlaceholderText(tr("可用条码枪扫描；空白则不核对"));
    m_dut->setToolTip(tr("被测模块应有的标识号；不符时在写入任何数据之前结束测试（错误）"));
    m_continue->setText(tr("失败后继续"));
    m_continue->setToolTip(tr("某一步不合格时继续进行后面的步骤（出错或停止时仍然结束）"));
    m_start->setText(tr("开始"));
    m_start->setToolTip(tr("检查测试计划和设置后开始测试"));
    m_stop->setText(tr("停止"));
    m_stop->setToolTip(tr("在下一次请求时结束测试，输出恢复原值，记录照常保存"));
    m_openCertificate->setText(tr("打开证书"));
    m_openCertificate->setToolTip(tr("在浏览器中打开本次测试的证书（可打印）"));
    m_table->setHorizontalHeaderLabels({tr("步骤"), tr("名称"), tr("测量值"), tr("限值"), tr("结果")});
    // After the headers, because columnRoom measures their texts as well; the other order would
    // size the columns for the previous language.
    sizeColumns();
    // The rows hold translated outcomes, counts and details, so they are written again from the
    // stored records.
    for (int i = 1; i <= m_table->rowCount(); ++i)
        showStep(i);
    showVerdict();
}

// The width in pixels that a column needs to show `text` whole: the larger of the cell's need and
// the header's, each measured in its own font. With a focus margin of 2 the cell adds 2 * (2 + 1)
// + 8 = 14 pixels to its text.
int TestPage::columnRoom(int column, const QString &text) const
{
    // A cell's text is drawn inside the focus frame's margins and a few pixels of its own.
    const int cellMargin = 2 * (m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1) + 8;
    int room = m_table->fontMetrics().horizontalAdvance(text) + cellMargin;
    if (const QTableWidgetItem *head = m_table->horizontalHeaderItem(column)) {
        const QHeaderView *header = m_table->horizontalHeader();
        const int headMargin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 8;
        room = std::max(room, header->fontMetrics().horizontalAdvance(head->text()) + headMargin);
    }
    return room;
}

// Sets the four columns other than Name, which takes what is left. Calling it again also undoes
// any widening showStep did for longer texts, so start() calls it before the new rows are filled.
void TestPage::sizeColumns()
{
    // The widest text of the kind each column shows: a plan of up to 999 steps, a reading of eight
    // digits with its unit and its count, limits of eight digits, the longest outcome.
    QString widestResult = tr("进行中…");
    // The longest outcome is found by measuring and not by counting characters, as it depends on
    // the language shown and on the font.
    for (const testplan::Outcome o : {testplan::Outcome::Pass, testplan::Outcome::Marginal, testplan::Outcome::Fail,
                                      testplan::Outcome::Error, testplan::Outcome::Aborted, testplan::Outcome::Skipped})
        if (m_table->fontMetrics().horizontalAdvance(outcomeText(o)) > m_table->fontMetrics().horizontalAdvance(widestResult))
            widestResult = outcomeText(o);
    m_table->setColumnWidth(Step, columnRoom(Step, QStringLiteral("999")));
    m_table->setColumnWidth(Value, columnRoom(Value, QStringLiteral("-1234.5678 mA") + tr("（共 %1 项）").arg(99)));
    m_table->setColumnWidth(Limits, columnRoom(Limits, QStringLiteral("-1234.5678 … -1234.5678 mA")));
    m_table->setColumnWidth(Result, columnRoom(Result, widestResult));
}

// Steps are counted from 1, as in the plan's events, while the list starts at 0. Before a first
// run, or for an index outside the plan, the name is empty.
QString TestPage::stepName(int index) const
{
    if (!m_planRun || index < 1 || index > m_planRun->steps.size())
        return {};
    // The plan's own name stands as the plan gives it; the others are named as the certificate
    // names their kind.
    return stepNameWords(m_planRun->steps[index - 1]);
}

// Draws one row afresh from the page's state, so it can be called at any time and as often as
// needed. An index without a row is ignored: step 1 is row 0, and index 0, which m_current holds
// when no step runs, would be row -1.
void TestPage::showStep(int index)
{
    const int row = index - 1;
    if (row < 0 || row >= m_table->rowCount())
        return;
    const auto cell = [this, row](int column, const QString &text) {
        auto *item = m_table->item(row, column);
        // Items are made the first time a row is drawn and reused afterwards; the table owns them.
        if (!item) {
            item = new QTableWidgetItem;
            m_table->setItem(row, column, item);
        }
        item->setText(text);
        return item;
    };
    cell(Step, QString::number(index));
    cell(Name, stepName(index));
    // value() gives an empty optional for a row beyond the list, and the const reference keeps the
    // returned temporary alive to the end of the method.
    const std::optional<testplan::StepRecord> &r = m_steps.value(row);
    QString value, limits, result;
    if (r) {
        if (const testplan::Measurement *m = shownMeasurement(*r)) {
            // A measurement without a value leaves the number blank, but the count is still added:
            // a step of three measurements ends in “（共 3 项）” either way.
            value = m->value ? testplan::numberText(*m->value) + unitSuffix(m->unit) : QString();
            if (r->measurements.size() > 1)
                value += tr("（共 %1 项）").arg(r->measurements.size());
            limits = limitsText(*m);
        }
        result = outcomeText(r->outcome);
    } else if (index == m_current && working()) {
        // Shown for the current step until its record arrives. When the work has ended, working()
        // or the reset of m_current keeps a step without a record from still reading as in
        // progress.
        result = tr("进行中…");
    }
    cell(Value, value);
    cell(Limits, limits);
    cell(Result, result);
    // A text wider than its kind's widest widens its column, which never narrows during a run.
    for (const auto &[column, text] : {std::pair{int(Value), value}, std::pair{int(Limits), limits}})
        if (columnRoom(column, text) > m_table->columnWidth(column))
            m_table->setColumnWidth(column, columnRoom(column, text));
    // White is set too when there is no record: the items stay in the table from one run to the
    // next and would otherwise keep the last run's colour and tooltip.
    const QColor colour = r ? outcomeColour(r->outcome) : QColor(Qt::white);
    for (int c = 0; c < ColumnCount; ++c) {
        m_table->item(row, c)->setBackground(colour);
        // What the step did, in the window's words (the record keeps its English beside the facts).
        m_table->item(row, c)->setToolTip(r ? stepDetailWords(*r) : QString());
    }
}

// Refusals come first and the line is borrowed last, so a run that cannot start leaves the port
// with the window and the last results on the page. After that the page's state is reset, the rows
// are drawn and the job starts.
void TestPage::start()
{
    if (working())
        return;
    const auto line = host().openLineOrPrompt();
    if (!line)
        return;
    // The checks before anything is sent are the session's, as rv42ctl test makes them; the
    // station's 1 to 247 is the page's own, after them.
    const auto station = host().station();
    testplan::SessionRequest request;
    request.planPath = m_plan->text().trimmed();
    request.recordFolder = m_recordFolder->text().trimmed();
    request.expectedIdentity = m_dut->text().trimmed();
    if (const QString meter = m_meter->text().trimmed(); !meter.isEmpty())
        request.meter = meter;
    // The session needs a station before the page has judged it, so an unusable one is replaced by
    // 1 for the checks. That 1 is not sent to: with 250 in the field the session is prepared with
    // 1, and the test below refuses 250 before the line is borrowed.
    request.station = station && *station >= 1 && *station <= 247 ? quint8(*station) : 1;
    request.operatorName = m_operator->text().trimmed();
    request.stationName = QSysInfo::machineHostName();
    request.software = QStringLiteral("rv42-console ") + QCoreApplication::applicationVersion();
    request.continueOnFailure = m_continue->isChecked();
    // Shared with the job: a session moves and does not copy, and the job's work is copied.
    auto session = std::make_shared<testplan::Session>(testplan::Session::prepare(request));
    if (!session->ok()) {
        messages::prompt(testRefusalWords(session->refusal()));
        return;
    }
    if (!station || *station < 1 || *station > 247) {
        messages::prompt(tr("站地址须为 1 到 247 的整数"));
        return;
    }
    if (!borrowLine(*line))
        return;
    // Stored once the line is borrowed, so entries that were refused do not replace those of the
    // last run that started.
    QSettings settings;
    settings.setValue(QStringLiteral("Test/Plan"), m_plan->text().trimmed());
    settings.setValue(QStringLiteral("Test/Record"), request.recordFolder);
    settings.setValue(QStringLiteral("Test/Meter"), request.meter.value_or(QString()));
    settings.setValue(QStringLiteral("Test/Operator"), m_operator->text().trimmed());

    // Kept beyond the job, because ended() needs the same session to save the record.
    m_session = session;
    m_planRun = session->plan();
    const testplan::Plan &plan = *m_planRun;
    m_steps = QVector<std::optional<testplan::StepRecord>>(plan.steps.size());
    m_current = 0;
    m_record.reset();
    m_cause.reset();
    m_recordPath.clear();
    m_certificatePath.clear();
    m_failure.clear();
    // The row count comes before showStep, which ignores steps without a row, and after the
    // resets, so that no row is drawn from the last run's records.
    m_table->setRowCount(int(plan.steps.size()));
    sizeColumns();
    for (int i = 1; i <= plan.steps.size(); ++i)
        showStep(i);
    m_openCertificate->setEnabled(false);

    session->setPort(line->port.text, line->port.device);
    // Held by the page and by the job's copy, so it lives as long as either needs it.
    m_operatorAnswers = std::make_shared<Operator>(this, work().stopFlag());
    // This runs on the work's thread. It captures the line and the session by value, since start()
    // returns while it runs, and uses `this` only inside posted calls, which run on the window's
    // thread.
    work().start([this, session, lineSpec = *line, op = m_operatorAnswers](LineWork &w) {
        testplan::RunResult result;
        master::RtuMaster m;
        if (!w.open(m, lineSpec).ok()) {
            // m_failure is set before ended() is called, as that is how ended() tells a job that
            // never ran from one with a result. The failure is copied out now because `m` is gone
            // by the time the post runs.
            w.post([this, failure = m.failure()] {
                m_failure = tr("串口未能打开（%1）").arg(failure.system.isEmpty() ? failure.device : failure.system);
                ended({});
            });
            return;
        }
        // The meter is opened after the module's port and before any step, so a meter that cannot
        // be used ends the job with no step run; the port must then be closed here.
        if (QString why; !session->openMeter(*op, &why)) {
            m.close();
            w.post([this, why] {
                m_failure = tr("基准表不能用：%1").arg(why);
                ended({});
            });
            return;
        }
        // Called on the job's thread from within run(). Holding `w` by reference is sound because
        // run() returns before the job does.
        const auto observe = [this, &w, op](const testplan::Event &e) {
            if (e.kind == testplan::Event::StepStarted) {
                // Set directly and not posted, so a question asked by this step already carries
                // its number.
                op->setStep(e.index);
                w.post([this, index = e.index] { stepStarted(index); });
            } else if (e.kind == testplan::Event::StepFinished) {
                // The record is copied, since the posted call runs later, when the event and what
                // it points to may be gone.
                w.post([this, index = e.index, record = *e.record] { stepFinished(index, record); });
            }
        };
        result = session->run(m, *op, w.stopFlag(), observe);
        // Closed before the result is posted, so the port is free by the time the page gives the
        // line back and the window reopens it.
        m.close();
        w.post([this, result] { ended(result); });
    });
    // Running now: the large face says so (测试中…) until the verdict.
    showVerdict();
}

void TestPage::stepStarted(int index)
{
    // Before showStep, which compares the index with m_current to decide whether the row reads as
    // in progress.
    m_current = index;
    showStep(index);
    if (auto *item = m_table->item(index - 1, Step))
        m_table->scrollToItem(item);
}

void TestPage::stepFinished(int index, const testplan::StepRecord &record)
{
    // The record is stored first, as showStep takes the row's result and colour from m_steps and
    // not from its argument.
    if (index >= 1 && index <= m_steps.size())
        m_steps[index - 1] = record;
    showStep(index);
}

void TestPage::ended(const testplan::RunResult &result)
{
    // start() cleared m_failure, so a text here means that the port or the meter did not open. The
    // result is then empty: there is nothing to save, and m_record stays unset so that the verdict
    // reads as not started.
    if (!m_failure.isEmpty()) {
        showVerdict();
        return;
    }
    m_record = result.record;
    m_cause = result.cause;
    // The final records replace those that came by event, so a step for which no finish was
    // reported still gets its row. An index outside the plan is passed over.
    for (const testplan::StepRecord &r : result.record.steps)
        if (r.index >= 1 && r.index <= m_steps.size())
            m_steps[r.index - 1] = r;
    for (int i = 1; i <= m_table->rowCount(); ++i)
        showStep(i);
    // The record, then the JUnit XML and the certificate in the window's language, made from the
    // record file beside it, as rv42ctl report makes them.
    const auto kept =
        m_session->keep(result.record, language::englishShown() ? testplan::Language::English : testplan::Language::Chinese);
    // Saving can fail in two ways. Without a record file there is no certificate either; with a
    // record but a report error, the record's path is still shown beside the error. The run's
    // verdict changes in neither case, as showVerdict looks at m_record before m_failure.
    if (!kept.record) {
        m_failure = tr("记录未能保存：%1").arg(kept.recordError);
    } else {
        m_recordPath = *kept.record;
        if (!kept.reportError.isEmpty())
            m_failure = tr("证书未能保存：%1").arg(kept.reportError);
        m_certificatePath = kept.certificate();
    }
    m_openCertificate->setEnabled(!m_certificatePath.isEmpty());
    showVerdict();
    // The note above the table has its lines now; the table has its height before it scrolls.
    layout()->activate();
    showFirstFailure();
    // Emitted last, so a listener finds the verdict, the paths and the table already in their
    // final state.
    emit runEnded();
}

void TestPage::showFirstFailure()
{
    // The table followed the steps down; at the end it shows the first step that did not pass
    // (failed, in error, where the run stopped), with as many steps above it as fit, or the top.
    m_table->scrollToTop();
    for (int row = 0; row < m_steps.size(); ++row) {
        const std::optional<testplan::StepRecord> &r = m_steps[row];
        if (r && (r->outcome == testplan::Outcome::Fail || r->outcome == testplan::Outcome::Error
                  || r->outcome == testplan::Outcome::Aborted)) {
            // EnsureVisible scrolls no further than needed, and the table is at its top by now, so
            // a row further down comes to rest at the lower edge with the steps before it in view.
            if (QTableWidgetItem *item = m_table->item(row, Step))
                m_table->scrollToItem(item, QAbstractItemView::EnsureVisible);
            return;
        }
    }
}

// The order of the tests decides what is shown: a result comes first, then a failure, then a job
// still running. So a passed run whose certificate could not be saved still reads 合格, with the
// error in the note. Before the first run none applies and the label is empty.
void TestPage::showVerdict()
{
    QString verdict, colour;
    if (m_record) {
        switch (m_record->outcome) {
        case testplan::RunOutcome::Pass: verdict = tr("合格"); colour = QStringLiteral("#1a7f1a"); break;
        case testplan::RunOutcome::Fail: verdict = tr("不合格"); colour = QStringLiteral("#c00000"); break;
        case testplan::RunOutcome::Error: verdict = tr("错误"); colour = QStringLiteral("#c00000"); break;
        case testplan::RunOutcome::Aborted: verdict = tr("已中止"); colour = QStringLiteral("#806000"); break;
        }
    } else if (!m_failure.isEmpty()) {
        verdict = tr("未能开始");
        colour = QStringLiteral("#806000");
    } else if (working()) {
        verdict = tr("测试中…");
        colour = QStringLiteral("#000000");
    }
    m_verdict->setText(verdict);
    // An empty style sheet takes the last verdict's colour away again.
    m_verdict->setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: %1").arg(colour));
    QStringList note;
    if (m_record) {
        // Tests whether an identity was read and not its value, so a module with identity 0 still
        // counts as having answered.
        note.append(m_record->identity ? tr("模块 %1，地址 %2").arg(*m_record->identity).arg(m_record->address)
                                       : tr("地址 %1 上的模块未应答").arg(m_record->address));
        // Every setting the run could not put back as found, and why the run is not 合格, in the
        // window's words.
        if (const QString notBack = notPutBackWords(*m_record); !notBack.isEmpty())
            note.append(notBack);
        if (const QString why = runDetailsWords(*m_record); !why.isEmpty())
            note.append(tr("原因：%1").arg(why));
        if (!m_recordPath.isEmpty())
            note.append(tr("记录文件：%1").arg(QDir::toNativeSeparators(m_recordPath)));
    }
    // Added whether or not there is a record, since a failure to save comes with one and a failure
    // to open without.
    if (!m_failure.isEmpty())
        note.append(m_failure);
    m_note->setText(note.join(QLatin1Char('\n')));
}

void TestPage::workFinished()
{
    giveLineBack();
    m_current = 0;
    // Neither a record nor a failure means the job ended without ended() having run, so the page
    // says so and does not go on looking as if nothing had been started.
    if (!m_record && m_failure.isEmpty())
        m_failure = tr("测试未完成");
    showVerdict();
    // Left empty and focused for the next module: a scanner then types into a blank field, and its
    // Enter starts the next run through returnPressed.
    m_dut->clear();
    m_dut->setFocus();
}

void TestPage::openCertificate()
{
    if (!m_certificatePath.isEmpty())
        messages::openFile(m_certificatePath);
}
