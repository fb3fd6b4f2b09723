// A port belongs to whoever opened it, on that thread. While a page of the expert view works on
// the line with the window's port, none of the window's actions may take the port from under it:
// each one either waits for the page's work to stop at its next request (saying so in the
// monitor) or is disabled with a tooltip that says why. Every page's work against every action
// that touches the port; the suite runs under the sanitizers too, where a port freed under a
// read is a use after free.

#include "chartpanel.h"
#include "commissionpage.h"
#include "consolefixture.h"
#include "expertview.h"
#include "language.h"
#include "modulelistpage.h"
#include "paramtablepage.h"
#include "ptypair.h"
#include "testpage.h"
#include "sio.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

enum class Page { Table, Commission, ModuleList, Chart, Test };
enum class Action { Close, OtherPortAndOpen, ResetLink, AutoSearch, F12, Language, CloseWindow };

const QString Busy = QStringLiteral("扩展页面正在使用串口，请等它完成或按“停止”");

// The module answers at address 5, slowly: the page's work is still on the line when the action
// comes, and commissioning waits at the factory address 1, where nothing answers.
sim::ModuleOptions moduleAt5()
{
    sim::ModuleOptions m = ConsoleFixture::quietModule();
    m.link.address = 5;
    return m;
}

bool pageWorking(frmMain &form, Page page)
{
    ExpertView &e = *expertOf(form);
    switch (page) {
    case Page::Table: return e.parameterTable()->working();
    case Page::Commission: return e.commissionPage()->working();
    case Page::ModuleList: return e.moduleList()->working();
    case Page::Chart: return e.chart()->polling();
    case Page::Test: return e.testPage()->working();
    }
    return false;
}

// A test plan that reads the module for a while, and the folder for its record.
QString slowPlan()
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plan.json"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(R"({"format": "rv42-test-plan", "version": 1, "name": "slow", "revision": "1", "steps": [
            {"kind": "measure", "parameter": "temperature", "count": 500, "high": 100}]})");
    return path;
}

void startPage(frmMain &form, Page page)
{
    ExpertView &e = *expertOf(form);
    switch (page) {
    case Page::Table:
        e.parameterTable()->button("cmdReadAll")->click();
        break;
    case Page::Commission:
        e.commissionPage()->fromBox()->setValue(20);
        e.commissionPage()->toBox()->setValue(30);
        e.commissionPage()->startButton()->click();
        break;
    case Page::ModuleList:
        e.moduleList()->scanButton()->click();
        break;
    case Page::Chart:
        e.chart()->setIntervalMs(0);
        e.chart()->start();
        break;
    case Page::Test:
        e.testPage()->planEdit()->setText(slowPlan());
        e.testPage()->recordEdit()->setText(QFileInfo(slowPlan()).path() + QStringLiteral("/records"));
        e.testPage()->meterEdit()->clear();
        e.testPage()->startButton()->click();
        break;
    }
}

// The page's own 停止.
void stopPage(frmMain &form, Page page)
{
    ExpertView &e = *expertOf(form);
    switch (page) {
    case Page::Table: e.parameterTable()->button("cmdStopTable")->click(); break;
    case Page::Commission: e.commissionPage()->stopButton()->click(); break;
    case Page::ModuleList: e.moduleList()->findChild<QPushButton *>("cmdStopScan")->click(); break;
    case Page::Chart: e.chart()->pause(); break;
    case Page::Test: e.testPage()->stopButton()->click(); break;
    }
}

} // namespace

class tst_portowner : public QObject
{
    Q_OBJECT
private slots:
    void portUsedOnlyByItsThread();
    void actionsWaitForThePage_data();
    void actionsWaitForThePage();
};

