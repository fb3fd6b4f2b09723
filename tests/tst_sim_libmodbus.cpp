// libmodbus, a Modbus master nobody here wrote, against the simulator over its pty.

#include "codec.h"
#include "simulator.h"

#include <QtTest>
#include <modbus.h>

#include <csignal>
#include <future>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What one libmodbus call gave: its result, errno after it, and the registers read or the raw
// confirmation received.
struct Outcome
{
    int rc = -1;
    int error = 0;
    std::vector<quint16> regs;
    QByteArray raw;
};

struct Line
{
    int baud = 9600;
    int stopBits = 1;
};

// Runs `call` on a fresh libmodbus master at `line`, in a thread of its own, while this thread's
// event loop serves the simulator. libmodbus's own response timeout ends every call.
template <typename Call>
Outcome onMaster(const QString &path, Line line, Call call, int slave = 1)
{
    auto future = std::async(std::launch::async, [=] {
        Outcome out;
        modbus_t *ctx = modbus_new_rtu(path.toLocal8Bit().constData(), line.baud, 'N', 8, line.stopBits);
        if (!ctx)
            return out;
        modbus_set_slave(ctx, slave);
        modbus_set_response_timeout(ctx, 1, 0);
        if (modbus_connect(ctx) == 0) {
            out.rc = call(ctx, out);
            out.error = errno;
            modbus_close(ctx);
        }
        modbus_free(ctx);
        return out;
    });
    while (future.wait_for(0ms) != std::future_status::ready)
        QTest::qWait(5);
    return future.get();
}

Outcome readHolding(const QString &path, int first, int count, Line line = {})
{
    return onMaster(path, line, [=](modbus_t *ctx, Outcome &out) {
        out.regs.resize(size_t(count));
        return modbus_read_registers(ctx, first, count, out.regs.data());
    });
}

} // namespace

class tst_sim_libmodbus : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readHoldingRegisters();
    void readInputRegisters();
    void writeSingle();
    void writeMultiple();
    void exceptions_data();
    void exceptions();
    void lineSettings_data();
    void lineSettings();
    void restartMovesTheLine();
    void clientReopens();
    void severalModulesOnOneLine();
    void executableEndsOnSigterm();

private:
    std::unique_ptr<sim::Simulator> m_sim;
};

