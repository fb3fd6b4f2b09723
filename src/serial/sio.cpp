#include "sio.h"

#include "global.h"
#include "portmap.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QSerialPort>
#include <QSettings>
#include <QTcpSocket>

#include <algorithm>
#include <map>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

struct OpenPort
{
    // One of the two: a serial device, or a serial device server's TCP connection.
    std::unique_ptr<QSerialPort> serial;
    std::unique_ptr<QTcpSocket> tcp;
    bool pty = false;
    bool gone = false; // the device failed under us; reads report SIO_NODEVICE from then on
    unsigned long writeTimeoutMs = 500;
    qint32 tcpBaud = 9600; // the rate set for timing; the device server holds the line's own

    QIODevice &io() { return serial ? static_cast<QIODevice &>(*serial) : static_cast<QIODevice &>(*tcp); }
};

constexpr int DefaultConnectTimeoutMs = 3000;

// How long a connect to a device server may take: the setting Ports/ConnectTimeoutMs.
int connectTimeoutMs()
{
    bool ok = false;
    const int ms = QSettings().value(QStringLiteral("Ports/ConnectTimeoutMs")).toString().toInt(&ok);
    return ok && ms > 0 && ms <= 60000 ? ms : DefaultConnectTimeoutMs;
}

// Ports may be used from several threads (a scan of several lines runs one thread each), one
// thread a port. The registries below are guarded by this lock; an OpenPort itself belongs to the
// thread that uses its port. Recursive: Qt may call back into find() from inside a guarded call.
QRecursiveMutex &registryLock()
{
    static QRecursiveMutex lock;
    return lock;
}

std::map<int, OpenPort> &openPorts()
{
    static std::map<int, OpenPort> ports;
    return ports;
}

std::map<int, SioOpenError> &openErrors()
{
    static std::map<int, SioOpenError> errors;
    return errors;
}

void setOpenError(int port, SioOpenError error)
{
    QMutexLocker locker(&registryLock());
    openErrors()[port] = error;
}

int batchDepth = 0;
std::unique_ptr<PortMap> batchMap;

// Devices named by path (sio_portForDevice), numbered from 101.
constexpr int FirstDevicePort = PortMap::LastPort + 1;
QStringList &namedDevices()
{
    static QStringList devices;
    return devices;
}

QString deviceOf(int port)
{
    QMutexLocker locker(&registryLock());
    if (port >= FirstDevicePort && port < FirstDevicePort + namedDevices().size())
        return namedDevices().at(port - FirstDevicePort);
    if (port < PortMap::FirstPort || port > PortMap::LastPort)
        return {};
    if (batchDepth > 0) {
        if (!batchMap)
            batchMap = std::make_unique<PortMap>(PortMap::fromSystem());
        return batchMap->deviceFor(port);
    }
    return PortMap::fromSystem().deviceFor(port);
}

OpenPort *find(int port)
{
    QMutexLocker locker(&registryLock());
    auto it = openPorts().find(port);
    return it == openPorts().end() ? nullptr : &it->second;
}

// Pseudo-terminals (socat links, TCP bridges, the simulator) have no modem lines and the kernel
// drops parity on them; settings they cannot hold are accepted there and nowhere else.
bool isPtyDevice(const QString &device)
{
#ifdef Q_OS_LINUX
    const QString real = QFileInfo(device).canonicalFilePath();
    if (real.startsWith(QLatin1String("/dev/pts/")))
        return true;
    struct stat st {};
    if (!real.isEmpty() && ::stat(QFile::encodeName(real).constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const unsigned major = ::major(st.st_rdev);
        return major >= 136 && major <= 143; // Unix98 pty slaves
    }
    return false;
#else
    Q_UNUSED(device);
    return false;
#endif
}

SioOpenError classify(QSerialPort::SerialPortError error, const QString &device)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return SioOpenError::NotFound;
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
        // Qt reports a lock held by another program and a device we may not open alike.
        if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0)
            return SioOpenError::InUse;
#endif
        return SioOpenError::NoPermission;
    default:
        return SioOpenError::Other;
    }
}

bool isFatal(QSerialPort::SerialPortError e)
{
    return e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError
        || e == QSerialPort::ReadError;
}

bool portGone(const OpenPort &p)
{
    if (p.tcp)
        return p.gone || p.tcp->state() != QAbstractSocket::ConnectedState;
    return p.gone || isFatal(p.serial->error()) || !p.serial->isOpen();
}

SioOpenError classifyConnect(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return SioOpenError::HostNotFound;
    case QAbstractSocket::ConnectionRefusedError:
        return SioOpenError::Refused;
    case QAbstractSocket::SocketTimeoutError:
        return SioOpenError::ConnectTimeout;
    default:
        return SioOpenError::Other;
    }
}

