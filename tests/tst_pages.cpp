// The expert view's module list, parameter table and commissioning against simulated modules
// and rv42ctl: the scan finds exactly the modules, the table reads every value as the command
// line shows it, writes only what changed and proves it, refuses what the module cannot take
// before sending anything, and its configuration files are rv42ctl's; new modules plugged in
// one after another end at their addresses, as rv42ctl finds them, each in the record.

#include "catalogue.h"
#include "commissionpage.h"
#include "csv.h"
#include "language.h"
#include "messages.h"
#include "modulelistpage.h"
#include "pagehost.h"
#include "paramtablepage.h"
#include "processes.h"
#include "report.h"
#include "sio.h"
#include "testpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QDir>
#include <QFileInfo>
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
        lineSpec.port = port::fromText(device);
        lineSpec.line.baud = baud;
    }
    std::optional<LineSpec> openLine() const override { return open ? std::optional<LineSpec>(lineSpec) : std::nullopt; }
    std::optional<int> station() const override { return address; }
    bool takePort(LineWork &) override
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

// Every text of `root` a user reads (captions, lists, tooltips, the table's) that is still Chinese.
QStringList chineseIn(QWidget &root)
{
    static const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    QStringList texts;
    for (QWidget *w : root.findChildren<QWidget *>()) {
        texts << w->toolTip();
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            texts << b->text();
        if (auto *l = qobject_cast<QLabel *>(w))
            texts << l->text();
        if (auto *c = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < c->count(); ++i)
                texts << c->itemText(i);
        if (auto *t = qobject_cast<QTableWidget *>(w))
            for (int column = 0; column < t->columnCount(); ++column) {
                texts << t->horizontalHeaderItem(column)->text();
                for (int row = 0; row < t->rowCount(); ++row)
                    texts << t->item(row, column)->text() << t->item(row, column)->toolTip();
            }
    }
    return texts.filter(chinese);
}

// Every text of `root` a user reads that holds an English sentence of the record or rv42ctl.
QStringList recordEnglishIn(QWidget &root)
{
    static const QRegularExpression english(
        QStringLiteral("\\b(as expected|written and read back|the|is|not|was|nothing|within|trims tried)\\b|--dut|--meter"));
    QStringList texts;
    for (QWidget *w : root.findChildren<QWidget *>()) {
        texts << w->toolTip();
        if (auto *l = qobject_cast<QLabel *>(w))
            texts << l->text();
        if (auto *t = qobject_cast<QTableWidget *>(w))
            for (int row = 0; row < t->rowCount(); ++row)
                for (int column = 0; column < t->columnCount(); ++column)
                    texts << t->item(row, column)->text() << t->item(row, column)->toolTip();
    }
    return texts.filter(english);
}

// The widths of the step table's columns.
QList<int> columnWidths(const QTableWidget &t)
{
    QList<int> out;
    for (int c = 0; c < t.columnCount(); ++c)
        out.append(t.columnWidth(c));
    return out;
}

// Each cell's and head's text fits its column; the step's number and the result are not much
// wider than their widest text (the value and the limits keep room for a longer one); the name's
// column has the spare width.
QStringList badColumns(const QTableWidget &t)
{
    QStringList out;
    for (int c = 0; c < t.columnCount(); ++c) {
        int widest = t.horizontalHeader()->fontMetrics().horizontalAdvance(t.horizontalHeaderItem(c)->text());
        for (int row = 0; row < t.rowCount(); ++row) {
            const QString text = t.item(row, c)->text();
            const int needed = t.fontMetrics().horizontalAdvance(text) + 8;
            if (needed > t.columnWidth(c))
                out.append(QStringLiteral("\"%1\" needs %2 px in %3").arg(text).arg(needed).arg(t.columnWidth(c)));
            widest = std::max(widest, needed);
        }
        if ((c == TestPage::Step || c == TestPage::Result) && t.columnWidth(c) > widest + 40)
            out.append(QStringLiteral("column %1: %2 px for %3 px of text").arg(c).arg(t.columnWidth(c)).arg(widest));
        if (c != TestPage::Name && t.columnWidth(c) >= t.columnWidth(TestPage::Name))
            out.append(QStringLiteral("column %1 is as wide as the name's").arg(c));
    }
    return out;
}

