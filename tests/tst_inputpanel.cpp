// The input-channel panels through the window: readings, temperature, sensor type, display
// mode, conversion rate, sensor enable and physical range, against the simulated module and,
// where the exact reply bytes matter, against a scripted peer.

#include "codec.h"
#include "consolefixture.h"
#include "ptypair.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

// No row in the tables expects 77 as a pending code, so a command that leaves PendingCmd alone can
// be told from one that sets it to 0.
const int Untouched = 77; // PendingCmd before a command, to see whether it changes it

// What shown() is expected to return for a list left without a choice. A line edit blanked by a
// short reply holds a single space instead, so the two cases need different expectations.
const QString None = QStringLiteral("(none) 请选择");

} // namespace

// Qt Test finds the tests through the private slots and pairs each with the slot of the same name
// ending in _data: that one fills the table, then the test runs once per row. Every run builds its
// own ConsoleFixture, so no register, control or pending code carries over from one row to the
// next.
class tst_inputpanel : public QObject
{
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void refusals_data();
    void refusals();
    void readingsFromModule_data();
    void readingsFromModule();
    void readAllWithFailedChannel();
    void settingsFromModule_data();
    void settingsFromModule();
    void shortReplyBlanks_data();
    void shortReplyBlanks();
    void shortReadAllBlanksMissingChannels();
};

