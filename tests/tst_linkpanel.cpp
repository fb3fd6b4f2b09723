// The link and identity commands through the window: against the simulated module, and against
// a scripted peer where the exact reply bytes matter.

#include "codec.h"
#include "consolefixture.h"
#include "linkpanel.h"
#include "module.h"
#include "ptypair.h"

#include <QAbstractItemView>
#include <QSettings>
#include <QtTest>

namespace {

// A pending code that no command tested here sets. Stored before a click, it tells "the command
// set 0" apart from "the command did not touch the code".
const int Untouched = 42;

} // namespace

// Each row builds its own ConsoleFixture, so no window or module state is carried over through it.
// Tests with a PtyPair play the module themselves, which lets them send replies the simulated
// module would not give.
class tst_linkpanel : public QObject
{
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void readsFillDisplays_data();
    void readsFillDisplays();
    void scriptedReplies_data();
    void scriptedReplies();
    void guard43000_data();
    void guard43000();
    void listWriteNeedsChoice_data();
    void listWriteNeedsChoice();
    void closedPortKeepsBlank_data();
    void closedPortKeepsBlank();
    void badStationAddressRefused_data();
    void badStationAddressRefused();
    void keysFromSettings_data();
    void keysFromSettings();
    void resetReplies_data();
    void resetReplies();
    void restartTakesNewAddress();
};

void tst_linkpanel::requests_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    // The request after the station byte: function 03 or 06, then the register and the count or
    // value, high byte first. requests() puts the station "01" in front.
    QTest::addColumn<QString>("body");
    // The code the window keeps to interpret the next reply. Reads have one each, while the writes
    // expect 0, apart from the reset.
    QTest::addColumn<int>("pending");
    // The value written is the item's position in the list: 2400 stands at index 3 of bt and
    // 115200 at index 11, which is 0B.
    QTest::newRow("baud set 2400") << "Command6" << "bt" << "2400" << "06 00 1F 00 03" << 0;
    QTest::newRow("baud set 115200") << "Command6" << "bt" << "115200" << "06 00 1F 00 0B" << 0;
    // The text stands twice in the list, at index 0 and 1; this row expects the code of the first.
    QTest::newRow("baud set unsupported code 0") << "Command6" << "bt" << "不支持" << "06 00 1F 00 00" << 0;
    QTest::newRow("baud read") << "Command7" << "" << "" << "03 00 1F 00 01" << 10;
    QTest::newRow("parity set EVEN") << "Command60" << "usart_PS" << "EVEN" << "06 00 23 00 02" << 0;
    QTest::newRow("parity read") << "Command57" << "" << "" << "03 00 23 00 01" << 51;
    QTest::newRow("stop bits set 1.5") << "Command64" << "usart_stop" << "1.5" << "06 00 22 00 01" << 0;
    QTest::newRow("stop bits read") << "Command65" << "" << "" << "03 00 22 00 01" << 50;
    QTest::newRow("station set 5") << "Command21" << "fhGPRSaddr" << "5" << "06 00 1E 00 05" << 0;
    QTest::newRow("station set 254") << "Command21" << "fhGPRSaddr" << "254" << "06 00 1E 00 FE" << 0;
    QTest::newRow("station set 300") << "Command21" << "fhGPRSaddr" << "300" << "06 00 1E 01 2C" << 0;
    QTest::newRow("station set 65535") << "Command21" << "fhGPRSaddr" << "65535" << "06 00 1E FF FF" << 0;
    // Only the low 16 bits reach the frame: 70000 is 0x11170, so 11 70 is sent. By contrast 300
    // fits and goes out as 01 2C.
    QTest::newRow("station set 70000") << "Command21" << "fhGPRSaddr" << "70000" << "06 00 1E 11 70" << 0;
    QTest::newRow("station read") << "Command20" << "" << "" << "03 00 1E 00 01" << 9;
    QTest::newRow("identity read") << "Command58" << "" << "" << "03 00 21 00 01" << 15;
    QTest::newRow("restart") << "Command59" << "" << "" << "06 00 25 55 AA" << 0;
    // The one write with a pending code of its own, because its reply decides whether the success
    // box appears.
    QTest::newRow("reset") << "Command22" << "" << "" << "06 01 09 A5 5A" << 7;
}

