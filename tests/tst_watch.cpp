// The watch: a plant's rounds at an interval against simulators, its program on drift, its
// signals, and its MQTT against a broker the test starts itself (Debian's mosquitto on a free
// port of 127.0.0.1), read back with mosquitto_sub.

#include "processes.h"
#include "store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    f.close();
    if (permissions)
        QVERIFY(f.setPermissions(permissions));
}

int freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost) ? s.serverPort() : 0;
}

// A broker of our own, on one port of 127.0.0.1 for all its starts, without persistence: what it
// holds after a start is only what clients sent it since.
class Broker
{
public:
    explicit Broker(const QString &dir) : m_dir(dir), m_port(freePort()) {}
    ~Broker() { stop(); }

    int port() const { return m_port; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }

    // `security`: the config's lines of who may connect.
    bool start(const QString &security = QStringLiteral("allow_anonymous true\n"))
    {
        writeConfig(security);
        m_proc.setProgram(QStringLiteral(MOSQUITTO_BROKER));
        m_proc.setArguments({QStringLiteral("-c"), config()});
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_proc.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (probe.waitForConnected(200))
                return true;
            QTest::qWait(50);
        }
        qWarning("mosquitto: %s", m_proc.readAll().constData());
        return false;
    }
    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(10000))
            m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    // The config rewritten and read again (SIGHUP): who may connect changes, the clients stay.
    void reload(const QString &security)
    {
        writeConfig(security);
        ::kill(pid_t(m_proc.processId()), SIGHUP);
    }
    // A password file of one user, as mosquitto_passwd makes it.
    QString passwordFile(const QString &user, const QString &password)
    {
        const QString path = m_dir + QStringLiteral("/passwords");
        QDir().mkpath(m_dir);
        QFile::remove(path);
        QProcess p;
        p.start(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("-c"), path, user, password});
        p.waitForFinished(10000);
        return path;
    }

private:
    QString config() const { return m_dir + QStringLiteral("/mosquitto.conf"); }
    void writeConfig(const QString &security)
    {
        // Started by root, mosquitto becomes the user "mosquitto", who cannot read our folder.
        writeFile(config(), QStringLiteral("listener %1 127.0.0.1\npersistence false\n%2%3")
                                .arg(m_port)
                                .arg(::geteuid() == 0 ? QStringLiteral("user root\n") : QString(), security)
                                .toUtf8());
    }

    QString m_dir;
    int m_port;
    QProcess m_proc;
};

// A CA of the test's own, made with openssl, and server certificates it signs: each for the
// names and addresses of its subjectAltName.
class TestCa
{
public:
    explicit TestCa(const QString &dir) : m_dir(dir) {}
    QString caFile() const { return m_dir + QStringLiteral("/ca.crt"); }
    bool make()
    {
        QDir().mkpath(m_dir);
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        m_dir + "/ca.key", "-out", caFile(), "-days", "30", "-subj", "/CN=rv42 test CA",
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    }
    // NAME.crt and NAME.key, for `alternativeNames` ("IP:127.0.0.1,DNS:localhost").
    bool server(const QString &name, const QString &alternativeNames)
    {
        const QString base = m_dir + QLatin1Char('/') + name;
        writeFile(base + ".ext", QStringLiteral("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%1\n")
                                     .arg(alternativeNames).toUtf8());
        return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", base + ".key",
                        "-out", base + ".csr", "-subj", "/CN=" + name})
               && openssl({"x509", "-req", "-in", base + ".csr", "-CA", caFile(), "-CAkey", m_dir + "/ca.key", "-set_serial",
                           QString::number(++m_serial), "-days", "30", "-out", base + ".crt", "-extfile", base + ".ext"});
    }
    // A listener's TLS lines of mosquitto.conf, for NAME's certificate.
    QString listener(const QString &name) const
    {
        const QString base = m_dir + QLatin1Char('/') + name;
        return QStringLiteral("cafile %1\ncertfile %2.crt\nkeyfile %2.key\n").arg(caFile(), base);
    }

private:
    bool openssl(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(args.join(' ')), p.readAll().constData());
            return false;
        }
        return true;
    }
    QString m_dir;
    int m_serial = 0;
};

// mosquitto_sub -v: "topic payload" lines; `count` of them, or what came within `seconds`.
QProcess *subscriber(int port, const QStringList &topics, int count, int seconds, const QStringList &more = {})
{
    auto *p = new QProcess;
    QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("-v"), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-C"), QString::number(count),
                     QStringLiteral("-W"), QString::number(seconds)};
    for (const QString &t : topics)
        args << QStringLiteral("-t") << t;
    p->start(QStringLiteral("mosquitto_sub"), args + more);
    p->waitForStarted(5000);
    return p;
}

