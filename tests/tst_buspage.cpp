// The expert view's page 总线 on a simulated line: a second master polling two stations, the
// page listening on the simulator's tap. The table counts each station's requests and replies,
// the frames come named and a write to a setting stands out, 暂停 holds the view while the
// capture goes on, 保存 writes a capture that the analyser reads back frame for frame, 打开
// shows it again, nothing is ever written to the tap, and the window's own port is refused.

#include "buspage.h"
#include "capture.h"
#include "codec.h"
#include "consolefixture.h"
#include "expertview.h"
#include "processes.h"
#include "ptypair.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

namespace {

QByteArray frame(const char *hex) { return codec::frameFromHexText(QString::fromLatin1(hex)).value_or(QByteArray()); }

bus::Item itemWithBytes(const QByteArray &bytes)
{
    bus::Item item;
    item.event.frame.bytes = bytes;
    return item;
}

// The bytes of what the page lists as heard on the wire (frames and bytes of no frame), in order.
QList<QByteArray> wireBytes(const BusPage &page)
{
    QList<QByteArray> out;
    for (const bus::Item &item : page.frames().log().items())
        if (item.event.kind == listen::Event::Kind::FrameHeard || item.event.kind == listen::Event::Kind::NoFrame)
            out.append(item.event.frame.bytes);
    return out;
}

QList<QByteArray> captureBytes(const QString &path, QString *error = nullptr)
{
    listen::CaptureReader reader;
    QList<QByteArray> out;
    if (!reader.open(path)) {
        if (error)
            *error = reader.error();
        return out;
    }
    while (const auto r = reader.next())
        out.append(r->bytes);
    if (error)
        *error = reader.error();
    return out;
}

// The station table's row of `station`, its cells as shown; empty when the station is not there.
QStringList stationRow(const BusPage &page, int station)
{
    const QTableWidget *t = page.stationTable();
    for (int row = 0; row < t->rowCount(); ++row) {
        if (t->item(row, 0) && t->item(row, 0)->text() == QString::number(station)) {
            QStringList cells;
            for (int column = 0; column < t->columnCount(); ++column)
                cells.append(t->item(row, column)->text());
            return cells;
        }
    }
    return {};
}

qint64 cell(const BusPage &page, int station, int column) { return stationRow(page, station).value(column, "-1").toLongLong(); }

// The rows of the frame list whose column `column` shows `text`.
QList<int> rowsShowing(const BusPage &page, int column, const QString &text)
{
    QList<int> rows;
    const auto &model = page.frames();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.data(model.index(row, column), Qt::DisplayRole).toString().contains(text))
            rows.append(row);
    return rows;
}

// The boxes the page showed: those of the window's own port list (none found) left out, which
// come when the list settles.
QList<messages::Message> pageBoxes(const ConsoleFixture &f)
{
    QList<messages::Message> out;
    for (const messages::Message &m : f.boxes)
        if (!m.text.contains(QStringLiteral("未发现串口")))
            out.append(m);
    return out;
}

bool choosePort(BusPage &page, int number)
{
    const int entry = page.portBox()->findData(number);
    page.portBox()->setCurrentIndex(entry);
    return entry >= 0;
}

} // namespace

class tst_buspage : public QObject
{
    Q_OBJECT
private slots:
    void frameLogKeepsTheNewest();
    void listenToASecondMaster();
    void automaticRateFindsTheLine();
    void savedCaptureShownAgain();
    void notACaptureRefused();
    void windowsOwnPortRefused_data();
    void windowsOwnPortRefused();
};

