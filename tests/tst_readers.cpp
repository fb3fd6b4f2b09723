// Every file the programs read whole is refused above the size its kind may have, before it is
// read: a large file by its size, a device or a pipe that does not end once that much came. The
// programs run here with little address space, so that one reading on fails instead of filling
// the machine's memory.

#include "boundedread.h"
#include "processes.h"

#include <QProcess>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// What a reader may take in all: a program that reads a file of 256 MiB, or /dev/zero, whole
// runs out of it.
constexpr rlim_t AddressSpace = rlim_t(1) << 30;

struct Run
{
    int code = -1; // -1: it did not end in time, or it crashed (out of memory)
    QString err;
};

Run runProgram(const char *program, const QStringList &args, const QString &input = {})
{
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow: the limit is on what
    // the program holds instead, which the sanitizer watches.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                                                   + QStringLiteral(":hard_rss_limit_mb=%1").arg(AddressSpace >> 20));
#else
    proc.setChildProcessModifier([] {
        const rlimit limit{AddressSpace, AddressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
    });
#endif
    if (!input.isEmpty())
        proc.setStandardInputFile(input);
    env.remove(QStringLiteral("RV42_PORTS"));
    proc.setProcessEnvironment(env);
    proc.start(QStringLiteral(RV42_BIN_DIR "/") + QLatin1String(program), args);
    Run run;
    if (proc.waitForFinished(60000) && proc.exitStatus() == QProcess::NormalExit)
        run.code = proc.exitCode();
    else
        proc.kill();
    proc.waitForFinished(5000);
    run.err = QString::fromUtf8(proc.readAllStandardError());
    return run;
}

QByteArray plan(const QString &steps = QStringLiteral(R"({"kind": "identify"})"))
{
    return QStringLiteral(R"({"format": "rv42-test-plan", "version": 1, "name": "t", "revision": "1", "steps": [%1]})")
        .arg(steps)
        .toUtf8();
}

// `size` bytes at `path` that start with `start`: the rest is a hole, so that a file of
// hundreds of MiB costs nothing to make.
bool sparseFile(const QString &path, const QByteArray &start, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(start) == start.size() && f.resize(size);
}

} // namespace

class tst_readers : public QObject
{
    Q_OBJECT
private slots:
    void refusedAboveItsSize_data();
    void refusedAboveItsSize();

private:
    QTemporaryDir m_dir;
};

