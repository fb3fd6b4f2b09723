/*
 * Gives new modules their address and line settings one after another and shows what became of
 * each. start() checks the entries, borrows the line and runs the job as the page's work; the
 * job's events are posted to onEvent(), which updates the status line, the note and the table, and
 * its summary goes to ended(). workFinished() then gives the line back. The texts on show are kept
 * as functions rather than strings, so that retranslate() can build them again in another
 * language. The rows and outcomes behind the table are kept for the same reason.
 */
#include "commissionpage.h"

#include "catalogue.h"
#include "commissionwords.h"
#include "linewords.h"
#include "messages.h"
#include "pagehost.h"
#include "pagewidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace {

const QColor Good(200, 240, 200);
const QColor Bad(255, 190, 190);
const QColor Unsure(255, 235, 170); // restarted, not seen at its new address yet

// A value without a return of its own leaves the switch and gets the red of a failure;
// resultName() treats it the same way, so colour and word agree.
QColor resultColour(commission::Row::Result result)
{
    switch (result) {
    case commission::Row::Result::Ok: return Good;
    case commission::Row::Result::Unverified: return Unsure;
    case commission::Row::Result::Failed: break;
    }
    return Bad;
}

QString resultName(commission::Row::Result result)
{
    switch (result) {
    case commission::Row::Result::Ok: return CommissionPage::tr("成功");
    case commission::Row::Result::Unverified: return CommissionPage::tr("未确认");
    case commission::Row::Result::Failed: break;
    }
    return CommissionPage::tr("失败");
}

// The width of the "…" buttons beside the file names.
constexpr int PickButtonWidth = 28;

// The number is also the row in the parity box and the parity that start() passes to the job, so
// the three must keep the same order: 0 none, 1 odd, 2 even. Any other value reads as none.
QString parityName(int parity)
{
    switch (parity) {
    case 1: return CommissionPage::tr("奇校验");
    case 2: return CommissionPage::tr("偶校验");
    }
    return CommissionPage::tr("无校验");
}

QString lineText(const master::LineSettings &line)
{
    return CommissionPage::tr("%1 bit/s，%2，%3 位停止位").arg(line.baud).arg(parityName(line.parity)).arg(line.stopBits);
}

