// The console under faults on the line and in its surroundings: split and noisy replies, foreign
// replies, an overlong burst, a module that stays silent, a port that vanishes mid-command,
// garbage in the settings store and a command pressed while a port search runs. Whatever
// happens, the console must not crash and a later command must still round-trip.

#include "codec.h"
#include "consolefixture.h"
#include "linkpanel.h"
#include "portmap.h"
#include "ptypair.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QtTest>

namespace {

const int TestCode = 99;

// The console on COM1 against a scripted peer, with a test branch for PendingCmd 99 and a record
// of every reply that ParseReply took (valid or not).
struct PeerConsole
{
    PtyPair peer;
    ConsoleFixture f{ConsoleFixture::quietModule(), false};
    QList<QByteArray> decoded; // what the test branch was given
    QList<QByteArray> taken;   // what every ParseReply took from the port

    bool start()
    {
        qputenv("RV42_PORTS", ("COM1=" + peer.slavePath()).toLocal8Bit());
        f.load();
        f.form().registerBranch(TestCode, [this](const Reply &r) { decoded.append(r.bytes); });
        // Connected after the window's own handler: runs once ParseReply has taken the bytes.
        QObject::connect(f.form().Timer1, &QTimer::timeout, f.form().Timer1,
                         [this] { taken.append(f.form().reply.bytes); });
        f.ui().Slaveaddr->setText("1");
        if (!f.open())
            return false;
        f.form().PendingCmd = TestCode;
        return true;
    }
    qsizetype takenBytes() const
    {
        qsizetype n = 0;
        for (const QByteArray &b : taken)
            n += b.size();
        return n;
    }
};

// Waits until the peer has read at least one whole request (QTRY re-evaluates its condition, so
// what was read is gathered outside it).
void awaitRequest(PtyPair &peer, QByteArray &request)
{
    request.clear();
    auto gather = [&] {
        request += peer.readAvailable();
        return request.size() >= 8;
    };
    QTRY_VERIFY_WITH_TIMEOUT(gather(), 5000);
}

// A request through the console, answered by the peer, decoded under the test branch.
void roundTrip(PeerConsole &c)
{
    c.f.form().PendingCmd = TestCode;
    const qsizetype before = c.decoded.size();
    QVERIFY(c.f.form().sendCommand("03 00 21 00 01"));
    QByteArray request;
    awaitRequest(c.peer, request);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(codec::GetHEXString(request), frameText("01 03 00 21 00 01"));
    const QByteArray reply = frameBytes("01 03 02 12 34");
    QVERIFY(c.peer.write(reply));
    QTRY_COMPARE_WITH_TIMEOUT(c.decoded.size(), before + 1, 5000);
    QCOMPARE(c.decoded.last(), reply);
    QCOMPARE(c.f.receivedFrames().last(), codec::GetHEXString(reply));
}

// Writes the parts with the given pauses in between (the event loop runs meanwhile).
void writeParts(PtyPair &peer, const QList<QByteArray> &parts, int pauseMs)
{
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i)
            QTest::qWait(pauseMs);
        QVERIFY(peer.write(parts.at(i)));
    }
}

} // namespace

class tst_faults : public QObject
{
    Q_OBJECT
private slots:
    void brokenReplies_data();
    void brokenReplies();
    void foreignReplies_data();
    void foreignReplies();
    void burstBeyondReceiveBuffer();
    void moduleNeverAnswers();
    void portVanishesMidCommand();
    void peerVanishesMidReply();
    void garbageSettings_data();
    void garbageSettings();
    void commandDuringSearch();
};

