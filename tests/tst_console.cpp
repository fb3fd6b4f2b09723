// The console window against the simulated module and against a scripted peer over a pty:
// port controls, saved selections, the command round trip and the traffic monitor.

#include "codec.h"
#include "consolefixture.h"
#include "ptypair.h"

#include <QPlainTextEdit>
#include <QSerialPort>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>

namespace {
// Arbitrary codes under which the tests register their reply branches. They have to differ,
// because roundTripWithoutWindow tells from the code which branch a reply reached.
const int TestCode = 99;
const int PollCode = 98;
} // namespace

class tst_console : public QObject
{
    Q_OBJECT
private slots:
    void loadFirstRun();
    void loadSavedSelections_data();
    void loadSavedSelections();
    void noPortAtLoad();
    void openAndClose();
    void openFailures_data();
    void openFailures();
    void portInUse();
    void directionControlSettings();
    void roundTripLogged();
    void stationAddressByte_data();
    void stationAddressByte();
    void badStationAddressRefused_data();
    void badStationAddressRefused();
    void closedPortSendsNothing();
    void repliesDroppedOrDecoded();
    void exceptionReply();
    void roundTripWithoutWindow();
    void searchOwnsPort();
    void clearMonitor();
    void monitorBounded();
    void monitorSummaryLine();
    void portVanishesAndReturns();
    void failedWriteLogged();
};

// Nothing is saved before load(), so this pins the defaults: the first port, the first rate (300),
// opening possible and closing not, and no message box. The monitor text is compared whole, so any
// further line logged at load fails here.
void tst_console::loadFirstRun()
{
    ConsoleFixture f;
    f.load();
    QVERIFY(f.ui().ComboPort->findText("COM1") >= 0);
    QCOMPARE(f.ui().ComboPort->currentIndex(), 0);
    QCOMPARE(f.ui().Combt->currentText(), QString("300"));
    QCOMPARE(f.ui().StopBit->currentIndex(), 0);
    QCOMPARE(f.ui().Parity->currentIndex(), 0);
    QVERIFY(f.ui().cmdOpenPort->isEnabled());
    QVERIFY(!f.ui().cmdClosePort->isEnabled());
    QCOMPARE(f.ui().txtMonitor->toPlainText(), QString("本软件不支持43000波特率\n"));
    QVERIFY(f.boxes.isEmpty());
    QVERIFY(f.form().windowTitle().startsWith("RV42 调试软件 "));
    QVERIFY(f.form().AllowMonitor);
    QCOMPARE(f.form().PendingCmd, 0);
    QVERIFY(!f.form().Timer1->isActive());
    QCOMPARE(f.form().Timer1->interval(), 300);
    // Hidden panels are built but not shown.
    QVERIFY(!f.ui().Command1->isVisibleTo(&f.form()));
    QVERIFY(f.ui().Command13->isVisibleTo(&f.form()));
}

// The saved values are list indexes, not port names or rates: "5" selects 9600, the sixth rate. A
// port index too large leaves the port unselected (-1), while text, negative numbers and a rate
// index too large fall back to entry 0.
void tst_console::loadSavedSelections_data()
{
    QTest::addColumn<QVariant>("comPort");
    QTest::addColumn<QVariant>("baudrate");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<QString>("rate");
    QTest::newRow("saved index beyond the list selects no port") << QVariant("250") << QVariant("5") << -1 << "9600";
    QTest::newRow("garbage falls back to the first entries") << QVariant("x1") << QVariant("fast") << 0 << "300";
    QTest::newRow("negative falls back") << QVariant("-3") << QVariant("-1") << 0 << "300";
    QTest::newRow("rate index beyond the list falls back") << QVariant("0") << QVariant("99") << 0 << "300";
}

