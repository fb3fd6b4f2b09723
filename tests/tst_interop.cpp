// The console's commands against a libmodbus RTU server, and the simulator against the mbpoll
// master: both sides of the line must understand an independent implementation.

#include "codec.h"
#include "consolefixture.h"
#include "linkpanel.h"
#include "modbusserver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>


namespace {

// Runs the event loop until `done` holds or `ms` pass; tells which.
template <typename Done>
bool waitFor(Done done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}


// The text a field shows: a line edit's text or a list's current entry.
QString shownIn(QWidget *w)
{
    if (auto *box = qobject_cast<QComboBox *>(w))
        return box->currentText();
    return qobject_cast<QLineEdit *>(w)->text();
}

} // namespace

class tst_interop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void consoleReads_data();
    void consoleReads();
    void consoleWrites_data();
    void consoleWrites();
    void simulatorUnderMbpoll_data();
    void simulatorUnderMbpoll();
    void mbpollExceptions_data();
    void mbpollExceptions();
    void gatewayUnderMbpoll_data();
    void gatewayUnderMbpoll();
};

void tst_interop::initTestCase()
{
    if (QStandardPaths::findExecutable("socat").isEmpty())
        QSKIP("socat is not installed");
}

// The console against libmodbus: the console and the server on the two ends of a socat pair.
struct Rig
{
    SocatPair line;
    std::unique_ptr<ModbusServer> server;
    ConsoleFixture f{ConsoleFixture::quietModule(), false};

    bool start()
    {
        if (!waitFor([this] { return line.ready(); }, 5000))
            return false;
        server = std::make_unique<ModbusServer>(line.a());
        if (!server->ok())
            return false;
        qputenv("RV42_PORTS", ("COM1=" + line.b()).toLocal8Bit());
        f.load();
        f.ui().Slaveaddr->setText("1");
        f.ui().DACch->setCurrentIndex(1); // CH2
        return f.open();
    }
};

void tst_interop::consoleReads_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("request");
    QTest::newRow("baud rate (Command7)") << "Command7" << 0x1F << 6 << "bt" << "19200" << "01 03 00 1F 00 01";
    QTest::newRow("parity (Command57)") << "Command57" << 0x23 << 2 << "usart_PS" << "EVEN" << "01 03 00 23 00 01";
    QTest::newRow("stop bits (Command65)") << "Command65" << 0x22 << 2 << "usart_stop" << "2.0" << "01 03 00 22 00 01";
    QTest::newRow("station address (Command20)") << "Command20" << 0x1E << 254 << "fhGPRSaddr" << "254" << "01 03 00 1E 00 01";
    QTest::newRow("identity (Command58)") << "Command58" << 0x21 << 2571 << "random_ID" << "2571" << "01 03 00 21 00 01";
    QTest::newRow("output value CH2 (Command14)") << "Command14" << 0x1A5 << 16000 << "DAC1" << "16000" << "01 03 01 A5 00 01";
    QTest::newRow("power-up value CH2 (Command36)") << "Command36" << 0x1F5 << 4000 << "init_data" << "4000" << "01 03 01 F5 00 01";
    QTest::newRow("calibration CH2 (Command39)") << "Command39" << 0x1B9 << 0xFFFB << "just1" << "-5" << "01 03 01 B9 00 01";
}

void tst_interop::consoleReads()
{
    QFETCH(QString, button);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(QString, field);
    QFETCH(QString, shown);
    QFETCH(QString, request);

    Rig rig;
    QVERIFY(rig.start());
    rig.server->holding(reg) = uint16_t(value);
    rig.f.click(button.toLatin1().constData());
    QCOMPARE(rig.f.sentFrames(), QStringList{frameText(request)});
    QWidget *w = rig.f.form().findChild<QWidget *>(field);
    QVERIFY(w);
    QTRY_COMPARE_WITH_TIMEOUT(shownIn(w), shown, 5000);
    // libmodbus answered the request itself, not with an exception.
    QCOMPARE(rig.server->replies(), 1);
    QCOMPARE(rig.server->failures(), 0);
    const QStringList received = rig.f.receivedFrames();
    QCOMPARE(received.size(), 1);
    QVERIFY(received.first().startsWith("01 03 02 "));
    QVERIFY(rig.f.boxes.isEmpty());
}

void tst_interop::consoleWrites_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("input"); // a line edit's text, or a list position
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::newRow("baud rate (Command6)") << "Command6" << "bt" << "7" << 0x1F << 7;
    QTest::newRow("parity (Command60)") << "Command60" << "usart_PS" << "1" << 0x23 << 1;
    QTest::newRow("stop bits (Command64)") << "Command64" << "usart_stop" << "2" << 0x22 << 2;
    QTest::newRow("station address (Command21)") << "Command21" << "fhGPRSaddr" << "300" << 0x1E << 300;
    QTest::newRow("output value CH2 (Command13)") << "Command13" << "DAC1" << "12345" << 0x1A5 << 12345;
    QTest::newRow("power-up value CH2 (Command37)") << "Command37" << "init_data" << "3000" << 0x1F5 << 3000;
    QTest::newRow("calibration CH2 (Command38)") << "Command38" << "just1" << "-7" << 0x1B9 << 0xFFF9;
    QTest::newRow("restart (Command59)") << "Command59" << "" << "" << 0x25 << int(LinkPanel::DefaultRestartKey);
    QTest::newRow("reset of the link (Command22)") << "Command22" << "" << "" << 0x109 << int(LinkPanel::DefaultResetKey);
}