// How the console cuts and checks what arrives: ParseReply takes every byte since the previous
// one as a single reply, so a reply split within one burst (or across two bursts inside the
// 300 ms reply delay) decodes, while noise in the same take spoils the CRC and is dropped.
void tst_faults::brokenReplies_data()
{
    QTest::addColumn<QList<QByteArray>>("parts");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QList<QByteArray>>("takes");
    QTest::addColumn<bool>("decodes");

    const QByteArray good = frameBytes("01 03 02 00 FE");
    const QByteArray head = good.left(3), tail = good.mid(3);
    const QByteArray noise = QByteArray::fromHex("FF00A5");
    QTest::newRow("halves 30 ms apart: one burst") << QList{head, tail} << 30 << QList{good} << true;
    QTest::newRow("halves 200 ms apart: two bursts, one take") << QList{head, tail} << 200 << QList{good} << true;
    QTest::newRow("halves 900 ms apart: each taken alone") << QList{head, tail} << 900 << QList{head, tail} << false;
    QTest::newRow("noise before, same burst") << QList{noise + good} << 0 << QList{noise + good} << false;
    QTest::newRow("noise after, same burst") << QList{good + noise} << 0 << QList{good + noise} << false;
    QTest::newRow("noise burst, then the reply") << QList{noise, good} << 900 << QList{noise, good} << true;
    QTest::newRow("the reply, then a noise burst") << QList{good, noise} << 900 << QList{good, noise} << true;
    QTest::newRow("a lone byte") << QList{QByteArray(1, '\x01')} << 0 << QList{QByteArray(1, '\x01')} << false;
}

void tst_faults::brokenReplies()
{
    QFETCH(QList<QByteArray>, parts);
    QFETCH(int, pauseMs);
    QFETCH(QList<QByteArray>, takes);
    QFETCH(bool, decodes);

    PeerConsole c;
    QVERIFY(c.start());
    writeParts(c.peer, parts, pauseMs);
    qsizetype total = 0;
    for (const QByteArray &p : parts)
        total += p.size();
    QTRY_COMPARE_WITH_TIMEOUT(c.takenBytes(), total, 5000);
    QCOMPARE(c.taken, takes);
    const QByteArray good = frameBytes("01 03 02 00 FE");
    QCOMPARE(c.decoded, decodes ? QList{good} : QList<QByteArray>{});
    // The monitor shows the valid reply and nothing of what was dropped; no box for either.
    QCOMPARE(c.f.receivedFrames(), decodes ? QStringList{codec::GetHEXString(good)} : QStringList{});
    QVERIFY(c.f.boxes.isEmpty());
    QCOMPARE(c.f.form().PendingCmd, TestCode);
    roundTrip(c);
}

// The console compares neither the station address nor the function code: a valid frame is
// decoded under the pending command whatever it carries.
void tst_faults::foreignReplies_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");
    QTest::newRow("station address read answered by station 7") << "Command20" << "07 03 02 00 FE" << "fhGPRSaddr" << "254";
    QTest::newRow("identity read answered by function 04") << "Command58" << "01 04 02 0A 0B" << "random_ID" << "2571";
    QTest::newRow("baud read answered by a write echo") << "Command7" << "01 06 00 1F 00 05" << "bt" << "不支持";
    QTest::newRow("parity read answered by broadcast address") << "Command57" << "00 03 02 00 02" << "usart_PS" << "EVEN";
}

void tst_faults::foreignReplies()
{
    QFETCH(QString, button);
    QFETCH(QString, reply);
    QFETCH(QString, field);
    QFETCH(QString, shown);

    PeerConsole c;
    QVERIFY(c.start());
    c.f.click(button.toLatin1().constData());
    QCOMPARE(c.f.sentFrames().size(), 1);
    QByteArray request;
    awaitRequest(c.peer, request);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(c.peer.write(frameBytes(reply)));
    QWidget *w = c.f.form().findChild<QWidget *>(field);
    QVERIFY(w);
    auto text = [w] {
        if (auto *box = qobject_cast<QComboBox *>(w))
            return box->currentText();
        return qobject_cast<QLineEdit *>(w)->text();
    };
    QTRY_COMPARE_WITH_TIMEOUT(text(), shown, 5000);
    QCOMPARE(c.f.receivedFrames(), QStringList{frameText(reply)});
    roundTrip(c);
}

