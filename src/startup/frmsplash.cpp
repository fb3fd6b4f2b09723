#include "frmsplash.h"

#include "expertview.h"
#include "frmmain.h"
#include "ui_frmSplash.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>

frmSplash::frmSplash(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::frmSplash)
{
    installFontFallback();
    ui->setupUi(this);
    // No border, no caption, not in the task bar; still a window whose closing can end the program.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_QuitOnClose, true);
    setFixedSize(size());

    Timer1 = new QTimer(this);
    Timer1->setInterval(TickMs);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    // The band and the link handle the mouse themselves: a click there is not a click on the picture.
    ui->Frame1->setAttribute(Qt::WA_NoMousePropagation);
    ui->Frame1->setMouseTracking(true);
    ui->labURL->setMouseTracking(true);
    ui->Frame1->installEventFilter(this);
    ui->labURL->installEventFilter(this);
    Form_Load();
}

frmSplash::~frmSplash() { delete ui; }

void frmSplash::Form_Load()
{
    ui->Label1->setText(tr("RV42 温度变送模块调试软件 Tavrix") + QLatin1Char(' ') + QStringLiteral("V1.0"));
    // Right-aligned and sized to its text: the right edge stays where the layout put it.
    const int right = ui->labURL->geometry().right();
    ui->labURL->setText(frmMain::makerUrl());
    ui->labURL->adjustSize();
    ui->labURL->move(right - ui->labURL->width() + 1, ui->labURL->y());
    QPalette palette = ui->labURL->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    ui->labURL->setPalette(palette);
}

void frmSplash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // Where the window system never activates a splash, showing it starts the count all the same.
    if (startup::SplashRunning)
        Timer1->start();
}

void frmSplash::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Form_Activate();
}

void frmSplash::Form_Activate()
{
    // After the hand-over a re-activated splash stays where it is until it is clicked.
    if (startup::SplashRunning)
        Timer1->start();
    else
        Timer1->stop();
}

void frmSplash::Timer1_Timer()
{
    ++m_ticks;
    if (m_ticks == ShowConsoleTick) {
        startup::SplashRunning = false;
        showConsole();
    } else if (m_ticks >= CloseTick) {
        Timer1->stop();
        m_ticks = 0;
        close();
    }
}

void frmSplash::showConsole()
{
    if (!m_console) {
        auto *console = new frmMain();
        attachExpertView(*console);
        console->setAttribute(Qt::WA_DeleteOnClose);
        m_console = console;
    }
    m_console->show();
}

void frmSplash::Picture_Click()
{
    Timer1->stop();
    close();
}

void frmSplash::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Picture_Click();
    QWidget::mousePressEvent(event);
}

void frmSplash::labURL_Click() { QDesktopServices::openUrl(QUrl(ui->labURL->text())); }

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    const bool moved = event->type() == QEvent::MouseMove || event->type() == QEvent::Enter;
    if (watched == ui->labURL) {
        if (moved) {
            QPalette palette = ui->labURL->palette();
            palette.setColor(QPalette::WindowText, Qt::blue);
            ui->labURL->setPalette(palette);
            // Not passed on to the band, which would turn the link black again.
            return event->type() == QEvent::MouseMove;
        } else if (event->type() == QEvent::MouseButtonPress
                   && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            labURL_Click();
            return true;
        }
    } else if (watched == ui->Frame1 && moved) {
        QPalette palette = ui->labURL->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        ui->labURL->setPalette(palette);
    }
    return QWidget::eventFilter(watched, event);
}
