/*
 * Checks how port numbers, device paths and network addresses are turned into devices, mostly with
 * tables of rows fed to PortMap and port::fromText. The numbered list is built from the stored
 * map, the text of RV42_PORTS and the system's ports, and what it refuses is compared word for
 * word with the reason given. Address parsing and the Windows device names are checked on their
 * own, as plain text in and out. The last test goes from a port's text to its facts and watches
 * the listing counter, which must not move. Tests that set RV42_PORTS unset it before their first
 * comparison, because a failed one returns at once and would leave it to later tests.
 */
#include "portfacts.h"
#include "portmap.h"

#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

using Devices = QMap<int, QString>;

// Qt Test pairs the slots by name: X_data fills the table, then X runs once for each row and
// fetches the columns by the names given there. A column renamed in one place must be renamed in
// the other.
class tst_portmap : public QObject
{
    Q_OBJECT
private slots:
    void build_data();
    void build();
    void networkAddress_data();
    void networkAddress();
    void refusedEntries_data();
    void refusedEntries();
    void refusedSettings();
    void windowsDevicePath_data();
    void windowsDevicePath();
    void fromText_data();
    void fromText();
};

void tst_portmap::build_data()
{
    QTest::addColumn<Devices>("stored");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<Devices>("expected");

    // Device paths are Linux's: on Windows a number is COMn unless mapped to another COM port or
    // a network address.
#ifndef Q_OS_WIN
    QTest::newRow("system ports in natural order from 1")
        << Devices{} << QString()
        << QStringList{"/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyS2", "/dev/ttyACM0"}
        << Devices{{1, "/dev/ttyACM0"}, {2, "/dev/ttyS2"}, {3, "/dev/ttyS10"}, {4, "/dev/ttyUSB0"}};
    // The store holds 2 and the environment 1 and 9, so the system's ports get the lowest numbers
    // left: ttyS0 becomes 3 and ttyS1 becomes 4.
    QTest::newRow("mapped numbers first, system ports fill the gaps")
        << Devices{{2, "/dev/ttyUSB7"}} << QStringLiteral("COM1=/tmp/ttyV0;COM9=/tmp/ttyV1")
        << QStringList{"/dev/ttyS0", "/dev/ttyS1"}
        << Devices{{1, "/tmp/ttyV0"}, {2, "/dev/ttyUSB7"}, {3, "/dev/ttyS0"}, {4, "/dev/ttyS1"}, {9, "/tmp/ttyV1"}};
    QTest::newRow("environment wins over the store")
        << Devices{{3, "/dev/ttyUSB0"}} << QStringLiteral("COM3=/tmp/ttyV0")
        << QStringList{} << Devices{{3, "/tmp/ttyV0"}};
    // ttyUSB0 already has number 5, so it must not take the free number 1 as well.
    QTest::newRow("a mapped system device is not listed twice")
        << Devices{} << QStringLiteral("COM5=/dev/ttyUSB0") << QStringList{"/dev/ttyUSB0"}
        << Devices{{5, "/dev/ttyUSB0"}};
    // Refused in turn: 0 and 101 lie outside 1 to 100, XYZ is no COM name, COM4 has an empty
    // device and COM7 has no '='. The entry for com8 is kept, as case and the blanks around key
    // and device don't matter.
    QTest::newRow("malformed entries skipped")
        << Devices{} << QStringLiteral("COM0=/a;COM101=/b;XYZ=/c;COM4=;COM7;com8 = /tmp/x ;;")
        << QStringList{} << Devices{{8, "/tmp/x"}};
#else
    // COM3 is dropped for its path, while COM4 keeps its device in the case it was typed, "com7".
    QTest::newRow("another COM port; paths are not Windows' devices")
        << Devices{{2, "COM12"}} << QStringLiteral("COM3=/dev/ttyUSB0;COM4=com7")
        << QStringList{} << Devices{{2, "COM12"}, {4, "com7"}};
#endif
    // COM5 is dropped because its colon has no port after it; leaving out the colon too, as COM3
    // does, is allowed. The upper-case scheme is accepted and the device text stays as written.
    QTest::newRow("gateways by address")
        << Devices{} << QStringLiteral("COM3=mbtcp://10.0.0.8;COM4=mbtcp://[fe80::2]:1502;COM5=mbtcp://gw:;COM6=MBTCP://plc-gw")
        << QStringList{} << Devices{{3, "mbtcp://10.0.0.8"}, {4, "mbtcp://[fe80::2]:1502"}, {6, "MBTCP://plc-gw"}};
    // The space in COM8's host makes it no address, so that entry is dropped.
    QTest::newRow("device servers by address")
        << Devices{{2, "tcp://10.0.0.7:4001"}} << QStringLiteral("COM5=tcp://192.168.1.20:4001;COM6=tcp://[fe80::1]:4002;COM7=tcp://gw-3.local:4003;COM8=tcp://bad host:1")
        << QStringList{"COM1"}
        << Devices{{1, "COM1"}, {2, "tcp://10.0.0.7:4001"}, {5, "tcp://192.168.1.20:4001"}, {6, "tcp://[fe80::1]:4002"}, {7, "tcp://gw-3.local:4003"}};
}

