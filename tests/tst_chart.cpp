// The live chart: its store (gaps, the ring, thinning, CSV) and its polling against the
// simulator through the window's round trip, side by side with the user's own commands.

#include "chartpanel.h"
#include "consolefixture.h"
#include "expertview.h"
#include "processes.h"
#include "roundtrip.h"

#include <QCheckBox>
#include <QLineSeries>
#include <QtTest>

#include <cmath>

namespace {

ChartStore::Values values(std::initializer_list<std::optional<double>> v)
{
    ChartStore::Values out{};
    int i = 0;
    for (const auto &x : v)
        out[size_t(i++)] = x;
    return out;
}

// The window in the expert view on the simulated module, its port open, and the chart.
ChartPanel *openChart(ConsoleFixture &f, int intervalMs = 1000)
{
    frmMain &form = f.load();
    form.setExpertView(true);
    if (!f.open())
        return nullptr;
    f.ui().Slaveaddr->setText("1");
    ChartPanel *chart = expertOf(form)->chart();
    chart->setIntervalMs(intervalMs);
    return chart;
}

} // namespace

class tst_chart : public QObject
{
    Q_OBJECT
private slots:
    void gapsSplitRuns();
    void ringKeepsTheNewest();
    void thinnedForDrawing();
    void csv();
    void pointsAtTheInterval();
    void framesCountedInOneLine();
    void failedReadingIsAGap();
    void exportFromTheWindow();
    void userCommandGetsItsOwnReply();
    void portLossStopsPolling();
    void closedPortStopsPolling();
    void replyTakenWhenTheLoopWasHeldUp();
    void commandReplyTakenWhenTheLoopWasHeldUp();
};

void tst_chart::gapsSplitRuns()
{
    ChartStore s;
    s.append(1000, values({1.5}));
    s.append(2000, values({2.5}));
    s.append(3000, values({std::nullopt}));
    s.append(4000, values({4.0}));
    const auto runs = s.runs(0, 1000);
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0], (QList<QPointF>{{1000, 1.5}, {2000, 2.5}}));
    QCOMPARE(runs[1], (QList<QPointF>{{4000, 4.0}}));
    QVERIFY(s.runs(8, 1000).isEmpty()); // a series with no reading at all
    QCOMPARE(s.valueAt(2, 0), std::nullopt);
}

void tst_chart::ringKeepsTheNewest()
{
    ChartStore s;
    for (qsizetype i = 0; i < ChartStore::Capacity + 5; ++i)
        s.append(i, values({double(i)}));
    QCOMPARE(s.size(), ChartStore::Capacity);
    QCOMPARE(s.dropped(), qint64(5));
    QCOMPARE(s.timeAt(0), qint64(5));
    QCOMPARE(s.timeAt(s.size() - 1), qint64(ChartStore::Capacity + 4));
    QCOMPARE(s.valueAt(s.size() - 1, 0), std::optional<double>(double(ChartStore::Capacity + 4)));
    s.clear();
    QCOMPARE(s.size(), 0);
    QCOMPARE(s.memoryBytes(), 0);
}

// A day of samples is drawn with about MaxDrawnPoints points, the lowest and highest kept.
void tst_chart::thinnedForDrawing()
{
    ChartStore s;
    const auto value = [](int i) { return std::sin(i / 500.0) * 10 + (i == 40000 ? 50 : 0); };
    for (int i = 0; i < 86400; ++i)
        s.append(qint64(i) * 1000, values({value(i)}));
    const auto runs = s.runs(0, 1000);
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs[0].size() <= 1000);
    QVERIFY(runs[0].size() >= 500);
    double top = -1e9;
    for (const QPointF &p : runs[0])
        top = std::max(top, p.y());
    QCOMPARE(float(top), float(value(40000))); // the spike of one sample survives the thinning
    QVERIFY(top > 40);
    for (int i = 1; i < runs[0].size(); ++i)
        QVERIFY(runs[0][i].x() > runs[0][i - 1].x());
}

