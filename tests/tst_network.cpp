// Modules behind serial device servers: the window and rv42ctl on tcp://host:port ports, against
// the simulator serving RTU over TCP, a scripted server that misbehaves, and a libmodbus RTU
// server behind a socat TCP bridge. Modules behind Modbus TCP gateways: the window and rv42ctl
// on mbtcp:// ports, against the simulator as a gateway and a libmodbus Modbus TCP server. All
// traffic stays on the loopback address.

#include "chartpanel.h"
#include "consolefixture.h"
#include "expertview.h"
#include "gateway.h"
#include "processes.h"
#include "registerbank.h"
#include "registers.h"
#include "rtuslave.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef RV42_WITH_MODBUS
#include "modbusserver.h"
#endif

namespace {

// A device server that answers as told: as the module, not at all, with half a reply and then
// hanging up, or with a 25 KB burst of noise.
class ScriptedServer : public QObject
{
public:
    enum Mode { Module, Silent, HalfThenClose, Burst };

    ScriptedServer()
    {
        sim::ModuleOptions o;
        o.drift = false;
        m_bank = std::make_unique<sim::RegisterBank>(o);
        m_slave = std::make_unique<sim::RtuSlave>(*m_bank);
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_server.serverPort()); }
    Mode mode = Module;
    int connections = 0;
    int requests = 0;

private:
    void serve(QTcpSocket *s)
    {
        m_pending[s] += s->readAll();
        while (m_pending[s].size() >= 8) {
            const QByteArray request = m_pending[s].left(8);
            m_pending[s].remove(0, 8);
            ++requests;
            const QByteArray reply = m_slave->handle(request).value_or(QByteArray());
            switch (mode) {
            case Module: s->write(reply); break;
            case Silent: break;
            case HalfThenClose:
                s->write(reply.left(reply.size() / 2));
                s->flush();
                s->disconnectFromHost();
                return;
            case Burst: {
                QByteArray noise(25 * 1024, '\0');
                for (int i = 0; i < noise.size(); ++i)
                    noise[i] = char((i * 37 + 11) & 0xFF);
                s->write(noise);
                break;
            }
            }
        }
    }

    QTcpServer m_server;
    std::unique_ptr<sim::RegisterBank> m_bank;
    std::unique_ptr<sim::RtuSlave> m_slave;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// A listener whose queue is full: the kernel answers no further connect, which then times out.
class FullListener
{
public:
    FullListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_fd, 0) != 0)
            return;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Fill the queue with connections nobody accepts.
        for (int i = 0; i < 4; ++i) {
            auto *s = new QTcpSocket();
            s->connectToHost(QHostAddress::LocalHost, m_port);
            s->waitForConnected(300);
            m_fillers.append(s);
        }
    }
    ~FullListener()
    {
        qDeleteAll(m_fillers);
        ::close(m_fd);
    }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QList<QTcpSocket *> m_fillers;
};

// A loopback port that nobody listens on.
QString closedAddress()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

// A host name the resolver refuses without asking any server: a label of 64 characters.
QString unknownHost() { return QStringLiteral("tcp://") + QString(64, 'a') + QStringLiteral(".test:4001"); }

// rv42ctl run to its end while this thread's event loop keeps serving in-process servers.
CtlRun ctlServing(const QStringList &args)
{
    CtlRun run;
    auto proc = startRv42ctl(args);
    QDeadlineTimer deadline(60000);
    while (proc->state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    if (proc->state() == QProcess::NotRunning && proc->exitStatus() == QProcess::NormalExit)
        run.code = proc->exitCode();
    run.out = QString::fromUtf8(proc->readAllStandardOutput());
    run.err = QString::fromUtf8(proc->readAllStandardError());
    return run;
}

void setCtlSetting(const QString &key, const QString &value)
{
    QSettings settings(ctlSettingsFile(), QSettings::IniFormat);
    settings.setValue(key, value);
}


} // namespace

class tst_network : public QObject
{
    Q_OBJECT
private slots:
    void windowOnADeviceServer();
    void ctlOnADeviceServer();
    void openFailures_data();
    void openFailures();
    void serverFaults_data();
    void serverFaults();
    void connectionDropsDuringRestore();
    void throughASocatBridge();
    void windowOnAGateway();
    void ctlOnAGateway();
    void ctlAgainstLibmodbusTcp();

private:
    QTemporaryDir m_dir;
};

