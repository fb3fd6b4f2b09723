// The serial library's calls over transports: a port number stands for the transport that its
// device's text makes (makeTransport), opened and used on one thread.

#include "sio.h"

#include "global.h"
#include "portmap.h"
#include "transport.h"

#include <QMutex>

#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace {

struct OpenPort
{
    std::unique_ptr<Transport> transport;
    // The thread that opened the port: the only one that may use or close it. Its Qt objects
    // live there, and a close from elsewhere would free them under a read in progress.
    std::thread::id owner;
};

// Ports may be used from several threads (a scan of several lines runs one thread each), one
// thread a port. The registries are guarded by this lock; a transport itself belongs to the
// thread that opened it, and is called outside the lock.
QMutex &registryLock()
{
    static QMutex lock;
    return lock;
}

std::map<int, OpenPort> &openPorts()
{
    static std::map<int, OpenPort> ports;
    return ports;
}

std::map<int, port::Failure> &failures()
{
    static std::map<int, port::Failure> failed;
    return failed;
}

void setFailure(int port, port::Failure failure)
{
    QMutexLocker locker(&registryLock());
    failures()[port] = std::move(failure);
}

// The port as the calling thread sees it: open only for the thread that opened it. To any
// other thread it is not open, and no call of its can reach it.
Transport *find(int port)
{
    QMutexLocker locker(&registryLock());
    auto it = openPorts().find(port);
    return it == openPorts().end() || it->second.owner != std::this_thread::get_id() ? nullptr
                                                                                    : it->second.transport.get();
}

// Whether any thread has the port open.
bool openAnywhere(int port)
{
    QMutexLocker locker(&registryLock());
    return openPorts().count(port) != 0;
}

// The one place where a port's text becomes a way onto its line.
std::unique_ptr<Transport> makeTransport(const QString &device)
{
    if (const auto address = PortMap::networkAddress(device))
        return address->gateway ? makeGateway(address->host, address->port)
                                : makeDeviceServer(address->host, address->port);
    return makeSerialDevice(device);
}

// Opens port number `port` on `device`; a serial device gets `control`.
int openPort(int port, const QString &device, const SioLineControl &control)
{
    setFailure(port, {});
    if (openAnywhere(port)) {
        // Open here already: a second open of one device fails, as elsewhere.
        setFailure(port, {port::Failure::Kind::Settings, device, {}});
        return SIO_OPENFAIL;
    }
    if (device.isEmpty()) {
        setFailure(port, {port::Failure::Kind::NotFound, {}, {}});
        return SIO_BADPORT;
    }
    std::unique_ptr<Transport> transport = makeTransport(device);
    port::Failure failure = transport->open(control);
    if (!failure.ok()) {
        failure.device = device;
        setFailure(port, std::move(failure));
        return SIO_OPENFAIL;
    }
    QMutexLocker locker(&registryLock());
    openPorts()[port] = OpenPort{std::move(transport), std::this_thread::get_id()};
    return SIO_OK;
}

// No direction control, no latency asked for.
SioLineControl plainControl()
{
    SioLineControl control;
    control.lowLatency = false;
    return control;
}

} // namespace

int sio_open(int port) { return openPort(port, port::deviceOf(port), sio_lineControl()); }

int sio_openPlain(int port) { return openPort(port, port::deviceOf(port), plainControl()); }

int sio_openFacts(const port::Facts &port, bool plain)
{
    return openPort(port.number, port.device, plain ? plainControl() : sio_lineControl());
}

int sio_openListening(const port::Facts &port)
{
    SioLineControl control;
    control.lowLatency = sio_lineControl().lowLatency;
    control.checkParity = true;
    return openPort(port.number, port.device, control);
}

int sio_probe(int port)
{
    const int result = sio_openPlain(port);
    if (result == SIO_OK)
        sio_close(port); // a port open here already stays open, and fails the probe
    return result;
}

int sio_close(int port)
{
    Transport *t = find(port);
    if (!t)
        return SIO_BADPORT;
    t->close();
    std::map<int, OpenPort>::node_type closed;
    {
        QMutexLocker locker(&registryLock());
        closed = openPorts().extract(port);
    }
    return SIO_OK; // `closed` goes away here, outside the lock
}

