/*
 * Checks the conversions between what a user types or reads and the words and bytes exchanged with
 * the module. Most tests are tables: a _data slot lists inputs with expected results, and the slot
 * of the same name runs the conversion on each row. Typed text becomes either a value or a refusal
 * text, and rows mark refusals with an empty string or -1. The other direction turns reply bytes
 * into signed or unsigned numbers and then into display text. No test depends on another's result
 * or on a port.
 */
#include "module.h"

#include <QtTest>

using module::Checked;
using module::RawProtocol;
using module::Unit;

// The prompt texts as the user sees them, written out here so that a changed text fails.
static const QString notANumber = QStringLiteral("请先输入数值\r\n");
// slaveAddrByte gives this one text for whatever it refuses: blank, letters, a fraction or a
// number beyond 32 bits.
static const QString slaveaddrNotWhole = QStringLiteral("站地址须为整数\r\n");
// Builds the expected refusal with full-width brackets, separately from module::outOfRangeText, so
// that a change to the module's wording is noticed.
static QString outOfRange(const char *range)
{
    return QStringLiteral("数据超范围（") + QString::fromUtf8(range) + QStringLiteral("）");
}

// The value word of one kind of write, the way the panels ask for it.
static Checked<quint16> wordOf(const QString &kind, const QString &text)
{
    // The kind is a string so that it can be a table column and part of the row's name.
    if (kind == QLatin1String("signed"))
        return module::signedWord(text);
    if (kind == QLatin1String("calibration"))
        return module::calibrationWord(text);
    if (kind == QLatin1String("limit"))
        return module::limitWord(text);
    if (kind == QLatin1String("raw"))
        return module::rawWord(text);
    // Output and power-up writes use the same conversion with different counts: 10 V becomes 16000
    // for the output and 4000 for the power-up value.
    if (kind == QLatin1String("output V"))
        return module::physicalWord(text, module::kOutputWriteCounts, Unit::Volts);
    if (kind == QLatin1String("output mA"))
        return module::physicalWord(text, module::kOutputWriteCounts, Unit::Milliamps);
    if (kind == QLatin1String("power-up V"))
        return module::physicalWord(text, module::kPowerUpWriteCounts, Unit::Volts);
    if (kind == QLatin1String("power-up mA"))
        return module::physicalWord(text, module::kPowerUpWriteCounts, Unit::Milliamps);
    // A mistyped kind in a table aborts the run. As qFatal does not return, the function needs no
    // value after it.
    qFatal("unknown word kind");
}

// Each _data slot must carry the exact name of its test plus the suffix, or Qt Test runs the test
// without rows.
class tst_module : public QObject
{
    Q_OBJECT
private slots:
    void requestBytes();
    void numberFromText_data();
    void numberFromText();
    void roundHalfEven_data();
    void roundHalfEven();
    void slaveAddrByte_data();
    void slaveAddrByte();
    void stationAddressValue_data();
    void stationAddressValue();
    void valueWord_data();
    void valueWord();
    void physicalBoundIsAccepted_data();
    void physicalBoundIsAccepted();
    void replyWord_data();
    void replyWord();
    void physicalText_data();
    void physicalText();
    void tenths_data();
    void tenths();
    void sensorTypes_data();
    void sensorTypes();
    void sensorTypeUnknown();
    void analogRanges_data();
    void analogRanges();
    void analogRangeUnknown();
    void rawReading_data();
    void rawReading();
    void rawReadingWithoutRange();
};

