/*
 * Lends the window's port to a page's LineWork and takes it back: borrowLine locks the settings
 * controls while the job runs, and the work's finished signal reaches the page's workFinished,
 * which ends with giveLineBack.
 */
#include "linepage.h"

#include "pagehost.h"

#include <QEvent>

LinePage::LinePage(PageHost &host, QWidget *parent) : QWidget(parent), m_host(host)
{
    connect(&m_work, &LineWork::frame, this, [this](bool sent, const QByteArray &bytes) { m_host.logFrame(sent, bytes); });
    connect(&m_work, &LineWork::finished, this, [this] { workFinished(); });
}

LinePage::~LinePage() = default;

void LinePage::endWork()
{
    m_work.end();
}

// The port is asked for first, so a refusal leaves the controls and the remembered line untouched.
bool LinePage::borrowLine(const LineSpec &line)
{
    if (!m_host.takePort(m_work))
        return false;
    m_line = line;
    const auto controls = settingsControls();
    for (QWidget *w : controls)
        w->setEnabled(false);
    if (m_stop)
        m_stop->setEnabled(true);
    emit workStarted();
    return true;
}

void LinePage::giveLineBack(std::optional<qint32> baud)
{
    m_host.returnPort(baud.value_or(m_line.line.baud));
    const auto controls = settingsControls();
    for (QWidget *w : controls)
        w->setEnabled(true);
    if (m_stop)
        m_stop->setEnabled(false);
    // Raised last, so a listener finds the port back and the controls usable.
    emit workEnded();
}

void LinePage::connectStop(QPushButton *stop)
{
    m_stop = stop;
    connect(stop, &QPushButton::clicked, this, [this] { m_work.stop(); });
}

void LinePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::FontChange)
        fontChanged();
    QWidget::changeEvent(event);
}
