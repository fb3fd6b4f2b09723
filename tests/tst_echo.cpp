// A line that echoes every request (a half-duplex adapter whose receiver stays on while it
// sends): rv42ctl's commands and the window's buttons and chart take the module's replies, never
// the echo; a line that echoes only part of a request is a clear error; and an adapter's latency
// timer holding the bytes back costs time, not results.

#include "chartpanel.h"
#include "consolefixture.h"
#include "expertview.h"
#include "processes.h"
#include "roundtrip.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSettings>
#include <QtTest>

namespace {

QString withoutDate(const QString &backup)
{
    QJsonObject o = QJsonDocument::fromJson(backup.toUtf8()).object();
    o.remove(QStringLiteral("date"));
    o.remove(QStringLiteral("port"));
    return QString::fromUtf8(QJsonDocument(o).toJson());
}

} // namespace

class tst_echo : public QObject
{
    Q_OBJECT
private slots:
    void everyCommand_data();
    void everyCommand();
    void brokenEcho_data();
    void brokenEcho();
    void silentStationBehindAnEcho_data();
    void silentStationBehindAnEcho();
    void firstWriteLearnsFromTheStationAddress_data();
    void firstWriteLearnsFromTheStationAddress();
    void gatewayHasNoEcho_data();
    void gatewayHasNoEcho();
    void windowOverAnEchoingLine_data();
    void windowOverAnEchoingLine();
    void windowLearnsNothingFromAWritesOneCopy();

private:
    QTemporaryDir m_dir;
};

void tst_echo::everyCommand_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("echoArgs");
    QTest::addColumn<bool>("echoes");
    QTest::newRow("echo, auto") << QStringList{"--echo", "--paced"} << QStringList{} << true;
    QTest::newRow("echo, on") << QStringList{"--echo", "--paced"} << QStringList{"--echo", "on"} << true;
    QTest::newRow("echo, latency timer") << QStringList{"--echo", "--paced", "--latency", "16"} << QStringList{} << true;
    QTest::newRow("no echo, auto") << QStringList{"--paced"} << QStringList{} << false;
    QTest::newRow("no echo, latency timer") << QStringList{"--paced", "--baud", "115200", "--latency", "16"}
                                            << QStringList{"-b", "115200"} << false;
}

// get, set with function 06 and 10, backup, restore, diff, scan and watch, each as a process of
// its own (so each learns the line anew: a single write as its first exchange too).
void tst_echo::everyCommand()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, echoArgs);
    QFETCH(bool, echoes);
    SimProcess sim(QStringList{"--static"} + simArgs);
    QVERIFY(sim.ok());
    const QStringList ctl = QStringList{"-p", sim.port()} + echoArgs;

    const CtlRun get = rv42ctl(ctl + QStringList{"-v", "get", "id"});
    QVERIFY2(get.code == 0, qPrintable(get.err));
    QCOMPARE(get.out.simplified(), QString("id 2571"));
    // -v marks the echoed bytes as such, ahead of the reply.
    const QString echoed = "echo: 01 03 00 21 00 01 D4 00\nrecv: 01 03 02 0A 0B FF 23\n";
    QCOMPARE(get.err.contains(echoed), echoes);
    QVERIFY2(get.err.contains("recv: 01 03 02 0A 0B FF 23\n"), qPrintable(get.err));

    // A single write first: its reply equals its request.
    const CtlRun single = rv42ctl(ctl + QStringList{"set", "out1.source=CH3"});
    QVERIFY2(single.code == 0, qPrintable(single.err));
    const QString backup = m_dir.filePath("echo-backup.json");
    QVERIFY(rv42ctl(ctl + QStringList{"backup", backup}).code == 0);
    const CtlRun several = rv42ctl(ctl + QStringList{"set", "in1.range=0~10V", "in2.range=0~10V", "in3.range=0~10V", "in1.upper=500", "out1.upper=12"});
    QVERIFY2(several.code == 0, qPrintable(several.err));
    QCOMPARE(rv42ctl(ctl + QStringList{"diff", backup}).code, 1);
    // The restore writes the three ranges back in one write of several registers (function 10).
    const qsizetype multiBefore = sim.log().count("RX 01 10");
    const CtlRun restore = rv42ctl(ctl + QStringList{"restore", backup});
    QVERIFY2(restore.code == 0, qPrintable(restore.err));
    QCOMPARE(sim.log().count("RX 01 10"), multiBefore + 1);
    QCOMPARE(rv42ctl(ctl + QStringList{"diff", backup}).code, 0);
    const QString again = m_dir.filePath("echo-again.json");
    QVERIFY(rv42ctl(ctl + QStringList{"backup", again}).code == 0);
    QCOMPARE(withoutDate(readTextFile(again)), withoutDate(readTextFile(backup)));

    const CtlRun scan = rv42ctl(ctl + QStringList{"--csv", "--addresses", "1-3", "--rates", "9600,115200", "scan"});
    QVERIFY2(scan.code == 0, qPrintable(scan.err));
    const QStringList rows = scan.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[1].endsWith(",1,2571"), qPrintable(rows[1]));

    const CtlRun watch = rv42ctl(ctl + QStringList{"--csv", "watch", "--interval", "0.1", "--count", "3", "id"});
    QVERIFY2(watch.code == 0, qPrintable(watch.err));
    const QStringList samples = watch.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(samples.size(), 4);
    for (const QString &s : samples.mid(1))
        QVERIFY2(s.endsWith(",2571"), qPrintable(s));
}

