#include "portmap.h"

#include "serialos.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <atomic>

// Whether the text is decimal digits and nothing else: a number's text converts only up to a
// NUL, so "4001" followed by a NUL and more would read as 4001.
static bool digitsOnly(const QString &text)
{
    return !text.isEmpty()
           && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

static int portNumberOfKey(QString key)
{
    key = key.trimmed();
    if (!key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) || !digitsOnly(key.mid(3)))
        return 0;
    bool ok = false;
    const int n = key.mid(3).toInt(&ok);
    return ok && n >= PortMap::FirstPort && n <= PortMap::LastPort ? n : 0;
}

// A device path worth trying: absolute and free of control characters and of the marks of text
// that was not text. Anything else from the settings store or the environment is ignored: the
// serial layer would otherwise try to open it and leave a lock file named after it.
static bool plausibleDevice(const QString &device, QString *why = nullptr)
{
    if (device.contains(QLatin1String("://")))
        return PortMap::networkAddress(device, why).has_value();
    const QString refusal = serialos::deviceRefusal(device);
    if (why && !refusal.isEmpty())
        *why = refusal;
    return refusal.isEmpty();
}

// Natural name order: runs of digits compare by value, so ttyS2 comes before ttyS10.
static bool naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            // Both runs are measured to their ends before comparing: for ttyS2 and ttyS10 they are
            // "2" and "10", and the shorter one sorts first.
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare correctly as text. No conversion to an integer is needed, so a run of any
            // length works.
            const QString na = a.mid(i, ei - i).remove(QRegularExpression(QStringLiteral("^0+")));
            const QString nb = b.mid(j, ej - j).remove(QRegularExpression(QStringLiteral("^0+")));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    // One name has run out with no difference found, so the one with less left comes first: "tty"
    // before "tty1".
    return a.size() - i < b.size() - j;
}

std::optional<PortMap::NetworkAddress> PortMap::networkAddress(const QString &device, QString *why)
{
    const auto refuse = [why](const QString &reason) -> std::optional<NetworkAddress> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const bool gateway = device.startsWith(QLatin1String("mbtcp://"), Qt::CaseInsensitive);
    if (!gateway && !device.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive))
        return refuse(QStringLiteral("not a tcp:// or mbtcp:// address"));
    const QString rest = device.mid(gateway ? 8 : 6);
    const QString form = gateway ? QStringLiteral("mbtcp://host[:port]") : QStringLiteral("tcp://host:port");
    QString host, port;
    // A gateway's port may be left out: Modbus TCP's own, 502.
    const QString gatewayPort = QString::number(GatewayPort);
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(QStringLiteral("an IPv6 address without its closing bracket"));
        host = rest.mid(1, close - 1);
        if (gateway && close == rest.size() - 1)
            port = gatewayPort;
        else if (rest.mid(close + 1, 1) == QLatin1String(":"))
            port = rest.mid(close + 2);
        else
            return refuse(QStringLiteral("no port after the IPv6 address (%1)").arg(form));
        static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]+$"));
        if (!host.contains(QLatin1Char(':')) || !ipv6.match(host).hasMatch())
            return refuse(QStringLiteral("\"%1\" is not an IPv6 address").arg(host));
    } else {
        qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0 && gateway) {
            colon = rest.size();
            port = gatewayPort;
        } else {
            port = rest.mid(colon + 1);
        }
        if (colon < 0)
            return refuse(QStringLiteral("no port (%1)").arg(form));
        if (colon == 0)
            return refuse(QStringLiteral("no host (%1)").arg(form));
        host = rest.left(colon);
        // A host name or an IPv4 address: letters, digits, hyphens and dots.
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
        if (!name.match(host).hasMatch() || host.contains(QLatin1String("..")))
            return refuse(QStringLiteral("\"%1\" is not a host name or an IP address").arg(host));
    }
    bool ok = false;
    const uint number = digitsOnly(port) ? port.toUInt(&ok, 10) : 0;
    if (!ok || number < 1 || number > 65535)
        return refuse(QStringLiteral("the port \"%1\" is not a number from 1 to 65535").arg(port));
    return NetworkAddress{host, quint16(number), gateway};
}

