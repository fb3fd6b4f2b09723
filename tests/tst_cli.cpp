// rv42ctl as a user runs it: against the simulator and against a libmodbus RTU server, with the
// exit codes, the refusals that send nothing, and the faults that must not hang it.

#include "catalogue.h"
#include "codec.h"
#include "processes.h"
#include "ptypair.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <functional>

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

// Answers rv42ctl's requests on `peer` with `answer` (the reply body without its CRC, or
// nothing for silence) until the process ends.
void serveUntilDone(PtyPair &peer, QProcess &proc, const std::function<QByteArray(const QByteArray &)> &answer)
{
    QByteArray pending;
    QDeadlineTimer deadline(20000);
    while (proc.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        pending += peer.readAvailable();
        // Every request rv42ctl sends here is 8 bytes: a read or a single write.
        while (pending.size() >= 8) {
            const QByteArray reply = answer(pending.left(8));
            pending.remove(0, 8);
            if (!reply.isEmpty())
                peer.write(codec::withCrc(reply));
        }
        proc.waitForFinished(2);
    }
}


#ifdef RV42_WITH_MODBUS
// A libmodbus RTU server (station 1, 9600 8N1) behind a socat pty pair: rv42ctl opens port().
struct LibmodbusLine
{
    SocatPair pair;
    std::unique_ptr<ModbusServer> server;

    // False when the pair or the server does not come up.
    bool start()
    {
        QDeadlineTimer deadline(5000);
        while (!pair.ready() && !deadline.hasExpired())
            QTest::qWait(10);
        if (!pair.ready())
            return false;
        server = std::make_unique<ModbusServer>(pair.a());
        return server->ok();
    }
    QString b() const { return pair.b(); }
};
#endif

} // namespace

class tst_cli : public QObject
{
    Q_OBJECT
private slots:
    void helpAndVersion();
    void portsThroughThePortMap();
    void getAndSetEveryEntry();
    void backupChangeRestore();
    void diffAfterRestoreOntoAnotherModule();
    void refusedInputSendsNothing_data();
    void refusedInputSendsNothing();
    void moduleFaults_data();
    void moduleFaults();
    void peerKilledDuringRestore();
    void valuesOutsideTheTables();
    void readBackMismatch();
    void devicePaths();
    void scanFindsEveryModule();
    void scanSweepAndSilence();
    void scanThroughLineFaults();
    void lateRepliesBehindADeviceServer();
    void gatewayStationAbsent_data();
    void gatewayStationAbsent();
    void gatewayBroadcast_data();
    void gatewayBroadcast();
    void ctrlCEndsCleanly();
    void againstLibmodbus();
    void commissionABatch();
    void commissionRefusedOrStopped();
    void commissionConfigFromStandardInput();
    void commissionStoppedWhileRestarting();
    void commissionOpenAndOptions_data();
    void commissionOpenAndOptions();
    void commissionVerbose_data();
    void commissionVerbose();
    void directionControl_data();
    void directionControl();

private:
    QTemporaryDir m_dir;
};

