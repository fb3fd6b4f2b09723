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
    int number = 0;
    static const QRegularExpression comName(QStringLiteral("^(?:COM)?(\\d{1,3})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (s.isEmpty()) {
        number = 0;
    } else if (const auto m = comName.match(s); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        number = n >= PortMap::FirstPort && n <= PortMap::LastPort ? n : 0;
    } else if (s.contains(QLatin1String("://"))) {
        number = PortMap::networkAddress(s) ? forDevice(s) : 0; // not a network address
    } else if (s.contains(QLatin1Char('/')) && QFileInfo(s).isRelative()) {
        // A path with a slash is a device path, relative to the working folder.
        number = forDevice(QFileInfo(s).absoluteFilePath());
    } else {
        number = forDevice(s);
    }
    Facts f = of(number);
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
