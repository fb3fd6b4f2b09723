// The port object against a pseudo-terminal peer whose master side the test drives.

#include "ccomm.h"
#include "global.h"
#include "portmap.h"
#include "ptypair.h"
#include "sio.h"

#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class tst_serial : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void baudCodes_data();
    void baudCodes();
    void burstFromTwoParts();
    void noByteNoOnComm();
    void getDataWithNothingIsOneByte();
    void openResults();
    void portHeldElsewhereDoesNotOpen();
    void staleInputDropped();
    void portList();
    void portForDevicePath();
    void writeTimeoutPutBack();
    void receiveBufferGuarded();
    void silenceAcrossCounterWrap();
    void peerGoneClosesPort();
    void writeReachesPeer();

private:
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<QTimer> timer;
    std::unique_ptr<cComm> comm;
    static constexpr int Port = 7;
};

void tst_serial::init()
{
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    qputenv("RV42_PORTS", QStringLiteral("COM%1=%2").arg(Port).arg(pty->slavePath()).toLocal8Bit());
    timer = std::make_unique<QTimer>();
    comm = std::make_unique<cComm>();
    comm->InitObject(timer.get());
}

void tst_serial::cleanup()
{
    comm.reset();
    timer.reset();
    pty.reset();
    cComm::tickCounter = [] {
        static QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
        return quint32(quint64(clock.elapsed()));
    };
}

void tst_serial::baudCodes_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("code");
    QTest::newRow("50") << 50 << 0;
    QTest::newRow("300") << 300 << 5;
    QTest::newRow("9600") << 9600 << 12;
    QTest::newRow("115200") << 115200 << 16;
    QTest::newRow("921600") << 921600 << 19;
    QTest::newRow("43000") << 43000 << -1;
    QTest::newRow("56000") << 56000 << -1;
    QTest::newRow("0") << 0 << -1;
}

void tst_serial::baudCodes()
{
    QFETCH(int, rate);
    QFETCH(int, code);
    QCOMPARE(int(Global::GetBaudCode(rate)), code);
}