void tst_cli::helpAndVersion()
{
    const CtlRun help = rv42ctl({"--help"});
    QCOMPARE(help.code, 0);
    for (const char *word : {"ports", "scan", "get", "set", "backup", "diff", "restore", "watch", "Exit codes",
                             "tcp://host:port", "mbtcp://host[:port]"})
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
    // An entry the map does not take is named, with why, where a number is looked up.
    const QString refused = map + ";COM8=mbtcp://127.0.0.1:70000";
    for (const QStringList &args : {QStringList{"-p", "COM8", "get", "id"}, QStringList{"ports"}}) {
        const CtlRun run = rv42ctl(args, 60000, refused);
        QVERIFY2(run.err.contains("rv42ctl: RV42_PORTS entry \"COM8=mbtcp://127.0.0.1:70000\" not taken: the port "
                                  "\"70000\" is not a number from 1 to 65535\n"),
                 qPrintable(run.err));
    }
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

    // A dry run reads the module and lists exactly the writes a restore makes, and writes nothing.
    const qsizetype writesBefore = sim.log().count("RX 01 06") + sim.log().count("RX 01 10");
    QCOMPARE(rv42ctl({"-p", sim.port(), "set", "in8.range=4~20mA"}).code, 0); // back as in the file
    const CtlRun dry = rv42ctl({"-p", sim.port(), "--csv", "restore", "--dry-run", "--with-calibration", first});
    QVERIFY2(dry.code == 0, qPrintable(dry.err));
    QVERIFY2(dry.out.contains("01 06 00 1E 00 01"), qPrintable(dry.out)); // the address, as written
    QVERIFY2(!dry.out.contains("in8.range"), qPrintable(dry.out));       // the module holds the file's
    QCOMPARE(sim.log().count("RX 01 06") + sim.log().count("RX 01 10"), writesBefore + 1);
    const int planned = int(dry.out.split("\r\n", Qt::SkipEmptyParts).size()) - 1;

    const CtlRun restore = rv42ctl({"-p", sim.port(), "restore", "--with-calibration", first});
    QVERIFY2(restore.code == 0, qPrintable(restore.err));
    QCOMPARE(int(restore.out.count("written, verified")), planned);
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

// Backup of one module, restore onto another, diff: the identity and the calibration trims are
// the other module's own. They are shown, and counted only when asked for.
void tst_cli::diffAfterRestoreOntoAnotherModule()
{
    SimProcess sim({"--static", "--address", "1,5"});
    QVERIFY(sim.ok());
    const QString file = m_dir.filePath("module1.json");
    QCOMPARE(rv42ctl({"-p", sim.port(), "backup", file}).code, 0);
    QCOMPARE(rv42ctl({"-p", sim.port(), "-a", "5", "set", "in1.range=0~10V", "out1.calibration=9"}).code, 0);
    QCOMPARE(rv42ctl({"-p", sim.port(), "-a", "5", "restore", file}).code, 0);

    const CtlRun diff = rv42ctl({"-p", sim.port(), "-a", "5", "diff", file});
    QVERIFY2(diff.code == 0, qPrintable(diff.out + diff.err));
    QVERIFY2(diff.out.contains(QRegularExpression("\\nid\\s+2571\\s+2572\\s+false, not compared\\n")), qPrintable(diff.out));
    QVERIFY2(diff.out.contains(QRegularExpression("\\nout1.calibration\\s+0\\s+9\\s+false, not compared\\n")), qPrintable(diff.out));
    QVERIFY2(diff.err.contains("the module matches " + file + "; differs but not compared: id (--with-identity), "
                               "out1.calibration (--with-calibration)"),
             qPrintable(diff.err));
    const CtlRun json = rv42ctl({"-p", sim.port(), "-a", "5", "--json", "diff", file});
    QCOMPARE(json.code, 0);
    const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8()).array();
    const auto id = std::find_if(rows.begin(), rows.end(), [](const QJsonValue &r) { return r["name"] == "id"; });
    QVERIFY(id != rows.end());
    const QJsonObject idRow = (*id).toObject();
    QCOMPARE(idRow["same"].toBool(), false);
    QCOMPARE(idRow["compared"].toBool(), false);

    for (const char *option : {"--with-identity", "--with-calibration"}) {
        const CtlRun strict = rv42ctl({"-p", sim.port(), "-a", "5", "diff", option, file});
        QCOMPARE(strict.code, 1);
        QVERIFY2(strict.err.contains("1 of "), qPrintable(strict.err));
    }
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
    QTest::newRow("raw not hex") << QStringList{"raw", "03 zz"} << "" << "\"zz\" (token 2) is not hex: 'z' is not a hex digit";
    QTest::newRow("raw token of a placeholder") << QStringList{"raw", "%1"} << "" << "\"%1\" (token 1) is not hex: '%' is not a hex digit";
    QTest::newRow("raw bad digit in a run") << QStringList{"raw", "03001G0001"} << "" << "\"03001G0001\" (token 1) is not hex: 'G'";
    QTest::newRow("raw odd digit count") << QStringList{"raw", "03001E000"} << "" << "has an odd number of hex digits (9)";
    QTest::newRow("raw nothing") << QStringList{"raw"} << "" << "no request given";
    QTest::newRow("address beyond 255") << QStringList{"-a", "300", "get", "id"} << "" << "--address";
    QTest::newRow("parity") << QStringList{"--parity", "mark", "get", "id"} << "" << "--parity takes none, odd or even";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "" << "unknown command";
    QTest::newRow("not JSON") << QStringList{"restore", "FILE"} << "{\"format\": " << "not valid JSON";
    QTest::newRow("other version") << QStringList{"restore", "FILE"} << QString(good).replace("\"version\":1", "\"version\":2") << "format version 2 is not supported";
    QTest::newRow("unknown entry") << QStringList{"restore", "FILE"} << QString(good).replace("in1.rate", "in1.speed") << "parameters.in1.speed: unknown parameter";
    QTest::newRow("raw beyond a register") << QStringList{"restore", "FILE"} << QString(good).replace("\"raw\":2", "\"raw\":70000") << "parameters.in1.rate: \"raw\" is not a whole number 0..65535";
    QTest::newRow("value and raw disagree") << QStringList{"restore", "FILE"} << QString(good).replace("16SPS", "8SPS") << "does not match raw 2";
    QTest::newRow("bad value alone") << QStringList{"diff", "FILE"} << QString(good).replace(",\"raw\":2", "").replace("16SPS", "fast") << "\"fast\" cannot be written";
    QTest::newRow("RS-485 mode and RTS toggling") << QStringList{"--rs485", "--rts-toggle", "get", "id"} << "" << "--rs485 and --rts-toggle exclude each other";
    QTest::newRow("RS-485 delay below 0") << QStringList{"--rs485", "--rs485-delay-before", "-1", "get", "id"} << "" << "--rs485-delay-before takes 0 to 100 ms, not \"-1\"";
    QTest::newRow("RS-485 delay beyond 100 ms") << QStringList{"--rs485", "--rs485-delay-after", "4294967296", "get", "id"} << "" << "--rs485-delay-after takes 0 to 100 ms";
    QTest::newRow("RS-485 delay without the mode") << QStringList{"--rs485-delay-after", "5", "get", "id"} << "" << "give --rs485 too";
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
    // A single write first: the read that learns whether the line echoes goes out before it.
    QTest::newRow("restart") << QStringList{"restart"} << 0 << "" << 2;
    QTest::newRow("restart with a key it refuses") << QStringList{"restart", "--restart-key", "0x1234"} << 1 << "exception 03 (illegal data value)" << 2;
    QTest::newRow("refused write") << QStringList{"reset-link"} << 0 << "" << 2; // within 2 s of power-up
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
    // Parity and stop bits, written last, keep the file's values: the report calls them unchanged.
    QStringList changes = everyAssignment();
    changes.removeIf([](const QString &a) { return a.startsWith("parity=") || a.startsWith("stop-bits="); });
    QCOMPARE(rv42ctl(QStringList{"-p", sim.port(), "-b", "1200", "set"} + changes).code, 0);
    const qsizetype writesBefore = sim.log().count("RX 01 06");
    auto restore = startRv42ctl({"-p", sim.port(), "-b", "1200", "--csv", "restore", "--with-calibration", saved});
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
    for (const char *same : {"parity", "stop-bits"}) {
        QVERIFY2(out.contains(QRegularExpression(QString("\r\n%1,[^\r]*,unchanged\r\n").arg(same))), qPrintable(out));
        QVERIFY2(!err.section("not tried: ", 1).contains(same), qPrintable(err));
    }
    QVERIFY2(err.contains(QRegularExpression("failed, \\d+ unchanged, \\d+ not tried")), qPrintable(err));
    // What the report calls verified had reached the module: no more than the writes it logged.
    const qsizetype verified = out.count("written, verified");
    QVERIFY2(verified >= 2, qPrintable(out));
    QVERIFY(verified <= sim.log().count("RX 01 06") - writesBefore + 8 * sim.log().count("RX 01 10"));
}

