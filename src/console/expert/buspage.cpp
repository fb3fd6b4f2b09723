/*
 * Shows the traffic of a serial line and its stations' health, live or from a saved capture, and
 * saves the capture. BusPage checks the user's choices, hands the work to its BusReader and is
 * driven from then on by reports: onReport passes items to BusFrameModel, which keeps them in a
 * bounded FrameLog, and health to the station table. While paused, items and health are held back
 * and shown on resuming. m_mode decides which controls work and returns to Idle only when the
 * reader has finished, after its Ended report. Texts are made anew on a language change.
 */
#include "buspage.h"

#include "buswords.h"
#include "messages.h"
#include "pagehost.h"
#include "pagewidgets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QComboBox>

namespace {

// A write to a setting stands out; what went wrong on the line is in red.
const QColor SettingWriteBackground(255, 226, 153);
const QColor FaultText(176, 0, 0);

// The heads in retranslate() and the cells in showHealth() must both have this many entries in the
// same order, as they are indexed up to it.
constexpr int StationColumns = 12;

// A write to all stations gets no reply in Modbus, so Broadcast is as good an outcome as
// Confirmed; a seen write with any other outcome is shown as a fault.
bool isFault(const bus::Item &item)
{
    using K = listen::Event::Kind;
    return item.event.kind == K::Missing || item.event.kind == K::NoFrame
           || (item.event.kind == K::FrameHeard && !item.event.frame.crcOk())
           || (item.event.kind == K::WriteSeen && item.event.write.outcome != listen::Write::Outcome::Confirmed
               && item.event.write.outcome != listen::Write::Outcome::Broadcast);
}

// Bytes that form no frame have no station to name: -1, which the table shows as an empty cell.
// Station 0 is kept apart from that and is shown as 0.
int stationOf(const bus::Item &item)
{
    using K = listen::Event::Kind;
    switch (item.event.kind) {
    case K::WriteSeen: return item.event.write.station;
    case K::NoFrame: return -1;
    default: return item.event.frame.station();
    }
}

// Whether two ports are one device: the same number, the same device text, or paths that lead
// to the same file (a link to a pseudo-terminal and the terminal itself).
bool samePort(const port::Facts &a, const port::Facts &b)
{
    if (a.number == b.number || a.device == b.device)
        return true;
    // A network port's device is no path in the file system, so comparing the files can't help
    // there.
    if (a.network() || b.network())
        return false;
    const QString ca = QFileInfo(a.device).canonicalFilePath(), cb = QFileInfo(b.device).canonicalFilePath();
    // canonicalFilePath() is empty for a path that doesn't exist; without the first test two
    // missing devices would pass for the same one.
    return !ca.isEmpty() && ca == cb;
}

} // namespace

int BusFrameModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: rows have no children, so a valid parent has none, as Qt's models
    // require.
    return parent.isValid() ? 0 : int(m_log.items().size());
}

int BusFrameModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : Columns; }

QVariant BusFrameModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const bus::Item &item = m_log.items()[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        // From ns to ms by whole division: 1'700'000'000'123'456'789 ns becomes 1'700'000'000'123
        // ms and ends in .123. The time is shown in the local zone; the tooltip adds the date.
        case Time: return QDateTime::fromMSecsSinceEpoch(item.epochNs / 1'000'000).toString(QStringLiteral("HH:mm:ss.zzz"));
        case Kind: return buswords::kind(item);
        case Station: {
            const int station = stationOf(item);
            return station < 0 ? QString() : QString::number(station);
        }
        case Function: return buswords::function(item);
        case Registers: return buswords::registers(item);
        case Values: return buswords::values(item);
        case Crc: return buswords::crc(item);
        case Response: return buswords::response(item);
        }
        return {};
    case Qt::ToolTipRole:
        if (index.column() == Time)
            return QDateTime::fromMSecsSinceEpoch(item.epochNs / 1'000'000).toString(Qt::ISODateWithMs);
        if (index.column() == Function)
            return buswords::function(item).isEmpty() ? QString() : buswords::functionName(item);
        // In the other columns the tooltip gives the raw bytes and, below them, the values;
        // trimmed() takes the line break away when one of the two is empty.
        return QStringLiteral("%1\n%2").arg(buswords::bytes(item), buswords::values(item)).trimmed();
    case Qt::BackgroundRole:
        return item.settingWrite ? QVariant(SettingWriteBackground) : QVariant();
    case Qt::ForegroundRole:
        return isFault(item) ? QVariant(FaultText) : QVariant();
    case Qt::FontRole:
        // Bold marks more than the background does: a seen write to a register that is no setting
        // is bold on a plain background, a write to a setting is both bold and coloured.
        if (item.settingWrite || item.event.kind == listen::Event::Kind::WriteSeen) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    default:
        return {};
    }
}