// Checks the request side alone: one click, exactly one frame, and the right pending code. The
// reply is not waited for.
void tst_linkpanel::requests()
{
    QFETCH(QString, button);
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(QString, body);
    QFETCH(int, pending);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    // The station byte of each request comes from this field, so it has to be filled before the
    // click.
    f.ui().Slaveaddr->setText("1");
    // Read rows name no control, since a read takes no input from the user.
    enter(f.form(), control, value);
    // Overwritten just before the click, so a 0 found afterwards can only have been put there by
    // the command.
    f.form().PendingCmd = Untouched;
    f.click(button.toLatin1());
    QCOMPARE(f.sentFrames(), QStringList{frameText("01 " + body)});
    QCOMPARE(f.form().PendingCmd, pending);
    QVERIFY(f.boxes.isEmpty());
}

void tst_linkpanel::readsFillDisplays_data()
{
    QTest::addColumn<QString>("button");
    // The module register to prepare, or -1 to leave the simulator's registers as they are.
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("control");
    // What the display shows between click and reply: a list loses its selection and reads as
    // empty, while a text field is set to a single space.
    QTest::addColumn<QString>("blank");
    QTest::addColumn<QString>("expected");
    QTest::newRow("baud 38400") << "Command7" << int(sim::reg::BaudCode) << 7 << "bt" << "" << "38400";
    // Code 8 is the position of 43000, but the list moves on to 9600, as guard43000() checks in
    // detail.
    QTest::newRow("baud 43000 shows 9600") << "Command7" << int(sim::reg::BaudCode) << 8 << "bt" << "" << "9600";
    QTest::newRow("baud unsupported code 1") << "Command7" << int(sim::reg::BaudCode) << 1 << "bt" << "" << "不支持";
    QTest::newRow("parity EVEN") << "Command57" << int(sim::reg::ParityCode) << 2 << "usart_PS" << "" << "EVEN";
    QTest::newRow("parity ODD") << "Command57" << int(sim::reg::ParityCode) << 1 << "usart_PS" << "" << "ODD";
    QTest::newRow("stop bits 2.0") << "Command65" << int(sim::reg::StopBitsCode) << 2 << "usart_stop" << "" << "2.0";
    QTest::newRow("station 254") << "Command20" << int(sim::reg::StationAddress) << 254 << "fhGPRSaddr" << " " << "254";
    // The simulator's own identity is expected: bytes 0A 0B, that is 10 * 256 + 11 = 2571.
    QTest::newRow("identity") << "Command58" << -1 << 0 << "random_ID" << " " << "2571";
}

void tst_linkpanel::readsFillDisplays()
{
    QFETCH(QString, button);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(QString, control);
    QFETCH(QString, blank);
    QFETCH(QString, expected);
    ConsoleFixture f;
    // The register is set before the port opens, so the read finds the value already in place.
    if (reg >= 0)
        f.simulator().bank().set(quint16(reg), quint16(value));
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    // Something already shown is blanked by the read.
    enter(f.form(), control, control == "bt" ? "1200" : control == "usart_PS" ? "NONE"
                                   : control == "usart_stop" ? "1.0" : "99");
    f.click(button.toLatin1());
    // Checked right after the click, before the test waits for the reply. Otherwise the new value
    // could already have replaced the blank.
    QCOMPARE(textOf(f.form(), control), blank);
    // The reply comes in through the event loop, so the display is polled for up to 5 seconds
    // instead of being read once.
    QTRY_COMPARE_WITH_TIMEOUT(textOf(f.form(), control), expected, 5000);
    QCOMPARE(f.receivedFrames().size(), 1);
    QVERIFY(f.boxes.isEmpty());
}

// Exact reply bytes: values the lists do not have, and replies too short for their branch.
void tst_linkpanel::scriptedReplies_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("expected");
    // The list ends at index 11, so 12 is the first code without an item, and the selection stays
    // empty.
    QTest::newRow("baud code 12 leaves bt empty") << "Command7" << "01 03 02 00 0C" << "bt" << "";
    QTest::newRow("baud code 255 leaves bt empty") << "Command7" << "01 03 02 00 FF" << "bt" << "";
    // Bytes are counted from 0, so byte 3 is the high half of the value. Only the low byte 06
    // selects the item, which is 19200 at index 6.
    QTest::newRow("baud byte 3 plays no part") << "Command7" << "01 03 02 01 06" << "bt" << "19200";
    QTest::newRow("parity code 3 leaves usart_PS empty") << "Command57" << "01 03 02 00 03" << "usart_PS" << "";
    QTest::newRow("parity code 2") << "Command57" << "01 03 02 00 02" << "usart_PS" << "EVEN";
    QTest::newRow("stop bits code 3 leaves usart_stop empty") << "Command65" << "01 03 02 00 03" << "usart_stop" << "";
    QTest::newRow("station 254") << "Command20" << "01 03 02 00 FE" << "fhGPRSaddr" << "254";
    // Unlike the list codes, the station address uses both bytes: FF FF gives 65535.
    QTest::newRow("station 65535") << "Command20" << "01 03 02 FF FF" << "fhGPRSaddr" << "65535";
    // The value bytes are absent, so the field keeps the single space that the click put there.
    QTest::newRow("station reply too short") << "Command20" << "01 03" << "fhGPRSaddr" << " ";
    QTest::newRow("identity 0A 0B") << "Command58" << "01 03 02 0A 0B" << "random_ID" << "2571";
    QTest::newRow("identity reply too short") << "Command58" << "01 03" << "random_ID" << " ";
}

