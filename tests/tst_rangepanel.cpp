// The analog input range panel and the three raw readings through the window, against the
// simulated module and, for exact counts, against a scripted peer.

#include "codec.h"
#include "consolefixture.h"
#include "ptypair.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

// Drives the console window button by button and checks both halves of an exchange: the bytes a
// click sends with the PendingCmd it leaves, then what the controls show once a reply is in. A
// test fills the controls with apply(), clicks, and compares sentFrames(), boxes or shown(). The
// order of the calls is the same throughout: registers, faults or the port mapping first, then
// load(), open(), the slave address, the choices and the click.
const int Untouched = 77; // PendingCmd before a command, to see whether it changes it
// Expected text of the range list when the code read back matches no entry, as with 0x2B.
const QString None = QStringLiteral("(none) 请选择");

} // namespace

// A test function builds its own ConsoleFixture on every call, so registers, faults and choices of
// one row cannot leak into the next.
class tst_rangepanel : public QObject
{
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void refusals_data();
    void refusals();
    void rangeFromModule_data();
    void rangeFromModule();
    void rawFromModule_data();
    void rawFromModule();
    void rangeReadThenRaw();
    void rawScripted_data();
    void rawScripted();
};

// CHx counts from 0 and is added to the register base: CHx 7 gives 0x00C8 + 7 = 0x00CF. The
// position in Analog_type1 is not in step with the code sent: position 0 is 0x2A, 1 is 0x2C, 2 is
// 0x2D and 5 is 0x42.
void tst_rangepanel::requests_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QVariantMap>("setup");
    QTest::addColumn<QString>("body"); // request after the address byte
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("count");    // a write: how many range registers from 0x00C8 + reg change
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");

    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    // With count 0 the register loop in requests() does not run; this row checks the frame and
    // PendingCmd alone.
    row("set CH1 4~20mA") << "Command41" << QVariantMap{{"CHx", 0}, {"Analog_type1", 5}} << "06 00 C8 00 42" << 0
                          << 0 << 0 << 0;
    row("set CH2 0~10V") << "Command41" << QVariantMap{{"CHx", 1}, {"Analog_type1", 2}} << "06 00 C9 00 2D" << 0
                         << 1 << 1 << 0x2D;
    row("set CH8 1~5V") << "Command41" << QVariantMap{{"CHx", 7}, {"Analog_type1", 1}} << "06 00 CF 00 2C" << 0
                        << 1 << 7 << 0x2C;
    // The reads leave a code of their own, 21 here, while the writes leave 0.
    row("read CH3") << "Command40" << QVariantMap{{"CHx", 2}} << "03 00 CA 00 01" << 21 << 0 << 0 << 0;
    // Function 0x10 from 0x00C8: 8 registers, 0x10 = 16 data bytes, then the code 0x0042 eight
    // times. No channel is chosen, and this command needs none.
    row("set all CH 4~20mA") << "Command24" << QVariantMap{{"Analog_type1", 5}}
                             << "10 00 C8 00 08 10 00 42 00 42 00 42 00 42 00 42 00 42 00 42 00 42" << 0 << 0 << 0 << 0;
    // A chosen channel makes no difference here: CHx is 3, yet the write still starts at 0x00C8
    // and covers eight registers.
    row("set all CH 0~5V") << "Command24" << QVariantMap{{"CHx", 3}, {"Analog_type1", 0}}
                           << "10 00 C8 00 08 10 00 2A 00 2A 00 2A 00 2A 00 2A 00 2A 00 2A 00 2A" << 0 << 8 << 0
                           << 0x2A;
    row("protocol 1 CH1") << "Command47" << QVariantMap{{"CHx", 0}} << "03 00 00 00 01" << 60 << 0 << 0 << 0;
    row("protocol 1 CH2") << "Command47" << QVariantMap{{"CHx", 1}} << "03 00 01 00 01" << 60 << 0 << 0 << 0;
    // The same register number as protocol 1 CH2, but read with function 04 (input registers)
    // instead of 03 (holding registers). Code 61 instead of 60 tells the two readings apart.
    row("protocol 2 CH2") << "Command46" << QVariantMap{{"CHx", 1}} << "04 00 01 00 01" << 61 << 0 << 0 << 0;
    row("QIRELL CH8") << "Command52" << QVariantMap{{"CHx", 7}} << "03 01 97 00 01" << 62 << 0 << 0 << 0;
}