void tst_module::requestBytes()
{
    QCOMPARE(module::hexByte(0), QStringLiteral("00"));
    QCOMPARE(module::hexByte(10), QStringLiteral("0A"));
    // The low 8 bits are kept: 300 is 012C, which leaves 2C. Negative numbers follow two's
    // complement, so -1 gives FF and -128 gives 80.
    QCOMPARE(module::hexByte(300), QStringLiteral("2C"));
    QCOMPARE(module::hexByte(-1), QStringLiteral("FF"));
    QCOMPARE(module::hexByte(-128), QStringLiteral("80"));
    QCOMPARE(module::wordHex(0x3E80), QStringLiteral("3E 80"));
    QCOMPARE(module::wordHex(0x000C), QStringLiteral("00 0C"));
    // The second argument is an offset added to the register address: 01A4 + 1 = 01A5. Left out,
    // it is 0.
    QCOMPARE(module::reg(0x01A4, 1), QStringLiteral("01 A5"));
    QCOMPARE(module::reg(0x00C8, 7), QStringLiteral("00 CF"));
    QCOMPARE(module::reg(0x0190), QStringLiteral("01 90"));
}

void tst_module::numberFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("value");
    QTest::newRow("decimal") << "12.5" << true << 12.5;
    QTest::newRow("spaces around, sign") << "  -3 " << true << -3.0;
    QTest::newRow("plus sign") << "+5" << true << 5.0;
    QTest::newRow("no leading digit") << ".5" << true << 0.5;
    // The value column of refused rows is a filler and is not compared.
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blank left by a read") << " " << false << 0.0;
    QTest::newRow("letters") << "abc" << false << 0.0;
    QTest::newRow("trailing letters") << "12abc" << false << 0.0;
    QTest::newRow("decimal comma") << "1,5" << false << 0.0;
    // Qt's own text conversion reads "nan" and "inf" as numbers, so these need refusing
    // explicitly; neither could become a register word.
    QTest::newRow("NaN") << "nan" << false << 0.0;
    QTest::newRow("infinity") << "inf" << false << 0.0;
    // 1e400 is beyond the largest double, about 1.8e308.
    QTest::newRow("overflow") << "1e400" << false << 0.0;
}

void tst_module::numberFromText()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(double, value);
    const auto v = module::numberFromText(text);
    QCOMPARE(v.has_value(), accepted);
    // Reading *v without a value would be undefined, so the comparison is made for accepted rows
    // alone.
    if (accepted)
        QCOMPARE(*v, value);
}

void tst_module::roundHalfEven_data()
{
    // The halves used here are exact in binary, so they are true ties and go to the even
    // neighbour: 12.5 to 12, 13.5 to 14, -3.5 to -4. Anything off the half goes to the nearest
    // whole number, as 12.500001 to 13.
    QTest::addColumn<double>("v");
    QTest::addColumn<qint64>("n");
    QTest::newRow("12.5 down to even") << 12.5 << qint64(12);
    QTest::newRow("13.5 up to even") << 13.5 << qint64(14);
    QTest::newRow("-2.5") << -2.5 << qint64(-2);
    QTest::newRow("-3.5") << -3.5 << qint64(-4);
    QTest::newRow("0.5") << 0.5 << qint64(0);
    QTest::newRow("not a half, up") << 2.6 << qint64(3);
    QTest::newRow("not a half, down") << -2.4 << qint64(-2);
    QTest::newRow("just above a half") << 12.500001 << qint64(13);
    // Converting a double this large straight to qint64 is undefined in C++, so the result has to
    // stop at the type's limits.
    QTest::newRow("saturates") << 1e300 << std::numeric_limits<qint64>::max();
    QTest::newRow("saturates negative") << -1e300 << std::numeric_limits<qint64>::min();
}

void tst_module::roundHalfEven()
{
    QFETCH(double, v);
    QFETCH(qint64, n);
    QCOMPARE(module::roundHalfEven(v), n);
}

