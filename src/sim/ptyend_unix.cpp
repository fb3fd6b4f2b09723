#include "ptyend.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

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

PtyEnd::PtyEnd(QObject *parent) : LineEnd(parent)
{
    m_hangupPoll.setInterval(20);
    connect(&m_hangupPoll, &QTimer::timeout, this, &PtyEnd::checkHangup);
}

PtyEnd::~PtyEnd()
{
    close();
}

bool PtyEnd::open(const LinkSettings &, QString *error)
{
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) {
        *error = QStringLiteral("cannot name the pseudo-terminal");
        ::close(fd);
        return false;
    }
    // A master whose slave was never opened reports no hang-up, and the slave's line discipline
    // echoes what is written to it: opened once, raw, and closed, the slave stays quiet and the
    // master reports a hang-up until a client opens it (hasClient()).
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        ::close(slave);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_master = fd;
    m_path = QString::fromLocal8Bit(name);
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyEnd::readMaster);
    // Until a client opens the slave the master reports a hang-up: wait for the client by polling.
    checkHangup();
    return true;
}

void PtyEnd::close()
{
    m_hangupPoll.stop();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PtyEnd::readMaster()
{
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            emit received(QByteArray(buf, n));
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

void PtyEnd::checkHangup()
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

void PtyEnd::write(const QByteArray &bytes, bool)
{
    // Bytes for a slave nobody holds open are lost, as on an open line: kept, they would wait
    // for the next client, and the slave's default echo would send them back as if it sent them.
    if (!hasClient())
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nobody reads the slave: the bytes are lost, as on an open line
        done += n;
    }
}

// The client sets the line on the slave side; the master side sees its rate and stop bits.
std::optional<ClientLine> PtyEnd::clientLine() const
{
    termios t{};
    if (m_master < 0 || tcgetattr(m_master, &t) != 0)
        return std::nullopt;
    return ClientLine{baudOfSpeed(cfgetospeed(&t)), (t.c_cflag & CSTOPB) != 0};
}

std::optional<wire::UartListener> PtyEnd::listener() const
{
    termios t{};
    if (m_master < 0 || tcgetattr(m_master, &t) != 0)
        return std::nullopt;
    wire::UartListener l;
    l.format.baud = baudOfSpeed(cfgetispeed(&t) != B0 ? cfgetispeed(&t) : cfgetospeed(&t));
    const bool parity = (t.c_cflag & PARENB) != 0 || (t.c_iflag & INPCK) != 0;
    l.format.parity = !parity ? 0 : (t.c_cflag & PARODD) != 0 ? 1 : 2;
    l.format.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    l.checkParity = (t.c_iflag & INPCK) != 0;
    l.ignoreErrors = (t.c_iflag & IGNPAR) != 0;
    return l;
}

bool PtyEnd::hasClient()
{
    if (m_master < 0)
        return false;
    if (m_hangupPoll.isActive())
        checkHangup();
    return !m_hangupPoll.isActive();
}

} // namespace sim
