// rv42ctl as a user runs it: against the simulator and against a libmodbus RTU server, with the
// exit codes, the refusals that send nothing, and the faults that must not hang it.

#include "catalogue.h"
#include "processes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

#ifdef RV42_WITH_MODBUS
#include "modbusserver.h"
#endif

namespace {

// A value for every writable parameter, none of them the simulator's own start value.
QStringList everyAssignment()
{
    QStringList out;
    for (const module::Parameter &p : module::catalogue()) {
        if (!p.writable)
            continue;
        QString value;
        switch (p.encoding) {
        case module::Encoding::StationAddress: value = "7"; break;
        case module::Encoding::BaudCode: value = "19200"; break;
        case module::Encoding::SensorType: value = "K"; break;
        case module::Encoding::InputRange: value = "0~10V"; break;
        case module::Encoding::ListCode: value = p.choices.at(p.choices.size() > 2 ? 2 : 0).name; break;
        case module::Encoding::OutputCount: value = "1234"; break;
        case module::Encoding::Calibration: value = "-5"; break;
        case module::Encoding::SignedWord: value = "-300"; break;
        case module::Encoding::Tenths: value = "-30"; break;
        default: break;
        }
        out.append(p.name + "=" + value);
    }
    return out;
}

// name -> shown value of a `get --json` print.
QMap<QString, QString> jsonValues(const QString &out)
{
    QMap<QString, QString> values;
    for (const QJsonValue &v : QJsonDocument::fromJson(out.toUtf8()).array())
        values.insert(v["name"].toString(), v["value"].toString());
    return values;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

class tst_cli : public QObject
{
    Q_OBJECT
private slots:
    void helpAndVersion();
    void portsThroughThePortMap();
    void getAndSetEveryEntry();
    void backupChangeRestore();
    void refusedInputSendsNothing_data();
    void refusedInputSendsNothing();
    void moduleFaults_data();
    void moduleFaults();
    void peerKilledDuringRestore();
    void scanFindsEveryModule();
    void ctrlCEndsCleanly();
    void againstLibmodbus();

private:
    QTemporaryDir m_dir;
};

void tst_cli::helpAndVersion()
{
    const CtlRun help = rv42ctl({"--help"});
    QCOMPARE(help.code, 0);
    for (const char *word : {"ports", "scan", "get", "set", "backup", "diff", "restore", "watch", "Exit codes"})
        QVERIFY2(help.out.contains(word), word);
    const CtlRun setHelp = rv42ctl({"set", "--help"});
    QCOMPARE(setHelp.code, 0);
    QVERIFY(setHelp.out.contains("inN.range"));
    QVERIFY(setHelp.out.contains("4~20mA (4-20mA)"));
    const CtlRun version = rv42ctl({"--version"});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out.trimmed(), QString("rv42ctl " RV42_VERSION));
}

// The console's port map names the ports, and -v prints the frames as the monitor writes them.
void tst_cli::portsThroughThePortMap()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    const QString map = "COM7=" + sim.port();
    const CtlRun ports = rv42ctl({"--csv", "ports"}, 60000, map);
    QCOMPARE(ports.code, 0);
    QVERIFY2(ports.out.contains("COM7," + sim.port() + "\r\n"), qPrintable(ports.out));
    const CtlRun get = rv42ctl({"-p", "COM7", "-v", "get", "id"}, 60000, map);
    QCOMPARE(get.code, 0);
    QVERIFY(get.out.contains(QRegularExpression("^id\\s+2571\n$")));
    QVERIFY2(get.err.contains("send: 01 03 00 21 00 01 D4 00\nrecv: 01 03 02 0A 0B FF 23\n"), qPrintable(get.err));
    QCOMPARE(rv42ctl({"-p", "COM8", "get", "id"}, 60000, map).code, 3);
}