// The values streamed into a row must follow the order and exact types of the addColumn calls,
// while QFETCH finds them by name. The setup map is keyed by control name: a number is a list
// position counted from 0, so CHx 2 means CH3, and a string is the text of a box.
void tst_inputpanel::requests_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QVariantMap>("setup");
    QTest::addColumn<QString>("body");    // request after the address byte
    QTest::addColumn<QString>("literal"); // the whole frame as the module sees it, where given
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("reg");         // a write: the register that must change, -1 none
    QTest::addColumn<int>("count");       // ... and how many from it
    QTest::addColumn<int>("value");

    const QVariantMap none;
    // The return type is spelled out because newRow gives a reference to an object that cannot be
    // copied; plain deduction would drop the reference and not compile.
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    // Channel n is read at 0x28 + n - 1, so CH8 is 0x2F. Neither the button numbers nor the
    // pending codes follow that order: the codes run 2 to 5 for CH1 to CH4 and 11 to 14 for CH5 to
    // CH8.
    row("读取CH1") << "Command8" << none << "03 00 28 00 01" << "01 03 00 28 00 01 04 02" << 2 << -1 << 0 << 0;
    row("读取CH2") << "Command9" << none << "03 00 29 00 01" << "" << 3 << -1 << 0 << 0;
    row("读取CH3") << "Command10" << none << "03 00 2A 00 01" << "" << 4 << -1 << 0 << 0;
    row("读取CH4") << "Command11" << none << "03 00 2B 00 01" << "" << 5 << -1 << 0 << 0;
    row("读取CH5") << "Command31" << none << "03 00 2C 00 01" << "" << 11 << -1 << 0 << 0;
    row("读取CH6") << "Command30" << none << "03 00 2D 00 01" << "" << 12 << -1 << 0 << 0;
    row("读取CH7") << "Command29" << none << "03 00 2E 00 01" << "" << 13 << -1 << 0 << 0;
    row("读取CH8") << "Command28" << none << "03 00 2F 00 01" << "" << 14 << -1 << 0 << 0;
    // One request for eight registers from 0x28, with a pending code of its own, since its reply
    // fills eight boxes instead of one.
    row("读取所有") << "Command12" << none << "03 00 28 00 08" << "01 03 00 28 00 08 C4 04" << 6 << -1 << 0 << 0;
    row("temperature read") << "Command25" << none << "03 00 20 00 01" << "" << 8 << -1 << 0 << 0;
    row("sensor type read") << "Command27" << none << "03 00 DC 00 01" << "" << 20 << -1 << 0 << 0;
    // The register value is not the list position: position 2 goes out as 0x10 and, in the next
    // row, position 9 as 0x17.
    row("sensor type K write") << "Command26" << QVariantMap{{"Array_type", 2}} << "06 00 DC 00 10" << "" << 0
                               << 0xDC << 1 << 0x10;
    row("sensor type N write") << "Command26" << QVariantMap{{"Array_type", 9}} << "06 00 DC 00 17" << "" << 0
                               << 0xDC << 1 << 0x17;
    // The display mode has one register per channel from 0x118: position 2 gives 0x118 + 2 =
    // 0x11A, and CH8 below gives 0x11F.
    row("display mode read CH3") << "Command34" << QVariantMap{{"CHx", 2}} << "03 01 1A 00 01" << "" << 22 << -1
                                 << 0 << 0;
    row("display mode write CH8") << "Command35" << QVariantMap{{"CHx", 7}, {"disp_m", 0}} << "06 01 1F 00 00" << ""
                                  << 0 << 0x11F << 1 << 0;
    // Setting all channels takes one function 0x10 frame: start 0x0118, 8 registers, 0x10 = 16
    // data bytes, then the same word eight times. With -1 and count 0 this row checks the frame
    // alone; the next one also looks for the value in all eight registers.
    row("display mode set all CH 物理量")
        << "Command33" << QVariantMap{{"disp_m", 1}}
        << "10 01 18 00 08 10 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01" << "" << 0 << -1 << 0 << 0;
    row("display mode set all CH AD值")
        << "Command33" << QVariantMap{{"disp_m", 0}}
        << "10 01 18 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" << "" << 0 << 0x118 << 8 << 0;
    // Rates sit at 0x258 plus the channel position, so CH2 is 0x259. In the write rows below the
    // list position is itself the register value: 8 for 860SPS, 3 for 32SPS.
    row("rate read CH2") << "Command43" << QVariantMap{{"CHx", 1}} << "03 02 59 00 01" << "" << 56 << -1 << 0 << 0;
    row("rate write CH2 860SPS") << "Command42" << QVariantMap{{"CHx", 1}, {"CV_EN", 8}} << "06 02 59 00 08" << ""
                                 << 0 << 0x259 << 1 << 8;
    row("rate set all CH 32SPS")
        << "Command32" << QVariantMap{{"CV_EN", 3}}
        << "10 02 58 00 08 10 00 03 00 03 00 03 00 03 00 03 00 03 00 03 00 03" << "" << 0 << 0x258 << 8 << 3;
    // The enable commands address the same block as the conversion rate: 0x258 + 3 = 0x25B for
    // CH4. A value written by one is therefore what the other reads for that channel.
    row("enable read CH4") << "Command44" << QVariantMap{{"CHx", 3}} << "03 02 5B 00 01" << "" << 57 << -1 << 0 << 0;
    row("enable write CH4 关闭") << "Command45" << QVariantMap{{"CHx", 3}, {"Sensor_EN", 0}} << "06 02 5B 00 00"
                                << "" << 0 << 0x25B << 1 << 0;
    // Upper limits start at 0x3C and lower limits at 0x50, one register per channel, so the lower
    // limit of CH8 is 0x50 + 7 = 0x57.
    row("upper read CH1") << "Command51" << QVariantMap{{"CHx", 0}} << "03 00 3C 00 01" << "" << 54 << -1 << 0 << 0;
    row("lower read CH8") << "Command49" << QVariantMap{{"CHx", 7}} << "03 00 57 00 01" << "" << 55 << -1 << 0 << 0;
    // The limit is rounded to a whole number before it is multiplied by ten, and a half goes to
    // the even neighbour: 12.5 becomes 12 and is sent as 120 (0x78), while 13.5 in the next row
    // becomes 14 and is sent as 140 (0x8C).
    row("upper 12.5 writes 120") << "Command50" << QVariantMap{{"CHx", 0}, {"Conversion_H", "12.5"}}
                                 << "06 00 3C 00 78" << "" << 0 << 0x3C << 1 << 120;
    row("upper 13.5 writes 140") << "Command50" << QVariantMap{{"CHx", 2}, {"Conversion_H", "13.5"}}
                                 << "06 00 3E 00 8C" << "" << 0 << 0x3E << 1 << 140;
    // The largest whole number whose tenfold still fits a signed 16-bit register: 32760 is 0x7FF8.
    // The refusals table holds its neighbour 3277.
    row("upper 3276 writes 32760") << "Command50" << QVariantMap{{"CHx", 0}, {"Conversion_H", "3276"}}
                                   << "06 00 3C 7F F8" << "" << 0 << -1 << 0 << 0;
    // Negative limits travel in two's complement: -100 is 65536 - 100 = 0xFF9C. The expected value
    // is written in that unsigned form because the register is compared as a quint16 widened to
    // int.
    row("lower -10 writes -100") << "Command48" << QVariantMap{{"CHx", 1}, {"Conversion_L", "-10"}}
                                 << "06 00 51 FF 9C" << "" << 0 << 0x51 << 1 << 0xFF9C;
}