QStringList finished(QProcess *p, int seconds = 120)
{
    p->waitForFinished(seconds * 1000);
    const QStringList lines = QString::fromUtf8(p->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    delete p;
    return lines;
}

QStringList subscribe(int port, const QStringList &topics, int count, int seconds, const QStringList &more = {})
{
    return finished(subscriber(port, topics, count, seconds, more), seconds + 30);
}

// The payload of the first line of `topic`, as JSON.
QJsonObject payloadOf(const QStringList &lines, const QString &topic)
{
    for (const QString &l : lines)
        if (l.startsWith(topic + QLatin1Char(' ')))
            return QJsonDocument::fromJson(l.mid(topic.size() + 1).toUtf8()).object();
    return {};
}

QVector<QJsonObject> payloadsOf(const QStringList &lines, const QString &topic)
{
    QVector<QJsonObject> out;
    for (const QString &l : lines)
        if (l.startsWith(topic + QLatin1Char(' ')))
            out.append(QJsonDocument::fromJson(l.mid(topic.size() + 1).toUtf8()).object());
    return out;
}

// A watch running, its output gathered as it comes.
struct Watching
{
    std::unique_ptr<QProcess> proc;
    QString out, err;

    explicit Watching(const QStringList &args) : proc(startRv42ctl(QStringList{QStringLiteral("watch-plant")} + args)) {}
    ~Watching()
    {
        if (proc->state() != QProcess::NotRunning) {
            proc->kill();
            proc->waitForFinished(5000);
        }
    }
    void read()
    {
        out += QString::fromUtf8(proc->readAllStandardOutput());
        err += QString::fromUtf8(proc->readAllStandardError());
    }
    int rounds()
    {
        read();
        return int(out.count(QRegularExpression(QStringLiteral("Z round \\d+: "))));
    }
    bool said(const QString &text)
    {
        read();
        return out.contains(text) || err.contains(text);
    }
    void signal(int sig) { ::kill(pid_t(proc->processId()), sig); }
    int exitCode(int ms = 30000)
    {
        if (!proc->waitForFinished(ms))
            return -1;
        read();
        return proc->exitStatus() == QProcess::NormalExit ? proc->exitCode() : -2;
    }
};

} // namespace

class tst_watch : public QObject
{
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void topicsStateEventsAndTheLastWill();
    void brokerRestartedMidRun();
    void credentials_data();
    void credentials();
    void tls_data();
    void tls();
    void onDrift();
    void lineDownAndStationSilent();
    void stopMidRoundOrBetween_data();
    void stopMidRoundOrBetween();

private:
    // A plant of `lines` (JSON, with ' for "), named `name`, in m_dir; each module's approved file
    // a backup made now of the module (`backups`: address -> the sim's port).
    QString plant(const QString &file, const QString &name, const QString &lines);
    QString backup(const QString &port, int address, const QString &file);
    QTemporaryDir m_dir;
};

QString tst_watch::backup(const QString &port, int address, const QString &file)
{
    const CtlRun run = rv42ctl({"-p", port, "-a", QString::number(address), "backup", m_dir.filePath(file)});
    if (run.code != 0)
        qWarning("backup: %s", qPrintable(run.err));
    return file;
}

QString tst_watch::plant(const QString &file, const QString &name, const QString &lines)
{
    const QString path = m_dir.filePath(file);
    QJsonObject o{{"format", "rv42-plant"}, {"version", 1}, {"name", name}};
    o.insert("lines", QJsonDocument::fromJson(QString(lines).replace('\'', '"').toUtf8()).array());
    writeFile(path, QJsonDocument(o).toJson());
    return path;
}