void tst_console::loadSavedSelections()
{
    QFETCH(QVariant, comPort);
    QFETCH(QVariant, baudrate);
    QFETCH(int, portIndex);
    QFETCH(QString, rate);
    ConsoleFixture f;
    {
        // The inner block destroys the QSettings object, which writes its values out, before
        // load() reads the selections.
        QSettings s;
        s.setValue("Config/ComPort", comPort);
        s.setValue("Config/Baudrate", baudrate);
    }
    f.load();
    QCOMPARE(f.ui().ComboPort->currentIndex(), portIndex);
    QCOMPARE(f.ui().Combt->currentText(), rate);
    // With no port chosen, "打开" does nothing.
    if (portIndex < 0) {
        f.click("cmdOpenPort");
        QVERIFY(!f.form().oComm->PortOpen());
        QVERIFY(f.boxes.isEmpty());
    }
}

void tst_console::noPortAtLoad()
{
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", "COM1=/nonexistent/a");
    // Only meaningful where the machine itself has no serial device: asked of the port map, which
    // opens nothing (another test's open of the machine's port would make a try fail for now).
    if (port::mapped() != QVector<int>{1})
        QSKIP("this machine has serial ports of its own");
    f.load();
    // The box comes once every port has answered: at load, or a moment later on a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.size(), 1, 5000);
    QCOMPARE(f.boxes[0].text, QString("未发现串口!"));
    QCOMPARE(f.boxes[0].title, QString("警告"));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(f.ui().ComboPort->count(), 0);
}

void tst_console::openAndClose()
{
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open("19200"));
    QVERIFY(!f.ui().cmdOpenPort->isEnabled());
    QVERIFY(!f.ui().ComboPort->isEnabled());
    QVERIFY(f.ui().cmdClosePort->isEnabled());
    // The casts give the braced list one element type; without them the differing widget classes
    // could not be deduced into a list the loop can run over.
    for (QWidget *w : {(QWidget *)f.ui().Combt, (QWidget *)f.ui().StopBit, (QWidget *)f.ui().Parity,
                       (QWidget *)f.ui().Command1})
        QVERIFY(!w->isEnabled());
    // Opening saves both choices as list indexes in text form. Rate 19200 is entry 6, one after
    // the 9600 that loadSavedSelections reaches with "5".
    QSettings s;
    QCOMPARE(s.value("Config/ComPort").toString(), QString::number(f.ui().ComboPort->currentIndex()));
    QCOMPARE(s.value("Config/Baudrate").toString(), QString("6"));

    f.click("cmdClosePort");
    QVERIFY(!f.form().oComm->PortOpen());
    QVERIFY(f.ui().cmdOpenPort->isEnabled());
    QVERIFY(!f.ui().cmdClosePort->isEnabled());
    for (QWidget *w : {(QWidget *)f.ui().Combt, (QWidget *)f.ui().StopBit, (QWidget *)f.ui().Parity,
                       (QWidget *)f.ui().Command1})
        QVERIFY(w->isEnabled());
    QVERIFY(f.boxes.isEmpty());
}

// The first two rows have a working device and a rate it refuses; the last has a usable rate and
// no device. The cause column is the second line of the failure box, after the port name.
void tst_console::openFailures_data()
{
    QTest::addColumn<bool>("withSimulator");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("cause");
    QTest::newRow("43000") << true << "43000" << "本机串口不支持波特率 43000";
    QTest::newRow("56000") << true << "56000" << "本机串口不支持波特率 56000";
    QTest::newRow("device missing") << false << "9600" << "找不到该串口设备 /nonexistent/rv42-tty";
}

