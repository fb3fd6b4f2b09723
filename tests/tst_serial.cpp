// The port object against a pseudo-terminal peer whose master side the test drives.

#include "ccomm.h"
#include "global.h"
#include "portmap.h"
#include "ptypair.h"
#include "sio.h"

#include <QProcess>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

// Runs a cComm port object over a pseudo-terminal whose other end the tests write, read and close,
// and checks the sio, port and settings functions beside it. Before each test, and each data row,
// init builds a new pair, maps it to COM7 through RV42_PORTS and hands the object its polling
// timer. Bytes travel from the pair through that timer into a receive buffer, and OnComm reports a
// burst once the line has been silent long enough. The environment variable, line control and tick
// counter belong to the whole process, so changes to them outlive the objects and have to be set
// back.
class tst_serial : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void baudCodes_data();
    void baudCodes();
    void burstFromTwoParts();
    void noByteNoOnComm();
    void getDataWithNothingIsOneByte();
    void openResults();
    void portHeldElsewhereDoesNotOpen();
    void anotherProgramsHoldHonoured_data();
    void anotherProgramsHoldHonoured();
    void staleInputDropped();
    void portList();
    void portForDevicePath();
    void writeTimeoutPutBack();
    void receiveBufferGuarded();
    void silenceAcrossCounterWrap();
    void peerGoneClosesPort();
    void writeReachesPeer();
    void directionControlOnAPty();
    void usbAdapters_data();
    void usbAdapters();
    void lowLatencyOutcome_data();
    void lowLatencyOutcome();
    void lineControlSettings_data();
    void lineControlSettings();

private:
    QTemporaryDir m_config;
    // Declared in the order of need: members are destroyed in reverse, so the port object goes
    // before the timer it was given, and both go before the pair.
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<QTimer> timer;
    std::unique_ptr<cComm> comm;
    // The COM number that init maps to the pair. Port + 1 stays out of the map, which openResults
    // uses for a port that cannot be found.
    static constexpr int Port = 7;
};

void tst_serial::initTestCase()
{
    // Settings of a test never touch the user's own.
    QVERIFY(m_config.isValid());
    // Both formats are redirected before the first QSettings object exists, because a path set
    // later does not affect objects already made. The organization and application names below
    // then choose the file inside the temporary directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
    QCoreApplication::setOrganizationName(QStringLiteral("rv42-serial-test"));
    QCoreApplication::setApplicationName(QStringLiteral("rv42-serial-test"));
}

void tst_serial::init()
{
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    // Set again for every test, since a new pair may have another slave path. It comes before the
    // port object exists, and a test that wants another map overwrites the variable before it
    // opens or lists.
    qputenv("RV42_PORTS", QStringLiteral("COM%1=%2").arg(Port).arg(pty->slavePath()).toLocal8Bit());
    timer = std::make_unique<QTimer>();
    comm = std::make_unique<cComm>();
    // The object gets a plain pointer to a timer that the fixture owns, so the timer has to
    // outlive it.
    comm->InitObject(timer.get());
}

// Undoes init in reverse, then resets the state that outlives the objects. It also runs after a
// failed test, so one failure does not leak its settings into the next.
void tst_serial::cleanup()
{
    comm.reset();
    timer.reset();
    pty.reset();
    // directionControlOnAPty leaves RTS toggling switched on for the process; default values keep
    // it from reaching later opens.
    sio_setLineControl({});
    // silenceAcrossCounterWrap installs a counter that refers to its own local variable, so it
    // must be replaced before another test polls. The clock inside is static and starts at the
    // first call; its milliseconds are cut to 32 bits and therefore wrap after about 49.7 days.
    cComm::tickCounter = [] {
        static QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
        return quint32(quint64(clock.elapsed()));
    };
}

// A rate without a code gives -1, even a plausible one: 43000 and 56000 lie between accepted rates
// and still have none. openResults relies on the same two being refused at open.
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