// Whether row `row` of `t` is in sight.
bool rowShown(const QTableWidget &t, int row)
{
    const QRect r = t.visualItemRect(t.item(row, 0));
    return r.top() >= 0 && r.bottom() <= t.viewport()->height();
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
    void commissionNewModules();
    void commissionFailureInTheWindowsLanguage();
    void commissionStoppedWhileRestarting();
    void commissionRefusesBeforeSending_data();
    void commissionRefusesBeforeSending();
    void testPageRunsAPlan();
    void testPageFailsWithAManualMeter();
    void testPageRefusesBeforeSending_data();
    void testPageRefusesBeforeSending();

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

    // A file that does not end (a device) is refused at a configuration file's size.
    messages::setOpenFilePicker([](const QString &, const QString &, const QString &) { return QStringLiteral("/dev/zero"); });
    window.button("cmdLoadConfig")->click();
    messages::setOpenFilePicker({});
    QCOMPARE(boxes.texts, QStringList{"不能读取 /dev/zero：文件大于 1 MiB"});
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

// 新模块编址 over two addresses, with rv42ctl's backup as the configuration and a record: each
// module plugged in when the status line asks for one is given its address and line, and stays
// on the line while the next one comes. The status line tells each step, the table and the
// record hold a row per module, rv42ctl finds each at its new address with the configuration,
// and the port goes back to the window. In English the page keeps no Chinese.
void tst_pages::commissionNewModules()
{
    const QString configuration = m_dir.filePath("plant.json");
    {
        SimProcess source({"--static"});
        QVERIFY(source.ok());
        QCOMPARE(rv42ctl({"-p", source.port(), "set", "in1.range=0~10V", "out1.source=CH3"}).code, 0);
        QCOMPARE(rv42ctl({"-p", source.port(), "backup", configuration}).code, 0);
    }
    const QString record = m_dir.filePath("commissioned.csv");
    QFile::remove(record);
    SimProcess sim({"--hotplug", "--static"});
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    Boxes boxes;
    CommissionPage page(host);
    QStringList statuses;
    connect(&page, &CommissionPage::statusShown, [&](const QString &text) { statuses.append(text); });

    // "…" refuses a file that is no configuration, then takes rv42ctl's; and names the record.
    const QString notConfiguration = m_dir.filePath("not-a-backup.json");
    QFile bad(notConfiguration);
    QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write("{\"format\": \"something else\"}") > 0);
    bad.close();
    messages::setOpenFilePicker([&](const QString &, const QString &, const QString &) { return notConfiguration; });
    page.configButton()->click();
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.takeFirst().startsWith("不是可用的配置文件 " + notConfiguration + "："), "");
    QCOMPARE(page.configEdit()->text(), QString());
    QVERIFY(!page.calibrationBox()->isEnabled());
    messages::setOpenFilePicker([&](const QString &, const QString &, const QString &) { return configuration; });
    page.configButton()->click();
    messages::setOpenFilePicker({});
    QCOMPARE(page.configEdit()->text(), configuration);
    QVERIFY(page.calibrationBox()->isEnabled());
    messages::setSaveFilePicker([&](const QString &, const QString &, const QString &) { return record; });
    page.recordButton()->click();
    messages::setSaveFilePicker({});
    QCOMPARE(page.recordEdit()->text(), record);

    page.fromBox()->setValue(11);
    page.toBox()->setValue(12);
    page.rateBox()->setCurrentIndex(page.rateBox()->findText("19200"));
    page.parityBox()->setCurrentIndex(2);   // even
    page.stopBitsBox()->setCurrentIndex(1); // 2
    page.startButton()->click();
    QVERIFY2(page.working(), qPrintable(boxes.texts.join('|')));
    QVERIFY(!page.startButton()->isEnabled() && page.stopButton()->isEnabled());
    QStringList plugged;
    for (int n = 0; n < 2; ++n) {
        QTRY_VERIFY_WITH_TIMEOUT(page.statusLabel()->text().endsWith("请连接下一个模块"), 20000);
        QVERIFY(sim.writeInput("plug\n"));
        const QString line = sim.readOutputLine();
        QVERIFY2(line.startsWith("plugged "), qPrintable(line));
        plugged.append(line.mid(8));
        QTRY_VERIFY_WITH_TIMEOUT(page.table()->rowCount() == n + 1, 30000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 30000);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('|')));
    QCOMPARE(statuses, QStringList({"正在检查已在使用的地址…", "请连接下一个模块", "正在写入…", "完成: 地址 11",
                                    "完成: 地址 11\n请连接下一个模块", "正在写入…", "完成: 地址 12",
                                    "完成: 地址 12\n地址已分配完"}));
    QCOMPARE(page.statusLabel()->text(), statuses.last());
    QCOMPARE(host.taken, 1);
    QCOMPARE(host.returned, QVector<qint32>{9600});
    QVERIFY(page.startButton()->isEnabled() && !page.stopButton()->isEnabled());
    // The job's frames reached the monitor, the restart with the key among them.
    const QByteArray restart = QByteArray::fromHex("0106002555AA");
    QCOMPARE(std::count_if(host.sentFrames.begin(), host.sentFrames.end(),
                           [&](const QByteArray &f) { return f.startsWith(restart); }), 2);
    QVERIFY(!host.receivedFrames.isEmpty());

    QFile file(configuration);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    const QStringList lines = readTextFile(record).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("time,identity,address,baud,parity,stop-bits,config,config-sha256,result,detail"));
    for (int n = 0; n < 2; ++n) {
        const QString address = QString::number(11 + n);
        QCOMPARE(page.table()->item(n, CommissionPage::Identity)->text(), plugged[n]);
        QCOMPARE(page.table()->item(n, CommissionPage::Address)->text(), address);
        QCOMPARE(page.table()->item(n, CommissionPage::Result)->text(), QString("成功"));
        const QStringList row = config::csvFields(lines[n + 1]);
        QCOMPARE(row.mid(1, 8), QStringList({plugged[n], address, "19200", "even", "2", "plant.json", sha256, "ok"}));
        // The record keeps the job's English words; the table says the same in the window's.
        const QRegularExpressionMatch written =
            QRegularExpression(QString("^(\\d+) settings of the configuration written, link settings written, restarted, "
                                       "answers at address %1, 19200 bit/s$").arg(address))
                .match(row[9]);
        QVERIFY2(written.hasMatch(), qPrintable(row[9]));
        QCOMPARE(page.table()->item(n, CommissionPage::Detail)->text(),
                 QString("已写入配置中的 %1 项设置，已写入通讯参数并重启，在地址 %2（19200 bit/s）应答").arg(written.captured(1), address));
        const auto values = ctlValues(sim.port(), {"-b", "19200", "--parity", "even", "--stop-bits", "2", "-a", address});
        QCOMPARE(values.value("id"), plugged[n]);
        QCOMPARE(values.value("in1.range"), QString("0~10V"));
        QCOMPARE(values.value("out1.source"), QString("CH3"));
    }

    QVERIFY(language::apply(language::Choice::English));
    QCoreApplication::processEvents(); // the page hears of it as the event loop turns
    const QStringList chinese = chineseIn(page);
    const QString status = page.statusLabel()->text();
    const QString result = page.table()->item(0, CommissionPage::Result)->text();
    const QString detail = page.table()->item(1, CommissionPage::Detail)->text();
    QVERIFY(language::apply(language::Choice::Chinese));
    QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));
    QVERIFY2(status.startsWith("Done: address 12\n"), qPrintable(status));
    QCOMPARE(result, QString("OK"));
    QVERIFY2(detail.endsWith("link settings written and restarted; answers at address 12 (19200 bit/s)"), qPrintable(detail));
}