// What became of a module, in the window's language: the same facts as the record's detail.
QString outcomeText(const commission::Outcome &o)
{
    using Step = commission::Outcome::Step;
    using Failure = commission::Outcome::Failure;
    using Left = commission::Outcome::Left;
    // A negative configurationWritten leaves the configuration out of the sentence, while 0 still
    // reports that 0 settings were written.
    if (o.ok()) {
        const QString done = CommissionPage::tr("已写入通讯参数并重启，在地址 %1（%2 bit/s）应答").arg(o.address).arg(o.line.baud);
        return o.configurationWritten < 0 ? done
                                          : CommissionPage::tr("已写入配置中的 %1 项设置，%2").arg(o.configurationWritten).arg(done);
    }
    // The failure text grows outwards: the cause, then the parameter's name before it, then the
    // step, and at the end where the module is now. A link setting P that failed reads
    // "通讯参数：P：<cause>；模块仍在出厂地址 …".
    QString what;
    switch (o.failure) {
    case Failure::None:
    case Failure::Request:
        // readBack tells a failed write from a write that went through but could not be read back;
        // in the second case the module may already hold the new value.
        what = o.readBack ? CommissionPage::tr("已写入，读回时%1").arg(requestWords(o.result)) : requestWords(o.result);
        break;
    case Failure::Mismatch: what = CommissionPage::tr("写入 %1，模块中为 %2").arg(o.wrote, o.holds); break;
    case Failure::OtherModule: what = CommissionPage::tr("地址 %1 上应答的是模块 %2").arg(o.address).arg(o.otherIdentity); break;
    case Failure::NoAnswer:
        // arg() fills the lowest number left, not the first place in the text, so the address goes
        // to %1 and the time limit to %3 although %3 is written first.
        what = CommissionPage::tr("重启后 %3 ms 内地址 %1（%2 bit/s）无应答").arg(o.address).arg(o.line.baud).arg(o.restartTimeoutMs);
        break;
    case Failure::StillAtFactory: what = CommissionPage::tr("它在出厂地址 %1 上也仍然应答").arg(o.factoryAddress); break;
    case Failure::Interrupted: what = CommissionPage::tr("已中断"); break;
    case Failure::PortFailed: what = CommissionPage::tr("串口未能以 %1 bit/s 打开").arg(o.portBaud); break;
    }
    if (!o.parameter.isEmpty())
        what = CommissionPage::tr("%1：%2").arg(o.parameter, what);
    switch (o.step) {
    case Step::Configuration: what = CommissionPage::tr("配置：%1").arg(what); break;
    case Step::LinkSettings: what = CommissionPage::tr("通讯参数：%1").arg(what); break;
    case Step::Restart: what = CommissionPage::tr("重启：%1").arg(what); break;
    case Step::None:
    case Step::Verification: break;
    }
    const QString atFactory = CommissionPage::tr("模块仍在出厂地址 %1（%2 bit/s）").arg(o.factoryAddress).arg(o.factoryLine.baud);
    QString where;
    switch (o.left) {
    case Left::Commissioned:
    case Left::AtFactory: where = atFactory; break;
    case Left::AtFactoryLinkInPart: where = CommissionPage::tr("%1，通讯参数已写入一部分（重启后生效）").arg(atFactory); break;
    case Left::UntilRestart:
        where = CommissionPage::tr("模块在出厂地址 %1（%2 bit/s），重启后在地址 %3（%4 bit/s）")
                    .arg(o.factoryAddress)
                    .arg(o.factoryLine.baud)
                    .arg(o.address)
                    .arg(o.line.baud);
        break;
    case Left::NotFound: where = CommissionPage::tr("模块已重启，未在应在的地址找到"); break;
    case Left::Unverified:
        where = CommissionPage::tr("模块已重启，未确认是否在地址 %1（%2 bit/s）").arg(o.address).arg(o.line.baud);
        break;
    }
    // Both texts go in with one arg() call. With two calls, a "%2" inside the first text, which
    // can hold values from the module, would be replaced by the second.
    return CommissionPage::tr("%1；%2").arg(what, where);
}

} // namespace