QVariant BusFrameModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time: return tr("时间");
    case Kind: return tr("方向");
    case Station: return tr("站号");
    case Function: return tr("功能");
    case Registers: return tr("寄存器");
    case Values: return tr("数值");
    case Crc: return tr("CRC");
    case Response: return tr("响应 ms");
    }
    return {};
}

void BusFrameModel::append(std::vector<bus::Item> items)
{
    if (items.empty())
        return;
    // The model must announce precisely the rows that change, so the log's dropping is done first
    // as a step of its own. With 4990 rows and 30 items, rows 0 to 19 are removed, 4970 stay, and
    // the new ones go in as 4970 to 4999. The log's own append then finds room and drops no held
    // row, which would go unannounced.
    const qsizetype going = m_log.overflow(qsizetype(items.size()));
    if (going > 0) {
        beginRemoveRows({}, 0, int(going) - 1);
        m_log.dropOldest(going);
        endRemoveRows();
    }
    const int first = rowCount();
    // Of a batch above the capacity the log takes only the newest 5000, so no more rows than that
    // may be announced. 6000 items give 5000 rows, and the log counts the other 1000 as dropped.
    const int added = int(std::min<size_t>(items.size(), size_t(bus::FrameLog::Capacity)));
    beginInsertRows({}, first, first + added - 1);
    m_log.append(std::move(items));
    endInsertRows();
}

void BusFrameModel::clear()
{
    beginResetModel();
    m_log.clear();
    endResetModel();
}

void BusFrameModel::retranslate()
{
    emit headerDataChanged(Qt::Horizontal, 0, Columns - 1);
    // The cells' words are made on each call of data(), so telling the view to ask again is
    // enough. An empty table has no valid corner cells to name.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, Columns - 1));
}