// A module may hold codes the window's lists do not name (a register never set, a newer
// firmware). Its own backup still diffs and restores, and every report shows such a value as
// "unknown code N" (a libmodbus server whose registers are all zero is such a module).
void tst_cli::valuesOutsideTheTables()
{
#ifndef RV42_WITH_MODBUS
    QSKIP("libmodbus is not installed");
#else
    if (QStandardPaths::findExecutable("socat").isEmpty())
        QSKIP("socat is not installed");
    LibmodbusLine line;
    QVERIFY(line.start());
    ModbusServer &server = *line.server;
    const QString zeros = m_dir.filePath("zeros.json");
    const CtlRun backup = rv42ctl({"-p", line.b(), "backup", zeros});
    QVERIFY2(backup.code == 0, qPrintable(backup.err));
    const QJsonObject params = QJsonDocument::fromJson(readTextFile(zeros).toUtf8()).object()["parameters"].toObject();
    QCOMPARE(params["in1.range"].toObject(), (QJsonObject{{"value", "unknown code 0"}, {"raw", 0}}));
    QCOMPARE(params["baud"].toObject(), (QJsonObject{{"value", "不支持"}, {"raw", 0}}));
    const CtlRun get = rv42ctl({"-p", line.b(), "get", "in1.range"});
    QVERIFY2(get.out.contains(QRegularExpression("in1.range\\s+unknown code 0\n")), qPrintable(get.out));
    const CtlRun same = rv42ctl({"-p", line.b(), "diff", zeros});
    QVERIFY2(same.code == 0, qPrintable(same.err));

    // The module changes; restore writes the unknown codes back as they stand, and says so.
    server.holding(module::regs::BaudCode) = 5;
    server.holding(module::regs::InputRange) = 0x42;
    server.holding(module::regs::SensorType) = 0x77;
    const CtlRun differs = rv42ctl({"-p", line.b(), "--csv", "diff", zeros});
    QCOMPARE(differs.code, 1);
    // A sensor type code the list lacks is unknown, not the list's first entry "PT100".
    QVERIFY2(differs.out.contains("sensor-type,PT100,unknown code 119,false"), qPrintable(differs.out));
    const CtlRun dry = rv42ctl({"-p", line.b(), "--csv", "restore", "--dry-run", zeros});
    QVERIFY2(dry.code == 0, qPrintable(dry.err));
    QCOMPARE(dry.out.split("\r\n", Qt::SkipEmptyParts).size(), 4); // a header and the three
    QCOMPARE(int(server.holding(module::regs::BaudCode)), 5);
    const CtlRun restore = rv42ctl({"-p", line.b(), "restore", zeros});
    QVERIFY2(restore.code == 0, qPrintable(restore.err));
    QVERIFY2(restore.err.contains("warning: in1.range: writes raw 0 (unknown code 0)"), qPrintable(restore.err));
    QVERIFY2(restore.err.contains("warning: baud: writes raw 0 (不支持)"), qPrintable(restore.err));
    QCOMPARE(int(server.holding(module::regs::BaudCode)), 0);
    QCOMPARE(int(server.holding(module::regs::SensorType)), 0);
    QCOMPARE(int(server.holding(module::regs::InputRange)), 0);
    QCOMPARE(rv42ctl({"-p", line.b(), "diff", zeros}).code, 0);

    // What a person types is still held to the tables.
    const CtlRun typed = rv42ctl({"-p", line.b(), "set", "in1.range=unknown code 0"});
    QCOMPARE(typed.code, 2);
    QCOMPARE(server.failures(), 0);
#endif
}

// A module that keeps another value than the one written: the report names both as the window
// shows them, and the parameter is not listed as set.
void tst_cli::readBackMismatch()
{
    PtyPair peer;
    QVERIFY(peer.isValid());
    const module::Parameter &type = *module::findParameter("sensor-type");
    const quint16 written = *module::encodeValue(type, "B").word, held = *module::encodeValue(type, "K").word;
    auto set = startRv42ctl({"-p", peer.slavePath(), "set", "sensor-type=B"});
    serveUntilDone(peer, *set, [&](const QByteArray &request) {
        if (request.at(1) == 0x06)
            return request.left(6); // the echo of the write
        return QByteArray::fromHex("010302") + QByteArray(1, char(held >> 8)) + QByteArray(1, char(held & 0xFF));
    });
    QCOMPARE(set->state(), QProcess::NotRunning);
    QCOMPARE(set->exitCode(), 1);
    const QString err = QString::fromUtf8(set->readAllStandardError());
    QVERIFY2(err.contains("sensor-type: wrote B, the module holds K"), qPrintable(err));
    QVERIFY(written != held);
    QCOMPARE(QString::fromUtf8(set->readAllStandardOutput()), QString());
}