// Connects to a serial device server; the bytes of the line pass unchanged both ways.
int openNetwork(int port, const PortMap::NetworkAddress &address)
{
    auto tcp = std::make_unique<QTcpSocket>();
    tcp->connectToHost(address.host, address.port);
    if (!tcp->waitForConnected(connectTimeoutMs())) {
        setOpenError(port, classifyConnect(tcp->error()));
        tcp->abort();
        return SIO_OPENFAIL;
    }
    // Frames are short and every one waits for an answer: no batching of small writes.
    tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QTcpSocket *raw = tcp.get();
    const auto lost = [port, raw] {
        OpenPort *p = find(port);
        if (p && p->tcp.get() == raw)
            p->gone = true;
    };
    QObject::connect(raw, &QTcpSocket::disconnected, raw, lost);
    QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [lost](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::SocketTimeoutError)
            lost();
    });
    OpenPort entry;
    entry.tcp = std::move(tcp);
    QMutexLocker locker(&registryLock());
    openPorts()[port] = std::move(entry);
    return SIO_OK;
}

} // namespace

SioBatch::SioBatch()
{
    QMutexLocker locker(&registryLock());
    ++batchDepth;
}
SioBatch::~SioBatch()
{
    QMutexLocker locker(&registryLock());
    if (--batchDepth == 0)
        batchMap.reset();
}

int sio_open(int port)
{
    setOpenError(port, SioOpenError::None);
    if (find(port))
        return SIO_OPENFAIL; // already open here: a second open of one device fails, as elsewhere
    const QString device = deviceOf(port);
    if (device.isEmpty()) {
        setOpenError(port, SioOpenError::NotFound);
        return SIO_BADPORT;
    }
    if (const auto address = PortMap::networkAddress(device))
        return openNetwork(port, *address);
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(device);
    if (!serial->open(QIODevice::ReadWrite)) {
        setOpenError(port, classify(serial->error(), device));
        return SIO_OPENFAIL;
    }
    // Bytes that reached the device before it was opened belong to nobody.
    serial->clear(QSerialPort::Input);
    serial->readAll();
    // A vanished device (adapter unplugged, pty peer closed) makes Qt report read errors over
    // and over from its notifier; close the device at once, outside that notifier, so that no
    // loop spins until the next poll notices.
    QSerialPort *raw = serial.get();
    QObject::connect(raw, &QSerialPort::errorOccurred, raw, [port, raw](QSerialPort::SerialPortError e) {
        if (!isFatal(e))
            return;
        OpenPort *p = find(port);
        if (!p || p->serial.get() != raw || p->gone)
            return;
        p->gone = true;
        QMetaObject::invokeMethod(raw, [raw] { raw->close(); }, Qt::QueuedConnection);
    });
    OpenPort entry;
    entry.pty = isPtyDevice(device);
    entry.serial = std::move(serial);
    QMutexLocker locker(&registryLock());
    openPorts()[port] = std::move(entry);
    return SIO_OK;
}

int sio_close(int port)
{
    OpenPort *p = find(port);
    if (!p)
        return SIO_BADPORT;
    if (p->tcp)
        p->tcp->abort();
    else
        p->serial->close();
    std::map<int, OpenPort>::node_type closed;
    {
        QMutexLocker locker(&registryLock());
        closed = openPorts().extract(port);
    }
    return SIO_OK; // `closed` goes away here, outside the lock
}

int sio_ioctl(int port, int baudCode, int mode)
{
    OpenPort *p = find(port);
    if (!p)
        return SIO_BADPORT;
    const qint32 rate = Global::RateOfCode(baudCode);
    if (rate <= 0)
        return SIO_BADPARM;
    if (p->tcp) {
        // The device server holds the line settings; the rate still times our waits.
        p->tcpBaud = rate;
        return SIO_OK;
    }
    QSerialPort &s = *p->serial;
    if (!s.setBaudRate(rate) || !s.setDataBits(QSerialPort::Data8))
        return SIO_BADPARM;
    const int parityBits = mode & 0x38;
    const QSerialPort::Parity parity = parityBits == 0x08 ? QSerialPort::OddParity
        : parityBits == 0x18                              ? QSerialPort::EvenParity
                                                          : QSerialPort::NoParity;
    if (parityBits != 0 && parityBits != 0x08 && parityBits != 0x18)
        return SIO_BADPARM;
    if (!s.setParity(parity) && !p->pty)
        return SIO_BADPARM;
    if (!s.setStopBits((mode & 0x04) ? QSerialPort::TwoStop : QSerialPort::OneStop))
        return SIO_BADPARM;
    if ((mode & 0x03) != 0x03)
        return SIO_BADPARM; // only 8 data bits are used
    s.clearError();
    return SIO_OK;
}

int sio_flowctrl(int port, int mode)
{
    OpenPort *p = find(port);
    if (!p)
        return SIO_BADPORT;
    if (p->tcp)
        return SIO_OK;
    const QSerialPort::FlowControl flow = (mode & 0x03) ? QSerialPort::HardwareControl
        : (mode & 0x0C)                                 ? QSerialPort::SoftwareControl
                                                        : QSerialPort::NoFlowControl;
    if (!p->serial->setFlowControl(flow) && !p->pty)
        return SIO_BADPARM;
    p->serial->clearError();
    return SIO_OK;
}