void tst_interop::consoleWrites()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, input);
    QFETCH(int, reg);
    QFETCH(int, value);

    Rig rig;
    QVERIFY(rig.start());
    if (!field.isEmpty()) {
        QWidget *w = rig.f.form().findChild<QWidget *>(field);
        QVERIFY(w);
        if (auto *box = qobject_cast<QComboBox *>(w))
            box->setCurrentIndex(input.toInt());
        else
            qobject_cast<QLineEdit *>(w)->setText(input);
    }
    rig.f.click(button.toLatin1().constData());
    QCOMPARE(rig.f.sentFrames().size(), 1);
    // libmodbus echoes a single-register write; the console logs the echo.
    QTRY_COMPARE_WITH_TIMEOUT(rig.f.receivedFrames(), rig.f.sentFrames(), 5000);
    QCOMPARE(rig.server->replies(), 1);
    QCOMPARE(rig.server->failures(), 0);
    QCOMPARE(int(rig.server->holding(reg)), value);
    if (button == "Command22")
        QCOMPARE(rig.f.boxes.size(), 1); // the echo of the reset key confirms the reset
    else
        QVERIFY(rig.f.boxes.isEmpty());
}

namespace {

// Runs mbpoll once against `device` (put where "DEV" stands in `args`, else last: values to write
// follow the device) while the simulator keeps being served by this thread's loop.
struct MbpollRun
{
    int exitCode = -1;
    QString out;
};

// mbpoll with `args` as they are.
MbpollRun runMbpoll(const QStringList &args)
{
    MbpollRun run;
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start("mbpoll", args);
    if (!proc.waitForStarted(5000))
        return run;
    if (!waitFor([&proc] { return proc.state() == QProcess::NotRunning; }, 20000))
        return run;
    run.exitCode = proc.exitCode();
    run.out = QString::fromLocal8Bit(proc.readAll());
    return run;
}

MbpollRun mbpoll(const QString &device, const QStringList &args)
{
    QStringList all = QStringList{"-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-0", "-1", "-o", "2"} + args;
    const qsizetype at = all.indexOf("DEV");
    if (at >= 0)
        all[at] = device;
    else
        all.append(device);
    return runMbpoll(all);
}

} // namespace

// mbpoll as the master: reads of holding and input registers, single and multiple writes.
// Its -0 makes references 0-based, so they are the module's register numbers.
void tst_interop::simulatorUnderMbpoll_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("lines"); // lines mbpoll prints
    QTest::addColumn<int>("reg");           // a register to check afterwards, -1 for none
    QTest::addColumn<int>("value");
    QTest::newRow("read station address and baud code")
        << QStringList{"-t", "4", "-r", "30", "-c", "2"} << QStringList{"[30]: \t1", "[31]: \t5"} << -1 << 0;
    QTest::newRow("read identity") << QStringList{"-t", "4", "-r", "33"} << QStringList{"[33]: \t2571"} << -1 << 0;
    QTest::newRow("read input registers (raw counts, protocol 2)")
        << QStringList{"-t", "3", "-r", "0", "-c", "8"} << QStringList{"[0]: ", "[7]: "} << -1 << 0;
    QTest::newRow("write one register (output value CH1)")
        << QStringList{"-t", "4", "-r", "420", "DEV", "1234"} << QStringList{"Written 1 references."} << 0x1A4 << 1234;
    QTest::newRow("write several registers (output values)")
        << QStringList{"-t", "4", "-r", "420", "DEV", "111", "222"} << QStringList{"Written 2 references."} << 0x1A5 << 222;
}

void tst_interop::simulatorUnderMbpoll()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, lines);
    QFETCH(int, reg);
    QFETCH(int, value);

    sim::Simulator simulator(ConsoleFixture::quietModule());
    QVERIFY(simulator.start());
    const MbpollRun run = mbpoll(simulator.portPath(), args);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    for (const QString &line : lines)
        QVERIFY2(run.out.contains(line), qPrintable(run.out));
    if (reg >= 0)
        QCOMPARE(int(simulator.bank().get(quint16(reg))), value);
}

