#include "hotplug.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

Hotplug::~Hotplug() = default;

void Hotplug::readStandardInput()
{
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0)
        return; // no standard input at all
    // Each read takes what is there (the notifier said there is some) without making the
    // descriptor non-blocking, which it shares with whatever else holds the terminal or pipe.
    m_notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            take(QByteArray(buf, n));
            return;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        // The end of the input: a last line without its end still counts. The descriptor would
        // stay readable and spin the event loop, so it is no longer watched.
        m_notifier->setEnabled(false);
        if (!m_partial.isEmpty() || m_overlong)
            take(QByteArrayLiteral("\n"));
    });
}

} // namespace sim
