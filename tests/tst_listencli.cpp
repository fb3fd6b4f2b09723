// rv42ctl listen as a process on a pseudo-terminal that the test drives with chosen frames and
// timing: the lines it prints (text and JSON), the stations' table, nothing ever written to
// the port (under strace), a write held against a plant file, and its capture read by tshark.

#include "codec.h"
#include "processes.h"
#include "ptypair.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>

namespace {

// Turns hex text into bytes and has the codec append the checksum, so the frames below are written
// without their last two bytes. Text for bytes that must stay without a valid checksum goes
// through QByteArray::fromHex directly, as the noise does.
QByteArray crc(const char *text) { return codec::withCrc(QByteArray::fromHex(text)); }

// The exchanges the test puts on the line, each frame 30 ms after the one before: a read of the
// temperature and identity, a write to in1.range with its echo, a read of station 2 that gets
// no reply, noise, and a read that gets an exception.
const QList<QByteArray> &lineFrames()
{
    // Several tests rely on this exact order. The program numbers the seven real frames #1 to #7
    // and gives the noise no number, so the unanswered read of station 2 is #5 and the exception
    // is #7. The payload 00FA is 250, shown as 25 °C, and 0A0B is 2571, shown as the id. In the
    // last frame 83 is function 03 with its high bit set and 02 is the exception code.
    static const QList<QByteArray> frames{
        crc("010300200002"), crc("010304" "00FA" "0A0B"),
        crc("010600C80042"), crc("010600C80042"),
        crc("020300200002"), QByteArray::fromHex("FF00AA"),
        crc("010300C80001"), crc("018302"),
    };
    return frames;
}

// Waits until the process says it listens, then plays the frames onto the line.
bool playFrames(QProcess &proc, PtyPair &pty)
{
    // Collected over all rounds, because the announcement may arrive in pieces. Standard error
    // read here is taken out of the process's buffer, so the err that finish() returns holds only
    // what was printed later.
    QByteArray err;
    QDeadlineTimer deadline(20000);
    while (!err.contains("nothing is sent") && !deadline.hasExpired()) {
        // A program that refused its arguments or crashed will not announce anything, so this ends
        // the wait at once instead of after 20 s.
        if (proc.state() == QProcess::NotRunning)
            return false;
        // The short limit makes the loop look at standard error again even when nothing arrives on
        // standard output.
        proc.waitForReadyRead(100);
        err += proc.readAllStandardError();
    }
    if (!err.contains("nothing is sent"))
        return false;
    // Playing starts only after the announcement, since a frame sent earlier could be missed and
    // would shift all the frame numbers the tests expect.
    for (const QByteArray &f : lineFrames()) {
        if (!pty.write(f))
            return false;
        // Modbus RTU marks the end of a frame by silence, about 3.5 characters or 4 ms at 9600
        // bit/s. A pause of 30 ms is well above that, so neighbouring frames are not joined into
        // one.
        QThread::msleep(30);
    }
    return true;
}

struct Run
{
    // Stays -1 when the process had to be killed or crashed, which no test accepts as a result.
    int code = -1;
    QString out;
    QString err;
};

// Waits for the process to end by itself, so the caller must first have given it a reason to: a
// --count that has been reached, or a signal.
Run finish(QProcess &proc)
{
    Run r;
    if (!proc.waitForFinished(30000)) {
        // A hung process is killed and reaped here, and the returned Run then has code -1 and
        // empty texts.
        proc.kill();
        proc.waitForFinished(3000);
        return r;
    }
    // exitCode() means something only after a normal exit, so a death by signal is reported as -1.
    r.code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    r.out = QString::fromUtf8(proc.readAllStandardOutput());
    r.err = QString::fromUtf8(proc.readAllStandardError());
    return r;
}

// The lines of `out` that contain `word` as a column ("  request  "), in order.
QStringList linesWith(const QString &out, const QString &word)
{
    // An empty list is a normal result. Callers take value(0), which gives an empty string then,
    // so a missing line fails the comparison instead of reading out of range.
    QStringList found;
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (line.contains(word))
            found.append(line);
    return found;
}

} // namespace

