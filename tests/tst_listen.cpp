// The line analyser, pure: frames cut from chunks with their times, requests paired with their
// replies, the stations' health, and the module's values and writes by the catalogue's names.

#include "analyser.h"
#include "capture.h"
#include "ratesearch.h"
#include "codec.h"

#include <QtTest>

#include <random>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }
// Frames in the tables are written without their checksum, which is added here: "010600C80042"
// stands for six bytes and goes in as eight. Bytes meant to be noise, or to fail the check, go
// through hex() instead.
QByteArray crc(const char *text) { return codec::withCrc(QByteArray::fromHex(text)); }

// A read of `count` registers of station `st` from `first`, and its reply with words 1, 2, ...
QByteArray readOf(int st, int first, int count, int function = 3)
{
    // Register and count go high byte first, so with the checksum a request is 8 bytes. The timing
    // sums in responseTimesAndHealth rest on that length.
    QByteArray b;
    b.append(char(st)).append(char(function)).append(char(first >> 8)).append(char(first & 0xFF));
    b.append(char(count >> 8)).append(char(count & 0xFF));
    return codec::withCrc(b);
}
QByteArray replyOf(int st, int count, int function = 3)
{
    QByteArray b;
    // The byte count has to fit in one byte: the largest read used here, 125 registers, gives 250,
    // and more than 127 registers would overflow it.
    b.append(char(st)).append(char(function)).append(char(2 * count));
    for (int i = 1; i <= count; ++i)
        b.append(char(i >> 8)).append(char(i & 0xFF));
    return codec::withCrc(b);
}

// Nanoseconds in a millisecond. The analyser takes its times in nanoseconds, while the tables give
// theirs in milliseconds.
constexpr qint64 Ms = 1'000'000;

// Chunks as they come: the time its last byte came in (ms), and the bytes.
using Chunks = QList<QPair<double, QByteArray>>;

// One word for each event: "req 1 03", "rep 1 03", "rep 1 83 x02", "rep 1 03 crc", "rep 1 03
// collision", "rep 1 03 alone", "rep 1 03 late", "miss 1 03", "noise 5", "write in1.range=4~20mA
// confirmed".
QString summary(const listen::Event &e)
{
    using K = listen::Event::Kind;
    // The station is decimal and the function two hex digits, so an exception reply to function 03
    // shows as 83, with its top bit set.
    const auto st = [](const listen::Frame &f) {
        return QStringLiteral("%1 %2").arg(f.station()).arg(f.function(), 2, 16, QLatin1Char('0'));
    };
    switch (e.kind) {
    case K::Missing:
        return QStringLiteral("miss ") + st(e.frame);
    case K::NoFrame:
        return QStringLiteral("noise %1").arg(e.noFrameBytes);
    case K::WriteSeen: {
        // Indexed by the outcome's number, so the texts must stay in the order of that
        // enumeration, and a new outcome needs its text here.
        static const char *outcomes[] = {"confirmed", "refused", "unanswered", "broadcast"};
        QString text = QStringLiteral("write %1=%2 %3").arg(e.write.value.name(), e.write.value.text,
                                                           QLatin1String(outcomes[int(e.write.outcome)]));
        if (e.write.value.drift)
            text += QStringLiteral(" drift from ") + e.write.value.approved.value_or(QString());
        return text;
    }
    // Just this kind goes on to the code below; the other kinds have returned their text by now.
    case K::FrameHeard:
        break;
    }
    const listen::Frame &f = e.frame;
    QString text = (f.direction == listen::Direction::Request ? QStringLiteral("req ") : QStringLiteral("rep ")) + st(f);
    if (f.exception())
        text += QStringLiteral(" x%1").arg(f.exceptionCode(), 2, 16, QLatin1Char('0'));
    if (f.verdict == listen::Verdict::BadCrc)
        text += QStringLiteral(" crc");
    if (f.verdict == listen::Verdict::Collision)
        text += QStringLiteral(" collision");
    // Request number 0 marks a reply that was paired with no request.
    if (f.direction == listen::Direction::Reply && f.requestNumber == 0)
        text += QStringLiteral(" alone");
    if (f.late)
        text += QStringLiteral(" late");
    return text;
}