void tst_watch::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("plantName");
    QTest::addColumn<QString>("lineName");
    QTest::addColumn<QString>("message");
    const QString every = "--every";
    QTest::newRow("no --every") << QStringList{} << "north" << "east" << "give how often a round starts: --every DURATION";
    for (const char *bad : {"0s", "0", "5", "1x", "-1m", "1.5h", "", "400d", "h"})
        QTest::addRow("--every %s", bad) << QStringList{every, bad} << "north" << "east"
                                         << QStringLiteral("--every takes a duration above 0 and up to 366 days: a whole number and s, m, h or d (30s, 5m, 1h, 1d), not \"%1\"").arg(bad);
    QTest::newRow("a hook's limit of 0") << QStringList{every, "1h", "--on-drift", "true", "--on-drift-timeout", "0m"} << "north" << "east"
                                         << "--on-drift-timeout takes a duration above 0";
    QTest::newRow("an empty hook") << QStringList{every, "1h", "--on-drift", "  "} << "north" << "east" << "--on-drift takes a program";
    QTest::newRow("MQTT's options without --mqtt") << QStringList{every, "1h", "--queue", "5"} << "north" << "east" << "--queue is for MQTT: give --mqtt URL too";
    const QString mqtt = "--mqtt";
    QTest::newRow("a broker that is no URL") << QStringList{every, "1h", mqtt, "http://x"} << "north" << "east"
                                              << "--mqtt takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS), not \"http://x\"";
    QTest::newRow("a password on the command line") << QStringList{every, "1h", mqtt, "mqtt://me:secret@127.0.0.1"} << "north" << "east"
                                                    << "--mqtt takes no user name or password: give them in a file, --mqtt-credentials FILE";
    QTest::newRow("a queue of none") << QStringList{every, "1h", mqtt, "mqtt://127.0.0.1:1", "--queue", "0"} << "north" << "east"
                                     << "--queue takes a number of events 1..1000000, not \"0\"";
    QTest::newRow("a plant name with /") << QStringList{every, "1h", mqtt, "mqtt://127.0.0.1:1"} << "north/south" << "east"
                                         << "the plant's name \"north/south\" holds '/', which cannot stand in an MQTT topic level";
    QTest::newRow("a line name with +") << QStringList{every, "1h", mqtt, "mqtt://127.0.0.1:1"} << "north" << "east+"
                                        << "line \"east+\" holds '+'";
    QTest::newRow("a line name with #") << QStringList{every, "1h", mqtt, "mqtt://127.0.0.1:1"} << "north" << "#"
                                        << "line \"#\" holds '#'";
    QTest::newRow("a line name with a NUL") << QStringList{every, "1h", mqtt, "mqtt://127.0.0.1:1"} << "north" << QString("ea") + QChar(0) + "st"
                                            << "holds the control character U+0000";
    QTest::newRow("a computer with /") << QStringList{every, "1h", mqtt, "mqtt://127.0.0.1:1", "--computer", "a/b"} << "north" << "east"
                                       << "--computer \"a/b\" holds '/'";
}

// Each refusal says what it refuses, exit 2, before anything is sent on a line or to a broker.
void tst_watch::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, plantName);
    QFETCH(QString, lineName);
    QFETCH(QString, message);
    SimProcess sim({"--address", "5"});
    QVERIFY(sim.ok());
    QJsonObject line{{"name", lineName}, {"port", sim.port()}, {"rates", QJsonArray{9600}}, {"addresses", "1-8"}};
    const QString path = m_dir.filePath("refused.json");
    writeFile(path, QJsonDocument(QJsonObject{{"format", "rv42-plant"}, {"version", 1}, {"name", plantName}, {"lines", QJsonArray{line}}}).toJson());
    const CtlRun run = rv42ctl(QStringList{"watch-plant", path} + args, 30000);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(sim.framesReceived(), 0);
}