// Each slot is one test case with its own pseudo-terminal and process, so no state passes between
// them. What they share is the sequence from lineFrames(): a change there alters the expected
// numbers, tables and rows in all cases that call playFrames(). refusals_data() is not a case but
// supplies the rows for refusals().
class tst_listencli : public QObject
{
    Q_OBJECT
private slots:
    void textLinesAndTable();
    void jsonLines();
    void nothingWritten();
    void writeAgainstPlant();
    void captureReadByTshark();
    void ctrlCPrintsTheTable();
    void refusals_data();
    void refusals();
};

void tst_listencli::textLinesAndTable()
{
    RV42_SKIP_WITHOUT_PTY();
    PtyPair pty;
    QVERIFY(pty.isValid());
    // With --count 7 the program ends by itself after the seventh numbered frame, the exception,
    // which is what finish() waits for. The noise does not use up a count.
    auto proc = startRv42ctl({QStringLiteral("listen"), QStringLiteral("-p"), pty.slavePath(), QStringLiteral("--count"),
                              QStringLiteral("7")});
    QVERIFY(playFrames(*proc, pty));
    const Run r = finish(*proc);
    QCOMPARE(r.code, 0);
    // Two spaces before the number sign pick the numbered frame lines and leave out the "frame #5"
    // mentioned in the missing line, which has only one space there.
    const QStringList frames = linesWith(r.out, QStringLiteral("  #"));
    QCOMPARE(frames.size(), 7);
    QVERIFY2(frames[0].contains(QRegularExpression(QStringLiteral("#1 request  st 1  fn 03  read holding registers  0x0020 x2  CRC ok$"))), qPrintable(frames[0]));
    // The response time depends on the machine, so only its form is checked, one decimal and the
    // unit.
    QVERIFY2(frames[1].contains(QRegularExpression(QStringLiteral("#2 reply    st 1  fn 03  temperature=25 °C  id=2571  CRC ok  \\d+\\.\\d ms$"))), qPrintable(frames[1]));
    QVERIFY2(frames[3].contains(QStringLiteral("reply    st 1  fn 06  in1.range=4~20mA  CRC ok")), qPrintable(frames[3]));
    QVERIFY2(frames[6].contains(QStringLiteral("exception 02 (illegal data address) to read holding registers")), qPrintable(frames[6]));
    // section() keeps everything after the column's name, so the whole rest of the line must
    // match. "Confirmed" comes from frame #4 echoing the write in frame #3.
    QCOMPARE(linesWith(r.out, QStringLiteral("  write  ")).value(0).section(QStringLiteral("  write    "), 1),
             QStringLiteral("st 1  in1.range=4~20mA confirmed"));
    QVERIFY(linesWith(r.out, QStringLiteral("  missing  ")).value(0).contains(QStringLiteral("st 2  fn 03  no reply to frame #5 (the next request came first)")));
    QVERIFY(linesWith(r.out, QStringLiteral("  noise  ")).value(0).endsWith(QStringLiteral("3 bytes in no frame: FF 00 AA")));
    // The table: station 1 with 3 requests, 3 replies, one exception 02; station 2 missing one.
    const QStringList one = tableRow(r.out, QStringLiteral("1 "));
    // Station 1 asked in frames #1, #3 and #6 and was answered in #2, #4 and #7. The exception
    // counts as a reply as well as in its own column, hence 3 replies and 02:1.
    QCOMPARE(one.mid(0, 8), (QStringList{"1", "3", "3", "02:1", "0", "0", "0", "0"}));
    const QStringList two = tableRow(r.out, QStringLiteral("2 "));
    QCOMPARE(two.mid(0, 9), (QStringList{"2", "1", "0", "0", "0", "1", "0", "0", "-"}));
    QVERIFY2(r.out.contains(QStringLiteral("line: busy ")) && r.out.contains(QStringLiteral(", 3 bytes in no frame, 0 collisions")), qPrintable(r.out));
}