void tst_module::slaveAddrByte_data()
{
    // Any whole number that fits a signed 32-bit integer is accepted and cut to its low byte;
    // there is no check against 0 to 255.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("byte"); // empty: refused
    QTest::newRow("broadcast") << "0" << "00";
    QTest::newRow("1") << "1" << "01";
    QTest::newRow("255") << "255" << "FF";
    QTest::newRow("300 keeps low 8 bits") << "300" << "2C";
    QTest::newRow("-1 two's complement") << "-1" << "FF";
    QTest::newRow("spaces around") << " 10 " << "0A";
    QTest::newRow("whole with point") << "1.0" << "01";
    // The minimum is 80000000 in hex, so its low byte is 00, the same as broadcast. The maximum,
    // 7FFFFFFF, gives FF.
    QTest::newRow("32-bit minimum") << "-2147483648" << "00";
    QTest::newRow("32-bit maximum") << "2147483647" << "FF";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << " " << "";
    QTest::newRow("fraction") << "1.5" << "";
    QTest::newRow("letters") << "abc" << "";
    // This is 2 to the power 32. Wrapped to 32 bits it would be 0 and turn into the broadcast
    // address, so it is refused.
    QTest::newRow("beyond 32 bits") << "4294967296" << "";
    QTest::newRow("just beyond 32-bit signed") << "2147483648" << "";
}

void tst_module::slaveAddrByte()
{
    QFETCH(QString, text);
    QFETCH(QString, byte);
    const auto r = module::slaveAddrByte(text);
    if (byte.isEmpty()) {
        QVERIFY(!r.ok());
        // The text is compared as well, because a refusal is shown to the user as it stands.
        QCOMPARE(r.refusal, slaveaddrNotWhole);
    } else {
        QVERIFY(r.ok());
        QCOMPARE(*r.value, byte);
    }
}

void tst_module::stationAddressValue_data()
{
    // The value is divided by 256; quotient and remainder are each cut to a byte. 300 gives 1 and
    // 44, so 01 2C.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value"); // empty: refused
    QTest::newRow("300") << "300" << "01 2C";
    QTest::newRow("5") << "5" << "00 05";
    QTest::newRow("254") << "254" << "00 FE";
    QTest::newRow("65535") << "65535" << "FF FF";
    // 70000 = 273 × 256 + 112. 273 is 0111 in hex and keeps 11; 112 is 70.
    QTest::newRow("70000 keeps low 8 bits of 273 and 112") << "70000" << "11 70";
    // Division truncates toward zero, so the result is not the two's complement word: -1 gives 00
    // FF rather than FF FF.
    QTest::newRow("-1: quotient 0, remainder -1") << "-1" << "00 FF";
    // -300 is -1 × 256 - 44. The quotient gives FF, and the remainder gives 256 - 44 = 212, D4.
    QTest::newRow("-300: quotient -1, remainder -44") << "-300" << "FF D4";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank left by a read") << " " << "";
    QTest::newRow("fraction") << "1.5" << "";
    QTest::newRow("letters") << "abc" << "";
    QTest::newRow("beyond 32 bits") << "4294967296" << "";
}

void tst_module::stationAddressValue()
{
    QFETCH(QString, text);
    QFETCH(QString, value);
    const auto r = module::stationAddressValue(text);
    if (value.isEmpty()) {
        QVERIFY(!r.ok());
        // Fractions and numbers beyond 32 bits get the "enter a number" text here too, unlike
        // slaveAddrByte with its text about whole numbers.
        QCOMPARE(r.refusal, notANumber);
    } else {
        QVERIFY(r.ok());
        QCOMPARE(*r.value, value);
    }
}