QMap<int, QString> PortMap::parseList(const QString &text, QStringList *refused)
{
    QMap<int, QString> out;
    const QStringList entries = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const auto refuse = [&](const QString &why) {
            if (refused)
                refused->append(QStringLiteral("RV42_PORTS entry \"%1\" not taken: %2").arg(entry.trimmed(), why));
        };
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (entry.trimmed().isEmpty())
            continue;
        if (eq <= 0) {
            refuse(QStringLiteral("not COM<n>=device"));
            continue;
        }
        const int n = portNumberOfKey(entry.left(eq));
        const QString device = entry.mid(eq + 1).trimmed();
        QString why;
        if (!n)
            refuse(QStringLiteral("\"%1\" is not COM%2 to COM%3")
                       .arg(entry.left(eq).trimmed(), QString::number(FirstPort), QString::number(LastPort)));
        else if (!plausibleDevice(device, &why))
            refuse(why);
        else
            out.insert(n, device);
    }
    return out;
}

QStringList PortMap::refusedEntries()
{
    QStringList refused;
    QSettings settings;
    settings.beginGroup(QStringLiteral("Ports"));
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys) {
        const int n = portNumberOfKey(key);
        const QString device = settings.value(key).toString().trimmed();
        QString why;
        if (!n) {
            if (key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
                refused.append(QStringLiteral("setting Ports/%1 not taken: not COM%2 to COM%3")
                                   .arg(key, QString::number(FirstPort), QString::number(LastPort)));
        } else if (!plausibleDevice(device, &why)) {
            refused.append(QStringLiteral("setting Ports/%1 = \"%2\" not taken: %3").arg(key, device, why));
        }
    }
    settings.endGroup();
    parseList(qEnvironmentVariable("RV42_PORTS"), &refused);
    return refused;
}

PortMap PortMap::build(const QMap<int, QString> &stored, const QString &environment,
                       const QStringList &systemDevices)
{
    PortMap map;
    // The store goes in first so that the environment's inserts below overwrite it number by
    // number.
    map.m_devices = stored;
    const QMap<int, QString> fromEnv = parseList(environment);
    for (auto it = fromEnv.cbegin(); it != fromEnv.cend(); ++it)
        map.m_devices.insert(it.key(), it.value());

    QStringList rest;
    for (const QString &device : systemDevices) {
        bool taken = false;
        for (const QString &mapped : std::as_const(map.m_devices)) {
            // A mapped path may be a symlink while the system reports the real device; resolving
            // it keeps one device from getting two numbers. The direct comparison also works when
            // the path does not resolve.
            if (mapped == device || QFileInfo(mapped).canonicalFilePath() == device) {
                taken = true;
                break;
            }
        }
        if (!taken && !rest.contains(device))
            rest.append(device);
    }
    std::sort(rest.begin(), rest.end(), naturalLess);

    // `next` only moves up: with 1 and 3 mapped, three remaining devices get 2, 4 and 5. Devices
    // left over once LastPort is passed get no number.
    int next = FirstPort;
    for (const QString &device : std::as_const(rest)) {
        while (next <= LastPort && map.m_devices.contains(next))
            ++next;
        if (next > LastPort)
            break;
        map.m_devices.insert(next++, device);
    }
    return map;
}

static std::atomic<int> systemListingCount{0};

PortMap PortMap::fromSystem()
{
    ++systemListingCount;
    return build(configured().m_devices, QString(), serialos::systemDevices());
}

int PortMap::systemListings() { return systemListingCount.load(); }

QString PortMap::windowsDevicePath(const QString &device)
{
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]*)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(device);
    if (!m.hasMatch())
        return device;
    const QString name = QStringLiteral("COM") + m.captured(1);
    // The pattern bars a leading zero, so more than one digit means 10 or above: "com12" becomes
    // "\\.\COM12", while "com3" becomes plain "COM3".
    return m.captured(1).size() > 1 ? QStringLiteral("\\\\.\\") + name : name;
}

PortMap PortMap::configured()
{
    QMap<int, QString> stored;
    QSettings settings;
    settings.beginGroup(QStringLiteral("Ports"));
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys) {
        const int n = portNumberOfKey(key);
        const QString device = settings.value(key).toString().trimmed();
        if (n && plausibleDevice(device))
            stored.insert(n, device);
    }
    settings.endGroup();
    // Where the system gives every number a port of its own (COMn on Windows), the settings and
    // the environment map only the numbers they name elsewhere.
    PortMap map = build(stored, qEnvironmentVariable("RV42_PORTS"), {});
    for (int n = FirstPort; n <= LastPort; ++n)
        if (const QString device = serialos::defaultDevice(n); !device.isEmpty() && !map.m_devices.contains(n))
            map.m_devices.insert(n, device);
    return map;
}