// The topics a round gives: the status, each module's retained state, and the events of a round,
// of a module's change and of a drift, each with its sequence number; kill -9 leaves the last
// will, "offline".
void tst_watch::topicsStateEventsAndTheLastWill()
{
    Broker broker(m_dir.filePath("broker1"));
    QVERIFY(broker.start());
    SimProcess sim({"--address", "5,6", "--id", "101,102", "--hotplug"});
    QVERIFY(sim.ok());
    backup(sim.port(), 5, "t-5.json");
    backup(sim.port(), 6, "t-6.json");
    const QString plantFile = plant("topics.json", "north", QStringLiteral(
        "[{'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '1-8',"
        "  'modules': {'5': {'approved': 't-5.json', 'identity': 101}, '6': {'approved': 't-6.json', 'identity': 102}}}]").arg(sim.port()));
    QProcess *events = subscriber(broker.port(), {"rv42/north/round", "rv42/north/+/+/change", "rv42/north/+/+/drift"}, 100, 600);
    QTest::qWait(300); // subscribed before the first round
    Watching watch({plantFile, "--every", "2s", "--mqtt", broker.url(), "--ha-discovery"});
    QTRY_VERIFY_WITH_TIMEOUT(watch.rounds() >= 1, 60000);
    QVERIFY2(watch.said("MQTT: connected to 127.0.0.1:" + QString::number(broker.port())), qPrintable(watch.err));

    // The round is said before its messages are out: what the broker holds is read until both
    // states are there.
    QStringList retained;
    QTRY_VERIFY_WITH_TIMEOUT((retained = subscribe(broker.port(), {"rv42/#"}, 3, 5, {"--retained-only"}),
                              !payloadOf(retained, "rv42/north/east/5/state").isEmpty()
                                  && !payloadOf(retained, "rv42/north/east/6/state").isEmpty()),
                             60000);
    QVERIFY2(retained.contains("rv42/north/status online"), qPrintable(retained.join('\n')));
    const QJsonObject five = payloadOf(retained, "rv42/north/east/5/state");
    QCOMPARE(five.value("identity").toInt(), 101);
    QCOMPARE(five.value("line").toString(), QString("east"));
    QCOMPARE(five.value("address").toInt(), 5);
    QCOMPARE(five.value("rate").toInt(), 9600);
    QCOMPARE(five.value("found").toBool(), true);
    QCOMPARE(five.value("drift").toBool(), false);
    QVERIFY(five.value("drifted-since").isNull());
    QCOMPARE(five.value("hash").toString().size(), 64);
    QCOMPARE(five.value("revision").toInt(), 1);
    // Discovery: a device a module, its sensors reading the state.
    const QStringList discovery = subscribe(broker.port(), {"homeassistant/#"}, 4, 20, {"--retained-only"});
    const QJsonObject sensor = payloadOf(discovery, "homeassistant/binary_sensor/rv42_north_east_5/drift/config");
    QCOMPARE(sensor.value("state_topic").toString(), QString("rv42/north/east/5/state"));
    QCOMPARE(sensor.value("availability_topic").toString(), QString("rv42/north/status"));
    QVERIFY(!payloadOf(discovery, "homeassistant/binary_sensor/rv42_north_east_6/presence/config").isEmpty());

    // A range changed behind our back, and a module that stops answering.
    // The watch holds the port during its rounds alone: the set gets in between two.
    QTRY_VERIFY_WITH_TIMEOUT(rv42ctl({"-p", sim.port(), "-a", "5", "set", "in1.range=0~10V"}).code == 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(watch.said("east 5 (module 101): drifted from t-5.json: in1.range 4~20mA -> 0~10V"), 60000);
    QVERIFY(sim.writeInput("unplug 102\n"));
    QTRY_VERIFY_WITH_TIMEOUT(watch.said("east 6: missing, was expected"), 60000);
    const int rounds = watch.rounds();
    QTRY_VERIFY_WITH_TIMEOUT(watch.rounds() >= rounds + 2, 60000);

    const QStringList now = subscribe(broker.port(), {"rv42/north/+/+/state"}, 2, 20, {"--retained-only"});
    const QJsonObject drifted = payloadOf(now, "rv42/north/east/5/state");
    QCOMPARE(drifted.value("drift").toBool(), true);
    QVERIFY(!drifted.value("drifted-since").toString().isEmpty());
    QVERIFY(drifted.value("hash").toString() != five.value("hash").toString());
    QCOMPARE(drifted.value("revision").toInt(), 2);
    const QJsonObject gone = payloadOf(now, "rv42/north/east/6/state");
    QCOMPARE(gone.value("found").toBool(), false);
    QCOMPARE(gone.value("place").toString(), QString("missing"));
    QCOMPARE(gone.value("identity").toInt(), 102); // the one that was there

    // kill -9: the broker sends the last will.
    watch.signal(SIGKILL);
    QVERIFY(watch.proc->waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(subscribe(broker.port(), {"rv42/north/status"}, 1, 5, {"--retained-only"}).contains("rv42/north/status offline"), 30000);

    ::kill(pid_t(events->processId()), SIGTERM);
    const QStringList got = finished(events);
    const QVector<QJsonObject> driftEvents = payloadsOf(got, "rv42/north/east/5/drift");
    QCOMPARE(driftEvents.size(), 1); // once, when it began: the state says it goes on
    QCOMPARE(driftEvents[0].value("parameters").toArray(),
             (QJsonArray{QJsonObject{{"name", "in1.range"}, {"from", "4~20mA"}, {"to", "0~10V"}}}));
    const QVector<QJsonObject> changes = payloadsOf(got, "rv42/north/east/6/change");
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0].value("from").toObject().value("found").toBool(), true);
    QCOMPARE(changes[0].value("to").toObject().value("found").toBool(), false);
    QVERIFY(changes[0].value("changed").toArray().contains(QJsonValue("found")));
    // Every event numbered, in order, none twice, none sent late.
    qint64 last = 0;
    int roundEvents = 0;
    for (const QString &l : got) {
        const QJsonObject o = QJsonDocument::fromJson(l.section(' ', 1).toUtf8()).object();
        QVERIFY2(o.value("seq").toInteger() == last + 1, qPrintable(l));
        last = o.value("seq").toInteger();
        QCOMPARE(o.value("replayed").toBool(), false);
        roundEvents += l.startsWith("rv42/north/round ") ? 1 : 0;
    }
    // Each round's event goes out before the next round starts; the last one kill -9 may take.
    QVERIFY(roundEvents >= rounds + 1);
    QCOMPARE(payloadsOf(got, "rv42/north/round").first().value("expected").toInt(), 2);
}