// The test holds the other end of the serial line: it waits for the whole request, answers with
// the row's bytes and then looks at the display.
void tst_linkpanel::scriptedReplies()
{
    QFETCH(QString, button);
    QFETCH(QString, reply);
    QFETCH(QString, control);
    QFETCH(QString, expected);
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    // Makes COM1 lead to the test's own end of the line. It is set before load(), so that the
    // window starts with this port list.
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.click(button.toLatin1());
    QByteArray request;
    // The request is 8 bytes: the six of a read plus two of CRC. It may arrive in pieces, and the
    // macro evaluates its expression again on each try, so the bytes are appended and not
    // assigned.
    QTRY_COMPARE_WITH_TIMEOUT((request += peer.readAvailable()).size(), 8, 5000);
    QVERIFY(peer.write(frameBytes(reply)));
    // The reply is logged whatever its branch made of it.
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames(), QStringList{frameText(reply)}, 5000);
    // Safe to read without a further wait only because the log entry was awaited first. Waiting
    // for the display itself would not work for the rows where it stays blank.
    QCOMPARE(textOf(f.form(), control), expected);
    QVERIFY(f.boxes.isEmpty());
}

// However "43000" comes to be chosen, the list shows "9600", and "设置" writes code 5.
void tst_linkpanel::guard43000_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse") << "mouse";
    QTest::newRow("keyboard") << "keyboard";
    QTest::newRow("from code") << "code";
    QTest::newRow("focus leaving the list") << "focus";
    QTest::newRow("module reports code 8") << "reply";
}

// Each branch brings the list to index 8 in a different way; the two checks at the end are common
// to all of them.
void tst_linkpanel::guard43000()
{
    QFETCH(QString, how);
    ConsoleFixture f;
    // Matters for the "reply" row only, where the module reports this code. The other rows do not
    // read the register.
    f.simulator().bank().set(sim::reg::BaudCode, 8);
    f.load();
    f.form().show();
    // The popup and the keyboard focus need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&f.form()));
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    QComboBox *bt = f.ui().bt;
    if (how == "mouse") {
        bt->showPopup();
        QAbstractItemView *view = bt->view();
        QTRY_VERIFY(view->isVisible());
        const QModelIndex item = view->model()->index(8, 0);
        // The item has to be scrolled into view first, or the centre of its rectangle could lie
        // outside the viewport and the click would miss it.
        view->scrollTo(item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
        // The choice takes effect as the popup closes, so the checks below have to wait for that.
        QTRY_VERIFY(!view->isVisible());
    } else if (how == "keyboard") {
        // Starts at 38400, index 7, so that one press of the Down key lands on 43000 at index 8.
        bt->setCurrentIndex(7);
        bt->setFocus();
        QTest::keyClick(bt, Qt::Key_Down);
    } else if (how == "code") {
        bt->setCurrentIndex(8);
    } else if (how == "focus") {
        // A selection that reached the list without a change event is caught when the focus leaves.
        bt->setFocus();
        QTRY_VERIFY(bt->hasFocus());
        {
            // With the signals blocked no handler learns of the change, so the list really stays
            // on 43000 until the focus moves.
            const QSignalBlocker quiet(bt);
            bt->setCurrentIndex(8);
        }
        // Confirms the starting point: without it the row could pass although the selection had
        // been corrected before the focus left.
        QCOMPARE(bt->currentIndex(), 8);
        f.ui().Slaveaddr->setFocus();
        QTRY_VERIFY(!bt->hasFocus());
    } else {
        f.click("Command7");
        QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    }
    QCOMPARE(bt->currentText(), QString("9600"));
    f.click("Command6");
    // 9600 stands at index 5. The last frame is taken because the "reply" row has already sent a
    // read before this write.
    QCOMPARE(f.sentFrames().last(), frameText("01 06 00 1F 00 05"));
}

// "设置" of a list with nothing chosen: the prompt alone, even with the port closed (no
// "串口未打开!"), and the code of the previous command stays.
void tst_linkpanel::listWriteNeedsChoice_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("baud") << "Command6";
    QTest::newRow("parity") << "Command60";
    QTest::newRow("stop bits") << "Command64";
}

