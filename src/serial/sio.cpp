#include "sio.h"

#include "global.h"
#include "mbap.h"
#include "portmap.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSettings>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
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
    // Direction control of the line: the driver's RS-485 mode, or RTS turned around each write
    // here (rtsLine false: the device has no RTS, only the wait after a write is kept).
    bool rs485 = false;
    bool rtsToggle = false;
    bool rtsLine = true;
#ifdef Q_OS_LINUX
    std::optional<serial_rs485> rs485Before; // the driver's RS-485 settings as we found them
#endif
    SioOpenNote note;
    // The thread that opened the port: the only one that may use or close it. Its Qt objects
    // live there, and a close from elsewhere would free them under a read in progress.
    std::thread::id owner = std::this_thread::get_id();

    bool directionControl() const { return rs485 || rtsToggle; }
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

// The port as the calling thread sees it: open only for the thread that opened it. To any
// other thread it is not open, and no call of its can reach it.
OpenPort *find(int port)
{
    QMutexLocker locker(&registryLock());
    auto it = openPorts().find(port);
    return it == openPorts().end() || it->second.owner != std::this_thread::get_id() ? nullptr : &it->second;
}

// Whether any thread has the port open.
bool openAnywhere(int port)
{
    QMutexLocker locker(&registryLock());
    return openPorts().count(port) != 0;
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

#ifdef Q_OS_UNIX
// Where Qt keeps the lock file of a device: the first lock folder that holds it or may take it,
// the device's name without /dev/ and with its slashes as underscores ("LCK..pts_3").
QString lockFileOf(const QString &device)
{
    static const char *const folders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                          "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"};
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *folder : folders) {
        const QString path = QString::fromLatin1(folder) + QLatin1String("/LCK..") + name;
        const QFileInfo dir(QString::fromLatin1(folder));
        if (dir.isReadable() && (QFile::exists(path) || dir.isWritable()))
            return path;
    }
    return {};
}
#endif

// Whether a running program holds the device's lock file. Qt takes a lock file older than 30 s
// for a stale one even while its owner lives, removes it and opens the device under the owner
// (as root, or on a pseudo-terminal, nothing else stops it): a port held for a minute would be
// shared by two programs. So a lock whose owner still runs (the same program, where the lock
// says which) is honoured here whatever its age; one of a program that has ended is Qt's to
// clear.
bool heldByAnotherProgram(const QString &device)
{
#ifdef Q_OS_UNIX
    QFile lock(lockFileOf(device));
    if (lock.fileName().isEmpty() || !lock.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = lock.read(4096).split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid == qint64(::getpid()))
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false; // its owner has ended
#ifdef Q_OS_LINUX
    // A number given again to another program since: Qt's lock names the program that took it.
    const QString program = QFileInfo(QString::fromLocal8Bit(lines.value(1).trimmed())).fileName();
    const QString running = QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()).fileName();
    if (!program.isEmpty() && !running.isEmpty() && program != running)
        return false;
#endif
    return true;
#else
    Q_UNUSED(device);
    return false;
#endif
}

