#include "portmap.h"

#include <QtTest>

using Devices = QMap<int, QString>;

class tst_portmap : public QObject
{
    Q_OBJECT
private slots:
    void build_data();
    void build();
    void networkAddress_data();
    void networkAddress();
};

void tst_portmap::build_data()
{
    QTest::addColumn<Devices>("stored");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<Devices>("expected");

    QTest::newRow("system ports in natural order from 1")
        << Devices{} << QString()
        << QStringList{"/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyS2", "/dev/ttyACM0"}
        << Devices{{1, "/dev/ttyACM0"}, {2, "/dev/ttyS2"}, {3, "/dev/ttyS10"}, {4, "/dev/ttyUSB0"}};
    QTest::newRow("mapped numbers first, system ports fill the gaps")
        << Devices{{2, "/dev/ttyUSB7"}} << QStringLiteral("COM1=/tmp/ttyV0;COM9=/tmp/ttyV1")
        << QStringList{"/dev/ttyS0", "/dev/ttyS1"}
        << Devices{{1, "/tmp/ttyV0"}, {2, "/dev/ttyUSB7"}, {3, "/dev/ttyS0"}, {4, "/dev/ttyS1"}, {9, "/tmp/ttyV1"}};
    QTest::newRow("environment wins over the store")
        << Devices{{3, "/dev/ttyUSB0"}} << QStringLiteral("COM3=/tmp/ttyV0")
        << QStringList{} << Devices{{3, "/tmp/ttyV0"}};
    QTest::newRow("a mapped system device is not listed twice")
        << Devices{} << QStringLiteral("COM5=/dev/ttyUSB0") << QStringList{"/dev/ttyUSB0"}
        << Devices{{5, "/dev/ttyUSB0"}};
    QTest::newRow("malformed entries skipped")
        << Devices{} << QStringLiteral("COM0=/a;COM101=/b;XYZ=/c;COM4=;COM7;com8 = /tmp/x ;;")
        << QStringList{} << Devices{{8, "/tmp/x"}};
    QTest::newRow("device servers by address")
        << Devices{{2, "tcp://10.0.0.7:4001"}} << QStringLiteral("COM5=tcp://192.168.1.20:4001;COM6=tcp://[fe80::1]:4002;COM7=tcp://gw-3.local:4003;COM8=tcp://bad host:1")
        << QStringList{"/dev/ttyS0"}
        << Devices{{1, "/dev/ttyS0"}, {2, "tcp://10.0.0.7:4001"}, {5, "tcp://192.168.1.20:4001"}, {6, "tcp://[fe80::1]:4002"}, {7, "tcp://gw-3.local:4003"}};
}

void tst_portmap::networkAddress_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("host"); // empty: not an address
    QTest::addColumn<int>("port");
    QTest::newRow("IPv4") << "tcp://192.168.1.20:4001" << "192.168.1.20" << 4001;
    QTest::newRow("IPv6 in brackets") << "tcp://[::1]:5020" << "::1" << 5020;
    QTest::newRow("host name") << "tcp://rs485-gw.plant.local:65535" << "rs485-gw.plant.local" << 65535;
    QTest::newRow("upper-case scheme") << "TCP://gw:1" << "gw" << 1;
    QTest::newRow("a device path") << "/dev/ttyUSB0" << "" << 0;
    QTest::newRow("no port") << "tcp://gw" << "" << 0;
    QTest::newRow("port 0") << "tcp://gw:0" << "" << 0;
    QTest::newRow("port beyond 65535") << "tcp://gw:65536" << "" << 0;
    QTest::newRow("port with a sign") << "tcp://gw:+80" << "" << 0;
    QTest::newRow("IPv6 without brackets") << "tcp://::1:5020" << "" << 0;
    QTest::newRow("bracket not closed") << "tcp://[::1:5020" << "" << 0;
    QTest::newRow("empty host") << "tcp://:5020" << "" << 0;
    QTest::newRow("a path after it") << "tcp://gw:5020/x" << "" << 0;
    QTest::newRow("spaces") << "tcp://g w:5020" << "" << 0;
    QTest::newRow("empty label") << "tcp://a..b:5020" << "" << 0;
}

void tst_portmap::networkAddress()
{
    QFETCH(QString, device);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto a = PortMap::networkAddress(device);
    QCOMPARE(a.has_value(), !host.isEmpty());
    if (a) {
        QCOMPARE(a->host, host);
        QCOMPARE(int(a->port), port);
    }
}

void tst_portmap::build()
{
    QFETCH(Devices, stored);
    QFETCH(QString, environment);
    QFETCH(QStringList, system);
    QFETCH(Devices, expected);
    QCOMPARE(PortMap::build(stored, environment, system).devices(), expected);
}

QTEST_APPLESS_MAIN(tst_portmap)
#include "tst_portmap.moc"