BusPage::BusPage(const PageHost &host, QAbstractItemModel *portList, QWidget *parent) : QWidget(parent), m_host(host)
{
    setObjectName(QStringLiteral("busPage"));
    auto *layout = new QVBoxLayout(this);

    auto *settings = new QHBoxLayout;
    // Takes the member pointers by reference and fills them in; the boxes stand in the row in the
    // order of the calls.
    const auto labelled = [&](QLabel *&label, QComboBox *&box, const char *name) {
        label = new QLabel(this);
        box = new QComboBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        label->setBuddy(box);
        settings->addWidget(label);
        settings->addWidget(box);
    };
    labelled(m_portLabel, m_port, "comboBusPort");
    // The window's own list of ports: the same entries, as they come and go.
    m_port->setModel(portList);
    labelled(m_rateLabel, m_rate, "comboBusRate");
    // The item with data 0 means that the rate is to be found by listening. It has to stay at
    // index 0, where retranslate() sets its text.
    m_rate->addItem(QString(), 0);
    for (const qint32 baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        m_rate->addItem(QString::number(baud), baud);
    m_rate->setCurrentIndex(m_rate->findData(9600));
    labelled(m_parityLabel, m_parity, "comboBusParity");
    // The data 0, 1 and 2 stand for no, odd and even parity, matching the texts by index in
    // retranslate(); the number goes into LineTiming as it is.
    for (int parity = 0; parity < 3; ++parity)
        m_parity->addItem(QString(), parity);
    labelled(m_stopBitsLabel, m_stopBits, "comboBusStopBits");
    m_stopBits->addItem(QStringLiteral("1"), 1);
    m_stopBits->addItem(QStringLiteral("2"), 2);
    settings->addStretch();
    layout->addLayout(settings);

    auto *actions = new QHBoxLayout;
    const auto button = [&](const char *name) {
        auto *b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        actions->addWidget(b);
        return b;
    };
    m_start = button("cmdBusStart");
    m_stop = button("cmdBusStop");
    m_pause = button("cmdBusPause");
    m_pause->setCheckable(true);
    m_save = button("cmdBusSave");
    m_open = button("cmdBusOpen");
    actions->addStretch();
    layout->addLayout(actions);

    m_status = pageNote(this, "lblBusStatus");
    layout->addWidget(m_status);
    m_line = pageNote(this, "lblBusLine");
    layout->addWidget(m_line);

    m_stations = resultTable(this, "tblBusStations", StationColumns);
    m_stations->setSelectionMode(QAbstractItemView::NoSelection);
    m_stations->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_stations->horizontalHeader()->setStretchLastSection(true);
    m_stations->setMinimumHeight(120);
    m_stations->setMaximumHeight(150);
    layout->addWidget(m_stations);

    m_frameView = new QTableView(this);
    m_frameView->setObjectName(QStringLiteral("tblBusFrames"));
    m_frameView->setModel(&m_frames);
    m_frameView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_frameView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_frameView->setWordWrap(false);
    m_frameView->verticalHeader()->hide();
    // One height for all rows, taken from the font, so thousands of rows needn't be measured one
    // by one.
    m_frameView->verticalHeader()->setDefaultSectionSize(m_frameView->fontMetrics().height() + 4);
    m_frameView->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_frameView, 1);
    m_framesNote = pageNote(this, "lblBusFramesNote");
    layout->addWidget(m_framesNote);

    connect(m_start, &QPushButton::clicked, this, &BusPage::startListening);
    connect(m_stop, &QPushButton::clicked, this, &BusPage::stopListening);
    connect(m_pause, &QPushButton::toggled, this, &BusPage::setPaused);
    connect(m_save, &QPushButton::clicked, this, &BusPage::saveCapture);
    connect(m_open, &QPushButton::clicked, this, &BusPage::openCapture);
    // Connected only now, as rateChosen() uses the parity and stop bit boxes, which don't exist
    // yet when the rate is first set above.
    connect(m_rate, &QComboBox::currentIndexChanged, this, &BusPage::rateChosen);
    connect(&m_reader, &bus::BusReader::report, this, &BusPage::onReport);
    // The only way back to Idle. onReport() leaves the mode alone, so that while it handles Ended
    // it can still tell listening from reading.
    connect(&m_reader, &bus::BusReader::finished, this, [this] { setMode(Mode::Idle); });

    setMode(Mode::Idle);
    setStatus([] { return tr("选择接在线上的第二个串口（它只收不发），然后按“开始监听”"); });
    retranslate();
}

BusPage::~BusPage()
{
    // The reader's thread may use the page's reader until it returns.
    m_reader.end();
}