void tst_console::openFailures()
{
    QFETCH(bool, withSimulator);
    QFETCH(QString, rate);
    QFETCH(QString, cause);
    ConsoleFixture f(ConsoleFixture::quietModule(), withSimulator);
    f.load();
    if (!withSimulator) {
        // Whether the list had a port depends on the machine's own ports, and on whether another
        // program holds them just now ("未发现串口!" or not); this is about the open's own box.
        f.boxes.clear();
        // The port was listed once and has gone since.
        f.ui().ComboPort->addItem("COM1");
        f.ui().ComboPort->setCurrentIndex(f.ui().ComboPort->count() - 1);
        f.ui().Combt->setCurrentIndex(f.ui().Combt->findText(rate));
        f.click("cmdOpenPort");
    } else {
        QVERIFY(!f.open(rate));
    }
    QVERIFY(!f.form().oComm->PortOpen());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, QString("串口打开失败: COM1\r\n") + cause);
    QCOMPARE(f.boxes[0].title, QString("RV58调试软件"));
    // The line settings stay free to change after a failed open, and both choices are saved.
    QVERIFY(f.ui().Combt->isEnabled());
    QVERIFY(f.ui().StopBit->isEnabled());
    QVERIFY(f.ui().Parity->isEnabled());
    QVERIFY(f.ui().cmdOpenPort->isEnabled());
    QCOMPARE(QSettings().value("Config/Baudrate").toString(), QString::number(f.ui().Combt->findText(rate)));
}

void tst_console::portInUse()
{
    ConsoleFixture f;
    f.load();
    // A second QSerialPort in the same process plays the other program. While it holds the device
    // the window's open must fail with the "in use" cause; once it is closed the same window must
    // open the port, so the failed attempt may leave nothing behind.
    QSerialPort other;
    other.setPortName(f.portDevice());
    QVERIFY(other.open(QIODevice::ReadWrite));
    QVERIFY(!f.open());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, QString("串口打开失败: COM1\r\n串口已被其他程序占用"));
    other.close();
    f.boxes.clear();
    QVERIFY(f.open());
}

// The settings' direction control on the simulator's pty: RS-485 mode is refused there (the
// reason in the failure box, nothing sent, the port left free); RTS toggling works without RTS.
void tst_console::directionControlSettings()
{
    ConsoleFixture f;
    // Register 0x001E gets a known value now, so the reply to the read near the end can be
    // compared byte for byte.
    f.simulator().bank().set(0x001E, 5);
    QSettings settings;
    // With both settings on, RS-485 mode is what the open attempts, hence the ENOTTY text in the
    // box. The conflict between the two is reported separately, in the monitor.
    settings.setValue("Config/RS485", "true");
    settings.setValue("Config/RtsToggle", "true");
    f.load();
    // The spy starts before the refused open, so its count covers both opens: a stray frame from
    // the first would make it 2 at the end.
    QSignalSpy heard(&f.simulator(), &sim::Simulator::frameReceived);
    QVERIFY(!f.open());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, QString("串口打开失败: COM1\r\n串口 %1 不支持 RS-485 模式（%2）")
                                  .arg(f.portDevice(), qt_error_string(ENOTTY)));
    QTRY_VERIFY(f.form().monitorText().contains(
        "设置未采用: Config/RS485 and Config/RtsToggle are both on, and they exclude each other"));
    QVERIFY(f.ui().cmdOpenPort->isEnabled());
    QVERIFY(f.ui().Combt->isEnabled());

    // A setting changed while the window runs counts at the next open.
    settings.remove("Config/RS485");
    QList<QByteArray> decoded;
    f.form().registerBranch(TestCode, [&](const Reply &r) { decoded.append(r.bytes); });
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.form().PendingCmd = TestCode;
    QVERIFY(f.form().sendCommand("03 00 1E 00 01"));
    QTRY_COMPARE_WITH_TIMEOUT(decoded.size(), 1, 5000);
    QCOMPARE(decoded[0], QByteArray::fromHex("010302000578 47"));
    QCOMPARE(heard.size(), 1); // the refused open sent nothing
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY(!f.form().monitorText().contains("低延迟")); // a pty is no USB adapter: nothing asked
}