// Builds the widgets mostly without captions and leaves the wording to retranslate(), which uses
// nearly all of them and so has to come after the last one is created.
CommissionPage::CommissionPage(PageHost &host, QWidget *parent) : LinePage(host, parent)
{
    setObjectName(QStringLiteral("commissionPage"));
    auto *layout = new QGridLayout(this);

    // The addresses to give out and the line the modules are given.
    auto *settings = new QHBoxLayout;
    m_rangeLabel = new QLabel(this);
    settings->addWidget(m_rangeLabel);
    m_from = new QSpinBox(this);
    m_from->setObjectName(QStringLiteral("spinCommissionFrom"));
    m_from->setRange(1, 247);
    m_from->setValue(11);
    m_to = new QSpinBox(this);
    m_to->setObjectName(QStringLiteral("spinCommissionTo"));
    m_to->setRange(1, 247);
    m_to->setValue(40);
    settings->addWidget(m_from);
    settings->addWidget(new QLabel(QStringLiteral("–"), this));
    settings->addWidget(m_to);
    settings->addSpacing(12);
    m_rateLabel = new QLabel(this);
    settings->addWidget(m_rateLabel);
    m_rate = new QComboBox(this);
    m_rate->setObjectName(QStringLiteral("comboCommissionRate"));
    // The catalogue must hold a "baud" parameter, as the result is used without a check. A
    // choice's name serves as both the caption and, converted to a number, the rate that start()
    // reads back, so writable choices need plain numbers as names.
    for (const module::Choice &c : module::findParameter(QStringLiteral("baud"))->choices)
        if (c.writable)
            m_rate->addItem(c.name, c.name.toInt());
    // 9600 has to be among the writable choices: otherwise findData() gives -1, nothing is
    // selected and start() would read a rate of 0.
    m_rate->setCurrentIndex(m_rate->findData(9600));
    settings->addWidget(m_rate);
    m_parityLabel = new QLabel(this);
    settings->addWidget(m_parityLabel);
    m_parity = new QComboBox(this);
    m_parity->setObjectName(QStringLiteral("comboCommissionParity"));
    // The row number is the parity itself, so the items must exist before retranslate() names them
    // by index; a translation changes the names and leaves the selection alone.
    m_parity->addItems({QString(), QString(), QString()}); // none, odd, even: their names in retranslate()
    settings->addWidget(m_parity);
    m_stopBitsLabel = new QLabel(this);
    settings->addWidget(m_stopBitsLabel);
    m_stopBits = new QComboBox(this);
    m_stopBits->setObjectName(QStringLiteral("comboCommissionStopBits"));
    m_stopBits->addItems({QStringLiteral("1"), QStringLiteral("2")});
    settings->addWidget(m_stopBits);
    settings->addStretch();
    layout->addLayout(settings, 0, 0);

    // The configuration each module gets, and the record.
    auto *files = new QGridLayout;
    m_configLabel = new QLabel(this);
    m_config = new QLineEdit(this);
    m_config->setObjectName(QStringLiteral("txtCommissionConfig"));
    m_pickConfig = new QPushButton(QStringLiteral("…"), this);
    m_pickConfig->setObjectName(QStringLiteral("cmdPickCommissionConfig"));
    m_pickConfig->setFixedWidth(PickButtonWidth);
    m_withCalibration = new QCheckBox(this);
    m_withCalibration->setObjectName(QStringLiteral("chkCommissionCalibration"));
    m_withCalibration->setEnabled(false);
    m_recordLabel = new QLabel(this);
    m_record = new QLineEdit(this);
    m_record->setObjectName(QStringLiteral("txtCommissionRecord"));
    m_pickRecord = new QPushButton(QStringLiteral("…"), this);
    m_pickRecord->setObjectName(QStringLiteral("cmdPickCommissionRecord"));
    m_pickRecord->setFixedWidth(PickButtonWidth);
    files->addWidget(m_configLabel, 0, 0);
    files->addWidget(m_config, 0, 1);
    files->addWidget(m_pickConfig, 0, 2);
    files->addWidget(m_withCalibration, 0, 3);
    files->addWidget(m_recordLabel, 1, 0);
    files->addWidget(m_record, 1, 1);
    files->addWidget(m_pickRecord, 1, 2);
    files->setColumnStretch(1, 1);
    layout->addLayout(files, 1, 0);

    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(this);
    m_start->setObjectName(QStringLiteral("cmdStartCommission"));
    m_stop = new QPushButton(this);
    m_stop->setObjectName(QStringLiteral("cmdStopCommission"));
    m_stop->setEnabled(false);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addStretch();
    layout->addLayout(buttons, 2, 0);

    // What the technician does next, readable from across the bench.
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblCommissionStatus"));
    // Ignoring the width hint keeps a long status in large type from forcing the page wider.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_status, 3, 0);
    m_note = pageNote(this, "lblCommissionNote");
    layout->addWidget(m_note, 4, 0);

    m_table = resultTable(this, "tblCommissioned", ColumnCount);
    layout->addWidget(m_table, 5, 0);
    layout->setRowStretch(5, 1);

    // Follows typed text as well as the path set by pickConfiguration(). Spaces alone count as no
    // file, as in start(), which trims the path too. During a run the box stays disabled, and
    // workFinished() looks at the path again.
    connect(m_config, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_withCalibration->setEnabled(!working() && !text.trimmed().isEmpty()); });
    connect(m_pickConfig, &QPushButton::clicked, this, &CommissionPage::pickConfiguration);
    connect(m_pickRecord, &QPushButton::clicked, this, &CommissionPage::pickRecord);
    connect(m_start, &QPushButton::clicked, this, &CommissionPage::start);
    connectStop(m_stop);
    retranslate();
    applyStatusFont();
}

