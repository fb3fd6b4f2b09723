/*
 * Checks the codec functions that compute and verify frame checksums, turn bytes into hex text and
 * back, parse number lists and build a frame from typed hex. For slots with a `_data` partner, Qt
 * Test runs that partner first to fill a table, then runs the test once per row, where QFETCH
 * reads the columns by name and type. A fetched name or type must therefore match its addColumn
 * call. Expected bytes are fixed vectors, so the results are not compared with the codec's own
 * output.
 */
#include "codec.h"

#include <QtTest>

// "01 03"_hex is the byte array 01 03: test vectors read as they are logged.
static QByteArray operator""_hex(const char *text, size_t len)
{
    // fromHex skips characters that are not hex digits, so "01 03" and "0103" give the same bytes;
    // a mistyped letter would silently change the vector.
    return QByteArray::fromHex(QByteArray(text, qsizetype(len)));
}

class tst_codec : public QObject
{
    Q_OBJECT
private slots:
    void crc_data();
    void crc();
    void crcBeyondData();
    void checkCrc_data();
    void checkCrc();
    void hexString_data();
    void hexString();
    void bytesFromHexText_data();
    void bytesFromHexText();
    void numberList_data();
    void numberList();
    void frameFromHexText();
};

void tst_codec::crc_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("crc");
    // The crc column is in wire order, low byte first: E4 must come back in lo and 0C in hi.
    QTest::newRow("read station address") << "0103001E0001"_hex << "E40C"_hex;
    QTest::newRow("search probe") << "000300000005"_hex << "8418"_hex;
    QTest::newRow("read CH1") << "010300280001"_hex << "0402"_hex;
    QTest::newRow("read all channels") << "010300280008"_hex << "C404"_hex;
    // With no bytes to process, the checksum stays at its start value, FFFF.
    QTest::newRow("no bytes") << ""_hex << "FFFF"_hex;
}

void tst_codec::crc()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, crc);
    quint8 lo = 0, hi = 0;
    QVERIFY(codec::GetCRC(body, int(body.size()), lo, hi));
    QCOMPARE(lo, quint8(crc.at(0)));
    QCOMPARE(hi, quint8(crc.at(1)));
}

void tst_codec::crcBeyondData()
{
    // A count larger than the data is an error, not a read past the end.
    quint8 lo = 0x11, hi = 0x22;
    QVERIFY(!codec::GetCRC("0103"_hex, 3, lo, hi));
    QVERIFY(!codec::GetCRC("0103"_hex, -1, lo, hi));
    // A refused call must leave both outputs as they were; the differing start values would also
    // reveal a swap.
    QCOMPARE(lo, quint8(0x11));
    QCOMPARE(hi, quint8(0x22));
}

void tst_codec::checkCrc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("nums");
    QTest::addColumn<bool>("ok");
    QTest::newRow("good frame") << "0103001E0001E40C"_hex << 8 << true;
    QTest::newRow("crc bytes swapped") << "0103001E00010CE4"_hex << 8 << false;
    QTest::newRow("one byte changed") << "0103001E0002E40C"_hex << 8 << false;
    // FFFF is the right checksum for an empty body, so only a length rule can refuse this row.
    QTest::newRow("crc of nothing is too short") << "FFFF"_hex << 2 << false;
    QTest::newRow("one byte") << "FF"_hex << 1 << false;
    QTest::newRow("nothing") << ""_hex << 0 << false;
    // Ten bytes are passed but only the first eight count; including the trailing 5555 would spoil
    // the match.
    QTest::newRow("longer buffer, first nums bytes") << "0103001E0001E40C5555"_hex << 8 << true;
    QTest::newRow("nums beyond the data") << "0103001E0001E40C"_hex << 9 << false;
}

void tst_codec::checkCrc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, nums);
    QFETCH(bool, ok);
    QCOMPARE(codec::CheckCRC(data, nums), ok);
}

void tst_codec::hexString_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("three bytes") << "000AFF"_hex << QStringLiteral("00 0A FF");
    QTest::newRow("single byte") << "05"_hex << QStringLiteral("05");
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_codec::hexString()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(codec::GetHEXString(bytes), text);
}

void tst_codec::bytesFromHexText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("outer spaces, lower case") << "  01 0a FF  " << true << "010AFF"_hex;
    QTest::newRow("one digit pieces") << " 03 01 7c 00 1" << true << "03017C0001"_hex;
    // A piece is judged by its value, not its digit count: 000FF is 255 and fits one byte, while
    // 100 below is 256 and does not.
    QTest::newRow("leading zeros") << "000FF" << true << "FF"_hex;
    // Splitting at each single space leaves an empty piece between the two, which fails the whole
    // text.
    QTest::newRow("two spaces inside") << "01  03" << false << QByteArray();
    QTest::newRow("empty") << "" << false << QByteArray();
    QTest::newRow("blank") << "   " << false << QByteArray();
    QTest::newRow("above 255") << "01 100" << false << QByteArray();
    QTest::newRow("not hex") << "01 G3" << false << QByteArray();
    QTest::newRow("sign") << "-1" << false << QByteArray();
    QTest::newRow("prefix") << "0x10" << false << QByteArray();
    // The second character is a Unicode digit outside ASCII, which must not count as 1.
    QTest::newRow("full-width digit") << QStringLiteral("0１") << false << QByteArray();
    QTest::newRow("tab inside") << "01\t03" << false << QByteArray();
}

void tst_codec::bytesFromHexText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    const auto result = codec::GetByteArrForHexString(text, QStringLiteral(" "));
    // QCOMPARE returns from the test on a mismatch, so the dereference below is reached only when
    // a value exists.
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, bytes);
}

void tst_codec::numberList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVector<qint32>>("numbers");
    QTest::newRow("rates") << "300,600,1200" << true << QVector<qint32>{300, 600, 1200};
    QTest::newRow("negative") << "-5,7" << true << QVector<qint32>{-5, 7};
    QTest::newRow("empty piece") << "300,,600" << false << QVector<qint32>{};
    QTest::newRow("not a number") << "300,abc" << false << QVector<qint32>{};
    // This is 2 to the power 32; cut to 32 bits it would pass as 0.
    QTest::newRow("beyond 32 bits") << "4294967296" << false << QVector<qint32>{};
}

void tst_codec::numberList()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QVector<qint32>, numbers);
    const auto result = codec::initArr_Long(text);
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, numbers);
}

void tst_codec::frameFromHexText()
{
    // Six typed bytes become eight: E4 0C, the checksum from the first crc row, is appended low
    // byte first.
    QCOMPARE(codec::frameFromHexText("01 03 00 1E 00 01"), std::optional<QByteArray>("0103001E0001E40C"_hex));
    QVERIFY(!codec::frameFromHexText("01 03 00 1E 00 0X").has_value());
}

QTEST_APPLESS_MAIN(tst_codec)
#include "tst_codec.moc"