// Plays the chunks to an analyser on a made-up clock, so no test has to wait, and returns its
// events as one text each. endMs decides whether a request still open at the end is given up: the
// same request gives a "miss" at 1500 ms and none at 500 ms.
QStringList run(listen::Analyser &a, const Chunks &chunks, double endMs)
{
    QStringList out;
    a.advance(0);
    for (const auto &[ms, bytes] : chunks) {
        // Time first moves to 1 ns before the chunk, so that a time-out which ran out in the
        // meantime is reported before the chunk's own events. For a reply at 1200 ms to a request
        // at 8 ms, the "miss" then precedes the late "rep".
        a.advance(qint64(ms * Ms) - 1);
        a.feed(bytes, qint64(ms * Ms));
    }
    a.finish(qint64(endMs * Ms));
    for (const listen::Event &e : a.takeEvents())
        out.append(summary(e));
    return out;
}

// The bytes as a line at 9600 bit/s delivers them: `per` bytes at a time, one character apart.
Chunks paced(const QByteArray &bytes, double startMs, int per)
{
    Chunks out;
    // A character is 10 bits on the wire, which at 9600 bit/s takes about 1.04 ms.
    const double charMs = 10.0 / 9.6;
    for (qsizetype at = 0; at < bytes.size(); at += per) {
        const qsizetype n = std::min<qsizetype>(per, bytes.size() - at);
        // A chunk is stamped with the arrival of its last byte, hence at + n. With a start of 12
        // ms and 16 bytes a chunk, the first is stamped 12 + 16 x 1.04, about 28.7 ms. The last
        // chunk may be shorter, and n keeps its time right.
        out.append({startMs + double(at + n) * charMs, bytes.mid(at, n)});
    }
    return out;
}

} // namespace

// Makes the type known to Qt's meta-type system, so that a test table can have a column of it. It
// has to stand outside the unnamed namespace, and the alias keeps the comma of the pair's type out
// of the macro's argument.
Q_DECLARE_METATYPE(Chunks)

class tst_listen : public QObject
{
    Q_OBJECT
private slots:
    void cutter_data();
    void cutter();
    void responseTimesAndHealth();
    void quantiles();
    void namedValuesAndDrift();
    void anotherDeviceIsNotNamed();
    void boundedAndEveryByteCounted();
    void rateSearchOrder();
    void rateSearchGivesUp();
    void captureReadAgain();
    void captureRefusesOthers();
};

