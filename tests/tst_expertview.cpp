// The expert view: the standard window unchanged when it is off; every hidden panel shown,
// inside the window and apart from the others when it is on; the panels' commands reachable
// against the simulator; lists that take typing; the search's cancel; the monitor's extras.
//
// RV42_EXPERT_SHOT=<dir> also saves <dir>/expert.png: the expert view with the live chart
// running against the simulator (run under xvfb-run with QT_QPA_PLATFORM=xcb for a real one).

#include "chartpanel.h"
#include "commissionpage.h"
#include "consolefixture.h"
#include "expertview.h"
#include "modulelistpage.h"
#include "paramtablepage.h"
#include "searchfrontend.h"
#include "meterend.h"
#include "messages.h"
#include "testpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableWidget>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QtTest>

namespace {

// Every widget of the window: where it is in the window's coordinates and whether it shows.
QMap<QString, QString> snapshot(frmMain &form)
{
    QMap<QString, QString> out;
    const auto widgets = form.findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (w->objectName().isEmpty() || w->objectName().startsWith("qt_"))
            continue;
        const QRect r(w->mapTo(&form, QPoint(0, 0)), w->size());
        out.insert(w->objectName(), QStringLiteral("%1,%2 %3x%4 %5 parent=%6")
                                        .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                        .arg(w->isVisibleTo(&form))
                                        .arg(w->parentWidget() ? w->parentWidget()->objectName() : QString()));
    }
    out.insert("window", QStringLiteral("%1x%2").arg(form.width()).arg(form.height()));
    return out;
}

QRect inWindow(QWidget *w, QWidget *window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

} // namespace

class tst_expertview : public QObject
{
    Q_OBJECT
private slots:
    void offIsTheStandardWindow();
    void everyPanelShownApart();
    void turnedOnBySettingAndF12();
    void hiddenPanelsReachTheModule_data();
    void hiddenPanelsReachTheModule();
    void typedListText_data();
    void typedListText();
    void searchCancelled();
    void monitorTimestampsAndSave();
    void pagesBorrowThePort();
    void screenshot();
    void pagesScreenshot();
    void commissionScreenshot();
    void testPageScreenshot();
};

void tst_expertview::offIsTheStandardWindow()
{
    ConsoleFixture f;
    frmMain &form = f.load();
    QVERIFY(!form.expertView());
    QCOMPARE(form.size(), QSize(450, 594));
    const auto before = snapshot(form);
    form.setExpertView(true);
    QVERIFY(form.expertView());
    QCOMPARE(form.size(), QSize(expertOf(form)->pages()->geometry().right() + 9, form.height()));
    QVERIFY(snapshot(form) != before);
    form.setExpertView(false);
    auto after = snapshot(form);
    // The expert view's own controls stay built, hidden, once it has been on.
    for (const char *added : {"expertPages", "chkTimestamp", "cmdSaveMonitor"}) {
        QVERIFY(after.value(added).contains(" 0 parent=frmMain"));
        after.remove(added);
    }
    for (auto it = after.begin(); it != after.end();)
        it = before.contains(it.key()) ? std::next(it) : after.erase(it); // children of the pages
    QCOMPARE(after, before);
}