// The job writes the record: it ends before anything else of the page goes.
CommissionPage::~CommissionPage() { endWork(); }

void CommissionPage::applyStatusFont()
{
    // The status line in the page's face, large and bold, with room for two lines: the last
    // module's result above what to do now.
    setLargeFace(m_status, this, 18, 2, 4);
}

QList<QWidget *> CommissionPage::settingsControls() const
{
    return {m_from, m_to, m_rate, m_parity, m_stopBits, m_config, m_pickConfig, m_withCalibration,
            m_record, m_pickRecord, m_start};
}

// Runs at construction and again for a new language. Besides the fixed captions it rewrites the
// result and detail cells from the stored rows and outcomes, and calls the stored status and note
// functions again. Time, identity and address cells hold no words and stay as they are.
void CommissionPage::retranslate()
{
    m_rangeLabel->setText(tr("地址"));
    m_rateLabel->setText(tr("波特率"));
    m_parityLabel->setText(tr("校验"));
    m_stopBitsLabel->setText(tr("停止位"));
    for (int i = 0; i < 3; ++i)
        m_parity->setItemText(i, parityName(i));
    const QString lineTip = tr("新模块得到的地址和通讯参数；新模块按出厂设置（地址 1，9600 bit/s，无校验，1 位停止位）连接");
    for (QWidget *w : {static_cast<QWidget *>(m_from), static_cast<QWidget *>(m_to)})
        w->setToolTip(tr("依次分配的地址；线上已在使用的和记录文件中已分配的地址跳过"));
    for (QWidget *w : {static_cast<QWidget *>(m_rate), static_cast<QWidget *>(m_parity), static_cast<QWidget *>(m_stopBits)})
        w->setToolTip(lineTip);
    m_configLabel->setText(tr("配置文件"));
    m_config->setToolTip(tr("rv42ctl backup 或“保存配置…”保存的配置，写入每个模块（其通讯参数不用，用本页的）；空白则不写"));
    m_pickConfig->setToolTip(tr("选择配置文件"));
    m_withCalibration->setText(tr("含校准值"));
    m_withCalibration->setToolTip(tr("也写入配置文件中的校准值（校准值属于测量它的模块）"));
    m_recordLabel->setText(tr("记录文件"));
    m_record->setToolTip(tr("CSV 记录，每个模块一行；已有的记录接着写，其中的地址不再分配；空白则不记录"));
    m_pickRecord->setToolTip(tr("选择记录文件"));
    m_start->setText(tr("开始"));
    m_start->setToolTip(tr("检查设置和文件后开始，然后逐个连接新模块"));
    m_stop->setText(tr("停止"));
    m_stop->setToolTip(tr("在下一次请求时结束，记录文件保持完整"));
    m_table->setHorizontalHeaderLabels({tr("时间"), tr("标识号"), tr("地址"), tr("结果"), tr("说明")});
    for (int row = 0; row < m_rows.size(); ++row)
        showResult(row);
    // Both functions are empty until a first status or note is shown, and an empty one must not be
    // called.
    if (m_statusText)
        m_status->setText(m_statusText());
    if (m_noteText)
        m_note->setText(m_noteText());
}

// Text is a function that produces the wording, so what it captures must be held by value: it is
// called again at a language change, long after the event that led to it.
void CommissionPage::showStatus(Text text)
{
    m_statusText = std::move(text);
    m_status->setText(m_statusText());
    emit statusShown(m_status->text());
}

void CommissionPage::showNote(Text text)
{
    m_noteText = std::move(text);
    m_note->setText(m_noteText());
}

// Wraps the present note in a new function that calls the old one first, so the whole chain is
// translated again each time. An empty note before it drops the separator. The chain grows with
// each addition until showNote() replaces it.
void CommissionPage::addNote(Text more, const QString &separator)
{
    showNote([old = m_noteText, more = std::move(more), separator] {
        const QString before = old ? old() : QString();
        return before.isEmpty() ? more() : before + separator + more();
    });
}