// Each row gives the chunks, the time at which listening ends and the summaries expected, in
// order. A chunk's time is that of its last byte, in milliseconds.
void tst_listen::cutter_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<double>("endMs");
    QTest::addColumn<QStringList>("events");

    // A read of two registers at station 1 and its 9-byte reply, shared by most rows; rows that
    // need a damaged frame change a copy.
    const QByteArray read = readOf(1, 0x20, 2);
    const QByteArray reply = replyOf(1, 2);
    const QStringList pair{"req 1 03", "rep 1 03"};
    QTest::newRow("request, reply 20 ms later") << Chunks{{8, read}, {35, reply}} << 100.0 << pair;
    QTest::newRow("request and reply in one chunk, no gap") << Chunks{{16, read + reply}} << 100.0 << pair;
    QTest::newRow("reply 1 ms after the request, before the silence")
        << Chunks{{8, read}, {9 + 7 * 1.04, reply}} << 100.0 << pair;
    QTest::newRow("two exchanges back to back")
        << Chunks{{40, read + reply + readOf(2, 0x1E, 1) + replyOf(2, 1)}} << 100.0
        << QStringList{"req 1 03", "rep 1 03", "req 2 03", "rep 2 03"};
    // The request's first 3 bytes come 10 ms before the other 5. That is far longer than a
    // character, yet the pieces must still be joined to one frame.
    QTest::newRow("a request in pieces 10 ms apart (an adapter's pause)")
        << Chunks{{5, read.left(3)}, {15, read.mid(3)}, {40, reply}} << 100.0 << pair;
    {
        // The reply is 3 + 250 + 2 = 255 bytes, so it comes in 15 chunks of 16 bytes and one of
        // 15. Their stamps leave no pause between them, and the last is at about 278 ms, well
        // before the end of the row.
        const QByteArray big = readOf(1, 0, 125);
        Chunks c{{8, big}};
        c.append(paced(replyOf(1, 125), 12, 16));
        QTest::newRow("a 03 reply of 125 registers, 16 bytes a read") << c << 400.0 << pair;
    }
    QTest::newRow("exception") << Chunks{{8, read}, {20, crc("018302")}} << 100.0
                               << QStringList{"req 1 03", "rep 1 83 x02"};
    // The flipped bit is in the first data word. Station, function and byte count stay right, so
    // the frame keeps its length and is reported as a reply with a bad checksum, not as noise or a
    // collision.
    QTest::newRow("CRC error in the reply")
        << Chunks{{8, read}, {20, [&] { QByteArray b = reply; b[4] = char(b[4] ^ 0x10); return b; }()}} << 100.0
        << QStringList{"req 1 03", "rep 1 03 crc"};
    // The flipped bit changes the register number. A request with a bad checksum opens no
    // exchange: no "miss" follows it, although the next frame at 100 ms is another request.
    QTest::newRow("CRC error in a request, then the line goes on")
        << Chunks{{8, [&] { QByteArray b = read; b[3] = char(b[3] ^ 1); return b; }()}, {100, read}, {120, reply}}
        << 200.0 << QStringList{"req 1 03 crc", "req 1 03", "rep 1 03"};
    // The burst has the 9 bytes of the reply that is due and begins with its station and function,
    // but its third byte is 7F where the byte count 04 belongs.
    QTest::newRow("collision: a reply-sized burst that fails where a reply is due")
        << Chunks{{8, read}, {30, hex("01037F2200918811AB")}} << 100.0 << QStringList{"req 1 03", "rep 1 03 collision"};
    QTest::newRow("noise, silence, then in step")
        << Chunks{{5, hex("FF00E3A5")}, {40, read}, {60, reply}} << 100.0
        << QStringList{"noise 4", "req 1 03", "rep 1 03"};
    QTest::newRow("noise glued to a request")
        << Chunks{{12, hex("00FF") + read}, {40, reply}} << 100.0 << QStringList{"noise 2", "req 1 03", "rep 1 03"};
    QTest::newRow("noise glued to the reply")
        << Chunks{{8, read}, {40, hex("FF") + reply}} << 100.0 << QStringList{"req 1 03", "noise 1", "rep 1 03"};
    // The wait for station 2 is ended by the new request at 300 ms, before any time-out, and the
    // "miss" is reported ahead of that request.
    QTest::newRow("missing reply: the next request comes")
        << Chunks{{8, readOf(2, 0x20, 2)}, {300, read}, {320, reply}} << 400.0
        << QStringList{"req 2 03", "miss 2 03", "req 1 03", "rep 1 03"};
    // With the next two rows this brackets the default time-out: the request at 8 ms is still open
    // at 500 ms and given up before 1200 ms. A new default outside that range breaks these rows.
    QTest::newRow("missing reply: the time-out passes") << Chunks{{8, read}} << 1500.0
                                                        << QStringList{"req 1 03", "miss 1 03"};
    QTest::newRow("no verdict before the time-out") << Chunks{{8, read}} << 500.0 << QStringList{"req 1 03"};
    // The time-out has already counted the reply as missing. When it does come it is still paired
    // with its request, so it is marked late and not alone.
    QTest::newRow("a late reply") << Chunks{{8, read}, {1200, reply}} << 1500.0
                                  << QStringList{"req 1 03", "miss 1 03", "rep 1 03 late"};
    // The first reply has no request before it and stays unpaired. It must not disturb the pairing
    // of the exchange that follows.
    QTest::newRow("a reply heard without its request (listening began between)")
        << Chunks{{8, reply}, {50, read}, {70, reply}} << 100.0 << QStringList{"rep 1 03 alone", "req 1 03", "rep 1 03"};
    // A retry of a read is no reply to it: its third byte is no byte count.
    QTest::newRow("a retry after no reply") << Chunks{{8, read}, {20, read}, {40, reply}} << 100.0
                                            << QStringList{"req 1 03", "miss 1 03", "req 1 03", "rep 1 03"};
    QTest::newRow("broadcast write: no reply due")
        << Chunks{{8, crc("000600C80042")}, {100, read}, {120, reply}} << 200.0
        << QStringList{"req 0 06", "write in1.range=4~20mA broadcast", "req 1 03", "rep 1 03"};
    // The write is reported after the reply, because its outcome is known only then. For a
    // broadcast, in the row above, it follows the request at once.
    QTest::newRow("a write to in1.range, confirmed")
        << Chunks{{8, crc("010600C80042")}, {30, crc("010600C80042")}} << 100.0
        << QStringList{"req 1 06", "rep 1 06", "write in1.range=4~20mA confirmed"};
    // The exception's function is 06 with the top bit set, 86. The value is still decoded for the
    // report, and code 9, which has no name, is shown by its number.
    QTest::newRow("a write refused")
        << Chunks{{8, crc("010600C80009")}, {30, crc("018603")}} << 100.0
        << QStringList{"req 1 06", "rep 1 86 x03", "write in1.range=unknown code 9 refused"};
    // One request of function 10 writes two registers, and each gives its own write event. Writes
    // of coils (0F and 05) are paired with their replies but give no write event.
    QTest::newRow("write registers, 0F and 05, coils read")
        << Chunks{{14, crc("011001180002040001000A")}, {30, crc("011001180002")},
                  {50, crc("010F0013000A02CD01")}, {70, crc("010F0013000A")},
                  {90, crc("01050001FF00")}, {110, crc("01050001FF00")},
                  {130, crc("010100000010")}, {150, crc("01010255AA")}}
        << 200.0
        << QStringList{"req 1 10", "rep 1 10", "write in1.mode=物理量 confirmed", "write in2.mode=unknown code 10 confirmed",
                       "req 1 0f", "rep 1 0f", "req 1 05", "rep 1 05", "req 1 01", "rep 1 01"};
    // Request and reply are the same bytes here, so their order alone tells the direction. Both
    // end at the silence after them, as nothing in them gives a length.
    QTest::newRow("a function that tells no length: cut at the silence")
        << Chunks{{8, crc("01080000A537")}, {40, crc("01080000A537")}} << 100.0
        << QStringList{"req 1 08", "rep 1 08"};
}