void tst_module::valueWord_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    // An int column, so that -1 stays apart from each valid word, FFFF included.
    QTest::addColumn<int>("word");       // -1: refused
    QTest::addColumn<QString>("refusal");

    // Adds a row for accepted text, naming it after kind and text so that a failure points to its
    // input.
    const auto ok = [](const char *kind, const char *text, int word) {
        QTest::addRow("%s %s", kind, text) << kind << text << word << QString();
    };
    // Adds a row for refused text along with the exact prompt expected.
    const auto no = [](const char *kind, const char *text, const QString &refusal) {
        QTest::addRow("%s '%s' refused", kind, text) << kind << text << -1 << refusal;
    };

    ok("signed", "-1", 0xFFFF);
    ok("signed", "-5", 0xFFFB);
    ok("signed", "-128", 0xFF80);
    ok("signed", "127", 0x007F);
    ok("signed", "12.5", 0x000C);
    ok("signed", "13.5", 0x000E);
    ok("signed", "200", 0x00C8); // no calibration range on this path
    // Rounding comes before the range check on this path: -32768.5 goes to the even -32768 and
    // passes, while 32767.5 goes to 32768 and is refused.
    ok("signed", "-32768.5", 0x8000);
    ok("signed", "32767", 0x7FFF);
    no("signed", "32767.5", outOfRange("-32768~32767"));
    no("signed", "-32769", outOfRange("-32768~32767"));
    no("signed", "abc", notANumber);

    ok("calibration", "-5", 0xFFFB);
    // 126.6 rounds to 127, 007F. The range is tested on the typed number, so 127.4 is refused
    // below although it would round to 127.
    ok("calibration", "126.6", 0x007F);
    ok("calibration", "-128", 0xFF80);
    ok("calibration", "127", 0x007F);
    ok("calibration", "12.5", 0x000C);
    no("calibration", "127.4", outOfRange("-128~127")); // checked before rounding
    no("calibration", "-128.2", outOfRange("-128~127"));
    no("calibration", " ", notANumber);

    // Limits are rounded to a whole number and then sent in tenths: 12.3 becomes 12, then 120,
    // 0078. The typed fraction does not reach the module.
    ok("limit", "12.3", 0x0078);
    ok("limit", "-30", 0xFED4);
    ok("limit", "12.5", 0x0078);
    ok("limit", "13.5", 0x008C);
    ok("limit", "-10", 0xFF9C);
    ok("limit", "3276", 0x7FF8);
    ok("limit", "-3276", 0x8008);
    // 3276.5 is a tie and goes to 3276, sent as 32760. 3277 would need 32770, more than a signed
    // word holds, which is where the range of ±3276 comes from.
    ok("limit", "3276.5", 0x7FF8);
    no("limit", "3277", outOfRange("-3276~3276"));
    no("limit", "-3276.6", outOfRange("-3276~3276"));
    no("limit", "", notANumber);

    ok("raw", "16000", 0x3E80);
    ok("raw", "0", 0x0000);
    ok("raw", "65535", 0xFFFF);
    // Ties go to even here as well: 2.5 gives 2, -0.5 gives 0 and passes, and 65535.5 gives 65536
    // and is refused.
    ok("raw", "2.5", 0x0002);
    ok("raw", "-0.5", 0x0000);
    no("raw", "65535.5", outOfRange("0~65535"));
    no("raw", "-1", outOfRange("0~65535"));
    no("raw", "1,5", notANumber);

    // The output takes 1600 counts per volt and 800 per milliamp: 10 V is 16000, 3E80, and 4 mA is
    // 3200, 0C80.
    ok("output V", "10", 0x3E80);
    ok("output mA", "4", 0x0C80);
    // 40.959 × 1600 = 65534.4, rounded to 65534, FFFE. One thousandth more gives 65536, which no
    // longer fits a word.
    ok("output V", "40.959", 0xFFFE);
    // Power-up values take 200 counts per milliamp and 400 per volt, so 20 mA and 10 V both give
    // 4000, 0FA0.
    ok("power-up mA", "20", 0x0FA0);
    ok("power-up V", "10", 0x0FA0);
    no("output V", "40.96", outOfRange("0~40.959"));
    no("output V", "-0.1", outOfRange("0~40.959"));
    no("output mA", "81.92", outOfRange("0~81.919"));
    no("power-up mA", "327.7", outOfRange("0~327.675"));
    no("power-up V", "abc", notANumber);
}

