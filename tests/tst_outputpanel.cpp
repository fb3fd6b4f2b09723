// The analog output commands through the window: against the simulated module, and against a
// scripted peer where the exact reply bytes or the moment of decoding matter.

#include "codec.h"
#include "consolefixture.h"
#include "module.h"
#include "ptypair.h"

#include <QtTest>

namespace {

// Drives the output buttons of a loaded form and checks three things after each click: the frames
// sent, the code left in PendingCmd, and the text shown in the field or in a prompt box. The
// tables hold the cases, and prepare() sets the channel and unit mode that a case needs before its
// button is clicked. The refusal tests check that a bad click sends nothing. PendingCmd is set to
// this value before such clicks. No button is expected to store 42, so finding it afterwards
// proves the code was left alone, while 0 proves it was written.
const int Untouched = 42;

// The buttons of the hidden "满量程校准" pair are guarded by the input channel selector.
bool usesInputChannel(const QString &button) { return button == "Command3" || button == "Command2"; }

// Chooses channel `channel` (-1: none) in the selector of `button`, and the unit mode:
// `mode` "" raw counts, "V" volts, "mA" milliamps.
void prepare(ConsoleFixture &f, const QString &button, int channel, const QString &mode)
{
    // Index -1 deselects in a QComboBox, and index 0 is CH1, so a channel number in the tables is
    // one less than its caption.
    QComboBox *selector = usesInputChannel(button) ? f.ui().CHx : f.ui().DACch;
    selector->setCurrentIndex(channel);
    // These are clicks, not setChecked(), so they toggle. The helper relies on both boxes being in
    // their starting state and is meant to run once per fixture.
    if (!mode.isEmpty())
        f.click("AD_OR_MA");
    // Milliamps need both boxes: AD_OR_MA leaves raw counts, then V_OR_I turns volts into current.
    if (mode == "mA")
        f.click("V_OR_I");
}
} // namespace

// Qt Test runs each _data slot first and then calls the slot of the same name once per row. Every
// call builds its own ConsoleFixture, so ticked boxes, logged frames and register contents do not
// carry over from one row to the next.
class tst_outputpanel : public QObject
{
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void readsFillDisplays_data();
    void readsFillDisplays();
    void scriptedReplies_data();
    void scriptedReplies();
    void outputValueScales();
    void checkBoxCaptions();
    void noChannelRefused_data();
    void noChannelRefused();
    void badValuesRefused_data();
    void badValuesRefused();
};