void tst_serial::burstFromTwoParts()
{
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    QVERIFY(pty->write(QByteArray::fromHex("010302")));
    QTest::qWait(60);
    QVERIFY(pty->write(QByteArray::fromHex("0005")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(comm->GetData(), QByteArray::fromHex("0103020005"));
    QCOMPARE(comm->DataLen(), 0);
    QTest::qWait(300);
    QCOMPARE(spy.count(), 1); // once per burst
}

void tst_serial::noByteNoOnComm()
{
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    comm->SendData(QByteArray::fromHex("0103001E0001E40C"));
    QTest::qWait(400);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(comm->DataLen(), 0);
}

void tst_serial::getDataWithNothingIsOneByte()
{
    QCOMPARE(comm->GetData(), QByteArray(1, '\0'));
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    QVERIFY(pty->write(QByteArray::fromHex("AB CD")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(comm->GetData(), QByteArray::fromHex("ABCD"));
    // With nothing new: the first byte of the earlier burst, alone.
    QCOMPARE(comm->GetData(), QByteArray::fromHex("AB"));
}

void tst_serial::openResults()
{
    QCOMPARE(comm->OpenComm(Port, 56000, 0, 0), int(cComm::BadBaudrate));
    QVERIFY(!comm->PortOpen());
    QVERIFY(!timer->isActive());
    QCOMPARE(comm->OpenComm(Port, 43000, 0, 0), int(cComm::BadBaudrate));

    QCOMPARE(comm->OpenComm(Port + 1, 9600, 0, 0), int(cComm::OpenFailed)); // nothing mapped there
    QCOMPARE(comm->LastOpenError(), SioOpenError::NotFound);
    QVERIFY(!comm->PortOpen());
    QVERIFY(!timer->isActive());

    // Parity and two stop bits: a pty cannot hold parity, and is accepted all the same.
    QCOMPARE(comm->OpenComm(Port, 19200, 1, 2), int(cComm::Opened));
    QVERIFY(comm->PortOpen());
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 50);
    QCOMPARE(sio_getbaud(Port), 19200L);
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::AlreadyOpen));
    QCOMPARE(sio_getbaud(Port), 19200L); // the open port as it was

    comm->CloseComm();
    QVERIFY(!comm->PortOpen());
    QVERIFY(timer->isActive()); // closing leaves the polling timer running
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
}

void tst_serial::portHeldElsewhereDoesNotOpen()
{
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QTimer otherTimer;
    cComm other;
    other.InitObject(&otherTimer);
    QCOMPARE(other.OpenComm(Port, 9600, 0, 0), int(cComm::OpenFailed));
    QVERIFY(!other.PortOpen());
    QVERIFY(comm->PortOpen());
}

void tst_serial::staleInputDropped()
{
    QVERIFY(pty->write(QByteArray::fromHex("DEADBEEF")));
    QTest::qWait(20);
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    QVERIFY(pty->write(QByteArray::fromHex("0102")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(comm->GetData(), QByteArray::fromHex("0102"));
}

void tst_serial::portList()
{
    PtyPair second;
    QVERIFY(second.isValid());
    qputenv("RV42_PORTS", QStringLiteral("COM3=%1;COM12=%2;COM40=/nonexistent/tty")
                              .arg(pty->slavePath(), second.slavePath()).toLocal8Bit());
    QVector<qint32> list;
    const qint32 count = comm->GetComPortList(list);
    QCOMPARE(list.size(), 100);
    QVERIFY(count >= 2);
    QVERIFY(list.mid(0, count).contains(3));
    QVERIFY(list.mid(0, count).contains(12));
    QVERIFY(!list.mid(0, count).contains(40));
    for (int i = 1; i < count; ++i)
        QVERIFY(list[i] > list[i - 1]);
    for (int i = count; i < 100; ++i)
        QCOMPARE(list[i], 0);

    // Listing ports while one is open keeps it open.
    QCOMPARE(comm->OpenComm(3, 9600, 0, 0), int(cComm::Opened));
    QVERIFY(comm->GetComPortList(list) >= 2);
    QVERIFY(list.contains(3));
    QVERIFY(comm->PortOpen());
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    QVERIFY(pty->write(QByteArray::fromHex("01")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
}

// A port named by its path needs no number from the system's list: the map's own entries keep
// theirs, and nothing else walks the system's serial devices (which costs thousands of opens).
void tst_serial::portForDevicePath()
{
    QCOMPARE(sio_portForDevice(pty->slavePath()), Port);
    const auto system = QSerialPortInfo::availablePorts();
    if (system.isEmpty())
        QSKIP("this machine reports no serial port");
    const QString device = system.first().systemLocation();
    QVERIFY(PortMap::fromSystem().devices().values().contains(device));
    const int number = sio_portForDevice(device);
    QVERIFY2(number > PortMap::LastPort, qPrintable(QString::number(number)));
    QCOMPARE(sio_device(number), device);
}

void tst_serial::writeTimeoutPutBack()
{
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    unsigned long timeout = 0;
    QCOMPARE(sio_GetWriteTimeouts(Port, &timeout), int(SIO_OK));
    QCOMPARE(timeout, 100ul); // set at open, at every rate of the table
    comm->SendData(QByteArray::fromHex("0103001E0001E40C"));
    QCOMPARE(sio_GetWriteTimeouts(Port, &timeout), int(SIO_OK));
    QCOMPARE(timeout, 100ul);
}

void tst_serial::receiveBufferGuarded()
{
    QCOMPARE(comm->OpenComm(Port, 115200, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    const int total = cComm::RecvBuffSize + 4520;
    QByteArray flood(total, '\0');
    for (int i = 0; i < total; ++i)
        flood[i] = char(i % 251);
    // Written in parts so the pty's own buffer never fills.
    for (int at = 0; at < total; at += 2048) {
        QVERIFY(pty->write(flood.mid(at, 2048)));
        QTest::qWait(60);
    }
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
    QCOMPARE(comm->DataLen(), cComm::RecvBuffSize);
    QCOMPARE(comm->DroppedBytes(), qint64(total - cComm::RecvBuffSize));
    QCOMPARE(comm->GetData(), flood.left(cComm::RecvBuffSize));
}

void tst_serial::silenceAcrossCounterWrap()
{
    // The counter stands just below its wrap when the byte arrives; the test moves it by hand.
    quint32 now = 0xFFFFFFC0u;
    cComm::tickCounter = [&now] { return now; };
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    QVERIFY(pty->write(QByteArray::fromHex("11")));
    QTRY_COMPARE_WITH_TIMEOUT(comm->DataLen(), 1, 3000);
    now += 60; // past zero: 60 ms of silence
    QTest::qWait(200);
    QCOMPARE(spy.count(), 0);
    now += 50; // 110 ms
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
}

void tst_serial::peerGoneClosesPort()
{
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy lost(comm.get(), &cComm::PortLost);
    pty.reset(); // the device goes away
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 1000);
    QVERIFY(!comm->PortOpen());
    QTest::qWait(200);
    QCOMPARE(lost.count(), 1);
}

void tst_serial::writeReachesPeer()
{
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy sent(comm.get(), &cComm::OnSend);
    const QByteArray frame = QByteArray::fromHex("0103001E0001E40C");
    comm->SendData(frame);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), frame);
    QByteArray received;
    QTRY_COMPARE_WITH_TIMEOUT((received += pty->readAvailable()), frame, 2000);
}

QTEST_GUILESS_MAIN(tst_serial)
#include "tst_serial.moc"