// The broker stops and starts again, empty, on the same port: the retained states come back,
// the events that waited are sent marked replayed, and those a small queue dropped are counted.
void tst_watch::brokerRestartedMidRun()
{
    Broker broker(m_dir.filePath("broker2"));
    QVERIFY(broker.start());
    SimProcess sim({"--address", "5", "--id", "101"});
    QVERIFY(sim.ok());
    backup(sim.port(), 5, "r-5.json");
    const QString plantFile = plant("restart.json", "north", QStringLiteral(
        "[{'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '1-8', 'modules': {'5': {'approved': 'r-5.json'}}}]").arg(sim.port()));
    Watching watch({plantFile, "--every", "1s", "--mqtt", broker.url(), "--queue", "2"});
    QTRY_VERIFY_WITH_TIMEOUT(watch.said("MQTT: connected"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(watch.rounds() >= 1, 60000);

    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(watch.said("MQTT: the connection to 127.0.0.1:" + QString::number(broker.port()) + " was lost"), 60000);
    const int rounds = watch.rounds();
    // More rounds than the queue holds.
    QTRY_VERIFY_WITH_TIMEOUT(watch.rounds() >= rounds + 4, 60000);
    QVERIFY2(watch.said("MQTT: 2 events wait, as many as --queue keeps: the oldest are dropped"), qPrintable(watch.err));
    // Started again, letting our subscriber in alone, so that it listens before the watch is back.
    const QString passwords = broker.passwordFile("reader", "pw");
    QVERIFY(broker.start("allow_anonymous false\npassword_file " + passwords + "\n"));
    QProcess *events = subscriber(broker.port(), {"rv42/north/round"}, 4, 120, {"-u", "reader", "-P", "pw"});
    QTest::qWait(500);
    broker.reload("allow_anonymous true\npassword_file " + passwords + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(watch.said("MQTT: connected to 127.0.0.1:" + QString::number(broker.port()) + ", 2 events that waited sent now"), 90000);

    const QStringList got = finished(events);
    QCOMPARE(got.size(), 4);
    const QVector<QJsonObject> r = payloadsOf(got, "rv42/north/round");
    QCOMPARE(r[0].value("replayed").toBool(), true);
    QCOMPARE(r[1].value("replayed").toBool(), true);
    QCOMPARE(r[1].value("seq").toInteger(), r[0].value("seq").toInteger() + 1);
    QCOMPARE(r[2].value("replayed").toBool(), false);
    // What the queue dropped is counted in the rounds' events: every number missing before the
    // ones that waited, since the last event the first broker took.
    int dropped = 0;
    for (const QJsonObject &o : r)
        dropped += o.value("dropped").toInt();
    QVERIFY2(dropped >= 2, qPrintable(got.join('\n')));
    // The broker forgot the retained states; they came again.
    QStringList retained;
    QTRY_VERIFY_WITH_TIMEOUT((retained = subscribe(broker.port(), {"rv42/#"}, 2, 5, {"--retained-only"}),
                              !payloadOf(retained, "rv42/north/east/5/state").isEmpty()),
                             60000);
    QVERIFY2(retained.contains("rv42/north/status online"), qPrintable(retained.join('\n')));
    QCOMPARE(payloadOf(retained, "rv42/north/east/5/state").value("identity").toInt(), 101);

    // A clean stop says offline itself.
    watch.signal(SIGTERM);
    QCOMPARE(watch.exitCode(), 130);
    QVERIFY(subscribe(broker.port(), {"rv42/north/status"}, 1, 10, {"--retained-only"}).contains("rv42/north/status offline"));
}

void tst_watch::credentials_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const int own = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("right") << QByteArray("watcher\nsecret-pw\n") << own << 130 << "MQTT: connected to";
    QTest::newRow("a wrong password") << QByteArray("watcher\nwrong-pw\n") << own << 2
                                      << "refused the user name or password of %1; nothing was sent";
    QTest::newRow("none") << QByteArray() << 0 << 2 << "refused the user name or password: give them with --mqtt-credentials FILE";
    QTest::newRow("others may read it") << QByteArray("watcher\nsecret-pw\n") << int(own | QFileDevice::ReadGroup | QFileDevice::ReadOther) << 2
                                        << "%1 may be read by others than its owner (its mode is 0644): it holds a password, make it the owner's alone (chmod 600 %1)";
    QTest::newRow("no user") << QByteArray("\nsecret-pw\n") << own << 2 << "%1 has no user name";
}

// The user name and password from a file of the owner's alone; a refusal said clearly; the
// password in no output.
void tst_watch::credentials()
{
    QFETCH(QByteArray, file);
    QFETCH(int, mode);
    QFETCH(int, code);
    QFETCH(QString, message);
    Broker broker(m_dir.filePath(QStringLiteral("broker-%1").arg(QTest::currentDataTag()).replace(' ', '-')));
    const QString passwords = broker.passwordFile("watcher", "secret-pw");
    QVERIFY(broker.start("allow_anonymous false\npassword_file " + passwords + "\n"));
    SimProcess sim({"--address", "5"});
    QVERIFY(sim.ok());
    const QString plantFile = plant("credentials.json", "north", QStringLiteral(
        "[{'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '1-8'}]").arg(sim.port()));
    QStringList args{plantFile, "--every", "1h", "--mqtt", broker.url()};
    const QString credentials = m_dir.filePath("credentials");
    if (mode) {
        writeFile(credentials, file, QFileDevice::Permissions(mode));
        args << "--mqtt-credentials" << credentials;
    }
    Watching watch(args);
    if (code == 130) {
        QTRY_VERIFY_WITH_TIMEOUT(watch.rounds() >= 1, 60000);
        QVERIFY(subscribe(broker.port(), {"rv42/north/status"}, 1, 10, {"--retained-only", "-u", "watcher", "-P", "secret-pw"})
                    .contains("rv42/north/status online"));
        watch.signal(SIGTERM);
    }
    QCOMPARE(watch.exitCode(60000), code);
    QVERIFY2(watch.said(message.contains("%1") ? message.arg(credentials) : message), qPrintable(watch.err));
    QVERIFY(!watch.out.contains("secret-pw") && !watch.err.contains("secret-pw"));
    if (code == 2)
        QCOMPARE(sim.framesReceived(), 0);
}

void tst_watch::tls_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("signed by --mqtt-ca") << "here" << "mqtts" << true << 130 << "MQTT: connected to 127.0.0.1:%1";
    QTest::newRow("the system's store") << "here" << "mqtts" << false << 2
                                        << "MQTT: the certificate of 127.0.0.1:%1 was not trusted: no CA of the system's store signed it "
                                           "(self-signed certificate in certificate chain): give the broker's CA with --mqtt-ca FILE; nothing was sent";
    QTest::newRow("another host's") << "elsewhere" << "mqtts" << true << 2
                                    << "MQTT: the certificate of 127.0.0.1:%1 was not trusted: it is for elsewhere.invalid, 127.0.0.2, not 127.0.0.1; nothing was sent";
    QTest::newRow("without TLS") << "here" << "mqtt" << false << 2
                                 << "MQTT: 127.0.0.1:%1 closed the connection before it answered: a TLS port takes mqtts://127.0.0.1:%1; nothing was sent";
}

// mqtts against a broker whose certificate a CA of the test's own signed: the states arrive when
// that CA is given; a certificate the system's store does not trust, one for another host, and
// a plain connection to the TLS port are refused before the first round, and nothing is sent.
void tst_watch::tls()
{
    QFETCH(QString, certificate);
    QFETCH(QString, scheme);
    QFETCH(bool, withCa);
    QFETCH(int, code);
    QFETCH(QString, message);
    TestCa ca(m_dir.filePath("tls"));
    if (!QFileInfo::exists(ca.caFile()))
        QVERIFY(ca.make() && ca.server("here", "IP:127.0.0.1,DNS:localhost") && ca.server("elsewhere", "DNS:elsewhere.invalid,IP:127.0.0.2"));
    Broker broker(m_dir.filePath(QStringLiteral("broker-tls-%1").arg(QTest::currentDataTag()).replace(' ', '-').remove('\'')));
    QVERIFY(broker.start("allow_anonymous true\n" + ca.listener(certificate)));
    // Our reader trusts the CA whatever host its certificate names; a marker shows it could read.
    const QStringList reader{"--cafile", ca.caFile(), "--insecure"};
    QProcess marker;
    marker.start("mosquitto_pub", QStringList{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1", "-r",
                                              "-t", "test/marker", "-m", "here"} + reader);
    QVERIFY(marker.waitForFinished(30000) && marker.exitCode() == 0);
    SimProcess sim({"--address", "5", "--id", "101"});
    QVERIFY(sim.ok());
    const QString plantFile = plant("tls.json", "north", QStringLiteral(
        "[{'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '1-8'}]").arg(sim.port()));
    QStringList args{plantFile, "--every", "1h", "--mqtt", QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(broker.port())};
    if (withCa)
        args << "--mqtt-ca" << ca.caFile();
    Watching watch(args);
    if (code == 130) {
        QTRY_VERIFY_WITH_TIMEOUT(watch.rounds() >= 1, 60000);
        QVERIFY2(watch.said("(1 line) every 1h") && watch.said("round 1: 1 line: 0 expected, 0 missing, 1 unexpected, 0 moved"),
                 qPrintable(watch.out + watch.err));
        // The status and the module's state, once the round's publishing is through.
        QStringList retained;
        QTRY_VERIFY_WITH_TIMEOUT((retained = subscribe(broker.port(), {"rv42/#"}, 2, 10, QStringList{"--retained-only"} + reader)).size() == 2, 60000);
        QVERIFY2(retained.contains("rv42/north/status online"), qPrintable(retained.join('\n')));
        QVERIFY2(payloadOf(retained, "rv42/north/east/5/state").value("identity").toInt() == 101, qPrintable(retained.join('\n')));
        watch.signal(SIGTERM);
    }
    QCOMPARE(watch.exitCode(60000), code);
    QVERIFY2(watch.said(message.arg(broker.port())), qPrintable(watch.err));
    if (code == 2) {
        QCOMPARE(subscribe(broker.port(), {"#"}, 10, 3, QStringList{"--retained-only"} + reader), QStringList{"test/marker here"});
        QCOMPARE(sim.framesReceived(), 0);
    }
}

// The program after a round with drift: run directly with its own arguments, the drift in its
// environment and a JSON file; shell characters in what it is given do nothing; one that does
// not end is ended, one that fails is said, and the watch goes on.
void tst_watch::onDrift()
{
    SimProcess sim({"--address", "5", "--id", "101"});
    QVERIFY(sim.ok());
    backup(sim.port(), 5, "d-5.json");
    // A line name a shell would run.
    const QString line = "east;touch pwned-line$(touch pwned-sub)`touch pwned-tick`";
    QJsonObject o{{"name", line}, {"port", sim.port()}, {"rates", QJsonArray{9600}}, {"addresses", "1-8"},
                  {"modules", QJsonObject{{"5", QJsonObject{{"approved", "d-5.json"}, {"identity", 101}}}}}};
    const QString plantFile = m_dir.filePath("drift.json");
    writeFile(plantFile, QJsonDocument(QJsonObject{{"format", "rv42-plant"}, {"version", 1}, {"name", "north"}, {"lines", QJsonArray{o}}}).toJson());
    QCOMPARE(rv42ctl({"-p", sim.port(), "-a", "5", "set", "in1.range=0~10V"}).code, 0);

    const QString work = m_dir.filePath("hook");
    QDir().mkpath(work);
    const QString script = m_dir.filePath("hook.sh");
    writeFile(script, "cd \"$1\" || exit 9\n"
                      "n=$(( $(cat count 2>/dev/null || echo 0) + 1 )); echo $n > count\n"
                      "printf '%s\\n' \"$@\" > args-$n\n"
                      "env | grep '^RV42_' | sort > env-$n\n"
                      "cp \"$RV42_DRIFT_FILE\" drift-$n.json\n"
                      "[ $n = 1 ] && exit 3\n"
                      "[ $n = 2 ] && exec sleep 1000\n"
                      "exit 0\n");
    Watching watch({plantFile, "--every", "1s", "--on-drift", QStringLiteral("/bin/sh %1 %2 \"two words\" $HOME;x").arg(script, work),
                    "--on-drift-timeout", "3s"});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work + "/env-3"), 90000);
    QVERIFY2(watch.said("--on-drift: /bin/sh failed with exit code 3; the watch goes on"), qPrintable(watch.err));
    QVERIFY2(watch.said("--on-drift: /bin/sh did not end within 3 s: it was ended; the watch goes on"), qPrintable(watch.err));

    QCOMPARE(readTextFile(work + "/args-1"), QString(work + "\ntwo words\n$HOME;x\n"));
    const QStringList env = readTextFile(work + "/env-1").split('\n', Qt::SkipEmptyParts);
    QVERIFY2(env.contains("RV42_PLANT=north"), qPrintable(env.join('\n')));
    QVERIFY(env.contains("RV42_PLANT_FILE=" + plantFile));
    QVERIFY(env.contains("RV42_DRIFT_COUNT=1"));
    QVERIFY(env.contains("RV42_NEW_DRIFT_COUNT=1"));
    QVERIFY(env.contains("RV42_ROUND=1"));
    QVERIFY(std::any_of(env.begin(), env.end(), [](const QString &e) { return e.startsWith("RV42_DRIFT_FILE=/"); }));
    QVERIFY(readTextFile(work + "/env-2").contains("RV42_NEW_DRIFT_COUNT=0\n")); // the same drift goes on

    const QJsonObject drift = QJsonDocument::fromJson(readTextFile(work + "/drift-1.json").toUtf8()).object();
    QCOMPARE(drift.value("format").toString(), QString("rv42-drift"));
    const QJsonArray modules = drift.value("modules").toArray();
    QCOMPARE(modules.size(), 1);
    const QJsonObject m = modules[0].toObject();
    QCOMPARE(m.value("line").toString(), line);
    QCOMPARE(m.value("address").toInt(), 5);
    QCOMPARE(m.value("identity").toInt(), 101);
    QCOMPARE(m.value("parameters").toArray(), (QJsonArray{QJsonObject{{"name", "in1.range"}, {"from", "4~20mA"}, {"to", "0~10V"}}}));
    // Nothing ran what the line's name holds, here or in the hook's folder.
    for (const QString &dir : {QDir::currentPath(), work, m_dir.path()})
        QVERIFY(QDir(dir).entryList({"pwned*"}).isEmpty());
    // The drift file was the round's alone: gone once its program ended.
    const QString used = env.filter("RV42_DRIFT_FILE=").first().section('=', 1);
    QVERIFY(!QFileInfo::exists(used));

    watch.signal(SIGTERM);
    QCOMPARE(watch.exitCode(), 130);
}