void tst_outputpanel::requests_data()
{
    // `body` leaves out the slave address, which requests() puts in front, and the checksum. An
    // empty `field` marks a read, which has nothing to type. `pending` is the code expected right
    // after the click: 0 for a write, and for a read the number of the command whose reply is
    // awaited.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("pending");
    // 16000 counts stand for 20 mA, so 4 mA is 4 * 800 = 3200 = 0x0C80. CH2 adds one to the
    // register of CH1, A4 becoming A5.
    QTest::newRow("output 4 mA on CH2") << "Command13" << 1 << "mA" << "DAC1" << "4" << "06 01 A5 0C 80" << 0;
    QTest::newRow("output 10 V at 16000 counts") << "Command13" << 0 << "V" << "DAC1" << "10" << "06 01 A4 3E 80" << 0;
    // 40.959 * 1600 = 65534.4, which rounds to 65534 = 0xFFFE and still fits the word.
    QTest::newRow("output 40.959 V, the top") << "Command13" << 0 << "V" << "DAC1" << "40.959" << "06 01 A4 FF FE" << 0;
    QTest::newRow("output raw 16000") << "Command13" << 0 << "" << "DAC1" << "16000" << "06 01 A4 3E 80" << 0;
    // A half goes to the even neighbour: 12.5 becomes 12 (0x0C), not 13.
    QTest::newRow("output raw 12.5 to even") << "Command13" << 0 << "" << "DAC1" << "12.5" << "06 01 A4 00 0C" << 0;
    QTest::newRow("output raw 65535") << "Command13" << 1 << "" << "DAC1" << "65535" << "06 01 A5 FF FF" << 0;
    QTest::newRow("output read CH2") << "Command14" << 1 << "" << "" << "" << "03 01 A5 00 01" << 16;
    // The power-up value uses a quarter of the output value's scale: 20 mA * 200 = 4000 = 0x0FA0,
    // and 5 V * 400 = 2000 = 0x07D0 in the next row.
    QTest::newRow("power-up 20 mA at 4000 counts") << "Command37" << 0 << "mA" << "init_data" << "20" << "06 01 F4 0F A0" << 0;
    QTest::newRow("power-up 5 V") << "Command37" << 1 << "V" << "init_data" << "5" << "06 01 F5 07 D0" << 0;
    QTest::newRow("power-up raw 4000") << "Command37" << 1 << "" << "init_data" << "4000" << "06 01 F5 0F A0" << 0;
    QTest::newRow("power-up read CH1") << "Command36" << 0 << "" << "" << "" << "03 01 F4 00 01" << 17;
    // Negative values go out as 16-bit two's complement: -5 is 0xFFFB, and -128 is sign-extended
    // to 0xFF80, not sent as 0x0080.
    QTest::newRow("calibration -5") << "Command38" << 0 << "" << "just1" << "-5" << "06 01 B8 FF FB" << 0;
    QTest::newRow("calibration 126.6") << "Command38" << 0 << "" << "just1" << "126.6" << "06 01 B8 00 7F" << 0;
    QTest::newRow("calibration -128 on CH2") << "Command38" << 1 << "" << "just1" << "-128" << "06 01 B9 FF 80" << 0;
    QTest::newRow("calibration read CH2") << "Command39" << 1 << "" << "" << "" << "03 01 B9 00 01" << 31;
    // The register holds the input channel's number, with 0 for 设定值, so CH3 is sent as 3.
    QTest::newRow("source CH3") << "Command18" << 0 << "" << "DACOUT_Type1" << "CH3" << "06 02 08 00 03" << 0;
    QTest::newRow("source set value on CH2") << "Command18" << 1 << "" << "DACOUT_Type1" << "设定值" << "06 02 09 00 00" << 0;
    QTest::newRow("source read CH2") << "Command19" << 1 << "" << "" << "" << "03 02 09 00 01" << 28;
    // The limit registers count tenths, but only whole units are sent: 12.3 becomes 12, then 12 *
    // 10 = 120 = 0x78.
    QTest::newRow("upper 12.3 loses its tenths") << "Command16" << 0 << "" << "ADCOUT1_H" << "12.3" << "06 02 1C 00 78" << 0;
    QTest::newRow("upper -30") << "Command16" << 1 << "" << "ADCOUT1_H" << "-30" << "06 02 1D FE D4" << 0;
    // 3276 is the largest limit that fits a signed word: 3276 * 10 = 32760 = 0x7FF8, while 3277
    // would need 32770.
    QTest::newRow("upper 3276") << "Command16" << 0 << "" << "ADCOUT1_H" << "3276" << "06 02 1C 7F F8" << 0;
    QTest::newRow("upper read CH2") << "Command17" << 1 << "" << "" << "" << "03 02 1D 00 01" << 32;
    QTest::newRow("lower -30 on CH2") << "Command53" << 1 << "" << "ADCOUT1_L" << "-30" << "06 02 31 FE D4" << 0;
    QTest::newRow("lower -3276") << "Command53" << 0 << "" << "ADCOUT1_L" << "-3276" << "06 02 30 80 08" << 0;
    QTest::newRow("lower read CH1") << "Command15" << 0 << "" << "" << "" << "03 02 30 00 01" << 33;
    // The chosen input channel is required but does not change the address: CH5 here and CH8 below
    // both use register 01 7C.
    QTest::newRow("fixed calibration -1, input CH5") << "Command3" << 4 << "" << "just1" << "-1" << "06 01 7C FF FF" << 0;
    QTest::newRow("fixed calibration has no trim range") << "Command3" << 0 << "" << "just1" << "300" << "06 01 7C 01 2C" << 0;
    QTest::newRow("fixed calibration -32768") << "Command3" << 0 << "" << "just1" << "-32768" << "06 01 7C 80 00" << 0;
    // This read shares code 31 with Command39. Both replies are shown in just1.
    QTest::newRow("fixed calibration read, input CH8") << "Command2" << 7 << "" << "" << "" << "03 01 7C 00 01" << 31;
}

void tst_outputpanel::requests()
{
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, mode);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, body);
    QFETCH(int, pending);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    prepare(f, button, channel, mode);
    enter(f.form(), field, text);
    // Set as the last step before the click, so that the code compared below can only come from
    // this click.
    f.form().PendingCmd = Untouched;
    f.click(button.toLatin1());
    // Compared without waiting: the request must be logged, and the code set, by the time the
    // click returns. The one-element list also rules out a second frame.
    QCOMPARE(f.sentFrames(), QStringList{frameText("01 " + body)});
    QCOMPARE(f.form().PendingCmd, pending);
    QVERIFY(f.boxes.isEmpty());
}