void tst_network::windowOnADeviceServer()
{
    sim::ModuleOptions o = ConsoleFixture::quietModule();
    sim::Simulator module(o);
    QVERIFY2(module.startTcp("127.0.0.1", 0), qPrintable(module.errorString()));
    QTcpServer watched; // a second device server: listing must not connect to it
    QVERIFY(watched.listen(QHostAddress::LocalHost, 0));
    ConsoleFixture f(o, false);
    qputenv("RV42_PORTS", QStringLiteral("COM1=%1;COM2=tcp://127.0.0.1:%2").arg(module.portPath()).arg(watched.serverPort()).toLocal8Bit());
    f.load();
    QVERIFY(f.ui().ComboPort->findText("COM1") >= 0);
    QVERIFY(f.ui().ComboPort->findText("COM2") >= 0);
    QTest::qWait(100);
    QVERIFY(!watched.hasPendingConnections());

    QVERIFY(f.open("19200")); // the rate is the device server's: any PC setting opens
    QCOMPARE(f.monitorLines().filter("网络串口 " + module.portPath() + ": 波特率、停止位和校验由串口服务器决定").size(), 1);
    f.ui().Slaveaddr->setText("1");
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
    f.ui().bt->setCurrentIndex(6);
    f.click("Command6");
    QTRY_COMPARE_WITH_TIMEOUT(module.bank().storedLink().baudCode, quint16(6), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames().size(), 2, 5000);
    // Closed and opened again: the server takes the next connection.
    f.click("cmdClosePort");
    QVERIFY(f.open());
    f.ui().random_ID->clear();
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
    QVERIFY(f.boxes.isEmpty());
}

void tst_network::ctlOnADeviceServer()
{
    SimProcess module({"--static", "--tcp", "127.0.0.1:0", "--address", "1,5"});
    QVERIFY(module.ok());
    const QString port = module.port();
    const CtlRun get = rv42ctl({"-p", port, "get", "id", "in2.reading"});
    QCOMPARE(get.code, 0);
    QVERIFY(get.out.contains(QRegularExpression("id\\s+2571\\nin2.reading\\s+21.5\\n")));
    QCOMPARE(rv42ctl({"-p", port, "-a", "5", "set", "out1.value=1234"}).code, 0);

    const QString first = m_dir.filePath("tcp1.json"), second = m_dir.filePath("tcp2.json");
    QCOMPARE(rv42ctl({"-p", port, "backup", first}).code, 0);
    QCOMPARE(rv42ctl({"-p", port, "set", "in1.range=0~10V", "out2.source=CH4", "in7.rate=off"}).code, 0);
    QCOMPARE(rv42ctl({"-p", port, "diff", first}).code, 1);
    const CtlRun restore = rv42ctl({"-p", port, "restore", first});
    QVERIFY2(restore.code == 0, qPrintable(restore.err));
    QCOMPARE(rv42ctl({"-p", port, "backup", second}).code, 0);
    QCOMPARE(withoutBackupDate(readTextFile(second)), withoutBackupDate(readTextFile(first)));

    // The scan over a device server tries the addresses only, at the server's rate.
    const CtlRun scan = rv42ctl({"-p", port, "--addresses", "1-8", "--timeout", "40", "--csv", "scan"});
    QCOMPARE(scan.code, 0);
    QCOMPARE(scan.out.split("\r\n", Qt::SkipEmptyParts),
             (QStringList{"port,device,baud,address,id", port + "," + port + ",,1,2571", port + "," + port + ",,5,2572"}));
    // Two modules behind the server answer the broadcast at once: their replies collide.
    QVERIFY2(scan.err.contains(port + " (the server's rate): 8 addresses"), qPrintable(scan.err));
}