// Every button sends exactly its request, sets its pending code, and a write reaches the module.
void tst_inputpanel::requests()
{
    QFETCH(QString, button);
    QFETCH(QVariantMap, setup);
    QFETCH(QString, body);
    QFETCH(QString, literal);
    QFETCH(int, code);
    QFETCH(int, reg);
    QFETCH(int, count);
    QFETCH(int, value);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    apply(f, setup);
    // Set after the setup and right before the click, so that whatever PendingCmd holds afterwards
    // comes from the command.
    f.form().PendingCmd = Untouched;
    f.click(qPrintable(button));
    // Comparing the whole list also fails on a second or repeated frame. frameText completes the
    // bytes with their CRC, so the table needs only the part after the address.
    QCOMPARE(f.sentFrames(), QStringList{frameText("01 " + body)});
    // The literal carries its CRC as fixed text, so these rows do not rest on frameText alone.
    if (!literal.isEmpty())
        QCOMPARE(f.sentFrames().constFirst(), literal);
    QCOMPARE(f.form().PendingCmd, code);
    QCOMPARE(f.boxes.size(), 0);
    // The simulated module handles the write while the event loop runs, hence the polling. Rows
    // with count 0 skip the loop, so their reg of -1 is never turned into a register number.
    for (int i = 0; i < count; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(int(f.simulator().bank().get(quint16(reg + i))), value, 5000);
}

// The code column records how far a command gets before it refuses: Untouched where it leaves
// PendingCmd alone, 0 for the other writes, and the command's own code for reads that set it
// first. Changing the order of check and assignment in a command shows up here.
void tst_inputpanel::refusals_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QVariantMap>("setup");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("code");
    QTest::addColumn<QVariantMap>("after"); // what the controls show afterwards

    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    // Prompts are compared character by character. This one has no line break at its end, while
    // several of the others close with a carriage return and line feed.
    const QString channel = "请先选择通道";
    row("sensor type write, no type") << "Command26" << QVariantMap{} << "请先选择\r\n" << Untouched << QVariantMap{};
    // A refused read must leave the list as it was, so the mode chosen in the setup is still
    // expected afterwards.
    row("display mode read, no channel") << "Command34" << QVariantMap{{"disp_m", 1}} << channel << Untouched
                                         << QVariantMap{{"disp_m", "物理量"}};
    row("display mode write, no channel") << "Command35" << QVariantMap{{"disp_m", 1}} << channel << 0
                                          << QVariantMap{};
    row("display mode write, no mode") << "Command35" << QVariantMap{{"CHx", 0}} << "请先选择模式\r\n" << 0
                                       << QVariantMap{};
    // The channel is chosen here so that the missing mode is the one thing left to refuse.
    row("display mode set all, no mode") << "Command33" << QVariantMap{{"CHx", 0}} << "请先选择类型\r\n" << 0
                                         << QVariantMap{};
    // Code 56 is already pending although nothing was sent, unlike the display mode read above,
    // which leaves the code alone.
    row("rate read, no channel") << "Command43" << QVariantMap{{"CV_EN", 3}} << channel << 56
                                 << QVariantMap{{"CV_EN", "32SPS"}};
    row("rate write, no channel") << "Command42" << QVariantMap{{"CV_EN", 3}} << channel << 0 << QVariantMap{};
    row("rate write, no rate") << "Command42" << QVariantMap{{"CHx", 0}} << "请先选择\r\n" << 0 << QVariantMap{};
    row("rate set all, no rate") << "Command32" << QVariantMap{{"CHx", 0}} << "请先选择类型\r\n" << 0
                                 << QVariantMap{};
    row("enable read, no channel") << "Command44" << QVariantMap{} << channel << 57 << QVariantMap{};
    row("enable write, no channel") << "Command45" << QVariantMap{{"Sensor_EN", 1}} << channel << 0 << QVariantMap{};
    row("enable write, no choice") << "Command45" << QVariantMap{{"CHx", 0}} << "请先选择\r\n" << 0 << QVariantMap{};
    row("上限读取, no channel") << "Command51" << QVariantMap{{"Conversion_H", "50"}} << channel << 54
                              << QVariantMap{{"Conversion_H", "50"}};
    row("下限读取, no channel") << "Command49" << QVariantMap{} << channel << 55 << QVariantMap{};
    row("上限设置, no channel") << "Command50" << QVariantMap{{"Conversion_H", "5"}} << channel << 0 << QVariantMap{};
    row("上限设置, not a number") << "Command50" << QVariantMap{{"CHx", 0}, {"Conversion_H", "abc"}}
                              << "请先输入数值\r\n" << 0 << QVariantMap{};
    // A single space is what a short reply leaves in the box (see shortReplyBlanks), so a write
    // straight after such a read must count it as no number, not as 0.
    row("下限设置, blank left by a read") << "Command48" << QVariantMap{{"CHx", 0}, {"Conversion_L", " "}}
                                  << "请先输入数值\r\n" << 0 << QVariantMap{};
    // 3277 times ten is 32770, above the signed 16-bit maximum of 32767; without the refusal it
    // would wrap to a negative limit. The next row does the same below -32768.
    row("上限设置, tenfold beyond 16 bits") << "Command50" << QVariantMap{{"CHx", 0}, {"Conversion_H", "3277"}}
                                     << "数据超范围（-3276~3276）" << 0 << QVariantMap{};
    row("下限设置, tenfold beyond 16 bits") << "Command48" << QVariantMap{{"CHx", 0}, {"Conversion_L", "-3277"}}
                                     << "数据超范围（-3276~3276）" << 0 << QVariantMap{};
}