// A module that fails is told in the window's language, in the table and in the line under the
// status, Chinese or English; the record keeps the job's English words. (The simulator wants
// another restart key than the window's, and refuses the restart.)
void tst_pages::commissionFailureInTheWindowsLanguage()
{
    const QString record = m_dir.filePath("refused-restart.csv");
    QFile::remove(record);
    SimProcess sim({"--hotplug", "--static", "--restart-key", "0x1234"});
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    Boxes boxes;
    CommissionPage page(host);
    page.recordEdit()->setText(record);
    page.fromBox()->setValue(11);
    page.toBox()->setValue(12);
    page.rateBox()->setCurrentIndex(page.rateBox()->findText("19200"));
    page.startButton()->click();
    QVERIFY2(page.working(), qPrintable(boxes.texts.join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(page.statusLabel()->text().endsWith("请连接下一个模块"), 20000);
    QVERIFY(sim.writeInput("plug\n"));
    const QString plugged = sim.readOutputLine().mid(8);
    QTRY_VERIFY_WITH_TIMEOUT(page.table()->rowCount() == 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(page.statusLabel()->text().endsWith("请连接下一个模块"), 20000);

    const QString chinese = "重启：异常应答 03（非法数据值）；模块在出厂地址 1（9600 bit/s），重启后在地址 11（19200 bit/s）";
    QCOMPARE(page.table()->item(0, CommissionPage::Result)->text(), QString("失败"));
    QCOMPARE(page.table()->item(0, CommissionPage::Detail)->text(), chinese);
    QCOMPARE(page.noteLabel()->text(), "模块 " + plugged + " 失败：" + chinese);

    QVERIFY(language::apply(language::Choice::English));
    QCoreApplication::processEvents();
    const QStringList chineseLeft = chineseIn(page);
    const QString detail = page.table()->item(0, CommissionPage::Detail)->text();
    const QString note = page.noteLabel()->text();
    QVERIFY(language::apply(language::Choice::Chinese));
    QVERIFY2(chineseLeft.isEmpty(), qPrintable(chineseLeft.join('\n')));
    const QString english = "restart: exception reply 03 (illegal data value); the module is at the factory address 1 "
                            "(9600 bit/s), and at address 11 (19200 bit/s) once it restarts";
    QCOMPARE(detail, english);
    QCOMPARE(note, "Module " + plugged + " failed: " + english);

    page.stopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 10000);
    const QStringList lines = readTextFile(record).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(config::csvFields(lines[1]).value(9),
             QString("restart: exception 03 (illegal data value); left at the factory address 1, 9600 bit/s until it "
                     "restarts, then at address 11, 19200 bit/s"));
}

// 停止 while a module restarts, and the brief look after it does not find the module at its new
// address yet: the row says 未确认 (written and restarted, not seen there), not 失败, and the
// summary counts it apart, in Chinese and in English; the record's result is "unverified".
void tst_pages::commissionStoppedWhileRestarting()
{
    const QString record = m_dir.filePath("stopped-restart.csv");
    QFile::remove(record);
    SimProcess sim({"--hotplug", "--static", "--restart-ms", "8000"});
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    Boxes boxes;
    CommissionPage page(host);
    page.recordEdit()->setText(record);
    page.fromBox()->setValue(11);
    page.toBox()->setValue(12);
    page.rateBox()->setCurrentIndex(page.rateBox()->findText("19200"));
    page.startButton()->click();
    QVERIFY2(page.working(), qPrintable(boxes.texts.join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(page.statusLabel()->text().endsWith("请连接下一个模块"), 20000);
    QVERIFY(sim.writeInput("plug\n"));
    const QString plugged = sim.readOutputLine().mid(8);
    QTRY_VERIFY_WITH_TIMEOUT(page.noteLabel()->text().endsWith("正在确认它在新地址应答"), 20000);
    page.stopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 20000);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('|')));

    QCOMPARE(page.table()->rowCount(), 1);
    QCOMPARE(page.table()->item(0, CommissionPage::Identity)->text(), plugged);
    QCOMPARE(page.table()->item(0, CommissionPage::Result)->text(), QString("未确认"));
    QCOMPARE(page.table()->item(0, CommissionPage::Detail)->text(),
             QString("已中断；模块已重启，未确认是否在地址 11（19200 bit/s）"));
    QCOMPARE(page.statusLabel()->text(), QString("未确认: 地址 11\n已停止"));
    QCOMPARE(page.noteLabel()->text(), QString("成功 0 个，失败 0 个，未确认 1 个"));

    QVERIFY(language::apply(language::Choice::English));
    QCoreApplication::processEvents();
    const QStringList chineseLeft = chineseIn(page);
    const QString result = page.table()->item(0, CommissionPage::Result)->text();
    const QString status = page.statusLabel()->text();
    const QString note = page.noteLabel()->text();
    QVERIFY(language::apply(language::Choice::Chinese));
    QVERIFY2(chineseLeft.isEmpty(), qPrintable(chineseLeft.join('\n')));
    QCOMPARE(result, QString("Unverified"));
    QCOMPARE(status, QString("Unverified: address 11\nStopped"));
    QCOMPARE(note, QString("0 commissioned, 0 failed, 1 unverified"));

    const QStringList lines = readTextFile(record).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(config::csvFields(lines[1]).value(8), QString("unverified"));
}

void tst_pages::commissionRefusesBeforeSending_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("refusal");
    // Files written by the test: `foreign.csv` is a CSV of something else, `broken.json` no JSON.
    QTest::newRow("record in a missing folder")
        << "" << "/nonexistent-folder/record.csv" << 11 << 12 << "9600"
        << "记录文件不能用：不能写入记录文件 /nonexistent-folder/record.csv：";
    QTest::newRow("record of something else") << "" << "foreign.csv" << 11 << 12 << "9600" << "记录文件不能用：";
    QTest::newRow("configuration typed that is none") << "broken.json" << "" << 11 << 12 << "9600" << "不是可用的配置文件 ";
    QTest::newRow("configuration that does not exist") << "missing.json" << "" << 11 << 12 << "9600" << "不能读取 ";
    QTest::newRow("configuration that does not end") << "/dev/zero" << "" << 11 << 12 << "9600" << "不能读取 /dev/zero：文件大于 1 MiB";
    QTest::newRow("range the wrong way round") << "" << "" << 12 << 11 << "9600" << "地址范围有误";
    QTest::newRow("factory address at the factory line")
        << "" << "" << 1 << 5 << "9600" << "不能开始：出厂通讯参数下的地址 1 是新模块应答的地址";
}