// A path with a slash is a device path, relative to the working folder; a missing one is named.
void tst_cli::devicePaths()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    const QFileInfo link(sim.port());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(link.dir().absolutePath() + "/.."));
    const QString here = QDir::currentPath();
    const QString relative = link.dir().dirName() + "/" + link.fileName();
    const CtlRun get = rv42ctl({"-p", relative, "get", "id"});
    const CtlRun missing = rv42ctl({"-p", "no-such/tty", "get", "id"});
    QDir::setCurrent(before);
    QVERIFY2(get.code == 0, qPrintable(get.err));
    QCOMPARE(missing.code, 3);
    QVERIFY2(missing.err.contains("not found (" + here + "/no-such/tty)"),
             qPrintable(missing.err));
}

// Broadcast first: on a line that keeps real timing, two modules collide at 9600 and are swept,
// one alone at 19200 is named by its reply. Two lines at once, reported in the order given.
void tst_cli::scanFindsEveryModule()
{
    SimProcess lineA({"--static", "--paced", "--address", "1,5,9", "--baud", "9600,9600,19200", "--id", "100,105,109"});
    SimProcess lineB({"--static", "--address", "17", "--baud", "19200", "--id", "117"});
    QVERIFY(lineA.ok() && lineB.ok());
    const CtlRun scan = rv42ctl({"-p", lineA.port(), "-p", lineB.port(), "--rates", "9600,19200", "--addresses",
                                 "1-20", "--csv", "scan"});
    QVERIFY2(scan.code == 0, qPrintable(scan.err));
    const QStringList rows = scan.out.split("\r\n", Qt::SkipEmptyParts);
    QVERIFY2(rows.size() == 5, qPrintable(scan.out + scan.err));
    QCOMPARE(rows[0], QString("port,device,baud,address,id"));
    QVERIFY(rows[1].startsWith(lineA.port() + ",") && rows[1].endsWith(",9600,1,100"));
    QVERIFY(rows[2].startsWith(lineA.port() + ",") && rows[2].endsWith(",9600,5,105"));
    QVERIFY(rows[3].startsWith(lineA.port() + ",") && rows[3].endsWith(",19200,9,109"));
    QVERIFY(rows[4].startsWith(lineB.port() + ",") && rows[4].endsWith(",19200,17,117"));
    // Plain progress lines off a terminal: the sweep only where replies collided.
    QVERIFY2(scan.err.contains("scanning 2 ports at once, a broadcast read at each rate first: about"), qPrintable(scan.err));
    QVERIFY2(scan.err.contains(lineA.port() + " 9600 bit/s: 20 addresses, about"), qPrintable(scan.err));
    QVERIFY(!scan.err.contains(lineA.port() + " 19200 bit/s: 20 addresses"));
    QVERIFY2(scan.err.contains(lineB.port() + " 19200 bit/s: one module answered the broadcast read"), qPrintable(scan.err));
    QVERIFY2(scan.err.contains(lineB.port() + " 9600 bit/s: no answer to the broadcast read"), qPrintable(scan.err));
    // Line B, at its own rate, took one broadcast and one confirming read: no sweep.
    QCOMPARE(lineB.framesReceived() - int(lineB.log().count("ignored")), 2);
}

// A device that answers no broadcast (the libmodbus RTU server) is found by --sweep only; a
// line with nothing on it, or a module at a rate outside the list, answers nothing.
void tst_cli::scanSweepAndSilence()
{
    // 43000 bit/s is a rate of the module that the search's list lacks.
    SimProcess odd({"--static", "--baud", "43000"});
    QVERIFY(odd.ok());
    const CtlRun none = rv42ctl({"-p", odd.port(), "scan"});
    QCOMPARE(none.code, 1);
    QVERIFY2(none.err.contains("no module answered a broadcast read (--sweep"), qPrintable(none.err));
    QCOMPARE(none.out.trimmed(), QString("port  device  baud  address  id"));
#ifdef RV42_WITH_MODBUS
    if (QStandardPaths::findExecutable("socat").isEmpty())
        QSKIP("socat is not installed");
    LibmodbusLine line;
    QVERIFY(line.start());
    const CtlRun quiet = rv42ctl({"-p", line.b(), "-b", "9600", "--addresses", "1-3", "scan"});
    QCOMPARE(quiet.code, 1);
    QVERIFY(quiet.err.contains("no module answered a broadcast read"));
    const CtlRun swept = rv42ctl({"-p", line.b(), "-b", "9600", "--addresses", "1-3", "--csv", "--sweep", "scan"});
    QVERIFY2(swept.code == 0, qPrintable(swept.err));
    QVERIFY2(swept.out.endsWith(",9600,1,0\r\n"), qPrintable(swept.out)); // its identity register holds 0
#endif
}

// A line with noise and lost requests: no module reported that is not there, none missed that
// the retries reach, and every corrupted reply counted in the report. Then the port goes away in
// the middle of a sweep.
void tst_cli::scanThroughLineFaults()
{
    SimProcess sim({"--static", "--address", "1,5,17", "--noise", "0.25", "--drop", "0.2", "--seed", "11"});
    QVERIFY(sim.ok());
    const CtlRun scan = rv42ctl({"-p", sim.port(), "--rates", "9600", "--addresses", "1-20", "--retries", "4",
                                 "--timeout", "60", "--csv", "scan"});
    QVERIFY2(scan.code == 0, qPrintable(scan.err));
    QStringList addresses;
    for (const QString &row : scan.out.split("\r\n", Qt::SkipEmptyParts).mid(1))
        addresses.append(row.section(',', 3, 3));
    QCOMPARE(addresses, (QStringList{"1", "5", "17"}));
    const QRegularExpression noisy("(\\d+) noisy or collided replies");
    const auto m = noisy.match(scan.err);
    QVERIFY2(m.hasMatch(), qPrintable(scan.err));
    const QString log = sim.log();
    QVERIFY(log.count("\nDROP ") > 0);
    QCOMPARE(m.captured(1).toInt(), int(log.count("\nNOISE ") + log.count("\nCOLLISION ")));

    // The port lost mid-sweep: the scan ends, says so and lists what it found.
    SimProcess doomed({"--static", "--address", "1,5", "--baud", "1200"});
    QVERIFY(doomed.ok());
    auto running = startRv42ctl({"-p", doomed.port(), "--rates", "1200", "--csv", "scan"});
    QTRY_VERIFY_WITH_TIMEOUT(doomed.framesReceived() >= 8, 20000);
    doomed.kill();
    QVERIFY(running->waitForFinished(10000));
    QCOMPARE(running->exitCode(), 1); // not complete
    QVERIFY(QString::fromUtf8(running->readAllStandardError()).contains("the port went away"));
    QVERIFY(QString::fromUtf8(running->readAllStandardOutput()).contains(",1200,5,"));
}