void tst_expertview::everyPanelShownApart()
{
    ConsoleFixture f;
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ExpertView &expert = *expertOf(form);
    const QRect window = form.rect();
    const QList<QWidget *> panels = expert.shownPanels();
    // Every control the standard window hides at load, and the search with its cancel.
    QStringList names;
    for (QWidget *w : panels)
        names.append(w->objectName());
    for (const char *name : {"Frame10", "Frame3", "Frame6", "Frame8", "Frame9", "Frame12", "Frame13", "Frame16",
                             "Frame4", "Frame14", "Frame17", "Frame19", "MAV", "Frame2", "Command18", "DACOUT_Type1",
                             "Command19", "Command16", "ADCOUT1_H", "Command17", "Command53", "ADCOUT1_L", "Command15",
                             "Command1", "cmdStopSearch"})
        QVERIFY2(names.contains(name), name);
    const QRect page = inWindow(expert.panelsPage(), &form);
    // The standard window's own controls on the left.
    QList<QWidget *> left;
    for (QWidget *w : form.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isVisible() && w != expert.pages())
            left.append(w);
    for (QWidget *p : panels) {
        QVERIFY2(p->isVisible(), qPrintable(p->objectName()));
        const QRect r = inWindow(p, &form);
        QVERIFY2(window.contains(r), qPrintable(p->objectName()));
        QVERIFY2(page.contains(r), qPrintable(p->objectName() + " is clipped by its page"));
        for (QWidget *q : panels)
            QVERIFY2(p == q || !r.intersects(inWindow(q, &form)), qPrintable(p->objectName() + " / " + q->objectName()));
        for (QWidget *q : std::as_const(left))
            QVERIFY2(!r.intersects(inWindow(q, &form)), qPrintable(p->objectName() + " / " + q->objectName()));
        // Nothing inside a panel is cut off by it.
        for (QWidget *child : p->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(p) && !child->objectName().startsWith("qt_"))
                QVERIFY2(p->rect().contains(child->geometry()), qPrintable(child->objectName()));
    }
    // The monitor's extras under the monitor, inside the window.
    for (QWidget *w : {static_cast<QWidget *>(expert.timestampBox()), static_cast<QWidget *>(expert.saveMonitorButton())}) {
        QVERIFY(w->isVisible());
        QVERIFY(window.contains(inWindow(w, &form)));
        for (QWidget *q : std::as_const(left))
            QVERIFY2(w == q || !inWindow(w, &form).intersects(inWindow(q, &form)), qPrintable(q->objectName()));
    }
    QVERIFY(window.contains(inWindow(expert.pages(), &form)));
    // Captions, items and tooltips are the window's.
    QCOMPARE(form.ui->Command1->text(), QString("自动查找"));
    QCOMPARE(form.ui->Command1->toolTip(), QString("请先关闭串口"));
    QCOMPARE(form.ui->CV_EN->count(), 9);
}

void tst_expertview::turnedOnBySettingAndF12()
{
    ConsoleFixture f;
    {
        frmMain &form = f.load();
        QTest::keyClick(&form, Qt::Key_F12);
        QVERIFY(form.expertView());
        QCOMPARE(QSettings().value("Config/ExpertView").toString(), QString("true"));
    }
    QVERIFY(f.load().expertView()); // remembered
    QTest::keyClick(&f.form(), Qt::Key_F12);
    QVERIFY(!f.form().expertView());
    QVERIFY(!f.load().expertView());
    frmMain::ExpertRequested = true; // rv42-console --expert
    QVERIFY(f.load().expertView());
    frmMain::ExpertRequested = false;
}

void tst_expertview::hiddenPanelsReachTheModule_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");
    QTest::newRow("实时物理量") << "Command12" << "CH2" << "21.5";
    QTest::newRow("模块温度") << "Command25" << "NtcTemp" << "25.3";
    QTest::newRow("传感器输入类型") << "Command27" << "Array_type" << "PT100";
    QTest::newRow("显示模式") << "Command34" << "disp_m" << "物理量";
    QTest::newRow("转换速率与使能") << "Command43" << "CV_EN" << "8SPS";
    QTest::newRow("传感器输入使能") << "Command44" << "Sensor_EN" << "开启";
    QTest::newRow("物理量设置") << "Command51" << "Conversion_H" << "100";
    QTest::newRow("模拟量输入类型设置") << "Command40" << "Analog_type1" << "4~20mA";
    QTest::newRow("实时AD值 协议1") << "Command47" << "CH_data16Bit" << "13107";
    QTest::newRow("实时AD值 协议2") << "Command46" << "CH_data16BitX2" << "13107";
    QTest::newRow("实时AD值 QIRELL") << "Command52" << "CH_data16BitQI" << "4000";
    QTest::newRow("满量程校准 (hidden pair)") << "Command2" << "just1" << "0";
    QTest::newRow("输入源") << "Command19" << "DACOUT_Type1" << "设定值";
    QTest::newRow("DAC上限") << "Command17" << "ADCOUT1_H" << "100";
    QTest::newRow("DAC下限") << "Command15" << "ADCOUT1_L" << "0";
}

// A click where the user clicks, on a button that shows, and the reply in the panel's field.
void tst_expertview::hiddenPanelsReachTheModule()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, shown);
    ConsoleFixture f;
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.ui().CHx->setCurrentIndex(0);
    f.ui().DACch->setCurrentIndex(0);
    f.ui().Analog_type1->setCurrentIndex(5);
    auto *b = form.findChild<QPushButton *>(button);
    QVERIFY(b && b->isVisible());
    QTest::mouseClick(b, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(form, field), shown, 5000);
    QVERIFY(f.boxes.isEmpty());
}