// A missing choice or bad text is refused with its prompt; nothing is sent, and the pending
// code is set or left as each command does it.
void tst_inputpanel::refusals()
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
    f.form().PendingCmd = Untouched;
    f.click(qPrintable(button));
    QCOMPARE(f.sentFrames(), QStringList{});
    QCOMPARE(f.boxes.size(), 1);
    // A failed QCOMPARE leaves the function, so the first box is looked at only once the count is
    // known to be 1.
    QCOMPARE(f.boxes[0].text, prompt);
    QCOMPARE(f.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(f.form().PendingCmd, code);
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QCOMPARE(shown(f, it.key()), it.value().toString());
}

// A reading is a signed 16-bit number of tenths, shown without a trailing zero: 253 gives 25.3,
// 250 gives 25, and 0xFFFB is -5 and gives -0.5. Exactly 0xF800 stands for a failed channel; its
// neighbour 0xF801 is -2047 and an ordinary -204.7.
void tst_inputpanel::readingsFromModule_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("reg");   // register given the value, -1 none
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("failed"); // channel reported failed, -1 none
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("expected");
    QTest::newRow("CH1 253") << "Command8" << 0x28 << 253 << -1 << "CH1" << "25.3";
    QTest::newRow("CH2 whole") << "Command9" << 0x29 << 250 << -1 << "CH2" << "25";
    QTest::newRow("CH3 negative") << "Command10" << 0x2A << 0xFFFB << -1 << "CH3" << "-0.5";
    QTest::newRow("CH4 F8 00") << "Command11" << 0x2B << 0xF800 << -1 << "CH4" << "错误";
    // Faults are set by channel position from 0, so 4 is CH5. No register is given a value; the
    // module itself must report the failure.
    QTest::newRow("CH5 failed channel") << "Command31" << -1 << 0 << 4 << "CH5" << "错误";
    QTest::newRow("CH6 largest") << "Command30" << 0x2D << 32767 << -1 << "CH6" << "3276.7";
    QTest::newRow("CH7 smallest") << "Command29" << 0x2E << 0x8000 << -1 << "CH7" << "-3276.8";
    QTest::newRow("CH8 F8 01") << "Command28" << 0x2F << 0xF801 << -1 << "CH8" << "-204.7";
    QTest::newRow("temperature") << "Command25" << 0x20 << 253 << -1 << "NtcTemp" << "25.3";
    QTest::newRow("temperature failed") << "Command25" << 0x20 << 0xF800 << -1 << "NtcTemp" << "错误";
}