// A start that cannot go on says why in a box, and takes no port and sends nothing; a file
// that is no record is left as it was.
void tst_pages::commissionRefusesBeforeSending()
{
    QFETCH(QString, configuration);
    QFETCH(QString, record);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, rate);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QByteArray foreign = "date,reading\r\n2024-01-01,3.5\r\n";
    const auto write = [&dir](const char *name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write("foreign.csv", foreign) && write("broken.json", "not json"));
    const auto inDir = [&dir](const QString &name) { return name.isEmpty() || name.startsWith('/') ? name : dir.filePath(name); };

    SimProcess sim({"--hotplug", "--static", "--address", "1"}); // a new module waits on the line
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    Boxes boxes;
    CommissionPage page(host);
    page.configEdit()->setText(inDir(configuration));
    page.recordEdit()->setText(inDir(record));
    page.fromBox()->setValue(from);
    page.toBox()->setValue(to);
    page.rateBox()->setCurrentIndex(page.rateBox()->findText(rate));
    page.startButton()->click();
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts[0].startsWith(refusal), qPrintable(boxes.texts[0]));
    QVERIFY(!page.working());
    QCOMPARE(host.taken, 0);
    QCOMPARE(page.table()->rowCount(), 0);
    QCOMPARE(readTextFile(dir.filePath("foreign.csv")).toUtf8(), foreign);
    QTest::qWait(100); // a frame sent would have reached the simulator's log by now
    QCOMPARE(sim.framesReceived(), 0);
}

