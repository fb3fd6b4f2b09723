// A port whose open takes 10 s, as a Bluetooth or modem COM port's may, or never comes back: the
// window comes up without waiting on it, lists it with a mark once its time is up, and as it is
// when it answers at last; opening the marked entry is refused instead of holding the window.
// rv42ctl ports does not wait on it either. The slow open comes from a preloaded library
// (fixtures/slowopen.cpp) that makes every open of a path holding "rv42-slow-open" wait.

#include "consolefixture.h"
#include "frmmain.h"
#include "processes.h"
#include "ptypair.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

class tst_slowport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowDoesNotWait();
    void rv42ctlPortsDoesNotWait();

private:
    QTemporaryDir m_dir;
};

void tst_slowport::initTestCase()
{
    RV42_SKIP_WITHOUT_PTY();
    QVERIFY2(qEnvironmentVariable("LD_PRELOAD").contains("rv42slowopen"), "run by CTest, which preloads the slow open");
}

void tst_slowport::windowDoesNotWait()
{
    PtyPair behind;
    QVERIFY(behind.isValid());
    const QString slow = m_dir.filePath("rv42-slow-open-COM2");
    QVERIFY(QFile::link(behind.slavePath(), slow));
    ConsoleFixture f;
    qputenv("RV42_PORTS", (qgetenv("RV42_PORTS") + ";COM2=" + slow.toLocal8Bit()));
    frmMain &form = f.load();
    // The window is up while COM2's open still waits: COM1 is listed, COM2 is not yet.
    QVERIFY(!QFileInfo::exists(slow + ".waited"));
    QComboBox &list = *f.ui().ComboPort;
    // (The machine's own serial ports, where it has any, take the numbers from 3.)
    QCOMPARE(list.itemText(0), QString("COM1"));
    QCOMPARE(list.findText("COM2", Qt::MatchStartsWith), -1);
    QVERIFY(f.boxes.isEmpty()); // "未发现串口!" is not shown for a list still being filled
    // And it works meanwhile: the module at COM1 answers a button.
    QVERIFY(f.open());
    f.ui().Slaveaddr->setText("1");
    f.click("Command58");
    QTRY_COMPARE_WITH_TIMEOUT(f.ui().random_ID->text(), QString("2571"), 5000);
    f.click("cmdClosePort");
    // Once its time is up COM2 is listed with a mark, and opening it is refused.
    QTRY_COMPARE_WITH_TIMEOUT(list.findText("COM2", Qt::MatchStartsWith), 1, 5000);
    QCOMPARE(list.itemText(1), QString("COM2（未应答）"));
    QCOMPARE(list.itemData(1, Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    QVERIFY(!QFileInfo::exists(slow + ".waited"));
    list.setCurrentIndex(1);
    f.click("cmdOpenPort");
    QVERIFY(!form.oComm->PortOpen());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes.last().text, QString("COM2 在列出串口时打开没有应答（系统或驱动未响应），请选择其他串口"));
    // When its open comes back at last, the entry loses its mark.
    QTRY_COMPARE_WITH_TIMEOUT(list.itemText(1), QString("COM2"), 30000);
    QVERIFY(!list.itemData(1, Qt::ForegroundRole).isValid());
    QVERIFY(QFileInfo::exists(slow + ".waited"));
}

void tst_slowport::rv42ctlPortsDoesNotWait()
{
    PtyPair quick, behind;
    QVERIFY(quick.isValid() && behind.isValid());
    const QString slow = m_dir.filePath("rv42-slow-open-COM9");
    QVERIFY(QFile::link(behind.slavePath(), slow));
    const CtlRun run = rv42ctl({"ports"}, 60000, "COM3=" + quick.slavePath() + ";COM9=" + slow);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains("COM3") && !run.out.contains("COM9"), qPrintable(run.out));
    QVERIFY2(run.err.contains("COM9 (" + slow + "): its open did not come back within 1.5 s"), qPrintable(run.err));
    // rv42ctl ended while the open still waited.
    QVERIFY(!QFileInfo::exists(slow + ".waited"));
}

QTEST_MAIN(tst_slowport)
#include "tst_slowport.moc"