// A pause shorter than the silence limit must not split a message: three bytes, 60 ms, then two
// more arrive as one burst of five.
void tst_serial::burstFromTwoParts()
{
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    QVERIFY(pty->write(QByteArray::fromHex("010302")));
    QTest::qWait(60);
    QVERIFY(pty->write(QByteArray::fromHex("0005")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(comm->GetData(), QByteArray::fromHex("0103020005"));
    // GetData has used up the burst, so nothing is left to count.
    QCOMPARE(comm->DataLen(), 0);
    // Several polling intervals with no new byte: the silence after a burst that was already
    // reported must not report it again.
    QTest::qWait(300);
    QCOMPARE(spy.count(), 1); // once per burst
}

// Silence counts only after a received byte. Sending a request and getting no answer raises no
// OnComm, so a caller has to time out by its own means.
void tst_serial::noByteNoOnComm()
{
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    comm->SendData(QByteArray::fromHex("0103001E0001E40C"));
    QTest::qWait(400);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(comm->DataLen(), 0);
}

// GetData never comes back empty here: it gives one zero byte before any burst and the old first
// byte after one. The size of its result cannot tell whether data came; DataLen can.
void tst_serial::getDataWithNothingIsOneByte()
{
    QCOMPARE(comm->GetData(), QByteArray(1, '\0'));
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    // fromHex skips the space, so two bytes are sent.
    QVERIFY(pty->write(QByteArray::fromHex("AB CD")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(comm->GetData(), QByteArray::fromHex("ABCD"));
    // With nothing new: the first byte of the earlier burst, alone.
    QCOMPARE(comm->GetData(), QByteArray::fromHex("AB"));
}

// Walks one object through refusals, an open, a second open and a reopen. The order matters: the
// checks for an idle timer hold only before the first successful open, because closing does not
// stop it.
void tst_serial::openResults()
{
    QCOMPARE(comm->OpenComm(Port, 56000, 0, 0), int(cComm::BadBaudrate));
    QVERIFY(!comm->PortOpen());
    QVERIFY(!timer->isActive());
    QCOMPARE(comm->OpenComm(Port, 43000, 0, 0), int(cComm::BadBaudrate));
    // The result code and LastFailure are separate reports of one refusal, and both have to name
    // the rate.
    QCOMPARE(comm->LastFailure().kind, port::Failure::Kind::BadRate);

    QCOMPARE(comm->OpenComm(Port + 1, 9600, 0, 0), int(cComm::OpenFailed)); // nothing mapped there
    QCOMPARE(comm->LastFailure().kind, port::Failure::Kind::NotFound);
    QVERIFY(!comm->PortOpen());
    QVERIFY(!timer->isActive());

    // Parity and two stop bits: a pty cannot hold parity, and is accepted all the same.
    QCOMPARE(comm->OpenComm(Port, 19200, 1, 2), int(cComm::Opened));
    QVERIFY(comm->PortOpen());
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 50);
    QCOMPARE(sio_getbaud(Port), 19200L);
    // A second open is refused before it touches the line: 9600 is asked for, yet the port still
    // runs at 19200.
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::AlreadyOpen));
    QCOMPARE(sio_getbaud(Port), 19200L); // the open port as it was

    comm->CloseComm();
    QVERIFY(!comm->PortOpen());
    QVERIFY(timer->isActive()); // closing leaves the polling timer running
    // The object can be used again after a close, with the timer already running.
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
}

// A port is exclusive even between two objects of one process, and the refused attempt must not
// disturb the holder.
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

// Another program that holds the device: by Qt's lock file, which Qt itself takes for stale once
// it is 30 s old though its owner still runs, or by the lock on the device that our programs
// take. Either way the port does not open and the other program's lock file stays as it was.
void tst_serial::anotherProgramsHoldHonoured_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("opens");
    QTest::newRow("lock file of a running program, a minute old") << "running" << false;
    QTest::newRow("lock file of a program that has ended") << "ended" << true;
    QTest::newRow("lock file whose number another program took since") << "reused" << true;
    QTest::newRow("device locked by another program") << "flock" << false;
    // Another program trying the same missing path holds its lock for a moment: the device is
    // missing, not in use.
    QTest::newRow("lock file of a running program, its device gone") << "gone" << false;
}

