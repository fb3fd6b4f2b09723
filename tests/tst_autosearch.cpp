// The port scanner on its own (a lent port object and timer, the simulated module on a pty) and
// the console's port search front end over the real window.

#include "cautocomm.h"
#include "codec.h"
#include "consolefixture.h"
#include "searchfrontend.h"

#include <QPlainTextEdit>
#include <QSerialPortInfo>
#include <QTcpServer>
#include <QtTest>

namespace {

const int SearchTimeout = 90000;

// The machine's own serial ports, moved to numbers the search never reaches, so that only the
// ports a test maps lie in 1..16 (every other number there does not exist and fails at once).
QString systemPortsAway()
{
    QStringList entries;
    int n = 60;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        entries.append(QStringLiteral("COM%1=%2").arg(n++).arg(info.systemLocation()));
    return entries.join(QLatin1Char(';'));
}

void mapPorts(const QString &entries)
{
    qputenv("RV42_PORTS", (entries + QLatin1Char(';') + systemPortsAway()).toLocal8Bit());
}

struct Try
{
    int port;
    int rate;
    bool ok;
};

// The tries of a search that finds a module on `port` at `rate`: ports below it do not exist.
QList<Try> triesUntil(int port, int rate)
{
    QList<Try> tries;
    for (int p = 1; p < port; ++p)
        tries.append({p, 300, false});
    for (int r : cAutoComm::RateList()) {
        tries.append({port, r, r == rate});
        if (r == rate)
            break;
    }
    return tries;
}

// A port object and a timer lent to a scanner, with the lender's own tick handler (it switches
// the timer off, as the console's does) connected first, and every scanner event recorded.
struct Harness
{
    QTimer pollTimer;
    QTimer timer;
    cComm comm;
    cAutoComm scanner;
    QStringList events;
    QByteArray answer;
    bool continueAfterAnswer = false;

    Harness()
    {
        comm.InitObject(&pollTimer);
        timer.setInterval(300);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { timer.stop(); });
        QObject::connect(&scanner, &cAutoComm::StartDetect, [this](int port, int rate) {
            events.append(QStringLiteral("start %1 %2").arg(port).arg(rate));
        });
        QObject::connect(&scanner, &cAutoComm::EndDetect, [this](int port, int rate, bool ok) {
            events.append(QStringLiteral("end %1 %2 %3").arg(port).arg(rate).arg(ok ? "ok" : "fail"));
        });
        QObject::connect(&scanner, &cAutoComm::RecvData, [this](QByteArray &data, bool &isContinue) {
            QVERIFY(!isContinue);
            answer = data;
            events.append(QStringLiteral("recv %1 %2").arg(scanner.ComPort()).arg(scanner.Baudrate()));
            isContinue = continueAfterAnswer;
        });
        QObject::connect(&scanner, &cAutoComm::AllOK, [this] { events.append(QStringLiteral("allok")); });
    }

    void start()
    {
        scanner.InitComm(&comm, &timer, SearchFrontEnd::probeFrame());
        scanner.StartAutoDetect();
    }

    static QStringList expected(const QList<Try> &tries, bool withAllOK = true)
    {
        QStringList out;
        for (const Try &t : tries) {
            out.append(QStringLiteral("start %1 %2").arg(t.port).arg(t.rate));
            if (t.ok)
                out.append(QStringLiteral("recv %1 %2").arg(t.port).arg(t.rate));
            out.append(QStringLiteral("end %1 %2 %3").arg(t.port).arg(t.rate).arg(t.ok ? "ok" : "fail"));
        }
        if (withAllOK)
            out.append(QStringLiteral("allok"));
        return out;
    }
};

sim::ModuleOptions moduleAt(int baudCode)
{
    sim::ModuleOptions options = ConsoleFixture::quietModule();
    options.link.baudCode = quint16(baudCode);
    return options;
}

} // namespace

class tst_autosearch : public QObject
{
    Q_OBJECT
private slots:
    void answerTimeoutCoversTheReport_data();
    void answerTimeoutCoversTheReport();
    void idleScannerIgnoresTicks();
    void scannerFindsModule_data();
    void scannerFindsModule();
    void scannerGoesOnWhenAsked();
    void scannerWithoutModule();
    void scannerTriesADeviceServerOnce();
    void consoleSearchFindsModule_data();
    void consoleSearchFindsModule();
    void consoleSearchWithoutModule();
};