// Takes the device for this program alone, where the system can say so: on Unix an exclusive
// lock on the open device, which every program of ours asks for and the system drops with the
// last descriptor, whatever the path it was opened by (a symlink, /dev/pts/N) and however the
// program ended. False when another holds it. (Windows opens a COM port for one program anyway.)
bool holdDevice(QSerialPort &serial)
{
#ifdef Q_OS_UNIX
    return ::flock(int(serial.handle()), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
#else
    Q_UNUSED(serial);
    return true;
#endif
}

bool isFatal(QSerialPort::SerialPortError e)
{
    return e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError
        || e == QSerialPort::ReadError;
}

// A pty has no modem lines. Nor have some virtual ports on Windows (a pty behind Wine's COM
// port, some null-modem emulators), which Windows cannot tell apart from real ones: there only a
// device that went away fails.
bool lacksModemLines(const OpenPort &p)
{
#ifdef Q_OS_WIN
    return !isFatal(p.serial->error());
#else
    return p.pty;
#endif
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

SioLineControl &lineControlSet()
{
    static SioLineControl control;
    return control;
}

// The system's words for the error of the last call that failed (errno, or GetLastError on
// Windows), or for `error` when given.
QString systemErrorText(int error = -1)
{
    return qt_error_string(error);
}

// Puts the driver into RS-485 mode: RTS up while it sends, down after. False, with the system's
// reason in `why`, when it will not.
bool setRs485(OpenPort &p, const SioLineControl &control, QString *why)
{
#ifdef Q_OS_LINUX
    const int fd = int(p.serial->handle());
    serial_rs485 before {};
    const bool known = ::ioctl(fd, TIOCGRS485, &before) == 0;
    serial_rs485 rs {};
    rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs.delay_rts_before_send = __u32(control.delayBeforeMs);
    rs.delay_rts_after_send = __u32(control.delayAfterMs);
    if (::ioctl(fd, TIOCSRS485, &rs) != 0) {
        *why = systemErrorText(errno);
        return false;
    }
    // The driver answers with what it took: a driver without the mode may clear the flag.
    if (!(rs.flags & SER_RS485_ENABLED)) {
        *why = QStringLiteral("the driver left it off");
        if (known)
            ::ioctl(fd, TIOCSRS485, &before);
        return false;
    }
    if (known)
        p.rs485Before = before;
    p.note.delayBeforeMs = int(rs.delay_rts_before_send);
    p.note.delayAfterMs = int(rs.delay_rts_after_send);
#elif defined(Q_OS_WIN)
    const HANDLE handle = p.serial->handle();
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        *why = systemErrorText();
        return false;
    }
    // The driver raises RTS while bytes go out and drops it once they are gone; it has no delays.
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    if (!SetCommState(handle, &dcb)) {
        *why = systemErrorText();
        return false;
    }
    p.note.rs485DelaysDropped = control.delayBeforeMs > 0 || control.delayAfterMs > 0;
#else
    Q_UNUSED(p);
    Q_UNUSED(control);
    *why = QStringLiteral("not available on this system");
    return false;
#endif
    p.rs485 = true;
    p.note.rs485 = true;
    return true;
}

// Puts the driver's RS-485 settings back as they were before we set ours.
void restoreRs485(OpenPort &p)
{
#ifdef Q_OS_LINUX
    if (p.rs485Before && p.serial->isOpen())
        ::ioctl(int(p.serial->handle()), TIOCSRS485, &*p.rs485Before);
#else
    Q_UNUSED(p);
#endif
}

// Asks a USB adapter's driver to hand over received bytes at once. Without it an adapter with a
// latency timer holds a reply shorter than its USB packet until the timer (often 16 ms) runs out.
void askLowLatency(OpenPort &p, const QString &device)
{
#ifdef Q_OS_LINUX
    if (p.pty)
        return;
    const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    const QString sysfs = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(name)).canonicalFilePath();
    if (!sio_isUsbSerial(name, sysfs))
        return;
    const int fd = int(p.serial->handle());
    serial_struct ss {};
    const int readError = ::ioctl(fd, TIOCGSERIAL, &ss) == 0 ? 0 : errno;
    const bool wasOn = readError == 0 && (ss.flags & ASYNC_LOW_LATENCY);
    int writeError = 0;
    bool keptOn = false;
    if (readError == 0 && !wasOn) {
        ss.flags |= ASYNC_LOW_LATENCY;
        writeError = ::ioctl(fd, TIOCSSERIAL, &ss) == 0 ? 0 : errno;
        serial_struct after {};
        keptOn = writeError == 0 && ::ioctl(fd, TIOCGSERIAL, &after) == 0 && (after.flags & ASYNC_LOW_LATENCY);
    }
    p.note.lowLatency = sio_lowLatencyOutcome(readError, wasOn, writeError, keptOn, &p.note.lowLatencyWhy);
#else
    Q_UNUSED(p);
    Q_UNUSED(device);
#endif
}