void tst_expertview::typedListText_data()
{
    QTest::addColumn<bool>("expert");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("request"); // what goes out, or empty for nothing
    QTest::addColumn<QString>("prompt");
    QTest::newRow("K typed over PT100") << false << "Array_type" << 0 << "K" << "Command26" << "01 06 00 DC 00 10" << "";
    QTest::newRow("lower case names the entry") << true << "Array_type" << 0 << "pt1000" << "Command26" << "01 06 00 DC 00 01" << "";
    QTest::newRow("no such sensor") << false << "Array_type" << 1 << "K2" << "Command26" << "" << "请先选择\r\n";
    QTest::newRow("mode typed") << false << "disp_m" << 0 << "物理量" << "Command35" << "01 06 01 18 00 01" << "";
    QTest::newRow("mode unknown, all channels") << true << "disp_m" << 1 << "raw" << "Command33" << "" << "请先选择类型\r\n";
    QTest::newRow("rate typed") << false << "CV_EN" << 1 << "860sps" << "Command42" << "01 06 02 58 00 08" << "";
    QTest::newRow("rate unknown") << false << "CV_EN" << 2 << "1000SPS" << "Command42" << "" << "请先选择\r\n";
    QTest::newRow("enable unknown") << false << "Sensor_EN" << 1 << "yes" << "Command45" << "" << "请先选择\r\n";
    QTest::newRow("range typed") << false << "Analog_type1" << 5 << "0~10v" << "Command41" << "01 06 00 C8 00 2D" << "";
    QTest::newRow("range unknown, all channels") << false << "Analog_type1" << 5 << "0~30V" << "Command24" << "" << "请先选择类型\r\n";
}

// A list that takes typing never shows one value and writes another, expert view or not.
void tst_expertview::typedListText()
{
    QFETCH(bool, expert);
    QFETCH(QString, list);
    QFETCH(int, chosen);
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(QString, request);
    QFETCH(QString, prompt);
    ConsoleFixture f;
    frmMain &form = f.load();
    form.setExpertView(expert);
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.ui().CHx->setCurrentIndex(0);
    auto *box = form.findChild<QComboBox *>(list);
    box->setCurrentIndex(chosen);
    box->setEditText(typed);
    f.click(button.toLatin1());
    if (request.isEmpty()) {
        QCOMPARE(f.boxes.size(), 1);
        QCOMPARE(f.boxes[0].text, prompt);
        QVERIFY(f.sentFrames().isEmpty());
        QCOMPARE(box->currentIndex(), -1);
    } else {
        QVERIFY(f.boxes.isEmpty());
        QCOMPARE(f.sentFrames(), QStringList{frameText(request)});
        QCOMPARE(box->currentText(), box->itemText(box->currentIndex()));
    }
}

// "停止查找" ends the search at its next try: the port closed, the console usable again.
void tst_expertview::searchCancelled()
{
    ConsoleFixture f;
    frmMain &form = f.load();
    form.setExpertView(true);
    QPushButton *stop = expertOf(form)->stopSearchButton();
    QVERIFY(!stop->isEnabled());
    f.click("Command1");
    QVERIFY(form.searchRunning());
    QVERIFY(stop->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(f.form().monitorText().contains("开始检测: COM-1"), 5000);
    stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.searchRunning(), 10000);
    QVERIFY(f.form().monitorText().contains("查找已停止"));
    QVERIFY(!f.form().monitorText().contains("COM-3")); // it did not go on to other ports
    QVERIFY(!form.oComm->PortOpen());
    QCOMPARE(form.PendingCmd, -1);
    QVERIFY(!stop->isEnabled());
    QVERIFY(form.ui->Command1->isEnabled());
    // The next open and command work.
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
}

void tst_expertview::monitorTimestampsAndSave()
{
    ConsoleFixture f;
    frmMain &form = f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    // Off by default: the entries as the window writes them.
    QVERIFY(f.monitorLines().contains("发送: "));
    form.setExpertView(true);
    QCheckBox *stamps = expertOf(form)->timestampBox();
    QVERIFY(!stamps->isChecked());
    stamps->click();
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 2, 5000);
    const QStringList lines = f.monitorLines();
    const QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (发送|接收): $");
    QCOMPARE(lines.filter(stamped).size(), 2);
    // Back in the standard window the entries are written as it always wrote them; the box
    // keeps the choice for the next time.
    form.setExpertView(false);
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 3, 5000);
    QCOMPARE(f.monitorLines().filter(stamped).size(), 2);
    QCOMPARE(f.monitorLines().count("发送: "), 2);
    form.setExpertView(true);
    QVERIFY(stamps->isChecked());
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 4, 5000);
    QCOMPARE(f.monitorLines().filter(stamped).size(), 4);

    QTemporaryDir dir;
    const QString path = dir.filePath("monitor.txt");
    QStringList suggested;
    messages::setSaveFilePicker([&](const QString &, const QString &name, const QString &) {
        suggested.append(name);
        return path;
    });
    expertOf(form)->saveMonitorButton()->click();
    // The dialog starts in the user's documents or home, never in the folder the program was
    // started from; then where the user saved last.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY2(suggested.value(0) == QDir(QFileInfo(home).isDir() ? home : QDir::homePath()).filePath("rv42-monitor.txt"),
             qPrintable(suggested.value(0)));
    expertOf(form)->saveMonitorButton()->click();
    QCOMPARE(suggested.value(1), dir.filePath("rv42-monitor.txt"));
    messages::setSaveFilePicker({});
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), form.monitorText());
    QVERIFY(f.boxes.isEmpty());

    // A file that cannot be written says so.
    messages::setSaveFilePicker([](const QString &, const QString &, const QString &) { return QString("/nonexistent/dir/m.txt"); });
    expertOf(form)->saveMonitorButton()->click();
    messages::setSaveFilePicker({});
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY(f.boxes[0].text.startsWith("保存失败: "));
}