void tst_module::valueWord()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, word);
    QFETCH(QString, refusal);
    const auto r = wordOf(kind, text);
    // A refused row is checked for its text; an accepted one shows the module's refusal if it
    // fails, which tells why.
    if (word < 0) {
        QVERIFY(!r.ok());
        QCOMPARE(r.refusal, refusal);
    } else {
        QVERIFY2(r.ok(), qPrintable(r.refusal));
        QCOMPARE(int(*r.value), word);
    }
}

// The upper bound a physical refusal names must itself be accepted, else the prompt misleads.
void tst_module::physicalBoundIsAccepted_data()
{
    // The bounds have three decimals and can lie slightly past the last count: 163.838 V × 400 =
    // 65535.2, which still rounds to 65535.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("bound");
    QTest::newRow("output volts") << "output V" << "40.959";
    QTest::newRow("output milliamps") << "output mA" << "81.919";
    QTest::newRow("power-up volts") << "power-up V" << "163.838";
    QTest::newRow("power-up milliamps") << "power-up mA" << "327.675";
}

void tst_module::physicalBoundIsAccepted()
{
    QFETCH(QString, kind);
    QFETCH(QString, bound);
    // A million is past the range of all four kinds, so the refusal it draws names the bound to
    // try.
    const auto refused = wordOf(kind, QStringLiteral("1e6"));
    QCOMPARE(refused.refusal, module::outOfRangeText(QStringLiteral("0"), bound));
    QVERIFY(wordOf(kind, bound).ok());
}

void tst_module::replyWord_data()
{
    // The same two bytes are read both ways, high byte first. They differ by 65536 once the top
    // bit is set: FF FB is 65531 unsigned and -5 signed.
    QTest::addColumn<int>("hi");
    QTest::addColumn<int>("lo");
    QTest::addColumn<int>("signedValue");
    QTest::addColumn<int>("unsignedValue");
    QTest::newRow("FF FF") << 0xFF << 0xFF << -1 << 65535;
    QTest::newRow("FF FB") << 0xFF << 0xFB << -5 << 65531;
    // F8 00 is 63488, and 63488 - 65536 = -2048, the number readingText shows as an error.
    QTest::newRow("F8 00 failed reading") << 0xF8 << 0x00 << -2048 << 63488;
    QTest::newRow("7F FF") << 0x7F << 0xFF << 32767 << 32767;
    QTest::newRow("80 00") << 0x80 << 0x00 << -32768 << 32768;
    QTest::newRow("3E 80") << 0x3E << 0x80 << 16000 << 16000;
    QTest::newRow("00 00") << 0x00 << 0x00 << 0 << 0;
}

void tst_module::replyWord()
{
    QFETCH(int, hi);
    QFETCH(int, lo);
    QFETCH(int, signedValue);
    QFETCH(int, unsignedValue);
    // The result comes back through the reference. No row expects 12345, so a call that left it
    // unwritten would fail.
    float nums = 12345.f;
    module::byte_to_Integer(nums, quint8(hi), quint8(lo));
    QCOMPARE(nums, float(signedValue));
    QCOMPARE(int(module::signedFromBytes(quint8(hi), quint8(lo))), signedValue);
    QCOMPARE(int(module::unsignedFromBytes(quint8(hi), quint8(lo))), unsignedValue);
}

void tst_module::physicalText_data()
{
    // One count is shown as 0.0025 V or 0.005 mA, with four decimals: 4000 × 0.005 = 20.0000 and
    // 65535 × 0.005 = 327.6750.
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("milliamps");
    QTest::addColumn<QString>("text");
    QTest::newRow("output written as 10 V reads back at 4000 counts")
        << 16000 << false << "40.0000";
    QTest::newRow("20 mA power-up value") << 4000 << true << "20.0000";
    QTest::newRow("smallest step") << 1 << false << "0.0025";
    QTest::newRow("full count, milliamps") << 65535 << true << "327.6750";
    QTest::newRow("zero") << 0 << true << "0.0000";
}