// A reading travels from the module's register to its box by the reading rule.
void tst_inputpanel::readingsFromModule()
{
    QFETCH(QString, button);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(int, failed);
    QFETCH(QString, box);
    QFETCH(QString, expected);
    ConsoleFixture f;
    if (reg >= 0)
        f.simulator().bank().set(quint16(reg), quint16(value));
    if (failed >= 0)
        f.simulator().bank().setChannelFault(failed, sim::RegisterBank::Fault::Failed);
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    // The box starts with a text no row expects, so a reply that is received but not displayed
    // cannot pass.
    apply(f, {{box, "old"}});
    f.click(qPrintable(button));
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    QCOMPARE(shown(f, box), expected);
}

// One failed channel shows "错误" among the values of the others.
void tst_inputpanel::readAllWithFailedChannel()
{
    ConsoleFixture f;
    // Position 2 is CH3, while register 0x2D on the next line is CH6 (0x28 + 5): one channel fails
    // and another is negative in the same reply.
    f.simulator().bank().setChannelFault(2, sim::RegisterBank::Fault::Failed);
    f.simulator().bank().set(0x2D, 0xFFFB);
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    for (int n = 1; n <= 8; ++n)
        apply(f, {{QString("CH%1").arg(n), "old"}});
    f.click("Command12");
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    QStringList boxes;
    for (int n = 1; n <= 8; ++n)
        boxes << shown(f, QString("CH%1").arg(n));
    // The channels not altered above show the simulated module's own values, which rise by 1.5
    // from 20: CH4 is 20 + 3 * 1.5 = 24.5.
    QCOMPARE(boxes, (QStringList{"20", "21.5", "错误", "24.5", "26", "-0.5", "29", "30.5"}));
}