void tst_network::openFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("ctl");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("refused") << "refused" << "串口服务器拒绝连接" << "connection refused" << "tcp://";
    QTest::newRow("no answer in time") << "timeout" << "在连接时限内没有应答" << "within the connect time-out" << "tcp://";
    QTest::newRow("unknown host") << "host" << "找不到串口服务器的主机" << "host not found" << "tcp://";
    // A gateway's connection is made as a device server's, and fails as one.
    QTest::newRow("gateway refused") << "refused" << "串口服务器拒绝连接" << "connection refused" << "mbtcp://";
    QTest::newRow("gateway unknown host") << "host" << "找不到串口服务器的主机" << "host not found" << "mbtcp://";
}

void tst_network::openFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, window);
    QFETCH(QString, ctl);
    QFETCH(QString, scheme);
    FullListener full;
    const QString address = QString(kind == "refused" ? closedAddress() : kind == "timeout" ? full.address() : unknownHost())
                                .replace("tcp://", scheme);
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    QSettings().setValue("Ports/ConnectTimeoutMs", "500");
    setCtlSetting("Ports/ConnectTimeoutMs", "500");
    qputenv("RV42_PORTS", ("COM1=" + address).toLocal8Bit());
    f.load();
    QVERIFY(!f.open());
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY2(f.boxes[0].text.startsWith("串口打开失败: COM1\r\n"), qPrintable(f.boxes[0].text));
    QVERIFY2(f.boxes[0].text.contains(window), qPrintable(f.boxes[0].text));
    QVERIFY(f.ui().cmdOpenPort->isEnabled());

    const CtlRun run = rv42ctl({"-p", address, "get", "id"});
    QCOMPARE(run.code, 3);
    QVERIFY2(run.err.contains(ctl), qPrintable(run.err));
}

void tst_network::serverFaults_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("ctl");
    QTest::newRow("accepts and never answers") << int(ScriptedServer::Silent) << "id: no answer";
    QTest::newRow("closes in the middle of a reply") << int(ScriptedServer::HalfThenClose) << "the port went away";
    QTest::newRow("a 25 KB burst of noise") << int(ScriptedServer::Burst) << "id: bad reply";
}

// Nothing hangs, the window ends as the fault leaves it, and the next open works.
void tst_network::serverFaults()
{
    QFETCH(int, mode);
    QFETCH(QString, ctl);
    ScriptedServer server;
    server.mode = ScriptedServer::Mode(mode);
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    qputenv("RV42_PORTS", ("COM1=" + server.address()).toLocal8Bit());
    frmMain &form = f.load();
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(server.requests, 1, 5000);
    QTest::qWait(1000);
    QCOMPARE(f.ui().random_ID->text(), QString(" "));
    if (server.mode == ScriptedServer::HalfThenClose) {
        QTRY_VERIFY_WITH_TIMEOUT(form.monitorText().contains("串口已断开: COM1"), 5000);
        QVERIFY(!form.oComm->PortOpen());
        QVERIFY(f.ui().cmdOpenPort->isEnabled());
    } else {
        QVERIFY(form.oComm->PortOpen());
        // Beyond the receive buffer, dropped and counted. The port object reads 1 KB a 50 ms
        // tick, so the 20 KB buffer is full only after about a second; a loaded machine ticks late.
        if (server.mode == ScriptedServer::Burst)
            QTRY_VERIFY_WITH_TIMEOUT(form.oComm->DroppedBytes() > 0, 10000);
        f.click("cmdClosePort");
    }
    server.mode = ScriptedServer::Module;
    QVERIFY(f.open());
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);

    server.mode = ScriptedServer::Mode(mode);
    const CtlRun run = ctlServing({"-p", server.address(), "--retries", "0", "--timeout", "300", "get", "id"});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(ctl), qPrintable(run.err));
}

