#pragma once
// Port numbers 1..100 and the devices behind them.
// On Windows number n is COMn, unless the settings store or RV42_PORTS map it to a device
// server or another COM port; the window lists the numbers that open. Elsewhere the entries of the settings store (section "Ports",
// key "COM<n>", value a device path) and of the environment variable RV42_PORTS
// ("COM3=/dev/ttyUSB0;COM9=/tmp/ttyV0") come first, the environment winning over the store;
// then the serial ports the system reports take the free numbers from 1 upward, in natural name
// order (ttyS2 before ttyS10).
// On every system a mapped value may also be a network address instead of a device: a serial
// device server's ("tcp://192.168.1.20:4001", "tcp://[fe80::1]:4001", "tcp://rs485-gw.local:4001"),
// which passes the RTU frames unchanged, or a Modbus TCP gateway's ("mbtcp://192.168.1.30",
// "mbtcp://[fe80::1]:1502"; port 502 by default), which speaks MBAP and picks the RTU station by
// the unit identifier.

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class PortMap
{
public:
    static constexpr int FirstPort = 1;
    static constexpr int LastPort = 100;

    // Builds the map from the settings store, the environment and the system's ports.
    static PortMap fromSystem();
    // How often this process has listed the system's serial ports (fromSystem): a listing can
    // take long, and a command looks a port up once (tests and benchmarks read it).
    static int systemListings();
    // The entries of the settings store and the environment alone. Touches no device, so it is
    // cheap: for a port named by its device path, which needs no number from the system's list.
    static PortMap configured();
    // Builds the map from given parts (tests, and fromSystem itself).
    static PortMap build(const QMap<int, QString> &stored, const QString &environment,
                         const QStringList &systemDevices);

    QString deviceFor(int port) const { return m_devices.value(port); }
    const QMap<int, QString> &devices() const { return m_devices; }

    // "COM3=/dev/ttyUSB0;COM9=/tmp/ttyV0" -> {3: ..., 9: ...}; malformed entries are skipped, and
    // named in `refused` with the reason, one sentence each.
    static QMap<int, QString> parseList(const QString &text, QStringList *refused = nullptr);
    // The entries of the settings store ([Ports]) and of RV42_PORTS that the map does not take,
    // each as a sentence that names it and says why ("RV42_PORTS entry \"COM7=mbtcp://h:70000\"
    // not taken: the port \"70000\" is not a number from 1 to 65535").
    static QStringList refusedEntries();

    struct NetworkAddress
    {
        QString host; // a name, an IPv4 address, or an IPv6 address without its brackets
        quint16 port = 0;
        bool gateway = false; // mbtcp://: a Modbus TCP gateway; tcp://: a serial device server
    };
    static constexpr quint16 GatewayPort = 502;
    // The host and port of "tcp://host:port" or "mbtcp://host[:port]" (IPv6 in brackets);
    // nothing for anything else, and then `why` says what is wrong with it.
    static std::optional<NetworkAddress> networkAddress(const QString &device, QString *why = nullptr);

    // The name Windows opens a COM port by: "COM1" to "COM9" as they stand, "\\.\COM10" and up
    // (the device namespace; plain names from COM10 up are files). Other text is returned as
    // it stands.
    static QString windowsDevicePath(const QString &device);

private:
    QMap<int, QString> m_devices;
};
