#include "sio.h"

#include "global.h"
#include "mbap.h"
#include "portmap.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QSerialPort>
#include <QSettings>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

// A Modbus TCP gateway's side of a TCP port: requests leave wrapped in MBAP, replies are judged
// against the request that awaits them and handed up as RTU frames.
struct Gateway
{
    PortMap::NetworkAddress address;
    quint16 transaction = 0; // of the last request
    quint8 unit = 0;         // the station the last request went to
    bool awaiting = false;   // a request is out and its reply not yet taken
    bool closed = false;     // the gateway closed the connection; the next request opens it again
    bool reconnected = false;
    QByteArray in;      // bytes from the gateway not yet judged
    QByteArray replies; // replies taken, as RTU, for sio_read
    SioGatewayCounts counts;
};

struct OpenPort
{
    // One of the two: a serial device, or a TCP connection (a serial device server's, or a
    // Modbus TCP gateway's with `gateway` set).
    std::unique_ptr<QSerialPort> serial;
    std::unique_ptr<QTcpSocket> tcp;
    std::unique_ptr<Gateway> gateway;
    bool pty = false;
    bool gone = false; // the device failed under us; reads report SIO_NODEVICE from then on
    unsigned long writeTimeoutMs = 500;
    qint32 tcpBaud = 9600; // the rate set for timing; the device server holds the line's own
    SioTrace trace;
    echo::Known echoKnown = echo::Known::Unknown;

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

std::map<int, QString> &openErrorTexts()
{
    static std::map<int, QString> texts;
    return texts;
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
#ifdef Q_OS_WIN
        // Windows opens a COM port for one program at a time and answers any other with
        // "access denied".
        Q_UNUSED(device);
        return SioOpenError::InUse;
#endif
#ifdef Q_OS_UNIX
        // Qt reports a lock held by another program and a device we may not open alike.
        if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0)
            return SioOpenError::InUse;
#endif
        return SioOpenError::NoPermission;
    default:
        return SioOpenError::DeviceError;
    }
}

bool isFatal(QSerialPort::SerialPortError e)
{
    return e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError
        || e == QSerialPort::ReadError;
}

bool portGone(const OpenPort &p)
{
    if (p.gateway) // a gateway that closed its connection is reached again at the next request
        return p.gone;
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
        return SioOpenError::DeviceError;
    }
}

// A connection to a device server or a gateway, or why there is none.
std::unique_ptr<QTcpSocket> connectTo(const PortMap::NetworkAddress &address, SioOpenError *why, QString *text = nullptr)
{
    auto tcp = std::make_unique<QTcpSocket>();
    tcp->connectToHost(address.host, address.port);
    if (!tcp->waitForConnected(connectTimeoutMs())) {
        *why = classifyConnect(tcp->error());
        if (text)
            *text = tcp->errorString();
        tcp->abort();
        return nullptr;
    }
    // Frames are short and every one waits for an answer: no batching of small writes.
    tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return tcp;
}

// A connection that ends is a device gone. A gateway's is connected to again at the next request,
// since gateways close connections that stay idle; only a reply awaited on it is lost with it.
void watchConnection(int port, QTcpSocket *raw)
{
    const auto lost = [port, raw] {
        OpenPort *p = find(port);
        if (!p || p->tcp.get() != raw)
            return;
        if (p->gateway)
            p->gateway->closed = true;
        else
            p->gone = true;
    };
    QObject::connect(raw, &QTcpSocket::disconnected, raw, lost);
    QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [lost](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::SocketTimeoutError)
            lost();
    });
}

// Connects to a serial device server (the bytes of the line pass unchanged both ways) or to a
// Modbus TCP gateway.
int openNetwork(int port, const PortMap::NetworkAddress &address)
{
    SioOpenError why = SioOpenError::None;
    QString text;
    auto tcp = connectTo(address, &why, &text);
    if (!tcp) {
        setOpenError(port, why);
        QMutexLocker locker(&registryLock());
        openErrorTexts()[port] = text;
        return SIO_OPENFAIL;
    }
    watchConnection(port, tcp.get());
    OpenPort entry;
    entry.tcp = std::move(tcp);
    if (address.gateway) {
        entry.gateway = std::make_unique<Gateway>();
        entry.gateway->address = address;
    }
    QMutexLocker locker(&registryLock());
    openPorts()[port] = std::move(entry);
    return SIO_OK;
}