namespace {

// A plan that calibrates out1 against the meter and loop-checks it into in1.
QString benchPlan(const QDir &dir, const QString &meterStep)
{
    const QString path = dir.filePath(QStringLiteral("plan.json"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral(R"({"format": "rv42-test-plan", "version": 1, "name": "Bench", "revision": "2", "steps": [
        {"kind": "prompt", "text": "Connect OUT1 to IN1 and the meter to OUT1"},
        {"kind": "identify"},
        {"kind": "set", "values": {"in1.range": "0~10V"}},
        {"kind": "calibrate-output", "output": 1, "unit": "V", "tolerance-percent": 0.05, "settle-ms": 0},
        {"kind": "loop", "output": 1, "input": 1, "points": [0, 50, 100], "points-unit": "%", "settle-ms": 0, "tolerance": 0.5, "tolerance-unit": "%"},
        %1,
        {"kind": "restore"}]})")
                .arg(meterStep)
                .toUtf8());
    return path;
}

} // namespace

// The page runs the plan with the job of rv42ctl test: the prompt in a box, each row filled and
// green, a large 合格, the record and the certificate beside it, which the button opens; the
// page's texts in English when the window is.
void tst_pages::testPageRunsAPlan()
{
    SimProcess sim({"--static", "--wire", "out1:in1", "--output-error", "out1=1.7", "--meter", "127.0.0.1:0"});
    QVERIFY(sim.ok());
    const QString meter = QStringLiteral("scpi://") + sim.readOutputLine().mid(6);
    QTemporaryDir dir;
    TestHost host(sim.port());
    Boxes boxes;
    TestPage page(host);
    // Shown, too short for the whole table: it scrolls.
    page.resize(900, 440);
    page.show();
    QStringList prompts;
    QString verdictWhileRunning;
    QList<int> widthsAtStart;
    messages::setConfirmer([&](const QString &, const QString &text) {
        prompts.append(text);
        verdictWhileRunning = page.verdictLabel()->text();
        widthsAtStart = columnWidths(*page.table());
        return true;
    });
    QString opened;
    messages::setFileOpener([&](const QString &path) { opened = path; });
    page.planEdit()->setText(benchPlan(dir.path(), R"({"kind": "meter", "output": 1, "unit": "V", "set": 5, "settle-ms": 0, "low": 4.99, "high": 5.01})"));
    page.recordEdit()->setText(dir.filePath("records"));
    page.meterEdit()->setText(meter);
    page.operatorEdit()->setText("Li");
    page.dutEdit()->setText("2571");
    QVERIFY(!page.certificateButton()->isEnabled());
    page.startButton()->click();
    QVERIFY2(page.working(), qPrintable(boxes.texts.join('|')));
    QVERIFY(!page.startButton()->isEnabled() && page.stopButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 60000);
    messages::setConfirmer({});
    QCOMPARE(prompts, QStringList{"Connect OUT1 to IN1 and the meter to OUT1"});
    QCOMPARE(verdictWhileRunning, QString("测试中…"));
    QCOMPARE(page.verdictLabel()->text(), QString("合格"));
    // The columns kept their widths as the rows filled, each fits its texts, and the table shows
    // its top once all passed.
    QCOMPARE(columnWidths(*page.table()), widthsAtStart);
    QVERIFY2(badColumns(*page.table()).isEmpty(), qPrintable(badColumns(*page.table()).join('\n')));
    QVERIFY(page.table()->verticalScrollBar()->maximum() > 0);
    QVERIFY(rowShown(*page.table(), 0));
    QCOMPARE(page.table()->rowCount(), 7);
    for (int row = 0; row < 7; ++row) {
        QCOMPARE(page.table()->item(row, TestPage::Result)->text(), QString("合格"));
        QCOMPARE(page.table()->item(row, TestPage::Result)->background().color(), QColor(0xC8, 0xF0, 0xC8));
    }
    // An unnamed step is named by its kind as the certificate names it, and what it names.
    QCOMPARE(page.table()->item(3, TestPage::Name)->text(), QString("输出校准 out1 满量程"));
    const QString certificate = readTextFile(page.certificatePath());
    for (int row = 0; row < 7; ++row) {
        const auto kind = testplan::kindFromName(page.lastRecord()->steps[row].kind);
        QVERIFY(kind);
        const QString kindName = testplan::kindTitle(*kind, testplan::Language::Chinese);
        QVERIFY2(page.table()->item(row, TestPage::Name)->text().startsWith(kindName),
                 qPrintable(page.table()->item(row, TestPage::Name)->text()));
        QVERIFY2(certificate.contains("<div class=\"kind\">" + kindName + "</div>"), qPrintable(kindName));
    }
    // What each step did in the window's words, none of the record's English (which the record
    // keeps: "identity 2571, as expected").
    QCOMPARE(page.lastRecord()->steps[1].detail, QString("identity 2571, as expected"));
    QCOMPARE(page.table()->item(1, TestPage::Result)->toolTip(), QString("标识号 2571，与应有的一致"));
    QCOMPARE(page.table()->item(2, TestPage::Name)->toolTip(), QString("已写入并读回 1 项，0 项未变"));
    const QStringList englishLeft = recordEnglishIn(page);
    QVERIFY2(englishLeft.isEmpty(), qPrintable(englishLeft.join('\n')));
    QCOMPARE(page.table()->item(5, TestPage::Limits)->text(), QString("4.99 … 5.01 V"));
    QVERIFY(page.table()->item(4, TestPage::Value)->text().endsWith("（共 3 项）"));
    QVERIFY(page.lastRecord() && page.lastRecord()->calibrations().value(0).trimLeft == -17);
    QVERIFY(QFileInfo::exists(page.recordPath()));
    QVERIFY(QFileInfo::exists(dir.filePath("records/records.csv")));
    QCOMPARE(page.certificatePath(), QString(page.recordPath()).replace(".json", ".html"));
    QVERIFY(readTextFile(page.certificatePath()).contains("合格"));
    QVERIFY(page.certificateButton()->isEnabled());
    page.certificateButton()->click();
    messages::setFileOpener({});
    QCOMPARE(opened, page.certificatePath());
    QVERIFY(boxes.texts.isEmpty());
    // The frames went into the window's monitor.
    QVERIFY(host.sentFrames.size() > 10);
    QCOMPARE(host.returned, QVector<qint32>{9600});

    QVERIFY(language::apply(language::Choice::English));
    QCoreApplication::processEvents();
    const QStringList chineseLeft = chineseIn(page);
    const QString verdict = page.verdictLabel()->text();
    const QString name = page.table()->item(3, TestPage::Name)->text();
    const QString identified = page.table()->item(1, TestPage::Result)->toolTip();
    const QString note = page.noteLabel()->text();
    const QStringList columnsInEnglish = badColumns(*page.table());
    QVERIFY(language::apply(language::Choice::Chinese));
    QVERIFY2(chineseLeft.isEmpty(), qPrintable(chineseLeft.join('\n')));
    QVERIFY2(columnsInEnglish.isEmpty(), qPrintable(columnsInEnglish.join('\n')));
    QCOMPARE(note.section('\n', 0, 0), QString("Module 2571, address 1"));
    QCOMPARE(verdict, QString("PASS"));
    QCOMPARE(name, QString("calibrate-output out1 full scale"));
    QCOMPARE(identified, QString("identity 2571, as expected"));
}