// One read traced end to end. sendCommand gets the request without address and checksum: "03 00 1E
// 00 01" goes out as 01 03 00 1E 00 01 E4 0C, with the station byte in front and the CRC behind.
// The module answers with two data bytes, 00 05, and the branch receives the whole frame, address
// and CRC included.
void tst_console::roundTripLogged()
{
    ConsoleFixture f;
    f.simulator().bank().set(0x001E, 5);
    f.load();
    QList<QByteArray> decoded;
    // PendingCmd picks the branch for a reply, so the branch is registered and the code set before
    // the command is sent.
    f.form().registerBranch(TestCode, [&](const Reply &r) { decoded.append(r.bytes); });
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.form().PendingCmd = TestCode;
    QVERIFY(f.form().sendCommand("03 00 1E 00 01"));
    QTRY_COMPARE_WITH_TIMEOUT(decoded.size(), 1, 5000);
    QCOMPARE(decoded[0], QByteArray::fromHex("010302000578 47"));
    const QStringList lines = f.monitorLines();
    // Index 0 is the baud rate notice written at load, so the traffic starts at index 1. The mid()
    // also keeps the empty piece after the last newline out of the comparison.
    QCOMPARE(lines.mid(1, 4), (QStringList{"发送: ", "01 03 00 1E 00 01 E4 0C", "接收: ", "01 03 02 00 05 78 47"}));
    QCOMPARE(f.form().PendingCmd, TestCode); // a reply never clears it
}

// The frame carries the low eight bits of the number typed: 300 is 0x12C and goes out as 2C, and
// -1 becomes FF, the same byte as 255. Out-of-range numbers are thus sent, not refused.
void tst_console::stationAddressByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first");
    QTest::newRow("0") << "0" << "00";
    QTest::newRow("1") << "1" << "01";
    QTest::newRow("255") << "255" << "FF";
    QTest::newRow("300") << "300" << "2C";
    QTest::newRow("-1") << "-1" << "FF";
}

void tst_console::stationAddressByte()
{
    QFETCH(QString, text);
    QFETCH(QString, first);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText(text);
    QVERIFY(f.form().sendCommand("03 00 1E 00 01"));
    // frameText appends the checksum to the expected bytes, so each row has to name the address
    // byte and nothing else.
    QCOMPARE(f.sentFrames(), QStringList{frameText(first + " 03 00 1E 00 01")});
}

// Text that is not an integer of 32 bits is refused, unlike the merely large or negative numbers
// in stationAddressByte. 4294967296 is 2^32, the first value that needs a 33rd bit.
void tst_console::badStationAddressRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("not a number") << "abc";
    QTest::newRow("fraction") << "1.5";
    QTest::newRow("beyond 32 bits") << "4294967296";
}

void tst_console::badStationAddressRefused()
{
    QFETCH(QString, text);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText(text);
    QVERIFY(!f.form().sendCommand("03 00 1E 00 01"));
    // The refusal comes before anything is logged as sent, and exactly one box explains it.
    QCOMPARE(f.sentFrames(), QStringList{});
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(f.boxes[0].text, QString("站地址须为整数\r\n"));
    // The console goes on working.
    f.ui().Slaveaddr->setText("1");
    QVERIFY(f.form().sendCommand("03 00 1E 00 01"));
}

void tst_console::closedPortSendsNothing()
{
    ConsoleFixture f;
    f.load();
    // The monitor already holds the load notice, so the text is compared with this copy instead of
    // with an empty string.
    const QString before = f.form().monitorText();
    QVERIFY(!f.form().sendCommand("03 00 1E 00 01"));
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, QString("串口未打开!"));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(f.boxes[0].title, QString("RV58调试软件"));
    QCOMPARE(f.form().monitorText(), before);
}

