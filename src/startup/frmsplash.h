#pragma once
// The splash window shown at start: the product picture and, in the band "版权信息", the title
// line and a link to the maker's web site. It counts 100 ms ticks: at the 15th it shows the
// console, at the 20th it closes itself. A click on the picture closes it at once.

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace Ui {
class frmSplash;
}

namespace startup {
// True from the start of the program until the splash hands over to the console.
inline bool SplashRunning = false;
}

class frmSplash : public QWidget
{
    Q_OBJECT
public:
    static constexpr int TickMs = 100;
    static constexpr int ShowConsoleTick = 15;
    static constexpr int CloseTick = 20;

    explicit frmSplash(QWidget *parent = nullptr);
    ~frmSplash() override;

    Ui::frmSplash *ui = nullptr;
    QTimer *Timer1 = nullptr;

    int SplashTicks() const { return m_ticks; }
    // The console once shown; it closes and deletes itself on its own.
    QWidget *console() const { return m_console; }

    // Handlers, public so that tests can drive the timeline without waiting.
    void Form_Activate();
    void Timer1_Timer();
    void Picture_Click();
    void labURL_Click();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void showConsole();

    int m_ticks = 0;
    QPointer<QWidget> m_console;
};