// A restore whose connection drops says what was written and what was not.
void tst_network::connectionDropsDuringRestore()
{
    SimProcess module({"--static", "--tcp", "127.0.0.1:0"});
    QVERIFY(module.ok());
    const QString saved = m_dir.filePath("drop.json");
    // At 1200 bit/s the gaps between frames keep the restore going for a while.
    const QStringList line{"-p", module.port(), "-b", "1200"};
    QCOMPARE(rv42ctl(line + QStringList{"backup", saved}).code, 0);
    QCOMPARE(rv42ctl(line + QStringList{"set", "in1.mode=raw", "in2.upper=5", "in3.upper=5", "in4.upper=5", "in5.upper=5",
                                        "in6.upper=5", "in7.upper=5", "in8.upper=5", "out1.upper=5", "out2.upper=5"})
                 .code,
             0);
    const qsizetype before = module.log().count("RX 01 06");
    auto restore = startRv42ctl(line + QStringList{"restore", saved});
    QTRY_VERIFY_WITH_TIMEOUT(module.log().count("RX 01 06") >= before + 2, 20000);
    module.kill();
    QVERIFY(restore->waitForFinished(20000));
    QCOMPARE(restore->exitCode(), 1);
    const QString out = QString::fromUtf8(restore->readAllStandardOutput());
    const QString err = QString::fromUtf8(restore->readAllStandardError());
    QVERIFY2(err.contains("restore stopped:"), qPrintable(err));
    QVERIFY2(out.contains("written, verified"), qPrintable(out));
    QVERIFY2(out.contains("FAILED: ") || out.contains("not tried"), qPrintable(out));
}

// The window and rv42ctl against libmodbus, the RTU line reaching it through a socat TCP bridge.
void tst_network::throughASocatBridge()
{
#ifndef RV42_WITH_MODBUS
    QSKIP("libmodbus is not installed");
#else
    if (QStandardPaths::findExecutable("socat").isEmpty())
        QSKIP("socat is not installed");
    // One bridge for one connection: socat makes the pty, then takes one TCP client.
    struct Bridge
    {
        QTemporaryDir dir;
        QProcess socat;
        QString address;
        std::unique_ptr<ModbusServer> server;
        bool start()
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const quint16 port = probe.serverPort();
            probe.close();
            const QString pty = dir.filePath("line");
            socat.start("socat", {"-d", "-d", "pty,raw,echo=0,link=" + pty,
                                  QStringLiteral("tcp-listen:%1,bind=127.0.0.1,reuseaddr").arg(port)});
            // socat says when it listens, after it has made the pty.
            QByteArray said;
            QDeadlineTimer deadline(5000);
            while (!said.contains("listening on") && !deadline.hasExpired()) {
                socat.waitForReadyRead(100);
                said += socat.readAllStandardError();
            }
            server = std::make_unique<ModbusServer>(pty);
            address = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
            return server->ok();
        }
        ~Bridge()
        {
            socat.terminate();
            socat.waitForFinished(3000);
        }
    };

    {
        Bridge bridge;
        QVERIFY(bridge.start());
        bridge.server->holding(0x21) = 2571;
        ConsoleFixture f(ConsoleFixture::quietModule(), false);
        qputenv("RV42_PORTS", ("COM1=" + bridge.address).toLocal8Bit());
        f.load();
        QVERIFY(f.open());
        f.ui().Slaveaddr->setText("1");
        f.click("Command58");
        QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
        f.ui().usart_PS->setCurrentIndex(2);
        f.click("Command60");
        QTRY_COMPARE_WITH_TIMEOUT(int(bridge.server->holding(0x23)), 2, 5000);
        QCOMPARE(bridge.server->failures(), 0);
    }
    {
        Bridge bridge;
        QVERIFY(bridge.start());
        const CtlRun set = rv42ctl({"-p", bridge.address, "set", "in3.range=4~20mA", "out2.lower=-30", "sensor-type=K"});
        QVERIFY2(set.code == 0, qPrintable(set.err));
        QCOMPARE(int(bridge.server->holding(0xCA)), 0x42);
        QCOMPARE(int(bridge.server->holding(0x231)), 0xFED4);
        QCOMPARE(int(bridge.server->holding(0xDC)), 0x10);
        QCOMPARE(bridge.server->failures(), 0);
    }
#endif
}

