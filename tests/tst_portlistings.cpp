// How often `rv42ctl -p PORT get id` lists the system's serial ports: a listing walks
// /sys/class/tty and every device in it, and a port is resolved once a command (at most one
// listing, for a number that only the system's ports give a device). A number the settings or
// RV42_PORTS map needs none (the system's ports only take the free numbers), nor does a device
// named by its path.

#include "cli.h"
#include "portmap.h"
#include "processes.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class tst_portlistings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void getId_data();
    void getId();
    void getIdUnderStrace_data();
    void getIdUnderStrace();

private:
    QTemporaryDir m_config;
    std::unique_ptr<SimProcess> m_sim;
};

namespace {

// The cases' port text and map, with "<pty>" standing for the simulator's device.
void addCases()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<int>("most");
    QTest::newRow("COM3 mapped to the device") << "COM3" << "COM3=<pty>" << 0;
    QTest::newRow("the device by its path") << "<pty>" << "" << 0;
    QTest::newRow("the device by its path, also mapped as COM3") << "<pty>" << "COM3=<pty>" << 0;
}

} // namespace

void tst_portlistings::initTestCase()
{
    QVERIFY(m_config.isValid());
    // The console's settings under a scratch folder: the user's own port map never counts.
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("rv42-console"));
    QCoreApplication::setApplicationName(QStringLiteral("rv42-console"));
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->ok());
}

void tst_portlistings::cleanup() { qunsetenv("RV42_PORTS"); }

void tst_portlistings::getId_data() { addCases(); }

void tst_portlistings::getId()
{
    QFETCH(QString, portText);
    QFETCH(QString, ports);
    QFETCH(int, most);
    const QString pty = m_sim->port();
    qputenv("RV42_PORTS", QString(ports).replace(QLatin1String("<pty>"), pty).toLocal8Bit());

    QString out, err;
    QTextStream o(&out), e(&err);
    const int before = PortMap::systemListings();
    const int code = cli::run({QStringLiteral("rv42ctl"), QStringLiteral("-p"),
                               QString(portText).replace(QLatin1String("<pty>"), pty), QStringLiteral("get"),
                               QStringLiteral("id")},
                              o, e);
    const int listings = PortMap::systemListings() - before;
    o.flush();
    e.flush();
    QVERIFY2(code == 0, qPrintable(err));
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("^id\\s+2571\\s*$"), QRegularExpression::MultilineOption)),
             qPrintable(out));
    QVERIFY2(listings <= most, qPrintable(QStringLiteral("the system's ports were listed %1 times").arg(listings)));
}

void tst_portlistings::getIdUnderStrace_data() { addCases(); }

// The same from outside: rv42ctl as a process under strace, counting the opens of the folder a
// listing walks. Where strace is missing or may not trace, there is nothing to count.
void tst_portlistings::getIdUnderStrace()
{
    QFETCH(QString, portText);
    QFETCH(QString, ports);
    QFETCH(int, most);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    const QString pty = m_sim->port();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString traceFile = dir.filePath(QStringLiteral("trace"));

    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    env.insert(QStringLiteral("RV42_PORTS"), QString(ports).replace(QLatin1String("<pty>"), pty));
    // The sanitizers' leak check cannot run under a tracer and would end the program at its exit.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    proc.setProcessEnvironment(env);
    proc.start(strace, {QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=openat"),
                        QStringLiteral("-o"), traceFile, QStringLiteral(RV42_BIN_DIR "/rv42ctl"),
                        QStringLiteral("-p"), QString(portText).replace(QLatin1String("<pty>"), pty),
                        QStringLiteral("get"), QStringLiteral("id")});
    QVERIFY(proc.waitForFinished(60000));
    const QString err = QString::fromUtf8(proc.readAllStandardError());
    QFile trace(traceFile);
    if (!trace.open(QIODevice::ReadOnly) || trace.size() == 0)
        QSKIP(qPrintable(QStringLiteral("strace may not trace here: ") + err));
    QVERIFY2(proc.exitCode() == 0, qPrintable(QStringLiteral("exit %1: %2").arg(QString::number(proc.exitCode()), err)));
    QVERIFY2(QString::fromUtf8(proc.readAllStandardOutput()).contains(QLatin1String("2571")), qPrintable(err));
    const int opens = int(QString::fromUtf8(trace.readAll()).count(QLatin1String("openat(AT_FDCWD, \"/sys/class/tty/\"")));
    QVERIFY2(opens <= most, qPrintable(QStringLiteral("/sys/class/tty/ was opened %1 times").arg(opens)));
}

QTEST_GUILESS_MAIN(tst_portlistings)
#include "tst_portlistings.moc"