void tst_outputpanel::readsFillDisplays_data()
{
    // `reg` and `value` are loaded into the simulated module beforehand. `blank` is the display
    // straight after the click, and `expected` is the display once the reply has been decoded.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("blank");
    QTest::addColumn<QString>("expected");
    // A value streamed into a row must have exactly its column's type, so the register names are
    // turned into int here or by a cast. Where 1 is added, the sum is already an int.
    const int out = sim::reg::OutputValue, up = sim::reg::PowerUpValue, cal = sim::reg::OutputCalibration;
    QTest::newRow("output raw") << "Command14" << 0 << "" << out << 16000 << "DAC1" << " " << "16000";
    // Reading divides by 400 counts per volt, although writing multiplies by 1600: 16000 / 400 =
    // 40.0000. Current is read at 200 counts per milliamp, so 3200 gives 16.0000 in the next row.
    QTest::newRow("output volts at 4000 counts") << "Command14" << 0 << "V" << out << 16000 << "DAC1" << " " << "40.0000";
    QTest::newRow("output milliamps CH2") << "Command14" << 1 << "mA" << out + 1 << 3200 << "DAC1" << " " << "16.0000";
    QTest::newRow("output raw 65535") << "Command14" << 0 << "" << out << 65535 << "DAC1" << " " << "65535";
    QTest::newRow("power-up milliamps") << "Command36" << 0 << "mA" << up << 4000 << "init_data" << " " << "20.0000";
    // One count is 1 / 400 = 0.0025 V, the smallest step, and it needs all four decimals.
    QTest::newRow("power-up volts CH2") << "Command36" << 1 << "V" << up + 1 << 1 << "init_data" << " " << "0.0025";
    QTest::newRow("power-up raw") << "Command36" << 1 << "" << up + 1 << 4000 << "init_data" << " " << "4000";
    // The word is read as signed, so 0xFFFB shows -5. just1 is emptied while waiting, whereas the
    // numeric fields get a single space.
    QTest::newRow("calibration -5") << "Command39" << 0 << "" << cal << 0xFFFB << "just1" << "" << "-5";
    QTest::newRow("calibration 127 CH2") << "Command39" << 1 << "" << cal + 1 << 0x007F << "just1" << "" << "127";
    QTest::newRow("source CH3") << "Command19" << 0 << "" << int(sim::reg::OutputSource) << 3 << "DACOUT_Type1" << "" << "CH3";
    QTest::newRow("upper 123.4 CH2") << "Command17" << 1 << "" << sim::reg::OutputUpper + 1 << 1234 << "ADCOUT1_H" << " " << "123.4";
    // 0xFED4 is -300 tenths. A whole result is shown without a decimal, as -30 and not -30.0.
    QTest::newRow("upper -30") << "Command17" << 0 << "" << int(sim::reg::OutputUpper) << 0xFED4 << "ADCOUT1_H" << " " << "-30";
    QTest::newRow("lower -0.5") << "Command15" << 0 << "" << int(sim::reg::OutputLower) << 0xFFFB << "ADCOUT1_L" << " " << "-0.5";
    QTest::newRow("fixed calibration -5") << "Command2" << 2 << "" << int(sim::reg::FixedCalibration) << 0xFFFB << "just1" << "" << "-5";
}

void tst_outputpanel::readsFillDisplays()
{
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, mode);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(QString, field);
    QFETCH(QString, blank);
    QFETCH(QString, expected);
    ConsoleFixture f;
    // The register is filled before the window opens its port, so the read cannot meet an older
    // value.
    f.simulator().bank().set(quint16(reg), quint16(value));
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    prepare(f, button, channel, mode);
    // The old text differs from both the blank and the expected value in every row, so neither
    // check can pass on a display that was never touched.
    enter(f.form(), field, field == "DACOUT_Type1" ? "CH8" : "99");
    f.click(button.toLatin1());
    // Must come before anything that turns the event loop, because the reply could then replace
    // the blank.
    QCOMPARE(textOf(f.form(), field), blank);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(f.form(), field), expected, 5000);
    QVERIFY(f.boxes.isEmpty());
}

