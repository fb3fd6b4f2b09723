// The splash window: its content, its 100 ms timeline (console at tick 15, closed at tick 20), the
// click on the picture, re-activation after the hand-over, and the maker's link.

#include "consolefixture.h"
#include "frmsplash.h"
#include "ui_frmSplash.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QtTest>

namespace {

// Records the addresses the desktop is asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this handler by its name, so it has to stay a slot taking one QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

// Calls the timer's handler directly. No event loop runs between the calls here, so the started
// timer adds no ticks of its own and the tests can count exactly.
void ticks(frmSplash &splash, int n)
{
    for (int i = 0; i < n; ++i)
        splash.Timer1_Timer();
}

// Top-level windows still on screen.
int visibleWindows()
{
    int n = 0;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets)
        n += w->isVisible() ? 1 : 0;
    return n;
}

void clickAt(QWidget *w, QPoint pos)
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, pos);
}

} // namespace

class tst_splash : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void content();
    void timeline();
    void timelineWithRealTimer();
    void clickOnPicture_data();
    void clickOnPicture();
    void reactivationAfterHandOver();
    void activationBeforeHandOver();
    void link();

private:
    std::unique_ptr<ConsoleFixture> m_env;
    // Becomes null by itself when the console is destroyed, so cleanup() can delete it whether or
    // not the test got as far as the hand-over.
    QPointer<QWidget> m_console;
};

void tst_splash::init()
{
    // Settings and message boxes of a test; no module is needed.
    m_env = std::make_unique<ConsoleFixture>(ConsoleFixture::quietModule(), false);
    // The hand-over clears this shared flag, so it is set again before each test.
    startup::SplashRunning = true;
}

void tst_splash::cleanup()
{
    // The console outlives the splash that made it, so the test has to delete it, and does so
    // while the fixture still exists.
    delete m_console.data();
    m_env.reset();
}

void tst_splash::content()
{
    // Has to be set before the splash is constructed, because the label is checked without the
    // window ever being shown.
    QSettings().setValue("Config/MakerUrl", "http://example.test/rv42");
    frmSplash splash;
    QCOMPARE(splash.ui->Label1->text(), QString("RV42 温度变送模块调试软件 Tavrix V1.0"));
    QCOMPARE(splash.ui->Frame1->title(), QString("版权信息"));
    QCOMPARE(splash.ui->labURL->text(), QString("http://example.test/rv42"));
    QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(splash.size(), QSize(801, 712));
    QVERIFY(!splash.ui->Picture->pixmap().isNull());
    QCOMPARE(splash.ui->Picture->pixmap().size(), QSize(801, 712));
    QVERIFY(!splash.Timer1->isActive());
    QCOMPARE(splash.Timer1->interval(), 100);
    QSettings().remove("Config/MakerUrl");
    frmSplash plain;
    QCOMPARE(plain.ui->labURL->text(), QString("http://www.tavrix.com"));
}

void tst_splash::timeline()
{
    // On the heap because WA_DeleteOnClose deletes it. That deletion waits for the event loop, so
    // the splash can still be examined right after tick 20 and alive turns null only during
    // QTRY_VERIFY.
    auto *splash = new frmSplash;
    splash->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<frmSplash> alive(splash);
    splash->show();
    QVERIFY(splash->Timer1->isActive());
    ticks(*splash, 14);
    QVERIFY(!splash->console());
    QVERIFY(startup::SplashRunning);
    ticks(*splash, 1);
    m_console = splash->console();
    QVERIFY(m_console);
    QVERIFY(m_console->isVisible());
    QVERIFY(!startup::SplashRunning);
    QVERIFY(splash->isVisible());
    // 15 + 4 = 19, the last tick at which the splash is still open.
    ticks(*splash, 4);
    QVERIFY(splash->isVisible());
    QCOMPARE(splash->SplashTicks(), 19);
    ticks(*splash, 1);
    QVERIFY(!splash->Timer1->isActive());
    QCOMPARE(splash->SplashTicks(), 0);
    QVERIFY(!splash->isVisible());
    QTRY_VERIFY(!alive);
    QVERIFY(m_console->isVisible());
    QCOMPARE(visibleWindows(), 1);
}