// Every button sends exactly its request and sets its pending code; a write reaches the module.
void tst_rangepanel::requests()
{
    QFETCH(QString, button);
    QFETCH(QVariantMap, setup);
    QFETCH(QString, body);
    QFETCH(int, code);
    QFETCH(int, count);
    QFETCH(int, reg);
    QFETCH(int, value);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    apply(f, setup);
    // 77 is none of the codes the rows expect, so a command that sets 0 can be told from one that
    // leaves the field alone.
    f.form().PendingCmd = Untouched;
    f.click(qPrintable(button));
    // Comparing the whole list also catches a second request. The leading 01 is the address typed
    // into Slaveaddr.
    QCOMPARE(f.sentFrames(), QStringList{frameText("01 " + body)});
    QCOMPARE(f.form().PendingCmd, code);
    QCOMPARE(f.boxes.size(), 0);
    // The frame is there right after the click, but the module stores the value later, so each
    // register is waited for. Count 8 with reg 0 covers 0x00C8 to 0x00CF.
    for (int i = 0; i < count; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(int(f.simulator().bank().get(quint16(0xC8 + reg + i))), value, 5000);
}

// The code column shows how far a command gets before it refuses: Command41 stops with the field
// untouched, Command24 has already set 0, and the reads have already set their own code.
void tst_rangepanel::refusals_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QVariantMap>("setup");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("code");
    QTest::addColumn<QVariantMap>("after"); // what the controls show afterwards

    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    const QString channel = "请先选择通道";
    const QVariantMap range{{"Analog_type1", 5}};
    const QVariantMap blanks{{"MAV", "---"}, {"Analog_type1", "4~20mA"}};
    row("set, no channel") << "Command41" << range << channel << Untouched << QVariantMap{};
    row("set, no range") << "Command41" << QVariantMap{{"CHx", 0}} << "请先选择\r\n" << Untouched << QVariantMap{};
    // A refused range read must not clear the list: the choice made in setup is still shown.
    row("read, no channel") << "Command40" << range << channel << 21 << QVariantMap{{"Analog_type1", "4~20mA"}};
    row("set all CH, no range") << "Command24" << QVariantMap{{"CHx", 0}} << "请先选择类型\r\n" << 0 << QVariantMap{};
    // A refused raw reading blanks its own count box to a single space and MAV to dashes, so no
    // earlier reading stays on view beside the prompt.
    row("protocol 1, no channel") << "Command47" << range << channel << 60
                                  << QVariantMap{{"CH_data16Bit", " "}, {"MAV", "---"}};
    row("protocol 2, no channel") << "Command46" << range << channel << 61
                                  << QVariantMap{{"CH_data16BitX2", " "}, {"MAV", "---"}};
    row("QIRELL, no channel") << "Command52" << range << channel << 62
                              << QVariantMap{{"CH_data16BitQI", " "}, {"MAV", "---"}};
}

// A missing choice is refused with its prompt and nothing is sent; the pending code and the
// blanks are as each command leaves them.
void tst_rangepanel::refusals()
{
    QFETCH(QString, button);
    QFETCH(QVariantMap, setup);
    QFETCH(QString, prompt);
    QFETCH(int, code);
    QFETCH(QVariantMap, after);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    apply(f, setup);
    // All three count boxes start out filled, so a blank afterwards proves that the command
    // cleared its box and did not just find it empty.
    for (const char *box : {"CH_data16Bit", "CH_data16BitX2", "CH_data16BitQI"})
        apply(f, {{box, "123"}});
    f.form().PendingCmd = Untouched;
    f.click(qPrintable(button));
    QCOMPARE(f.sentFrames(), QStringList{});
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, prompt);
    QCOMPARE(f.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(f.form().PendingCmd, code);
    // Just the controls named in the row are compared; an empty map checks none.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QCOMPARE(shown(f, it.key()), it.value().toString());
}

void tst_rangepanel::rangeFromModule_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("value"); // the range register
    QTest::addColumn<QString>("expected");
    QTest::newRow("0x2D 0~10V") << 2 << 0x2D << "0~10V";
    // 0x2B lies between the valid codes 0x2A and 0x2C; it must leave nothing selected rather than
    // pick a neighbour.
    QTest::newRow("0x2B not a range") << 2 << 0x2B << None;
    QTest::newRow("0x40 0~20mA") << 0 << 0x40 << "0~20mA";
    QTest::newRow("0x2F 2~10V") << 7 << 0x2F << "2~10V";
    // 0x0142 arrives as the bytes 01 42, and 0x42 alone picks the entry, so the result is the same
    // as for 0x0042.
    QTest::newRow("byte 3 not looked at") << 1 << 0x0142 << "4~20mA";
}