void tst_module::physicalText()
{
    QFETCH(int, count);
    QFETCH(bool, milliamps);
    QFETCH(QString, text);
    QCOMPARE(module::physicalText(quint16(count), milliamps ? Unit::Milliamps : Unit::Volts), text);
}

void tst_module::tenths_data()
{
    // Words hold tenths, and the point appears when the tenth is not zero: 253 gives 25.3, 250
    // gives 25.
    QTest::addColumn<int>("s");
    QTest::addColumn<QString>("range");   // range rule / limits
    QTest::addColumn<QString>("reading"); // reading rule
    QTest::newRow("1234") << 1234 << "123.4" << "123.4";
    QTest::newRow("-300 whole, no point") << -300 << "-30" << "-30";
    QTest::newRow("-5") << -5 << "-0.5" << "-0.5";
    QTest::newRow("250 no trailing zero") << 250 << "25" << "25";
    QTest::newRow("253") << 253 << "25.3" << "25.3";
    QTest::newRow("0") << 0 << "0" << "0";
    QTest::newRow("largest") << 32767 << "3276.7" << "3276.7";
    QTest::newRow("smallest") << -32768 << "-3276.8" << "-3276.8";
    // The one row where the two rules part. A limit of -2048 is an ordinary -204.8; as a reading
    // the same word means a failed measurement. The next row shows that its neighbour -2047 is a
    // number again.
    QTest::newRow("-2048 failed reading") << -2048 << "-204.8" << "错误";
    QTest::newRow("-2047") << -2047 << "-204.7" << "-204.7";
}

void tst_module::tenths()
{
    QFETCH(int, s);
    QFETCH(QString, range);
    QFETCH(QString, reading);
    QCOMPARE(module::tenthsText(qint16(s)), range);
    QCOMPARE(module::readingText(qint16(s)), reading);
}

void tst_module::sensorTypes_data()
{
    // List positions run without a gap while the codes jump from 01 to 10, so a code cannot serve
    // as a position: K is position 2 with code 10 in hex.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("code");
    QTest::newRow("PT100") << 0 << 0x00;
    QTest::newRow("PT1000") << 1 << 0x01;
    QTest::newRow("K") << 2 << 0x10;
    QTest::newRow("J") << 3 << 0x11;
    QTest::newRow("R") << 4 << 0x12;
    QTest::newRow("S") << 5 << 0x13;
    QTest::newRow("T") << 6 << 0x14;
    QTest::newRow("E") << 7 << 0x15;
    QTest::newRow("B") << 8 << 0x16;
    QTest::newRow("N") << 9 << 0x17;
}

void tst_module::sensorTypes()
{
    QFETCH(int, position);
    QFETCH(int, code);
    // EE is neither a code nor a position in the table, so an output left unwritten is noticed.
    quint8 out = 0xEE;
    module::ListIndex_to_type(quint8(position), out);
    QCOMPARE(int(out), code);
    // Reset between the two calls: in the PT100 row code and position are both 0, and a leftover 0
    // would pass for a result.
    out = 0xEE;
    module::type_to_ListIndex(quint8(code), out);
    QCOMPARE(int(out), position);
    QCOMPARE(module::sensorTypeListIndex(quint8(code)), position);
}

void tst_module::sensorTypeUnknown()
{
    quint8 out = 0xEE;
    // 10 is the first position past the list. Unknown input leaves the output as it was, so
    // callers have to give it a sensible value beforehand.
    module::ListIndex_to_type(10, out);
    QCOMPARE(out, quint8(0xEE));
    module::type_to_ListIndex(0x02, out);
    QCOMPARE(out, quint8(0xEE));
    // A code the table lacks shows "PT100".
    QCOMPARE(module::sensorTypeListIndex(0x02), 0);
    QCOMPARE(module::sensorTypeListIndex(0xFF), 0);
}