void tst_splash::timelineWithRealTimer()
{
    auto *splash = new frmSplash;
    splash->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<frmSplash> alive(splash);
    splash->show();
    // console() is null until tick 15, hence the null test first. The hand-over is due after about
    // 1.5 s and the close after about 2 s; the 10 s limits leave room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(splash->console() && splash->console()->isVisible(), 10000);
    m_console = splash->console();
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 10000);
    QVERIFY(m_console->isVisible());
}

void tst_splash::clickOnPicture_data()
{
    QTest::addColumn<int>("ticksBefore");
    QTest::addColumn<bool>("consoleStays");
    QTest::newRow("before the hand-over") << 5 << false;
    // 17 lies between the hand-over at 15 and the close at 20, so both windows are open when the
    // click comes.
    QTest::newRow("after the hand-over") << 17 << true;
}

void tst_splash::clickOnPicture()
{
    QFETCH(int, ticksBefore);
    QFETCH(bool, consoleStays);
    auto *splash = new frmSplash;
    splash->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<frmSplash> alive(splash);
    splash->show();
    ticks(*splash, ticksBefore);
    // Still null after 5 ticks, which is what the first data row expects at the end.
    m_console = splash->console();
    // A click on the band is not a click on the picture.
    clickAt(splash->ui->Frame1, QPoint(600, 10));
    QVERIFY(splash->isVisible());
    clickAt(splash->ui->Picture, QPoint(100, 100));
    QVERIFY(!splash->isVisible());
    QTRY_VERIFY(!alive);
    QCOMPARE(bool(m_console), consoleStays);
    // Before the hand-over no window is left, so the program ends.
    QCOMPARE(visibleWindows(), consoleStays ? 1 : 0);
}

void tst_splash::reactivationAfterHandOver()
{
    // On the stack and without WA_DeleteOnClose: closing only hides it, so it can be queried after
    // the click.
    frmSplash splash;
    splash.show();
    ticks(splash, 16);
    m_console = splash.console();
    QVERIFY(splash.Timer1->isActive());
    splash.Form_Activate();
    QVERIFY(!splash.Timer1->isActive());
    // It stays until it is clicked, whatever time passes.
    QTest::qWait(700);
    QVERIFY(splash.isVisible());
    // Had the timer kept running, 700 ms would have been enough for the four ticks from 16 to the
    // close at 20.
    QCOMPARE(splash.SplashTicks(), 16);
    clickAt(splash.ui->Picture, QPoint(10, 10));
    QVERIFY(!splash.isVisible());
    QVERIFY(m_console->isVisible());
}

void tst_splash::activationBeforeHandOver()
{
    frmSplash splash;
    splash.Form_Activate();
    QVERIFY(splash.Timer1->isActive());
    // Stopped by hand so that the last check proves showing the window starts the timer, not the
    // direct call above.
    splash.Timer1->stop();
    splash.activateWindow();
    splash.show();
    QVERIFY(splash.Timer1->isActive());
}

void tst_splash::link()
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("http", &recorder, "open");
    frmSplash splash;
    splash.show();
    QLabel *url = splash.ui->labURL;
    clickAt(url, QPoint(2, 2));
    // Unregistered before recorder goes out of scope, since the handler is kept as a pointer to
    // it.
    QDesktopServices::unsetUrlHandler("http");
    QCOMPARE(recorder.urls, QList<QUrl>{QUrl(frmMain::makerUrl())});
    QVERIFY(splash.isVisible()); // the link is not the picture

    // Reads the palette anew at each call, so the same lambda serves before and after the pointer
    // moves.
    auto colour = [&] { return url->palette().color(QPalette::WindowText); };
    QMouseEvent overBand(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers at once, so the colour can be checked on the next line without waiting.
    QCoreApplication::sendEvent(splash.ui->Frame1, &overBand);
    QCOMPARE(colour(), QColor(Qt::black));
    QMouseEvent overLink(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(url, &overLink);
    QCOMPARE(colour(), QColor(Qt::blue));
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(tst_splash)
#include "tst_splash.moc"