// The module list and the parameter table borrow the window's port while they work: the
// panels' commands are refused meanwhile, every frame shows in the monitor, and the port is the
// window's again afterwards, at the chosen module's rate.
void tst_expertview::pagesBorrowThePort()
{
    ConsoleFixture f;
    frmMain &form = f.load();
    QVERIFY(f.open("19200")); // the module listens at 9600
    f.ui().Slaveaddr->setText("1");
    form.setExpertView(true);
    ModuleListPage *list = expertOf(form)->moduleList();
    QVERIFY(list);
    list->toBox()->setValue(5);
    list->allRatesBox()->setChecked(true);
    list->scanButton()->click();
    QVERIFY(list->working());
    QVERIFY(!form.oComm->PortOpen());
    f.click("Command58");
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, QString("扩展页面正在使用串口，请等它完成"));
    QTRY_VERIFY_WITH_TIMEOUT(!list->working(), 30000);
    QCOMPARE(list->table()->rowCount(), 1);
    QVERIFY(f.sentFrames().contains(frameText("00 03 00 1E 00 01"))); // the broadcast read
    list->chooseRow(0);
    QVERIFY(form.oComm->PortOpen());
    QCOMPARE(f.ui().Combt->currentText(), QString("9600"));
    QCOMPARE(f.monitorLines().filter("已按所选模块的波特率 9600 重新打开").size(), 1);

    ParamTablePage *table = expertOf(form)->parameterTable();
    table->button("cmdReadAll")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!table->working(), 20000);
    QCOMPARE(table->currentText("id"), QString("2571"));
    QVERIFY(form.oComm->PortOpen());
    // The window's own round trip works again on the port it got back.
    f.ui().random_ID->clear();
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
    QCOMPARE(f.boxes.size(), 1);
}

void tst_expertview::screenshot()
{
    const QString dir = qEnvironmentVariable("RV42_EXPERT_SHOT");
    if (dir.isEmpty())
        QSKIP("RV42_EXPERT_SHOT names no folder");
    sim::ModuleOptions module; // readings drift, as on a bench
    ConsoleFixture f(module);
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(f.open("9600"));
    f.ui().Slaveaddr->setText("1");
    f.simulator().bank().setChannelFault(5, sim::RegisterBank::Fault::Failed);
    ChartPanel *chart = expertOf(form)->chart();
    expertOf(form)->pages()->setCurrentWidget(chart);
    chart->setIntervalMs(1000);
    chart->start();
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= 30, 90000);
    QTest::qWait(200);
    QVERIFY(form.grab().save(dir + "/expert.png"));
}

// The README's pictures of 模块列表 and 参数表.
void tst_expertview::pagesScreenshot()
{
    const QString dir = qEnvironmentVariable("RV42_EXPERT_SHOT");
    if (dir.isEmpty())
        QSKIP("RV42_EXPERT_SHOT names no folder");
    ConsoleFixture f;
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(f.open("9600"));
    f.ui().Slaveaddr->setText("1");
    ModuleListPage *list = expertOf(form)->moduleList();
    expertOf(form)->pages()->setCurrentWidget(list);
    list->toBox()->setValue(20);
    list->sweepBox()->setChecked(true);
    list->scanButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!list->working(), 30000);
    QVERIFY(form.grab().save(dir + "/modules.png"));
    ParamTablePage *table = expertOf(form)->parameterTable();
    expertOf(form)->pages()->setCurrentWidget(table);
    table->button("cmdReadAll")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!table->working(), 20000);
    table->setNewText("baud", "19200");
    table->setNewText("out1.source", "CH3");
    table->setNewText("out1.upper", "12.5");
    table->table()->scrollToTop();
    QTest::qWait(200);
    QVERIFY(form.grab().save(dir + "/parameters.png"));
}