void tst_echo::brokenEcho_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("echoArgs");
    QTest::addColumn<QString>("said"); // on stdout when done, else on stderr
    const QStringList cut3{"--echo", "--echo-cut", "3"}, on{"--echo", "on"};
    QTest::newRow("three bytes and a wrong one, auto") << cut3 << QStringList{} << "id 2571";
    QTest::newRow("three bytes and a wrong one, on") << cut3 << on << "id 2571";
    QTest::newRow("a wrong first byte, on") << QStringList{"--echo", "--echo-cut", "0"} << on << "id 2571";
    QTest::newRow("on, a line without echo") << QStringList{} << on << "this line does not echo (--echo auto or off)";
}

// The line gives back only the request's first bytes and a wrong one, then the module's reply:
// nothing of the broken echo is taken, and the reply behind it is found where it starts. Told
// the line echoes where it does not, rv42ctl says so rather than blaming the module.
void tst_echo::brokenEcho()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, echoArgs);
    QFETCH(QString, said);
    SimProcess sim(QStringList{"--static"} + simArgs);
    QVERIFY(sim.ok());
    const CtlRun get = rv42ctl(QStringList{"-p", sim.port(), "--retries", "0"} + echoArgs + QStringList{"get", "id"});
    if (said.startsWith("id ")) {
        QVERIFY2(get.code == 0, qPrintable(get.err));
        QCOMPARE(get.out.simplified(), said);
    } else {
        QCOMPARE(get.code, 1);
        QVERIFY2(get.err.contains(said), qPrintable(get.err));
        QVERIFY2(!get.out.contains("2571"), qPrintable(get.out));
    }
}

// No module at the address on a line that echoes, and a single write as the first exchange:
// the write's echo is the only copy that comes back. It is never taken for the reply.
void tst_echo::silentStationBehindAnEcho_data()
{
    QTest::addColumn<QString>("server"); // "" for the pty, else --tcp
    QTest::addColumn<QStringList>("command");
    for (const QString server : {"", "--tcp"}) {
        const QString where = server.isEmpty() ? "pty" : "device server";
        QTest::addRow("%s: restart", qPrintable(where)) << server << QStringList{"restart"};
        QTest::addRow("%s: reset-link", qPrintable(where)) << server << QStringList{"reset-link"};
        QTest::addRow("%s: raw write", qPrintable(where)) << server << QStringList{"raw", "06 00 25 55 AA"};
        QTest::addRow("%s: set", qPrintable(where)) << server << QStringList{"set", "out1.value=5"};
    }
}

void tst_echo::silentStationBehindAnEcho()
{
    QFETCH(QString, server);
    QFETCH(QStringList, command);
    SimProcess sim(QStringList{"--static", "--echo"} + (server.isEmpty() ? QStringList{} : QStringList{server, "127.0.0.1:0"}));
    QVERIFY(sim.ok());
    const CtlRun run = rv42ctl(QStringList{"-p", sim.port(), "-a", "9", "--retries", "0"} + command);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains("no answer (the line's echo of the request came back, and nothing after it)"), qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

void tst_echo::firstWriteLearnsFromTheStationAddress_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("echoArgs");
    QTest::addColumn<bool>("learns"); // a read goes out ahead of the write
    QTest::newRow("auto, a line that echoes") << QStringList{"--echo"} << QStringList{} << true;
    QTest::newRow("auto, a line without echo") << QStringList{} << QStringList{"--echo", "auto"} << true;
    QTest::newRow("off") << QStringList{} << QStringList{"--echo", "off"} << false;
    QTest::newRow("on, a line that echoes") << QStringList{"--echo"} << QStringList{"--echo", "on"} << false;
}

// A single write as the first exchange of a command, learning the echo (auto): the read that
// goes ahead of it asks the station address, which every module answers, whatever register the
// write is for; the restart and reset keys answer a read with exception 02. With the echo told
// (off or on), the typed frame goes out alone. Each command is a process of its own; the link
// reset follows the restart, within the 2 s in which the module takes it.
void tst_echo::firstWriteLearnsFromTheStationAddress()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, echoArgs);
    QFETCH(bool, learns);
    SimProcess sim(QStringList{"--static"} + simArgs);
    QVERIFY(sim.ok());
    const QString learn = "01 03 00 1E 00 01 E4 0C";
    const QList<std::pair<QStringList, QString>> writes{
        {{"restart"}, "01 06 00 25 55 AA 27 2E"},
        {{"reset-link"}, "01 06 01 09 A5 5A A3 5F"},
        {{"raw", "06 00 DC 00 01"}, "01 06 00 DC 00 01 89 F0"},
    };
    for (const auto &[command, write] : writes) {
        const CtlRun run = rv42ctl(QStringList{"-p", sim.port(), "-v"} + echoArgs + command);
        QVERIFY2(run.code == 0, qPrintable(command.join(' ') + ": " + run.err));
        QStringList sent, received;
        for (const QString &line : run.err.split('\n')) {
            if (line.startsWith("send: "))
                sent << line.mid(6);
            else if (line.startsWith("recv: "))
                received << line.mid(6);
        }
        QCOMPARE(sent, (learns ? QStringList{learn, write} : QStringList{write}));
        // The station's own address, then the write's copy: no exception among the replies.
        QCOMPARE(received, (learns ? QStringList{"01 03 02 00 01 79 84", write} : QStringList{write}));
    }
}