// Behind a device server a reply may come late: the default time-out waits for it there, while
// a serial line keeps its tight one.
void tst_cli::lateRepliesBehindADeviceServer()
{
    SimProcess server({"--static", "--tcp", "127.0.0.1:0", "--late", "250"});
    QVERIFY(server.ok());
    const CtlRun tcp = rv42ctl({"-p", server.port(), "--retries", "0", "get", "id"});
    QVERIFY2(tcp.code == 0, qPrintable(tcp.err));
    SimProcess serial({"--static", "--late", "250"});
    QVERIFY(serial.ok());
    const CtlRun tight = rv42ctl({"-p", serial.port(), "--retries", "0", "get", "id"});
    QCOMPARE(tight.code, 1);
    QVERIFY(tight.err.contains("id: no answer"));
}

// A station that is not on the gateway's line: the gateway's 0B ends each command at its first
// request, with exit 1 and the gateway's words.
void tst_cli::gatewayStationAbsent_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("get") << QStringList{"get"};
    QTest::newRow("backup") << QStringList{"backup", "absent.json"};
    QTest::newRow("diff") << QStringList{"diff", "present.json"};
    QTest::newRow("watch") << QStringList{"watch", "--count", "2", "--interval", "0.1"};
}

void tst_cli::gatewayStationAbsent()
{
    QFETCH(QStringList, command);
    SimProcess sim({"--modbus-tcp", "127.0.0.1:0", "--static", "--gateway-timeout", "100"});
    QVERIFY(sim.ok());
    const QString present = m_dir.filePath("present.json");
    QCOMPARE(rv42ctl({"-p", sim.port(), "backup", present}).code, 0);
    command.replaceInStrings(QRegularExpression("^(\\w+\\.json)$"), m_dir.filePath("\\1"));
    const int before = sim.linesLogged("MBAP-IN");
    const CtlRun run = rv42ctl(QStringList{"-p", sim.port(), "-a", "9"} + command);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains("exception 0b (gateway target device failed to respond)"), qPrintable(run.err));
    QCOMPARE(sim.linesLogged("MBAP-IN") - before, 1);
    QVERIFY(!QFile::exists(m_dir.filePath("absent.json")));
}

// Unit 0 through a gateway, which passes it on to every module and answers none: a write goes
// out once and is reported sent (set's too, without its read-back); a command that needs a reply
// is refused before anything is sent.
void tst_cli::gatewayBroadcast_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said"); // on stdout when done, else on stderr
    QTest::addColumn<int>("requests");
    QTest::newRow("raw write") << QStringList{"raw", "06 01 A5 00 4D"} << 0 << "sent to unit 0" << 1;
    QTest::newRow("reset-link") << QStringList{"reset-link"} << 0 << "link reset sent to every module" << 1;
    QTest::newRow("raw read") << QStringList{"raw", "03 00 21 00 01"} << 2 << "function 03 needs a reply" << 0;
    QTest::newRow("get") << QStringList{"get", "id"} << 2 << "a read needs a reply" << 0;
    QTest::newRow("set") << QStringList{"set", "out2.value=77"} << 0 << "out2.value=77 sent to every module" << 1;
    QTest::newRow("restore") << QStringList{"restore", "present.json"} << 2 << "a restore reads the module" << 0;
    QTest::newRow("test") << QStringList{"test", "plan.json", "--record", "records"} << 2
                          << "rv42ctl: test: a gateway passes unit 0 (-a 0) on to every module and answers none, and a "
                             "test reads the module; nothing was sent"
                          << 0;
}