// Values outside a setting's known codes are treated differently by each control: an unknown
// sensor type falls back to PT100, an unknown display mode or rate clears the list, and an unknown
// enable value leaves it alone. The setups begin with another choice where that is needed to tell
// these apart.
void tst_inputpanel::settingsFromModule_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QVariantMap>("setup");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("expected");

    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    row("sensor type 0x10 K") << "Command27" << QVariantMap{{"Array_type", 0}} << 0xDC << 0x10 << "Array_type" << "K";
    row("sensor type 0x17 N") << "Command27" << QVariantMap{} << 0xDC << 0x17 << "Array_type" << "N";
    row("sensor type 0x01 PT1000") << "Command27" << QVariantMap{} << 0xDC << 0x01 << "Array_type" << "PT1000";
    row("sensor type 0x02 unknown shows PT100") << "Command27" << QVariantMap{{"Array_type", 2}} << 0xDC << 0x02
                                                << "Array_type" << "PT100";
    row("display mode 0") << "Command34" << QVariantMap{{"CHx", 2}, {"disp_m", 1}} << 0x11A << 0 << "disp_m"
                          << "AD值";
    row("display mode 2 leaves no choice") << "Command34" << QVariantMap{{"CHx", 2}, {"disp_m", 1}} << 0x11A << 2
                                           << "disp_m" << None;
    row("rate 8") << "Command43" << QVariantMap{{"CHx", 1}, {"CV_EN", 0}} << 0x259 << 8 << "CV_EN" << "860SPS";
    row("rate 1 reads as 8SPS") << "Command43" << QVariantMap{{"CHx", 1}} << 0x259 << 1 << "CV_EN" << "8SPS";
    row("rate 9 leaves no choice") << "Command43" << QVariantMap{{"CHx", 1}, {"CV_EN", 3}} << 0x259 << 9 << "CV_EN"
                                   << None;
    row("enable 1 reads as 开启") << "Command44" << QVariantMap{{"CHx", 3}, {"Sensor_EN", 0}} << 0x25B << 1
                               << "Sensor_EN" << "开启";
    row("enable 0") << "Command44" << QVariantMap{{"CHx", 3}, {"Sensor_EN", 1}} << 0x25B << 0 << "Sensor_EN"
                    << "关闭";
    // Starting from 开启 separates keeping the choice from both clearing the list and falling to 关闭.
    row("enable 5 keeps the earlier choice") << "Command44" << QVariantMap{{"CHx", 3}, {"Sensor_EN", 1}} << 0x25B
                                             << 5 << "Sensor_EN" << "开启";
    // Limits have no failure value: 0xF800, an error for a reading, is here simply -2048 tenths,
    // or -204.8.
    row("upper F8 00 is a number") << "Command51" << QVariantMap{{"CHx", 0}} << 0x3C << 0xF800 << "Conversion_H"
                                   << "-204.8";
    row("upper 32767") << "Command51" << QVariantMap{{"CHx", 5}} << 0x41 << 32767 << "Conversion_H" << "3276.7";
    row("lower -5") << "Command49" << QVariantMap{{"CHx", 7}} << 0x57 << 0xFFFB << "Conversion_L" << "-0.5";
    row("lower whole") << "Command49" << QVariantMap{{"CHx", 0}} << 0x50 << 250 << "Conversion_L" << "25";
}

// A setting travels from the module's register to its list or box.
void tst_inputpanel::settingsFromModule()
{
    QFETCH(QString, button);
    QFETCH(QVariantMap, setup);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(QString, control);
    QFETCH(QString, expected);
    ConsoleFixture f;
    f.simulator().bank().set(quint16(reg), quint16(value));
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    apply(f, setup);
    f.click(qPrintable(button));
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    QCOMPARE(shown(f, control), expected);
    QCOMPARE(f.boxes.size(), 0);
}

// Each reply is function 03, a byte count of 2 and one register. Commands that work on a chosen
// channel get ch1 as setup, since without a channel they would refuse and send nothing.
void tst_inputpanel::shortReplyBlanks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QVariantMap>("setup");
    QTest::addColumn<QString>("reply"); // a full reply after the address byte
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("expected");

    const QVariantMap ch1{{"CHx", 0}};
    QTest::newRow("CH1") << "Command8" << QVariantMap{} << "03 02 00 FA" << "CH1" << "25";
    QTest::newRow("CH8") << "Command28" << QVariantMap{} << "03 02 F8 00" << "CH8" << "错误";
    QTest::newRow("temperature") << "Command25" << QVariantMap{} << "03 02 00 FD" << "NtcTemp" << "25.3";
    QTest::newRow("sensor type") << "Command27" << QVariantMap{} << "03 02 00 10" << "Array_type" << "K";
    QTest::newRow("display mode") << "Command34" << ch1 << "03 02 00 01" << "disp_m" << "物理量";
    QTest::newRow("rate") << "Command43" << ch1 << "03 02 00 02" << "CV_EN" << "16SPS";
    QTest::newRow("enable") << "Command44" << ch1 << "03 02 00 01" << "Sensor_EN" << "开启";
    QTest::newRow("upper") << "Command51" << ch1 << "03 02 F8 00" << "Conversion_H" << "-204.8";
    QTest::newRow("lower") << "Command49" << ch1 << "03 02 00 0A" << "Conversion_L" << "1";
}