// A gateway's port has no echo of its own: --echo on, or the setting, leaves it alone and says so.
void tst_echo::gatewayHasNoEcho_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setting");
    QTest::newRow("--echo on") << QStringList{"--echo", "on"} << QString();
    QTest::newRow("setting Config/Echo=on") << QStringList{} << "on";
}

void tst_echo::gatewayHasNoEcho()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setting);
    SimProcess sim({"--static", "--modbus-tcp", "127.0.0.1:0"});
    QVERIFY(sim.ok());
    QSettings(ctlSettingsFile(), QSettings::IniFormat).setValue("Config/Echo", setting);
    const CtlRun get = rv42ctl(QStringList{"-p", sim.port()} + args + QStringList{"get", "id"});
    QSettings(ctlSettingsFile(), QSettings::IniFormat).remove("Config/Echo");
    QVERIFY2(get.code == 0, qPrintable(get.err));
    QCOMPARE(get.out.simplified(), QString("id 2571"));
    QVERIFY2(get.err.contains("a gateway's port has no echo to cut"), qPrintable(get.err));
}

void tst_echo::windowOverAnEchoingLine_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("noted");
    QTest::newRow("auto") << "auto" << true;
    QTest::newRow("on, from the expert view") << "on" << false;
}

// The standard window's buttons (a single write as the first exchange, then reads) and the live chart
// over a paced line that echoes: the fields show the module's values, the monitor shows only
// the frames the module sent and, learning, says once that the echo is cut off.
void tst_echo::windowOverAnEchoingLine()
{
    QFETCH(QString, setting);
    QFETCH(bool, noted);
    ConsoleFixture f;
    sim::LineOptions line;
    line.paced = true;
    line.echo = true;
    f.simulator().setLineOptions(line);
    frmMain &form = f.load();
    form.setExpertView(true);
    QComboBox *echoBox = expertOf(form)->echoBox();
    echoBox->setCurrentIndex(echoBox->findData(setting));
    emit echoBox->activated(echoBox->currentIndex());
    QCOMPARE(QSettings().value("Config/Echo").toString(), setting);
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");

    // out1.value written with 06 as the first exchange, then read back.
    f.ui().DACch->setCurrentIndex(0);
    f.ui().DAC1->setText("10");
    f.click("Command13");
    QTRY_VERIFY_WITH_TIMEOUT(form.roundTrip().idle(), 5000);
    f.ui().random_ID->clear();
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
    f.ui().DAC1->clear();
    f.click("Command14");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().DAC1->text(), QString("10"), 5000);
    QTRY_VERIFY(form.roundTrip().idle());

    ChartPanel *chart = expertOf(form)->chart();
    chart->setIntervalMs(0);
    chart->start();
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= 5, 15000);
    chart->pause();
    for (qsizetype i = 0; i < chart->store().size(); ++i)
        QCOMPARE(chart->store().valueAt(i, 0), std::optional<double>(20.0));

    // Three requests of the user, three replies; no echo among them.
    const QStringList sent = f.sentFrames(), received = f.receivedFrames();
    QCOMPARE(sent.size(), 3);
    QCOMPARE(received.size(), 3);
    QCOMPARE(received[0], sent[0]); // the write's reply is its copy, once
    for (int i = 1; i < 3; ++i)
        QVERIFY2(received[i] != sent[i], qPrintable(received[i]));
    QCOMPARE(int(f.monitorLines().count("检测到回波: 已滤除")), noted ? 1 : 0);
    QVERIFY(f.boxes.isEmpty());
}

// The window's first exchange a single write to an address where no module is: only its echo
// comes back. That copy says nothing of the line, so the next read, to the module, still finds
// the echo and cuts it off.
void tst_echo::windowLearnsNothingFromAWritesOneCopy()
{
    ConsoleFixture f;
    sim::LineOptions line;
    line.echo = true;
    f.simulator().setLineOptions(line);
    frmMain &form = f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("9");
    f.ui().DACch->setCurrentIndex(0);
    f.ui().DAC1->setText("10");
    f.click("Command13");
    QTRY_VERIFY_WITH_TIMEOUT(form.roundTrip().idle(), 5000);
    f.ui().Slaveaddr->setText("1");
    f.ui().random_ID->clear();
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
}

QTEST_MAIN(tst_echo)
#include "tst_echo.moc"