// Puts the line control asked for on a serial device just opened. On a refusal returns why, with
// the system's words in `why`; the caller closes the device again.
SioOpenError applyLineControl(OpenPort &p, const QString &device, const SioLineControl &control, QString *why)
{
    if (control.rs485) {
        if (!setRs485(p, control, why))
            return SioOpenError::Rs485Refused;
    } else if (control.rtsToggle) {
        p.rtsToggle = true;
        p.note.rtsToggle = true;
        // RTS rests low: the converter listens until a request goes out.
        if (!p.serial->setRequestToSend(false)) {
            const QString text = p.serial->errorString();
            const bool none = lacksModemLines(p);
            p.serial->clearError();
            if (!none) {
                *why = text;
                return SioOpenError::RtsRefused;
            }
            p.rtsLine = false;
            p.note.noRtsLine = true;
        }
    }
    if (control.lowLatency)
        askLowLatency(p, device);
    return SioOpenError::None;
}

void setRts(OpenPort &p, bool on)
{
    if (!p.rtsLine)
        return;
    p.serial->setRequestToSend(on);
    if (!isFatal(p.serial->error()))
        p.serial->clearError();
}

// Waits until the last bit of what was written has left the PC: the driver says when it can
// (tcdrain), else the bytes' time on the wire, counted from when the write began.
void waitUntilSent(OpenPort &p, int len, const QElapsedTimer &since)
{
    QSerialPort &s = *p.serial;
#ifdef Q_OS_UNIX
    if (::tcdrain(int(s.handle())) == 0)
        return;
#endif
    const qint32 rate = s.baudRate();
    if (rate <= 0)
        return;
    const int bits = 1 + int(s.dataBits()) + (s.parity() == QSerialPort::NoParity ? 0 : 1)
        + (s.stopBits() == QSerialPort::TwoStop ? 2 : 1);
    const qint64 wireUs = (qint64(len) * bits * 1000000 + rate - 1) / rate;
    const qint64 leftUs = wireUs - since.nsecsElapsed() / 1000;
    if (leftUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(leftUs));
}