void tst_listencli::jsonLines()
{
    RV42_SKIP_WITHOUT_PTY();
    PtyPair pty;
    QVERIFY(pty.isValid());
    auto proc = startRv42ctl({QStringLiteral("listen"), QStringLiteral("-p"), pty.slavePath(), QStringLiteral("--json"),
                              QStringLiteral("--count"), QStringLiteral("7")});
    QVERIFY(playFrames(*proc, pty));
    const Run r = finish(*proc);
    QCOMPARE(r.code, 0);
    QList<QJsonObject> objects;
    // Each line must be a complete JSON object by itself, so a reader can take the output line by
    // line.
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError e;
        const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8(), &e);
        QVERIFY2(e.error == QJsonParseError::NoError && d.isObject(), qPrintable(line));
        objects.append(d.object());
    }
    // Checked before objects[1] is read, as indexing past the end of a QList is an error. Eleven
    // is seven frames plus the write, noise, missing and stats objects.
    QVERIFY(objects.size() >= 11);
    const QJsonObject reply = objects[1];
    QCOMPARE(reply.value("kind").toString(), QStringLiteral("reply"));
    QCOMPARE(reply.value("station").toInt(), 1);
    // The number of the frame that this reply answers, here #1.
    QCOMPARE(reply.value("request").toInt(), 1);
    QCOMPARE(reply.value("crc").toString(), QStringLiteral("ok"));
    QVERIFY(reply.value("response_ms").toDouble() > 0);
    QCOMPARE(reply.value("registers").toObject().value("first").toInt(), 0x20);
    QCOMPARE(reply.value("values")[0].toObject().value("name").toString(), QStringLiteral("temperature"));
    QCOMPARE(reply.value("values")[0].toObject().value("unit").toString(), QStringLiteral("°C"));
    QCOMPARE(reply.value("values")[1].toObject().value("raw").toInt(), 2571);
    QStringList kinds;
    for (const QJsonObject &o : objects)
        kinds.append(o.value("kind").toString());
    // The noise comes before the missing reply because station 2's request is given up only when
    // the next request arrives. The write follows its echo, and the exception has the kind
    // "reply".
    QCOMPARE(kinds, (QStringList{"request", "reply", "request", "reply", "write", "request", "noise", "missing",
                                 "request", "reply", "stats"}));
    const QJsonObject stats = objects.last();
    QCOMPARE(stats.value("no_frame_bytes").toInt(), 3);
    QCOMPARE(stats.value("stations")[0].toObject().value("exceptions").toObject().value("02").toInt(), 1);
    QCOMPARE(stats.value("stations")[1].toObject().value("missing").toInt(), 1);
}

void tst_listencli::nothingWritten()
{
    // Every write the program makes, whatever its fd, is in the trace; the port's fds are those
    // its opens of the pty returned. None of them is written to.
    RV42_SKIP_WITHOUT_PTY();
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("needs strace");
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace"));
    // Only prepared, not started, because the command must first be wrapped in strace.
    auto proc = rv42ctlProcess({QStringLiteral("listen"), QStringLiteral("-p"), pty.slavePath(), QStringLiteral("--count"),
                                QStringLiteral("7")});
    // The program and its arguments are copied into the strace command line before setProgram()
    // and setArguments() replace them. With -f, threads and children are traced too, and each line
    // of the trace begins with a process id, which the patterns below expect.
    QStringList args{QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=openat,close,write,writev,pwrite64"),
                     QStringLiteral("-e"), QStringLiteral("signal=none"), QStringLiteral("-o"), trace, proc->program()};
    args += proc->arguments();
    proc->setProgram(strace);
    proc->setArguments(args);
    // The sanitizers' leak check cannot run under a tracer and would end the program at its exit.
    QProcessEnvironment env = proc->processEnvironment().isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                                   : proc->processEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    proc->setProcessEnvironment(env);
    proc->start();
    QVERIFY(proc->waitForStarted(5000));
    QVERIFY(playFrames(*proc, pty));
    const Run r = finish(*proc);
    // strace exits with the status of the program it traces, so this is still the program's own
    // code.
    QCOMPARE(r.code, 0);
    QCOMPARE(linesWith(r.out, QStringLiteral("  #")).size(), 7);
    // A second check from the other end of the line: the master side has received no bytes.
    QVERIFY(pty.readAvailable().isEmpty());

    QFile f(trace);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QSet<QString> portFds;
    // Only successful opens match, since a failed one returns -1 and the pattern wants a digit
    // right after the equals sign. The path is escaped so that it is matched literally.
    const QRegularExpression opened(QStringLiteral("openat\\(.*\"%1\".*\\) = (\\d+)").arg(QRegularExpression::escape(pty.slavePath())));
    const QRegularExpression written(QStringLiteral("^\\d+ +(write|writev|pwrite64)\\((\\d+),"));
    // A port's fd number, once closed, may be given to another file (the sanitizers' own pipe).
    const QRegularExpression closed(QStringLiteral("^\\d+ +close\\((\\d+)\\) += 0"));
    int writes = 0, opens = 0;
    // The lines are taken in trace order, so portFds holds the port's descriptors as they were at
    // the moment of each write.
    for (const QString &line : lines) {
        if (const auto m = opened.match(line); m.hasMatch()) {
            portFds.insert(m.captured(1));
            ++opens;
        }
        if (const auto m = closed.match(line); m.hasMatch())
            portFds.remove(m.captured(1));
        if (const auto m = written.match(line); m.hasMatch()) {
            ++writes;
            QVERIFY2(!portFds.contains(m.captured(2)), qPrintable(line));
        }
    }
    // Without these two counts the test would pass on an empty trace or on patterns that match
    // nothing.
    QVERIFY2(opens > 0, "the trace shows the port opened");
    QVERIFY2(writes > 0, "the trace shows the program's own writes (its output)");
}

