// The expert view's module list and parameter table against simulated modules and rv42ctl:
// the scan finds exactly the modules, the table reads every value as the command line shows it,
// writes only what changed and proves it, refuses what the module cannot take before sending
// anything, and its configuration files are rv42ctl's.

#include "catalogue.h"
#include "language.h"
#include "messages.h"
#include "modulelistpage.h"
#include "pagehost.h"
#include "paramtablepage.h"
#include "processes.h"
#include "sio.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#ifdef RV42_WITH_MODBUS
#include "modbusserver.h"
#endif

namespace {

// The window as the pages see it: a port that is "open" at a rate, the station in 站地址, and a
// record of what the pages asked of it.
class TestHost : public PageHost
{
public:
    explicit TestHost(const QString &device, qint32 baud = 9600)
    {
        lineSpec.port = sio_portForDevice(device);
        lineSpec.portName = device;
        lineSpec.line.baud = baud;
        lineSpec.network = sio_isNetwork(lineSpec.port);
        lineSpec.gateway = sio_isGateway(lineSpec.port);
    }
    std::optional<LineSpec> openLine() const override { return open ? std::optional<LineSpec>(lineSpec) : std::nullopt; }
    std::optional<int> station() const override { return address; }
    bool takePort() override
    {
        ++taken;
        return !busy;
    }
    void returnPort(qint32 baud) override
    {
        returned.append(baud);
        lineSpec.line.baud = baud;
    }
    void logFrame(bool sent, const QByteArray &frame) override { (sent ? sentFrames : receivedFrames).append(frame); }
    void setStation(int a) override { address = a; }

    LineSpec lineSpec;
    bool open = true;
    bool busy = false;
    std::optional<int> address = 1;
    int taken = 0;
    QVector<qint32> returned;
    QList<QByteArray> sentFrames, receivedFrames;
};

// name -> shown value of `rv42ctl get --json`: an independent reading of the module.
QMap<QString, QString> ctlValues(const QString &port, const QStringList &extra = {})
{
    const CtlRun run = rv42ctl(QStringList{"-p", port, "--json"} + extra + QStringList{"get"});
    QMap<QString, QString> values;
    for (const QJsonValue &v : QJsonDocument::fromJson(run.out.toUtf8()).array())
        values.insert(v["name"].toString(), v["value"].toString());
    return values;
}

struct Boxes
{
    Boxes()
    {
        messages::setSink([this](const messages::Message &m) { texts.append(m.text); });
    }
    ~Boxes() { messages::setSink({}); }
    QStringList texts;
};

} // namespace

class tst_pages : public QObject
{
    Q_OBJECT
private slots:
    void moduleListFindsTheModules();
    void moduleListRefusesWithoutAPort();
    void tableReadsEveryValue();
    void tableWritesOnlyChangesAndProvesThem();
    void refusedCellsSendNothing();
    void filesAreRv42ctlsBothWays();
    void peerKilledMidRead();
    void tableInEnglish();
    void behindAGateway();

private:
    QTemporaryDir m_dir;
};

// Two modules at 9600 collide and are swept; the one at 19200 is found with "所有波特率";
// 选用 makes it the window's module, at its rate.
void tst_pages::moduleListFindsTheModules()
{
    SimProcess sim({"--static", "--address", "1,5,17", "--baud", "9600,9600,19200", "--id", "101,105,117"});
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    Boxes boxes;
    ModuleListPage page(host);
    page.toBox()->setValue(20);
    page.scanButton()->click();
    QVERIFY(page.working());
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 30000);
    QCOMPARE(page.table()->rowCount(), 2);
    QCOMPARE(page.table()->item(0, 0)->text(), QString("1"));
    QCOMPARE(page.table()->item(1, 0)->text(), QString("5"));
    QCOMPARE(page.table()->item(1, 2)->text(), QString("105"));
    QCOMPARE(page.table()->item(1, 3)->text(), QString("有"));
    QCOMPARE(host.returned, QVector<qint32>{9600});
    // Every frame of the scan reached the monitor, the collided broadcast's answer aside.
    QCOMPARE(int(host.sentFrames.size()), sim.framesReceived() - int(sim.log().count("ignored")));
    QVERIFY(host.sentFrames.first().startsWith(QByteArray::fromHex("0003001E0001")));

    page.allRatesBox()->setChecked(true);
    page.scanButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 60000);
    QCOMPARE(page.table()->rowCount(), 3);
    QCOMPARE(page.table()->item(2, 0)->text(), QString("17"));
    QCOMPARE(page.table()->item(2, 1)->text(), QString("19200"));
    page.table()->selectRow(2);
    page.chooseButton()->click();
    QCOMPARE(host.address, std::optional<int>(17));
    QCOMPARE(host.returned.last(), 19200); // reopened at the module's rate
    QVERIFY(boxes.texts.isEmpty());
}