// A refused file leaves the earlier path in the field. A path typed by hand does not pass through
// here and is first read in start().
void CommissionPage::pickConfiguration()
{
    const QString path = messages::pickOpenFile(tr("选择配置文件"), tr("RV42 配置 (*.json)"));
    if (path.isEmpty())
        return;
    // Read here to refuse a file that is no configuration at once; start() reads it again.
    commission::Refusal refusal;
    if (!commission::readConfiguration(path, &refusal)) {
        messages::show(commissionRefusalWords(refusal), QMessageBox::Warning);
        return;
    }
    m_config->setText(path);
}

void CommissionPage::pickRecord()
{
    // An existing record is continued, not replaced: the dialog asks nothing of it.
    const QString path = messages::pickSaveFile(tr("选择记录文件"), QStringLiteral("rv42-commission.csv"),
                                                tr("CSV 表格 (*.csv)"), false);
    if (!path.isEmpty())
        m_record->setText(path);
}

// The order matters: the checks and prepare() come before the line is borrowed, and the old
// results are cleared only after that. A refusal at any point thus leaves the table of the last
// run on the page and the line with its owner.
void CommissionPage::start()
{
    if (working())
        return;
    const auto line = host().openLineOrPrompt();
    if (!line)
        return;
    if (m_from->value() > m_to->value()) {
        messages::prompt(tr("地址范围有误（起始地址大于结束地址）"));
        return;
    }
    // The factory line and address, the restart key and the master's timing are the job's own
    // defaults, as rv42ctl commission has them without options.
    commission::Settings s;
    s.port = line->port.number;
    // Both ends are included: 11 to 40 gives 30 addresses, and equal ends give a single one.
    for (int a = m_from->value(); a <= m_to->value(); ++a)
        s.addresses.append(a);
    s.line = {m_rate->currentData().toInt(), m_parity->currentIndex(), port::stopBitsOfIndex(m_stopBits->currentIndex())};
    s.restartKey = module::restartKey();
    const QString configPath = m_config->text().trimmed();
    // The box can remain ticked after the path has been emptied, since it is only disabled then,
    // so the path is tested as well.
    s.withCalibration = !configPath.isEmpty() && m_withCalibration->isChecked();
    // The configuration read once, the settings checked and the record opened, as rv42ctl does.
    const commission::Files files{configPath, false, m_record->text().trimmed()};
    // Shared, because the work's function keeps using the record after start() has returned; its
    // copy of the pointer keeps the record alive.
    auto record = std::make_shared<commission::Record>();
    if (const commission::Refusal r = commission::prepare(s, files, record.get()); !r.ok()) {
        using K = commission::Refusal::Kind;
        // A configuration file that cannot be read or is invalid gets a warning box; the other
        // refusals go through the same prompt as a wrong address range.
        if (r.kind == K::ConfigUnreadable || r.kind == K::ConfigInvalid)
            messages::show(commissionRefusalWords(r), QMessageBox::Warning);
        else
            messages::prompt(commissionRefusalWords(r));
        return;
    }
    if (!borrowLine(*line))
        return;

    // The rows, the outcomes and the table are cleared together because showResult() uses one
    // index for all three. The last result goes too, or the first wait of this run would show a
    // module of the run before.
    m_rows.clear();
    m_outcomes.clear();
    m_table->setRowCount(0);
    m_lastResult = nullptr;
    // Counted before the job starts adding rows, so the note keeps the number found at the start.
    // With 0 the note is empty and the next addNote() begins without a separator.
    const int earlier = int(record->rows().size());
    showNote([earlier, path = record->path()] {
        return earlier == 0 ? QString() : tr("记录 %1 中已有 %2 行：其中已编址的模块不再写入，地址不再分配").arg(path, QString::number(earlier));
    });
    work().start([this, s, record](LineWork &w) {
        const auto observe = [this, &w](const commission::Event &e) {
            // The row lives in the record, which the job goes on writing: a copy goes across.
            const std::optional<commission::Row> row = e.row ? std::optional<commission::Row>(*e.row) : std::nullopt;
            commission::Event copy = e;
            copy.row = nullptr;
            w.post([this, copy, row] { onEvent(copy, row); });
        };
        // Noise and echo are left out, so the frames passed on are the requests sent and what came
        // back for them.
        const auto trace = [&w](master::RtuMaster::Direction d, const QByteArray &bytes) {
            if (d == master::RtuMaster::Direction::Noise || d == master::RtuMaster::Direction::Echo)
                return;
            const bool sent = d == master::RtuMaster::Direction::Sent;
            w.post([&w, sent, bytes] { emit w.frame(sent, bytes); });
        };
        // run() returns when the job is over, so its summary is posted after the events it
        // reported on the way.
        const commission::Summary summary = commission::run(s, *record, w.stopFlag(), observe, trace);
        w.post([this, summary] { ended(summary); });
    });
}