void tst_chart::csv()
{
    ChartStore s;
    const QDateTime t(QDate(2026, 12, 13), QTime(10, 20, 30, 45), Qt::OffsetFromUTC, 8 * 3600);
    s.append(t.toMSecsSinceEpoch(), values({20, 21.5, std::nullopt, 0, -0.5, 100, 3276.7, -2048.1, 25.3}));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(s.writeCsv(buffer, ChartPanel::seriesNames()));
    const QStringList lines = QString::fromUtf8(buffer.data()).split("\r\n");
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,温度"));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(t.toMSecsSinceEpoch());
    QCOMPARE(lines[1], local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs)
                           + ",20,21.5,,0,-0.5,100,3276.7,-2048.1,25.3");
    QVERIFY(lines[1].contains(QRegularExpression("^2026-12-13T\\d\\d:20:30\\.045")));
    QCOMPARE(lines[2], QString());
}

// Samples come at the interval, with the module's readings and temperature.
void tst_chart::pointsAtTheInterval()
{
    ConsoleFixture f;
    ChartPanel *chart = openChart(f);
    QVERIFY(chart);
    frmMain &form = f.form();
    chart->start();
    QVERIFY(chart->polling());
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= 3, 15000);
    const ChartStore &s = chart->store();
    for (qsizetype i = 1; i < s.size(); ++i)
        QVERIFY2(s.timeAt(i) - s.timeAt(i - 1) >= 990, qPrintable(QString::number(s.timeAt(i) - s.timeAt(i - 1))));
    QCOMPARE(s.valueAt(0, 0), std::optional<double>(20.0));
    QCOMPARE(float(*s.valueAt(0, 7)), 30.5f);
    QCOMPARE(float(*s.valueAt(0, 8)), 25.3f);
    QCOMPARE(chart->seriesOf(0).size(), 1);
    QCOMPARE(chart->seriesOf(0).first()->count(), int(s.size()));
    // A channel's check box shows and hides its line.
    form.findChild<QCheckBox *>("chkSeries1")->click();
    QVERIFY(chart->seriesOf(0).isEmpty());
    QCOMPARE(chart->seriesOf(1).size(), 1);
    form.findChild<QCheckBox *>("chkSeries1")->click();
    QCOMPARE(chart->seriesOf(0).size(), 1);
    chart->pause();
    QVERIFY(!chart->polling());
}

// The polls' frames are counted in one line of the monitor; the user's entries stay, and the box
// logs each frame. Back to back ("不间断"), a poll takes its reply once complete: the designed
// waits of two requests alone would take 800 ms.
void tst_chart::framesCountedInOneLine()
{
    ConsoleFixture f;
    sim::LineOptions paced;
    paced.paced = true;
    f.simulator().setLineOptions(paced);
    ChartPanel *chart = openChart(f, 0);
    QVERIFY(chart);
    QCOMPARE(chart->intervalMs(), 0);
    frmMain &form = f.form();
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    chart->start();
    QVERIFY(form.monitorText().contains("实时曲线开始: 不间断读取"));
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= 40, 30000);
    chart->pause();
    QTRY_VERIFY_WITH_TIMEOUT(form.roundTripIdle(), 5000);
    QVERIFY2(chart->lastPollMs() > 0 && chart->lastPollMs() < 400, qPrintable(QString::number(chart->lastPollMs())));
    const QStringList lines = f.monitorLines();
    QCOMPARE(f.sentFrames(), QStringList{frameText("01 03 00 21 00 01")});
    QCOMPARE(f.receivedFrames(), QStringList{frameText("01 03 02 0A 0B")});
    const QStringList counts = lines.filter("实时曲线: ");
    QCOMPARE(counts.size(), 1);
    const qsizetype samples = chart->store().size();
    QCOMPARE(counts[0], QString("实时曲线: 读取 %1 次, 应答 %1 次, 无应答 0 次 (报文未逐条记录)").arg(2 * samples));
    QCOMPARE(lines.last(), QString()); // the count is the last line
    QCOMPARE(lines.at(lines.size() - 2), counts[0]);

    chart->setLogFrames(true);
    chart->start();
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= samples + 2, 10000);
    chart->pause();
    QTRY_VERIFY_WITH_TIMEOUT(form.roundTripIdle(), 5000);
    QVERIFY(f.sentFrames().contains(frameText("01 03 00 28 00 08")));
    QVERIFY(f.sentFrames().contains(frameText("01 03 00 20 00 01")));
    QCOMPARE(f.monitorLines().filter("实时曲线: ").size(), 1);
}