// The port is left closed on purpose: a single box with the prompt shows that the choice is
// checked before the port.
void tst_linkpanel::listWriteNeedsChoice()
{
    QFETCH(QString, button);
    ConsoleFixture f;
    f.load();
    f.form().PendingCmd = Untouched;
    f.click(button.toLatin1());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, QString("请先选择\r\n"));
    QCOMPARE(f.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(f.boxes[0].title, QString("RV58调试软件"));
    // The command stops before it sets its pending code, in contrast to
    // badStationAddressRefused(), where the code has already become 0.
    QCOMPARE(f.form().PendingCmd, Untouched);
}

void tst_linkpanel::closedPortKeepsBlank_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("blank");
    QTest::addColumn<int>("pending");
    QTest::newRow("baud") << "Command7" << "bt" << "1200" << "" << 10;
    QTest::newRow("station") << "Command20" << "fhGPRSaddr" << "7" << " " << 9;
    QTest::newRow("identity") << "Command58" << "random_ID" << "7" << " " << 15;
}

// Fixes the order of steps in a read: the display is blanked and the pending code set before the
// closed port is noticed. After the error box the old value is therefore gone.
void tst_linkpanel::closedPortKeepsBlank()
{
    QFETCH(QString, button);
    QFETCH(QString, control);
    QFETCH(QString, before);
    QFETCH(QString, blank);
    QFETCH(int, pending);
    ConsoleFixture f;
    f.load();
    // Gives the control a visible value, so that finding it blank afterwards proves that the click
    // cleared it.
    enter(f.form(), control, before);
    f.click(button.toLatin1());
    QCOMPARE(textOf(f.form(), control), blank);
    QCOMPARE(f.form().PendingCmd, pending);
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, QString("串口未打开!"));
    QVERIFY(f.sentFrames().isEmpty());
}

void tst_linkpanel::badStationAddressRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("not a number") << "abc";
    QTest::newRow("fraction") << "1.5";
    // This is 2 to the power of 32, one more than 32 bits can hold. A smaller number such as 70000
    // is accepted and cut to 16 bits, as requests_data() shows.
    QTest::newRow("beyond 32 bits") << "4294967296";
}

void tst_linkpanel::badStationAddressRefused()
{
    QFETCH(QString, text);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.ui().fhGPRSaddr->setText(text);
    f.form().PendingCmd = Untouched;
    f.click("Command21");
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, module::kNotANumber);
    QVERIFY(f.sentFrames().isEmpty());
    // The code is set to 0 before the text is parsed, so it changes even though no frame goes out.
    QCOMPARE(f.form().PendingCmd, 0);
}

// The keys come from the settings each time; text that is no 16-bit number gives the default.
// The simulated module takes only the default keys: another key is refused with an exception.
void tst_linkpanel::keysFromSettings_data()
{
    QTest::addColumn<QString>("key");
    // An invalid QVariant means that nothing is stored under the key.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("sentKey");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("reset, missing") << "ResetKey" << QVariant() << "Command22" << "A5 5A" << true;
    // 42330 is 0xA55A written in decimal, so a decimal and a hexadecimal entry give the same key.
    QTest::newRow("reset, decimal") << "ResetKey" << QVariant("42330") << "Command22" << "A5 5A" << true;
    QTest::newRow("reset, lower-case hex") << "ResetKey" << QVariant("0xa55a") << "Command22" << "A5 5A" << true;
    QTest::newRow("reset, garbage") << "ResetKey" << QVariant("key") << "Command22" << "A5 5A" << true;
    // A key that is too large is not cut to its low 16 bits; the default takes its place. Those
    // low bits would be A5 5A as well, so this row alone cannot tell the two apart.
    QTest::newRow("reset, beyond 16 bits") << "ResetKey" << QVariant("0x1A55A") << "Command22" << "A5 5A" << true;
    QTest::newRow("reset, other key") << "ResetKey" << QVariant("0x1234") << "Command22" << "12 34" << false;
    QTest::newRow("restart, missing") << "RestartKey" << QVariant() << "Command59" << "55 AA" << true;
    QTest::newRow("restart, decimal") << "RestartKey" << QVariant("21930") << "Command59" << "55 AA" << true;
    // A negative number gives the default and is not sent as FF FF.
    QTest::newRow("restart, negative") << "RestartKey" << QVariant("-1") << "Command59" << "55 AA" << true;
    // A short number is a valid key and is filled up to two bytes, 00 07. The module refuses it
    // because it is not the default.
    QTest::newRow("restart, other key") << "RestartKey" << QVariant("7") << "Command59" << "00 07" << false;
}

