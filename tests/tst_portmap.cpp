#include "portmap.h"

#include <QtTest>

using Devices = QMap<int, QString>;

class tst_portmap : public QObject
{
    Q_OBJECT
private slots:
    void build_data();
    void build();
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