void tst_pages::moduleListRefusesWithoutAPort()
{
    TestHost host("/nonexistent/tty");
    host.open = false;
    Boxes boxes;
    ModuleListPage page(host);
    page.scanButton()->click();
    QCOMPARE(boxes.texts, QStringList{"请先打开串口"});
    QCOMPARE(host.taken, 0);
    QVERIFY(!page.working());
}

// 全部读取 fills every row as rv42ctl shows the same module.
void tst_pages::tableReadsEveryValue()
{
    SimProcess sim({"--static", "--fail", "3"});
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    ParamTablePage page(host);
    page.button("cmdReadAll")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 20000);
    const auto expected = ctlValues(sim.port());
    QCOMPARE(expected.size(), int(module::catalogue().size()));
    for (const module::Parameter &p : module::catalogue()) {
        if (p.live && p.name != QLatin1String("in3.reading"))
            continue; // readings drift between the two reads
        QVERIFY2(page.currentText(p.name) == expected.value(p.name),
                 qPrintable(p.name + ": " + page.currentText(p.name) + " / " + expected.value(p.name)));
    }
    QCOMPARE(page.currentText("in3.reading"), QString("错误"));
    QCOMPARE(page.statusText("baud"), QString("已读取"));
    // Whole blocks went out: far fewer requests than parameters.
    QVERIFY2(host.sentFrames.size() < 20, qPrintable(QString::number(host.sentFrames.size())));
    QCOMPARE(host.sentFrames.size(), host.receivedFrames.size());
}

// 写入修改 writes the rows whose 新值 differs, reads each back, the link last; an independent
// read shows the module holds them.
void tst_pages::tableWritesOnlyChangesAndProvesThem()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    Boxes boxes;
    ParamTablePage page(host);
    page.button("cmdReadAll")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 20000);
    page.setNewText("in1.range", "0~10V");
    page.setNewText("out1.source", "CH3");
    page.setNewText("in2.upper", "-30");
    page.setNewText("baud", "19200");
    page.setNewText("in4.range", page.currentText("in4.range")); // the same value: not written
    const qsizetype writesBefore = sim.log().count("RX 01 06") + sim.log().count("RX 01 10");
    page.button("cmdWriteChanges")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 20000);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('|')));
    for (const char *name : {"in1.range", "out1.source", "in2.upper", "baud"})
        QCOMPARE(page.statusText(name), QString("已写入并校验"));
    QCOMPARE(page.statusText("in4.range"), QString("未改变（模块已是此值）"));
    QCOMPARE(sim.log().count("RX 01 06") + sim.log().count("RX 01 10"), writesBefore + 4);
    // The link setting went last, and the page says when it takes effect.
    QVERIFY(sim.log().lastIndexOf("RX 01 06 00 1F") > sim.log().lastIndexOf("RX 01 06 00 C8"));
    QVERIFY(page.noteLabel()->text().contains("重启"));
    const auto values = ctlValues(sim.port());
    QCOMPARE(values.value("in1.range"), QString("0~10V"));
    QCOMPARE(values.value("out1.source"), QString("CH3"));
    QCOMPARE(values.value("in2.upper"), QString("-30"));
    QCOMPARE(values.value("baud"), QString("19200"));
    QCOMPARE(page.newText("in1.range"), QString());
}