// More bytes in one burst than the receive buffer holds: the buffer keeps its 20480 bytes, the
// rest is dropped, the take fails the CRC and the console carries on.
void tst_faults::burstBeyondReceiveBuffer()
{
    PeerConsole c;
    QVERIFY(c.start());
    const int total = 25000;
    QByteArray junk(total, '\0');
    for (int i = 0; i < total; ++i)
        junk[i] = char(i * 7 + 3);
    QList<QByteArray> parts;
    for (int at = 0; at < total; at += 1000)
        parts.append(junk.mid(at, 1000));
    writeParts(c.peer, parts, 20); // faster than the console reads: one burst
    QTRY_VERIFY_WITH_TIMEOUT(c.takenBytes() + c.f.form().oComm->DroppedBytes() >= total, 15000);
    QCOMPARE(c.takenBytes() + c.f.form().oComm->DroppedBytes(), qint64(total));
    for (const QByteArray &t : std::as_const(c.taken))
        QVERIFY(t.size() <= cComm::RecvBuffSize);
    QVERIFY(c.decoded.isEmpty());
    QVERIFY(c.f.receivedFrames().isEmpty());
    QVERIFY(c.f.boxes.isEmpty());
    roundTrip(c);
}

// A module at another line rate never answers: the display stays blank, no box, and the
// console answers the next command once the rates agree.
void tst_faults::moduleNeverAnswers()
{
    sim::ModuleOptions options = ConsoleFixture::quietModule();
    options.link.baudCode = 6; // 19200
    ConsoleFixture f(options);
    f.load();
    f.ui().Slaveaddr->setText("1");
    QVERIFY(f.open("9600"));
    f.click("Command20");
    QCOMPARE(f.sentFrames().size(), 1);
    QTest::qWait(1500); // several reply delays: nothing may turn up
    QCOMPARE(f.ui().fhGPRSaddr->text(), QString(" "));
    QVERIFY(f.receivedFrames().isEmpty());
    QVERIFY(f.boxes.isEmpty());
    QCOMPARE(f.form().PendingCmd, 9);

    f.click("cmdClosePort");
    QVERIFY(f.open("19200"));
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
}

// The simulator goes away right after a request: the console notices, closes the port, and
// works again once the port is back.
void tst_faults::portVanishesMidCommand()
{
    ConsoleFixture f;
    f.load();
    f.ui().Slaveaddr->setText("1");
    QVERIFY(f.open());
    f.click("Command20");
    f.simulator().stop();
    QTRY_VERIFY_WITH_TIMEOUT(!f.form().oComm->PortOpen(), 3000);
    QVERIFY(f.monitorLines().contains("串口已断开: COM1"));
    QVERIFY(f.ui().cmdOpenPort->isEnabled());

    // A command with the port gone says so and sends nothing.
    f.boxes.clear();
    f.click("Command58");
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes.first().text, QString("串口未打开!"));

    QVERIFY(f.simulator().start());
    qputenv("RV42_PORTS", ("COM1=" + f.simulator().portPath()).toLocal8Bit());
    QVERIFY(f.open());
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
}

// The peer dies after half a reply. The half must not spoil the first reply after reconnecting.
void tst_faults::peerVanishesMidReply()
{
    PeerConsole c;
    QVERIFY(c.start());
    QVERIFY(c.f.form().sendCommand("03 00 21 00 01"));
    QByteArray request;
    awaitRequest(c.peer, request);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(c.peer.write(frameBytes("01 03 02 12 34").left(4)));
    QTest::qWait(60); // the console's poll reads the half
    c.peer.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!c.f.form().oComm->PortOpen(), 3000);
    QVERIFY(c.f.monitorLines().contains("串口已断开: COM1"));
    QVERIFY(c.decoded.isEmpty());

    PtyPair again;
    qputenv("RV42_PORTS", ("COM1=" + again.slavePath()).toLocal8Bit());
    QVERIFY(c.f.open());
    QVERIFY(c.f.form().sendCommand("03 00 21 00 01"));
    awaitRequest(again, request);
    if (QTest::currentTestFailed())
        return;
    const QByteArray reply = frameBytes("01 03 02 12 34");
    QVERIFY(again.write(reply));
    QTRY_COMPARE_WITH_TIMEOUT(c.decoded.size(), 1, 5000);
    QCOMPARE(c.decoded.last(), reply);
}