void tst_listencli::writeAgainstPlant()
{
    RV42_SKIP_WITHOUT_PTY();
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    QFile approved(dir.filePath(QStringLiteral("line1-1.json")));
    QVERIFY(approved.open(QIODevice::WriteOnly));
    // The approved value differs from the 4~20mA that frame #3 writes, which is what makes the
    // program report drift.
    approved.write(R"({"format": "rv42-backup", "version": 1, "address": 1,
                      "parameters": {"in1.range": {"value": "0~5V"}}})");
    approved.close();
    QFile plantFile(dir.filePath(QStringLiteral("plant.json")));
    QVERIFY(plantFile.open(QIODevice::WriteOnly));
    // The port is the pseudo-terminal's own path, so the plant's line is the one being listened
    // to. The approved file is named without a directory and lies beside the plant file. The
    // addresses 1-5 include station 2, but only station 1 is listed as a module.
    plantFile.write(QStringLiteral(R"({"format": "rv42-plant", "version": 1, "name": "north",
        "lines": [{"name": "line1", "port": "%1", "rates": [9600], "addresses": "1-5",
                   "modules": {"1": {"approved": "line1-1.json"}}}]})").arg(pty.slavePath()).toUtf8());
    plantFile.close();
    auto proc = startRv42ctl({QStringLiteral("listen"), QStringLiteral("-p"), pty.slavePath(), QStringLiteral("--plant"),
                              plantFile.fileName(), QStringLiteral("--count"), QStringLiteral("7")});
    QVERIFY(playFrames(*proc, pty));
    const Run r = finish(*proc);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(linesWith(r.out, QStringLiteral("  write  ")).value(0).section(QStringLiteral("  write    "), 1),
             QStringLiteral("st 1  in1.range=4~20mA (approved 0~5V: drift) confirmed"));
    // Station 2 is not in the plant: its frames are not the module's.
    QVERIFY(linesWith(r.out, QStringLiteral("st 2  fn 03")).value(0).contains(QStringLiteral("0x0020 x2")));
}

