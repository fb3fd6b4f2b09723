// The framing of the bytes on a line, pure: where a request ends, and the cut of a line's echo.

#include "codec.h"
#include "echo.h"
#include "rtuframing.h"

#include <QtTest>

// "01 03"_hex is the byte array 01 03: test vectors read as they are logged.
static QByteArray operator""_hex(const char *text, size_t len)
{
    // The cast is there because the literal operator receives an unsigned size_t while QByteArray
    // counts in qsizetype. The result is an ordinary QByteArray, so a row can call left() on it or
    // join it with +.
    return QByteArray::fromHex(QByteArray(text, qsizetype(len)));
}

// Qt Test pairs each test with the _data function of the same name and runs the test once per row.
// Cases are therefore added as rows, and a row must stream its values in the order the columns
// were declared.
class tst_framing : public QObject
{
    Q_OBJECT
private slots:
    void requestLength_data();
    void requestLength();
    void replyLength_data();
    void replyLength();
    void echoCut_data();
    void echoCut();
};

void tst_framing::requestLength_data()
{
    // Takes a body without its CRC and adds the two CRC bytes, so a six-byte body gives an
    // eight-byte request.
    const auto crc = [](const QByteArray &body) { return codec::withCrc(body); };
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("complete");
    QTest::newRow("read holding registers") << crc("0103001E0001"_hex) << 8 << true;
    QTest::newRow("read input registers") << crc("010400000008"_hex) << 8 << true;
    QTest::newRow("broadcast read") << crc("000300000005"_hex) << 8 << true;
    QTest::newRow("write one register") << crc("0106001E0005"_hex) << 8 << true;
    // Seven bytes up to and including the byte count, the 4 data bytes it announces and 2 of CRC:
    // 7 + 4 + 2 = 13.
    QTest::newRow("write two registers") << crc("011001180002040001000A"_hex) << 13 << true;
    QTest::newRow("write, byte count 0") << crc("01100118000000"_hex) << 9 << true;
    // The largest count a byte can hold gives 7 + 255 + 2 = 264. The length is expected from the
    // first seven bytes, with no data or CRC in yet.
    QTest::newRow("write, byte count 255") << "0110011800FFFF"_hex << 264 << false;
    // Known as soon as the bytes that tell it are in, whole or not.
    QTest::newRow("the function alone") << "0103"_hex << 8 << false;
    QTest::newRow("a read a byte short") << crc("0103001E0001"_hex).left(7) << 8 << false;
    // The length stays 8 while nine bytes are in: a request with a surplus byte is not complete,
    // even though its first eight bytes are valid.
    QTest::newRow("a read and one byte more") << crc("0103001E0001"_hex) + "00"_hex << 8 << false;
    // The right CRC ends in 0C, as in the read request of echoCut_data. The size fits here, so the
    // CRC alone makes the request incomplete.
    QTest::newRow("a read, CRC broken") << "0103001E0001E40D"_hex << 8 << false;
    // The byte count is the seventh byte and six are in, so the length is still unknown, which is
    // expressed as 0.
    QTest::newRow("write, byte count not in yet") << "011001180002"_hex << 0 << false;
    // The CRC matches the shortened body, but 12 bytes are in where the count of 4 calls for 13. A
    // matching CRC must not end a request early.
    QTest::newRow("write, a data byte short of its count") << crc("01100118000204000100"_hex) << 13 << false;
    QTest::newRow("read coils") << crc("010100000010"_hex) << 8 << true;
    QTest::newRow("read discrete inputs") << crc("010200000010"_hex) << 8 << true;
    QTest::newRow("write coil") << crc("01050001FF00"_hex) << 8 << true;
    QTest::newRow("write ten coils") << crc("010F0013000A02CD01"_hex) << 11 << true;
    QTest::newRow("write coils, byte count not in yet") << "010F0013000A"_hex << 0 << false;
    // Other functions tell no length: the silence after them ends them.
    QTest::newRow("device identification") << crc("012B0E0100"_hex) << 0 << false;
    // As a request this function tells no length; the same bytes taken as a reply give 5, see the
    // exception row of replyLength_data.
    QTest::newRow("exception code as function") << crc("018302"_hex) << 0 << false;
    QTest::newRow("one byte") << "01"_hex << 0 << false;
    QTest::newRow("nothing") << QByteArray() << 0 << false;
}