void tst_autosearch::answerTimeoutCoversTheReport_data()
{
    QTest::addColumn<int>("rate");
    for (int rate : cAutoComm::RateList())
        QTest::addRow("%d", rate) << rate;
}

// The port object reports a burst after its last byte plus 100 ms of silence, seen on a 50 ms
// poll. The try must still be waiting then, with a poll period to spare, or the answer would be
// credited to the next try.
void tst_autosearch::answerTimeoutCoversTheReport()
{
    QFETCH(int, rate);
    const int probeBytes = int(SearchFrontEnd::probeFrame().size());
    // Probe out, 3.5 characters of turnaround, a 15-byte answer (five registers) back.
    const double exchangeMs = (probeBytes + 3.5 + 15) * 10.0 * 1000.0 / rate;
    const double reportedMs = exchangeMs + cAutoComm::IdleGapMs + cAutoComm::PollPeriodMs;
    const int timeout = cAutoComm::answerTimeout(probeBytes, rate);
    QVERIFY2(timeout >= reportedMs + cAutoComm::PollPeriodMs,
             qPrintable(QStringLiteral("%1 ms for a report after %2 ms").arg(timeout).arg(reportedMs)));
    QVERIFY(timeout >= 100);
}

void tst_autosearch::idleScannerIgnoresTicks()
{
    mapPorts(QString());
    Harness h;
    h.timer.setInterval(50);
    h.scanner.InitComm(&h.comm, &h.timer, SearchFrontEnd::probeFrame());
    QVERIFY(!h.timer.isActive());
    QCOMPARE(h.timer.interval(), cAutoComm::StartInterval);
    QCOMPARE(h.scanner.DetectState(), int(cAutoComm::Idle));
    h.timer.start(1);
    QTRY_VERIFY(!h.timer.isActive());
    QTest::qWait(50);
    QVERIFY(h.events.isEmpty());
    QCOMPARE(h.scanner.ComPort(), 0);
}

void tst_autosearch::scannerFindsModule_data()
{
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("reportedLate");
    QTest::newRow("19200 on COM2") << 6 << 19200 << 2 << false;
    // Beyond the refused 56000: 57600 and 115200 are still tried on the same port.
    QTest::newRow("115200 on COM3") << 11 << 115200 << 3 << false;
    // A busy machine: the port object reports the answer's burst only after the try's time.
    QTest::newRow("19200 on COM2, reported late") << 6 << 19200 << 2 << true;
}

void tst_autosearch::scannerFindsModule()
{
    QFETCH(int, baudCode);
    QFETCH(int, rate);
    QFETCH(int, port);
    QFETCH(bool, reportedLate);
    const auto counter = cComm::tickCounter;
    const auto restoreCounter = qScopeGuard([counter] { cComm::tickCounter = counter; });
    if (reportedLate) {
        // The port object's clock runs at a fifth of the time: its 100 ms of silence after the
        // answer take 500 ms, more than the try waits at 19200 bit/s.
        cComm::tickCounter = [counter] { return counter() / 5; };
    }
    sim::Simulator module(moduleAt(baudCode));
    QVERIFY2(module.start(), qPrintable(module.errorString()));
    QStringList probes;
    connect(&module, &sim::Simulator::frameReceived, this, [&](const QByteArray &frame, bool lineMatches) {
        if (lineMatches)
            probes.append(codec::GetHEXString(frame));
    });
    mapPorts(QStringLiteral("COM%1=%2").arg(port).arg(module.portPath()));

    Harness h;
    h.start();
    QTRY_VERIFY_WITH_TIMEOUT(h.events.contains("allok"), SearchTimeout);
    QCOMPARE(h.events, Harness::expected(triesUntil(port, rate)));
    QCOMPARE(probes, QStringList{"00 03 00 00 00 05 84 18"});
    QVERIFY(codec::CheckCRC(h.answer, int(h.answer.size())));
    // The search leaves the port closed and the timer off at the answer delay.
    QCOMPARE(h.scanner.DetectState(), int(cAutoComm::AnswerArrived));
    QVERIFY(!h.comm.PortOpen());
    QVERIFY(!h.timer.isActive());
    QCOMPARE(h.timer.interval(), cAutoComm::AnswerDelay);
}