// A 新值 the module cannot take is refused in its cell with rv42ctl's words, and nothing at all
// is sent while any cell is refused.
void tst_pages::refusedCellsSendNothing()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    Boxes boxes;
    ParamTablePage page(host);
    page.setNewText("in1.rate", "16SPS");
    page.setNewText("in1.upper", "12.3");
    page.setNewText("out1.calibration", "200");
    QString why;
    QVERIFY(page.refused("in1.upper", &why));
    QVERIFY2(why.contains("not a whole number (allowed:"), qPrintable(why));
    QVERIFY(page.refused("out1.calibration", &why));
    QVERIFY2(why.contains("out of range (allowed: a whole number -128..127)"), qPrintable(why));
    QVERIFY(!page.refused("in1.rate"));
    page.button("cmdWriteChanges")->click();
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts[0].startsWith("有新值不能写入"));
    QCOMPARE(host.taken, 0);
    QCOMPARE(sim.framesReceived(), 0);
    // Mended, the rest goes out.
    page.setNewText("in1.upper", "12");
    page.setNewText("out1.calibration", "");
    page.button("cmdWriteChanges")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 20000);
    QCOMPARE(page.statusText("in1.upper"), QString("已写入并校验"));
    QCOMPARE(page.statusText("in1.rate"), QString("已写入并校验"));
}

// A file the window saves restores with rv42ctl onto another module, giving the same module; a
// file rv42ctl saves loads into the window, which then writes it.
void tst_pages::filesAreRv42ctlsBothWays()
{
    SimProcess first({"--static"}), second({"--static"});
    QVERIFY(first.ok() && second.ok());
    QCOMPARE(rv42ctl({"-p", first.port(), "set", "in5.range=2~10V", "out2.lower=-12", "sensor-type=K"}).code, 0);
    TestHost host(first.port());
    Boxes boxes;
    ParamTablePage page(host);
    const QString saved = m_dir.filePath("window.json");
    messages::setSaveFilePicker([&](const QString &, const QString &, const QString &) { return saved; });
    page.button("cmdSaveConfig")->click();
    messages::setSaveFilePicker({});
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 20000);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('|')));
    const CtlRun restore = rv42ctl({"-p", second.port(), "restore", saved});
    QVERIFY2(restore.code == 0, qPrintable(restore.err));
    QCOMPARE(rv42ctl({"-p", second.port(), "diff", saved}).code, 0);
    QCOMPARE(rv42ctl({"-p", first.port(), "diff", saved}).code, 0);

    // The other way: rv42ctl's backup of `first`, loaded into the window over `second` changed.
    const QString backup = m_dir.filePath("ctl.json");
    QCOMPARE(rv42ctl({"-p", first.port(), "backup", backup}).code, 0);
    QCOMPARE(rv42ctl({"-p", second.port(), "set", "in5.range=4~20mA", "in7.rate=off", "out1.calibration=9"}).code, 0);
    TestHost other(second.port());
    ParamTablePage window(other);
    window.button("cmdReadAll")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.working(), 20000);
    messages::setOpenFilePicker([&](const QString &, const QString &, const QString &) { return backup; });
    window.button("cmdLoadConfig")->click();
    QCOMPARE(window.newText("in5.range"), QString("2~10V"));
    QCOMPARE(window.newText("out1.calibration"), QString()); // the trims only with 含校准值
    QVERIFY(window.noteLabel()->text().contains("out1.calibration"));
    window.calibrationBox()->setChecked(true);
    window.button("cmdLoadConfig")->click();
    messages::setOpenFilePicker({});
    QCOMPARE(window.newText("out1.calibration"), QString("0"));
    window.button("cmdWriteChanges")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.working(), 20000);
    QCOMPARE(rv42ctl({"-p", second.port(), "diff", backup}).code, 0);
    QVERIFY(boxes.texts.isEmpty());
}

