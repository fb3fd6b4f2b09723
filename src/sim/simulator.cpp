#include "simulator.h"

#include "codec.h"

#include <QHostAddress>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// The longest Modbus RTU frame; a longer run of bytes without a gap is noise.
constexpr int kMaxFrame = 256;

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

} // namespace

Simulator::Simulator(const ModuleOptions &options, RegisterBank::Clock clock, QObject *parent)
    : Simulator(QVector<ModuleOptions>{options}, std::move(clock), parent)
{
}

Simulator::Simulator(const QVector<ModuleOptions> &modules, RegisterBank::Clock clock, QObject *parent)
    : QObject(parent)
{
    for (const ModuleOptions &options : modules)
        m_modules.push_back(std::make_unique<Module>(options, clock));
    if (m_modules.empty())
        m_modules.push_back(std::make_unique<Module>(ModuleOptions{}, clock));
    m_frameMatches.fill(true, int(m_modules.size()));
    m_gap.setSingleShot(true);
    m_gap.setTimerType(Qt::PreciseTimer); // the frame gap is a few milliseconds
    connect(&m_gap, &QTimer::timeout, this, &Simulator::endOfFrame);
    m_hangupPoll.setInterval(20);
    connect(&m_hangupPoll, &QTimer::timeout, this, &Simulator::checkHangup);
}

Simulator::~Simulator()
{
    stop();
}

bool Simulator::isRunning() const
{
    return m_master >= 0 || m_port || m_server;
}

bool Simulator::startTcp(const QString &host, quint16 port)
{
    stop();
    m_server = new QTcpServer(this);
    const QHostAddress address(host);
    if (address.isNull() || !m_server->listen(address, port)) {
        m_error = address.isNull() ? QStringLiteral("\"%1\" is not an IP address").arg(host)
                                   : QStringLiteral("cannot listen at %1:%2: %3").arg(host).arg(port).arg(m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    m_path = QStringLiteral("tcp://%1:%2").arg(shown).arg(m_server->serverPort());
    m_applied = bank().activeLink();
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
    m_frameMatches.fill(true);
    connect(m_client, &QTcpSocket::readyRead, this, [this] {
        if (m_client)
            received(m_client->readAll(), true);
    });
    connect(m_client, &QTcpSocket::disconnected, this, [this] {
        QTcpSocket *gone = m_client;
        m_client = nullptr;
        m_gap.stop();
        m_frame.clear();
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
    m_applied = bank().activeLink();
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Simulator::readMaster);
    // Until a client opens the slave the master reports a hang-up: wait for the client by polling.
    checkHangup();
    return true;
}

bool Simulator::startOnDevice(const QString &path)
{
    stop();
    m_port = new QSerialPort(path, this);
    m_applied = bank().activeLink();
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
    m_gap.stop();
    m_hangupPoll.stop();
    m_frame.clear();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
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
}

void Simulator::checkHangup()
{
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
}

void Simulator::readDevice()
{
    received(m_port->readAll(), true);
}

// The client sets the line on the slave side; the master side sees its rate and stop bits.
bool Simulator::lineMatches(const RegisterBank &bank) const
{
    termios t{};
    if (m_master < 0 || tcgetattr(m_master, &t) != 0)
        return true;
    const LinkSettings link = bank.activeLink();
    const bool twoStopBits = (t.c_cflag & CSTOPB) != 0;
    // 1.5 stop bits cannot be set on a PC port; two stop bits stand in for them.
    return baudOfSpeed(cfgetospeed(&t)) == baudForCode(link.baudCode)
           && twoStopBits == (link.stopBitsCode != 0);
}

void Simulator::received(const QByteArray &bytes, bool onDevice)
{
    if (bytes.isEmpty())
        return;
    m_frame += bytes;
    for (int i = 0; i < moduleCount(); ++i)
        m_frameMatches[i] = m_frameMatches[i] && (onDevice || lineMatches(bank(i)));
    if (m_frame.size() > kMaxFrame) {
        m_frame.clear();
        m_frameMatches.fill(false);
    }
    // A request whose length and CRC are complete is answered at once, as a module that knows
    // its functions' lengths does; anything else waits for the silence that ends a frame.
    if (frameComplete()) {
        m_gap.stop();
        endOfFrame();
        return;
    }
    m_gap.start(gapMs());
}

bool Simulator::frameComplete() const
{
    if (m_frame.size() < 8)
        return false;
    qsizetype length = 0;
    switch (quint8(m_frame.at(1))) {
    case 0x03:
    case 0x04:
    case 0x06:
        length = 8;
        break;
    case 0x10:
        length = 9 + quint8(m_frame.at(6));
        break;
    default:
        return false;
    }
    return m_frame.size() == length && codec::CheckCRC(m_frame, int(length));
}

// 3.5 character times of 11 bits at the module's rate, at least 5 ms: a pty delivers a frame
// in one burst, with no pacing between its bytes.
int Simulator::gapMs() const
{
    const int baud = baudForCode(m_modules.front()->bank.activeLink().baudCode);
    if (baud <= 0)
        return 5;
    return std::max(5, int(std::ceil(3.5 * 11 * 1000.0 / baud)));
}

void Simulator::endOfFrame()
{
    const QByteArray frame = m_frame;
    const QVector<bool> matches = m_frameMatches;
    m_frame.clear();
    m_frameMatches.fill(true);
    if (frame.isEmpty())
        return;
    emit frameReceived(frame, matches.contains(true));
    const bool broadcast = quint8(frame.at(0)) == 0;
    for (int i = 0; i < moduleCount(); ++i) {
        if (!matches[i])
            continue;
        const auto reply = slave(i).handle(frame);
        if (reply && (!broadcast || moduleCount() == 1)) {
            send(*reply);
            emit replySent(*reply);
        }
    }
    // A restart or reset changes the line only after its echo has gone out.
    if (bank().activeLink() != m_applied) {
        m_applied = bank().activeLink();
        if (m_port)
            applyLinkToDevice();
    }
}

void Simulator::send(const QByteArray &frame)
{
    if (m_port) {
        m_port->write(frame);
        return;
    }
    if (m_server) {
        if (m_client)
            m_client->write(frame);
        return;
    }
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
}

void Simulator::applyLinkToDevice()
{
    if (!m_port)
        return;
    if (m_port->isOpen()) {
        // Let the echo leave under the old settings before the line changes.
        m_port->waitForBytesWritten(200);
        tcdrain(m_port->handle());
    }
    const LinkSettings link = bank().activeLink();
    m_port->setBaudRate(baudForCode(link.baudCode));
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(link.parityCode == 1   ? QSerialPort::OddParity
                      : link.parityCode == 2 ? QSerialPort::EvenParity
                                             : QSerialPort::NoParity);
    m_port->setStopBits(link.stopBitsCode == 0 ? QSerialPort::OneStop : QSerialPort::TwoStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
}

} // namespace sim