// A scripted peer sends exact bytes; what reaches the branch and the monitor is checked.
void tst_console::repliesDroppedOrDecoded()
{
    // Declared before the fixture, so it is destroyed after it: the pty still exists while the
    // window and its port are torn down.
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    QList<QByteArray> decoded;
    f.form().registerBranch(TestCode, [&](const Reply &r) { decoded.append(r.bytes); });
    QVERIFY(f.open());
    // No request is sent in this test. The pending code alone decides where the peer's unrequested
    // frames go.
    f.form().PendingCmd = TestCode;
    const QByteArray good = frameBytes("01 03 02 00 FE");

    struct Case { const char *name; QByteArray bytes; bool kept; };
    // Byte 4 is the low data byte, FE. Changing it to FD while keeping the old CRC gives a frame
    // of the right length that fails its checksum.
    QByteArray oneChanged = good;
    oneChanged[4] = char(0xFD);
    // FF FF is the Modbus CRC of zero bytes, so a checksum test without a minimum length would
    // accept that case. The good frame at the end shows that the dropped bytes do not stick to the
    // next reply, and that a repeated reply is not taken for a duplicate.
    const QList<Case> cases = {
        {"good", good, true},
        {"one byte changed", oneChanged, false},
        {"two bytes FF FF", QByteArray::fromHex("FFFF"), false},
        {"one byte", QByteArray::fromHex("01"), false},
        {"the same good reply again", good, true},
    };
    int expected = 0;
    for (const Case &c : cases) {
        const int receivedBefore = int(f.receivedFrames().size());
        QVERIFY(peer.write(c.bytes));
        // A dropped frame gives no signal to wait for, hence the fixed wait. It also keeps one
        // case's bytes from running into the next.
        QTest::qWait(600); // idle gap, poll period and reply delay
        if (c.kept)
            ++expected;
        QVERIFY2(decoded.size() == expected, c.name);
        QVERIFY2(f.receivedFrames().size() == receivedBefore + (c.kept ? 1 : 0), c.name);
    }
    QCOMPARE(decoded.last(), good);

    // Under PendingCmd 0 a valid frame is only logged.
    f.form().PendingCmd = 0;
    QVERIFY(peer.write(good));
    // Two of the five cases were kept, so this frame is the third one logged, while the branch
    // count stays at two.
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 3, 3000);
    QCOMPARE(decoded.size(), expected);
}

// An exception reply carries the function code with its top bit set: 83 stands for function 03,
// and the 02 after it is the exception code. The frame is valid and logged, with its explanation
// on the line below, yet the branch must not run, since the frame holds no register data.
void tst_console::exceptionReply()
{
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    int decoded = 0;
    f.form().registerBranch(TestCode, [&](const Reply &) { ++decoded; });
    QVERIFY(f.open());
    f.form().PendingCmd = TestCode;
    const QString reply = frameText("01 83 02");
    QVERIFY(peer.write(frameBytes("01 83 02")));
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames(), QStringList{reply}, 3000);
    const QStringList lines = f.monitorLines();
    const qsizetype at = lines.indexOf(reply);
    QCOMPARE(lines.value(at + 1), QString("异常应答: 功能码 03, 异常码 02 (非法数据地址)"));
    QCOMPARE(decoded, 0);
}