void tst_linkpanel::keysFromSettings()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, button);
    QFETCH(QString, sentKey);
    QFETCH(bool, accepted);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    // Stored after the window loaded: the command reads it when it runs.
    if (stored.isValid())
        QSettings().setValue("Keys/" + key, stored);
    const QString reg = button == "Command22" ? "01 09" : "00 25";
    // The module takes the reset key only within 2 s of power-up.
    f.simulator().bank().powerUp();
    // Taken after powerUp(), so whatever powering up does to the counter is not mistaken for the
    // effect of the command.
    const int restarts = f.simulator().bank().restartCount();
    f.click(button.toLatin1());
    QCOMPARE(f.sentFrames(), QStringList{frameText("01 06 " + reg + " " + sentKey)});
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    // The module repeats an accepted write unchanged, whereas a refusal comes back as an exception
    // frame, so comparing the two logs tells which it was.
    const bool echoed = f.receivedFrames()[0] == f.sentFrames()[0];
    QCOMPARE(echoed, accepted);
    // The two commands show success differently: the reset opens a box in the console, while the
    // restart is seen only in the module's restart counter.
    if (button == "Command22") {
        QCOMPARE(f.boxes.size(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(f.boxes[0].text, QString("复位成功"));
    } else {
        QCOMPARE(f.simulator().bank().restartCount(), restarts + (accepted ? 1 : 0));
        QVERIFY(f.boxes.isEmpty());
    }
}

void tst_linkpanel::resetReplies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("success");
    QTest::newRow("echo of the request") << "01 06 01 09 A5 5A" << true;
    // The station byte of the reply plays no part in recognising success.
    QTest::newRow("echo from another station") << "07 06 01 09 A5 5A" << true;
    // Function 86 is 06 with the top bit set, which is how Modbus marks an exception.
    QTest::newRow("exception") << "01 86 03" << false;
    QTest::newRow("other value") << "01 06 01 09 A5 5B" << false;
    // The last key byte is absent, so the reply cannot confirm the key and no box appears.
    QTest::newRow("too short for the key") << "01 06 01 09 A5" << false;
}

void tst_linkpanel::resetReplies()
{
    QFETCH(QString, reply);
    QFETCH(bool, success);
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.click("Command22");
    QByteArray request;
    // Compares the whole request, not just its length, so the answer is sent only once the right
    // command has arrived complete.
    QTRY_COMPARE_WITH_TIMEOUT((request += peer.readAvailable()), frameBytes("01 06 01 09 A5 5A"), 5000);
    QVERIFY(peer.write(frameBytes(reply)));
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames(), QStringList{frameText(reply)}, 5000);
    // The log entry awaited above shows that the reply has arrived, so a missing box here means
    // that it was not taken as success.
    QCOMPARE(f.boxes.size(), success ? 1 : 0);
    if (success) {
        QCOMPARE(f.boxes[0].text, QString("复位成功"));
        QCOMPARE(f.boxes[0].icon, QMessageBox::NoIcon);
    }
}

// A new station address is stored and taken at the restart; the module then answers there.
void tst_linkpanel::restartTakesNewAddress()
{
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.ui().fhGPRSaddr->setText("7");
    f.click("Command21");
    // Waits for the reply to the write, so that the restart is not sent while the first exchange
    // is still running.
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    // The write alone changes only the stored address; the module still answers at station 1,
    // which is why the restart below goes to 1 as well.
    QCOMPARE(f.simulator().bank().activeLink().address, quint16(1));
    f.click("Command59");
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 2, 5000);
    QCOMPARE(f.simulator().bank().activeLink().address, quint16(7));
    // From here on a request to station 1 would no longer reach the module, so the console has to
    // address station 7.
    f.ui().Slaveaddr->setText("7");
    f.click("Command20");
    // The field held 7 from the write, but the click blanks it first, so the value seen here comes
    // from the module's reply.
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().fhGPRSaddr->text(), QString("7"), 5000);
    QCOMPARE(f.sentFrames().last(), frameText("07 03 00 1E 00 01"));
    QVERIFY(f.boxes.isEmpty());
}

QTEST_MAIN(tst_linkpanel)
#include "tst_linkpanel.moc"