// Exact reply bytes, and the unit mode changed between the request and the decoding of its reply.
void tst_outputpanel::scriptedReplies_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("clickBetween");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    // The unit mode counts when the reply is decoded, not when the request is sent: a raw read
    // ticked to volts in between shows 0x3E80 = 16000 / 400 = 40.0000.
    QTest::newRow("ticked after the read") << "Command14" << "" << "AD_OR_MA" << "01 03 02 3E 80" << "DAC1" << "40.0000";
    QTest::newRow("cleared after the read") << "Command14" << "V" << "AD_OR_MA" << "01 03 02 3E 80" << "DAC1" << "16000";
    // The same 4000 counts would be 10 V; switched to current before decoding, they are 4000 / 200
    // = 20.0000.
    QTest::newRow("current scale after the read") << "Command36" << "V" << "V_OR_I" << "01 03 02 0F A0" << "init_data" << "20.0000";
    // The choices end at CH8, so 9 leaves the selector without a text.
    QTest::newRow("source beyond CH8") << "Command19" << "" << "" << "01 03 02 00 09" << "DACOUT_Type1" << "";
    // Only the low byte of the word selects the source: 0x0103 shows CH3.
    QTest::newRow("source byte 3 ignored") << "Command19" << "" << "" << "01 03 02 01 03" << "DACOUT_Type1" << "CH3";
    QTest::newRow("calibration 00 7F") << "Command39" << "" << "" << "01 03 02 00 7F" << "just1" << "127";
    // The -128 to 127 limit applies to writing only; a value read back is shown whatever its size.
    QTest::newRow("calibration -32768") << "Command39" << "" << "" << "01 03 02 80 00" << "just1" << "-32768";
    QTest::newRow("upper 04 D2") << "Command17" << "" << "" << "01 03 02 04 D2" << "ADCOUT1_H" << "123.4";
    QTest::newRow("lower -3276.8") << "Command15" << "" << "" << "01 03 02 80 00" << "ADCOUT1_L" << "-3276.8";
    // The reply ends before any data byte, so the display keeps the space it got on the click.
    QTest::newRow("output reply too short") << "Command14" << "" << "" << "01 03" << "DAC1" << " ";
}

void tst_outputpanel::scriptedReplies()
{
    QFETCH(QString, button);
    QFETCH(QString, mode);
    QFETCH(QString, clickBetween);
    QFETCH(QString, reply);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // Declared before the fixture and so destroyed after it: the window is gone before its peer's
    // end closes.
    PtyPair peer;
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    prepare(f, button, 0, mode);
    f.click(button.toLatin1());
    QByteArray request;
    // The macro evaluates its expression repeatedly, and each pass appends the bytes that have
    // arrived since, so a request received in pieces still adds up to 8: address, function, two
    // bytes each of register and count, and the checksum. Until the peer writes, no reply exists,
    // which leaves room for the click below.
    QTRY_COMPARE_WITH_TIMEOUT((request += peer.readAvailable()).size(), 8, 5000);
    if (!clickBetween.isEmpty())
        f.click(clickBetween.toLatin1());
    QVERIFY(peer.write(frameBytes(reply)));
    // The wait is on the frame and not on the field, because the row with the short reply expects
    // the blank that is already there and would pass before anything had arrived.
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames(), QStringList{frameText(reply)}, 5000);
    QCOMPARE(textOf(f.form(), field), expected);
}

// The output value is written at 16000 counts to full scale and read back at 4000.
void tst_outputpanel::outputValueScales()
{
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    // Channel index 1 is CH2, hence OutputValue + 1 below.
    prepare(f, "Command13", 1, "V");
    f.ui().DAC1->setText("10");
    f.click("Command13");
    // The write must be answered first; only then does the module hold the value that is checked
    // and read back.
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 1, 5000);
    QCOMPARE(f.simulator().bank().get(sim::reg::OutputValue + 1), quint16(16000));
    f.click("Command14");
    // 10 V was stored as 16000 counts and comes back as 16000 / 400, so the display differs from
    // what was typed.
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().DAC1->text(), QString("40.0000"), 5000);
    // This second click on the box returns to raw counts, and the same register then shows
    // undivided.
    f.click("AD_OR_MA");
    f.click("Command14");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().DAC1->text(), QString("16000"), 5000);
    QVERIFY(f.boxes.isEmpty());
}

