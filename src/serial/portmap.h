#pragma once
// Port numbers 1..100 and the devices behind them.
// On Windows number n is COMn. Elsewhere the entries of the settings store (section "Ports",
// key "COM<n>", value a device path) and of the environment variable RV42_PORTS
// ("COM3=/dev/ttyUSB0;COM9=/tmp/ttyV0") come first, the environment winning over the store;
// then the serial ports the system reports take the free numbers from 1 upward, in natural name
// order (ttyS2 before ttyS10).
// On every system a mapped value may also be a serial device server's TCP address instead of a
// device: "tcp://192.168.1.20:4001", "tcp://[fe80::1]:4001", "tcp://rs485-gw.local:4001".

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
    // The entries of the settings store and the environment alone. Touches no device, so it is
    // cheap: for a port named by its device path, which needs no number from the system's list.
    static PortMap configured();
    // Builds the map from given parts (tests, and fromSystem itself).
    static PortMap build(const QMap<int, QString> &stored, const QString &environment,
                         const QStringList &systemDevices);

    QString deviceFor(int port) const { return m_devices.value(port); }
    const QMap<int, QString> &devices() const { return m_devices; }

    // "COM3=/dev/ttyUSB0;COM9=/tmp/ttyV0" -> {3: ..., 9: ...}; malformed entries are skipped.
    static QMap<int, QString> parseList(const QString &text);

    struct NetworkAddress
    {
        QString host; // a name, an IPv4 address, or an IPv6 address without its brackets
        quint16 port = 0;
    };
    // The host and port of "tcp://host:port" (IPv6 in brackets); nothing for anything else.
    static std::optional<NetworkAddress> networkAddress(const QString &device);

private:
    QMap<int, QString> m_devices;
};