// The module's exceptions as mbpoll reports them. mbpoll cannot send a function it does not
// know, so exception 01 is left to the libmodbus test of the simulator.
void tst_interop::mbpollExceptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("register not present: 02") << QStringList{"-t", "4", "-r", "1000"} << "Illegal data address";
    QTest::newRow("write to a register not present: 02") << QStringList{"-t", "4", "-r", "1000", "DEV", "5"} << "Illegal data address";
    QTest::newRow("refused value (sensor type 2): 03") << QStringList{"-t", "4", "-r", "220", "DEV", "2"} << "Illegal data value";
    // mbpoll refuses a quantity above 125 itself: nothing reaches the module (the module's own
    // exception 03 for it is covered with libmodbus's raw requests).
    QTest::newRow("quantity above 125: refused by mbpoll") << QStringList{"-t", "4", "-r", "0", "-c", "126"} << "";
}

void tst_interop::mbpollExceptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    sim::Simulator simulator(ConsoleFixture::quietModule());
    QVERIFY(simulator.start());
    int frames = 0;
    connect(&simulator, &sim::Simulator::frameReceived, this, [&frames] { ++frames; });
    const MbpollRun run = mbpoll(simulator.portPath(), args);
    QVERIFY2(run.exitCode != 0 || !run.out.contains("Written"), qPrintable(run.out));
    if (!message.isEmpty()) {
        QVERIFY2(run.out.contains(message, Qt::CaseInsensitive), qPrintable(run.out));
        QCOMPARE(frames, 1);
    } else {
        QVERIFY2(run.out.contains("out of range"), qPrintable(run.out));
        QCOMPARE(frames, 0);
    }
}

// mbpoll as a Modbus TCP client of rv42-sim --modbus-tcp, the gateway in front of stations 1 and 5
// (time-out 300 ms): reads and writes at both, the stations' exceptions and the gateway's own.
// A step is "mbpoll arguments => texts it prints, apart by ' | '" ("=>!" where mbpoll fails);
// HOST stands where the host goes, else it goes last. References are 0-based (-0).
void tst_interop::gatewayUnderMbpoll_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("reads at both stations")
        << QStringList{"-a 1 -t 4 -r 30 -c 4 => [30]: \t1 | [31]: \t5 | [33]: \t2571",
                       "-a 5 -t 4 -r 30 -c 4 => [30]: \t5 | [31]: \t5 | [33]: \t2572",
                       "-a 5 -t 3 -r 0 -c 8 => [0]: | [7]: "};
    QTest::newRow("writes at both stations, each read back")
        << QStringList{"-a 1 -t 4 -r 420 HOST 1234 => Written 1 references.",
                       "-a 5 -t 4 -r 420 HOST 111 222 => Written 2 references.",
                       "-a 1 -t 4 -r 420 -c 2 => [420]: \t1234 | [421]: \t0",
                       "-a 5 -t 4 -r 420 -c 2 => [420]: \t111 | [421]: \t222"};
    QTest::newRow("a station's exception, and the gateway's for an absent station")
        << QStringList{"-a 5 -t 4 -r 1000 =>! Illegal data address", "-a 1 -t 4 -r 220 HOST 2 =>! Illegal data value",
                       "-a 7 -t 4 -r 33 =>! Target device failed to respond", "-a 1 -t 4 -r 33 => [33]: \t2571"};
    // mbpoll waits for a reply to unit 0 over TCP, which the gateway never sends.
    QTest::newRow("unit 0: written at both stations, not answered")
        << QStringList{"-a 0 -o 0.5 -t 4 -r 421 HOST 77 =>! timed out",
                       "-a 1 -t 4 -r 421 => [421]: \t77", "-a 5 -t 4 -r 421 => [421]: \t77"};
}

void tst_interop::gatewayUnderMbpoll()
{
    QFETCH(QStringList, steps);
    QProcess sim;
    sim.start(RV42_SIM_BIN, {"--modbus-tcp", "127.0.0.1:0", "--address", "1,5", "--static", "--gateway-timeout", "300"});
    QVERIFY(sim.waitForStarted(5000) && sim.waitForReadyRead(5000));
    const auto address = QRegularExpression(R"(^mbtcp://127\.0\.0\.1:(\d+)$)").match(QString::fromUtf8(sim.readLine()).trimmed());
    QVERIFY(address.hasMatch());
    for (const QString &step : steps) {
        const bool fails = step.contains("=>!");
        const QStringList parts = step.split(fails ? "=>!" : "=>");
        QStringList args = QStringList{"-m", "tcp", "-p", address.captured(1), "-0", "-1", "-o", "2"}
                           + parts[0].split(' ', Qt::SkipEmptyParts);
        const qsizetype at = args.indexOf("HOST");
        if (at >= 0)
            args[at] = "127.0.0.1";
        else
            args.append("127.0.0.1");
        const MbpollRun run = runMbpoll(args);
        QVERIFY2(fails ? run.exitCode != 0 : run.exitCode == 0, qPrintable(step + "\n" + run.out));
        for (const QString &text : parts[1].split(" | "))
            QVERIFY2(run.out.contains(text.trimmed()), qPrintable(step + "\n" + run.out));
    }
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
}

QTEST_MAIN(tst_interop)
#include "tst_interop.moc"