// The serial layer itself: a port opened on one thread is not open for any other, which can
// neither close it nor read from it, nor open the device a second time.
void tst_portowner::portUsedOnlyByItsThread()
{
    RV42_SKIP_WITHOUT_PTY();
    PtyPair pty;
    QVERIFY(pty.isValid());
    const int port = port::forDevice(pty.slavePath());
    std::atomic<int> stage{0};
    QByteArray read;
    int ownerClose = SIO_BADPORT;
    std::unique_ptr<QThread> owner(QThread::create([&] {
        if (sio_open(port) != SIO_OK)
            return;
        stage = 1;
        while (stage < 2)
            QThread::msleep(5);
        // The others' attempts are over; the port is still this thread's, and works.
        char buf[16];
        for (int i = 0; i < 200 && read.size() < 3; ++i) {
            if (sio_waitRead(port, 20) > 0) {
                const int n = sio_read(port, buf, sizeof buf);
                if (n > 0)
                    read.append(buf, n);
            }
        }
        ownerClose = sio_close(port);
    }));
    owner->start();
    QTRY_COMPARE_WITH_TIMEOUT(stage.load(), 1, 10000);
    char buf[4];
    QCOMPARE(sio_close(port), int(SIO_BADPORT));
    QCOMPARE(sio_read(port, buf, sizeof buf), int(SIO_BADPORT));
    QCOMPARE(sio_write(port, "x", 1), int(SIO_BADPORT));
    QCOMPARE(sio_waitRead(port, 0), int(SIO_BADPORT));
    QVERIFY(sio_stream(port) == nullptr);
    QCOMPARE(sio_open(port), int(SIO_OPENFAIL));
    QVERIFY(pty.write("abc"));
    stage = 2;
    QVERIFY(owner->wait(10000));
    QCOMPARE(read, QByteArray("abc"));
    QCOMPARE(ownerClose, int(SIO_OK));
}

void tst_portowner::actionsWaitForThePage_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<Action>("action");
    const std::pair<const char *, Page> pages[] = {
        {"参数表 全部读取", Page::Table},
        {"新模块编址 开始", Page::Commission},
        {"模块列表 扫描", Page::ModuleList},
        {"实时曲线", Page::Chart},
        {"测试 开始", Page::Test},
    };
    const std::pair<const char *, Action> actions[] = {
        {"关闭", Action::Close},
        {"another port and 打开", Action::OtherPortAndOpen},
        {"复位通信参数", Action::ResetLink},
        {"自动查找", Action::AutoSearch},
        {"F12", Action::F12},
        {"language", Action::Language},
        {"closing the window", Action::CloseWindow},
    };
    for (const auto &[pageName, page] : pages)
        for (const auto &[actionName, action] : actions)
            QTest::newRow(qPrintable(QStringLiteral("%1 × %2").arg(pageName, actionName))) << page << action;
}