void tst_framing::requestLength()
{
    QFETCH(QByteArray, request);
    QTEST(master::expectedRequestLength(request), "length");
    QTEST(master::requestComplete(request), "complete");
}

// A reply's length is worked out in two ways: from the request, before any byte of the reply is
// in, and from the reply's own first bytes. The rows show where the two agree and where they must
// differ.
void tst_framing::replyLength_data()
{
    const auto crc = [](const QByteArray &body) { return codec::withCrc(body); };
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("fromRequest");
    QTest::addColumn<int>("fromReply");
    // Coils and inputs come eight to a byte: 16 take two bytes, 17 three.
    QTest::newRow("read 16 coils") << crc("010100000010"_hex) << crc("01010255AA"_hex) << 7 << 7;
    // Cut to three bytes, because the byte count in the third is enough: 3 + 3 + 2 = 8.
    QTest::newRow("read 17 inputs") << crc("010200000011"_hex) << crc("0102035555AA01"_hex).left(3) << 8 << 8;
    // 0x7D is 125 registers, hence 250 data bytes (0xFA) and 3 + 250 + 2 = 255.
    QTest::newRow("read 125 registers") << crc("01030000007D"_hex) << "0103FA"_hex << 255 << 255;
    QTest::newRow("write coil") << crc("01050001FF00"_hex) << crc("01050001FF00"_hex) << 8 << 8;
    QTest::newRow("write coils") << crc("010F0013000A02CD01"_hex) << crc("010F0013000A"_hex) << 8 << 8;
    QTest::newRow("write registers") << crc("011001180002040001000A"_hex) << crc("011001180002"_hex) << 8 << 8;
    // The request promises one register, 3 + 2 + 2 = 7 bytes, but an exception has 5: station,
    // function, code and CRC. Waiting for the request's figure would wait for two bytes that never
    // come.
    QTest::newRow("exception") << crc("0103001E0001"_hex) << crc("018302"_hex) << 7 << 5;
    QTest::newRow("read, byte count not in yet") << crc("0103001E0001"_hex) << "0103"_hex << 7 << 0;
    QTest::newRow("other function") << crc("01080000A537"_hex) << crc("01080000A537"_hex) << 0 << 0;
}

void tst_framing::replyLength()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QTEST(master::expectedReplyLength(request), "fromRequest");
    QTEST(master::replyLength(reply), "fromReply");
}

// Lets the enum be stored in a QVariant, which is how a test column holds its values.
Q_DECLARE_METATYPE(echo::Mode)
Q_DECLARE_METATYPE(echo::Known)