void tst_portmap::networkAddress_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("host"); // empty: not an address
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("gateway");
    QTest::newRow("IPv4") << "tcp://192.168.1.20:4001" << "192.168.1.20" << 4001 << false;
    QTest::newRow("IPv6 in brackets") << "tcp://[::1]:5020" << "::1" << 5020 << false;
    QTest::newRow("host name") << "tcp://rs485-gw.plant.local:65535" << "rs485-gw.plant.local" << 65535 << false;
    QTest::newRow("upper-case scheme") << "TCP://gw:1" << "gw" << 1 << false;
    // Only mbtcp has a port to fall back on, 502; a tcp address without a port is refused.
    QTest::newRow("gateway, default port") << "mbtcp://192.168.1.30" << "192.168.1.30" << 502 << true;
    QTest::newRow("gateway, own port") << "mbtcp://plc-gw.local:1502" << "plc-gw.local" << 1502 << true;
    QTest::newRow("gateway, IPv6 default port") << "mbtcp://[fe80::2]" << "fe80::2" << 502 << true;
    QTest::newRow("gateway, IPv6 and port") << "mbtcp://[::1]:5020" << "::1" << 5020 << true;
    QTest::newRow("gateway, empty port") << "mbtcp://gw:" << "" << 0 << false;
    QTest::newRow("gateway, no host") << "mbtcp://" << "" << 0 << false;
    QTest::newRow("gateway, IPv6 without brackets") << "mbtcp://::1" << "" << 0 << false;
    QTest::newRow("device server needs its port") << "tcp://[::1]" << "" << 0 << false;
    QTest::newRow("a device path") << "/dev/ttyUSB0" << "" << 0 << false;
    QTest::newRow("no port") << "tcp://gw" << "" << 0 << false;
    QTest::newRow("port 0") << "tcp://gw:0" << "" << 0 << false;
    QTest::newRow("port beyond 65535") << "tcp://gw:65536" << "" << 0 << false;
    QTest::newRow("port with a sign") << "tcp://gw:+80" << "" << 0 << false;
    // Without brackets nothing tells the colons of the address from the one before the port.
    QTest::newRow("IPv6 without brackets") << "tcp://::1:5020" << "" << 0 << false;
    QTest::newRow("bracket not closed") << "tcp://[::1:5020" << "" << 0 << false;
    QTest::newRow("empty host") << "tcp://:5020" << "" << 0 << false;
    QTest::newRow("a path after it") << "tcp://gw:5020/x" << "" << 0 << false;
    QTest::newRow("spaces") << "tcp://g w:5020" << "" << 0 << false;
    QTest::newRow("empty label") << "tcp://a..b:5020" << "" << 0 << false;
    // The port is read as decimal: 04001 gives 4001, not the 2049 it would be in octal.
    QTest::newRow("leading zeros") << "tcp://gw:04001" << "gw" << 4001 << false;
    // A number's text converts only up to a NUL: the port must be digits to its end.
    QTest::newRow("a NUL and more after the port") << QString("tcp://gw:4001") + QChar(0) + "junk" << "" << 0 << false;
    QTest::newRow("a space after the port") << "tcp://gw:4001 " << "" << 0 << false;
    QTest::newRow("a space before the port") << "tcp://gw: 4001" << "" << 0 << false;
}

void tst_portmap::networkAddress()
{
    QFETCH(QString, device);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, gateway);
    const auto a = PortMap::networkAddress(device);
    // An empty host in the row means that the address must be refused; the row's port and gateway
    // are then not compared.
    QCOMPARE(a.has_value(), !host.isEmpty());
    if (a) {
        QCOMPARE(a->host, host);
        QCOMPARE(int(a->port), port);
        QCOMPARE(a->gateway, gateway);
    }
}