void tst_sim_libmodbus::init()
{
    sim::ModuleOptions still;
    still.drift = false;
    m_sim = std::make_unique<sim::Simulator>(still);
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void tst_sim_libmodbus::cleanup()
{
    m_sim.reset();
}

void tst_sim_libmodbus::readHoldingRegisters()
{
    const Outcome link = readHolding(m_sim->portPath(), 0x001E, 6);
    QCOMPARE(link.rc, 6);
    QCOMPARE(link.regs, (std::vector<quint16>{1, 5, 253, 2571, 0, 0}));

    const Outcome readings = readHolding(m_sim->portPath(), 0x0028, 8);
    QCOMPARE(readings.rc, 8);
    QCOMPARE(readings.regs, (std::vector<quint16>{200, 215, 230, 245, 260, 275, 290, 305}));
}

void tst_sim_libmodbus::readInputRegisters()
{
    m_sim->bank().setChannelFault(7, sim::RegisterBank::Fault::Shorted);
    const Outcome out = onMaster(m_sim->portPath(), {}, [](modbus_t *ctx, Outcome &o) {
        o.regs.resize(8);
        return modbus_read_input_registers(ctx, 0, 8, o.regs.data());
    });
    QCOMPARE(out.rc, 8);
    // 4~20mA over a physical range 0..100.0: reading 20.0 is a fifth of the way up.
    QCOMPARE(out.regs.front(), quint16(13107));
    QCOMPARE(out.regs.back(), quint16(65535));
    QVector<quint16> bank;
    m_sim->bank().read(sim::RegisterBank::Space::Input, 0, 8, bank);
    QCOMPARE(QVector<quint16>(out.regs.begin(), out.regs.end()), bank);
}

void tst_sim_libmodbus::writeSingle()
{
    const Outcome out = onMaster(m_sim->portPath(), {}, [](modbus_t *ctx, Outcome &) {
        return modbus_write_register(ctx, 0x01B9, 0xFFFB);
    });
    QCOMPARE(out.rc, 1);
    QCOMPARE(m_sim->bank().get(0x01B9), quint16(0xFFFB));
    QCOMPARE(readHolding(m_sim->portPath(), 0x01B9, 1).regs, std::vector<quint16>{0xFFFB});
}

void tst_sim_libmodbus::writeMultiple()
{
    const Outcome out = onMaster(m_sim->portPath(), {}, [](modbus_t *ctx, Outcome &) {
        const std::vector<uint16_t> rates(8, 4);
        return modbus_write_registers(ctx, 0x0258, 8, rates.data());
    });
    QCOMPARE(out.rc, 8);
    QCOMPARE(readHolding(m_sim->portPath(), 0x0258, 8).regs, std::vector<quint16>(8, 4));
}

// Raw requests (libmodbus adds the CRC) and the exception each one gets.
void tst_sim_libmodbus::exceptions_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("register not present") << QByteArray::fromHex("010300240001") << QByteArray::fromHex("018302");
    QTest::newRow("unknown function") << QByteArray::fromHex("01410000") << QByteArray::fromHex("01C101");
    QTest::newRow("quantity 0") << QByteArray::fromHex("010400000000") << QByteArray::fromHex("018403");
    QTest::newRow("quantity 126") << QByteArray::fromHex("01030000007E") << QByteArray::fromHex("018303");
    QTest::newRow("refused sensor type") << QByteArray::fromHex("010600DC0002") << QByteArray::fromHex("018603");
}

void tst_sim_libmodbus::exceptions()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    const Outcome out = onMaster(m_sim->portPath(), {}, [=](modbus_t *ctx, Outcome &o) {
        if (modbus_send_raw_request(ctx, reinterpret_cast<const uint8_t *>(request.constData()), int(request.size())) < 0)
            return -1;
        uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(ctx, rsp);
        if (n > 0)
            o.raw = QByteArray(reinterpret_cast<const char *>(rsp), n);
        return n;
    });
    QVERIFY2(out.rc > 0, modbus_strerror(out.error));
    QCOMPARE(out.raw.left(out.raw.size() - 2).toHex(), reply.toHex());

    // The same fault through libmodbus's own call and its error code.
    const Outcome checked = readHolding(m_sim->portPath(), 0x0024, 1);
    QCOMPARE(checked.rc, -1);
    QCOMPARE(checked.error, EMBXILADD);
}

// A master whose bit rate or stop bits differ from the module's gets no answer at all.
void tst_sim_libmodbus::lineSettings_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<bool>("answered");
    QTest::newRow("9600 8N1") << 9600 << 1 << true;
    QTest::newRow("19200 8N1") << 19200 << 1 << false;
    QTest::newRow("4800 8N1") << 4800 << 1 << false;
    QTest::newRow("9600 8N2") << 9600 << 2 << false;
}

void tst_sim_libmodbus::lineSettings()
{
    QFETCH(int, baud);
    QFETCH(int, stopBits);
    QFETCH(bool, answered);
    QSignalSpy frames(m_sim.get(), &sim::Simulator::frameReceived);
    const Outcome out = readHolding(m_sim->portPath(), 0x0021, 1, {baud, stopBits});
    QCOMPARE(out.rc == 1, answered);
    if (!answered)
        QCOMPARE(out.error, ETIMEDOUT);
    // The frame did arrive; the module just could not make sense of it.
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.first().at(1).toBool(), answered);
}

