#include "simulator.h"

#include "codec.h"
#include "requestlength.h"
#include "wire.h"

#include <QHostAddress>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <cmath>
#include <cstring>
#include <utility>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace sim {

using namespace wire;

namespace {

// The longest Modbus RTU frame; a longer run of bytes without a gap is noise.
constexpr int kMaxFrame = 256;

#ifdef Q_OS_UNIX
int baudOfSpeed(speed_t s)
{
    switch (s) {
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}
#endif

QString hexByte(quint8 b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

QString addressList(const QVector<quint16> &addresses)
{
    QStringList texts;
    for (quint16 a : addresses)
        texts.append(QString::number(a));
    return texts.join(QLatin1Char(','));
}

} // namespace

const char *Simulator::lineFaultName(LineFault fault)
{
    switch (fault) {
    case LineFault::Noise: return "NOISE";
    case LineFault::Drop: return "DROP";
    case LineFault::Late: return "LATE";
    case LineFault::Collision: return "COLLISION";
    }
    return "";
}

Simulator::Simulator(const ModuleOptions &options, RegisterBank::Clock clock, QObject *parent)
    : Simulator(QVector<ModuleOptions>{options}, std::move(clock), parent)
{
}

Simulator::Simulator(const QVector<ModuleOptions> &modules, RegisterBank::Clock clock, QObject *parent)
    : QObject(parent), m_bankClock(std::move(clock))
{
    for (const ModuleOptions &options : modules)
        m_modules.push_back(std::make_unique<Module>(m_nextSerial++, options, m_bankClock));
    m_gap.setSingleShot(true);
    m_gap.setTimerType(Qt::PreciseTimer); // the frame gap is a few milliseconds
    connect(&m_gap, &QTimer::timeout, this, &Simulator::endOfFrame);
    m_hangupPoll.setInterval(20);
    connect(&m_hangupPoll, &QTimer::timeout, this, &Simulator::checkHangup);
    m_pace.setSingleShot(true);
    m_pace.setTimerType(Qt::PreciseTimer);
    connect(&m_pace, &QTimer::timeout, this, &Simulator::pump);
    m_echoPace.setSingleShot(true);
    m_echoPace.setTimerType(Qt::PreciseTimer);
    connect(&m_echoPace, &QTimer::timeout, this, &Simulator::pumpEcho);
    m_latencyTick.setTimerType(Qt::PreciseTimer); // periodic, and as short as 1 ms
    connect(&m_latencyTick, &QTimer::timeout, this, &Simulator::flushHeld);
    m_clock.start();
    setLineOptions({});
}

void Simulator::setLineOptions(const LineOptions &options)
{
    m_line = options;
    m_line.responseMs = std::max(0, options.responseMs);
    m_line.lateMs = std::max(0, options.lateMs);
    m_line.noise = std::clamp(options.noise, 0.0, 1.0);
    m_line.drop = std::clamp(options.drop, 0.0, 1.0);
    m_line.lateShare = std::clamp(options.lateShare, 0.0, 1.0);
    m_line.echoCut = std::max(-1, options.echoCut);
    m_line.latencyMs = std::max(0, options.latencyMs);
    if (m_line.latencyMs == 0) {
        m_latencyTick.stop();
        flushHeld();
    } else if (!m_latencyTick.isActive() || m_latencyTick.interval() != m_line.latencyMs) {
        m_latencyTick.start(m_line.latencyMs);
    }
    m_seed = options.seed ? *options.seed : QRandomGenerator::global()->generate();
    m_random.seed(m_seed);
}

Simulator::~Simulator()
{
    stop();
}

bool Simulator::isRunning() const
{
    return m_master >= 0 || m_port || m_server || m_ownLine;
}

bool Simulator::startLine()
{
    stop();
    m_ownLine = true;
    m_path.clear();
    m_applied = lineLink();
    return true;
}

quint64 Simulator::lineRequest(const QByteArray &frame)
{
    if (!m_ownLine || frame.isEmpty())
        return 0;
    // The gateway keeps the silence that ends a frame between two of its own: a frame still
    // waiting for that silence (one of no known length) is taken now.
    if (!m_frame.isEmpty()) {
        m_gap.stop();
        endOfFrame();
    }
    // The line is free: this frame is the next one it takes.
    const quint64 number = m_framesTaken + 1;
    received(frame, true);
    return number;
}

QTcpServer *listenTcp(QObject *parent, const QString &host, quint16 port, const QString &scheme, QString *url,
                      QString *error)
{
    const QHostAddress address(host);
    if (address.isNull()) {
        *error = QStringLiteral("\"%1\" is not an IP address").arg(host);
        return nullptr;
    }
    auto *server = new QTcpServer(parent);
    if (!server->listen(address, port)) {
        *error = QStringLiteral("cannot listen at %1:%2: %3").arg(host).arg(port).arg(server->errorString());
        delete server;
        return nullptr;
    }
    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    *url = QStringLiteral("%1://%2:%3").arg(scheme, shown).arg(server->serverPort());
    return server;
}

bool Simulator::startTcp(const QString &host, quint16 port)
{
    stop();
    m_server = listenTcp(this, host, port, QStringLiteral("tcp"), &m_path, &m_error);
    if (!m_server)
        return false;
    m_applied = lineLink();
    connect(m_server, &QTcpServer::newConnection, this, &Simulator::takeClient);
    return true;
}

void Simulator::takeClient()
{
    if (m_client || !m_server)
        return;
    m_client = m_server->nextPendingConnection();
    if (!m_client)
        return;
    // One client at a time: the next waits in the listen queue until this one leaves.
    m_server->pauseAccepting();
    m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_frame.clear();
    m_echoSeen = 0;
    for (const auto &m : m_modules)
        m->hearsFrame = true;
    connect(m_client, &QTcpSocket::readyRead, this, [this] {
        if (m_client)
            received(m_client->readAll(), true);
    });
    connect(m_client, &QTcpSocket::disconnected, this, [this] {
        QTcpSocket *gone = m_client;
        m_client = nullptr;
        m_gap.stop();
        m_frame.clear();
        m_queue.clear(); // replies to the client that left
        m_pace.stop();
        dropClientBytes();
        if (gone)
            gone->deleteLater();
        if (m_server) {
            m_server->resumeAccepting();
            takeClient();
        }
    });
}

bool Simulator::start()
{
    stop();
#ifndef Q_OS_UNIX
    m_error = QStringLiteral("this system has no pseudo-terminals: serve a serial port (--device COMn, "
                             "one end of a null-modem pair), TCP (--tcp HOST:PORT) or a Modbus TCP gateway "
                             "(--modbus-tcp HOST:PORT)");
    return false;
#else
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        m_error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) {
        m_error = QStringLiteral("cannot name the pseudo-terminal");
        ::close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_master = fd;
    m_path = QString::fromLocal8Bit(name);
    m_applied = lineLink();
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Simulator::readMaster);
    // Until a client opens the slave the master reports a hang-up: wait for the client by polling.
    checkHangup();
    return true;
#endif
}

bool Simulator::startOnDevice(const QString &path)
{
    stop();
    m_port = new QSerialPort(path, this);
    m_applied = lineLink();
    applyLinkToDevice();
    if (!m_port->open(QIODevice::ReadWrite)) {
        m_error = QStringLiteral("cannot open %1: %2").arg(path, m_port->errorString());
        delete m_port;
        m_port = nullptr;
        return false;
    }
    applyLinkToDevice();
    m_path = path;
    connect(m_port, &QSerialPort::readyRead, this, &Simulator::readDevice);
    return true;
}

void Simulator::stop()
{
    m_ownLine = false;
    m_gap.stop();
    m_hangupPoll.stop();
    m_pace.stop();
    m_frame.clear();
    m_queue.clear();
    dropClientBytes();
    delete m_notifier;
    m_notifier = nullptr;
#ifdef Q_OS_UNIX
    if (m_master >= 0)
        ::close(m_master);
#endif
    m_master = -1;
    if (m_port) {
        m_port->close();
        delete m_port;
        m_port = nullptr;
    }
    if (m_client) {
        m_client->disconnect(this);
        m_client->abort();
        m_client->deleteLater();
        m_client = nullptr;
    }
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

void Simulator::readMaster()
{
#ifdef Q_OS_UNIX
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            received(QByteArray(buf, n), false);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO: the last client closed the slave. The master would stay readable and spin the
        // event loop, so it is watched by a slow poll until a client opens the slave again.
        m_notifier->setEnabled(false);
        m_hangupPoll.start();
        return;
    }
#endif
}

void Simulator::checkHangup()
{
#ifdef Q_OS_UNIX
    if (m_master < 0)
        return;
    pollfd p{m_master, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) {
        if (!m_hangupPoll.isActive()) {
            m_notifier->setEnabled(false);
            m_hangupPoll.start();
        }
        return;
    }
    m_hangupPoll.stop();
    m_notifier->setEnabled(true);
    if (p.revents & POLLIN)
        readMaster();
#endif
}

void Simulator::readDevice()
{
    received(m_port->readAll(), true);
}

// The client sets the line on the slave side; the master side sees its rate and stop bits.
bool Simulator::lineMatches(const RegisterBank &bank) const
{
#ifndef Q_OS_UNIX
    Q_UNUSED(bank);
    return true;
#else
    termios t{};
    if (m_master < 0 || tcgetattr(m_master, &t) != 0)
        return true;
    const LinkSettings link = bank.activeLink();
    const bool twoStopBits = (t.c_cflag & CSTOPB) != 0;
    // 1.5 stop bits cannot be set on a PC port; two stop bits stand in for them.
    return baudOfSpeed(cfgetospeed(&t)) == baudForCode(link.baudCode)
           && twoStopBits == (link.stopBitsCode != 0);
#endif
}

// Nanoseconds of one character of a request: at the rate and stop bits the client set on the
// pty (parity it cannot show: the first module's), at the module's own line over TCP.
double Simulator::requestCharNs(quint8 station) const
{
    if (!m_line.paced || m_port)
        return 0;
    const LinkSettings link = lineLink();
    if (m_ownLine) {
        // The gateway sets its serial side to the module it talks to.
        for (const auto &m : m_modules)
            if (station != 0 && m->bank.activeLink().address == station)
                return charNsOf(m->bank.activeLink());
        return charNsOf(link);
    }
#ifndef Q_OS_UNIX
    return charNsOf(link);
#else
    termios t{};
    if (m_master < 0 || tcgetattr(m_master, &t) != 0)
        return charNsOf(link);
    const int baud = baudOfSpeed(cfgetospeed(&t));
    if (baud <= 0)
        return charNsOf(link);
    return bitsPerChar(link.parityCode, (t.c_cflag & CSTOPB) ? 2.0 : 1.0) * 1e9 / baud;
#endif
}

void Simulator::received(const QByteArray &bytes, bool onDevice)
{
    if (bytes.isEmpty())
        return;
    qint64 lineStartNs = 0;
    double charNs = 0;
    if (m_line.paced) {
        // The line carries the bytes one character after another from the moment they were
        // written; bytes written while it is still busy wait for it, as in a UART.
        const qint64 now = nowNs();
        if (m_frame.isEmpty() || m_requestEndNs < now)
            m_requestEndNs = now;
        const quint8 station = quint8(m_frame.isEmpty() ? bytes.at(0) : m_frame.at(0));
        charNs = requestCharNs(station);
        lineStartNs = m_requestEndNs;
        m_requestEndNs += qint64(std::ceil(double(bytes.size()) * charNs));
    }
    // The echo goes out ahead of anything the module answers to these bytes.
    if (m_line.echo)
        echoBack(bytes, lineStartNs, charNs);
    m_frame += bytes;
    for (const auto &m : m_modules)
        m->hearsFrame = m->hearsFrame && (onDevice || lineMatches(m->bank));
    if (m_frame.size() > kMaxFrame) {
        m_frame.clear();
        for (const auto &m : m_modules)
            m->hearsFrame = false;
    }
    // A request whose length and CRC are complete is answered at once, as a module that knows
    // its functions' lengths does (paced: once its last byte is in); anything else waits for
    // the silence that ends a frame.
    if (frameComplete()) {
        m_gap.stop();
        if (m_line.paced && m_requestEndNs > nowNs())
            m_gap.start(msUntil(m_requestEndNs, nowNs()));
        else
            endOfFrame();
        return;
    }
    m_gap.start(gapMs() + (m_line.paced ? msUntil(m_requestEndNs, nowNs()) : 0));
}

bool Simulator::frameComplete() const
{
    const std::optional<qsizetype> length = requestLength(m_frame);
    return length && m_frame.size() == *length && codec::CheckCRC(m_frame, int(*length));
}

// 3.5 character times of 11 bits at the module's rate, at least 5 ms: a pty delivers a frame
// in one burst, with no pacing between its bytes.
int Simulator::gapMs() const
{
    const int baud = baudForCode(lineLink().baudCode);
    if (baud <= 0)
        return 5;
    return std::max(5, int(std::ceil(3.5 * 11 * 1000.0 / baud)));
}

void Simulator::endOfFrame()
{
    const QByteArray frame = m_frame;
    // The modules that heard the whole frame, named by serial: a slot of the signals below may
    // plug or unplug modules.
    QVector<quint64> hearing;
    for (const auto &m : m_modules) {
        if (m->hearsFrame)
            hearing.append(m->serial);
        m->hearsFrame = true;
    }
    // A frame of known length was taken when its last byte arrived; one cut by silence now.
    const qint64 endNs = m_line.paced && frameComplete() ? std::min(m_requestEndNs, nowNs()) : nowNs();
    m_frame.clear();
    m_echoSeen = 0;
    if (frame.isEmpty())
        return;
    ++m_framesTaken;
    // On an empty line no module is at odds with the frame's settings.
    emit frameReceived(frame, !hearing.isEmpty() || m_modules.empty());
    if (!hearing.isEmpty() && happens(m_line.drop)) {
        count(LineFault::Drop, codec::GetHEXString(frame));
        return;
    }
    // Every module at the line's settings hears the frame; those it is meant for answer, and
    // answer at once, so that two or more replies meet on the line.
    Transmission t;
    QVector<quint16> from;
    LinkSettings link;
    for (quint64 serial : std::as_const(hearing)) {
        Module *m = moduleBySerial(serial);
        if (!m)
            continue;
        const LinkSettings before = m->bank.activeLink(); // a restart's echo goes out under these
        const auto reply = m->slave.handle(frame);
        if (!reply)
            continue;
        if (t.parts.isEmpty())
            link = before;
        t.parts.append({serial, *reply});
        from.append(before.address);
    }
    if (!t.parts.isEmpty()) {
        t.mixed = t.parts.size() > 1;
        QVector<QByteArray> replies;
        for (const auto &part : std::as_const(t.parts))
            replies.append(part.bytes);
        QByteArray line = t.mixed ? collide(replies) : replies.front();
        if (t.mixed)
            count(LineFault::Collision, QStringLiteral("%1 replies (addresses %2)").arg(replies.size()).arg(addressList(from)));
        if (happens(m_line.noise)) {
            const qsizetype at = qsizetype(m_random.bounded(quint32(line.size())));
            const quint8 was = quint8(line[at]);
            t.noiseAt = at;
            t.noiseMask = quint8(1 + m_random.bounded(255u));
            line[at] = char(was ^ t.noiseMask);
            count(LineFault::Noise, QStringLiteral("byte %1: %2 -> %3").arg(at).arg(hexByte(was), hexByte(quint8(line[at]))));
        }
        if (t.mixed)
            breakLeadingFrames(line);
        t.bytes = line;
        t.request = m_framesTaken;
        t.startNs = endNs + (m_line.paced ? qint64(m_line.responseMs) * 1'000'000 : 0);
        if (m_line.lateMs > 0 && happens(m_line.lateShare)) {
            t.startNs += qint64(m_line.lateMs) * 1'000'000;
            count(LineFault::Late, QStringLiteral("%1 ms").arg(m_line.lateMs));
        }
        // A module unplugged by a slot of lineFault takes its part along.
        if (t.parts.removeIf([this](const Transmission::Part &part) { return !moduleBySerial(part.module); }) > 0)
            reshape(t);
        if (!t.bytes.isEmpty())
            transmit(std::move(t), link);
    }
    applyLinkWhenIdle();
}

bool Simulator::happens(double share)
{
    if (share <= 0)
        return false;
    if (share >= 1)
        return true;
    return m_random.generateDouble() < share;
}

void Simulator::count(LineFault fault, const QString &detail)
{
    ++m_faults[size_t(fault)];
    emit lineFault(fault, detail);
}

void Simulator::transmit(Transmission t, const LinkSettings &link)
{
    // The ideal line: out at once, as it always was.
    if (m_queue.empty() && !m_line.paced && t.startNs <= nowNs()) {
        send(t.bytes);
        emit replySent(t.bytes);
        emit replyTo(t.request, t.bytes);
        return;
    }
    // On a serial device the UART paces the bytes itself.
    t.charNs = m_line.paced && !m_port ? charNsOf(link) : 0;
    // One reply at a time on the line: a reply held back holds back those after it.
    if (!m_queue.empty()) {
        const Transmission &last = m_queue.back();
        t.startNs = std::max(t.startNs, last.startNs + qint64(std::ceil(double(last.bytes.size()) * last.charNs)));
    }
    m_queue.push_back(std::move(t));
    if (m_queue.size() == 1)
        pump();
}

// Writes what is due of the reply at the head of the queue and sets the timer for the next
// piece: each piece goes out when its last byte would have arrived.
void Simulator::pump()
{
    // An echo still due goes first: a reply's byte is never due before the echo of its request.
    if (!m_echoes.empty())
        pumpEcho();
    while (!m_queue.empty()) {
        Transmission &t = m_queue.front();
        const qint64 now = nowNs();
        const qsizetype size = t.bytes.size();
        const qsizetype due = bytesDue(t.startNs, t.charNs, size, now);
        if (due > t.written) {
            send(t.bytes.mid(t.written, due - t.written));
            t.written = due;
        }
        if (t.written < size) {
            m_pace.start(msUntil(nextPieceNs(t.startNs, t.charNs, size, t.written), now));
            return;
        }
        const QByteArray sent = t.bytes;
        const quint64 request = t.request;
        m_queue.pop_front();
        // A reply whose modules were all unplugged before it started never reached the line.
        if (!sent.isEmpty()) {
            emit replySent(sent);
            emit replyTo(request, sent);
        }
    }
    m_pace.stop(); // a reply cut short by an unplug may have left its next piece's timer set
    applyLinkWhenIdle();
}

void Simulator::echoBack(const QByteArray &bytes, qint64 lineStartNs, double charNs)
{
    if (m_ownLine)
        return;
    const qsizetype before = m_echoSeen;
    m_echoSeen += bytes.size();
    QByteArray back = bytes;
    if (m_line.echoCut >= 0) {
        // The first byte of the request that does not come back whole: it comes back inverted,
        // and nothing after it does.
        const qsizetype at = qsizetype(m_line.echoCut) - before;
        if (at < 0)
            return;
        if (at < back.size()) {
            back.truncate(at + 1);
            back[at] = char(quint8(back[at]) ^ 0xFF);
        }
    }
    if (charNs <= 0 && m_echoes.empty()) {
        send(back);
        return;
    }
    m_echoes.push_back({back, charNs > 0 ? lineStartNs : nowNs(), charNs});
    if (m_echoes.size() == 1)
        pumpEcho();
}

// Writes what is due of the echo, as pump() does for a reply.
void Simulator::pumpEcho()
{
    while (!m_echoes.empty()) {
        Echo &e = m_echoes.front();
        const qint64 now = nowNs();
        const qsizetype size = e.bytes.size();
        const qsizetype due = bytesDue(e.startNs, e.charNs, size, now);
        if (due > e.written) {
            send(e.bytes.mid(e.written, due - e.written));
            e.written = due;
        }
        if (e.written < size) {
            m_echoPace.start(msUntil(nextPieceNs(e.startNs, e.charNs, size, e.written), now));
            return;
        }
        m_echoes.pop_front();
    }
    m_echoPace.stop();
}

void Simulator::dropClientBytes()
{
    m_echoes.clear();
    m_echoPace.stop();
    m_echoSeen = 0;
    m_held.clear();
}

// The parts left are what the line carries from here on; the bytes already out stay as they
// went. Noise that had not hit yet still does, and a burst that began as a collision is still
// one (identical bytes included): no leading run of it may pass the CRC. The runs that end
// within what went out were broken before it went, so only bytes yet to go change.
void Simulator::reshape(Transmission &t)
{
    QByteArray line = t.bytes.left(t.written);
    if (!t.parts.isEmpty()) {
        QVector<QByteArray> replies;
        for (const auto &part : std::as_const(t.parts))
            replies.append(part.bytes);
        const QByteArray rest = collide(replies);
        if (rest.size() > line.size())
            line += rest.mid(line.size());
        if (t.noiseAt >= t.written && t.noiseAt < line.size())
            line[t.noiseAt] = char(quint8(line[t.noiseAt]) ^ t.noiseMask);
        t.mixed = t.parts.size() > 1 || (t.mixed && t.written > 0);
        if (t.mixed)
            breakLeadingFrames(line);
    }
    t.bytes = line;
}

Simulator::Module *Simulator::moduleBySerial(quint64 serial) const
{
    for (const auto &m : m_modules)
        if (m->serial == serial)
            return m.get();
    return nullptr;
}

RegisterBank &Simulator::addModule(const ModuleOptions &options)
{
    auto module = std::make_unique<Module>(m_nextSerial++, options, m_bankClock);
    // Plugged in while a frame is on the line, it has missed the frame's start.
    module->hearsFrame = m_frame.isEmpty() && !m_gap.isActive();
    m_modules.push_back(std::move(module));
    applyLinkWhenIdle();
    return m_modules.back()->bank;
}

bool Simulator::removeModule(quint16 identity)
{
    const auto it = std::find_if(m_modules.begin(), m_modules.end(),
                                 [identity](const auto &m) { return m->bank.options().identity == identity; });
    if (it == m_modules.end())
        return false;
    const quint64 serial = (*it)->serial;
    m_modules.erase(it);
    bool changed = false;
    for (Transmission &t : m_queue) {
        if (t.parts.removeIf([serial](const Transmission::Part &part) { return part.module == serial; }) > 0) {
            reshape(t);
            changed = true;
        }
    }
    // The head may now be over (or never start), and the line's settings may be another
    // module's.
    if (changed)
        pump();
    else
        applyLinkWhenIdle();
    return true;
}

LinkSettings Simulator::lineLink() const
{
    return m_modules.empty() ? LinkSettings{} : m_modules.front()->bank.activeLink();
}

// A restart or reset changes the line only after its echo has gone out.
void Simulator::applyLinkWhenIdle()
{
    if (!m_queue.empty() || !m_held.isEmpty() || lineLink() == m_applied)
        return;
    m_applied = lineLink();
    if (m_port)
        applyLinkToDevice();
}

void Simulator::send(const QByteArray &frame)
{
    if (m_ownLine)
        return; // the gateway takes the whole reply from replySent()
    if (m_line.latencyMs > 0) {
        m_held += frame;
        return;
    }
    write(frame);
}

// The latency tick: the client gets everything held since the last one in one burst.
void Simulator::flushHeld()
{
    if (m_held.isEmpty())
        return;
    write(std::exchange(m_held, QByteArray()));
    applyLinkWhenIdle(); // the reply to a restart has left now
}

void Simulator::write(const QByteArray &frame)
{
    if (m_port) {
        m_port->write(frame);
        return;
    }
    if (m_server) {
        if (m_client) {
            m_client->write(frame);
            // A piece (or a burst) leaves when it is due, not at the next turn of the loop.
            if (m_line.paced || m_line.latencyMs > 0)
                m_client->flush();
        }
        return;
    }
#ifdef Q_OS_UNIX
    if (m_master < 0)
        return;
    qsizetype done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(m_master, frame.constData() + done, size_t(frame.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nobody reads the slave: the reply is lost, as on an open line
        done += n;
    }
#endif
}

void Simulator::applyLinkToDevice()
{
    if (!m_port)
        return;
    if (m_port->isOpen()) {
        // Let the echo leave under the old settings before the line changes.
        m_port->waitForBytesWritten(200);
#ifdef Q_OS_UNIX
        tcdrain(m_port->handle());
#else
        FlushFileBuffers(m_port->handle());
#endif
    }
    const LinkSettings link = lineLink();
    m_port->setBaudRate(baudForCode(link.baudCode));
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(link.parityCode == 1   ? QSerialPort::OddParity
                      : link.parityCode == 2 ? QSerialPort::EvenParity
                                             : QSerialPort::NoParity);
    m_port->setStopBits(link.stopBitsCode == 0 ? QSerialPort::OneStop : QSerialPort::TwoStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
}

} // namespace sim