// A reply decoded, then a valid frame too short to carry the register: the display goes blank
// rather than keep the earlier value (nor take one from the CRC bytes).
void tst_inputpanel::shortReplyBlanks()
{
    QFETCH(QString, button);
    QFETCH(QVariantMap, setup);
    QFETCH(QString, reply);
    QFETCH(QString, control);
    QFETCH(QString, expected);
    // The peer is declared before the fixture, so it is destroyed after it and the line outlives
    // the window that uses it.
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    // COM1 has to lead to the peer before the window loads and opens its port.
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    apply(f, setup);
    f.click(qPrintable(button));
    // The request has reached the peer (QTRY evaluates its expression more than once).
    QByteArray request;
    // A read request is 8 bytes: address, function, two for the register, two for the count and
    // two for the CRC. They may arrive in pieces, so they are gathered until complete; replying
    // earlier could put the answer ahead of the request.
    QTRY_COMPARE_WITH_TIMEOUT((request += peer.readAvailable()).size(), 8, 5000);
    QVERIFY(peer.write(frameBytes("01 " + reply)));
    // Waiting for the decoded value first proves there was something to blank; otherwise a display
    // that never filled could pass the last check.
    QTRY_COMPARE_WITH_TIMEOUT(shown(f, control), expected, 5000);
    // The same code decodes the next frame: address, function, byte count 0, CRC.
    QVERIFY(peer.write(frameBytes("01 03 00")));
    // No second click is made: the short frame is decoded under the pending code left by the first
    // request, so that code must survive a reply.
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 2, 5000);
    const bool isList = qobject_cast<QComboBox *>(f.form().findChild<QWidget *>(control)) != nullptr;
    QCOMPARE(shown(f, control), isList ? None : QString(" "));
}

// A read-all reply carrying two registers fills CH1 and CH2 and leaves the six others blank,
// also after a full reply had filled them.
void tst_inputpanel::shortReadAllBlanksMissingChannels()
{
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.click("Command12");
    QByteArray request;
    // The request is compared in full here, not just by length. Further evaluations by QTRY append
    // nothing once the peer has no more bytes to read.
    QTRY_COMPARE_WITH_TIMEOUT((request += peer.readAvailable()), frameBytes("01 03 00 28 00 08"), 5000);
    // Registers 1 to 8 show as 0.1 to 0.8. The next line waits for CH8 because it takes the last
    // register of the reply.
    QVERIFY(peer.write(frameBytes("01 03 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08")));
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().CH8->text(), QString("0.8"), 5000);
    // A byte count of 4 means two registers: 0x00FA is 250, shown as 25, and 0x00C8 is 200, shown
    // as 20. The remaining six boxes must lose the values of the full reply.
    QVERIFY(peer.write(frameBytes("01 03 04 00 FA 00 C8")));
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 2, 5000);
    QStringList boxes;
    for (int n = 1; n <= 8; ++n)
        boxes << shown(f, QString("CH%1").arg(n));
    QCOMPARE(boxes, (QStringList{"25", "20", " ", " ", " ", " ", " ", " "}));
}

// Supplies main() with the application object that the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_inputpanel)
#include "tst_inputpanel.moc"