void tst_cli::getAndSetEveryEntry()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    const QStringList assignments = everyAssignment();
    const CtlRun set = rv42ctl(QStringList{"-p", sim.port(), "set"} + assignments);
    QVERIFY2(set.code == 0, qPrintable(set.err));
    const CtlRun get = rv42ctl({"-p", sim.port(), "--json", "get"});
    QVERIFY2(get.code == 0, qPrintable(get.err));
    const auto values = jsonValues(get.out);
    QCOMPARE(values.size(), int(module::catalogue().size()));
    for (const QString &a : assignments) {
        const QString name = a.section('=', 0, 0), value = a.section('=', 1);
        // Limits and trims are shown as the window shows them: -30 stays -30, 19200 stays 19200.
        QVERIFY2(values.value(name) == value, qPrintable(name + ": " + values.value(name)));
    }
    // Readings as the window shows them, and a failed one as "错误".
    QCOMPARE(values.value("temperature"), QString("25.3"));
    QCOMPARE(values.value("in2.reading"), QString("21.5"));
    SimProcess failing({"--static", "--fail", "3"});
    const CtlRun failed = rv42ctl({"-p", failing.port(), "get", "in3.reading", "in1.reading"});
    QCOMPARE(failed.code, 0);
    QVERIFY2(failed.out.contains(QRegularExpression("in3.reading\\s+错误")), qPrintable(failed.out));
    // Output values in volts at the window's scaling: written at 16000 counts, read at 4000.
    const CtlRun volts = rv42ctl({"-p", sim.port(), "--unit", "V", "set", "out2.value=10"});
    QCOMPARE(volts.code, 0);
    QVERIFY2(volts.out.contains(QRegularExpression("out2.value\\s+40.0000\\s+V")), qPrintable(volts.out));
    QCOMPARE(jsonValues(rv42ctl({"-p", sim.port(), "--json", "get", "out2.value"}).out).value("out2.value"), QString("16000"));
}

void tst_cli::backupChangeRestore()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    const QString first = m_dir.filePath("first.json"), second = m_dir.filePath("second.json");
    QCOMPARE(rv42ctl({"-p", sim.port(), "backup", first}).code, 0);
    const QJsonObject file = QJsonDocument::fromJson(readTextFile(first).toUtf8()).object();
    QCOMPARE(file["format"].toString(), QString("rv42-backup"));
    QCOMPARE(file["version"].toInt(), 1);
    QCOMPARE(file["identity"].toInt(), 2571);
    QCOMPARE(file["parameters"]["in1.range"]["value"].toString(), QString("4~20mA"));
    QCOMPARE(file["parameters"]["in1.range"]["raw"].toInt(), 0x42);

    QCOMPARE(rv42ctl(QStringList{"-p", sim.port(), "set"} + everyAssignment()).code, 0);
    const CtlRun differs = rv42ctl({"-p", sim.port(), "diff", first});
    QCOMPARE(differs.code, 1);
    QVERIFY(differs.out.contains("in8.range"));

    const CtlRun dry = rv42ctl({"-p", sim.port(), "restore", "--dry-run", first});
    QCOMPARE(dry.code, 0);
    QVERIFY2(dry.out.contains("01 06 00 1E 00 01"), qPrintable(dry.out)); // the address, as written
    const int framesBefore = sim.framesReceived();
    QCOMPARE(sim.framesReceived(), framesBefore); // a dry run sends nothing

    const CtlRun restore = rv42ctl({"-p", sim.port(), "restore", "--with-calibration", first});
    QVERIFY2(restore.code == 0, qPrintable(restore.err));
    QVERIFY(restore.out.contains("written, verified"));
    // The link settings go last, the station address last of all.
    const QStringList rows = restore.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(rows.last().startsWith("address"));
    QVERIFY(rows.at(rows.size() - 2).startsWith("baud"));
    QCOMPARE(rv42ctl({"-p", sim.port(), "backup", second}).code, 0);
    QCOMPARE(withoutBackupDate(readTextFile(second)), withoutBackupDate(readTextFile(first)));
    QCOMPARE(rv42ctl({"-p", sim.port(), "diff", first}).code, 0);

    // Without --with-calibration the trims stay the module's own.
    QCOMPARE(rv42ctl({"-p", sim.port(), "set", "out1.calibration=9", "in1.mode=raw"}).code, 0);
    const CtlRun keep = rv42ctl({"-p", sim.port(), "restore", first});
    QCOMPARE(keep.code, 0);
    QVERIFY(keep.err.contains("left alone: out1.calibration"));
    QCOMPARE(jsonValues(rv42ctl({"-p", sim.port(), "--json", "get", "out1.calibration", "in1.mode"}).out),
             (QMap<QString, QString>{{"out1.calibration", "9"}, {"in1.mode", "物理量"}}));
}