// Opens a port; with `lineControl` a serial device gets the line control set for the process.
int openPort(int port, bool lineControl)
{
    setOpenError(port, SioOpenError::None);
    if (openAnywhere(port))
        return SIO_OPENFAIL; // already open here: a second open of one device fails, as elsewhere
    const QString device = deviceOf(port);
    if (device.isEmpty()) {
        setOpenError(port, SioOpenError::NotFound);
        return SIO_BADPORT;
    }
    SioLineControl control;
    if (lineControl)
        control = sio_lineControl();
    else
        control.lowLatency = false;
    if (const auto address = PortMap::networkAddress(device)) {
        const int result = openNetwork(port, *address);
        if (result == SIO_OK && (control.rs485 || control.rtsToggle))
            find(port)->note.networkPort = true;
        return result;
    }
    auto serial = std::make_unique<QSerialPort>();
#ifdef Q_OS_WIN
    serial->setPortName(PortMap::windowsDevicePath(device));
#else
    serial->setPortName(device);
#endif
    if (heldByAnotherProgram(device)) {
        // Another program has it (its lock file, or the device itself): left alone, untouched.
        setOpenError(port, SioOpenError::InUse);
        return SIO_OPENFAIL;
    }
    if (!serial->open(QIODevice::ReadWrite)) {
        setOpenError(port, classify(serial->error(), device));
        QMutexLocker locker(&registryLock());
        openErrorTexts()[port] = serial->errorString();
        return SIO_OPENFAIL;
    }
    if (!holdDevice(*serial)) {
        serial->close();
        setOpenError(port, SioOpenError::InUse);
        return SIO_OPENFAIL;
    }
    OpenPort entry;
    entry.pty = isPtyDevice(device);
    entry.serial = std::move(serial);
    QString why;
    const SioOpenError refused = applyLineControl(entry, device, control, &why);
    if (refused != SioOpenError::None) {
        entry.serial->close();
        setOpenError(port, refused);
        QMutexLocker locker(&registryLock());
        openErrorTexts()[port] = why;
        return SIO_OPENFAIL;
    }
    QSerialPort &s = *entry.serial;
    // Bytes that reached the device before it was opened belong to nobody.
    s.clear(QSerialPort::Input);
    s.readAll();
    // A vanished device (adapter unplugged, pty peer closed) makes Qt report read errors over
    // and over from its notifier; close the device at once, outside that notifier, so that no
    // loop spins until the next poll notices.
    QSerialPort *raw = &s;
    QObject::connect(raw, &QSerialPort::errorOccurred, raw, [port, raw](QSerialPort::SerialPortError e) {
        if (!isFatal(e))
            return;
        OpenPort *p = find(port);
        if (!p || p->serial.get() != raw || p->gone)
            return;
        p->gone = true;
        QMetaObject::invokeMethod(raw, [raw] { raw->close(); }, Qt::QueuedConnection);
    });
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

int sio_open(int port) { return openPort(port, true); }

int sio_probe(int port)
{
    const int result = openPort(port, false);
    if (result == SIO_OK)
        sio_close(port); // a port open here already stays open, and fails the probe
    return result;
}

int sio_close(int port)
{
    OpenPort *p = find(port);
    if (!p)
        return SIO_BADPORT;
    if (p->tcp) {
        p->tcp->abort();
    } else {
        restoreRs485(*p);
        p->serial->close();
    }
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
    if ((mode & 0x03) && p->directionControl())
        return SIO_BADPARM; // RTS is the line's direction, not a handshake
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
    if (!dtr && p->directionControl())
        return SIO_OK; // RTS belongs to the direction control: the driver's or our writes'
    const bool ok = dtr ? p->serial->setDataTerminalReady(mode != 0)
                        : p->serial->setRequestToSend(mode != 0);
    if (!ok && !lacksModemLines(*p))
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
    // With RTS toggled here the converter sends while RTS is up: up before the first byte,
    // down once the last has left, never with the bytes still in a buffer.
    const bool toggle = p->serial && p->rtsToggle;
    QElapsedTimer sending;
    if (toggle) {
        setRts(*p, true);
        sending.start();
    }
    if (p->gateway) {
        const int written = writeToGateway(port, *p, buf, len);
        if (written != len)
            return written;
    } else if (p->io().write(buf, len) != len) {
        if (toggle)
            setRts(*p, false);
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
        if (toggle)
            setRts(*p, false);
        return portGone(*p) ? SIO_NODEVICE : SIO_WRITETIMEOUT;
    }
    if (toggle) {
        waitUntilSent(*p, len, sending);
        setRts(*p, false);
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

echo::Mode sio_echoMode(int port) { return sio_isGateway(port) ? echo::Mode::Off : echoMode.load(); }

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

void sio_setLineControl(const SioLineControl &control)
{
    QMutexLocker locker(&registryLock());
    lineControlSet() = control;
}

SioLineControl sio_lineControl()
{
    QMutexLocker locker(&registryLock());
    return lineControlSet();
}

std::optional<bool> sio_switchFromText(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("on") || t == QLatin1String("yes") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("off") || t == QLatin1String("no") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<int> sio_delayFromText(const QString &text)
{
    bool ok = false;
    const int ms = text.trimmed().toInt(&ok, 10);
    if (!ok || ms < 0 || ms > SioLineControl::MaxDelayMs)
        return std::nullopt;
    return ms;
}

SioLineControl sio_lineControlFromSettings(QMap<QString, QString> *refused)
{
    const QSettings settings;
    SioLineControl control;
    const auto text = [&settings](const QString &key) { return settings.value(key).toString(); };
    const auto refuse = [refused](const QString &key, const QString &sentence) {
        if (refused)
            refused->insert(key, sentence);
    };
    const auto readSwitch = [&](const QString &key, bool &into) {
        const QString value = text(key);
        if (value.isEmpty())
            return;
        if (const auto on = sio_switchFromText(value))
            into = *on;
        else
            refuse(key, QStringLiteral("%1 takes true or false (on/off, yes/no, 1/0), not \"%2\"").arg(key, value));
    };
    const auto readDelay = [&](const QString &key, int &into) {
        const QString value = text(key);
        if (value.isEmpty())
            return;
        if (const auto ms = sio_delayFromText(value))
            into = *ms;
        else
            refuse(key, QStringLiteral("%1 takes 0 to %2 (ms), not \"%3\"").arg(key).arg(SioLineControl::MaxDelayMs).arg(value));
    };
    readSwitch(QStringLiteral("Config/RS485"), control.rs485);
    readDelay(QStringLiteral("Config/RS485DelayBeforeMs"), control.delayBeforeMs);
    readDelay(QStringLiteral("Config/RS485DelayAfterMs"), control.delayAfterMs);
    readSwitch(QStringLiteral("Config/RtsToggle"), control.rtsToggle);
    readSwitch(QStringLiteral("Config/LowLatency"), control.lowLatency);
    if (control.rs485 && control.rtsToggle) {
        control.rtsToggle = false;
        refuse(QStringLiteral("Config/RtsToggle"),
               QStringLiteral("Config/RS485 and Config/RtsToggle are both on, and they exclude each other"));
    }
    return control;
}

SioOpenNote sio_takeOpenNote(int port)
{
    OpenPort *p = find(port);
    return p ? std::exchange(p->note, SioOpenNote{}) : SioOpenNote{};
}

QStringList sio_openNoteLines(const SioOpenNote &note, const QString &portName)
{
    QStringList lines;
    if (note.networkPort)
        lines.append(QStringLiteral("direction control: %1 is a network port; its device server drives the line")
                         .arg(portName));
    if (note.rs485)
        lines.append(note.rs485DelaysDropped
                         ? QStringLiteral("rs485: on (the driver toggles RTS; it has no delays)")
                         : QStringLiteral("rs485: on (delays %1/%2 ms)").arg(note.delayBeforeMs).arg(note.delayAfterMs));
    if (note.rtsToggle)
        lines.append(note.noRtsLine ? QStringLiteral("rts-toggle: %1 has no RTS line; only the wait after each write is kept")
                                          .arg(portName)
                                    : QStringLiteral("rts-toggle: on"));
    switch (note.lowLatency) {
    case SioOpenNote::LowLatency::Refused:
        lines.append(QStringLiteral("low latency: %1 refused it (%2); a USB adapter may hold each reply until "
                                    "its latency timer runs out")
                         .arg(portName, note.lowLatencyWhy));
        break;
    case SioOpenNote::LowLatency::Ignored:
        lines.append(QStringLiteral("low latency: the driver of %1 has no such setting").arg(portName));
        break;
    case SioOpenNote::LowLatency::AlreadyOn:
        lines.append(QStringLiteral("low latency: already on"));
        break;
    case SioOpenNote::LowLatency::Set:
        lines.append(QStringLiteral("low latency: on"));
        break;
    case SioOpenNote::LowLatency::NotAsked:
        break;
    }
    return lines;
}

bool sio_isUsbSerial(const QString &deviceName, const QString &sysfsDevice)
{
    // A USB device's sysfs path runs through its bus: /sys/devices/.../usb1/1-2/1-2:1.0/...
    static const QRegularExpression usbBus(QStringLiteral("/usb\\d+/"));
    if (!sysfsDevice.isEmpty())
        return usbBus.match(sysfsDevice).hasMatch();
    const QString name = deviceName.section(QLatin1Char('/'), -1);
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

SioOpenNote::LowLatency sio_lowLatencyOutcome(int readError, bool wasOn, int writeError, bool keptOn, QString *why)
{
    using L = SioOpenNote::LowLatency;
    if (readError != 0 || writeError != 0) {
        if (why)
            *why = systemErrorText(readError != 0 ? readError : writeError);
        return L::Refused;
    }
    if (wasOn)
        return L::AlreadyOn;
    return keptOn ? L::Set : L::Ignored;
}