void BusPage::changeEvent(QEvent *event)
{
    // Qt sends this event when a translator is installed or removed while the program runs.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

// Runs once from the constructor and again at every language change, so it only sets texts and
// adds no widgets or entries.
void BusPage::retranslate()
{
    m_portLabel->setText(tr("串口"));
    m_portLabel->setToolTip(tr("接在同一条 RS-485 线上的第二个串口，不能是窗口自己打开的串口"));
    m_port->setToolTip(m_portLabel->toolTip());
    m_rateLabel->setText(tr("波特率"));
    m_rate->setItemText(0, tr("自动"));
    m_rate->setToolTip(tr("线路的波特率；自动：依次在各个波特率和校验上监听，直到有 CRC 正确的帧"));
    m_parityLabel->setText(tr("校验"));
    m_parity->setItemText(0, tr("无"));
    m_parity->setItemText(1, tr("奇"));
    m_parity->setItemText(2, tr("偶"));
    m_stopBitsLabel->setText(tr("停止位"));
    m_start->setText(tr("开始监听"));
    m_start->setToolTip(tr("打开所选串口只收不发：不发送任何数据"));
    m_stop->setText(tr("停止"));
    m_pause->setText(m_paused ? tr("继续") : tr("暂停"));
    m_pause->setToolTip(tr("暂停显示，监听和抓包照常进行"));
    m_save->setText(tr("保存"));
    m_save->setToolTip(tr("把听到的全部帧保存为 pcapng 抓包（可用 Wireshark 打开）"));
    m_open->setText(tr("打开"));
    m_open->setToolTip(tr("打开保存过的抓包，重新显示其中的帧和统计"));
    // Short heads, so that every column fits the page; the tooltips say them in full.
    const QList<std::pair<QString, QString>> heads{
        {tr("站号"), tr("站地址")},
        {tr("请求"), tr("发给该站的 CRC 正确的请求")},
        {tr("应答"), tr("该站对请求的应答，含异常应答")},
        {tr("异常"), tr("异常应答，按异常码计")},
        {tr("CRC错"), tr("CRC 不符的请求和应答")},
        {tr("缺失"), tr("没有应答的请求")},
        {tr("无请求"), tr("听到应答却没听到它的请求（迟到的应答也算在内）")},
        {tr("冲突"), tr("该应答的时刻听到的冲突（两个发送方同时发送，或被噪声打乱的应答）")},
        {tr("中位ms"), tr("响应时间的中位数：从请求的最后一个字节到应答的第一个字节")},
        {tr("95%ms"), tr("响应时间的第 95 百分位")},
        {tr("最大ms"), tr("最长的响应时间")},
        {tr("占用%"), tr("该站的请求和应答在监听时间中所占的线路时间")}};
    // setHorizontalHeaderItem() takes ownership and deletes the head that was there, so running
    // this again leaks nothing.
    for (int column = 0; column < StationColumns; ++column) {
        auto *head = new QTableWidgetItem(heads[column].first);
        head->setToolTip(heads[column].second);
        m_stations->setHorizontalHeaderItem(column, head);
    }
    m_frames.retranslate();
    sizeFrameColumns();
    // The status is kept as a function and not as text, so the current message can be said again
    // in the new language.
    if (m_statusWords)
        m_status->setText(m_statusWords());
    showHealth();
    showFramesNote();
}

void BusPage::sizeFrameColumns()
{
    // Wide enough for their heads and the texts they commonly hold; the values take the rest.
    const QFontMetrics fm(m_frameView->font());
    const QFontMetrics head(m_frameView->horizontalHeader()->font());
    const auto fit = [&](int column, std::initializer_list<QString> samples) {
        // The widest of the head and the samples wins, each with its margin: a head of 40 pixels
        // and a sample of 70 give max(40 + 16, 70 + 12) = 82. The widths depend on the language,
        // so this runs after each change of it.
        int width = head.horizontalAdvance(m_frames.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) + 16;
        for (const QString &sample : samples)
            width = std::max(width, fm.horizontalAdvance(sample) + 12);
        m_frameView->setColumnWidth(column, width);
    };
    fit(BusFrameModel::Time, {QStringLiteral("00:00:00.000")});
    fit(BusFrameModel::Kind, {tr("请求"), tr("应答"), tr("不成帧")});
    fit(BusFrameModel::Station, {QStringLiteral("247")});
    fit(BusFrameModel::Function, {QStringLiteral("83")});
    fit(BusFrameModel::Registers, {QStringLiteral("0x0000 ×125")});
    fit(BusFrameModel::Crc, {tr("正确"), tr("错误")});
    fit(BusFrameModel::Response, {QStringLiteral("1000.0")});
    m_frameView->horizontalHeader()->setSectionResizeMode(BusFrameModel::Values, QHeaderView::Stretch);
    // Otherwise the last column, the response time, would take a share of the spare width from the
    // values.
    m_frameView->horizontalHeader()->setStretchLastSection(false);
}

// The function is called again later, from retranslate(), so whatever it needs must be captured by
// value; a reference to a report or a local would be gone by then.
void BusPage::setStatus(std::function<QString()> words)
{
    m_statusWords = std::move(words);
    m_status->setText(m_statusWords());
}

void BusPage::setMode(Mode mode)
{
    m_mode = mode;
    const bool idle = mode == Mode::Idle;
    for (QWidget *w : std::initializer_list<QWidget *>{m_port, m_rate, m_start, m_open})
        w->setEnabled(idle);
    // Parity and stop bits can be chosen only while idle and at a fixed rate; rateChosen() keeps
    // the same rule when the rate changes.
    m_parity->setEnabled(idle && m_rate->currentData().toInt() != 0);
    m_stopBits->setEnabled(m_parity->isEnabled());
    // Only listening can be stopped or paused from the page; a capture being read runs to its end.
    m_stop->setEnabled(mode == Mode::Listening);
    m_pause->setEnabled(mode == Mode::Listening);
    // Work that ends during a pause ends the pause too. The items held so far are then shown, and
    // the next start never begins paused.
    if (idle && m_paused)
        setPaused(false);
}

void BusPage::rateChosen()
{
    // At 自动 the search finds the parity and stop bits too.
    m_parity->setEnabled(m_mode == Mode::Idle && m_rate->currentData().toInt() != 0);
    m_stopBits->setEnabled(m_parity->isEnabled());
}

// Brings the page back to nothing heard. The health and the rows must both be empty here, as
// onReport() later judges by them whether a failed capture gave anything at all.
void BusPage::clearView()
{
    m_frames.clear();
    m_held.clear();
    m_heldDropped = 0;
    m_framesNotShown = 0;
    m_health = {};
    m_shownHealth = {};
    m_captureBytes = 0;
    m_captureFull = false;
    m_captureError.clear();
    showHealth();
    showFramesNote();
}

void BusPage::startListening()
{
    if (m_mode != Mode::Idle)
        return;
    // The list's data is the COM number; without a selection it converts to 0 and is refused here.
    const int number = m_port->currentData().toInt();
    if (number <= 0) {
        messages::prompt(tr("请先选择要监听的串口"));
        return;
    }
    const QString name = QStringLiteral("COM%1").arg(number);
    const port::Facts facts = port::of(number);
    if (facts.number == 0 || facts.device.isEmpty()) {
        messages::prompt(tr("找不到串口 %1").arg(name));
        return;
    }
    // The second port must be another device than the one the window talks through; samePort()
    // also finds it under another name.
    if (const auto window = m_host.openLine(); window && samePort(window->port, facts)) {
        messages::prompt(tr("%1 是窗口自己打开的串口，不能同时用来监听。请选择接在同一条线上的另一个串口"
                            "（第二个转换器），它只收不发")
                             .arg(name));
        return;
    }
    if (facts.gateway()) {
        messages::prompt(tr("%1 是 Modbus TCP 网关：网关自己管理它的线路，听不到其他主站的帧。"
                            "请监听线上的串口，或串口服务器的 tcp:// 端口")
                             .arg(name));
        return;
    }
    const qint32 baud = m_rate->currentData().toInt();
    // The search needs to set the rate of the port itself, but a serial device server holds its
    // own line settings, so the rate must be given.
    if (baud == 0 && facts.network()) {
        messages::prompt(tr("%1 是串口服务器，线路设置在服务器中：请选择它所用的波特率").arg(name));
        return;
    }

    bus::ListenRequest rq;
    rq.port = facts;
    rq.portName = name;
    // Left unset at the automatic rate, which makes the reader search for the line's setting
    // first.
    if (baud != 0)
        rq.line = listen::LineTiming{baud, m_parity->currentData().toInt(), m_stopBits->currentData().toInt()};
    // Made at the first listening and kept for the page's life; QTemporaryDir deletes it with its
    // contents. The file name is the same each time, so a new listening overwrites the capture of
    // the last one.
    if (!m_captureDir)
        m_captureDir = std::make_unique<QTemporaryDir>();
    // Without a usable directory the path is empty. The reader can't open that, reports the error
    // and goes on listening without a capture.
    rq.capturePath = m_captureDir->isValid() ? m_captureDir->filePath(QStringLiteral("capture.pcapng")) : QString();
    rq.program = QStringLiteral("rv42-console ") + QCoreApplication::applicationVersion();
    rq.captureLimit = bus::BusReader::CaptureLimit;

    clearView();
    m_capturePath = rq.capturePath;
    // Set before the work starts, because the reports name the port by it.
    m_listenedPort = name;
    if (!m_reader.listen(rq))
        return;
    setMode(Mode::Listening);
    setStatus([name] { return tr("正在打开 %1……").arg(name); });
}

void BusPage::stopListening()
{
    // Only asks for the end. The mode stays Listening until finished() comes, so the last Heard
    // report still updates the size of the capture.
    if (m_mode == Mode::Listening)
        m_reader.stop();
}

void BusPage::setPaused(bool paused)
{
    // Reached from the button's toggled signal and from setMode(). This test makes a second call
    // with the same state harmless.
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (m_pause->isChecked() != paused) {
        // When the pause ends from the code, the button must follow without sending toggled again.
        const QSignalBlocker quiet(m_pause);
        m_pause->setChecked(paused);
    }
    m_pause->setText(m_paused ? tr("继续") : tr("暂停"));
    if (!m_paused) {
        // What came meanwhile, the newest of it.
        std::vector<bus::Item> held = std::exchange(m_held, {});
        // The held items and their dropped count are taken out together, leaving both empty for
        // the next pause.
        showItems(std::move(held), std::exchange(m_heldDropped, 0));
        // m_health has kept up with the reports during the pause; only the shown copy stood still.
        m_shownHealth = m_health;
        showHealth();
    }
    showFramesNote();
}

void BusPage::onReport(const bus::Report &r)
{
    using K = bus::Report::Kind;
    // A copy, since the status functions below outlive this call and m_listenedPort may change.
    const QString port = m_listenedPort;
    switch (r.kind) {
    case K::Trying: {
        const QString at = buswords::setting(r.line);
        setStatus([port, at] { return tr("自动：正在以 %1 监听 %2……").arg(at, port); });
        return;
    }
    case K::Listening: {
        const QString at = buswords::setting(r.line);
        // The rate box can't be changed while listening, so it still tells how this listening was
        // started.
        const bool found = m_rate->currentData().toInt() == 0;
        const bool twoStop = r.twoStopBits;
        setStatus([port, at, found, twoStop] {
            QString s = tr("正在以 %1 监听 %2，不发送任何数据").arg(at, port);
            if (found)
                s += twoStop ? tr("（自动找到；1 或 2 个停止位都能解出）") : tr("（自动找到）");
            return s;
        });
        return;
    }
    case K::Opened: {
        const QString file = QFileInfo(m_capturePath).fileName();
        const QString at = buswords::setting(r.line);
        const QString heard = r.port;
        setStatus([file, heard, at] { return tr("正在读取抓包 %1（%2，%3）……").arg(file, heard, at); });
        // From here on the port is the one named in the capture, which the status names once the
        // records have come.
        m_listenedPort = r.port;
        return;
    }
    case K::Heard: {
        m_health = r.health;
        // A report from reading says nothing of a file being written, so these fields stay as
        // clearView() left them.
        if (m_mode == Mode::Listening) {
            m_captureBytes = r.captureBytes;
            m_captureFull = r.captureFull;
            m_captureError = r.error;
        }
        if (m_paused) {
            for (const bus::Item &item : r.items)
                m_held.push_back(item);
            m_heldDropped += r.itemsDropped;
            // A long pause is bounded like the table. With 4900 held and 300 more, the oldest 200
            // go and are counted, and the note still says 5200 were heard.
            if (m_held.size() > size_t(bus::FrameLog::Capacity)) {
                const size_t extra = m_held.size() - size_t(bus::FrameLog::Capacity);
                m_held.erase(m_held.begin(), m_held.begin() + qsizetype(extra));
                m_heldDropped += qint64(extra);
            }
        } else {
            showItems(r.items, r.itemsDropped);
            m_shownHealth = m_health;
            showHealth();
        }
        showFramesNote();
        if (m_mode == Mode::Reading) {
            const QString file = QFileInfo(m_capturePath).fileName();
            const QString heard = m_listenedPort;
            const qint64 records = r.records;
            setStatus([file, heard, records] { return tr("抓包 %1：%2 的线路，%n 条记录", nullptr, int(records)).arg(file, heard); });
        }
        return;
    }
    case K::Ended: break;
    }

    using E = bus::Report::End;
    // Every other kind has returned above, so this is Ended; the mode is still that of the work
    // that ended.
    const bool reading = m_mode == Mode::Reading;
    switch (r.end) {
    case E::Stopped:
        // After reading, the status with the number of records, set by the Heard report, is left
        // standing.
        if (!reading)
            setStatus([port] { return tr("已停止监听 %1").arg(port); });
        break;
    case E::PortLost:
        // The capture path is kept, so what was heard before the loss can still be saved.
        setStatus([port] { return tr("串口 %1 已断开，监听结束").arg(port); });
        break;
    case E::OpenFailed: {
        const qint32 baud = m_rate->currentData().toInt();
        const port::Failure failure = r.failure;
        setStatus([port, failure, baud] { return buswords::openFailure(port, failure, baud); });
        messages::prompt(m_status->text());
        // The port never opened for listening, so this run has written no capture; without a path
        // saveCapture() refuses.
        m_capturePath.clear();
        break;
    }
    case E::NothingDecoded: {
        const int tried = r.tried;
        setStatus([port, tried] {
            return tr("自动：在 %1 种设置（1200 到 115200 bit/s，无校验、偶校验、奇校验）下都没有听到 CRC 正确的帧。"
                      "转换器是否接在线上（A、B 是否接反），主站是否在轮询？")
                .arg(tried);
        });
        messages::prompt(m_status->text());
        // The search itself writes no capture, so here too there is nothing to save.
        m_capturePath.clear();
        break;
    }
    case E::CaptureFailed: {
        const QString file = QFileInfo(m_capturePath).fileName();
        // No rows and no frames mean that reading failed at the start, and the file is given up.
        // If the Heard report brought something, the damage came later: the records stay on show
        // and the path is kept.
        if (m_frames.rowCount() == 0 && m_health.frames == 0) {
            setStatus([file] { return tr("%1 不是本程序保存的 pcapng 抓包，无法打开").arg(file); });
            m_capturePath.clear();
        } else {
            setStatus([file] { return tr("抓包 %1 有损坏：只显示了损坏之前的记录").arg(file); });
        }
        messages::prompt(m_status->text());
        break;
    }
    }
}

void BusPage::showItems(std::vector<bus::Item> items, qint64 droppedBefore)
{
    // Counted before the early return, so that the note stays right even for a batch without
    // items.
    m_framesNotShown += droppedBefore;
    if (items.empty())
        return;
    QScrollBar *bar = m_frameView->verticalScrollBar();
    // Asked before the rows are added, as they move the maximum. The view follows new frames only
    // when it stood at the end; someone reading further up isn't pulled away.
    const bool atEnd = bar->value() >= bar->maximum();
    const qint64 before = m_frames.log().dropped();
    m_frames.append(std::move(items));
    // The log's count is a running total, so the difference is what this batch pushed out. With 40
    // dropped before and 20 pushed out here, the note's number grows by 60.
    m_framesNotShown += m_frames.log().dropped() - before;
    if (atEnd)
        m_frameView->scrollToBottom();
}

void BusPage::showHealth()
{
    const bus::Health &h = m_shownHealth;
    m_line->setText(buswords::line(h));
    // Surplus rows and their cells are deleted here; cells of rows that stay are used again below,
    // so only missing ones are made.
    m_stations->setRowCount(int(h.stations.size()));
    for (int row = 0; row < h.stations.size(); ++row) {
        const bus::StationRow &s = h.stations[row];
        // Without a measured response the times are 0; passing this along keeps them apart from a
        // real 0 ms.
        const bool measured = s.responses > 0;
        const QStringList cells{QString::number(s.station),
                                QString::number(s.requests),
                                QString::number(s.replies),
                                buswords::exceptions(s.exceptions),
                                QString::number(s.crcErrors),
                                QString::number(s.missing),
                                QString::number(s.unpaired),
                                QString::number(s.collisions),
                                buswords::milliseconds(s.medianNs, measured),
                                buswords::milliseconds(s.p95Ns, measured),
                                buswords::milliseconds(s.maxNs, measured),
                                QString::number(100 * s.busyShare, 'f', 1)};
        for (int column = 0; column < StationColumns; ++column) {
            QTableWidgetItem *item = m_stations->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                m_stations->setItem(row, column, item);
            }
            item->setText(cells[column]);
        }
        // Columns 3 and 8 are the exceptions and the median time. These numbers must move with the
        // order of the cells above; the loop has already made the items.
        m_stations->item(row, 3)->setToolTip(buswords::exceptionNames(s.exceptions));
        m_stations->item(row, 8)->setToolTip(
            measured ? tr("最短 %1 ms，共 %2 次").arg(buswords::milliseconds(s.minNs)).arg(s.responses) : QString());
    }
}