void tst_framing::echoCut_data()
{
    // A read and its reply; a write of one register, whose reply is a copy of itself.
    const QByteArray read = "0103001E0001E40C"_hex;
    const QByteArray answer = "010302000AB843"_hex;
    const QByteArray write = "0106001E0005A80F"_hex;
    // One byte changes from 1E to 5E and the length stays, so this stands for an echo damaged on
    // the line.
    QByteArray broken = read;
    broken[3] = char(0x5E);
    QTest::addColumn<echo::Mode>("mode");
    QTest::addColumn<echo::Known>("known");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("received");
    // Whether the exchange has ended; with false, more bytes may still follow.
    QTest::addColumn<bool>("final");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("echoBytes");
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<bool>("corrupted");
    // What this one cut found out, not what was known before: it stays Unknown where the mode or
    // earlier knowledge already settles the matter.
    QTest::addColumn<echo::Known>("learned");
    QTest::addColumn<bool>("ambiguous");
    using M = echo::Mode;
    using K = echo::Known;
    QTest::newRow("off: the bytes as they came") << M::Off << K::Unknown << read << read + answer << false << read + answer << 0 << false << false << K::Unknown << false;
    QTest::newRow("on: echo cut") << M::On << K::Unknown << read << read + answer << false << answer << 8 << false << false << K::Unknown << false;
    QTest::newRow("on: echo under way") << M::On << K::Unknown << read << read.left(4) << false << QByteArray() << 4 << true << false << K::Unknown << false;
    QTest::newRow("on: echo cut short") << M::On << K::Unknown << read << read.left(4) << true << QByteArray() << 4 << false << true << K::Unknown << false;
    // With the mode on, the echo is cut by the request's length rather than by a match, so the
    // reply behind a damaged echo is still delivered.
    QTest::newRow("on: echo with a wrong byte") << M::On << K::Unknown << read << broken + answer << false << answer << 8 << false << true << K::Unknown << false;
    // The third byte differs, 02 against the request's 00, so these bytes cannot be an echo.
    QTest::newRow("auto: a reply first, no echo") << M::Auto << K::Unknown << read << answer << false << answer << 0 << false << false << K::Absent << false;
    QTest::newRow("auto: the request first, an echo") << M::Auto << K::Unknown << read << read + answer << false << answer << 8 << false << false << K::Present << false;
    // Unlike the same bytes with the mode on, none are counted as echo yet: they could still turn
    // out to be a reply.
    QTest::newRow("auto: the request's beginning, wait") << M::Auto << K::Unknown << read << read.left(4) << false << QByteArray() << 0 << true << false << K::Unknown << false;
    QTest::newRow("auto: the request's beginning at the end") << M::Auto << K::Unknown << read << read.left(4) << true << read.left(4) << 0 << false << false << K::Unknown << false;
    QTest::newRow("auto: nothing at the end") << M::Auto << K::Unknown << read << QByteArray() << true << QByteArray() << 0 << false << false << K::Unknown << false;
    // A write's reply equals its request: one copy decides nothing until the exchange ends, nor
    // then: it is the module's reply on a line without echo, or the echo with no module behind it.
    QTest::newRow("auto: a write's one copy, wait") << M::Auto << K::Unknown << write << write << false << QByteArray() << 0 << true << false << K::Unknown << false;
    QTest::newRow("auto: a write's one copy at the end: the reply or the echo, nothing learned") << M::Auto << K::Unknown << write << write << true << write << 0 << false << false << K::Unknown << true;
    QTest::newRow("auto: a write's two copies, the first an echo") << M::Auto << K::Unknown << write << write + write << false << write << 8 << false << false << K::Present << false;
    QTest::newRow("auto: a write's echo, then an exception") << M::Auto << K::Unknown << write << write + "018602C161"_hex << false << "018602C161"_hex << 8 << false << false << K::Present << false;
    QTest::newRow("learned echo: a write's echo alone is no reply") << M::Auto << K::Present << write << write << true << QByteArray() << 8 << false << false << K::Unknown << false;
    // The same single copy that has to wait while nothing is known is handed over at once here.
    QTest::newRow("learned none: the bytes as they came") << M::Auto << K::Absent << write << write << false << write << 0 << false << false << K::Unknown << false;
}

void tst_framing::echoCut()
{
    QFETCH(echo::Mode, mode);
    QFETCH(echo::Known, known);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, received);
    QFETCH(bool, final);
    // The argument order differs from the column order: request and received come before mode and
    // known.
    const echo::Cut c = echo::cut(request, received, mode, known, final);
    QTEST(c.reply, "reply");
    QTEST(c.echoBytes, "echoBytes");
    QTEST(c.waiting, "waiting");
    QTEST(c.corrupted, "corrupted");
    QTEST(c.learned, "learned");
    QTEST(c.ambiguous, "ambiguous");
}

// No application object is created; the functions under test work on byte arrays and need no event
// loop.
QTEST_APPLESS_MAIN(tst_framing)
#include "tst_framing.moc"