void tst_pages::testPageRefusesBeforeSending_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QString>("dut");
    QTest::addColumn<int>("station");
    QTest::addColumn<QString>("refusal");
    // In the test's folder: `plan.json` reads the meter, `broken.json` is no plan, `file` no folder.
    QTest::newRow("no plan") << "missing.json" << "records" << "manual" << "" << 1 << "测试计划不能用：";
    QTest::newRow("no such plan") << "broken.json" << "records" << "manual" << "" << 1 << "测试计划不能用：";
    QTest::newRow("no record folder") << "plan.json" << "" << "manual" << "" << 1 << "请先选择记录目录";
    QTest::newRow("record folder a file") << "plan.json" << "file" << "manual" << "" << 1 << "记录目录 ";
    QTest::newRow("identity no number") << "plan.json" << "records" << "manual" << "25x1" << 1
                                        << "模块标识号“25x1”不是 0 到 65535 的整数";
    QTest::newRow("identity too large") << "plan.json" << "records" << "manual" << "70000" << 1 << "模块标识号“70000”";
    QTest::newRow("meter no meter") << "plan.json" << "records" << "gpib:3" << "" << 1 << "基准表设置不能用：";
    QTest::newRow("meter needed") << "plan.json" << "records" << "" << "" << 1 << "该测试计划要读基准表";
    QTest::newRow("station 0") << "plan.json" << "records" << "manual" << "" << 0 << "站地址须为 1 到 247 的整数";
    QTest::newRow("station 248") << "plan.json" << "records" << "manual" << "" << 248 << "站地址须为 1 到 247 的整数";
}