// The range read clears the list and selects the entry of the code the module gives.
void tst_rangepanel::rangeFromModule()
{
    QFETCH(int, channel);
    QFETCH(int, value);
    QFETCH(QString, expected);
    ConsoleFixture f;
    f.simulator().bank().set(quint16(0xC8 + channel), quint16(value));
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    // An entry is chosen beforehand so that the row without a matching code shows the list being
    // cleared; with nothing chosen it would pass even if the read did nothing.
    apply(f, {{"CHx", channel}, {"Analog_type1", 3}});
    f.click("Command40");
    // The compare after this wait does not wait itself, so the list has to be up to date by the
    // time the reply is counted.
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    QCOMPARE(shown(f, "Analog_type1"), expected);
}

// The same reading gives a different count by protocol: 65535 * 0.2 = 13107 for protocols 1 and 2,
// 20000 * 0.2 = 4000 for QIRELL. In 4~20mA both come back as 4 + 16 * 0.2 = 7.200mA.
void tst_rangepanel::rawFromModule_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("range"); // position chosen in Analog_type1, -1 none
    QTest::addColumn<int>("code");  // the channel's range code in the module
    QTest::addColumn<int>("fault"); // sim::RegisterBank::Fault
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("mav");
    // CH1 reads 20.0 of its range 0..100.0: a fifth of the span.
    const int ok = int(sim::RegisterBank::Fault::None);
    const int open = int(sim::RegisterBank::Fault::Open);
    const int shorted = int(sim::RegisterBank::Fault::Shorted);
    QTest::newRow("protocol 1 4~20mA") << "Command47" << "CH_data16Bit" << 5 << 0x42 << ok << "13107" << "7.200mA";
    QTest::newRow("protocol 2 4~20mA") << "Command46" << "CH_data16BitX2" << 5 << 0x42 << ok << "13107"
                                       << "7.200mA";
    QTest::newRow("QIRELL 4~20mA") << "Command52" << "CH_data16BitQI" << 5 << 0x42 << ok << "4000" << "7.200mA";
    // In this range 32752 and 32767 are markers: the count box shows the number as it is, while
    // MAV gives a state in words instead of a value.
    QTest::newRow("QIRELL 4~20mA open") << "Command52" << "CH_data16BitQI" << 5 << 0x42 << open << "32752" << "开路";
    QTest::newRow("QIRELL 4~20mA short") << "Command52" << "CH_data16BitQI" << 5 << 0x42 << shorted << "32767"
                                         << "短路";
    // The same 32767 has another wording in 1~5V, so the marker text depends on the range chosen
    // in the window.
    QTest::newRow("QIRELL 1~5V short") << "Command52" << "CH_data16BitQI" << 1 << 0x2C << shorted << "32767"
                                       << "超限";
    // Protocol 1 puts zero volts at mid-scale, so the 32767 of an open channel reads as 0.000V
    // here, with no marker text.
    QTest::newRow("protocol 1 0~10V zero at 32767") << "Command47" << "CH_data16Bit" << 2 << 0x2D << open << "32767"
                                                    << "0.000V";
    // Without a range the count is still shown, but there is nothing to scale it by, so MAV stays
    // at dashes. The next row shows that a marker needs the range too.
    QTest::newRow("protocol 2 no range") << "Command46" << "CH_data16BitX2" << -1 << 0x42 << ok << "13107" << "---";
    QTest::newRow("QIRELL no range") << "Command52" << "CH_data16BitQI" << -1 << 0x42 << open << "32752" << "---";
}

// The module's raw count of CH1 reaches its box, and MAV shows it in the range chosen.
void tst_rangepanel::rawFromModule()
{
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(int, range);
    QFETCH(int, code);
    QFETCH(int, fault);
    QFETCH(QString, count);
    QFETCH(QString, mav);
    ConsoleFixture f;
    // Register 0xC8 and fault index 0 both belong to CH1. This code is the module's own setting;
    // the range chosen in the window is set apart from it below.
    f.simulator().bank().set(0xC8, quint16(code));
    f.simulator().bank().setChannelFault(0, sim::RegisterBank::Fault(fault));
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    apply(f, {{"CHx", 0}, {"Analog_type1", range}});
    f.click(qPrintable(button));
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    QCOMPARE(shown(f, box), count);
    QCOMPARE(shown(f, "MAV"), mav);
}

// Reading the channel's range first, then its raw count, shows the count in the channel's own
// range.
void tst_rangepanel::rangeReadThenRaw()
{
    ConsoleFixture f;
    f.simulator().bank().set(0xC9, 0x2D); // CH2 0~10V, reading 21.5 of 0..100.0
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    // Analog_type1 is left alone, so the range used for scaling can come only from the first
    // reply.
    apply(f, {{"CHx", 1}});
    f.click("Command40");
    // The second click has to wait for the range: a count shown before it would have nothing to be
    // scaled by.
    QTRY_COMPARE_WITH_TIMEOUT(shown(f, "Analog_type1"), QString("0~10V"), 5000);
    f.click("Command46");
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 2, 5000);
    // 65535 * 0.215 = 14090.03, cut to 14090; back again, 14090 / 65535 * 10 = 2.150V.
    QCOMPARE(shown(f, "CH_data16BitX2"), QString("14090"));
    QCOMPARE(shown(f, "MAV"), QString("2.150V"));
}