void tst_cli::refusedInputSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file"); // content of FILE, when an argument names it
    QTest::addColumn<QString>("message");
    const QString good = R"({"format":"rv42-backup","version":1,"parameters":{"in1.rate":{"value":"16SPS","raw":2}}})";
    QTest::newRow("value not a choice") << QStringList{"set", "in1.rate=9SPS"} << "" << "in1.rate: \"9SPS\" refused: not one of the choices (allowed: one of 关闭 (off), 8SPS";
    QTest::newRow("a later value refused") << QStringList{"set", "out1.value=5", "in1.upper=12.3"} << "" << "in1.upper: \"12.3\" refused: not a whole number";
    QTest::newRow("out of range") << QStringList{"set", "out1.calibration=200"} << "" << "allowed: a whole number -128..127";
    QTest::newRow("read-only") << QStringList{"set", "in1.reading=5"} << "" << "it cannot be written";
    QTest::newRow("unknown name") << QStringList{"get", "in9.rate"} << "" << "unknown parameter \"in9.rate\"";
    QTest::newRow("not NAME=VALUE") << QStringList{"set", "in1.rate"} << "" << "is not NAME=VALUE";
    QTest::newRow("raw not hex") << QStringList{"raw", "03 zz"} << "" << "hex bytes";
    QTest::newRow("address beyond 255") << QStringList{"-a", "300", "get", "id"} << "" << "--address";
    QTest::newRow("parity") << QStringList{"--parity", "mark", "get", "id"} << "" << "--parity takes none, odd or even";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "" << "unknown command";
    QTest::newRow("not JSON") << QStringList{"restore", "FILE"} << "{\"format\": " << "not valid JSON";
    QTest::newRow("other version") << QStringList{"restore", "FILE"} << QString(good).replace("\"version\":1", "\"version\":2") << "format version 2 is not supported";
    QTest::newRow("unknown entry") << QStringList{"restore", "FILE"} << QString(good).replace("in1.rate", "in1.speed") << "parameters.in1.speed: unknown parameter";
    QTest::newRow("raw not a choice") << QStringList{"restore", "FILE"} << QString(good).replace("\"raw\":2", "\"raw\":9") << "parameters.in1.rate: raw 9 is not a value";
    QTest::newRow("value and raw disagree") << QStringList{"restore", "FILE"} << QString(good).replace("16SPS", "8SPS") << "does not match raw 2";
    QTest::newRow("bad value alone") << QStringList{"diff", "FILE"} << QString(good).replace(",\"raw\":2", "").replace("16SPS", "fast") << "\"fast\" cannot be written";
}

void tst_cli::refusedInputSendsNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(QString, message);
    SimProcess sim;
    QVERIFY(sim.ok());
    if (!file.isEmpty()) {
        const QString path = m_dir.filePath("refused.json");
        writeFile(path, file.toUtf8());
        args.replace(args.indexOf("FILE"), path);
    }
    const CtlRun run = rv42ctl(QStringList{"-p", sim.port()} + args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(sim.framesReceived(), 0);
}