// The round trip and the monitor work without the window, as the expert view's pages use them:
// a command sent while a poll awaits its reply goes out after that reply, each reply reaches its
// own request's branch, and the cycle is done once, when nothing waits any more.
void tst_console::roundTripWithoutWindow()
{
    ConsoleFixture f;
    f.simulator().bank().set(0x001E, 5);
    // Each of these three objects uses the one before it, so the order of declaration also gives
    // the right order of destruction. The fixture is never loaded here; it supplies the simulator
    // and the port number.
    QPlainTextEdit view;
    Monitor monitor(&view);
    RoundTrip roundTrip(monitor);
    roundTrip.setStationSource([] { return QStringLiteral("1"); });
    QList<QPair<int, QByteArray>> taken;
    // The code is captured by value, because the loop variable is gone by the time a reply
    // arrives; the list is captured by reference, so both branches append to one list in order of
    // arrival.
    for (int code : {PollCode, TestCode})
        roundTrip.registerBranch(code, [&taken, code](const Reply &r) { taken.append({code, r.bytes}); });
    QSignalSpy done(&roundTrip, &RoundTrip::roundTripDone);
    QSignalSpy closed(&roundTrip, &RoundTrip::portClosed);
    QCOMPARE(roundTrip.openPort(f.port(), 9600, 0, 0), int(cComm::Opened));
    roundTrip.setLogPolls(true); // the order of the frames shows the queue

    QVERIFY(roundTrip.sendPoll(PollCode, "03 00 1E 00 01"));
    QVERIFY(!roundTrip.sendPoll(PollCode, "03 00 1E 00 01")); // one poll at a time
    // Set while the poll is still unanswered. The poll's reply must go to PollCode all the same,
    // so a request's branch cannot be looked up from PendingCmd when the reply comes in.
    roundTrip.PendingCmd = TestCode;
    QVERIFY(roundTrip.sendCommand("03 00 21 00 01"));
    QCOMPARE(monitor.text().count("发送: "), 1); // the command waits for the poll's reply
    QTRY_VERIFY_WITH_TIMEOUT(roundTrip.idle(), 5000);
    QCOMPARE(taken, (QList<QPair<int, QByteArray>>{{PollCode, frameBytes("01 03 02 00 05")},
                                                   {TestCode, frameBytes("01 03 02 0A 0B")}}));
    // Two exchanges but one signal: the gap between the poll's reply and the queued command does
    // not count as done.
    QCOMPARE(done.size(), 1);
    // This monitor was built here and has no load notice, so the traffic starts at index 0. The
    // order request, reply, request, reply shows that the command did not overtake the poll's
    // reply.
    QCOMPARE(monitor.text().split('\n').mid(0, 8),
             (QStringList{"发送: ", frameText("01 03 00 1E 00 01"), "接收: ", frameText("01 03 02 00 05"),
                          "发送: ", frameText("01 03 00 21 00 01"), "接收: ", frameText("01 03 02 0A 0B")}));

    // Closed with a command waiting behind a poll: the command is dropped with the poll.
    QVERIFY(roundTrip.sendPoll(PollCode, "03 00 1E 00 01"));
    QVERIFY(roundTrip.sendCommand("03 00 21 00 01"));
    roundTrip.closePort();
    QCOMPARE(closed.size(), 1);
    // The signal's first argument is false for a close requested through closePort().
    QCOMPARE(closed[0][0].toBool(), false);
    QVERIFY(roundTrip.idle());
    QVERIFY(f.boxes.isEmpty());
}

// With PendingCmd at -1 the usual reply handling must keep its hands off the port: arriving bytes
// are signalled through OnComm but stay in the buffer, and neither the monitor nor a branch gets
// them.
void tst_console::searchOwnsPort()
{
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    QVERIFY(f.open());
    f.form().PendingCmd = -1;
    QSignalSpy onComm(f.form().oComm, &cComm::OnComm);
    QVERIFY(peer.write(frameBytes("01 03 02 00 FE")));
    QTRY_COMPARE_WITH_TIMEOUT(onComm.size(), 1, 3000);
    // The wait for OnComm comes first; otherwise the timer could look idle merely because the
    // bytes had not arrived yet.
    QVERIFY(!f.form().Timer1->isActive());
    // Started by hand to cover a timer already running when the port is taken over: it must stop
    // itself without reading the buffer.
    f.form().Timer1->start();
    QTRY_VERIFY_WITH_TIMEOUT(!f.form().Timer1->isActive(), 3000);
    QCOMPARE(f.receivedFrames(), QStringList{});
    QVERIFY(f.form().oComm->DataLen() > 0); // left for the next reply to take
}

// Clearing leaves a single space, not an empty text, and that space has no newline. The next entry
// therefore continues on the same line and begins with it.
void tst_console::clearMonitor()
{
    ConsoleFixture f;
    f.load();
    f.click("Command23");
    QCOMPARE(f.ui().txtMonitor->toPlainText(), QString(" "));
    f.form().AppendMonitor("检测完成!");
    QCOMPARE(f.form().monitorText(), QString(" 检测完成!\n"));
}