void tst_autosearch::scannerGoesOnWhenAsked()
{
    sim::Simulator module(moduleAt(6));
    QVERIFY2(module.start(), qPrintable(module.errorString()));
    mapPorts(QStringLiteral("COM16=%1").arg(module.portPath()));

    Harness h;
    h.continueAfterAnswer = true;
    h.start();
    QTRY_VERIFY_WITH_TIMEOUT(h.events.contains("allok"), SearchTimeout);
    QList<Try> tries = triesUntil(16, 19200);
    for (int rate : {38400, 56000, 57600, 115200})
        tries.append({16, rate, false});
    QCOMPARE(h.events, Harness::expected(tries));
    QCOMPARE(h.scanner.DetectState(), int(cAutoComm::StartNextTry));
}

void tst_autosearch::scannerWithoutModule()
{
    mapPorts(QString());
    Harness h;
    h.start();
    QTRY_VERIFY_WITH_TIMEOUT(h.events.contains("allok"), SearchTimeout);
    QList<Try> tries;
    for (int port = 1; port <= 16; ++port)
        tries.append({port, 300, false});
    QCOMPARE(h.events, Harness::expected(tries));
    QCOMPARE(h.scanner.DetectState(), int(cAutoComm::StartNextTry));
    QVERIFY(!h.timer.isActive());
    QCOMPARE(h.timer.interval(), cAutoComm::RearmInterval);
    // Nothing more happens after the end.
    QTest::qWait(100);
    QCOMPARE(h.events.count("allok"), 1);
}

// A serial device server's port holds the line's rate itself: the search tries it once, not at
// every rate.
void tst_autosearch::scannerTriesADeviceServerOnce()
{
    QTcpServer server; // accepts, never answers
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    mapPorts(QStringLiteral("COM3=tcp://127.0.0.1:%1").arg(server.serverPort()));
    Harness h;
    h.start();
    QTRY_VERIFY_WITH_TIMEOUT(h.events.contains("allok"), SearchTimeout);
    QList<Try> tries;
    for (int port = 1; port <= 16; ++port)
        tries.append({port, 300, false});
    QCOMPARE(h.events, Harness::expected(tries));
}