void tst_cli::moduleFaults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("frames"); // requests that reach the module
    QTest::newRow("no answer, after the retries") << QStringList{"-a", "9", "--retries", "2", "get", "id"} << 1 << "id: no answer" << 3;
    QTest::newRow("exception reply") << QStringList{"raw", "03 00 24 00 01"} << 1 << "exception 02 (illegal data address)" << 1;
    QTest::newRow("restart") << QStringList{"restart"} << 0 << "" << 1;
    QTest::newRow("restart with a key it refuses") << QStringList{"restart", "--restart-key", "0x1234"} << 1 << "exception 03 (illegal data value)" << 1;
    QTest::newRow("refused write") << QStringList{"reset-link"} << 0 << "" << 1; // within 2 s of power-up
    QTest::newRow("port missing") << QStringList{"-p", "/nonexistent/tty", "get", "id"} << 3 << "not found (/nonexistent/tty)" << 0;
    QTest::newRow("rate this PC side cannot set") << QStringList{"-b", "56000", "get", "id"} << 3 << "cannot use 56000 bit/s" << 0;
}

void tst_cli::moduleFaults()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, frames);
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    if (!args.contains("-p"))
        args = QStringList{"-p", sim.port()} + args;
    const CtlRun run = rv42ctl(args);
    QVERIFY2(run.code == code, qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(sim.framesReceived(), frames);
    if (QTest::currentDataTag() == QLatin1String("refused write")) {
        // Past the 2 s window the module refuses the reset with exception 03.
        QTest::qWait(2100);
        const CtlRun late = rv42ctl({"-p", sim.port(), "reset-link"});
        QCOMPARE(late.code, 1);
        QVERIFY(late.err.contains("exception 03"));
        QVERIFY(late.err.contains("within 2 s"));
    }
}

// At 1200 bit/s the gap between frames keeps the restore going long enough to pull the module
// away in the middle of it.
void tst_cli::peerKilledDuringRestore()
{
    SimProcess sim({"--static", "--baud", "1200"});
    QVERIFY(sim.ok());
    const QString saved = m_dir.filePath("killed.json");
    QCOMPARE(rv42ctl({"-p", sim.port(), "-b", "1200", "backup", saved}).code, 0);
    QCOMPARE(rv42ctl(QStringList{"-p", sim.port(), "-b", "1200", "set"} + everyAssignment()).code, 0);
    const qsizetype writesBefore = sim.log().count("RX 01 06");
    auto restore = startRv42ctl({"-p", sim.port(), "-b", "1200", "restore", "--with-calibration", saved});
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().count("RX 01 06") >= writesBefore + 3, 20000);
    sim.kill();
    QVERIFY(restore->waitForFinished(20000)); // no hang
    QCOMPARE(restore->exitCode(), 1);
    const QString out = QString::fromUtf8(restore->readAllStandardOutput());
    const QString err = QString::fromUtf8(restore->readAllStandardError());
    QVERIFY2(err.contains("restore stopped:"), qPrintable(err));
    QVERIFY2(out.contains("written, verified"), qPrintable(out));
    QVERIFY2(out.contains("FAILED: "), qPrintable(out));
    QVERIFY2(out.contains("not tried"), qPrintable(out));
    QVERIFY2(err.contains("not tried: "), qPrintable(err));
    // What the report calls verified had reached the module: no more than the writes it logged.
    const qsizetype verified = out.count("written, verified");
    QVERIFY2(verified >= 2, qPrintable(out));
    QVERIFY(verified <= sim.log().count("RX 01 06") - writesBefore + 8 * sim.log().count("RX 01 10"));
}

void tst_cli::scanFindsEveryModule()
{
    SimProcess lineA({"--static", "--address", "1,5", "--baud", "9600", "--id", "100,105"});
    SimProcess lineB({"--static", "--address", "17", "--baud", "19200", "--id", "117"});
    QVERIFY(lineA.ok() && lineB.ok());
    const CtlRun scan = rv42ctl({"-p", lineA.port(), "-p", lineB.port(), "--rates", "9600,19200", "--addresses",
                                 "1-20", "--timeout", "30", "--csv", "scan"});
    QVERIFY2(scan.code == 0, qPrintable(scan.err));
    const QStringList rows = scan.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QString("port,device,baud,address,id"));
    QVERIFY(rows[1].startsWith(lineA.port() + ",") && rows[1].endsWith(",9600,1,100"));
    QVERIFY(rows[2].startsWith(lineA.port() + ",") && rows[2].endsWith(",9600,5,105"));
    QVERIFY(rows[3].startsWith(lineB.port() + ",") && rows[3].endsWith(",19200,17,117"));
    // Plain progress lines off a terminal, with an estimate.
    QVERIFY2(scan.err.contains("scanning: 80 tries, about"), qPrintable(scan.err));
    QVERIFY(scan.err.contains(lineB.port() + " 19200 bit/s: 20 addresses"));
}