void tst_console::monitorBounded()
{
    ConsoleFixture f;
    f.load();
    // Appends 500 entries more than the limit, numbered from 0, so the last one is MonitorMaxLines
    // + 499 and the oldest must have been discarded.
    for (int i = 0; i < frmMain::MonitorMaxLines + 500; ++i)
        f.form().AppendMonitor(QString::number(i));
    const QStringList lines = f.monitorLines();
    QVERIFY(f.ui().txtMonitor->blockCount() <= frmMain::MonitorMaxLines);
    // The text ends in a newline, which leaves an empty last piece after splitting; the newest
    // entry is therefore the one before it.
    QCOMPARE(lines.at(lines.size() - 2), QString::number(frmMain::MonitorMaxLines + 499));
}

// A summary line updates in place while it is the last entry, with or without a flush between,
// and starts a new line once anything else was appended.
void tst_console::monitorSummaryLine()
{
    QPlainTextEdit view;
    Monitor monitor(&view);
    monitor.append("a");
    monitor.summary("n=1");
    monitor.summary("n=2"); // still pending
    QCOMPARE(monitor.text(), QString("a\nn=2\n"));
    monitor.summary("n=3"); // already in the view
    QCOMPARE(monitor.text(), QString("a\nn=3\n"));
    // Another entry closes the summary n=3, which stays as it is, and n=4 goes on a line of its
    // own.
    monitor.append("b");
    monitor.summary("n=4");
    QCOMPARE(monitor.text(), QString("a\nn=3\nb\nn=4\n"));
    // The space left by clear() is not part of the summary: n=6 replaces n=5 and the space stays
    // in front.
    monitor.clear();
    monitor.summary("n=5");
    monitor.summary("n=6");
    QCOMPARE(monitor.text(), QString(" n=6\n"));
    monitor.setTimestamps(true);
    // Still an update in place: n=7 replaces n=6, and the time stands after the leftover space and
    // before the text.
    monitor.summary("n=7");
    QVERIFY(QRegularExpression("^ \\d\\d:\\d\\d:\\d\\d\\.\\d{3} n=7\n$").match(monitor.text()).hasMatch());
}

void tst_console::portVanishesAndReturns()
{
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    // No command has been sent, so the loss must be noticed on an idle line, without a failed
    // write to reveal it.
    f.simulator().stop(); // the adapter is pulled
    QTRY_VERIFY_WITH_TIMEOUT(!f.form().oComm->PortOpen(), 1500);
    QVERIFY(f.ui().cmdOpenPort->isEnabled());
    QVERIFY(!f.ui().cmdClosePort->isEnabled());
    QVERIFY(f.ui().Combt->isEnabled());
    QVERIFY(f.monitorLines().contains("串口已断开: COM1"));

    // Plugged in again (a pty comes back under a new name; the port map follows it).
    QVERIFY(f.simulator().start());
    qputenv("RV42_PORTS", ("COM1=" + f.simulator().portPath()).toLocal8Bit());
    // The window is not loaded again, so the open itself has to look up the new device behind
    // COM1.
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    QVERIFY(f.form().sendCommand("03 00 1E 00 01"));
    // A reply logged over the new device shows that sending and receiving both recovered, not just
    // the state of the buttons.
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
}

// A request that does not reach the line is not logged as sent: the monitor says that the write
// failed and why, above the frame.
void tst_console::failedWriteLogged()
{
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    peer.closeMaster(); // the line goes before the port object's next poll can tell
    f.form().sendCommand("03 00 1E 00 01");
    const QStringList lines = f.monitorLines();
    const QString frame = frameText("01 03 00 1E 00 01");
    const qsizetype at = lines.indexOf(frame);
    QVERIFY2(at > 0, qPrintable(lines.join('\n')));
    QVERIFY2(lines.at(at - 1).startsWith("发送失败: 串口"), qPrintable(lines.at(at - 1)));
    QVERIFY(!lines.contains("发送: "));
}

// The generated moc file is included at the end because the Q_OBJECT class is defined in this
// source file and not in a header; without it the test would not link.
QTEST_MAIN(tst_console)
#include "tst_console.moc"
