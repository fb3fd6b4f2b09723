#include "codec.h"
#include "registerbank.h"
#include "rtuslave.h"

#include <QtTest>

using sim::RegisterBank;

// A frame as it is logged, "01 03 00 1E 00 01", with its CRC appended.
static QByteArray frame(const QString &text)
{
    const auto f = codec::frameFromHexText(text.simplified());
    if (!f)
        qFatal("bad hex text in test: %s", qPrintable(text));
    return *f;
}

class tst_sim : public QObject
{
    Q_OBJECT
private slots:
    void exchanges_data();
    void exchanges();
    void restartAppliesStoredLink();
    void rawCounts_data();
    void rawCounts();
    void drift();

private:
    static sim::ModuleOptions still()
    {
        sim::ModuleOptions o;
        o.drift = false;
        return o;
    }
    // The module with still readings and a clock the test moves by hand.
    struct Module
    {
        qint64 now = 100000;
        RegisterBank bank{still(), [this] { return now; }};
        sim::RtuSlave slave{bank};
    };
};

// Each row is a conversation with a freshly powered-up module. A step is
//   "request => reply"   both as logged, CRC appended by the test; "-" for no reply;
//                        "raw" in front of a request sends its bytes as written (no CRC added)
//   "wait N"             N milliseconds pass
void tst_sim::exchanges_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("read station address")
        << QStringList{"01 03 00 1E 00 01 => 01 03 02 00 01"};
    QTest::newRow("read the link block and identity")
        << QStringList{"01 03 00 1E 00 06 => 01 03 0C 00 01 00 05 00 FD 0A 0B 00 00 00 00"};
    QTest::newRow("search probe at address 0: five raw counts")
        << QStringList{"00 03 00 00 00 05 => 00 03 0A 33 33 37 0A 3A E1 3E B8 42 8F"};
    QTest::newRow("input registers, protocol 2")
        << QStringList{"01 04 00 00 00 02 => 01 04 04 33 33 37 0A"};
    QTest::newRow("read all eight readings")
        << QStringList{"01 03 00 28 00 08 => 01 03 10 00 C8 00 D7 00 E6 00 F5 01 04 01 13 01 22 01 31"};
    QTest::newRow("other station ignored") << QStringList{"02 03 00 1E 00 01 => -"};
    QTest::newRow("bad CRC ignored") << QStringList{"raw 01 03 00 1E 00 01 E4 0D => -"};
    QTest::newRow("frame under 4 bytes ignored") << QStringList{"01 => -"};
    QTest::newRow("truncated read ignored") << QStringList{"01 03 00 1E 00 => -"};
    QTest::newRow("unknown function") << QStringList{"01 07 => 01 87 01"};
    QTest::newRow("unknown function at address 0") << QStringList{"00 2B 0E 01 00 => 00 AB 01"};
    QTest::newRow("range runs into an absent register")
        << QStringList{"01 03 00 1E 00 07 => 01 83 02"};
    QTest::newRow("restart register is write-only") << QStringList{"01 03 00 25 00 01 => 01 83 02"};
    QTest::newRow("no input register beyond the raw counts") << QStringList{"01 04 00 07 00 02 => 01 84 02"};
    QTest::newRow("read quantity 0") << QStringList{"01 03 00 00 00 00 => 01 83 03"};
    QTest::newRow("read quantity 126") << QStringList{"01 04 00 00 00 7E => 01 84 03"};
    QTest::newRow("read quantity 125 checks registers") << QStringList{"01 03 00 00 00 7D => 01 83 02"};
    QTest::newRow("identity is read-only") << QStringList{"01 06 00 21 00 05 => 01 86 02"};
    QTest::newRow("reading is read-only") << QStringList{"01 06 00 28 00 05 => 01 86 02"};

    QTest::newRow("output value echoed and read back")
        << QStringList{"01 06 01 A5 3E 80 => 01 06 01 A5 3E 80", "01 03 01 A4 00 02 => 01 03 04 00 00 3E 80"};
    QTest::newRow("signed values read back as written")
        << QStringList{"01 06 01 B8 FF FB => 01 06 01 B8 FF FB", "01 06 02 1C FE D4 => 01 06 02 1C FE D4",
                       "01 06 01 7C FF 80 => 01 06 01 7C FF 80", "01 06 00 50 F8 00 => 01 06 00 50 F8 00",
                       "01 03 01 B8 00 01 => 01 03 02 FF FB", "01 03 02 1C 00 01 => 01 03 02 FE D4",
                       "01 03 01 7C 00 01 => 01 03 02 FF 80", "01 03 00 50 00 01 => 01 03 02 F8 00"};
    QTest::newRow("write at address 0 is served")
        << QStringList{"00 06 00 DC 00 10 => 00 06 00 DC 00 10", "01 03 00 DC 00 01 => 01 03 02 00 10"};
    QTest::newRow("refused codes")
        << QStringList{"01 06 00 DC 00 02 => 01 86 03", "01 06 00 DC 00 18 => 01 86 03",
                       "01 06 01 18 00 02 => 01 86 03", "01 06 02 58 00 09 => 01 86 03",
                       "01 06 00 C8 00 2B => 01 86 03", "01 06 02 09 00 09 => 01 86 03",
                       "01 06 00 1F 00 01 => 01 86 03", "01 06 00 1F 00 0C => 01 86 03",
                       "01 06 00 1E 00 00 => 01 86 03", "01 06 00 22 00 03 => 01 86 03",
                       "01 06 00 23 00 03 => 01 86 03", "01 06 00 25 12 34 => 01 86 03",
                       "01 03 00 DC 00 01 => 01 03 02 00 00", "01 03 00 C8 00 01 => 01 03 02 00 42"};
    QTest::newRow("accepted codes at the edges")
        << QStringList{"01 06 00 DC 00 17 => 01 06 00 DC 00 17", "01 06 02 58 00 08 => 01 06 02 58 00 08",
                       "01 06 00 C8 00 2A => 01 06 00 C8 00 2A", "01 06 02 09 00 08 => 01 06 02 09 00 08"};
    QTest::newRow("write several: display modes of all channels")
        << QStringList{"01 10 01 18 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 => 01 10 01 18 00 08",
                       "01 03 01 18 00 08 => 01 03 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"};
    QTest::newRow("write several: one refused value writes nothing")
        << QStringList{"01 10 00 C8 00 08 10 00 2D 00 2D 00 2D 00 2D 00 2D 00 2D 00 2B 00 2D => 01 90 03",
                       "01 03 00 C8 00 02 => 01 03 04 00 42 00 42"};
    QTest::newRow("write several: byte count not twice the quantity")
        << QStringList{"01 10 02 58 00 02 02 00 01 => 01 90 03"};
    QTest::newRow("write several: quantity 0") << QStringList{"01 10 02 58 00 00 00 => 01 90 03"};
    QTest::newRow("write several: quantity 124")
        << QStringList{"01 10 02 58 00 7C F8" + QString(" 00").repeated(248) + " => 01 90 03"};
    QTest::newRow("write several: into a read-only register")
        << QStringList{"01 10 00 20 00 02 04 00 01 00 02 => 01 90 02"};
    QTest::newRow("write several: frame shorter than its byte count")
        << QStringList{"01 10 02 58 00 02 04 00 01 => -"};

    QTest::newRow("new address after restart only")
        << QStringList{"01 06 00 1E 00 05 => 01 06 00 1E 00 05", "01 03 00 1E 00 01 => 01 03 02 00 05",
                       "05 03 00 1E 00 01 => -", "01 06 00 25 55 AA => 01 06 00 25 55 AA",
                       "01 03 00 1E 00 01 => -", "05 03 00 1E 00 01 => 05 03 02 00 05"};
    QTest::newRow("restart takes the outputs to their power-up values")
        << QStringList{"01 06 01 F5 0F A0 => 01 06 01 F5 0F A0", "01 06 01 A5 00 07 => 01 06 01 A5 00 07",
                       "01 06 00 25 55 AA => 01 06 00 25 55 AA", "01 03 01 A5 00 01 => 01 03 02 0F A0"};
    QTest::newRow("reset within 2 s of restart")
        << QStringList{"01 06 00 1E 00 07 => 01 06 00 1E 00 07", "01 06 00 1F 00 0B => 01 06 00 1F 00 0B",
                       "01 06 00 23 00 02 => 01 06 00 23 00 02", "01 06 00 25 55 AA => 01 06 00 25 55 AA",
                       "wait 1900", "07 06 01 09 A5 5A => 07 06 01 09 A5 5A", "07 03 00 1E 00 01 => -",
                       "01 03 00 1E 00 06 => 01 03 0C 00 01 00 05 00 FD 0A 0B 00 00 00 00"};
    QTest::newRow("reset within 2 s of power-up")
        << QStringList{"wait 1500", "01 06 01 09 A5 5A => 01 06 01 09 A5 5A"};
    QTest::newRow("reset after 2 s refused")
        << QStringList{"01 06 00 1E 00 07 => 01 06 00 1E 00 07", "01 06 00 25 55 AA => 01 06 00 25 55 AA",
                       "wait 2100", "07 06 01 09 A5 5A => 07 86 03", "07 03 00 1E 00 01 => 07 03 02 00 07"};
    QTest::newRow("reset with a wrong key refused") << QStringList{"01 06 01 09 5A A5 => 01 86 03"};
}