// A run that cannot start says why in a box, in the window's words; it takes no port and sends
// nothing.
void tst_pages::testPageRefusesBeforeSending()
{
    QFETCH(QString, plan);
    QFETCH(QString, folder);
    QFETCH(QString, meter);
    QFETCH(QString, dut);
    QFETCH(int, station);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    benchPlan(dir.path(), R"({"kind": "meter", "output": 1, "unit": "V", "low": 4.99, "high": 5.01})");
    for (const char *name : {"broken.json", "file"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not json") == 8);
    }
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    TestHost host(sim.port());
    host.address = station;
    Boxes boxes;
    TestPage page(host);
    page.planEdit()->setText(dir.filePath(plan));
    page.recordEdit()->setText(folder.isEmpty() ? QString() : dir.filePath(folder));
    page.meterEdit()->setText(meter);
    page.dutEdit()->setText(dut);
    page.startButton()->click();
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts[0].startsWith(refusal), qPrintable(boxes.texts[0]));
    // The window's words; a plan's or a meter's fault is its reader's own (English) after them.
    if (!refusal.endsWith("："))
        QVERIFY2(!boxes.texts[0].contains(QRegularExpression("\\b(the|is|not|was)\\b|--")), qPrintable(boxes.texts[0]));
    QVERIFY(!page.working());
    QCOMPARE(host.taken, 0);
    QTest::qWait(100); // a frame sent would have reached the simulator's log by now
    QCOMPARE(sim.framesReceived(), 0);
}