// Plays the other program in one of two ways, a lock file or a lock on the device, then compares
// the outcome of the open with the row. A lock counts only while its process runs and is the
// program it names.
void tst_serial::anotherProgramsHoldHonoured()
{
    QFETCH(QString, how);
    QFETCH(bool, opens);
    const QString device = how == "gone" ? QStringLiteral("/nonexistent/rv42-gone") : pty->slavePath();
    if (how == "gone")
        qputenv("RV42_PORTS", QStringLiteral("COM%1=%2").arg(Port).arg(device).toLocal8Bit());
    // Rebuilds the lock file name: /dev/pts/3 gives LCK..pts_3, while a path outside /dev keeps
    // its leading slash as an underscore, as in LCK.._nonexistent_rv42-gone.
    const QString lockPath = QStringLiteral("/var/lock/LCK..")
                             + QString(device.startsWith("/dev/") ? device.mid(5) : device).replace('/', '_');
    // The flock row needs no lock file, so it runs even where the directory cannot be written.
    if (how != "flock" && !QFileInfo(QStringLiteral("/var/lock")).isWritable())
        QSKIP("/var/lock is not writable here: Qt keeps no lock file in it");
    QProcess other;
    int held = -1;
    if (how == "flock") {
        // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_NONBLOCK
        // keeps the open from waiting for a carrier. flock belongs to the open file description,
        // so a second open of the device conflicts with it even within this process.
        held = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    } else {
        // A program of its own that runs for the test (or has ended), named in the lock as Qt
        // names its owner: its number, then its program.
        other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(other.waitForStarted());
        // Taken while the process runs: QProcess gives 0 before the start and after the end.
        const qint64 pid = other.processId();
        QString program = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        if (how == "ended") {
            other.kill();
            // Waiting collects the ended child. Until then its number would still exist in the
            // process table and could pass for a running owner.
            other.waitForFinished();
        }
        // The number belongs to a live sleep but the lock names another program, as when the
        // system hands an old number to a new process.
        if (how == "reused")
            program = QStringLiteral("/usr/bin/rv42-console");
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(QStringLiteral("%1\n%2\n%3\n").arg(pid).arg(program).arg(QSysInfo::machineHostName()).toUtf8());
        lock.close();
        // Sixty seconds is past the 30 s age limit, so age alone would make the lock look stale;
        // only the check of the owner can tell the rows apart.
        const QDateTime minuteAgo = QDateTime::currentDateTime().addSecs(-60);
        // Opened again because setFileTime needs an open file, and for reading and writing because
        // write-only would empty it.
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(minuteAgo, QFileDevice::FileModificationTime));
        lock.close();
    }
    // A failed QCOMPARE returns from the function at once, so the clean-up hangs on the scope. It
    // is declared after everything it refers to and thus runs before those are destroyed.
    const auto cleanUp = qScopeGuard([&] {
        if (held >= 0)
            ::close(held);
        if (how != "flock")
            QFile::remove(lockPath);
        other.kill();
        other.waitForFinished();
    });
    const QByteArray before = how == "flock" ? QByteArray() : [&] { QFile f(lockPath); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    const int result = comm->OpenComm(Port, 9600, 0, 0);
    QCOMPARE(result == cComm::Opened, opens);
    if (!opens) {
        // A missing device outranks the lock: the gone row has a live owner in its lock file and
        // still reports NotFound.
        QCOMPARE(comm->LastFailure().kind, how == "gone" ? port::Failure::Kind::NotFound : port::Failure::Kind::InUse);
        if (how != "flock") {
            QFile f(lockPath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before); // the other program's lock, untouched
        }
    }
    // Lets go of the port before the guard removes the lock file.
    comm->CloseComm();
}