// The README's picture of 新模块编址: two modules done, the third awaited.
void tst_expertview::commissionScreenshot()
{
    const QString dir = qEnvironmentVariable("RV42_EXPERT_SHOT");
    if (dir.isEmpty())
        QSKIP("RV42_EXPERT_SHOT names no folder");
    // The record under a plain name, as a technician names it, in a folder of the test's own.
    QTemporaryDir records;
    const QString workingFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(records.path()));
    const auto back = qScopeGuard([&workingFolder] { QDir::setCurrent(workingFolder); });
    ConsoleFixture f;
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(f.open("9600"));
    CommissionPage *page = expertOf(form)->commissionPage();
    expertOf(form)->pages()->setCurrentWidget(page);
    page->fromBox()->setValue(11);
    page->toBox()->setValue(40);
    page->rateBox()->setCurrentIndex(page->rateBox()->findText("19200"));
    page->recordEdit()->setText("cabinet-7.csv");
    page->startButton()->click();
    QVERIFY(page->working());
    for (quint16 identity : {2572, 2573}) {
        const int done = page->table()->rowCount();
        QTRY_VERIFY_WITH_TIMEOUT(page->table()->rowCount() == done + 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(page->statusLabel()->text().endsWith("请连接下一个模块"), 20000);
        if (identity == 2573)
            break;
        sim::ModuleOptions next = ConsoleFixture::quietModule();
        next.identity = identity;
        f.simulator().addModule(next);
    }
    QTest::qWait(200);
    QVERIFY(form.grab().save(dir + "/commission.png"));
    page->stopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page->working(), 10000);
}

// The README's picture of 测试: a plan run on a module whose out1 is wired to in1, through the
// simulator's meter, one step failing.
void tst_expertview::testPageScreenshot()
{
    const QString dir = qEnvironmentVariable("RV42_EXPERT_SHOT");
    if (dir.isEmpty())
        QSKIP("RV42_EXPERT_SHOT names no folder");
    sim::ModuleOptions module = ConsoleFixture::quietModule();
    module.wires = {{0, 0}, {1, 4}};
    module.outputErrorPct = {1.7, -2.3};
    ConsoleFixture f(module);
    sim::Meter meter(f.simulator());
    QVERIFY(meter.start(QStringLiteral("127.0.0.1"), 0));
    // The plan and the records under plain names, as a technician names them.
    QTemporaryDir work;
    const QString workingFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const auto back = qScopeGuard([&workingFolder] { QDir::setCurrent(workingFolder); });
    QFile plan("final.json");
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write(R"({"format": "rv42-test-plan", "version": 1, "name": "RV42 final test", "revision": "1",
        "continue-on-failure": true, "steps": [
        {"kind": "identify"},
        {"kind": "set", "name": "loop ranges", "values": {"in1.range": "0~10V", "in5.range": "4~20mA"}},
        {"kind": "calibrate-output", "output": 1, "unit": "V", "tolerance-percent": 0.05},
        {"kind": "loop", "output": 1, "input": 1, "points": [0, 25, 50, 75, 100], "points-unit": "%", "tolerance": 0.5, "tolerance-unit": "%"},
        {"kind": "loop", "output": 2, "input": 5, "points": [4, 12, 20], "points-unit": "mA", "tolerance": 0.2},
        {"kind": "meter", "name": "out2 at 12 mA", "output": 2, "unit": "mA", "set": 12, "low": 11.95, "high": 12.05},
        {"kind": "measure", "parameter": "temperature", "count": 5, "interval-ms": 100, "low": 5, "high": 26, "marginal": 1},
        {"kind": "restore"}]})");
    plan.close();
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(f.open("9600"));
    TestPage *page = expertOf(form)->testPage();
    expertOf(form)->pages()->setCurrentWidget(page);
    page->planEdit()->setText("final.json");
    page->recordEdit()->setText("runs");
    page->meterEdit()->setText(QStringLiteral("scpi://") + meter.address());
    page->operatorEdit()->setText("Li");
    f.ui().Slaveaddr->setText("1");
    page->startButton()->click();
    QVERIFY2(page->working(), f.boxes.isEmpty() ? "" : qPrintable(f.boxes.last().text));
    QTRY_VERIFY_WITH_TIMEOUT(!page->working(), 60000);
    QTest::qWait(200);
    QVERIFY(form.grab().save(dir + "/test-page.png"));
}

QTEST_MAIN(tst_expertview)
#include "tst_expertview.moc"