// An entry of RV42_PORTS that is not taken is named with the reason, never dropped silently.
void tst_portmap::refusedEntries_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QStringList>("refused");
    // COM8 is missing from the refusals because a gateway may leave out its port.
    QTest::newRow("a port beyond 65535") << "COM7=mbtcp://127.0.0.1:70000;COM8=mbtcp://127.0.0.1"
        << QStringList{"RV42_PORTS entry \"COM7=mbtcp://127.0.0.1:70000\" not taken: the port \"70000\" is not a number from 1 to 65535"};
    QTest::newRow("a device server without its port") << "COM5=tcp://gw"
        << QStringList{"RV42_PORTS entry \"COM5=tcp://gw\" not taken: no port (tcp://host:port)"};
    QTest::newRow("a number beyond the list, no '='")
        << "COM0=/dev/ttyS0;COM3"
        << QStringList{"RV42_PORTS entry \"COM0=/dev/ttyS0\" not taken: \"COM0\" is not COM1 to COM100",
                       "RV42_PORTS entry \"COM3\" not taken: not COM<n>=device"};
#ifndef Q_OS_WIN
    QTest::newRow("a relative path") << "COM2=ttyUSB0"
        << QStringList{"RV42_PORTS entry \"COM2=ttyUSB0\" not taken: not an absolute device path, tcp://host:port or mbtcp://host[:port]"};
#endif
    // The empty entries left by ";;" are skipped without a refusal.
    QTest::newRow("all taken") << "COM1=mbtcp://[::1]:1502;;" << QStringList{};
    // The entry's own text is quoted as it stands: its "%1" is no place for the message's numbers.
    QTest::newRow("a placeholder in the key") << "COM%1=/dev/ttyUSB0"
        << QStringList{"RV42_PORTS entry \"COM%1=/dev/ttyUSB0\" not taken: \"COM%1\" is not COM1 to COM100"};
    // The NUL is added as a QChar because a C string literal would end at it. The key must not
    // pass as COM3, and the message must carry the text beyond the NUL.
    QTest::newRow("a NUL after the key's number") << QString("COM3") + QChar(0) + "x=/dev/ttyUSB0"
        << QStringList{QString("RV42_PORTS entry \"COM3") + QChar(0) + "x=/dev/ttyUSB0\" not taken: \"COM3" + QChar(0)
                       + "x\" is not COM1 to COM100"};
}

void tst_portmap::refusedEntries()
{
    QFETCH(QString, environment);
    QFETCH(QStringList, refused);
    QStringList got;
    // The second argument collects the refusals in the order of the entries; the map that was
    // parsed is not looked at here.
    PortMap::parseList(environment, &got);
    QCOMPARE(got, refused);
}

// The settings store's keys are quoted as they stand too, and RV42_PORTS's beside them.
void tst_portmap::refusedSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    // The default QSettings constructor finds its store by these two names, so they must be set
    // before it runs. They keep the test's entries apart from the program's own.
    QCoreApplication::setOrganizationName("rv42-tst-portmap");
    QCoreApplication::setApplicationName("rv42-tst-portmap");
    QSettings settings;
    // Clears what an earlier run may have left if it ended before its own clear; such entries
    // would show up as further refusals.
    settings.clear();
    settings.setValue("Ports/COM%1", "/dev/ttyUSB0");
    settings.setValue("Ports/COM200", "/dev/ttyUSB1");
    settings.sync();
    qputenv("RV42_PORTS", "COM%2=/dev/ttyUSB2");
    const QStringList refused = PortMap::refusedEntries();
    qunsetenv("RV42_PORTS");
    settings.clear();
    // The settings' refusals come first, then those of RV42_PORTS. A key such as COM%1 would be
    // garbled if it were put into a message before a later arg() call.
    QCOMPARE(refused, (QStringList{"setting Ports/COM%1 not taken: not COM1 to COM100",
                                   "setting Ports/COM200 not taken: not COM1 to COM100",
                                   "RV42_PORTS entry \"COM%2=/dev/ttyUSB2\" not taken: \"COM%2\" is not COM1 to COM100"}));
}

void tst_portmap::build()
{
    // The alias is needed here: the comma in QMap<int, QString> would split the macro's argument
    // in two.
    QFETCH(Devices, stored);
    QFETCH(QString, environment);
    QFETCH(QStringList, system);
    QFETCH(Devices, expected);
    // All three sources are passed in, so the result doesn't depend on the machine's ports.
    // Comparing whole maps also catches an entry too many.
    QCOMPARE(PortMap::build(stored, environment, system).devices(), expected);
}