void trace(OpenPort &p, SioTraceKind kind, const QByteArray &bytes, const QString &note = {})
{
    if (p.trace)
        p.trace(kind, bytes, note);
}

void countDrop(OpenPort &p, mbap::Drop why, const QByteArray &frame)
{
    SioGatewayCounts &c = p.gateway->counts;
    switch (why) {
    case mbap::Drop::OtherTransaction: ++c.otherTransaction; break;
    case mbap::Drop::OtherUnit: ++c.otherUnit; break;
    case mbap::Drop::BadLength: ++c.badLength; break;
    case mbap::Drop::BadProtocol: ++c.badProtocol; break;
    case mbap::Drop::Cut: ++c.cut; break;
    }
    trace(p, SioTraceKind::GatewayDropped, frame, mbap::dropText(why));
}

// Judges what the gateway sent: the reply that answers the request awaiting one goes to
// `replies`, everything else is dropped and counted.
void takeFromGateway(OpenPort &p)
{
    Gateway &g = *p.gateway;
    const QByteArray arrived = p.tcp->readAll();
    if (!arrived.isEmpty()) {
        g.in.append(arrived);
        // A peer that sends without end is not a gateway; what it sent is judged a frame at a time.
        if (g.in.size() > 16 * mbap::MaxFrameLength) {
            countDrop(p, mbap::Drop::BadLength, g.in);
            g.in.clear();
        }
    }
    for (;;) {
        const mbap::Taken t = mbap::takeFrame(g.in, g.transaction, g.unit);
        if (t.kind == mbap::Taken::Incomplete)
            return;
        if (t.kind == mbap::Taken::Dropped || !g.awaiting) {
            countDrop(p, t.kind == mbap::Taken::Dropped ? t.why : mbap::Drop::OtherTransaction, t.frame);
            continue;
        }
        trace(p, SioTraceKind::GatewayReceived, t.frame);
        g.awaiting = false;
        g.replies.append(t.rtu);
    }
}