int sio_ioctl(int port, int baudCode, int mode)
{
    Transport *t = find(port);
    if (!t)
        return SIO_BADPORT;
    const qint32 rate = Global::RateOfCode(baudCode);
    if (rate <= 0)
        return SIO_BADPARM;
    const std::optional<port::LineSettings> line = sio_modeLine(mode);
    if (!line)
        return SIO_BADPARM;
    return t->setLine(rate, line->parity, line->stopBits == 2);
}

int sio_flowctrl(int port, int mode)
{
    Transport *t = find(port);
    if (!t)
        return SIO_BADPORT;
    return t->setFlowControl((mode & 0x03) ? 1 : (mode & 0x0C) ? 2 : 0);
}

int sio_DTR(int port, int mode)
{
    Transport *t = find(port);
    return t ? t->setModemLine(true, mode != 0) : SIO_BADPORT;
}

int sio_RTS(int port, int mode)
{
    Transport *t = find(port);
    return t ? t->setModemLine(false, mode != 0) : SIO_BADPORT;
}

long sio_getbaud(int port)
{
    Transport *t = find(port);
    return t ? long(t->rate()) : long(SIO_BADPORT);
}

int sio_SetWriteTimeouts(int port, unsigned long timeoutMs)
{
    Transport *t = find(port);
    if (!t)
        return SIO_BADPORT;
    t->writeTimeoutMs = timeoutMs;
    return SIO_OK;
}

int sio_GetWriteTimeouts(int port, unsigned long *timeoutMs)
{
    Transport *t = find(port);
    if (!t || !timeoutMs)
        return SIO_BADPORT;
    *timeoutMs = t->writeTimeoutMs;
    return SIO_OK;
}

int sio_write(int port, const char *buf, int len)
{
    Transport *t = find(port);
    if (!t || len < 0 || (len > 0 && !buf))
        return SIO_BADPORT;
    return t->write(buf, len, t->writeTimeoutMs);
}

int sio_read(int port, char *buf, int len)
{
    Transport *t = find(port);
    if (!t || len < 0 || (len > 0 && !buf))
        return SIO_BADPORT;
    return t->read(buf, len);
}

int sio_waitRead(int port, int timeoutMs)
{
    Transport *t = find(port);
    return t ? t->waitRead(timeoutMs) : SIO_BADPORT;
}

QIODevice *sio_stream(int port)
{
    Transport *t = find(port);
    return t ? t->stream() : nullptr;
}

port::Failure sio_failure(int port)
{
    QMutexLocker locker(&registryLock());
    auto it = failures().find(port);
    return it == failures().end() ? port::Failure{} : it->second;
}

SioOpenNote sio_takeOpenNote(int port)
{
    Transport *t = find(port);
    return t ? t->takeNote() : SioOpenNote{};
}

QString sio_writeErrorText(int port)
{
    Transport *t = find(port);
    return t ? t->writeError() : QString();
}

void sio_setTrace(int port, SioTrace trace)
{
    if (Transport *t = find(port))
        t->setTrace(std::move(trace));
}

SioGatewayCounts sio_gatewayCounts(int port)
{
    Transport *t = find(port);
    return t ? t->gatewayCounts() : SioGatewayCounts{};
}

bool sio_takeReconnected(int port)
{
    Transport *t = find(port);
    return t && t->takeReconnected();
}

port::Link sio_link(int port)
{
    Transport *t = find(port);
    return t ? t->link() : port::linkOf(port);
}

echo::Mode sio_echoMode(int port) { return sio_link(port) == port::Link::Gateway ? echo::Mode::Off : sio_echoMode(); }

echo::Known sio_echoKnown(int port)
{
    Transport *t = find(port);
    return t ? t->echoKnown : echo::Known::Unknown;
}

void sio_setEchoKnown(int port, echo::Known known)
{
    if (Transport *t = find(port))
        t->echoKnown = known;
}

echo::Cut sio_cutEcho(int port, const QByteArray &request, const QByteArray &received, bool final)
{
    const echo::Cut cut = echo::cut(request, received, sio_echoMode(port), sio_echoKnown(port), final);
    if (cut.learned != echo::Known::Unknown)
        sio_setEchoKnown(port, cut.learned);
    return cut;
}