void tst_module::analogRanges_data()
{
    // The codes have gaps, such as 2B and 2E, which is why both directions go through a table. The
    // position also decides the unit: the first four are volts, the last two milliamps.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("unit");
    QTest::newRow("0~5V") << 0 << 0x2A << "V";
    QTest::newRow("1~5V") << 1 << 0x2C << "V";
    QTest::newRow("0~10V") << 2 << 0x2D << "V";
    QTest::newRow("2~10V") << 3 << 0x2F << "V";
    QTest::newRow("0~20mA") << 4 << 0x40 << "mA";
    QTest::newRow("4~20mA") << 5 << 0x42 << "mA";
}

void tst_module::analogRanges()
{
    QFETCH(int, position);
    QFETCH(int, code);
    QFETCH(QString, unit);
    quint8 out = 0xEE;
    module::Analog_ListIndex_to_type(quint8(position), out);
    QCOMPARE(int(out), code);
    // Starts at -7 rather than -1, since -1 is the function's own answer for an unknown code.
    qint16 index = -7;
    module::Analog_type_to_ListIndex(quint8(code), index);
    QCOMPARE(int(index), position);
    QCOMPARE(module::analogUnit(position), unit);
}

void tst_module::analogRangeUnknown()
{
    quint8 out = 0xEE;
    module::Analog_ListIndex_to_type(6, out);
    QCOMPARE(out, quint8(0xEE));
    module::Analog_ListIndex_to_type(0xFF, out); // the list position -1 as a byte
    QCOMPARE(out, quint8(0xEE));
    // Starts at a valid position to show that an unknown code overwrites it with -1, where
    // type_to_ListIndex leaves its output alone.
    qint16 index = 3;
    module::Analog_type_to_ListIndex(0x2B, index);
    QCOMPARE(index, qint16(-1));
    QCOMPARE(module::analogUnit(-1), QString());
}