namespace {

QStringList logLines(const ConsoleFixture &f, int from)
{
    return f.monitorLines().mid(from);
}

QStringList expectedLog(const QList<Try> &tries, const QString &answerHex)
{
    QStringList out;
    for (const Try &t : tries) {
        out.append(QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(t.port).arg(t.rate));
        if (t.ok) {
            out.append(QStringLiteral("收到: "));
            out.append(QStringLiteral("    ") + answerHex);
        }
        out.append(QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
                       .arg(t.port)
                       .arg(t.rate)
                       .arg(t.ok ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时")));
    }
    out.append(QStringLiteral("检测完成!"));
    out.append(QString()); // the last line ends in a line break
    return out;
}

void fillClearedBoxes(Ui::frmMain &ui)
{
    ui.CH1->setText("12.5");
    ui.bt->setCurrentIndex(5);
    ui.just1->setText("7");
    ui.fhGPRSaddr->setText("3");
}

void verifyClearedBoxes(Ui::frmMain &ui)
{
    QCOMPARE(ui.CH1->text(), QString(" "));
    QCOMPARE(ui.bt->currentIndex(), 0);
    QCOMPARE(ui.just1->text(), QString(" "));
    QCOMPARE(ui.fhGPRSaddr->text(), QString(" "));
}

} // namespace

void tst_autosearch::consoleSearchFindsModule_data()
{
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("plugInAfterLoad");
    QTest::addColumn<bool>("echo");
    // COM3 is the list's first entry: by position, entry 2 would be another port or none.
    QTest::newRow("19200 on COM3") << 6 << 19200 << 3 << false << false;
    // The port was not there when the window loaded: it joins the list.
    QTest::newRow("115200 on COM2, not listed") << 11 << 115200 << 2 << true << false;
    // The line echoes every probe, at every rate: only the module's reply is an answer.
    QTest::newRow("19200 on COM3, a line that echoes") << 6 << 19200 << 3 << false << true;
}

void tst_autosearch::consoleSearchFindsModule()
{
    QFETCH(int, baudCode);
    QFETCH(int, rate);
    QFETCH(int, port);
    QFETCH(bool, plugInAfterLoad);
    QFETCH(bool, echo);
    ConsoleFixture f(moduleAt(baudCode), true, port);
    QVERIFY(f.simulator().isRunning());
    sim::LineOptions line;
    line.echo = echo;
    f.simulator().setLineOptions(line);
    QStringList replies;
    connect(&f.simulator(), &sim::Simulator::replySent, this,
            [&](const QByteArray &frame) { replies.append(codec::GetHEXString(frame)); });
    mapPorts(QStringLiteral("COM%1=%2").arg(port).arg(f.portDevice()));
    f.load();
    Ui::frmMain &ui = f.ui();
    if (plugInAfterLoad)
        ui.ComboPort->removeItem(ui.ComboPort->findText(QStringLiteral("COM%1").arg(port)));
    QVERIFY(ui.Command1->isEnabled());
    fillClearedBoxes(ui);
    const int logStart = int(f.monitorLines().size()) - 1;

    f.click("Command1");
    verifyClearedBoxes(ui);
    QCOMPARE(f.form().PendingCmd, -1);
    QVERIFY(!ui.Command1->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(f.monitorLines().contains("检测完成!"), SearchTimeout);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(logLines(f, logStart), expectedLog(triesUntil(port, rate), replies.first()));
    QCOMPARE(ui.ComboPort->currentText(), QStringLiteral("COM%1").arg(port));
    QCOMPARE(ui.ComboPort->findText(QStringLiteral("COM%1").arg(port)), 0);
    QCOMPARE(ui.Combt->currentText(), QString::number(rate));
    // What the search leaves behind.
    QCOMPARE(f.form().PendingCmd, -1);
    QVERIFY(!f.form().oComm->PortOpen());
    QVERIFY(!f.form().Timer1->isActive());
    QCOMPARE(f.form().Timer1->interval(), cAutoComm::AnswerDelay);
    QVERIFY(ui.Command1->isEnabled());
    verifyClearedBoxes(ui);
    QVERIFY(f.boxes.isEmpty());
    // The scanner is released once its tick has returned.
    QTRY_VERIFY(f.form().findChildren<cAutoComm *>().isEmpty());

    // The port found opens with the usual button.
    ui.cmdOpenPort->click();
    QVERIFY(f.form().oComm->PortOpen());
}

void tst_autosearch::consoleSearchWithoutModule()
{
    ConsoleFixture f(ConsoleFixture::quietModule(), false);
    mapPorts(QString());
    f.load();
    f.boxes.clear(); // a machine without serial ports says so at load
    Ui::frmMain &ui = f.ui();
    const int portIndex = ui.ComboPort->currentIndex();
    ui.Combt->setCurrentIndex(5);
    const int logStart = int(f.monitorLines().size()) - 1;

    f.click("Command1");
    QTRY_VERIFY_WITH_TIMEOUT(f.monitorLines().contains("检测完成!"), SearchTimeout);
    QList<Try> tries;
    for (int port = 1; port <= 16; ++port)
        tries.append({port, 300, false});
    QCOMPARE(logLines(f, logStart), expectedLog(tries, QString()));
    QCOMPARE(ui.ComboPort->currentIndex(), portIndex);
    QCOMPARE(ui.Combt->currentIndex(), 5);
    QCOMPARE(f.form().Timer1->interval(), cAutoComm::RearmInterval);
    QVERIFY(!f.form().Timer1->isActive());
    QVERIFY(ui.Command1->isEnabled());
    QVERIFY(f.boxes.isEmpty());
    QTRY_VERIFY(f.form().findChildren<cAutoComm *>().isEmpty());

    // A second search runs with a fresh scanner.
    f.click("Command1");
    QVERIFY(!ui.Command1->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(f.monitorLines().count("检测完成!") == 2, SearchTimeout);
    QVERIFY(ui.Command1->isEnabled());
}

QTEST_MAIN(tst_autosearch)
#include "tst_autosearch.moc"