static int setModemLine(int port, int mode, bool dtr)
{
    OpenPort *p = find(port);
    if (!p)
        return SIO_BADPORT;
    if (p->tcp)
        return SIO_OK; // a device server has no modem lines to set
    const bool ok = dtr ? p->serial->setDataTerminalReady(mode != 0)
                        : p->serial->setRequestToSend(mode != 0);
    // A pty has no modem lines.
    if (!ok && !p->pty)
        return SIO_BADPARM;
    p->serial->clearError();
    return SIO_OK;
}

int sio_DTR(int port, int mode) { return setModemLine(port, mode, true); }
int sio_RTS(int port, int mode) { return setModemLine(port, mode, false); }

long sio_getbaud(int port)
{
    OpenPort *p = find(port);
    if (!p)
        return long(SIO_BADPORT);
    return p->tcp ? long(p->tcpBaud) : long(p->serial->baudRate());
}

int sio_SetWriteTimeouts(int port, unsigned long timeoutMs)
{
    OpenPort *p = find(port);
    if (!p)
        return SIO_BADPORT;
    p->writeTimeoutMs = timeoutMs;
    return SIO_OK;
}

int sio_GetWriteTimeouts(int port, unsigned long *timeoutMs)
{
    OpenPort *p = find(port);
    if (!p || !timeoutMs)
        return SIO_BADPORT;
    *timeoutMs = p->writeTimeoutMs;
    return SIO_OK;
}

int sio_write(int port, const char *buf, int len)
{
    OpenPort *p = find(port);
    if (!p || len < 0 || (len > 0 && !buf))
        return SIO_BADPORT;
    QIODevice &s = p->io();
    if (p->gone)
        return SIO_NODEVICE;
    if (s.write(buf, len) != len)
        return portGone(*p) ? SIO_NODEVICE : SIO_BADPARM;
    const QDeadlineTimer deadline(qint64(p->writeTimeoutMs));
    while (s.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !s.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    if (s.bytesToWrite() > 0) {
        // Whatever did not go out in time is dropped, not sent late into the next request.
        if (p->serial)
            p->serial->clear(QSerialPort::Output);
        return portGone(*p) ? SIO_NODEVICE : SIO_WRITETIMEOUT;
    }
    if (p->tcp && portGone(*p))
        return SIO_NODEVICE;
    return len;
}

int sio_read(int port, char *buf, int len)
{
    OpenPort *p = find(port);
    if (!p || len < 0 || (len > 0 && !buf))
        return SIO_BADPORT;
    const qint64 n = p->io().read(buf, len);
    if (n > 0)
        return int(n); // what arrived before a connection dropped is still read
    if (p->gone)
        return SIO_NODEVICE;
    return portGone(*p) ? SIO_NODEVICE : 0;
}

int sio_waitRead(int port, int timeoutMs)
{
    OpenPort *p = find(port);
    if (!p)
        return SIO_BADPORT;
    QIODevice &s = p->io();
    if (s.bytesAvailable() > 0)
        return 1;
    if (p->gone)
        return SIO_NODEVICE;
    if (s.waitForReadyRead(std::max(0, timeoutMs)))
        return 1;
    if (s.bytesAvailable() > 0)
        return 1;
    if (portGone(*p)) {
        p->gone = true;
        return SIO_NODEVICE;
    }
    if (p->serial)
        p->serial->clearError(); // the time-out itself
    return 0;
}

QIODevice *sio_stream(int port)
{
    OpenPort *p = find(port);
    return p ? &p->io() : nullptr;
}

int sio_portForDevice(const QString &device)
{
    if (device.isEmpty())
        return 0;
    // A mapped device keeps its number; the system's own ports are not walked for it.
    const PortMap map = PortMap::configured();
    for (auto it = map.devices().cbegin(); it != map.devices().cend(); ++it)
        if (it.value() == device)
            return it.key();
    QMutexLocker locker(&registryLock());
    QStringList &named = namedDevices();
    qsizetype at = named.indexOf(device);
    if (at < 0) {
        named.append(device);
        at = named.size() - 1;
    }
    return FirstDevicePort + int(at);
}

SioOpenError sio_openError(int port)
{
    QMutexLocker locker(&registryLock());
    auto it = openErrors().find(port);
    return it == openErrors().end() ? SioOpenError::None : it->second;
}

QString sio_device(int port) { return deviceOf(port); }

bool sio_isPty(int port)
{
    OpenPort *p = find(port);
    return p ? p->pty : isPtyDevice(deviceOf(port));
}

bool sio_isNetwork(int port)
{
    OpenPort *p = find(port);
    return p ? bool(p->tcp) : PortMap::networkAddress(deviceOf(port)).has_value();
}