void tst_portmap::windowsDevicePath_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("path");
    QTest::newRow("COM1") << "COM1" << "COM1";
    QTest::newRow("COM9") << "COM9" << "COM9";
    // In the C++ literal each backslash is doubled; the path itself is \\.\COM10.
    QTest::newRow("COM10: device namespace") << "COM10" << "\\\\.\\COM10";
    // The name is also put in upper case when it gets the prefix.
    QTest::newRow("COM100, lower case") << "com100" << "\\\\.\\COM100";
    // From here on the rows are not COM names in range, and such text must come back unchanged.
    QTest::newRow("a device server") << "tcp://gw:4001" << "tcp://gw:4001";
    QTest::newRow("not a COM name") << "COM0" << "COM0";
    QTest::newRow("trailing text") << "COM12x" << "COM12x";
}

// Windows opens COM10 and up only by their device-namespace names.
void tst_portmap::windowsDevicePath()
{
    QFETCH(QString, device);
    QFETCH(QString, path);
    QCOMPARE(PortMap::windowsDevicePath(device), path);
}

// A port's text becomes its facts once: a number through the configured map, a device path or a
// network address as the device itself. None of these needs the system's ports listed.
void tst_portmap::fromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<int>("number"); // -1: a number of this process's own, beyond the map's
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("link");
    // The link kinds travel through the table as int, and the test converts the result the same
    // way.
    const int serial = int(port::Link::Serial);
#ifndef Q_OS_WIN
    QTest::newRow("a mapped number") << "COM3" << "COM3=/tmp/rv42-ttyV3" << 3 << "/tmp/rv42-ttyV3" << serial;
    QTest::newRow("a mapped number as a bare number") << "3" << "COM3=/tmp/rv42-ttyV3" << 3 << "/tmp/rv42-ttyV3" << serial;
    // The map is also searched by device, so a path it holds gets its number, 3, rather than one
    // beyond the list.
    QTest::newRow("a path the map has") << "/tmp/rv42-ttyV3" << "COM3=/tmp/rv42-ttyV3" << 3 << "/tmp/rv42-ttyV3" << serial;
    QTest::newRow("a path the map has not") << "/tmp/rv42-ttyV9" << "" << -1 << "/tmp/rv42-ttyV9" << serial;
    QTest::newRow("a relative path, from the working folder")
        << "rv42-dev/ttyX" << "" << -1 << QDir::current().absoluteFilePath("rv42-dev/ttyX") << serial;
    QTest::newRow("a mapped gateway") << "COM4" << "COM4=mbtcp://10.0.0.8" << 4 << "mbtcp://10.0.0.8"
                                      << int(port::Link::Gateway);
#endif
    QTest::newRow("a device server's address, not made a path")
        << "tcp://127.0.0.1:4001" << "" << -1 << "tcp://127.0.0.1:4001" << int(port::Link::DeviceServer);
    // Text that names no port gives number 0, an empty device and the serial link, as in the two
    // rows after it.
    QTest::newRow("an address without its port") << "tcp://127.0.0.1" << "" << 0 << "" << serial;
    QTest::newRow("beyond the list") << "COM101" << "" << 0 << "" << serial;
    QTest::newRow("nothing") << "  " << "" << 0 << "" << serial;
}

void tst_portmap::fromText()
{
    QFETCH(QString, text);
    QFETCH(QString, environment);
    QFETCH(int, number);
    QFETCH(QString, device);
    QFETCH(int, link);
    // No settings file of the user's counts.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("RV42_PORTS", environment.toLocal8Bit());
    // The counter runs on through the process, so only its change across the call counts.
    const int listings = PortMap::systemListings();
    const port::Facts f = port::fromText(text);
    qunsetenv("RV42_PORTS");
    // The text is kept exactly as given, even when it is only blanks.
    QCOMPARE(f.text, text);
    // The number given to an unmapped device isn't fixed, only that it lies above LastPort and so
    // can't clash with a mapped one.
    if (number < 0)
        QVERIFY2(f.number > PortMap::LastPort, qPrintable(QString::number(f.number)));
    else
        QCOMPARE(f.number, number);
    QCOMPARE(f.device, device);
    QCOMPARE(int(f.link), link);
    QCOMPARE(PortMap::systemListings(), listings);
}

// No application object is created; the names set in refusedSettings are static and don't need
// one.
QTEST_APPLESS_MAIN(tst_portmap)
#include "tst_portmap.moc"