// Sends an RTU request to the gateway as MBAP, connecting again first when the gateway closed the
// idle connection.
int writeToGateway(int port, OpenPort &p, const char *buf, int len)
{
    Gateway &g = *p.gateway;
    const QByteArray rtu(buf, len);
    const auto frame = mbap::wrapRequest(quint16(g.transaction + 1), rtu);
    if (!frame)
        return SIO_BADPARM; // not a whole RTU frame: nothing a gateway could carry
    // A program without an event loop learns of a closed connection only by looking.
    if (p.tcp->state() == QAbstractSocket::ConnectedState && !g.closed)
        p.tcp->waitForReadyRead(0);
    takeFromGateway(p);
    if (!g.in.isEmpty()) {
        // The rest of a frame that never came whole answers nothing from now on.
        countDrop(p, mbap::Drop::Cut, g.in);
        g.in.clear();
    }
    if (g.closed || p.tcp->state() != QAbstractSocket::ConnectedState) {
        SioOpenError why = SioOpenError::None;
        auto tcp = connectTo(g.address, &why);
        if (!tcp) {
            p.gone = true;
            return SIO_NODEVICE;
        }
        // The old connection may be the sender of the signal that led here.
        p.tcp->disconnect();
        p.tcp->abort();
        p.tcp.release()->deleteLater();
        p.tcp = std::move(tcp);
        watchConnection(port, p.tcp.get());
        g.closed = false;
        g.reconnected = true;
        trace(p, SioTraceKind::Reconnected, {});
    }
    g.transaction = quint16(g.transaction + 1);
    g.unit = quint8(rtu.at(0));
    g.awaiting = true;
    trace(p, SioTraceKind::GatewaySent, *frame);
    if (p.tcp->write(*frame) != frame->size())
        return SIO_NODEVICE;
    return len;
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
#ifdef Q_OS_WIN
    serial->setPortName(PortMap::windowsDevicePath(device));
#else
    serial->setPortName(device);
#endif
    if (!serial->open(QIODevice::ReadWrite)) {
        setOpenError(port, classify(serial->error(), device));
        QMutexLocker locker(&registryLock());
        openErrorTexts()[port] = serial->errorString();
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
    // A pty has no modem lines. Nor have some virtual ports on Windows (a pty behind Wine's COM
    // port, some null-modem emulators), which Windows cannot tell apart from real ones: there
    // only a device that went away fails.
#ifdef Q_OS_WIN
    const bool noModemLines = !isFatal(p->serial->error());
#else
    const bool noModemLines = p->pty;
#endif
    if (!ok && !noModemLines)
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
    if (p->gone)
        return SIO_NODEVICE;
    if (p->gateway) {
        const int written = writeToGateway(port, *p, buf, len);
        if (written != len)
            return written;
    } else if (p->io().write(buf, len) != len) {
        return portGone(*p) ? SIO_NODEVICE : SIO_BADPARM;
    }
    QIODevice &s = p->io();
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
    if (p->gateway) {
        takeFromGateway(*p);
        QByteArray &replies = p->gateway->replies;
        const int n = int(std::min<qsizetype>(len, replies.size()));
        if (n > 0) {
            std::copy_n(replies.constData(), n, buf);
            replies.remove(0, n);
            return n;
        }
        return portGone(*p) ? SIO_NODEVICE : 0;
    }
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
    if (p->gateway) {
        // Bytes of the connection count once they make a reply.
        const QDeadlineTimer deadline(std::max(0, timeoutMs));
        for (;;) {
            takeFromGateway(*p);
            if (!p->gateway->replies.isEmpty())
                return 1;
            // The connection went while its reply was awaited: that reply will never come.
            if (portGone(*p) || (p->gateway->closed && p->gateway->awaiting))
                return SIO_NODEVICE;
            if (p->gateway->closed)
                break;
            // Looked at once even with no time left: what has arrived is taken in then.
            if (!p->tcp->waitForReadyRead(int(std::max<qint64>(0, deadline.remainingTime()))) && deadline.hasExpired())
                break;
        }
        takeFromGateway(*p);
        if (!p->gateway->replies.isEmpty())
            return 1;
        return portGone(*p) ? SIO_NODEVICE : 0;
    }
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

namespace {
std::atomic<echo::Mode> echoMode{echo::Mode::Auto};
}

void sio_setEchoMode(echo::Mode mode) { echoMode = mode; }

echo::Mode sio_echoMode() { return echoMode; }

echo::Known sio_echoKnown(int port)
{
    OpenPort *p = find(port);
    return p ? p->echoKnown : echo::Known::Unknown;
}

void sio_setEchoKnown(int port, echo::Known known)
{
    if (OpenPort *p = find(port))
        p->echoKnown = known;
}

QString sio_openErrorText(int port)
{
    QMutexLocker locker(&registryLock());
    auto it = openErrorTexts().find(port);
    return it == openErrorTexts().end() ? QString() : it->second;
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

bool sio_isGateway(int port)
{
    OpenPort *p = find(port);
    if (p)
        return bool(p->gateway);
    const auto address = PortMap::networkAddress(deviceOf(port));
    return address && address->gateway;
}

void sio_setTrace(int port, SioTrace trace)
{
    if (OpenPort *p = find(port))
        p->trace = std::move(trace);
}

SioGatewayCounts sio_gatewayCounts(int port)
{
    OpenPort *p = find(port);
    return p && p->gateway ? p->gateway->counts : SioGatewayCounts{};
}

bool sio_takeReconnected(int port)
{
    OpenPort *p = find(port);
    if (!p || !p->gateway)
        return false;
    return std::exchange(p->gateway->reconnected, false);
}