// Bytes that arrived before the open belong to no request. Opening discards them, so the first
// burst holds 0102 alone and not DEADBEEF0102.
void tst_serial::staleInputDropped()
{
    QVERIFY(pty->write(QByteArray::fromHex("DEADBEEF")));
    // Gives the bytes time to reach the slave side, so that they are really waiting when the port
    // opens.
    QTest::qWait(20);
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    QVERIFY(pty->write(QByteArray::fromHex("0102")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(comm->GetData(), QByteArray::fromHex("0102"));
}

// The list has 100 entries whatever is found: port numbers in rising order, then zeros, with the
// return value telling where the zeros begin.
void tst_serial::portList()
{
    PtyPair second;
    QVERIFY(second.isValid());
    // Replaces the map from init, so COM7 is gone here and the same pair answers as COM3. COM40
    // names a missing device and must be left out.
    qputenv("RV42_PORTS", QStringLiteral("COM3=%1;COM12=%2;COM40=/nonexistent/tty")
                              .arg(pty->slavePath(), second.slavePath()).toLocal8Bit());
    QVector<qint32> list;
    const qint32 count = comm->GetComPortList(list);
    QCOMPARE(list.size(), 100);
    // At least two, not exactly two, since the machine may add ports of its own.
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
    // An open flag alone would not prove that the port survived the listing, so a byte has to come
    // through as well.
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    QVERIFY(pty->write(QByteArray::fromHex("01")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
}

// A port named by its path needs no number from the system's list: the map's own entries keep
// theirs, and nothing else walks the system's serial devices (which costs thousands of opens).
void tst_serial::portForDevicePath()
{
    // A mapped path gives back its own number, here 7.
    QCOMPARE(port::forDevice(pty->slavePath()), Port);
    const auto system = QSerialPortInfo::availablePorts();
    if (system.isEmpty())
        QSKIP("this machine reports no serial port");
    const QString device = system.first().systemLocation();
    QVERIFY(PortMap::fromSystem().devices().values().contains(device));
    const int number = port::forDevice(device);
    // The full system map knows this device too, yet the lookup answers with a number above
    // LastPort, outside the range of mapped ports. deviceOf must turn that number back into the
    // path.
    QVERIFY2(number > PortMap::LastPort, qPrintable(QString::number(number)));
    QCOMPARE(port::deviceOf(number), device);
}

// The write timeout is 100 after the open and has to be 100 again after a send, whatever the send
// does with it in between.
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

// Sends 4520 bytes more than the buffer holds, without a pause long enough to end the burst. The
// buffer keeps the oldest bytes, and the excess is counted instead of stored.
void tst_serial::receiveBufferGuarded()
{
    QCOMPARE(comm->OpenComm(Port, 115200, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    const int total = cComm::RecvBuffSize + 4520;
    QByteArray flood(total, '\0');
    // A period of 251 does not divide the part size: 2048 leaves 40, so the second part starts at
    // 40 and the third at 80. A lost or repeated part would therefore show in the comparison.
    for (int i = 0; i < total; ++i)
        flood[i] = char(i % 251);
    // Written in parts so the pty's own buffer never fills.
    for (int at = 0; at < total; at += 2048) {
        QVERIFY(pty->write(flood.mid(at, 2048)));
        // Long enough for the 50 ms poll to empty the pty, and short enough not to count as the
        // end of the burst.
        QTest::qWait(60);
    }
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
    QCOMPARE(comm->DataLen(), cComm::RecvBuffSize);
    QCOMPARE(comm->DroppedBytes(), qint64(total - cComm::RecvBuffSize));
    QCOMPARE(comm->GetData(), flood.left(cComm::RecvBuffSize));
}

// Silence is the difference of two 32-bit counter values, which has to stay right when the counter
// passes its maximum.
void tst_serial::silenceAcrossCounterWrap()
{
    // The counter stands just below its wrap when the byte arrives; the test moves it by hand.
    quint32 now = 0xFFFFFFC0u;
    // Installed before the open, so no time stamp comes from the real clock.
    cComm::tickCounter = [&now] { return now; };
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    QSignalSpy spy(comm.get(), &cComm::OnComm);
    QVERIFY(pty->write(QByteArray::fromHex("11")));
    // The byte has to be stored, and its time noted, before the counter moves; otherwise the
    // silence would be counted from the later value.
    QTRY_COMPARE_WITH_TIMEOUT(comm->DataLen(), 1, 3000);
    now += 60; // past zero: 60 ms of silence
    // Real time passes and about four polls run, but the counter shows only 60 ms. No signal
    // proves that silence is measured by the counter and not by the number of polls.
    QTest::qWait(200);
    QCOMPARE(spy.count(), 0);
    // The counter goes from 0xFFFFFFFC to 46. Unsigned subtraction of the start value 0xFFFFFFC0
    // still gives 110, whereas a plain comparison would see time running backwards.
    now += 50; // 110 ms
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
}

// Loss of the device is noticed without a read or write by the caller, closes the port and is told
// once, although the timer goes on polling.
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
    // Checked without running the event loop: OnSend is raised inside SendData itself.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), frame);
    QByteArray received;
    // The macro evaluates its expression repeatedly, so each try adds what has arrived since the
    // last one, and a frame that comes in pieces still adds up.
    QTRY_COMPARE_WITH_TIMEOUT((received += pty->readAvailable()), frame, 2000);
}

// A pty has no RS-485 mode: the open fails with the system's reason, the device is closed again
// and nothing reaches the line. RTS toggling keeps only its wait there; requests go out whole.
void tst_serial::directionControlOnAPty()
{
    SioLineControl control;
    control.rs485 = true;
    control.delayAfterMs = 2;
    // Set before the open, since direction control takes effect while the port is being opened.
    sio_setLineControl(control);
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::OpenFailed));
    QCOMPARE(comm->LastFailure().kind, port::Failure::Kind::Rs485Refused);
    // ENOTTY is the system's answer to a terminal request that the device does not support.
    QCOMPARE(comm->LastFailure().system, qt_error_string(ENOTTY));
    QVERIFY(!comm->PortOpen());
    // Listing the ports leaves their lines alone: the port is listed all the same.
    QVector<qint32> list;
    comm->GetComPortList(list);
    QVERIFY(list.contains(Port));

    // Starts from defaults again, so that RS-485 mode is off before toggling is switched on.
    control = {};
    control.rtsToggle = true;
    sio_setLineControl(control);
    // Opens: the refused open let go of the device.
    QCOMPARE(comm->OpenComm(Port, 9600, 0, 0), int(cComm::Opened));
    // Taking the note also clears it, so it is kept in a variable for the checks below; a second
    // take finds the toggle flag unset.
    const SioOpenNote note = sio_takeOpenNote(Port);
    QVERIFY(note.rtsToggle);
    QVERIFY(note.noRtsLine);
    QVERIFY(!note.rs485);
    QCOMPARE(note.lowLatency, SioOpenNote::LowLatency::NotAsked); // a pty is no USB adapter
    QVERIFY(!sio_takeOpenNote(Port).rtsToggle);                    // told once
    const QByteArray frame = QByteArray::fromHex("0103001E0001E40C");
    // Two writes in a row, each reporting its full length: switching direction between them must
    // neither cut nor reorder the frames.
    QCOMPARE(sio_write(Port, frame.constData(), int(frame.size())), int(frame.size()));
    QCOMPARE(sio_write(Port, frame.constData(), int(frame.size())), int(frame.size()));
    QByteArray received;
    QTRY_COMPARE_WITH_TIMEOUT((received += pty->readAvailable()), frame + frame, 2000);
}

// The sysfs path decides wherever there is one, and the name counts only when it is empty: ttyUSB9
// on an 8250 path is no adapter. The bus prefix settles nothing, as the PC adapter and the PCI
// UART both lie under pci0000:00.
void tst_serial::usbAdapters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sysfs"); // where /sys/class/tty/NAME/device leads
    QTest::addColumn<bool>("usb");
    QTest::newRow("USB adapter on a PC") << "ttyUSB0" << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0" << true;
    QTest::newRow("CDC ACM") << "ttyACM0" << "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0" << true;
    QTest::newRow("behind a hub on a board") << "ttyUSB1" << "/sys/devices/platform/soc/3f980000.usb/usb1/1-1/1-1.3/1-1.3:1.0/ttyUSB1" << true;
    QTest::newRow("board UART") << "ttyAMA0" << "/sys/devices/platform/soc/3f201000.serial" << false;
    QTest::newRow("PCI UART") << "ttyS4" << "/sys/devices/pci0000:00/0000:00:16.3" << false;
    QTest::newRow("8250") << "ttyS0" << "/sys/devices/platform/serial8250/serial8250:0" << false;
    QTest::newRow("sysfs over the name") << "ttyUSB9" << "/sys/devices/platform/serial8250/serial8250:0" << false;
    QTest::newRow("no sysfs, USB name") << "ttyUSB0" << "" << true;
    QTest::newRow("no sysfs, ACM name") << "ttyACM3" << "" << true;
    QTest::newRow("no sysfs, other name") << "ttyS1" << "" << false;
}

void tst_serial::usbAdapters()
{
    QFETCH(QString, name);
    QFETCH(QString, sysfs);
    QFETCH(bool, usb);
    QCOMPARE(sio_isUsbSerial(name, sysfs), usb);
}

// The steps are judged in order: a failed read is a refusal, a flag already on needs no write, a
// failed write is a refusal, and an accepted write counts as Set only if the flag is still on when
// read back.
void tst_serial::lowLatencyOutcome_data()
{
    using L = SioOpenNote::LowLatency;
    QTest::addColumn<int>("readError");
    QTest::addColumn<bool>("wasOn");
    QTest::addColumn<int>("writeError");
    QTest::addColumn<bool>("keptOn");
    QTest::addColumn<SioOpenNote::LowLatency>("outcome");
    QTest::addColumn<int>("why"); // the error number the refusal names
    QTest::newRow("already on") << 0 << true << 0 << false << L::AlreadyOn << 0;
    QTest::newRow("set") << 0 << false << 0 << true << L::Set << 0;
    QTest::newRow("driver without the flag") << 0 << false << 0 << false << L::Ignored << 0;
    QTest::newRow("flags not readable") << ENOTTY << false << 0 << false << L::Refused << ENOTTY;
    QTest::newRow("flags not writable") << 0 << false << EPERM << false << L::Refused << EPERM;
}

void tst_serial::lowLatencyOutcome()
{
    QFETCH(int, readError);
    QFETCH(bool, wasOn);
    QFETCH(int, writeError);
    QFETCH(bool, keptOn);
    QFETCH(SioOpenNote::LowLatency, outcome);
    QFETCH(int, why);
    SioOpenNote note;
    note.lowLatency = sio_lowLatencyOutcome(readError, wasOn, writeError, keptOn, &note.lowLatencyWhy);
    QCOMPARE(note.lowLatency, outcome);
    // Only a refusal has its text checked, and the error number is tested through that text.
    if (outcome != SioOpenNote::LowLatency::Refused)
        return;
    QCOMPARE(sio_openNoteLines(note, "COM4 (/dev/ttyUSB0)"),
             QStringList{"low latency: COM4 (/dev/ttyUSB0) refused it (" + qt_error_string(why)
                         + "); a USB adapter may hold each reply until its latency timer runs out"});
}

// Switches are read from words such as true, On, Yes or 1, and low latency is on unless turned
// off. A value that cannot be used falls back to its default and is reported by key, but an empty
// one counts as not set and is not reported.
void tst_serial::lineControlSettings_data()
{
    QTest::addColumn<QVariantMap>("settings"); // under Config/
    QTest::addColumn<bool>("rs485");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("rtsToggle");
    QTest::addColumn<bool>("lowLatency");
    QTest::addColumn<QStringList>("refused");
    QTest::newRow("none") << QVariantMap{} << false << 0 << 0 << false << true << QStringList{};
    QTest::newRow("RS-485 with delays") << QVariantMap{{"RS485", "true"}, {"RS485DelayBeforeMs", "3"}, {"RS485DelayAfterMs", "100"}}
                                        << true << 3 << 100 << false << true << QStringList{};
    // Both values miss the range by one and become 0, not the nearest limit.
    QTest::newRow("delays outside 0..100") << QVariantMap{{"RS485", "On"}, {"RS485DelayBeforeMs", "-1"}, {"RS485DelayAfterMs", "101"}}
                                           << true << 0 << 0 << false << true
                                           << QStringList{"Config/RS485DelayAfterMs", "Config/RS485DelayBeforeMs"};
    QTest::newRow("delay with a unit") << QVariantMap{{"RS485DelayBeforeMs", "2ms"}} << false << 0 << 0 << false << true
                                       << QStringList{"Config/RS485DelayBeforeMs"};
    // RS-485 mode and RTS toggling exclude each other; with both asked for, RS-485 stays and the
    // toggle is refused.
    QTest::newRow("both directions") << QVariantMap{{"RS485", "true"}, {"RtsToggle", "true"}} << true << 0 << 0 << false << true
                                     << QStringList{"Config/RtsToggle"};
    QTest::newRow("toggle, latency left") << QVariantMap{{"RtsToggle", "1"}, {"LowLatency", "false"}} << false << 0 << 0 << true << false
                                          << QStringList{};
    QTest::newRow("not a switch") << QVariantMap{{"RS485", "maybe"}, {"LowLatency", ""}} << false << 0 << 0 << false << true
                                  << QStringList{"Config/RS485"};
    QTest::newRow("yes and no") << QVariantMap{{"RS485", "Yes"}, {"LowLatency", "no"}} << true << 0 << 0 << false << false
                                << QStringList{};
}

void tst_serial::lineControlSettings()
{
    QFETCH(QVariantMap, settings);
    QFETCH(bool, rs485);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(bool, rtsToggle);
    QFETCH(bool, lowLatency);
    QFETCH(QStringList, refused);
    {
        // Clearing removes the keys of the row before. The inner scope ends the store, which
        // writes its values out before they are read back.
        QSettings store;
        store.clear();
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            store.setValue("Config/" + it.key(), it.value());
    }
    QMap<QString, QString> why;
    const SioLineControl control = sio_lineControlFromSettings(&why);
    QCOMPARE(control.rs485, rs485);
    QCOMPARE(control.delayBeforeMs, before);
    QCOMPARE(control.delayAfterMs, after);
    QCOMPARE(control.rtsToggle, rtsToggle);
    QCOMPARE(control.lowLatency, lowLatency);
    // QMap keeps its keys sorted, so a row lists DelayAfter ahead of DelayBefore.
    QCOMPARE(why.keys(), refused);
    // Each refusal names its key, for a message that says which setting to mend.
    for (auto it = why.cbegin(); it != why.cend(); ++it)
        QVERIFY2(it.value().contains(it.key()), qPrintable(it.value()));
}

// Runs the tests under a QCoreApplication: the timers and waits need an event loop, but no
// display.
QTEST_GUILESS_MAIN(tst_serial)
#include "tst_serial.moc"