void BusPage::showFramesNote()
{
    QStringList notes;
    if (m_framesNotShown > 0)
        notes.append(tr("列表只保留最近的 %1 条，更早的 %2 条只在抓包中").arg(bus::FrameLog::Capacity).arg(m_framesNotShown));
    // Both parts are needed for the number heard since pausing: those still held and those already
    // pushed out.
    if (m_paused)
        notes.append(tr("显示已暂停：暂停后又听到 %n 条", nullptr, int(m_held.size() + m_heldDropped)));
    if (m_captureFull)
        notes.append(tr("抓包已满 %1 MiB，之后的帧不再记入抓包").arg(bus::BusReader::CaptureLimit >> 20));
    if (!m_captureError.isEmpty())
        notes.append(tr("抓包无法写入（%1），之后的帧不再记入抓包").arg(m_captureError));
    m_framesNote->setText(notes.join(QStringLiteral("；")));
}

void BusPage::saveCapture()
{
    // While listening there may be a path but no block written yet, which is nothing to save
    // either.
    if (m_capturePath.isEmpty() || (m_mode == Mode::Listening && m_captureBytes <= 0)) {
        messages::prompt(tr("还没有可保存的抓包：请先开始监听，或打开一个抓包"));
        return;
    }
    const QString suggested = QStringLiteral("rv42-bus-%1.pcapng")
                                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = messages::pickSaveFile(tr("保存抓包"), suggested, tr("抓包 (*.pcapng)"));
    if (path.isEmpty())
        return;
    const QString source = QFileInfo(m_capturePath).canonicalFilePath();
    // Compared by canonical path, so a link to the same file counts too. A target that doesn't
    // exist yet has an empty one and differs from the source.
    if (!source.isEmpty() && QFileInfo(path).canonicalFilePath() == source)
        return; // the capture opened, saved onto itself
    QFile in(m_capturePath);
    // QSaveFile writes beside the target and replaces it only at commit(), so after an error a
    // file already there stays as it was.
    QSaveFile out(path);
    QString error;
    if (!in.open(QIODevice::ReadOnly))
        error = in.errorString();
    else if (!out.open(QIODevice::WriteOnly))
        error = out.errorString();
    else {
        // While listening, the blocks written whole by the last report; else the whole file.
        qint64 left = m_mode == Mode::Listening ? m_captureBytes : in.size();
        while (left > 0 && error.isEmpty()) {
            // Copied in pieces of at most 1 MiB, as a capture may reach 1 GiB: 2.5 MiB go in three
            // reads of 1, 1 and 0.5 MiB.
            const QByteArray chunk = in.read(std::min<qint64>(left, 1 << 20));
            if (chunk.isEmpty())
                error = in.errorString();
            else if (out.write(chunk) != chunk.size())
                error = out.errorString();
            left -= chunk.size();
        }
        if (error.isEmpty() && !out.commit())
            error = out.errorString();
    }
    if (!error.isEmpty())
        messages::show(tr("保存失败: %1").arg(error), QMessageBox::Warning);
}

void BusPage::openCapture()
{
    if (m_mode != Mode::Idle)
        return;
    const QString path = messages::pickOpenFile(tr("打开抓包"), tr("抓包 (*.pcapng);;所有文件 (*)"));
    if (!path.isEmpty())
        openCaptureFile(path);
}

void BusPage::openCaptureFile(const QString &path)
{
    if (m_mode != Mode::Idle)
        return;
    const QFileInfo info(path);
    // Checked before the view is cleared, so a wrong choice leaves what is on the page.
    if (!info.isFile() || !info.isReadable()) {
        messages::prompt(tr("无法读取文件 %1").arg(path));
        return;
    }
    clearView();
    // Saving copies from this path, so for an opened capture it copies the user's own file.
    m_capturePath = path;
    if (!m_reader.read(path))
        return;
    setMode(Mode::Reading);
    const QString file = info.fileName();
    setStatus([file] { return tr("正在读取抓包 %1……").arg(file); });
}