// The window behind a Modbus TCP gateway: its buttons and the chart speak to the modules as on a
// line, the monitor shows the RTU frames, the gateway's exception for a silent station is named,
// and a connection the gateway closed is made again for the next request.
void tst_network::windowOnAGateway()
{
    sim::ModuleOptions o = ConsoleFixture::quietModule();
    sim::Simulator line(o);
    sim::Gateway gateway(line);
    gateway.setTimeoutMs(200);
    QVERIFY2(gateway.start("127.0.0.1", 0), qPrintable(gateway.errorString()));
    const QString address = gateway.address();
    const quint16 tcpPort = quint16(address.section(':', -1).toUInt());
    ConsoleFixture f(o, false);
    qputenv("RV42_PORTS", ("COM1=" + address).toLocal8Bit());
    f.load();
    f.form().setExpertView(true);
    QVERIFY(f.open("19200")); // the gateway's line has its own rate
    QCOMPARE(f.monitorLines().filter("Modbus TCP 网关 " + address).size(), 1);
    f.ui().Slaveaddr->setText("1");
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.receivedFrames(), QStringList{frameText("01 03 02 0A 0B")}, 5000);
    QCOMPARE(f.sentFrames(), QStringList{frameText("01 03 00 21 00 01")});

    // A station the gateway cannot reach.
    f.ui().Slaveaddr->setText("9");
    f.click("Command58");
    QTRY_VERIFY_WITH_TIMEOUT(f.monitorLines().contains("异常应答: 功能码 03, 异常码 0B (网关目标设备响应失败)"), 5000);
    QCOMPARE(f.ui().random_ID->text(), QString(" "));

    // The chart reads the inputs through the gateway.
    f.ui().Slaveaddr->setText("1");
    ChartPanel *chart = expertOf(f.form())->chart();
    chart->setIntervalMs(0);
    chart->start();
    QTRY_VERIFY_WITH_TIMEOUT(chart->store().size() >= 3, 10000);
    chart->pause();
    QTRY_VERIFY_WITH_TIMEOUT(f.form().roundTripIdle(), 5000);
    QCOMPARE(chart->store().valueAt(0, 0), std::optional<double>(20.0));

    // The gateway goes and comes back on the same port: its connection is made again.
    gateway.stop();
    QVERIFY(gateway.start("127.0.0.1", tcpPort));
    QTest::qWait(100);
    f.ui().random_ID->clear();
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
    QCOMPARE(f.monitorLines().filter("Modbus TCP 网关关闭了空闲的连接，已重新连接").size(), 1);
    QVERIFY(f.form().roundTrip().oComm->PortOpen());
    QVERIFY(f.boxes.isEmpty());
}