// A line that goes away and a station that stops answering: the rounds go on, the other
// modules' results whole in each.
void tst_watch::lineDownAndStationSilent()
{
    SimProcess east({"--address", "5,6", "--id", "101,102", "--hotplug"});
    SimProcess gate({"--modbus-tcp", "127.0.0.1:0", "--address", "1", "--id", "300"});
    QVERIFY(east.ok() && gate.ok());
    backup(east.port(), 5, "l-5.json");
    backup(east.port(), 6, "l-6.json");
    backup(gate.port(), 1, "l-g1.json");
    const QString plantFile = plant("lines.json", "north", QStringLiteral(
        "[{'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '1-8',"
        "  'modules': {'5': {'approved': 'l-5.json', 'identity': 101}, '6': {'approved': 'l-6.json', 'identity': 102}}},"
        " {'name': 'gate', 'port': '%2', 'rates': [9600], 'addresses': '1-4', 'modules': {'1': {'approved': 'l-g1.json', 'identity': 300}}}]")
        .arg(east.port(), gate.port()));
    const QString store = m_dir.filePath("lines-store");
    Watching watch({plantFile, "--every", "1s", "--store", store});
    QTRY_VERIFY_WITH_TIMEOUT(watch.rounds() >= 1, 60000);
    QVERIFY2(watch.said("round 1: 2 lines: 3 expected, 0 missing"), qPrintable(watch.out));
    gate.kill();
    QVERIFY(east.writeInput("unplug 102\n"));
    QTRY_VERIFY_WITH_TIMEOUT(watch.said("line \"gate\" (" + gate.port() + "): down"), 60000);
    const int rounds = watch.rounds();
    QTRY_VERIFY_WITH_TIMEOUT(watch.rounds() >= rounds + 2, 60000);
    QVERIFY2(watch.said("1 expected, 2 missing"), qPrintable(watch.out));
    watch.signal(SIGINT);
    QCOMPARE(watch.exitCode(), 130);

    // Module 101 has a row in every round, whole; the others only while they answered.
    QString why;
    const auto s = plant::Store::open(store, false, &why);
    QVERIFY2(s, qPrintable(why));
    QVERIFY(s->passedOver().isEmpty());
    QStringList times;
    for (const plant::IndexRow &r : s->rows())
        if (r.identity == 101)
            times.append(r.time);
    QCOMPARE(times.size(), watch.rounds());
    for (const plant::IndexRow &r : s->rows())
        QVERIFY2(times.contains(r.time), qPrintable(r.time)); // no round without module 101's row
}

