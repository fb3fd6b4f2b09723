/*
 * Drives the console from a start option and leaves the outcome in a file. armIdentityCheck()
 * parses the option and starts a poll timer owned by the application object, which must already
 * exist. The first tick that finds a visible console picks the port and the rate and clicks the
 * two buttons; later ticks wait for the identity field to fill or the time to run out. A clock
 * shared by the ticks tells these two phases apart.
 */
#include "identitycheck.h"

#include "frmmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <memory>

namespace startup {

namespace {

constexpr int PollMs = 100;
constexpr int IdentityWaitMs = 5000;

void report(const QString &file, const QString &text)
{
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        out.write(text.toUtf8() + '\n');
}

// Looked up afresh on each tick, so no pointer to a window that may delete itself is kept between
// ticks; a hidden console counts as none.
frmMain *console()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (auto *form = qobject_cast<frmMain *>(w); form && form->isVisible())
            return form;
    return nullptr;
}

} // namespace

bool armIdentityCheck(const QString &portAndFile)
{
    // Split at the first comma, so the file name may hold more of them: "com3,a,b" gives the port
    // COM3 and the file "a,b".
    const qsizetype comma = portAndFile.indexOf(QLatin1Char(','));
    const QString port = portAndFile.left(comma).trimmed().toUpper();
    const QString file = portAndFile.mid(comma + 1);
    if (comma <= 0 || file.isEmpty() || !port.startsWith(QLatin1String("COM")))
        return false;

    auto *poll = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    poll->setInterval(PollMs);
    QObject::connect(poll, &QTimer::timeout, qApp, [=] {
        frmMain *form = console();
        if (!form)
            return;
        auto *ports = form->findChild<QComboBox *>(QStringLiteral("ComboPort"));
        auto *rates = form->findChild<QComboBox *>(QStringLiteral("Combt"));
        auto *open = form->findChild<QAbstractButton *>(QStringLiteral("cmdOpenPort"));
        auto *read = form->findChild<QAbstractButton *>(QStringLiteral("Command58"));
        auto *field = form->findChild<QLineEdit *>(QStringLiteral("random_ID"));
        // An invalid clock means that nothing has been pressed yet. Starting it here keeps the
        // wait for the console out of the 5000 ms.
        if (!clock->isValid()) {
            clock->start();
            const int at = ports ? ports->findText(port) : -1;
            const int rate = rates ? rates->findText(QStringLiteral("9600")) : -1;
            if (at < 0 || rate < 0 || !open || !read || !field) {
                report(file, QStringLiteral("%1 is not in the port list").arg(port));
                poll->stop();
                return;
            }
            ports->setCurrentIndex(at);
            rates->setCurrentIndex(rate);
            open->click();
            read->click();
            return;
        }
        const QString identity = field->text().trimmed();
        if (!identity.isEmpty() || clock->elapsed() > IdentityWaitMs) {
            report(file, identity.isEmpty() ? QStringLiteral("%1 no identity within %2 ms").arg(port, QString::number(IdentityWaitMs))
                                            : QStringLiteral("%1 %2").arg(port, identity));
            poll->stop();
        }
    });
    poll->start();
    return true;
}

} // namespace startup