void tst_listen::cutter()
{
    QFETCH(Chunks, chunks);
    QFETCH(double, endMs);
    listen::Analyser a;
    QTEST(run(a, chunks, endMs), "events");
    // Holds for each row, whatever its events: a byte belongs to a frame or to noise, and none is
    // lost or counted twice.
    QCOMPARE(a.bytesInFrames() + a.bytesInNoFrame(), a.bytesFed());
}

void tst_listen::responseTimesAndHealth()
{
    listen::Analyser a;
    const QByteArray read = readOf(7, 0x28, 1);
    const QByteArray reply = replyOf(7, 1);
    a.advance(0);
    // Replies 10, 20, ... 100 ms after their requests end; the reply's 7 bytes are on the wire
    // for 7.29 ms before its last byte comes in.
    const double charMs = 10.0 / 9.6;
    double t = 0;
    for (int i = 1; i <= 10; ++i) {
        // t is the time of the last byte on the line: 8 characters for the request, then the wait
        // and 7 characters for the reply, then a pause of 50 ms.
        t += 8 * charMs;
        a.feed(read, qint64(t * Ms));
        t += i * 10.0 + 7 * charMs;
        a.feed(reply, qint64(t * Ms));
        t += 50;
    }
    // The first six bytes are sound and the checksum is replaced by zeros. The frame counts as a
    // CRC error of station 7 but not as a request, so requests stays at 10 below.
    a.feed(crc("070300280001").left(6) + hex("0000"), qint64((t + 8 * charMs) * Ms)); // a request, CRC broken
    a.finish(qint64((t + 2000) * Ms));
    const std::vector<listen::Event> events = a.takeEvents();
    // Ten requests, ten replies and the broken request; a "miss" would make it more.
    QCOMPARE(events.size(), size_t(21));
    QCOMPARE(events[1].frame.requestNumber, events[0].frame.number);
    // The response time runs from the end of the request to the start of the reply, so the reply's
    // 7 characters are taken off. The integer division accepts 10.0 ms up to just below 10.1 ms.
    QCOMPARE(*events[1].frame.responseNs / 100'000, qint64(100)); // 10.0 ms, to 0.1 ms

    const listen::Stats s = a.stats();
    QCOMPARE(s.stations.size(), 1);
    const listen::StationStats &st = s.stations.first();
    QCOMPARE(st.station, 7);
    QCOMPARE(st.requests, qint64(10));
    QCOMPARE(st.replies, qint64(10));
    QCOMPARE(st.crcErrors, qint64(1));
    QCOMPARE(st.missing, qint64(0));
    QCOMPARE(st.responses.minNs() / 100'000, qint64(100));
    QCOMPARE(st.responses.maxNs() / 100'000, qint64(1000));
    // Of the ten times 10 to 100 ms the median has to be the fifth, 50 ms; the sixth would be 10
    // ms off. The 95th percentile is the tenth, 100 ms.
    QVERIFY(qAbs(st.responses.quantileNs(0.5) - 50 * Ms) <= Ms);
    QVERIFY(qAbs(st.responses.quantileNs(0.95) - 100 * Ms) <= 2 * Ms);
    // 10 x (8 + 7) + 8 bytes of 1.04 ms in the span.
    QCOMPARE(st.busyNs, qint64(158) * listen::LineTiming{}.characterNs());
    // About 165 ms of characters in the 3.2 s up to finish is a share near 0.05. The 2 s added at
    // the end count as idle line.
    QVERIFY(s.busyShare() > 0.0 && s.busyShare() < 0.1);
}

void tst_listen::quantiles()
{
    // 1 to 10000 us in a shuffled order: the median is 5 ms, the 95th percentile 9.5 ms, within 2 %.
    std::vector<qint64> values;
    for (int i = 1; i <= 10000; ++i)
        values.push_back(qint64(i) * 1000);
    // The fixed seed gives the same order in each run, so a failure can be repeated.
    std::shuffle(values.begin(), values.end(), std::mt19937(42));
    listen::ResponseTimes r;
    for (qint64 v : values)
        r.add(v);
    QCOMPARE(r.count(), qint64(10000));
    // The extremes are compared exactly, while the quantiles may be off by 2 %: 100 us at 5 ms and
    // 190 us at 9.5 ms.
    QCOMPARE(r.minNs(), qint64(1000));
    QCOMPARE(r.maxNs(), qint64(10'000'000));
    QVERIFY2(qAbs(r.quantileNs(0.5) - 5'000'000) <= 100'000, qPrintable(QString::number(r.quantileNs(0.5))));
    QVERIFY2(qAbs(r.quantileNs(0.95) - 9'500'000) <= 190'000, qPrintable(QString::number(r.quantileNs(0.95))));
    // With no times added the quantile is 0, so a station that has not replied yet can be asked
    // for it.
    QCOMPARE(listen::ResponseTimes().quantileNs(0.5), qint64(0));
}

void tst_listen::namedValuesAndDrift()
{
    listen::Analyser a;
    // An approved value is given as a code or as a text, and the two ranges use one form each.
    // Code 2A reads as 0~5V, so the 0042 heard below, 4~20mA, drifts for in1.range and agrees for
    // in2.range.
    a.setApproved(1, {{QStringLiteral("in1.range"), {quint16(0x2A), {}}}, {QStringLiteral("in2.range"), {std::nullopt, QStringLiteral("4~20mA")}}});
    // A read of temperature and the identity; the ranges of CH1 and CH2; a write to in1.range.
    const QStringList events = run(a, {{8, crc("010300200002")}, {30, crc("010304" "00FA" "0A0B")},
                                       {60, crc("010300C80002")}, {80, crc("010304" "0042" "0042")},
                                       {110, crc("010600C80042")}, {130, crc("010600C80042")}}, 200);
    QCOMPARE(events.last(), QStringLiteral("write in1.range=4~20mA confirmed drift from 0~5V"));

    // The frames again, described.
    listen::Analyser b;
    // A second analyser with the same approvals, because run() has already turned the first one's
    // events into texts and describe() needs the frames.
    b.setApproved(1, {{QStringLiteral("in1.range"), {quint16(0x2A), {}}}, {QStringLiteral("in2.range"), {std::nullopt, QStringLiteral("4~20mA")}}});
    b.advance(0);
    b.feed(crc("010300200002"), 8 * Ms);
    b.feed(crc("010304" "00FA" "0A0B"), 30 * Ms);
    b.feed(crc("010300C80002"), 60 * Ms);
    b.feed(crc("010304" "0042" "0042"), 80 * Ms);
    const std::vector<listen::Event> e = b.takeEvents();
    QCOMPARE(e.size(), size_t(4));
    // A read request tells its first register and count but carries no values.
    const listen::Described request = b.describe(e[0].frame);
    QCOMPARE(request.first, std::optional<quint16>(0x20));
    QCOMPARE(request.count, 2);
    QVERIFY(request.values.isEmpty());
    // A reply to a read carries no register number, so the names come from the request it was
    // paired with. 00FA is 250 tenths of a degree, and 0A0B is 2571.
    const listen::Described identity = b.describe(e[1].frame);
    QCOMPARE(identity.values.size(), 2);
    QCOMPARE(identity.values[0].name(), QStringLiteral("temperature"));
    QCOMPARE(identity.values[0].text, QStringLiteral("25 °C"));
    QCOMPARE(identity.values[1].name(), QStringLiteral("id"));
    QCOMPARE(identity.values[1].text, QStringLiteral("2571"));
    const listen::Described ranges = b.describe(e[3].frame);
    QCOMPARE(ranges.values.size(), 2);
    QCOMPARE(ranges.values[0].text, QStringLiteral("4~20mA"));
    QVERIFY(ranges.values[0].drift); // approved: code 2A
    QCOMPARE(ranges.values[0].approved, std::optional<QString>(QStringLiteral("0~5V")));
    QVERIFY(!ranges.values[1].drift); // approved by its text
}

void tst_listen::anotherDeviceIsNotNamed()
{
    // Station 5 answers a coil read: no module has coils, so its registers are shown as numbers.
    // Station 1 stays the module; with a plant's stations given, only those are named.
    listen::Analyser a;
    a.advance(0);
    a.feed(crc("050300200001"), 8 * Ms);
    a.feed(crc("05030200FA"), 30 * Ms);
    std::vector<listen::Event> e = a.takeEvents();
    QCOMPARE(e.size(), size_t(2));
    // Before the coil read station 5 is taken for a module and its register is named. value(0)
    // gives an empty entry if nothing was decoded, so the comparison fails instead of reading past
    // the list.
    QCOMPARE(a.describe(e[1].frame).values.value(0).name(), QStringLiteral("temperature"));
    a.feed(crc("050100000008"), 60 * Ms);
    a.feed(crc("05010155"), 80 * Ms);
    a.feed(crc("050300200001"), 100 * Ms);
    a.feed(crc("05030200FA"), 120 * Ms);
    e = a.takeEvents();
    QCOMPARE(e.size(), size_t(4));
    // The same bytes as before the coil read, now shown by register number and as the raw 250
    // instead of 25 °C.
    QCOMPARE(a.describe(e[3].frame).values.value(0).name(), QStringLiteral("0x0020"));
    QCOMPARE(a.describe(e[3].frame).values.value(0).text, QStringLiteral("250"));
    QVERIFY(a.isModule(1));
    QVERIFY(!a.isModule(5));

    // A given set replaces the assumption that a station is a module: station 1, accepted above
    // without a frame heard from it, is refused here.
    listen::Settings only;
    only.moduleStations = QSet<int>{2};
    listen::Analyser b(only);
    QVERIFY(b.isModule(2));
    QVERIFY(!b.isModule(1));
}

void tst_listen::boundedAndEveryByteCounted()
{
    // 4 MB of noise in reads of 4 KB, with no silence anywhere, then a sound exchange: the
    // analyser holds no more than two frames' bytes at any time and counts every byte once.
    listen::Analyser a;
    std::mt19937 random(7);
    QByteArray noise(4096, '\0');
    qint64 t = 0;
    qint64 most = 0;
    for (int i = 0; i < 1024; ++i) {
        for (char &c : noise)
            c = char(random());
        // The clock moves on by just the time the 4096 bytes take on the wire, so one chunk ends
        // where the next begins and no silence helps the cutter.
        t += 4096 * listen::LineTiming{}.characterNs();
        a.feed(noise, t);
        most = std::max(most, a.bytesHeld());
        if (i % 64 == 0)
            a.takeEvents(); // a reader that keeps up now and then
    }
    // An RTU frame has at most 256 bytes, so the limit is two of them, however long the noise
    // lasts.
    QVERIFY2(most <= 2 * 256, qPrintable(QString::number(most)));
    a.feed(readOf(1, 0x20, 1), t + 100 * Ms);
    a.feed(replyOf(1, 1), t + 120 * Ms);
    a.finish(t + 200 * Ms);
    QCOMPARE(a.bytesInFrames() + a.bytesInNoFrame(), a.bytesFed());
    // Out of 4,194,304 bytes of noise. The check leaves room for random bytes that happen to look
    // like a frame.
    QVERIFY(a.bytesInNoFrame() > 4'000'000);
    const std::vector<listen::Event> events = a.takeEvents();
    // Events are taken at every 64th chunk, so the queue has to keep its own limit in between. The
    // newest event must survive that limit, as the next check shows.
    QVERIFY(events.size() <= size_t(listen::Analyser::MaxQueuedEvents));
    QCOMPARE(summary(events.back()), QStringLiteral("rep 1 03"));
}

void tst_listen::rateSearchOrder()
{
    // A stand-in for the port: sound frames only at 19200 even parity; 38400 does not open.
    QStringList tried;
    const auto name = [](const listen::LineTiming &t) { return QStringLiteral("%1 %2").arg(t.baud).arg(listen::characterText(t)); };
    // Stands for listening at one setting: nothing returned means that the port did not open. The
    // return type is spelled out because the branches return different types.
    const auto listenAt = [&](const listen::LineTiming &t) -> std::optional<listen::Trial> {
        tried.append(name(t));
        if (t.baud == 38400)
            return std::nullopt;
        // Stop bits are not looked at, so 8E1 and 8E2 both give sound frames here.
        if (t.baud == 19200 && t.parity == 2)
            return listen::Trial{5, 0, 0};
        return listen::Trial{0, 3, 40}; // garbage at a wrong setting
    };
    const listen::SearchResult r = listen::searchRate(listenAt);
    QVERIFY(r.found);
    QCOMPARE(name(*r.found), QStringLiteral("19200 8E1"));
    // At the setting found, two stop bits are tried too: they decode alike here.
    QCOMPARE(tried, (QStringList{"9600 8N1", "9600 8E1", "9600 8O1", "19200 8N1", "19200 8E1", "19200 8E2"}));
    QVERIFY(r.twoStopBitsDecode);

    QVERIFY(!listen::decodes({1, 0, 0}));  // one frame may be chance
    QVERIFY(!listen::decodes({3, 3, 0}));  // as many broken as sound
    // Two sound frames that outnumber the broken ones are enough, whatever the third number.
    QVERIFY(listen::decodes({2, 1, 100}));
}

void tst_listen::rateSearchGivesUp()
{
    int calls = 0;
    // One sound frame at each setting is too little to decide, so the search must go through the
    // whole list without a find.
    const listen::SearchResult r = listen::searchRate([&](const listen::LineTiming &) {
        ++calls;
        return std::optional<listen::Trial>(listen::Trial{1, 0, 12});
    });
    QVERIFY(!r.found);
    QCOMPARE(calls, 24); // 8 rates x 3 parities
    QCOMPARE(r.tried.last().baud, 1200);
    // Ctrl-C ends it at once.
    int left = 3;
    const listen::SearchResult stopped = listen::searchRate([](const listen::LineTiming &) { return std::optional<listen::Trial>(); },
                                                            [&left] { return left-- <= 0; });
    QCOMPARE(stopped.tried.size(), 3);
}

void tst_listen::captureReadAgain()
{
    // What the analyser heard, written and read again, is heard again the same, with its times.
    const Chunks chunks{{8, readOf(1, 0x20, 2)}, {35, replyOf(1, 2)}, {60, hex("FF00E3")}, {90, crc("010600C80042")},
                        {100, crc("010600C80042")}, {140, readOf(2, 0x20, 1)}, {1300, readOf(1, 0, 125)}};
    listen::Settings settings;
    settings.line = {19200, 2, 1};
    listen::Analyser heard(settings);
    // Heard until the last record: its request is not given up yet in either.
    const QStringList first = run(heard, chunks, 1400);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.pcapng"));
    {
        // The file lives in this block so that it is closed, and its data written out, before the
        // reader opens it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        listen::CaptureWriter w;
        QVERIFY(w.begin(&f, QStringLiteral("test"), QStringLiteral("COM3"), settings.line));
        // Hears the same chunks once more, because run() kept only texts and the writer needs the
        // events themselves.
        listen::Analyser again(settings);
        again.advance(0);
        for (const auto &[ms, bytes] : chunks)
            again.feed(bytes, qint64(ms * Ms));
        again.finish(2600 * Ms);
        // Just what was on the line is recorded. Writes and missing replies are conclusions, which
        // the replay has to reach again by itself.
        for (const listen::Event &e : again.takeEvents())
            if (e.kind == listen::Event::Kind::FrameHeard || e.kind == listen::Event::Kind::NoFrame)
                QVERIFY(w.write(listen::recordOf(e, 1'700'000'000'000'000'000)));
        // Six frames and one piece of noise.
        QCOMPARE(w.records(), qint64(7));
    }
    listen::CaptureReader reader;
    QVERIFY2(reader.open(path), qPrintable(reader.error()));
    QCOMPARE(reader.port(), QStringLiteral("COM3"));
    QCOMPARE(reader.line().baud, 19200);
    QCOMPARE(reader.line().parity, 2);
    // Needs the same settings as the first analyser, or its events could differ for reasons other
    // than the capture.
    listen::Analyser replayed(settings);
    qint64 offset = 0;
    QCOMPARE(listen::replay(reader, replayed, &offset), qint64(7));
    QVERIFY(reader.error().isEmpty());
    QStringList second;
    for (const listen::Event &e : replayed.takeEvents())
        second.append(summary(e));
    QCOMPARE(second.join(", "), first.join(", "));
    // The replies at 35 and 100 ms, both from station 1; the reads at 140 and 1300 ms got none.
    QCOMPARE(replayed.stats().stations.first().responses.count(), qint64(2));
}

void tst_listen::captureRefusesOthers()
{
    QTemporaryDir dir;
    // True only if open fails and an error text is set as well. Truncating lets the calls share
    // one file name.
    const auto refused = [&dir](const QByteArray &bytes) {
        const QString path = dir.filePath(QStringLiteral("x"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        f.close();
        listen::CaptureReader r;
        return !r.open(path) && !r.error().isEmpty();
    };
    QVERIFY(refused(QByteArray()));
    QVERIFY(refused(QByteArray::fromHex("d4c3b2a1020004000000000000000000ffff0000fa000000"))); // a classic pcap
    // A section header whose block claims 4 GB.
    QVERIFY(refused(QByteArray::fromHex("0a0d0d0afffffff04d3c2b1a")));
    // A capture cut within a record: the records before it are read, then the fault is said.
    QByteArray whole;
    {
        QBuffer b(&whole);
        b.open(QIODevice::WriteOnly);
        listen::CaptureWriter w;
        w.begin(&b, QStringLiteral("t"), QStringLiteral("p"), {});
        listen::Record r;
        // The same record is written twice, so that a whole one stands before the damaged one.
        r.bytes = readOf(1, 0, 1);
        w.write(r);
        w.write(r);
    }
    const QString path = dir.filePath(QStringLiteral("cut"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // Ten bytes less damages the second record and leaves the file's head and the first record
    // whole, so open and the first next succeed.
    f.write(whole.left(whole.size() - 10));
    f.close();
    listen::CaptureReader reader;
    QVERIFY(reader.open(path));
    QVERIFY(reader.next());
    QVERIFY(!reader.next());
    // next() returns false at a plain end too; the error text tells the two apart. After the
    // complete capture in captureReadAgain it is empty.
    QVERIFY(!reader.error().isEmpty());
}

// No application object is made: the tests hand the analyser its times themselves and need no
// event loop.
QTEST_APPLESS_MAIN(tst_listen)
#include "tst_listen.moc"