void tst_portowner::actionsWaitForThePage()
{
    RV42_SKIP_WITHOUT_PTY();
    QFETCH(Page, page);
    QFETCH(Action, action);
    // The language row of the chart leaves English in: every row starts in Chinese.
    QVERIFY(language::apply(language::Choice::Chinese));
    ConsoleFixture f(moduleAt5());
    // A slow module for the pages' work, which must still be on the line when the action comes;
    // the chart polls without end anyway. A page stopped while its request is out hears the
    // exchange out for the master's time-out (the wire time and a 100 ms margin); the module's
    // answer stays well inside it, also when this process's thread serves the simulator late,
    // so that its reply never reaches the window after the page gave the port back.
    sim::LineOptions line;
    line.paced = true;
    line.responseMs = page == Page::Chart ? 5 : 50;
    f.simulator().setLineOptions(line);
    frmMain &form = f.load();
    form.setExpertView(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(f.open("9600"));
    f.ui().Slaveaddr->setText("5");
    ExpertView &expert = *expertOf(form);
    const auto pageHasLine = [&form] { return form.roundTrip().lineUser() == RoundTrip::LineUser::Page; };

    startPage(form, page);
    QVERIFY(pageWorking(form, page));
    const bool lent = page != Page::Chart; // the chart polls through the window's own port object
    QCOMPARE(pageHasLine(), lent);
    if (lent) {
        // The window's port object has let go; the page's work opened the port on its thread.
        QVERIFY(!form.oComm->PortOpen());
        QVERIFY(f.ui().cmdClosePort->isEnabled());
        for (QWidget *w : {static_cast<QWidget *>(f.ui().ComboPort), static_cast<QWidget *>(f.ui().cmdOpenPort),
                           static_cast<QWidget *>(f.ui().Command22), static_cast<QWidget *>(expert.languageBox())}) {
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
            QCOMPARE(w->toolTip(), Busy);
        }
    }
    QVERIFY(!f.ui().Command1->isEnabled()); // 自动查找 waits for a closed port, as always
    const int sentBefore = int(f.sentFrames().size());

    bool expectClosed = false, expectExpertOff = false, expectWindowClosed = false;
    QString waitLine;
    switch (action) {
    case Action::Close:
        f.ui().cmdClosePort->click();
        expectClosed = true;
        waitLine = QStringLiteral("扩展页面正在使用串口：在其下一次请求时停止，然后关闭串口");
        break;
    case Action::OtherPortAndOpen:
        // Disabled while the page works (checked above): a click does nothing.
        f.ui().cmdOpenPort->click();
        break;
    case Action::ResetLink:
        f.ui().Command22->click();
        break;
    case Action::AutoSearch:
        f.ui().Command1->click();
        break;
    case Action::F12:
        QTest::keyClick(&form, Qt::Key_F12);
        expectExpertOff = true;
        waitLine = QStringLiteral("扩展页面正在使用串口：在其下一次请求时停止，然后切换视图");
        break;
    case Action::Language: {
        QComboBox *language = expert.languageBox();
        if (!language->isEnabled())
            break;
        // The chart holds no loan: the switch is allowed and the polling goes on through it.
        language->setCurrentIndex(language->findText("English"));
        emit language->activated(language->currentIndex());
        break;
    }
    case Action::CloseWindow:
        QVERIFY(form.close() == !lent);
        expectWindowClosed = true;
        if (lent)
            waitLine = QStringLiteral("扩展页面正在使用串口：在其下一次请求时停止，然后关闭窗口");
        break;
    }
    if (lent && !waitLine.isEmpty()) {
        QVERIFY2(f.monitorLines().contains(waitLine), qPrintable(f.monitorLines().join('\n')));
        // The action waits for the page: nothing has happened to the port yet.
        QVERIFY(pageHasLine() || !pageWorking(form, page));
    }
    if (lent && waitLine.isEmpty()) {
        // A disabled action did nothing; the page is stopped by its own 停止.
        QVERIFY(pageWorking(form, page));
        QVERIFY(pageHasLine());
    }
    if (page == Page::Chart || waitLine.isEmpty())
        stopPage(form, page);

    QTRY_VERIFY_WITH_TIMEOUT(!pageWorking(form, page), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!pageHasLine(), 10000);
    QTest::qWait(50); // the window's queued reactions (closing the window) run
    if (expectWindowClosed) {
        QVERIFY(!form.isVisible());
        return;
    }
    QVERIFY(form.isVisible());
    QCOMPARE(form.expertView(), !expectExpertOff);
    // What the page held comes back as the window had it: the port, and every control.
    QCOMPARE(form.oComm->PortOpen(), !expectClosed);
    QCOMPARE(f.ui().cmdOpenPort->isEnabled(), expectClosed);
    QCOMPARE(f.ui().ComboPort->isEnabled(), expectClosed);
    QCOMPARE(f.ui().cmdClosePort->isEnabled(), !expectClosed);
    QVERIFY(f.ui().Command22->isEnabled());
    QVERIFY(f.ui().Command22->toolTip() != Busy);
    QVERIFY(expert.languageBox()->isEnabled());
    QVERIFY(expert.languageBox()->toolTip() != Busy);
    if (action == Action::ResetLink && lent)
        QVERIFY(!f.sentFrames().mid(sentBefore).join(' ').contains("01 09"));
    if (action == Action::ResetLink && !lent) {
        // Nothing held the port: the reset went out, and the module now answers at address 1.
        QTRY_VERIFY_WITH_TIMEOUT(!f.boxes.isEmpty(), 10000);
        QCOMPARE(f.boxes.last().text, QString("复位成功"));
        f.ui().Slaveaddr->setText("1");
    }
    if (!expectClosed) {
        // The window's own round trip works on the port it got back.
        QTRY_VERIFY_WITH_TIMEOUT(form.roundTripIdle(), 10000);
        f.ui().random_ID->clear();
        f.boxes.clear();
        f.click("Command58");
        QTRY_VERIFY2_WITH_TIMEOUT(f.ui().random_ID->text() == QString("2571"), qPrintable(f.monitorLines().join('|') + QString::number(f.boxes.size())), 10000);
    } else {
        // Closed for good: the port opens again as any closed port does.
        QVERIFY(f.open("9600"));
    }
}

QTEST_MAIN(tst_portowner)
#include "tst_portowner.moc"