// A meter read by hand: the number typed in the box is the reading; a limit it misses turns the
// row red and the page 不合格, and the output is put back as found.
void tst_pages::testPageFailsWithAManualMeter()
{
    SimProcess sim({"--static", "--wire", "out1:in1"});
    QVERIFY(sim.ok());
    QCOMPARE(rv42ctl({"-p", sim.port(), "set", "out1.value=321"}).code, 0);
    QTemporaryDir dir;
    TestHost host(sim.port());
    Boxes boxes;
    messages::setConfirmer([](const QString &, const QString &) { return true; });
    QStringList asked;
    // The calibration's readings follow the model (no gain error: full scale exactly), the
    // meter step's reading is off.
    messages::setNumberAsker([&](const QString &, const QString &label) -> std::optional<double> {
        asked.append(label);
        return label.contains("校准") ? 10.0 : 5.2;
    });
    TestPage page(host);
    page.resize(900, 440);
    page.show();
    page.planEdit()->setText(benchPlan(dir.path(), R"({"kind": "meter", "name": "out1 at 5 V", "output": 1, "unit": "V", "set": 5, "settle-ms": 0, "low": 4.99, "high": 5.01})"));
    page.recordEdit()->setText(dir.filePath("records"));
    page.meterEdit()->setText("manual");
    page.startButton()->click();
    QVERIFY2(page.working(), qPrintable(boxes.texts.join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 60000);
    messages::setConfirmer({});
    messages::setNumberAsker({});
    QCOMPARE(page.verdictLabel()->text(), QString("不合格"));
    QCOMPARE(page.table()->item(5, TestPage::Result)->text(), QString("不合格"));
    QCOMPARE(page.table()->item(5, TestPage::Value)->text(), QString("5.2 V"));
    QCOMPARE(page.table()->item(5, TestPage::Result)->background().color(), QColor(0xF4, 0xB0, 0xB0));
    // The failed step is in sight at the end, with as many steps before it as fit.
    QVERIFY(rowShown(*page.table(), 5));
    QVERIFY(asked.last().contains("「out1 at 5 V」") && asked.last().contains("V"));
    // The restore after the failure ran, and the output is as found.
    QCOMPARE(page.table()->item(6, TestPage::Result)->text(), QString("合格"));
    // Why it failed, under the verdict, in the window's words.
    QVERIFY2(page.noteLabel()->text().contains("原因：第 6 步（out1 at 5 V）：5.2 V，限值 4.99..5.01 V"),
             qPrintable(page.noteLabel()->text()));
    const QStringList englishLeft = recordEnglishIn(page);
    QVERIFY2(englishLeft.isEmpty(), qPrintable(englishLeft.join('\n')));
    QVERIFY(rv42ctl({"-p", sim.port(), "get", "out1.value"}).out.contains("out1.value  321"));
}

QTEST_MAIN(tst_pages)
#include "tst_pages.moc"