// Garbage in any key of the settings store: the window loads, opens and round-trips, and the
// keys fall back to their defaults.
void tst_faults::garbageSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    const QList<QPair<const char *, QVariant>> values = {
        {"empty", QString()},
        {"text", QString("garbage")},
        {"negative", QString("-1")},
        {"huge", QString("999999999999999999999999")},
        {"list", QStringList{"1", "2"}},
        {"binary", QByteArray("\xff\xfe\x00\x01", 4)},
        {"long", QString(5000, QChar(u'汉'))},
        {"control characters", QString("\t\r\n\x01 0x")},
    };
    for (const char *key : {"Config/ComPort", "Config/Baudrate", "Config/MakerUrl", "Ports/COM1", "Ports/COM2",
                            "Ports/COM0", "Ports/COM101", "Keys/RestartKey", "Keys/ResetKey"}) {
        for (const auto &[name, value] : values)
            QTest::newRow(qPrintable(QString(key) + ": " + name)) << QString(key) << value;
    }
    QTest::newRow("Keys/RestartKey: above 16 bits") << "Keys/RestartKey" << QVariant("0x10000");
    QTest::newRow("Keys/ResetKey: above 16 bits") << "Keys/ResetKey" << QVariant("65536");
}

void tst_faults::garbageSettings()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);

    ConsoleFixture f;
    QSettings().setValue(key, value);
    QSettings().sync();
    // A stored port entry that is no device path is ignored, not tried.
    const auto devices = PortMap::fromSystem().devices();
    for (const QString &device : devices)
        QVERIFY2(device.startsWith('/') && !device.contains(QChar::ReplacementCharacter), qPrintable(device));
    f.load();
    QVERIFY(f.boxes.isEmpty());
    QVERIFY(f.form().windowTitle().startsWith("RV42 调试软件 "));
    QVERIFY(f.ui().ComboPort->findText("COM1") >= 0);
    f.ui().Slaveaddr->setText("1");
    QVERIFY(f.open());
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);

    // The keys fall back to the ones the module expects.
    f.click("Command59");
    QTRY_COMPARE_WITH_TIMEOUT(f.sentFrames().size(), 2, 5000);
    QCOMPARE(f.sentFrames().last(), frameText("01 06 00 25 55 AA"));
    QTRY_COMPARE_WITH_TIMEOUT(f.simulator().bank().restartCount(), 1, 5000);
}

// A command pressed while a port search owns the port object and Timer1: the search still ends,
// and afterwards the console round-trips as usual. The command must neither go out on the line
// the scanner is probing nor take the scanner's answer from it.
void tst_faults::commandDuringSearch()
{
    ConsoleFixture f;
    f.load();
    f.ui().Slaveaddr->setText("1");
    QVERIFY(f.ui().Command1->isEnabled());
    f.click("Command1");
    QCOMPARE(f.form().PendingCmd, -1);
    QTRY_VERIFY_WITH_TIMEOUT(f.monitorLines().join('\n').contains("开始检测: COM-"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(f.form().oComm->PortOpen(), 5000); // the scanner's try is under way
    f.click("Command20");
    f.click("Command58");
    // Refused while the search owns the port; the search goes on undisturbed.
    QCOMPARE(f.boxes.size(), 2);
    QCOMPARE(f.boxes[0].text, QString("正在自动查找串口，请等查找完成\r\n"));
    QCOMPARE(f.form().PendingCmd, -1);
    QTRY_VERIFY_WITH_TIMEOUT(f.monitorLines().contains("检测完成!"), 120000);
    QVERIFY(f.ui().Command1->isEnabled());
    QCOMPARE(f.form().PendingCmd, -1);

    const QStringList lines = f.monitorLines();
    const qsizetype answer = lines.indexOf("收到: ");
    QVERIFY(answer >= 0);
    QVERIFY2(f.sentFrames().isEmpty(), qPrintable(lines.join('\n')));
    QVERIFY2(lines.value(answer + 1).startsWith("    00 03 0A"), qPrintable(lines.value(answer + 1)));

    f.boxes.clear();
    if (!f.form().oComm->PortOpen())
        QVERIFY(f.open());
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
}

QTEST_MAIN(tst_faults)
#include "tst_faults.moc"