void tst_cli::gatewayBroadcast()
{
    QFETCH(QStringList, command);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(int, requests);
    SimProcess sim({"--modbus-tcp", "127.0.0.1:0", "--address", "1,5", "--static", "--gateway-timeout", "100"});
    QVERIFY(sim.ok());
    const QString present = m_dir.filePath("present.json");
    QCOMPARE(rv42ctl({"-p", sim.port(), "backup", present}).code, 0);
    command.replaceInStrings("present.json", present);
    if (command.first() == "test") {
        QFile plan(m_dir.filePath("plan.json"));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        plan.write(R"({"format": "rv42-test-plan", "version": 1, "name": "t", "revision": "1", "steps": [{"kind": "identify"}]})");
        plan.close();
        command.replaceInStrings("plan.json", plan.fileName()).replaceInStrings("records", m_dir.filePath("never"));
    }
    const int before = sim.linesLogged("MBAP-IN");
    const CtlRun run = rv42ctl(QStringList{"-p", sim.port(), "-a", "0"} + command);
    QVERIFY2(run.code == code, qPrintable(run.err));
    QVERIFY2((code == 0 ? run.out : run.err).contains(said), qPrintable(run.out + run.err));
    QTRY_COMPARE(sim.linesLogged("MBAP-IN") - before, requests);
    if ((command.first() == "raw" || command.first() == "set") && code == 0) {
        // Every module took it.
        for (const QString station : {"1", "5"})
            QCOMPARE(rv42ctl({"-p", sim.port(), "-a", station, "get", "out2.value"}).out.simplified(), QString("out2.value 77 count"));
    }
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
    auto scan = startRv42ctl({"-p", sim.port(), "--addresses", "2-247", "--rates", "9600", "--sweep", "scan"});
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
    LibmodbusLine line;
    QVERIFY(line.start());
    ModbusServer &server = *line.server;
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

namespace {

// Reads what a running rv42ctl prints on `channel` until a line matches, within 20 s.
bool waitForLine(QProcess &p, QProcess::ProcessChannel channel, QString &seen, const QString &text)
{
    QDeadlineTimer deadline(20000);
    while (!seen.contains(text) && !deadline.hasExpired()) {
        p.waitForReadyRead(50);
        p.setReadChannel(channel);
        seen += QString::fromUtf8(p.readAll());
        p.setReadChannel(channel == QProcess::StandardOutput ? QProcess::StandardError : QProcess::StandardOutput);
    }
    return seen.contains(text);
}

} // namespace

// rv42ctl commission as a technician runs it: new modules plugged in one after another, each
// taken off when done; every module gets its address and rate, and a row in the record.
void tst_cli::commissionABatch()
{
    SimProcess sim({"--static", "--hotplug", "--restart-ms", "200"});
    QVERIFY(sim.ok());
    const QString record = m_dir.filePath("batch.csv");
    QFile::remove(record);
    auto run = startRv42ctl({"-p", sim.port(), "commission", "--addresses", "21-22", "--rate", "19200", "--record",
                             record, "--count", "2"});
    run->setProcessChannelMode(QProcess::SeparateChannels);
    QString err, out;
    QVERIFY2(waitForLine(*run, QProcess::StandardError, err,
                         "waiting for a module at address 1, 9600 bit/s: connect the next one (Ctrl-C ends)"),
             qPrintable(err));
    for (int i = 0; i < 2; ++i) {
        QVERIFY(sim.writeInput("plug\n"));
        const QString plugged = sim.readOutputLine();
        QVERIFY2(plugged.startsWith("plugged "), qPrintable(plugged));
        const QString id = plugged.mid(8);
        QVERIFY2(waitForLine(*run, QProcess::StandardOutput, out,
                             QString("module %1: address %2, 19200 bit/s: ok").arg(id).arg(21 + i)),
                 qPrintable(out + err));
        QVERIFY(sim.writeInput(("unplug " + id + "\n").toUtf8()));
        QCOMPARE(sim.readOutputLine(), "unplugged " + id);
    }
    QVERIFY(run->waitForFinished(20000));
    err += QString::fromUtf8(run->readAllStandardError());
    QCOMPARE(run->exitCode(), 0);
    QVERIFY2(err.contains("commissioned 2, failed 0"), qPrintable(err));
    const QStringList rows = readTextFile(record).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[1].contains(",2571,21,19200,none,1,,,ok,"), qPrintable(rows[1]));
    QVERIFY2(rows[2].contains(",2572,22,19200,none,1,,,ok,"), qPrintable(rows[2]));
}

// A record that cannot be written is refused before anything is sent; Ctrl-C while waiting ends
// with 130 and the summary.
void tst_cli::commissionRefusedOrStopped()
{
    SimProcess sim({"--static", "--hotplug"});
    QVERIFY(sim.ok());
    const CtlRun refused = rv42ctl({"-p", sim.port(), "commission", "--addresses", "11-12", "--record",
                                    m_dir.filePath("no-such-folder/r.csv")});
    QCOMPARE(refused.code, 2);
    QVERIFY2(refused.err.contains("cannot write the record") && refused.err.contains("nothing was sent"),
             qPrintable(refused.err));
    QCOMPARE(sim.framesReceived(), 0);
    const CtlRun badRange = rv42ctl({"-p", sim.port(), "commission", "--addresses", "1-3"});
    QCOMPARE(badRange.code, 2);
    QVERIFY2(badRange.err.contains("address 1 at the factory's line is where new modules answer"), qPrintable(badRange.err));
    QCOMPARE(sim.framesReceived(), 0);

    auto run = startRv42ctl({"-p", sim.port(), "commission", "--addresses", "11-12"});
    run->setProcessChannelMode(QProcess::SeparateChannels);
    QString err;
    QVERIFY(waitForLine(*run, QProcess::StandardError, err, "waiting for a module"));
    ::kill(pid_t(run->processId()), SIGINT);
    QVERIFY(run->waitForFinished(10000));
    err += QString::fromUtf8(run->readAllStandardError());
    QCOMPARE(run->exitCode(), 130);
    QVERIFY2(err.contains("commissioned 0, failed 0, unverified 0; interrupted"), qPrintable(err));
}

// --config - reads the configuration from standard input, once: the module gets its settings and
// the row names the configuration with the SHA-256 of the bytes read.
void tst_cli::commissionConfigFromStandardInput()
{
    SimProcess sim({"--static", "--hotplug", "--restart-ms", "200"});
    QVERIFY(sim.ok());
    const QString record = m_dir.filePath("piped.csv");
    QFile::remove(record);
    const QByteArray plant = R"({"format": "rv42-backup", "version": 1,
        "parameters": {"in2.rate": {"value": "16SPS"}, "out2.upper": {"value": "50"}}})";
    auto run = startRv42ctl({"-p", sim.port(), "commission", "--addresses", "21", "--config", "-", "--record", record,
                             "--count", "1"});
    run->setProcessChannelMode(QProcess::SeparateChannels);
    run->write(plant);
    run->closeWriteChannel();
    QString err, out;
    QVERIFY2(waitForLine(*run, QProcess::StandardError, err, "waiting for a module at address 1"), qPrintable(err));
    QVERIFY(sim.writeInput("plug\n"));
    QCOMPARE(sim.readOutputLine(), QString("plugged 2571"));
    QVERIFY(run->waitForFinished(20000));
    out += QString::fromUtf8(run->readAllStandardOutput());
    err += QString::fromUtf8(run->readAllStandardError());
    QVERIFY2(run->exitCode() == 0, qPrintable(out + err));
    const QStringList rows = readTextFile(record).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(plant, QCryptographicHash::Sha256).toHex());
    QVERIFY2(rows[1].contains(",2571,21,9600,none,1,-," + sha + ",ok,\"2 settings of the configuration written"),
             qPrintable(rows[1]));
}