void tst_sim::exchanges()
{
    QFETCH(QStringList, steps);
    Module m;
    for (const QString &step : steps) {
        if (step.startsWith("wait ")) {
            m.now += step.mid(5).toLongLong();
            continue;
        }
        const QStringList parts = step.split("=>");
        QCOMPARE(parts.size(), 2);
        QString request = parts[0].trimmed();
        const QString expected = parts[1].trimmed();
        const QByteArray sent = request.startsWith("raw ") ? QByteArray::fromHex(request.mid(4).toLatin1())
                                                           : frame(request);
        const auto reply = m.slave.handle(sent);
        const QString got = reply ? codec::GetHEXString(*reply) : QStringLiteral("-");
        const QString want = expected == "-" ? expected : codec::GetHEXString(frame(expected));
        if (got != want)
            qWarning("step: %s", qPrintable(step));
        QCOMPARE(got, want);
    }
}

// The line changes with the restart, not with the writes; the reset needs no restart.
void tst_sim::restartAppliesStoredLink()
{
    Module m;
    QVERIFY(m.bank.write(sim::reg::BaudCode, {6}) == RegisterBank::Status::Ok);
    QVERIFY(m.bank.write(sim::reg::StopBitsCode, {2}) == RegisterBank::Status::Ok);
    QVERIFY(m.bank.write(sim::reg::ParityCode, {1}) == RegisterBank::Status::Ok);
    QCOMPARE(m.bank.activeLink(), sim::LinkSettings{});
    QCOMPARE(m.bank.storedLink(), (sim::LinkSettings{1, 6, 2, 1}));

    QVERIFY(m.bank.write(sim::reg::Restart, {0x55AA}) == RegisterBank::Status::Ok);
    QCOMPARE(m.bank.activeLink(), (sim::LinkSettings{1, 6, 2, 1}));
    QCOMPARE(m.bank.restartCount(), 1);

    QVERIFY(m.bank.write(sim::reg::LinkReset, {0xA55A}) == RegisterBank::Status::Ok);
    QCOMPARE(m.bank.activeLink(), sim::LinkSettings{});
    QCOMPARE(m.bank.storedLink(), sim::LinkSettings{});

    // The keys are settings of the console, so the module takes others when told.
    Module other;
    sim::ModuleOptions o = still();
    o.restartKey = 0x1234;
    o.resetKey = 0x4321;
    RegisterBank keyed(o, [&] { return other.now; });
    QVERIFY(keyed.write(sim::reg::Restart, {0x55AA}) == RegisterBank::Status::BadValue);
    QVERIFY(keyed.write(sim::reg::Restart, {0x1234}) == RegisterBank::Status::Ok);
    QVERIFY(keyed.write(sim::reg::LinkReset, {0x4321}) == RegisterBank::Status::Ok);
}