void tst_outputpanel::checkBoxCaptions()
{
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().DAC1->setText("4");
    QStringList captions;
    const auto record = [&] { captions << f.ui().AD_OR_MA->text() + "/" + f.ui().V_OR_I->text(); };
    record();
    f.click("AD_OR_MA");
    f.click("V_OR_I");
    record();
    f.click("AD_OR_MA");
    f.click("V_OR_I");
    record();
    // The third pair is not the first: cleared again, AD_OR_MA reads AD值, where it started as DA值.
    // The extra parentheses keep the preprocessor from splitting the list at its commas.
    QCOMPARE(captions, (QStringList{"DA值/电压", "电压电流值/电流", "AD值/电压"}));
    // A click converts nothing and sends nothing.
    QCOMPARE(f.ui().DAC1->text(), QString("4"));
    QVERIFY(f.sentFrames().isEmpty());
}

// Every command of an output channel needs one chosen, and so do the two of the fixed register
// (in CHx). Nothing is sent; the calibration reads keep their blank and their code, the power-up
// and calibration writes have set code 0, every other command leaves code and display alone.
void tst_outputpanel::noChannelRefused_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("fieldAfter");
    const QString p = "请先选择通道";
    QTest::newRow("output set") << "Command13" << p << Untouched << "DAC1" << "5";
    QTest::newRow("output read") << "Command14" << p << Untouched << "DAC1" << "5";
    // This prompt ends in a line break, unlike the others in the table, and the texts are compared
    // exactly.
    QTest::newRow("power-up set") << "Command37" << p + "\r\n" << 0 << "init_data" << "5";
    QTest::newRow("power-up read") << "Command36" << p << Untouched << "init_data" << "5";
    QTest::newRow("calibration set") << "Command38" << p << 0 << "just1" << "5";
    // A refused calibration read leaves a space in just1, while one that is sent leaves it empty.
    QTest::newRow("calibration read") << "Command39" << p << 31 << "just1" << " ";
    QTest::newRow("source set") << "Command18" << p << Untouched << "DACOUT_Type1" << "CH1";
    QTest::newRow("source read") << "Command19" << p << Untouched << "DACOUT_Type1" << "CH1";
    QTest::newRow("upper set") << "Command16" << p << Untouched << "ADCOUT1_H" << "5";
    QTest::newRow("upper read") << "Command17" << p << Untouched << "ADCOUT1_H" << "5";
    QTest::newRow("lower set") << "Command53" << p << Untouched << "ADCOUT1_L" << "5";
    QTest::newRow("lower read") << "Command15" << p << Untouched << "ADCOUT1_L" << "5";
    QTest::newRow("fixed calibration set") << "Command3" << p << 0 << "just1" << "5";
    QTest::newRow("fixed calibration read") << "Command2" << p << 31 << "just1" << " ";
}

void tst_outputpanel::noChannelRefused()
{
    QFETCH(QString, button);
    QFETCH(QString, prompt);
    QFETCH(int, pending);
    QFETCH(QString, field);
    QFETCH(QString, fieldAfter);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    // prepare() is not called here, so the selector that guards the button stays without a choice.
    // All fields get a valid value, so the missing channel is the only reason for a refusal.
    for (const char *name : {"DAC1", "init_data", "just1", "ADCOUT1_H", "ADCOUT1_L"})
        enter(f.form(), name, "5");
    enter(f.form(), "DACOUT_Type1", "CH1");
    // The other selector's choice does not count.
    (usesInputChannel(button) ? f.ui().DACch : f.ui().CHx)->setCurrentIndex(0);
    f.form().PendingCmd = Untouched;
    f.click(button.toLatin1());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, prompt);
    QCOMPARE(f.boxes[0].icon, QMessageBox::NoIcon);
    QVERIFY(f.sentFrames().isEmpty());
    QCOMPARE(f.form().PendingCmd, pending);
    QCOMPARE(textOf(f.form(), field), fieldAfter);
}