// Ctrl-C while the module restarts, and the brief look after it does not find the module at its
// new address yet: the module was written and restarted, so it is unverified, not failed, in
// what rv42ctl prints, in its summary and in the record.
void tst_cli::commissionStoppedWhileRestarting()
{
    SimProcess sim({"--static", "--hotplug", "--restart-ms", "8000"});
    QVERIFY(sim.ok());
    const QString record = m_dir.filePath("stopped.csv");
    QFile::remove(record);
    auto run = startRv42ctl({"-v", "-p", sim.port(), "commission", "--addresses", "21-22", "--rate", "19200",
                             "--record", record});
    run->setProcessChannelMode(QProcess::SeparateChannels);
    QString err, out;
    QVERIFY2(waitForLine(*run, QProcess::StandardError, err, "waiting for a module at address 1"), qPrintable(err));
    QVERIFY(sim.writeInput("plug\n"));
    QCOMPARE(sim.readOutputLine(), QString("plugged 2571"));
    // The restart's write, then the first look for the module at address 21 (0x15).
    QVERIFY2(waitForLine(*run, QProcess::StandardError, err, "send: 01 06 00 25 55 AA"), qPrintable(err));
    QString after = err.mid(err.indexOf("send: 01 06 00 25 55 AA"));
    QVERIFY2(waitForLine(*run, QProcess::StandardError, after, "send: 15 03 00 21 00 01"), qPrintable(after));
    ::kill(pid_t(run->processId()), SIGINT);
    QVERIFY(run->waitForFinished(20000));
    out += QString::fromUtf8(run->readAllStandardOutput());
    after += QString::fromUtf8(run->readAllStandardError());
    QCOMPARE(run->exitCode(), 130);
    QCOMPARE(out, QString("module 2571: address 21, 19200 bit/s: unverified: interrupted; left restarted, unverified at "
                          "address 21, 19200 bit/s\n"));
    QVERIFY2(after.contains("commissioned 0, failed 0, unverified 1; interrupted"), qPrintable(after));
    const QStringList rows = readTextFile(record).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[1].contains(",2571,21,19200,none,1,,,unverified,\"interrupted; left restarted, unverified at address "
                              "21, 19200 bit/s\""),
             qPrintable(rows[1]));
}

void tst_cli::commissionOpenAndOptions_data()
{
    QTest::addColumn<QStringList>("args"); // PORT: the simulator's port
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // PORT, and WHY: a pty's answer to TIOCSRS485
    QTest::newRow("port not found") << QStringList{"-p", "/nonexistent/ttyRV42"} << 3
                                    << "cannot open /nonexistent/ttyRV42: not found (/nonexistent/ttyRV42)";
    QTest::newRow("RS-485 mode refused") << QStringList{"-p", "PORT", "--rs485"} << 3
                                         << "cannot open PORT: PORT refused RS-485 mode: WHY";
    QTest::newRow("record without a name") << QStringList{"-p", "PORT", "--record", ""} << 2
                                           << "--record takes a file name; nothing was sent";
    QTest::newRow("-b") << QStringList{"-p", "PORT", "-b", "19200"} << 2
                        << "commission takes no -b: it talks at two rates, --from-rate (where new modules answer, "
                           "default 9600) and --rate (the rate it gives them)";
    QTest::newRow("-a") << QStringList{"-p", "PORT", "-a", "5"} << 2 << "commission takes no -a";
}

// A commission that cannot start says why as every command does, with its exit code; nothing is
// sent, no record is created, and no warning of Qt's gets through.
void tst_cli::commissionOpenAndOptions()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    SimProcess sim({"--static", "--hotplug"});
    QVERIFY(sim.ok());
    const QString record = m_dir.filePath("never.csv");
    QFile::remove(record);
    args.replaceInStrings("PORT", sim.port());
    if (!args.contains("--record"))
        args << "--record" << record;
    const CtlRun run = rv42ctl(args + QStringList{"commission", "--addresses", "11-12"});
    QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + ": " + run.err));
    message.replace("PORT", sim.port()).replace("WHY", qt_error_string(ENOTTY));
    QVERIFY2(run.err.startsWith("rv42ctl: " + message), qPrintable(run.err));
    QVERIFY2(!run.err.contains("QFSFileEngine"), qPrintable(run.err));
    QVERIFY(!QFile::exists(record));
    QCOMPARE(sim.framesReceived(), 0);
}

void tst_cli::commissionVerbose_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("lines"); // beginnings of lines stderr must hold
    QTest::newRow("serial") << QStringList{"--static", "--address", "11"}
                            << QStringList{"send: 00 03 00 1E 00 01", "recv: ", "send: 0B 03 00 21 00 01", "recv: 0B 03 02"};
    QTest::newRow("gateway") << QStringList{"--modbus-tcp", "127.0.0.1:0", "--static", "--address", "11"}
                             << QStringList{"mbap send: 00 01 00 00 00 06 0B 03 00 21 00 01", "send: 0B 03 00 21 00 01",
                                            "mbap recv: ", "recv: 0B 03 02"};
}