void tst_readers::refusedAboveItsSize_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QStringList>("args"); // {file}: a file made of `start` and `size`; {fifo}: a pipe fed from /dev/zero
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("input"); // standard input
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    constexpr qint64 MiB = 1 << 20;
    const QByteArray ok = plan();
    const QStringList check{"test", "--check", "{file}"};
    QTest::newRow("plan of 256 MiB") << QByteArray("rv42ctl") << check << ok << 256 * MiB << QString() << 2
                                     << "cannot read {file}: it holds 256 MiB, larger than the 1 MiB a test plan may hold";
    QTest::newRow("plan a byte over") << QByteArray("rv42ctl") << check << ok << MiB + 1 << QString() << 2
                                      << "it holds 1.0 MiB (1048577 bytes), larger than the 1 MiB a test plan may hold";
    // At its limit a plan is read: the spaces after it are JSON's.
    QTest::newRow("plan of 1 MiB") << QByteArray("rv42ctl") << check << ok + QByteArray(MiB - ok.size(), ' ') << MiB
                                   << QString() << 0 << "";
    QTest::newRow("plan is /dev/zero") << QByteArray("rv42ctl") << QStringList{"test", "--check", "/dev/zero"}
                                       << QByteArray() << qint64(0) << QString() << 2
                                       << "cannot read /dev/zero: it is larger than 1 MiB, the most a test plan may hold";
    QTest::newRow("plan from a pipe without end")
        << QByteArray("rv42ctl") << QStringList{"test", "--check", "{fifo}"} << QByteArray() << qint64(0) << QString() << 2
        << "cannot read {fifo}: it is larger than 1 MiB, the most a test plan may hold";
    QTest::newRow("configuration of a plan's step is /dev/zero")
        << QByteArray("rv42ctl") << check << plan(R"({"kind": "configure", "file": "/dev/zero"})") << qint64(0)
        << QString() << 2 << "cannot be read (/dev/zero: it is larger than 1 MiB, the most a configuration file may hold)";
    QTest::newRow("configuration of 2 MiB") << QByteArray("rv42ctl") << QStringList{"restore", "{file}"} << QByteArray("{")
                                            << 2 * MiB << QString() << 2
                                            << "it holds 2 MiB, larger than the 1 MiB a configuration file may hold";
    QTest::newRow("configuration on standard input without end")
        << QByteArray("rv42ctl") << QStringList{"restore", "-"} << QByteArray() << qint64(0) << "/dev/zero" << 2
        << "cannot read -: it is larger than 1 MiB, the most a configuration file may hold";
    QTest::newRow("record of 17 MiB") << QByteArray("rv42ctl") << QStringList{"report", "{file}"} << QByteArray("{")
                                      << 17 * MiB << QString() << 2
                                      << "cannot read {file}: it holds 17 MiB, larger than the 16 MiB a test record may hold";
    QTest::newRow("certificate of /dev/zero")
        << QByteArray("rv42-certificate") << QStringList{"/dev/zero", "-o", "{file}.pdf"} << QByteArray() << qint64(0)
        << QString() << 2 << "cannot read /dev/zero: it is larger than 16 MiB, the most a test record may hold";
    // The commissioning record is read after the port opened: a simulated module's.
    const QByteArray header = "time,identity,address,baud,parity,stop-bits,config,config-sha256,result,detail\r\n";
    QTest::newRow("commissioning record of 65 MiB")
        << QByteArray("rv42ctl") << QStringList{"-p", "{sim}", "commission", "--addresses", "11", "--record", "{file}"}
        << header << 65 * MiB << QString() << 2
        << "cannot read the record {file}: it holds 65 MiB, larger than the 64 MiB a commissioning record may hold";
    QTest::newRow("commissioning record is /dev/zero")
        << QByteArray("rv42ctl") << QStringList{"-p", "{sim}", "commission", "--addresses", "11", "--record", "/dev/zero"}
        << QByteArray() << qint64(0) << QString() << 2
        << "cannot read the record /dev/zero: it is larger than 64 MiB, the most a commissioning record may hold";
}

void tst_readers::refusedAboveItsSize()
{
    QFETCH(QByteArray, program);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, start);
    QFETCH(qint64, size);
    QFETCH(QString, input);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString file = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]"), "-") + ".json");
    QVERIFY(sparseFile(file, start, std::max<qint64>(size, start.size())));
    const QString fifo = file + ".fifo";
    std::unique_ptr<QProcess> feeder;
    if (args.contains("{fifo}")) {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        feeder = std::make_unique<QProcess>();
        feeder->start("sh", {"-c", "exec cat /dev/zero > \"$0\"", fifo});
        QVERIFY(feeder->waitForStarted());
    }
    std::unique_ptr<SimProcess> sim;
    if (args.contains("{sim}")) {
        sim = std::make_unique<SimProcess>();
        QVERIFY(sim->ok());
    }
    for (QString &a : args)
        a.replace("{file}", file).replace("{fifo}", fifo).replace("{sim}", sim ? sim->port() : QString());
    message.replace("{file}", file).replace("{fifo}", fifo);

    const Run run = runProgram(program.constData(), args, input);
    QVERIFY2(run.code == code, qPrintable(QStringLiteral("exit %1: %2").arg(QString::number(run.code), run.err)));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (sim)
        QCOMPARE(sim->framesReceived(), 0);
    if (feeder) {
        feeder->kill(); // cat ends at its next write anyway, the pipe's reader gone
        feeder->waitForFinished();
    }
}

QTEST_MAIN(tst_readers)
#include "tst_readers.moc"