// The list keeps the newest FrameLog::Capacity items whatever comes at once, and tells its
// view of every row that goes and comes.
void tst_buspage::frameLogKeepsTheNewest()
{
    BusFrameModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const int cap = bus::FrameLog::Capacity;
    qint64 next = 0;
    const auto batch = [&next](int n) {
        std::vector<bus::Item> items;
        for (int i = 0; i < n; ++i) {
            items.push_back(itemWithBytes(QByteArray::number(next++)));
        }
        return items;
    };
    model.append(batch(cap - 10));
    QCOMPARE(model.rowCount(), cap - 10);
    model.append(batch(25)); // 15 of the oldest go
    QCOMPARE(model.rowCount(), cap);
    QCOMPARE(model.log().dropped(), qint64(15));
    QCOMPARE(model.log().items().front().event.frame.bytes, QByteArray("15"));
    model.append(batch(2 * cap + 3)); // more than the list holds, in one go
    QCOMPARE(model.rowCount(), cap);
    QCOMPARE(model.log().dropped(), qint64(15 + cap + cap + 3));
    QCOMPARE(model.log().items().front().event.frame.bytes, QByteArray::number(next - cap));
    QCOMPARE(model.log().items().back().event.frame.bytes, QByteArray::number(next - 1));
}

// The page on the tap of a line that a second master polls (stations 1 and 5, a write to a
// setting of station 5 every third poll): counts, frames, pause, save, and not one byte written to the tap.
void tst_buspage::listenToASecondMaster()
{
    RV42_SKIP_WITHOUT_PTY();
    QTemporaryDir dir;
    const QString tap = dir.filePath("tap");
    SimProcess sim({"--paced", "--tap", tap, "--address", "1,5", "--master-poll", "1,5:03:0x001E:2@100ms",
                    "--master-write", "5:0x00C8:0x2D@every=3"});
    QVERIFY(sim.ok());
    QTRY_VERIFY(QFileInfo::exists(tap));
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", QStringLiteral("COM1=%1;COM2=%2").arg(sim.port(), tap).toLocal8Bit());
    frmMain &form = f.load();
    form.setExpertView(true);
    BusPage *page = expertOf(form)->busPage();
    QVERIFY(page);
    QTRY_VERIFY(choosePort(*page, 2));
    page->startButton()->click();
    QCOMPARE(page->mode(), BusPage::Mode::Listening);
    QVERIFY(!page->startButton()->isEnabled() && !page->portBox()->isEnabled() && !page->openButton()->isEnabled());

    // Both stations' requests and replies counted, as the master polls them in turn.
    QTRY_VERIFY_WITH_TIMEOUT(cell(*page, 1, 1) >= 5 && cell(*page, 5, 1) >= 5, 30000);
    QVERIFY(cell(*page, 1, 2) >= 4 && cell(*page, 5, 2) >= 4);
    QVERIFY(page->statusLabel()->text().contains("9600 8N1"));
    QVERIFY(page->lineLabel()->text().contains("总线占用"));
    // The frames named by the catalogue; the write to in1.range stands out, request and write.
    const QList<int> replies = rowsShowing(*page, BusFrameModel::Kind, "应答");
    QVERIFY(!replies.isEmpty());
    // The master writes every third poll: on a loaded machine a reply can come after the
    // listener's time-out, and that write stays unconfirmed; a later one is confirmed.
    const auto &model = page->frames();
    const auto confirmedWrite = [&] {
        for (const int row : rowsShowing(*page, BusFrameModel::Kind, "写入"))
            if (model.data(model.index(row, BusFrameModel::Values), Qt::DisplayRole).toString().contains("已确认"))
                return row;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(confirmedWrite() >= 0, 60000);
    const int write = confirmedWrite();
    QVERIFY(model.data(model.index(write, BusFrameModel::Values), Qt::DisplayRole).toString().contains("in1.range="));
    QVERIFY(model.data(model.index(write, BusFrameModel::Time), Qt::BackgroundRole).isValid());
    const QList<int> writeRequests = rowsShowing(*page, BusFrameModel::Function, "06");
    QVERIFY(!writeRequests.isEmpty());
    QVERIFY(model.data(model.index(writeRequests.first(), BusFrameModel::Time), Qt::BackgroundRole).isValid());
    QVERIFY(!model.data(model.index(replies.first(), BusFrameModel::Time), Qt::BackgroundRole).isValid());

    // 暂停 holds the list and the table; the capture goes on meanwhile, and 继续 shows it all.
    page->pauseButton()->click();
    QVERIFY(page->paused());
    const int rowsPaused = model.rowCount();
    const QStringList station1Paused = stationRow(*page, 1);
    const qint64 capturedPaused = page->capturedBytes();
    QTRY_VERIFY_WITH_TIMEOUT(page->capturedBytes() > capturedPaused + 2000, 30000);
    QCOMPARE(model.rowCount(), rowsPaused);
    QCOMPARE(stationRow(*page, 1), station1Paused);
    QVERIFY(page->framesNote()->text().contains("暂停"));
    page->pauseButton()->click();
    QVERIFY(!page->paused());
    QVERIFY(model.rowCount() > rowsPaused + 10);
    QVERIFY(cell(*page, 1, 1) > station1Paused.value(1).toLongLong());

    // 保存 while listening: a capture whole to its last record, so far.
    const QString early = dir.filePath("early.pcapng");
    messages::setSaveFilePicker([&](const QString &, const QString &, const QString &) { return early; });
    page->saveButton()->click();
    messages::setSaveFilePicker({});
    QString earlyError;
    const QList<QByteArray> earlyRecords = captureBytes(early, &earlyError);
    QVERIFY2(earlyError.isEmpty(), qPrintable(earlyError));
    QVERIFY(earlyRecords.size() > 20);

    page->stopButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(page->mode(), BusPage::Mode::Idle, 10000);
    QVERIFY(page->statusLabel()->text().contains("已停止"));

    // 保存: the capture holds every frame the list shows, in order, byte for byte.
    const QString saved = dir.filePath("line.pcapng");
    messages::setSaveFilePicker([&](const QString &, const QString &, const QString &) { return saved; });
    page->saveButton()->click();
    messages::setSaveFilePicker({});
    QVERIFY2(pageBoxes(f).isEmpty(), qPrintable(pageBoxes(f).value(0).text));
    QString error;
    const QList<QByteArray> records = captureBytes(saved, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(records.size() > 40);
    QCOMPARE(records, wireBytes(*page));
    QCOMPARE(records.mid(0, earlyRecords.size()), earlyRecords);

    // Nothing was written to the tap, in all this time.
    QCOMPARE(sim.linesLogged("TAP-IN"), 0);
}

// 自动 finds a line that runs at 19200 (after trying 9600 with each parity) and listens there
// until the line goes away.
void tst_buspage::automaticRateFindsTheLine()
{
    RV42_SKIP_WITHOUT_PTY();
    QTemporaryDir dir;
    const QString tap = dir.filePath("tap");
    SimProcess sim({"--paced", "--baud", "19200", "--tap", tap, "--address", "1", "--master-poll", "1:03:0x001E:2@50ms"});
    QVERIFY(sim.ok());
    QTRY_VERIFY(QFileInfo::exists(tap));
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", QStringLiteral("COM2=%1").arg(tap).toLocal8Bit());
    frmMain &form = f.load();
    form.setExpertView(true);
    BusPage *page = expertOf(form)->busPage();
    QTRY_VERIFY(choosePort(*page, 2));
    page->rateBox()->setCurrentIndex(page->rateBox()->findData(0));
    QVERIFY(!page->parityBox()->isEnabled());
    page->startButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(page->statusLabel()->text().contains("正在以 19200 8N1 监听"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(cell(*page, 1, 2) >= 3, 30000);
    QCOMPARE(sim.linesLogged("TAP-IN"), 0);

    // The line's end goes away: listening ends and says so, the settings are free again.
    sim.kill();
    QTRY_COMPARE_WITH_TIMEOUT(page->mode(), BusPage::Mode::Idle, 10000);
    QVERIFY2(page->statusLabel()->text().contains("已断开"), qPrintable(page->statusLabel()->text()));
    QVERIFY(page->startButton()->isEnabled() && page->portBox()->isEnabled());
}

// 打开 shows a capture as it was heard: a read of station 1, a write to a setting of station 5,
// a read of station 5 that goes unanswered, bytes of no frame.
void tst_buspage::savedCaptureShownAgain()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("plant.pcapng");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        listen::CaptureWriter writer;
        QVERIFY(writer.begin(&file, "test", "COM7", {9600, 0, 1}));
        const qint64 t0 = 1'800'000'000'000'000'000;
        using D = listen::Direction;
        const QList<std::tuple<int, QByteArray, D, listen::Record::Kind>> records{
            {0, frame("01 03 00 1E 00 02"), D::Request, listen::Record::Kind::Frame},
            {20, frame("01 03 04 00 01 00 05"), D::Reply, listen::Record::Kind::Frame},
            {100, frame("05 06 00 C8 00 2D"), D::Request, listen::Record::Kind::Frame},
            {120, frame("05 06 00 C8 00 2D"), D::Reply, listen::Record::Kind::Frame},
            {200, frame("05 03 00 1E 00 02"), D::Request, listen::Record::Kind::Frame},
            {300, frame("01 03 00 1E 00 02"), D::Request, listen::Record::Kind::Frame},
            {320, frame("01 03 04 00 01 00 05"), D::Reply, listen::Record::Kind::Frame},
            {400, QByteArray::fromHex("FF00AA"), D::Reply, listen::Record::Kind::NoFrame},
        };
        for (const auto &[ms, bytes, direction, kind] : records) {
            listen::Record r;
            r.epochNs = t0 + qint64(ms) * 1'000'000;
            r.bytes = bytes;
            r.direction = direction;
            r.kind = kind;
            QVERIFY(writer.write(r));
        }
    }
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    frmMain &form = f.load();
    form.setExpertView(true);
    BusPage *page = expertOf(form)->busPage();
    messages::setOpenFilePicker([&](const QString &, const QString &, const QString &) { return path; });
    page->openButton()->click();
    messages::setOpenFilePicker({});
    QTRY_COMPARE_WITH_TIMEOUT(page->mode(), BusPage::Mode::Idle, 10000);
    QVERIFY2(pageBoxes(f).isEmpty(), qPrintable(pageBoxes(f).value(0).text));

    // station, requests, replies, exceptions, CRC errors, missing
    QCOMPARE(stationRow(*page, 1).mid(0, 6), (QStringList{"1", "2", "2", "0", "0", "0"}));
    QCOMPARE(stationRow(*page, 5).mid(0, 6), (QStringList{"5", "2", "1", "0", "0", "1"}));
    QVERIFY(page->lineLabel()->text().contains("不成帧字节 3"));
    const QStringList kinds = [&] {
        QStringList out;
        for (int row = 0; row < page->frames().rowCount(); ++row)
            out.append(page->frames().data(page->frames().index(row, BusFrameModel::Kind), Qt::DisplayRole).toString());
        return out;
    }();
    QCOMPARE(kinds, (QStringList{"请求", "应答", "请求", "应答", "写入", "请求", "缺失", "请求", "应答", "不成帧"}));
    const auto &model = page->frames();
    QCOMPARE(model.data(model.index(0, BusFrameModel::Values), Qt::DisplayRole).toString(), QString("读保持寄存器"));
    QCOMPARE(model.data(model.index(0, BusFrameModel::Registers), Qt::DisplayRole).toString(), QString("0x001E ×2"));
    QCOMPARE(model.data(model.index(4, BusFrameModel::Station), Qt::DisplayRole).toString(), QString("5"));
    QVERIFY(model.data(model.index(4, BusFrameModel::Values), Qt::DisplayRole).toString().startsWith("in1.range="));
    QVERIFY(model.data(model.index(6, BusFrameModel::Values), Qt::DisplayRole).toString().contains("#5"));
    QVERIFY(model.data(model.index(6, BusFrameModel::Values), Qt::DisplayRole).toString().contains("已有下一请求"));
    QCOMPARE(model.data(model.index(9, BusFrameModel::Values), Qt::DisplayRole).toString(), QString("3 字节：FF 00 AA"));
    // The time of the capture, not of opening it.
    QCOMPARE(model.data(model.index(0, BusFrameModel::Time), Qt::ToolTipRole).toString(),
             QDateTime::fromMSecsSinceEpoch(1'800'000'000'000).toString(Qt::ISODateWithMs));
    QVERIFY(page->statusLabel()->text().contains("COM7"));

    // 保存 of the capture opened writes it again, the same frames.
    const QString again = dir.filePath("again.pcapng");
    messages::setSaveFilePicker([&](const QString &, const QString &, const QString &) { return again; });
    page->saveButton()->click();
    messages::setSaveFilePicker({});
    QCOMPARE(captureBytes(again), captureBytes(path));
}

// A file that is no capture of ours: said so, nothing shown; a capture cut short: what came
// before the fault is shown, and said so.
void tst_buspage::notACaptureRefused()
{
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.pcapng");
    {
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("station 1 answered at 9600\n");
    }
    const QString cut = dir.filePath("cut.pcapng");
    {
        QFile file(cut);
        QVERIFY(file.open(QIODevice::WriteOnly));
        listen::CaptureWriter writer;
        QVERIFY(writer.begin(&file, "test", "COM7", {9600, 0, 1}));
        for (int i = 0; i < 4; ++i) {
            listen::Record r;
            r.epochNs = 1'800'000'000'000'000'000 + qint64(i) * 50'000'000;
            r.bytes = i % 2 ? frame("01 03 04 00 01 00 05") : frame("01 03 00 1E 00 02");
            r.direction = i % 2 ? listen::Direction::Reply : listen::Direction::Request;
            QVERIFY(writer.write(r));
        }
        file.close();
        QVERIFY(file.resize(file.size() - 10)); // the last record cut short
    }
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    frmMain &form = f.load();
    form.setExpertView(true);
    BusPage *page = expertOf(form)->busPage();

    page->openCaptureFile(text);
    QTRY_COMPARE_WITH_TIMEOUT(page->mode(), BusPage::Mode::Idle, 10000);
    QCOMPARE(pageBoxes(f).size(), 1);
    QVERIFY2(pageBoxes(f)[0].text.contains("notes.pcapng") && pageBoxes(f)[0].text.contains("不是"), qPrintable(pageBoxes(f)[0].text));
    QCOMPARE(page->frames().rowCount(), 0);
    QCOMPARE(page->stationTable()->rowCount(), 0);
    // Nothing to save from it.
    f.boxes.clear();
    page->saveButton()->click();
    QCOMPARE(pageBoxes(f).size(), 1);
    QVERIFY(pageBoxes(f)[0].text.contains("还没有可保存的抓包"));

    f.boxes.clear();
    page->openCaptureFile(cut);
    QTRY_COMPARE_WITH_TIMEOUT(page->mode(), BusPage::Mode::Idle, 10000);
    QCOMPARE(pageBoxes(f).size(), 1);
    QVERIFY2(pageBoxes(f)[0].text.contains("损坏"), qPrintable(pageBoxes(f)[0].text));
    QCOMPARE(rowsShowing(*page, BusFrameModel::Kind, "应答").size(), 1);
    QCOMPARE(cell(*page, 1, 1), qint64(2));
}

void tst_buspage::windowsOwnPortRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("its number") << 1;
    QTest::newRow("another name for its device") << 3;
}

// The window's open port is never listened to: a clear prompt, nothing opened, the window's port
// as it was.
void tst_buspage::windowsOwnPortRefused()
{
    RV42_SKIP_WITHOUT_PTY();
    QFETCH(int, port);
    ConsoleFixture f;
    frmMain &form = f.load();
    QTRY_VERIFY(f.ui().ComboPort->findText("COM1") >= 0);
    QVERIFY(f.open());
    form.setExpertView(true);
    // A second name of the same device comes into the list, as a port mapped later would.
    QTemporaryDir dir;
    const QString link = dir.filePath("same-device");
    QVERIFY(QFile::link(f.portDevice(), link));
    qputenv("RV42_PORTS", QStringLiteral("COM1=%1;COM3=%2").arg(f.portDevice(), link).toLocal8Bit());
    f.ui().ComboPort->addItem("COM3", 3);
    BusPage *page = expertOf(form)->busPage();
    QVERIFY(choosePort(*page, port));
    page->startButton()->click();
    QCOMPARE(page->mode(), BusPage::Mode::Idle);
    QCOMPARE(pageBoxes(f).size(), 1);
    QVERIFY2(pageBoxes(f)[0].text.contains(QStringLiteral("COM%1 是窗口自己打开的串口").arg(port)), qPrintable(pageBoxes(f)[0].text));
    QVERIFY(form.oComm->PortOpen());
    QVERIFY(page->startButton()->isEnabled());
}

QTEST_MAIN(tst_buspage)
#include "tst_buspage.moc"