// rv42ctl behind a gateway: get, set, backup, diff and restore as on a line; a station the
// gateway reports silent ends the command at once with the gateway's words; -v shows the MBAP
// frames; the scan asks the addresses (no broadcast) and finds the modules.
void tst_network::ctlOnAGateway()
{
    SimProcess module({"--static", "--modbus-tcp", "127.0.0.1:0", "--address", "1,5", "--gateway-timeout", "150"});
    QVERIFY(module.ok());
    const QString port = module.port();
    const CtlRun get = rv42ctl({"-p", port, "get", "id", "in2.reading"});
    QCOMPARE(get.code, 0);
    QVERIFY2(get.out.contains(QRegularExpression("id\\s+2571\\nin2.reading\\s+21.5\\n")), qPrintable(get.out));
    QCOMPARE(rv42ctl({"-p", port, "-a", "5", "set", "out1.value=1234"}).code, 0);
    QVERIFY(rv42ctl({"-p", port, "-a", "5", "get", "out1.value"}).out.contains(QRegularExpression("out1.value\\s+1234")));

    const QString first = m_dir.filePath("gw1.json"), second = m_dir.filePath("gw2.json");
    QCOMPARE(rv42ctl({"-p", port, "backup", first}).code, 0);
    QCOMPARE(rv42ctl({"-p", port, "set", "in1.range=0~10V", "out2.source=CH4", "in7.rate=off"}).code, 0);
    QCOMPARE(rv42ctl({"-p", port, "diff", first}).code, 1);
    const CtlRun restore = rv42ctl({"-p", port, "restore", first});
    QVERIFY2(restore.code == 0, qPrintable(restore.err));
    QCOMPARE(rv42ctl({"-p", port, "backup", second}).code, 0);
    QCOMPARE(withoutBackupDate(readTextFile(second)), withoutBackupDate(readTextFile(first)));

    // A silent station: the gateway's 0B after its 150 ms, no retries and no wait of our own.
    QElapsedTimer clock;
    clock.start();
    const CtlRun silent = rv42ctl({"-p", port, "-a", "9", "get", "id"});
    QCOMPARE(silent.code, 1);
    QVERIFY2(silent.err.contains("exception 0b (gateway target device failed to respond)", Qt::CaseInsensitive),
             qPrintable(silent.err));
    QVERIFY2(clock.elapsed() < 1500, "a station the gateway reported silent was waited for");
    QCOMPARE(module.log().count("MBAP-IN "), module.log().count("MBAP-OUT ")); // one try, one answer

    const CtlRun verbose = rv42ctl({"-p", port, "-v", "get", "id"});
    // The MBAP frame as it went out, then the RTU frame the module sees; the reply likewise.
    QVERIFY2(verbose.err.contains(QRegularExpression("mbap send: [0-9A-F]{2} [0-9A-F]{2} 00 00 00 06 01 03 00 21 00 01\\n"
                                                     "send: 01 03 00 21 00 01 [0-9A-F]{2} [0-9A-F]{2}\\n"
                                                     "mbap recv: [0-9A-F]{2} [0-9A-F]{2} 00 00 00 05 01 03 02 0A 0B\\n"
                                                     "recv: 01 03 02 0A 0B ")),
             qPrintable(verbose.err));

    // No broadcast: a gateway answers none; every address is asked, the silent ones in its time,
    // once, whatever --rates says, and the progress says so.
    const qsizetype before = module.log().count("MBAP-IN ");
    const CtlRun scan = rv42ctl({"-p", port, "--addresses", "1-8", "--rates", "9600,19200", "--csv", "scan"});
    QCOMPARE(scan.code, 0);
    QCOMPARE(scan.out.split("\r\n", Qt::SkipEmptyParts),
             (QStringList{"port,device,baud,address,id", port + "," + port + ",,1,2571", port + "," + port + ",,5,2572"}));
    QVERIFY2(scan.err.contains(port + " (the gateway's line): 8 addresses"), qPrintable(scan.err));
    QVERIFY2(scan.err.contains("scanning 1 port, every address through the gateway: about "), qPrintable(scan.err));
    QVERIFY2(scan.err.contains(port + ": --rates does not apply: a gateway runs its line at its own rate"), qPrintable(scan.err));
    QVERIFY2(!scan.err.contains("broadcast"), qPrintable(scan.err));
    QCOMPARE(module.log().count("MBAP-IN ") - before, 8);
    QVERIFY(!module.log().contains("MBAP-IN 00 01 00 00 00 06 00 03"));
}

// rv42ctl against a Modbus TCP server nobody here wrote, with the registers the libmodbus RTU
// peer holds (all 0: codes the window's lists lack): get, backup, diff and restore.
void tst_network::ctlAgainstLibmodbusTcp()
{
#ifndef RV42_WITH_MODBUS
    QSKIP("libmodbus is not installed");
#else
    ModbusTcpServer server;
    QVERIFY(server.ok());
    const QString port = server.address();
    const CtlRun get = rv42ctl({"-p", port, "get", "id", "in1.range"});
    QVERIFY2(get.code == 0, qPrintable(get.err));
    QVERIFY2(get.out.contains(QRegularExpression("id\\s+0\\nin1.range\\s+unknown code 0\\n")), qPrintable(get.out));
    const QString saved = m_dir.filePath("libmodbus-tcp.json");
    const CtlRun backup = rv42ctl({"-p", port, "backup", saved});
    QVERIFY2(backup.code == 0, qPrintable(backup.err));
    QCOMPARE(rv42ctl({"-p", port, "diff", saved}).code, 0);
    // The module changes between two clients; diff sees it, restore writes it back.
    QCOMPARE(rv42ctl({"-p", port, "set", "in2.upper=50", "out1.value=777"}).code, 0);
    QCOMPARE(int(server.holding(module::regs::OutputValue)), 777);
    QCOMPARE(rv42ctl({"-p", port, "diff", saved}).code, 1);
    const CtlRun restore = rv42ctl({"-p", port, "restore", saved});
    QVERIFY2(restore.code == 0, qPrintable(restore.err));
    QCOMPARE(int(server.holding(module::regs::OutputValue)), 0);
    QCOMPARE(rv42ctl({"-p", port, "diff", saved}).code, 0);
#endif
}

QTEST_MAIN(tst_network)
#include "tst_network.moc"