// -v prints commission's frames as every command prints them: the scan's and the wait's.
void tst_cli::commissionVerbose()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, lines);
    SimProcess sim(simArgs);
    QVERIFY(sim.ok());
    auto run = startRv42ctl({"-v", "-p", sim.port(), "commission", "--addresses", "11-12"});
    run->setProcessChannelMode(QProcess::SeparateChannels);
    QString err;
    QVERIFY2(waitForLine(*run, QProcess::StandardError, err, "in use, not given out: 11"), qPrintable(err));
    QVERIFY2(waitForLine(*run, QProcess::StandardError, err, "send: 01 03 00 21 00 01"), qPrintable(err));
    ::kill(pid_t(run->processId()), SIGINT);
    QVERIFY(run->waitForFinished(10000));
    err += QString::fromUtf8(run->readAllStandardError());
    QCOMPARE(run->exitCode(), 130);
    const QStringList printed = err.split('\n');
    for (const QString &line : std::as_const(lines))
        QVERIFY2(std::any_of(printed.begin(), printed.end(), [&](const QString &l) { return l.startsWith(line); }),
                 qPrintable(line + " not in:\n" + err));
}

void tst_cli::directionControl_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("settings"); // KEY=VALUE in rv42ctl's settings for this run
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // PORT: the simulator's port, WHY: a pty's answer to TIOCSRS485
    QTest::addColumn<bool>("sent");
    const QStringList pty{"--static"};
    const QString refused = "cannot open PORT: PORT refused RS-485 mode: WHY";
    QTest::newRow("--rs485") << pty << QStringList{"--rs485"} << QStringList{} << 3 << refused << false;
    QTest::newRow("setting RS485") << pty << QStringList{} << QStringList{"Config/RS485=true"} << 3 << refused << false;
    QTest::newRow("--rts-toggle") << pty << QStringList{"--rts-toggle", "-v"} << QStringList{} << 0
                                  << "rts-toggle: PORT has no RTS line; only the wait after each write is kept" << true;
    QTest::newRow("--rts-toggle, no -v: the missing RTS line said all the same") << pty << QStringList{"--rts-toggle"} << QStringList{} << 0
                                  << "rts-toggle: PORT has no RTS line; only the wait after each write is kept" << true;
    QTest::newRow("setting RS485=yes") << pty << QStringList{} << QStringList{"Config/RS485=yes"} << 3 << refused << false;
    QTest::newRow("setting RS485 unreadable") << pty << QStringList{} << QStringList{"Config/RS485=maybe"} << 2
                                              << "setting Config/RS485 takes true or false (on/off, yes/no, 1/0), not \"maybe\"" << false;
    QTest::newRow("--rts-toggle over the setting RS485") << pty << QStringList{"--rts-toggle"} << QStringList{"Config/RS485=true"} << 0 << "" << true;
    QTest::newRow("setting RtsToggle, delays at their edge") << pty << QStringList{}
        << QStringList{"Config/RtsToggle=on", "Config/RS485DelayBeforeMs=100", "Config/RS485DelayAfterMs=0"} << 0 << "" << true;
    QTest::newRow("settings RS485 and RtsToggle") << pty << QStringList{} << QStringList{"Config/RS485=true", "Config/RtsToggle=true"} << 2
                                                  << "setting Config/RS485 and Config/RtsToggle are both on" << false;
    QTest::newRow("setting delay beyond 100 ms") << pty << QStringList{"--rs485"} << QStringList{"Config/RS485DelayAfterMs=500"} << 2
                                                 << "setting Config/RS485DelayAfterMs takes 0 to 100 (ms), not \"500\"" << false;
    QTest::newRow("--rs485-delay-after over the setting") << pty << QStringList{"--rs485", "--rs485-delay-after", "1"}
        << QStringList{"Config/RS485DelayAfterMs=500"} << 3 << refused << false;
    QTest::newRow("--no-low-latency over a bad setting") << pty << QStringList{"--no-low-latency"} << QStringList{"Config/LowLatency=maybe"} << 0 << "" << true;
    QTest::newRow("device server") << QStringList{"--static", "--tcp", "127.0.0.1:0"} << QStringList{"--rts-toggle"} << QStringList{} << 0
                                   << "the device server drives its own line; --rs485 and --rts-toggle do nothing here" << true;
    QTest::newRow("gateway, the setting RtsToggle") << QStringList{"--static", "--modbus-tcp", "127.0.0.1:0"} << QStringList{}
                                                   << QStringList{"Config/RtsToggle=true"} << 0
                                                   << "the gateway drives its own line; --rs485 and --rts-toggle do nothing here" << true;
}

// Direction control against the simulator's pty, which has neither RS-485 mode nor RTS: RS-485
// mode fails the open before anything is sent; RTS toggling goes on without the line.
void tst_cli::directionControl()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(QStringList, settings);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, sent);
    SimProcess sim(simArgs);
    QVERIFY(sim.ok());
    {
        QSettings file(ctlSettingsFile(), QSettings::IniFormat);
        for (const QString &entry : settings)
            file.setValue(entry.section('=', 0, 0), entry.section('=', 1));
    }
    const CtlRun run = rv42ctl(QStringList{"-p", sim.port()} + args + QStringList{"get", "id"});
    {
        QSettings file(ctlSettingsFile(), QSettings::IniFormat);
        for (const QString &entry : settings)
            file.remove(entry.section('=', 0, 0));
    }
    QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + ": " + run.err));
    message.replace("PORT", sim.port()).replace("WHY", qt_error_string(ENOTTY));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (sent)
        QTRY_VERIFY(sim.framesReceived() > 0);
    else
        QCOMPARE(sim.framesReceived(), 0);
}

QTEST_MAIN(tst_cli)
#include "tst_cli.moc"