// Text that is no number, or a number that does not fit its word: a prompt box, nothing sent.
void tst_outputpanel::badValuesRefused_data()
{
    // `fieldAfter` tells whether the refused text stays for correction, and `pending` whether the
    // refusal had already cleared the code.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<int>("pending");
    const QString nan = module::kNotANumber;
    const QString raw = "数据超范围（0~65535）";
    QTest::newRow("output not a number") << "Command13" << "" << "DAC1" << "abc" << nan << "abc" << 0;
    QTest::newRow("output empty") << "Command13" << "V" << "DAC1" << "" << nan << "" << 0;
    QTest::newRow("output raw -1") << "Command13" << "" << "DAC1" << "-1" << raw << "-1" << 0;
    QTest::newRow("output raw rounds to 65536") << "Command13" << "" << "DAC1" << "65535.6" << raw << "65535.6" << 0;
    // The stated limits follow from the largest word: 65535 / 1600 = 40.959 V. 41 V would need
    // 65600 counts.
    QTest::newRow("output 41 V") << "Command13" << "V" << "DAC1" << "41" << "数据超范围（0~40.959）" << "41" << 0;
    // At 800 counts per milliamp the limit is 65535 / 800 = 81.919 after rounding.
    QTest::newRow("output -0.5 mA") << "Command13" << "mA" << "DAC1" << "-0.5" << "数据超范围（0~81.919）" << "-0.5" << 0;
    // The power-up field is the one that loses text that is no number; the other fields keep it.
    QTest::newRow("power-up not a number empties") << "Command37" << "" << "init_data" << "x" << nan << "" << 0;
    QTest::newRow("power-up raw 70000") << "Command37" << "" << "init_data" << "70000" << raw << "70000" << 0;
    QTest::newRow("power-up 400 mA") << "Command37" << "mA" << "init_data" << "400" << "数据超范围（0~327.675）" << "400" << 0;
    QTest::newRow("calibration not a number") << "Command38" << "" << "just1" << "abc" << nan << "abc" << 0;
    // The number is checked as typed, before rounding: 127.4 is refused although it would round to
    // 127.
    QTest::newRow("calibration 127.4") << "Command38" << "" << "just1" << "127.4" << "数据超范围（-128~127）" << "127.4" << 0;
    QTest::newRow("calibration -128.2") << "Command38" << "" << "just1" << "-128.2" << "数据超范围（-128~127）" << "-128.2" << 0;
    // A comma is not accepted as the decimal point.
    QTest::newRow("fixed calibration not a number") << "Command3" << "" << "just1" << "1,5" << nan << "1,5" << 0;
    QTest::newRow("fixed calibration 32768") << "Command3" << "" << "just1" << "32768" << "数据超范围（-32768~32767）" << "32768" << 0;
    QTest::newRow("fixed calibration -32769") << "Command3" << "" << "just1" << "-32769" << "数据超范围（-32768~32767）" << "-32769" << 0;
    QTest::newRow("upper not a number") << "Command16" << "" << "ADCOUT1_H" << "x" << nan << "x" << 0;
    QTest::newRow("upper 3277") << "Command16" << "" << "ADCOUT1_H" << "3277" << "数据超范围（-3276~3276）" << "3277" << 0;
    QTest::newRow("upper rounds to 3277") << "Command16" << "" << "ADCOUT1_H" << "3276.6" << "数据超范围（-3276~3276）" << "3276.6" << 0;
    QTest::newRow("lower -3277") << "Command53" << "" << "ADCOUT1_L" << "-3277" << "数据超范围（-3276~3276）" << "-3277" << 0;
    QTest::newRow("lower empty") << "Command53" << "" << "ADCOUT1_L" << "" << nan << "" << 0;
    // The missing choice is found before PendingCmd is cleared, so unlike the rows above this one
    // leaves the code alone.
    QTest::newRow("no source chosen") << "Command18" << "" << "DACOUT_Type1" << "" << "请先选择\r\n" << "" << Untouched;
}

void tst_outputpanel::badValuesRefused()
{
    QFETCH(QString, button);
    QFETCH(QString, mode);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, prompt);
    QFETCH(QString, fieldAfter);
    QFETCH(int, pending);
    ConsoleFixture f;
    f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    // A channel is chosen in every row, so the one box expected below must come from the value and
    // not from the channel check.
    prepare(f, button, 1, mode);
    enter(f.form(), field, text);
    f.form().PendingCmd = Untouched;
    f.click(button.toLatin1());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].text, prompt);
    QCOMPARE(f.boxes[0].icon, QMessageBox::NoIcon);
    QVERIFY(f.sentFrames().isEmpty());
    QCOMPARE(textOf(f.form(), field), fieldAfter);
    QCOMPARE(f.form().PendingCmd, pending);
}

// Supplies main(). The class is declared in this source file, so its moc output has to be included
// after it, or the members that Q_OBJECT declares would have no definition.
QTEST_MAIN(tst_outputpanel)
#include "tst_outputpanel.moc"