void tst_sim_libmodbus::restartMovesTheLine()
{
    const QString path = m_sim->portPath();
    const Outcome write = onMaster(path, {}, [](modbus_t *ctx, Outcome &) {
        const uint16_t link[] = {3, 6}; // address 3, 19200
        if (modbus_write_registers(ctx, 0x001E, 2, link) != 2)
            return -1;
        return modbus_write_register(ctx, 0x0022, 2); // two stop bits
    });
    QCOMPARE(write.rc, 1);
    QCOMPARE(readHolding(path, 0x0021, 1).rc, 1); // still the old line until the restart

    // The echo of the restart goes out under the old settings.
    const Outcome restart = onMaster(path, {}, [](modbus_t *ctx, Outcome &) {
        return modbus_write_register(ctx, 0x0025, 0x55AA);
    });
    QCOMPARE(restart.rc, 1);
    QCOMPARE(readHolding(path, 0x0021, 1).rc, -1);
    const auto atNewLine = [&](int slave) {
        return onMaster(path, {19200, 2}, [](modbus_t *ctx, Outcome &o) {
            o.regs.resize(1);
            return modbus_read_registers(ctx, 0x0021, 1, o.regs.data());
        }, slave);
    };
    QCOMPARE(atNewLine(1).rc, -1);
    QCOMPARE(atNewLine(3).rc, 1);
}

// A console closes and reopens the port; the simulator keeps serving.
void tst_sim_libmodbus::clientReopens()
{
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(readHolding(m_sim->portPath(), 0x001E, 1).regs, std::vector<quint16>{1});
        QTest::qWait(50); // let the hang-up poll see the port closed in between
    }
    QVERIFY(m_sim->isRunning());
}

void tst_sim_libmodbus::executableEndsOnSigterm()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyRV42");
    QProcess sim;
    sim.start(RV42_SIM_BIN, {"--link", link, "--static", "--id", "0x1234"});
    QVERIFY(sim.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 15000);
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QVERIFY(path.startsWith("/dev/"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);

    const Outcome id = readHolding(link, 0x0021, 1);
    QCOMPARE(id.regs, std::vector<quint16>{0x1234});

    ::kill(pid_t(sim.processId()), SIGTERM);
    QVERIFY(sim.waitForFinished(15000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

// Each module answers its own address; a request to address 0 reaches all of them, and their
// echoes collide on the line.
void tst_sim_libmodbus::severalModulesOnOneLine()
{
    sim::ModuleOptions a, b;
    a.drift = b.drift = false;
    a.link.address = 1;
    b.link.address = 5;
    b.identity = 2600;
    m_sim = std::make_unique<sim::Simulator>(QVector<sim::ModuleOptions>{a, b});
    QVERIFY(m_sim->start());
    QCOMPARE(m_sim->moduleCount(), 2);
    const auto identity = [this](int slave) {
        return onMaster(m_sim->portPath(), {}, [](modbus_t *ctx, Outcome &o) {
            o.regs.resize(1);
            return modbus_read_registers(ctx, 0x0021, 1, o.regs.data());
        }, slave);
    };
    QCOMPARE(identity(1).regs, std::vector<quint16>{2571});
    QCOMPARE(identity(5).regs, std::vector<quint16>{2600});
    QCOMPARE(identity(9).rc, -1);
    // A write to address 0: both modules take it; libmodbus waits for no echo, and the two
    // echoes go out mixed, failing their CRC.
    QSignalSpy replies(m_sim.get(), &sim::Simulator::replySent);
    onMaster(m_sim->portPath(), {}, [](modbus_t *ctx, Outcome &) { return modbus_write_register(ctx, 0x01A4, 777); }, 0);
    QTRY_COMPARE(replies.size(), 1);
    const QByteArray line = replies.at(0).at(0).toByteArray();
    QVERIFY(!codec::CheckCRC(line, int(line.size())));
    QCOMPARE(m_sim->bank(1).get(0x01A4), quint16(777));
    QCOMPARE(m_sim->bank(0).get(0x01A4), quint16(777));
}

QTEST_GUILESS_MAIN(tst_sim_libmodbus)
#include "tst_sim_libmodbus.moc"