// Full scale is 65535 for protocols 1 and 2. For QIRELL it goes by range: 20000 is 20mA in 4~20mA,
// 50000 is 5V in 1~5V and 10000 is 10V in 0~10V.
void tst_rangepanel::rawScripted_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("range");
    QTest::addColumn<QString>("word"); // bytes 3 and 4 of the reply
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("mav");
    // Each of these helpers fixes the button and the box that belong together, so a row gives only
    // range, word and expected texts.
    auto p1 = [](const char *name) -> QTestData & { return QTest::newRow(name) << "Command47" << "CH_data16Bit"; };
    auto p2 = [](const char *name) -> QTestData & { return QTest::newRow(name) << "Command46" << "CH_data16BitX2"; };
    auto qi = [](const char *name) -> QTestData & { return QTest::newRow(name) << "Command52" << "CH_data16BitQI"; };
    // The same count scales differently by protocol.
    p1("protocol 1 0~5V 0") << 0 << "00 00" << "0" << "-5.000V";
    p2("protocol 2 0~5V 0") << 0 << "00 00" << "0" << "0.000V";
    qi("QIRELL 0~5V 0") << 0 << "00 00" << "0" << "0.000V";
    // Protocol 1 spreads 0~5V over -5 to +5V: 0 is the lower end, 65535 the upper and 32767 the
    // middle.
    p1("protocol 1 0~5V 65535") << 0 << "FF FF" << "65535" << "5.000V";
    p1("protocol 1 0~5V 32767") << 0 << "7F FF" << "32767" << "0.000V";
    // The current range is not mirrored about zero: 4 + 16 * 32767 / 65535 = 12.000mA.
    p1("protocol 1 4~20mA 32767") << 5 << "7F FF" << "32767" << "12.000mA";
    p2("protocol 2 4~20mA 65535") << 5 << "FF FF" << "65535" << "20.000mA";
    qi("QIRELL 4~20mA 32767 short") << 5 << "7F FF" << "32767" << "短路";
    qi("QIRELL 4~20mA 32752 open") << 5 << "7F F0" << "32752" << "开路";
    qi("QIRELL 4~20mA 20000") << 5 << "4E 20" << "20000" << "20.000mA";
    qi("QIRELL 1~5V 50000") << 1 << "C3 50" << "50000" << "5.000V";
    // In 0~5V the count 32767 is an ordinary value: 5 * 32767 / 50000 = 3.277V.
    qi("QIRELL 0~5V 32767 no marker") << 0 << "7F FF" << "32767" << "3.277V";
    qi("QIRELL 0~10V 10000") << 2 << "27 10" << "10000" << "10.000V";
    p1("protocol 1 no range") << -1 << "FF FF" << "65535" << "---";
}

// Exact counts from a scripted peer: the count in decimal, MAV by the button's protocol and the
// range chosen; then a valid frame too short to carry the count blanks both.
void tst_rangepanel::rawScripted()
{
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(int, range);
    QFETCH(QString, word);
    QFETCH(QString, count);
    QFETCH(QString, mav);
    // Declared before the fixture and so destroyed after it: the other end of the line outlives
    // the window that has it open.
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    apply(f, {{"CHx", 0}, {"Analog_type1", range}});
    f.click(qPrintable(button));
    QByteArray request; // QTRY evaluates its expression more than once
    // A whole request is 8 bytes: the address, five body bytes and two of CRC. Replying earlier
    // would answer a request still under way.
    QTRY_COMPARE_WITH_TIMEOUT((request += peer.readAvailable()).size(), 8, 5000);
    // The reply carries function 03 for every button, also for Command46, which asks with 04; its
    // rows expect the count all the same.
    QVERIFY(peer.write(frameBytes("01 03 02 " + word)));
    QTRY_COMPARE_WITH_TIMEOUT(shown(f, box), count, 5000);
    QCOMPARE(shown(f, "MAV"), mav);
    // A byte count of 0 leaves no bytes 3 and 4. No click comes before this frame, so it is the
    // frame itself that blanks the reading.
    QVERIFY(peer.write(frameBytes("01 03 00")));
    QTRY_COMPARE_WITH_TIMEOUT(shown(f, box), QString(" "), 5000);
    QCOMPARE(shown(f, "MAV"), QString("---"));
}

// Widgets need a full application object, which this macro creates. The moc include below it is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_rangepanel)
#include "tst_rangepanel.moc"