// Counts for a channel whose physical range is 0 to 100.0: the reading's place in that range
// is the signal's place in the analog range, written in the three count forms.
void tst_sim::rawCounts_data()
{
    QTest::addColumn<int>("rangeCode");
    QTest::addColumn<int>("reading");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("shownReading");
    QTest::addColumn<int>("protocol1");
    QTest::addColumn<int>("protocol2");
    QTest::addColumn<int>("qirell");
    const int none = int(RegisterBank::Fault::None), failed = int(RegisterBank::Fault::Failed),
              open = int(RegisterBank::Fault::Open), shorted = int(RegisterBank::Fault::Shorted);
    QTest::newRow("4~20mA at mid range") << 66 << 500 << none << 500 << 32768 << 32768 << 10000;
    QTest::newRow("0~5V at mid range: offset count") << 42 << 500 << none << 500 << 49151 << 32768 << 25000;
    QTest::newRow("0~10V at the top") << 45 << 1000 << none << 1000 << 65535 << 65535 << 10000;
    QTest::newRow("0~20mA at zero") << 64 << 0 << none << 0 << 32767 << 0 << 0;
    QTest::newRow("2~10V at a quarter") << 47 << 250 << none << 250 << 16384 << 16384 << 2500;
    QTest::newRow("1~5V above the range is held at the top") << 44 << 1200 << none << 1200 << 65535 << 65535 << 50000;
    QTest::newRow("4~20mA below the range is held at the bottom") << 66 << -50 << none << -50 << 0 << 0 << 0;
    QTest::newRow("failed reading, counts go on") << 66 << 500 << failed << -2048 << 32768 << 32768 << 10000;
    QTest::newRow("4~20mA open") << 66 << 500 << open << -2048 << 0 << 0 << 0x7FF0;
    QTest::newRow("4~20mA shorted") << 66 << 500 << shorted << -2048 << 65535 << 65535 << 0x7FFF;
    QTest::newRow("0~5V open") << 42 << 500 << open << -2048 << 32767 << 0 << 0x7FF0;
}