void tst_watch::stopMidRoundOrBetween_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("midRound");
    QTest::newRow("Ctrl-C mid-round") << int(SIGINT) << true;
    QTest::newRow("SIGTERM mid-round") << int(SIGTERM) << true;
    QTest::newRow("SIGTERM between rounds") << int(SIGTERM) << false;
}

// A stop mid-round records nothing of that round; between rounds the rounds before are whole.
// Either way the watch ends after the request that is out, as an interrupt.
void tst_watch::stopMidRoundOrBetween()
{
    QFETCH(int, signal);
    QFETCH(bool, midRound);
    SimProcess sim({"--address", "5", "--id", "101"});
    QVERIFY(sim.ok());
    backup(sim.port(), 5, "s-5.json");
    // A device server that takes the connection and never answers: a round that lasts.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QString lines = QStringLiteral("[{'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '1-8', 'modules': {'5': {'approved': 's-5.json'}}}").arg(sim.port());
    if (midRound)
        lines += QStringLiteral(", {'name': 'quiet', 'port': 'tcp://127.0.0.1:%1', 'rates': [9600], 'addresses': '1-247', 'shared': true}").arg(silent.serverPort());
    const QString plantFile = plant("stop.json", "north", lines + "]");
    const QString store = m_dir.filePath(QStringLiteral("stop-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    Watching watch({plantFile, "--every", "1h", "--store", store});
    if (midRound) {
        // East's module read whole, the quiet line still being asked.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections() && sim.framesReceived() > 20, 60000);
        QTest::qWait(300);
        QCOMPARE(watch.rounds(), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(watch.rounds() == 1, 60000);
    }
    watch.signal(signal);
    QCOMPARE(watch.exitCode(20000), 130);
    QVERIFY2(watch.said("interrupted: the watch stops; a round it stopped short is recorded nowhere"), qPrintable(watch.err));
    QString why;
    const auto s = plant::Store::open(store, false, &why);
    QVERIFY2(s, qPrintable(why));
    QVERIFY(s->passedOver().isEmpty());
    QCOMPARE(s->rows().size(), midRound ? 0 : 1);
    QVERIFY(readTextFile(store + "/index.csv").endsWith("\r\n"));
}

QTEST_GUILESS_MAIN(tst_watch)
#include "tst_watch.moc"