// The module goes away in the middle of 全部读取: the page ends, and the table says which rows
// were read and which were not.
void tst_pages::peerKilledMidRead()
{
    SimProcess sim({"--static", "--baud", "1200", "--paced"});
    QVERIFY(sim.ok());
    TestHost host(sim.port(), 1200);
    ParamTablePage page(host);
    page.button("cmdReadAll")->click();
    QTRY_VERIFY_WITH_TIMEOUT(sim.framesReceived() >= 3, 20000);
    sim.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 20000);
    QCOMPARE(page.statusText("address"), QString("已读取"));
    QVERIFY2(page.statusText("in8.raw").startsWith("读取失败"), qPrintable(page.statusText("in8.raw")));
    QCOMPARE(host.returned.size(), 1);
}

// In English the table shows the choices' English names and writes what the module's own names
// stand for: rv42ctl reads back the choice that was picked.
void tst_pages::tableInEnglish()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    QVERIFY(language::apply(language::Choice::English));
    {
        TestHost host(sim.port());
        Boxes boxes;
        ParamTablePage page(host);
        page.button("cmdReadAll")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 20000);
        QCOMPARE(page.currentText("in1.rate"), QString("8SPS"));
        QCOMPARE(page.currentText("out1.source"), QString("Setpoint"));
        auto *rate = page.findChild<QComboBox *>("new_in1.rate");
        QVERIFY(rate);
        QVERIFY(rate->findText("关闭") < 0);
        rate->setCurrentIndex(rate->findText("Off"));
        auto *source = page.findChild<QComboBox *>("new_out1.source");
        source->setCurrentIndex(source->findText("CH2"));
        source->setCurrentIndex(source->findText("Setpoint")); // back to what the module holds
        page.button("cmdWriteChanges")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 20000);
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('|')));
        const auto values = ctlValues(sim.port());
        QCOMPARE(values.value("in1.rate"), QString("关闭"));
        QCOMPARE(page.currentText("in1.rate"), QString("Off"));
        QCOMPARE(values.value("out1.source"), QString("设定值"));
        QCOMPARE(page.newText("out1.source"), QString());
    }
    QVERIFY(language::apply(language::Choice::Chinese));
}

// Behind a Modbus TCP gateway the module list asks every address (a gateway answers no
// broadcast) and has no rates to try; the stations the gateway reports silent are left out.
// The table reads the module as rv42ctl reads it.
void tst_pages::behindAGateway()
{
    SimProcess sim({"--modbus-tcp", "127.0.0.1:0", "--static", "--address", "1,5", "--id", "101,105",
                    "--gateway-timeout", "100"});
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    Boxes boxes;
    ModuleListPage page(host);
    QVERIFY(!page.allRatesBox()->isEnabled());
    QVERIFY2(page.allRatesBox()->toolTip().contains("网关"), qPrintable(page.allRatesBox()->toolTip()));
    page.allRatesBox()->setChecked(true); // as left from a serial port: no rate is tried all the same
    page.toBox()->setValue(8);
    page.scanButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 30000);
    QCOMPARE(page.table()->rowCount(), 2);
    QCOMPARE(page.table()->item(0, 2)->text(), QString("101"));
    QCOMPARE(page.table()->item(1, 0)->text(), QString("5"));
    QCOMPARE(page.table()->item(1, 2)->text(), QString("105"));
    for (const QByteArray &frame : std::as_const(host.sentFrames))
        QVERIFY2(frame.at(0) != 0, "a broadcast went to the gateway");
    QCOMPARE(sim.log().count("MBAP-OUT"), sim.log().count("MBAP-IN"));

    ParamTablePage table(host);
    table.button("cmdReadAll")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!table.working(), 20000);
    const auto expected = ctlValues(sim.port());
    for (const module::Parameter &p : module::catalogue())
        QVERIFY2(table.currentText(p.name) == expected.value(p.name),
                 qPrintable(p.name + ": " + table.currentText(p.name) + " / " + expected.value(p.name)));
    QVERIFY(boxes.texts.isEmpty());
}

QTEST_MAIN(tst_pages)
#include "tst_pages.moc"