// Turns each step of the job into words. showNote() begins a new note and addNote() extends the
// present one, so the notes of one module build up from Writing through Restarting and Verifying
// until Finished replaces them. The row is there only for events that carry one, hence the tests
// before it is used.
void CommissionPage::onEvent(const commission::Event &e, const std::optional<commission::Row> &row)
{
    switch (e.kind) {
    case commission::Event::Scanning:
        showStatus([] { return tr("正在检查已在使用的地址…"); });
        break;
    case commission::Event::Taken:
        if (!e.addresses.isEmpty()) {
            QStringList taken;
            for (int a : e.addresses)
                taken.append(QString::number(a));
            addNote([taken] { return tr("已在使用，不再分配的地址：%1").arg(taken.join(QStringLiteral(", "))); });
        }
        break;
    case commission::Event::Waiting: {
        // Copied so that the text keeps this module's result even when m_lastResult changes later.
        // After a module the status has two lines, such as "完成: 地址 11" above "请连接下一个模块"; at the
        // first wait only the second is shown.
        const Text last = m_lastResult;
        showStatus([last] { return last ? last() + QLatin1Char('\n') + tr("请连接下一个模块") : tr("请连接下一个模块"); });
        if (!last) // after a module, the note keeps its result
            addNote([e] { return tr("等待地址 %1 上（%2）的新模块").arg(e.address).arg(lineText(e.line)); });
        break;
    }
    case commission::Event::Crowded:
        showStatus([] { return tr("请取下其中一个模块"); });
        showNote([e] {
            return tr("地址 %1（%2）上有两个模块同时应答，应答相互冲突：请取下其中一个").arg(e.address).arg(lineText(e.line));
        });
        break;
    case commission::Event::AlreadyDone:
        if (row)
            showNote([e, r = *row] {
                return tr("模块 %1 已于 %2 编为地址 %3，不再写入：请换下一个模块")
                    .arg(e.identity)
                    .arg(r.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")))
                    .arg(r.address);
            });
        break;
    case commission::Event::Writing:
        showStatus([] { return tr("正在写入…"); });
        showNote([e] { return tr("模块 %1：地址 %2，%3").arg(e.identity).arg(e.address).arg(lineText(e.line)); });
        break;
    case commission::Event::Restarting:
        // The separator is empty because the text brings its own "；".
        addNote([] { return tr("；正在重启"); }, QString());
        break;
    case commission::Event::Verifying:
        addNote([] { return tr("；正在确认它在新地址应答"); }, QString());
        break;
    case commission::Event::Finished:
        if (!row)
            break;
        // The table gets its row before the status changes. m_lastResult is set below and outlives
        // this event: the next Waiting and ended() both put it above their own line.
        addRow(*row, e.outcome);
        QApplication::beep();
        switch (row->result) {
        case commission::Row::Result::Ok:
            m_lastResult = [a = row->address] { return tr("完成: 地址 %1").arg(a); };
            break;
        case commission::Row::Result::Unverified:
            m_lastResult = [a = row->address] { return tr("未确认: 地址 %1").arg(a); };
            break;
        case commission::Row::Result::Failed:
            m_lastResult = [id = row->identity] { return tr("失败: 模块 %1").arg(id); };
            break;
        }
        showStatus(m_lastResult);
        showNote([r = *row, o = e.outcome] {
            switch (r.result) {
            case commission::Row::Result::Ok:
                return tr("模块 %1 已编为地址 %2（%3）").arg(r.identity).arg(r.address).arg(lineText(r.line));
            case commission::Row::Result::Unverified:
                return tr("模块 %1 未确认：%2").arg(r.identity).arg(outcomeText(o));
            case commission::Row::Result::Failed: break;
            }
            return tr("模块 %1 失败：%2").arg(r.identity).arg(outcomeText(o));
        });
        break;
    // Only the reason is noted here; the status line changes when ended() finds recordFailed in
    // the summary.
    case commission::Event::RecordFailed:
        showNote([fault = e.fault] { return tr("记录文件写入失败：%1").arg(recordFaultWords(fault)); });
        break;
    }
}

// The row and its outcome are stored first, since showResult() reads them by the new table row's
// number. That number matches their index because the three are cleared together in start() and
// grow together here.
void CommissionPage::addRow(const commission::Row &row, const commission::Outcome &outcome)
{
    m_rows.append(row);
    m_outcomes.append(outcome);
    const int r = m_table->rowCount();
    m_table->insertRow(r);
    const auto cell = [this, r](int column, const QString &text) {
        auto *item = new QTableWidgetItem(text);
        m_table->setItem(r, column, item);
        return item;
    };
    cell(Time, row.time.toLocalTime().toString(QStringLiteral("hh:mm:ss")));
    cell(Identity, QString::number(row.identity));
    cell(Address, QString::number(row.address));
    // The colour depends on the result alone, so it is set once here, while the words are left to
    // showResult(), which runs again at a language change.
    cell(Result, QString())->setBackground(resultColour(row.result));
    cell(Detail, QString());
    showResult(r);
    m_table->resizeColumnsToContents();
    m_table->scrollToBottom();
}

// Fills the two cells that hold translated words. Both items must already exist, so addRow()
// creates them empty before calling this.
void CommissionPage::showResult(int row)
{
    QTableWidgetItem *item = m_table->item(row, Result);
    const commission::Row &r = m_rows[row];
    const QString detail = outcomeText(m_outcomes[row]);
    item->setText(resultName(r.result));
    item->setToolTip(detail);
    m_table->item(row, Detail)->setText(detail);
    m_table->item(row, Detail)->setToolTip(detail);
}

// Puts the reason for the end below the last module's result and replaces the note with the
// counts. The tests run in order of precedence: a run that was stopped and also lost the port is
// shown as stopped.
void CommissionPage::ended(const commission::Summary &summary)
{
    // What ended the run; the stop on request first, as it may also have cut a request short.
    Text why;
    if (summary.interrupted)
        why = [] { return tr("已停止"); };
    else if (summary.recordFailed)
        why = [] { return tr("记录文件写入失败，已停止"); };
    else if (summary.lost)
        why = [] { return tr("串口断开，已停止"); };
    else if (summary.ranOut)
        why = [] { return tr("地址已分配完"); };
    else if (!summary.refused.ok())
        why = [] { return tr("未能开始"); };
    else
        why = [] { return tr("已结束"); };
    const Text last = m_lastResult;
    showStatus([last, why] { return last ? last() + QLatin1Char('\n') + why() : why(); });
    showNote([summary] {
        const QString counts =
            tr("成功 %1 个，失败 %2 个，未确认 %3 个").arg(summary.commissioned).arg(summary.failed).arg(summary.unverified);
        // Anything the summary has to say about a problem follows the counts; without one the
        // counts stand alone, with no trailing "；".
        const QString problem = summaryProblemWords(summary);
        return problem.isEmpty() ? counts : tr("%1；%2").arg(counts, problem);
    });
}

void CommissionPage::workFinished()
{
    giveLineBack();
    // Done after the line is given back so that this setting is the one that holds: the box
    // depends on there being a configuration path, not only on the work being over.
    m_withCalibration->setEnabled(!m_config->text().trimmed().isEmpty());
}