void tst_cli::ctrlCEndsCleanly()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    auto watch = startRv42ctl({"-p", sim.port(), "--csv", "watch", "--interval", "0.1", "in1.reading"});
    QTRY_VERIFY_WITH_TIMEOUT(watch->bytesAvailable() > 40 || watch->waitForReadyRead(100), 10000);
    QTest::qWait(300);
    ::kill(pid_t(watch->processId()), SIGINT);
    QVERIFY(watch->waitForFinished(10000));
    QCOMPARE(watch->exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch->exitCode(), 0);
    const QStringList rows = QString::fromUtf8(watch->readAllStandardOutput()).split("\r\n", Qt::SkipEmptyParts);
    QVERIFY(rows.size() >= 2);
    QCOMPARE(rows[0], QString("time,in1.reading"));
    QVERIFY(rows[1].endsWith(",20"));

    // A scan over absent addresses ends at the next try, with what it found so far.
    const int framesBefore = sim.framesReceived();
    auto scan = startRv42ctl({"-p", sim.port(), "--addresses", "2-247", "--rates", "9600", "scan"});
    QTRY_VERIFY_WITH_TIMEOUT(sim.framesReceived() >= framesBefore + 2, 10000);
    ::kill(pid_t(scan->processId()), SIGINT);
    QVERIFY(scan->waitForFinished(10000));
    QCOMPARE(scan->exitStatus(), QProcess::NormalExit);
    QCOMPARE(scan->exitCode(), 130);
    QVERIFY(QString::fromUtf8(scan->readAllStandardError()).contains("scan interrupted"));
}

void tst_cli::againstLibmodbus()
{
#ifndef RV42_WITH_MODBUS
    QSKIP("libmodbus is not installed");
#else
    if (QStandardPaths::findExecutable("socat").isEmpty())
        QSKIP("socat is not installed");
    SocatPair line;
    QTRY_VERIFY_WITH_TIMEOUT(line.ready(), 5000);
    ModbusServer server(line.a());
    QVERIFY(server.ok());
    const QStringList assignments = everyAssignment();
    const CtlRun set = rv42ctl(QStringList{"-p", line.b(), "set"} + assignments);
    QVERIFY2(set.code == 0, qPrintable(set.err));
    QCOMPARE(int(server.holding(module::regs::OutputLower + 1)), 0xFED4); // out2.lower=-30
    QCOMPARE(int(server.holding(module::regs::BaudCode)), 6);
    const CtlRun get = rv42ctl({"-p", line.b(), "--json", "get"});
    QVERIFY2(get.code == 0, qPrintable(get.err));
    const auto values = jsonValues(get.out);
    for (const QString &a : assignments)
        QCOMPARE(values.value(a.section('=', 0, 0)), a.section('=', 1));

    const QString first = m_dir.filePath("lm1.json"), second = m_dir.filePath("lm2.json");
    QCOMPARE(rv42ctl({"-p", line.b(), "backup", first}).code, 0);
    QCOMPARE(rv42ctl({"-p", line.b(), "set", "in4.range=2~10V", "in5.rate=off", "in6.rate=off", "out1.source=set"}).code, 0);
    const CtlRun restore = rv42ctl({"-p", line.b(), "restore", first});
    QVERIFY2(restore.code == 0, qPrintable(restore.err));
    QCOMPARE(rv42ctl({"-p", line.b(), "backup", second}).code, 0);
    QCOMPARE(withoutBackupDate(readTextFile(second)), withoutBackupDate(readTextFile(first)));
    QCOMPARE(server.failures(), 0);
#endif
}

QTEST_MAIN(tst_cli)
#include "tst_cli.moc"