void tst_listencli::captureReadByTshark()
{
    RV42_SKIP_WITHOUT_PTY();
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("needs tshark");
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("line.pcapng"));
    auto proc = startRv42ctl({QStringLiteral("listen"), QStringLiteral("-p"), pty.slavePath(), QStringLiteral("--pcap"),
                              capture, QStringLiteral("--count"), QStringLiteral("7")});
    QVERIFY(playFrames(*proc, pty));
    QCOMPARE(finish(*proc).code, 0);

    QProcess t;
    // The -d option makes tshark decode the serial payload as Modbus RTU, without which the unit
    // and function columns would have no values.
    t.start(tshark, {QStringLiteral("-r"), capture, QStringLiteral("-d"), QStringLiteral("rtacser.data,mbrtu"),
                     QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-E"), QStringLiteral("separator=;"),
                     QStringLiteral("-e"), QStringLiteral("frame.packet_flags_direction"), QStringLiteral("-e"),
                     QStringLiteral("rtacser.eventtype"), QStringLiteral("-e"), QStringLiteral("mbrtu.unit_id"),
                     QStringLiteral("-e"), QStringLiteral("modbus.func_code"), QStringLiteral("-e"),
                     QStringLiteral("frame.comment")});
    QVERIFY(t.waitForFinished(60000));
    QCOMPARE(t.exitCode(), 0);
    const QStringList rows = QString::fromUtf8(t.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Requests outbound (sent by the master, event 01), replies inbound (event 02); the noise a
    // record of its own, commented.
    QCOMPARE(rows, (QStringList{"0x00000002;0x01;1;3;", "0x00000001;0x02;1;3;", "0x00000002;0x01;1;6;",
                                "0x00000001;0x02;1;6;", "0x00000002;0x01;2;3;", "0x00000001;0x02;;;no frame",
                                "0x00000002;0x01;1;3;", "0x00000001;0x02;1;3;"}));
}

void tst_listencli::ctrlCPrintsTheTable()
{
    RV42_SKIP_WITHOUT_PTY();
    PtyPair pty;
    QVERIFY(pty.isValid());
    // Without --count the program listens until it is stopped, so the signal below is what ends
    // it.
    auto proc = startRv42ctl({QStringLiteral("listen"), QStringLiteral("-p"), pty.slavePath()});
    QVERIFY(playFrames(*proc, pty));
    // Ctrl-C once the last frame has been printed.
    QDeadlineTimer deadline(20000);
    // peek() leaves the output in the buffer, so finish() can still return all of it, the table
    // included. Frame #7 is the last one played, so the table's counts are final once it has been
    // printed.
    while (!proc->peek(1 << 20).contains("#7 reply") && !deadline.hasExpired())
        proc->waitForReadyRead(100);
    ::kill(pid_t(proc->processId()), SIGINT);
    const Run r = finish(*proc);
    // Code 0 shows that the program handled SIGINT and left normally, as finish() turns a death by
    // the signal into -1.
    QCOMPARE(r.code, 0);
    QVERIFY2(tableRow(r.out, QStringLiteral("1 ")).value(1) == QStringLiteral("3"), qPrintable(r.out));
}

void tst_listencli::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // Every row after this one names a port, so that the missing port cannot be the reason for the
    // refusal.
    QTest::newRow("no port") << QStringList{"listen"} << "no port given";
    QTest::newRow("a gateway") << QStringList{"listen", "-p", "mbtcp://127.0.0.1"} << "a Modbus TCP gateway runs its line itself";
    QTest::newRow("rate twice") << QStringList{"listen", "-p", "/dev/null", "-b", "9600", "--rate", "19200"} << "--rate and -b name the same rate";
    QTest::newRow("bad rate") << QStringList{"listen", "-p", "/dev/null", "--rate", "fast"} << "--rate takes a rate in bit/s or auto";
    QTest::newRow("auto with parity") << QStringList{"listen", "-p", "/dev/null", "--rate", "auto", "--parity", "even"} << "--rate auto finds the parity";
    QTest::newRow("line without plant") << QStringList{"listen", "-p", "/dev/null", "--line", "a"} << "--line names a line of the plant file";
    QTest::newRow("bad stats") << QStringList{"listen", "-p", "/dev/null", "--stats", "0"} << "--stats takes seconds";
}

void tst_listencli::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // No pseudo-terminal is needed here, so these rows also run where the other tests are skipped.
    const CtlRun r = rv42ctl(args, 20000);
    QCOMPARE(r.code, 2);
    // Only a part of the message is compared, so the text around it may change without breaking
    // the test.
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

QTEST_MAIN(tst_listencli)
#include "tst_listencli.moc"