void tst_sim::rawCounts()
{
    QFETCH(int, rangeCode);
    QFETCH(int, reading);
    QFETCH(int, fault);
    QFETCH(int, shownReading);
    QFETCH(int, protocol1);
    QFETCH(int, protocol2);
    QFETCH(int, qirell);
    const int c = 3; // any channel but the first, to catch a wrong offset
    Module m;
    QVERIFY(m.bank.write(sim::reg::InputRange + c, {quint16(rangeCode)}) == RegisterBank::Status::Ok);
    m.bank.set(sim::reg::Reading + c, quint16(reading));
    m.bank.setChannelFault(c, RegisterBank::Fault(fault));

    QCOMPARE(qint16(m.bank.get(sim::reg::Reading + c)), qint16(shownReading));
    QCOMPARE(int(m.bank.get(sim::reg::RawCount + c)), protocol1);
    QCOMPARE(int(m.bank.get(sim::reg::QirellCount + c)), qirell);
    QVector<quint16> input;
    QVERIFY(m.bank.read(RegisterBank::Space::Input, sim::reg::RawCount + c, 1, input) == RegisterBank::Status::Ok);
    QCOMPARE(int(input.value(0)), protocol2);
    // The neighbours keep their own state.
    QCOMPARE(m.bank.channelFault(c + 1), RegisterBank::Fault::None);
    QCOMPARE(qint16(m.bank.get(sim::reg::Reading + c + 1)), qint16(200 + 15 * (c + 1)));
}

// Drifting readings move over time but stay near their value; still ones do not move.
void tst_sim::drift()
{
    Module m;
    m.bank.setDrift(true);
    QSet<quint16> seen;
    QSet<quint16> counts;
    for (int s = 0; s < 120; ++s) {
        m.now += 1000;
        const auto v = qint16(m.bank.get(sim::reg::Reading + 2));
        QVERIFY2(v >= 230 - 14 && v <= 230 + 14, qPrintable(QString::number(v)));
        const auto t = qint16(m.bank.get(sim::reg::Temperature));
        QVERIFY(t >= 250 && t <= 256);
        seen.insert(quint16(v));
        counts.insert(m.bank.get(sim::reg::QirellCount + 2));
    }
    QVERIFY(seen.size() > 5);
    QVERIFY(counts.size() > 5);

    m.bank.setDrift(false);
    for (int s = 0; s < 10; ++s) {
        m.now += 700;
        QCOMPARE(m.bank.get(sim::reg::Reading + 2), quint16(230));
    }
}

QTEST_APPLESS_MAIN(tst_sim)
#include "tst_sim.moc"