void tst_chart::failedReadingIsAGap()
{
    ConsoleFixture f;
    ChartPanel *chart = openChart(f, 500);
    QVERIFY(chart);
    chart->start();
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= 2, 15000);
    f.simulator().bank().setChannelFault(2, sim::RegisterBank::Fault::Failed);
    const qsizetype failedFrom = chart->store().size() + 1; // the poll under way may predate it
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= failedFrom + 2, 15000);
    f.simulator().bank().setChannelFault(2, sim::RegisterBank::Fault::None);
    const qsizetype goodFrom = chart->store().size() + 1;
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= goodFrom + 1, 15000);
    chart->pause();
    const ChartStore &s = chart->store();
    QCOMPARE(s.valueAt(0, 2), std::optional<double>(23.0));
    QCOMPARE(s.valueAt(failedFrom, 2), std::nullopt); // never a zero
    QCOMPARE(s.valueAt(failedFrom, 1), std::optional<double>(21.5));
    QCOMPARE(s.valueAt(goodFrom, 2), std::optional<double>(23.0));
    // Drawn as two lines with the gap between.
    QCOMPARE(chart->seriesOf(2).size(), 2);
    for (QLineSeries *line : chart->seriesOf(2))
        for (const QPointF &p : line->points())
            QCOMPARE(p.y(), 23.0);
}

void tst_chart::exportFromTheWindow()
{
    ConsoleFixture f;
    frmMain &form = f.load();
    form.setExpertView(true);
    ChartPanel *chart = expertOf(form)->chart();
    chart->store().append(1000, values({20, std::nullopt, 23, 24.5, 26, 27.5, 29, 30.5, 25.3}));
    chart->store().append(2000, values({20.1}));
    QTemporaryDir dir;
    const QString path = dir.filePath("inputs.csv");
    messages::setSaveFilePicker([&](const QString &, const QString &, const QString &filter) {
        return filter.contains("*.csv") ? path : QString();
    });
    form.findChild<QPushButton *>("cmdChartExport")->click();
    messages::setSaveFilePicker({});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].endsWith(",20,,23,24.5,26,27.5,29,30.5,25.3"));
    QVERIFY(lines[2].endsWith(",20.1,,,,,,,,"));
    QVERIFY(f.boxes.isEmpty());
    // A cancelled dialog writes nothing and says nothing.
    messages::setSaveFilePicker([](const QString &, const QString &, const QString &) { return QString(); });
    form.findChild<QPushButton *>("cmdChartExport")->click();
    messages::setSaveFilePicker({});
    QVERIFY(f.boxes.isEmpty());
}

// While the chart polls, the user's read waits for the poll's reply, then goes out, and its
// reply fills its own field.
void tst_chart::userCommandGetsItsOwnReply()
{
    ConsoleFixture f;
    // A slow module, so that a click finds a poll awaiting its reply.
    sim::LineOptions slow;
    slow.paced = true;
    slow.responseMs = 60;
    f.simulator().setLineOptions(slow);
    ChartPanel *chart = openChart(f, 500);
    QVERIFY(chart);
    frmMain &form = f.form();
    chart->setLogFrames(true);
    chart->start();
    for (int round = 0; round < 4; ++round) {
        // Click while a poll awaits its reply.
        QTRY_VERIFY_WITH_TIMEOUT(!form.roundTripIdle(), 20000);
        f.ui().random_ID->clear();
        f.click("Command58");
        QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(f.receivedFrames().contains(frameText("01 03 02 0A 0B")), 20000);
    }
    chart->pause();
    // Every request went out after the previous request's reply: no reply was credited to a
    // request it did not answer.
    const QStringList lines = f.monitorLines();
    QString last;
    for (const QString &line : lines) {
        if (line == "发送: ")
            QVERIFY2(last != "发送: ", "a request went out while another awaited its reply");
        if (line == "发送: " || line == "接收: ")
            last = line;
    }
    // The chart's samples hold readings, not the identity.
    QTRY_VERIFY_WITH_TIMEOUT(form.roundTripIdle(), 20000);
    for (qsizetype i = 0; i < chart->store().size(); ++i) {
        QCOMPARE(chart->store().valueAt(i, 0), std::optional<double>(20.0));
        QCOMPARE(float(*chart->store().valueAt(i, 8)), 25.3f);
    }
    QVERIFY(f.boxes.isEmpty());
}

