#include "portfacts.h"

#include "portmap.h"
#include "portprobe.h"
#include "serialos.h"

#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

namespace port {

namespace {

QMutex &factsLock()
{
    static QMutex lock;
    return lock;
}

int batchDepth = 0;
std::unique_ptr<PortMap> batchMap;

// Devices named by path (forDevice), numbered from 101.
constexpr int FirstDevicePort = PortMap::LastPort + 1;
QStringList &namedDevices()
{
    static QStringList devices;
    return devices;
}

} // namespace

MapBatch::MapBatch()
{
    QMutexLocker locker(&factsLock());
    ++batchDepth;
}

MapBatch::~MapBatch()
{
    QMutexLocker locker(&factsLock());
    if (--batchDepth == 0)
        batchMap.reset();
}

QString deviceOf(int number)
{
    QMutexLocker locker(&factsLock());
    if (number >= FirstDevicePort && number < FirstDevicePort + namedDevices().size())
        return namedDevices().at(number - FirstDevicePort);
    if (number < PortMap::FirstPort || number > PortMap::LastPort)
        return {};
    if (batchDepth > 0) {
        if (!batchMap)
            batchMap = std::make_unique<PortMap>(PortMap::fromSystem());
        return batchMap->deviceFor(number);
    }
    locker.unlock();
    // The system's ports take only the numbers the settings store and RV42_PORTS leave free, so
    // a configured number needs no listing of them.
    if (const QString device = PortMap::configured().deviceFor(number); !device.isEmpty())
        return device;
    return PortMap::fromSystem().deviceFor(number);
}

Link linkOf(int number)
{
    const auto address = PortMap::networkAddress(deviceOf(number));
    return !address ? Link::Serial : address->gateway ? Link::Gateway : Link::DeviceServer;
}

bool isNetwork(int number) { return linkOf(number) != Link::Serial; }

bool isGateway(int number) { return linkOf(number) == Link::Gateway; }

bool isPty(int number) { return serialos::isPtyDevice(deviceOf(number)); }

Facts of(int number)
{
    Facts f;
    f.number = number;
    f.text = number >= PortMap::FirstPort && number <= PortMap::LastPort ? QStringLiteral("COM%1").arg(number)
                                                                         : deviceOf(number);
    if (number != 0) {
        f.device = deviceOf(number);
        const auto address = PortMap::networkAddress(f.device);
        f.link = !address ? Link::Serial : address->gateway ? Link::Gateway : Link::DeviceServer;
    }
    return f;
}

Facts fromText(const QString &text)
{
    const QString s = text.trimmed();
    static const QRegularExpression comName(QStringLiteral("^(?:COM)?(\\d{1,3})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    Facts f;
    if (s.isEmpty()) {
        // names no port
    } else if (const auto m = comName.match(s); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n >= PortMap::FirstPort && n <= PortMap::LastPort)
            f = of(n);
    } else {
        // A device path or a network address is the device itself: a mapped one keeps the map's
        // number, any other gets one of this process's own. A path with a slash is relative to
        // the working folder.
        const bool network = s.contains(QLatin1String("://"));
        const auto address = network ? PortMap::networkAddress(s) : std::nullopt;
        if (!network || address) {
            f.device = !network && s.contains(QLatin1Char('/')) && QFileInfo(s).isRelative() ? QFileInfo(s).absoluteFilePath()
                                                                                            : s;
            f.number = forDevice(f.device);
            f.link = !address ? Link::Serial : address->gateway ? Link::Gateway : Link::DeviceServer;
        }
    }
    f.text = text;
    return f;
}

int forDevice(const QString &device)
{
    if (device.isEmpty())
        return 0;
    // A mapped device keeps its number; the system's own ports are not walked for it.
    const PortMap map = PortMap::configured();
    for (auto it = map.devices().cbegin(); it != map.devices().cend(); ++it)
        if (it.value() == device)
            return it.key();
    QMutexLocker locker(&factsLock());
    QStringList &named = namedDevices();
    qsizetype at = named.indexOf(device);
    if (at < 0) {
        named.append(device);
        at = named.size() - 1;
    }
    return FirstDevicePort + int(at);
}

QVector<int> mapped()
{
    const MapBatch batch;
    QVector<int> numbers;
    for (int n = PortMap::FirstPort; n <= PortMap::LastPort; ++n)
        if (!deviceOf(n).isEmpty())
            numbers.append(n);
    return numbers;
}

QVector<int> openable(int ownOpen, QVector<int> *noAnswer)
{
    PortProbe probe;
    probe.start(ownOpen);
    probe.wait(PortProbe::TimeLimitMs);
    if (noAnswer)
        *noAnswer = probe.numbers(PortProbe::NoAnswer);
    return probe.numbers(PortProbe::Opens);
}

} // namespace port