void tst_module::rawReading_data()
{
    // The range column is a position in the analog list: 0 to 3 are the voltage ranges, 4 and 5
    // the current ranges.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("range");
    QTest::addColumn<QString>("text");

    // The protocol goes into the table as an int and is cast back in the test. The texts hold
    // Chinese characters, hence fromUtf8.
    const auto row = [](const char *name, RawProtocol p, int x, int range, const char *text) {
        QTest::newRow(name) << int(p) << x << range << QString::fromUtf8(text);
    };
    row("P1 0~5V full", RawProtocol::P1, 65535, 0, "5.000V");
    // For P1 the ranges starting at 0 run both ways around 32767: (x - 32767) × 5 / 32768. So
    // 65535 gives 5.000 and 0 gives -4.99985, shown as -5.000.
    row("P1 0~5V zero at 32767", RawProtocol::P1, 32767, 0, "0.000V");
    row("P1 0~5V bottom", RawProtocol::P1, 0, 0, "-5.000V");
    // One count below the middle is -0.00015 V. It rounds to zero, and the minus sign must go with
    // it.
    row("P1 0~5V just below zero shows no sign", RawProtocol::P1, 32766, 0, "0.000V");
    // 34815 - 32767 = 2048, and 2048 × 5 / 32768 = 0.3125 exactly. It is shown as 0.313, so ties
    // go away from zero here, not to even as in roundHalfEven.
    row("P1 0~5V exact half rounds up", RawProtocol::P1, 34815, 0, "0.313V");
    row("P1 0~5V exact half, negative", RawProtocol::P1, 2047, 0, "-4.688V");
    row("P1 1~5V no offset", RawProtocol::P1, 65535, 1, "5.000V");
    row("P1 0~10V full", RawProtocol::P1, 65535, 2, "10.000V");
    row("P1 2~10V bottom", RawProtocol::P1, 0, 3, "2.000V");
    // -32767 × 20 / 32768 = -19.9994, so the bottom does not quite reach -20.
    row("P1 0~20mA bottom", RawProtocol::P1, 0, 4, "-19.999mA");
    row("P1 4~20mA full", RawProtocol::P1, 65535, 5, "20.000mA");
    row("P2 4~20mA bottom", RawProtocol::P2, 0, 5, "4.000mA");
    row("P2 4~20mA full", RawProtocol::P2, 65535, 5, "20.000mA");
    row("P2 0~5V full", RawProtocol::P2, 65535, 0, "5.000V");
    row("P2 0~20mA half", RawProtocol::P2, 32767, 4, "10.000mA");
    // 7FFF is half of the full count, 4 + 16 / 2 = 12 mA. Under Qirell the same word on this range
    // is a fault marker.
    row("P2 has no markers", RawProtocol::P2, 0x7FFF, 5, "12.000mA");
    row("QIRELL 4~20mA full", RawProtocol::Qirell, 20000, 5, "20.000mA");
    row("QIRELL 4~20mA bottom", RawProtocol::Qirell, 0, 5, "4.000mA");
    // On the ranges that do not start at 0, 7FF0 and 7FFF are markers instead of values. 7FFF
    // means a short circuit on 4~20mA but over range on the voltage ranges.
    row("QIRELL 4~20mA open", RawProtocol::Qirell, 0x7FF0, 5, "开路");
    row("QIRELL 4~20mA short", RawProtocol::Qirell, 0x7FFF, 5, "短路");
    row("QIRELL 1~5V full", RawProtocol::Qirell, 50000, 1, "5.000V");
    row("QIRELL 1~5V over range", RawProtocol::Qirell, 0x7FFF, 1, "超限");
    row("QIRELL 1~5V open", RawProtocol::Qirell, 0x7FF0, 1, "开路");
    row("QIRELL 2~10V over range", RawProtocol::Qirell, 0x7FFF, 3, "超限");
    row("QIRELL 2~10V full", RawProtocol::Qirell, 10000, 3, "10.000V");
    // Ranges starting at 0 have no markers: with 10000 counts per volt, 32767 is 3.2767 V, shown
    // as 3.277.
    row("QIRELL 0~5V 7FFF is a value", RawProtocol::Qirell, 0x7FFF, 0, "3.277V");
    row("QIRELL 0~5V 7FF0 is a value", RawProtocol::Qirell, 0x7FF0, 0, "3.275V");
    row("QIRELL 0~10V full", RawProtocol::Qirell, 10000, 2, "10.000V");
    row("QIRELL 0~20mA 7FFF is a value", RawProtocol::Qirell, 0x7FFF, 4, "32.767mA");
}

void tst_module::rawReading()
{
    QFETCH(int, protocol);
    QFETCH(int, x);
    QFETCH(int, range);
    QFETCH(QString, text);
    const auto shown = module::rawReadingText(RawProtocol(protocol), quint16(x), range);
    // Checked before the text is read, as an empty optional must not be dereferenced.
    QVERIFY(shown.has_value());
    QCOMPARE(*shown, text);
}

void tst_module::rawReadingWithoutRange()
{
    // No range selected (-1) or a position the list lacks: MAV keeps what it shows.
    for (const auto p : {RawProtocol::P1, RawProtocol::P2, RawProtocol::Qirell}) {
        QVERIFY(!module::rawReadingText(p, 20000, -1).has_value());
        // 7FFF is a Qirell marker on some ranges, but without a range it cannot be told what it
        // means, so no text is given either.
        QVERIFY(!module::rawReadingText(p, 0x7FFF, -1).has_value());
        // 6 is the first position past the six ranges.
        QVERIFY(!module::rawReadingText(p, 20000, 6).has_value());
    }
}

// No application object is created: the functions under test take values and return values, and
// need no event loop.
QTEST_APPLESS_MAIN(tst_module)
#include "tst_module.moc"