void tst_chart::portLossStopsPolling()
{
    ConsoleFixture f;
    ChartPanel *chart = openChart(f);
    QVERIFY(chart);
    frmMain &form = f.form();
    chart->start();
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= 1, 10000);
    f.simulator().stop();
    QTRY_VERIFY_WITH_TIMEOUT(!chart->polling(), 10000);
    QVERIFY(form.monitorText().contains("实时曲线已停止: 串口已断开"));
    const qsizetype samples = chart->store().size();
    QTest::qWait(1500);
    QCOMPARE(chart->store().size(), samples);
}

void tst_chart::closedPortStopsPolling()
{
    ConsoleFixture f;
    frmMain &form = f.load();
    form.setExpertView(true);
    ChartPanel *chart = expertOf(form)->chart();
    chart->start(); // the port is closed: refused
    QVERIFY(!chart->polling());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, QString("串口未打开!"));
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    chart->start();
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= 1, 10000);
    f.click("cmdClosePort");
    QVERIFY(!chart->polling());
    QVERIFY(form.monitorText().contains("实时曲线已停止: 串口已关闭"));
    // Turning the expert view off pauses the chart too.
    QVERIFY(f.open());
    chart->start();
    QVERIFY(chart->polling());
    form.setExpertView(false);
    QVERIFY(!chart->polling());
}

// A poll's reply that is in the port when its time runs out is taken, not counted as lost: here
// the event loop is held up past the time-out while the reply arrives, and then runs the timers
// before it looks at the port (as a dialog's loop may), so that the time-out comes first.
void tst_chart::replyTakenWhenTheLoopWasHeldUp()
{
    SimProcess sim({"--static"}); // a process of its own: it answers while this one is held up
    QVERIFY(sim.ok());
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + sim.port()).toLocal8Bit());
    ChartPanel *chart = openChart(f, 60000); // one sample, then a long wait
    QVERIFY(chart);
    QSignalSpy polls(&f.form().roundTrip(), &RoundTrip::pollFinished);
    chart->start();
    QVERIFY(!f.form().roundTripIdle()); // the sample's first poll is out
    QThread::msleep(1500);
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers); // the time-out first
    QTRY_COMPARE_WITH_TIMEOUT(polls.size(), 2, 5000);
    QCOMPARE(polls.at(0).at(0).toBool(), true);
    QCOMPARE(polls.at(1).at(0).toBool(), true);
    QTRY_COMPARE(chart->store().size(), qsizetype(1));
    for (int s = 0; s < ChartStore::SeriesCount; ++s)
        QVERIFY2(chart->store().valueAt(0, s).has_value(), qPrintable(QString("channel %1 is empty").arg(s)));
    QVERIFY(f.boxes.isEmpty());
}

// A busy machine holds the window's loop up after a command of the user went out behind a poll:
// its reply comes in meanwhile, and the designed waits (the burst's silence, then Timer1) run
// late, past the command's time. The reply is still the command's, not the next poll's.
void tst_chart::commandReplyTakenWhenTheLoopWasHeldUp()
{
    SimProcess sim({"--static"}); // a process of its own: it answers while this one is held up
    QVERIFY(sim.ok());
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + sim.port()).toLocal8Bit());
    ChartPanel *chart = openChart(f, 0); // polls back to back
    QVERIFY(chart);
    chart->start();
    QTRY_VERIFY_WITH_TIMEOUT(!f.form().roundTripIdle(), 20000);
    f.ui().random_ID->clear();
    f.click("Command58");
    const QString request = frameText("01 03 00 21 00 01");
    QTRY_VERIFY_WITH_TIMEOUT(f.sentFrames().contains(request), 20000);
    QThread::msleep(1500); // longer than the command's time (1 s and the wire time of a long reply)
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 20000);
    chart->pause();
    QVERIFY(f.boxes.isEmpty());
}

// The held-up loop above leaves socket events for later, which Qt's own event dispatcher does
// and the GLib one does not: the suite runs on Qt's own (the chart polls alike on either).
int main(int argc, char *argv[])
{
    qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    tst_chart test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_chart.moc"
