// The expert view's page 全厂 against simulated lines of a plant: a round from the page places
// every module as rv42ctl inventory does and shows each expected module's drift; a faulty plant
// file is refused in the window's words before anything is sent; the window's own port is never
// taken; 停止 ends a round at once.

#include "language.h"
#include "messages.h"
#include "pagehost.h"
#include "plantpage.h"
#include "processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The window as the page sees it: its open port, if any. The page takes nothing from it.
class TestHost : public PageHost
{
public:
    std::optional<LineSpec> openLine() const override { return open; }
    std::optional<int> station() const override { return 1; }
    bool takePort(LineWork &) override
    {
        ++taken;
        return false;
    }
    void returnPort(qint32) override {}
    void logFrame(bool, const QByteArray &) override {}
    void setStation(int) override {}

    std::optional<LineSpec> open;
    int taken = 0;
};

struct Boxes
{
    Boxes()
    {
        messages::setSink([this](const messages::Message &m) { texts.append(m.text); });
    }
    ~Boxes() { messages::setSink({}); }
    QStringList texts;
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
}

// A plant file's text with ' for ".
QByteArray quoted(QString text)
{
    return text.replace(QLatin1Char('\''), QLatin1Char('"')).toUtf8();
}

// Three simulated lines, one of each kind of port:
//   east, a pty:            1 (identity 100, not in the plant), 5 (101, expected)
//   west, a device server:  2 (200, expected), 3 (201, not in the plant); 4 expected, not there
//   gate, a gateway:        1 (300, expected), 4 (102, expected at east 7: moved)
struct ThreeLines
{
    SimProcess east{{"--address", "1,5", "--id", "100,101"}};
    SimProcess west{{"--tcp", "127.0.0.1:0", "--address", "2,3", "--id", "200,201"}};
    SimProcess gate{{"--modbus-tcp", "127.0.0.1:0", "--address", "1,4", "--id", "300,102"}};
    bool ok() const { return east.ok() && west.ok() && gate.ok(); }
};

// Each module's row as the user reads it: "line address identity state".
QStringList rowsShown(const QTreeWidget &tree)
{
    QStringList rows;
    for (int l = 0; l < tree.topLevelItemCount(); ++l) {
        const QTreeWidgetItem *line = tree.topLevelItem(l);
        for (int k = 0; k < line->childCount(); ++k) {
            const QTreeWidgetItem *m = line->child(k);
            rows.append(QStringList{line->text(PlantPage::Place), m->text(PlantPage::Place), m->text(PlantPage::Identity),
                                    m->text(PlantPage::State)}
                            .join(QLatin1Char(' ')));
        }
    }
    return rows;
}

QTreeWidgetItem *lineRow(const QTreeWidget &tree, const QString &name)
{
    for (int l = 0; l < tree.topLevelItemCount(); ++l)
        if (tree.topLevelItem(l)->text(PlantPage::Place) == name)
            return tree.topLevelItem(l);
    return nullptr;
}

QTreeWidgetItem *moduleRow(const QTreeWidget &tree, const QString &line, int address)
{
    QTreeWidgetItem *l = lineRow(tree, line);
    for (int k = 0; l && k < l->childCount(); ++k)
        if (l->child(k)->text(PlantPage::Place) == QString::number(address))
            return l->child(k);
    return nullptr;
}

// Every text of the tree and the drift list, head and cells.
QStringList textsOf(const PlantPage &page)
{
    QStringList texts{page.statusLabel()->text(), page.driftLabel()->text()};
    const QTreeWidget &tree = *page.tree();
    for (int c = 0; c < PlantPage::ColumnCount; ++c)
        texts << tree.headerItem()->text(c);
    for (int l = 0; l < tree.topLevelItemCount(); ++l) {
        const QTreeWidgetItem *line = tree.topLevelItem(l);
        for (int c = 0; c < PlantPage::ColumnCount; ++c)
            texts << line->text(c) << line->toolTip(c);
        for (int k = 0; k < line->childCount(); ++k)
            for (int c = 0; c < PlantPage::ColumnCount; ++c)
                texts << line->child(k)->text(c) << line->child(k)->toolTip(c);
    }
    const QTableWidget &t = *page.driftTable();
    for (int row = 0; row < t.rowCount(); ++row)
        for (int c = 0; c < t.columnCount(); ++c)
            texts << t.item(row, c)->text();
    return texts;
}

} // namespace

class tst_plantpage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void roundPlacesEveryModule();
    void driftOfAModule();
    void faultyPlantRefused_data();
    void faultyPlantRefused();
    void windowsPortStandsDown();
    void stopMidRound();

private:
    // The plant of `sims`, its approved files backups of the modules as they are now; `east` is
    // the port text the east line names (the simulator's link unless given).
    QString threeLinePlant(const ThreeLines &sims, const QString &east = {});
    // Runs one round from the page's 运行一轮, as a user clicks it, to its end.
    static bool runRound(PlantPage &page);
    QTemporaryDir m_dir;
    QTemporaryDir m_settings;
};

void tst_plantpage::initTestCase()
{
    QVERIFY(m_dir.isValid() && m_settings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
    QCoreApplication::setOrganizationName(QStringLiteral("rv42-plantpage-test"));
    QCoreApplication::setApplicationName(QStringLiteral("rv42-plantpage-test"));
}

QString tst_plantpage::threeLinePlant(const ThreeLines &sims, const QString &east)
{
    for (const auto &[port, address, file] : {std::tuple{sims.east.port(), "5", "east-5.json"},
                                              std::tuple{sims.west.port(), "2", "west-2.json"},
                                              std::tuple{sims.gate.port(), "1", "gate-1.json"}}) {
        const CtlRun backup = rv42ctl({"-p", port, "-a", address, "backup", m_dir.filePath(file)});
        if (backup.code != 0)
            qWarning("backup: %s", qPrintable(backup.err));
    }
    const QString path = m_dir.filePath(QStringLiteral("three.json"));
    writeFile(path, quoted(QStringLiteral(
        "{'format': 'rv42-plant', 'version': 1, 'name': 'north', 'lines': [\n"
        " {'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '1-8',\n"
        "  'modules': {'5': {'approved': 'east-5.json', 'identity': 101}, '7': {'approved': 'east-5.json', 'identity': 102}}},\n"
        " {'name': 'west', 'port': '%2', 'rates': [9600], 'addresses': '1-4', 'shared': true,\n"
        "  'modules': {'2': {'approved': 'west-2.json', 'identity': 200}, '4': {'approved': 'west-2.json'}}},\n"
        " {'name': 'gate', 'port': '%3', 'rates': [9600], 'addresses': '1-4',\n"
        "  'modules': {'1': {'approved': 'gate-1.json', 'identity': 300}}}\n"
        "]}").arg(east.isEmpty() ? sims.east.port() : east, sims.west.port(), sims.gate.port())));
    return path;
}

bool tst_plantpage::runRound(PlantPage &page)
{
    page.runButton()->click();
    if (!page.working())
        return false;
    // The round runs on its own thread: the window's loop turns while it works.
    return QTest::qWaitFor([&page] { return !page.working(); }, 60000) && page.lastRound().has_value();
}

// One round from the page: every module placed as rv42ctl inventory places it, in words and
// colour, while the page shows its busy state; no second round starts while one runs.
void tst_plantpage::roundPlacesEveryModule()
{
    ThreeLines sims;
    QVERIFY(sims.ok());
    const QString plantFile = threeLinePlant(sims);
    TestHost host;
    Boxes boxes;
    PlantPage page(host);
    messages::setOpenFilePicker([&](const QString &, const QString &, const QString &) { return plantFile; });
    page.openButton()->click();
    messages::setOpenFilePicker({});
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
    // Before a round: the plant's own lines and expected modules, no state.
    QCOMPARE(rowsShown(*page.tree()),
             (QStringList{"east 5 101 ", "east 7 102 ", "west 2 200 ", "west 4  ", "gate 1 300 "}));

    page.runButton()->click();
    QVERIFY(page.working());
    QVERIFY(!page.runButton()->isEnabled() && !page.openButton()->isEnabled() && page.stopButton()->isEnabled());
    QCOMPARE(page.busyBar()->maximum(), 0); // the bar runs
    QVERIFY(!page.startRound());            // a second round does not start
    QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 60000);
    QVERIFY(page.runButton()->isEnabled() && !page.stopButton()->isEnabled());
    QCOMPARE(page.busyBar()->maximum(), 1);
    QCOMPARE(host.taken, 0);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));

    QCOMPARE(rowsShown(*page.tree()), (QStringList{"east 1 100 意外", "east 5 101 预期", "west 2 200 预期",
                                                   "west 3 201 意外", "west 4  缺失", "gate 1 300 预期",
                                                   "gate 4 102 已移动"}));
    QCOMPARE(moduleRow(*page.tree(), "gate", 4)->text(PlantPage::Note), QString("应在 east 地址 7"));
    QCOMPARE(moduleRow(*page.tree(), "east", 5)->text(PlantPage::Rate), QString("9600"));
    for (const char *line : {"east", "west", "gate"})
        QCOMPARE(lineRow(*page.tree(), line)->text(PlantPage::State), QString("正常"));
    // Each state has a colour of its own, and black text on it.
    QSet<QRgb> colours;
    for (const auto &[line, address] : {std::pair{"east", 1}, {"east", 5}, {"west", 4}, {"gate", 4}}) {
        const QTreeWidgetItem *row = moduleRow(*page.tree(), line, address);
        colours.insert(row->background(PlantPage::State).color().rgb());
        QCOMPARE(row->foreground(PlantPage::State).color(), QColor(Qt::black));
    }
    QCOMPARE(colours.size(), 4);
    QVERIFY2(page.statusLabel()->text().contains("与批准相同 3 个，有偏差 0 个，未读取 0 个，缺失 1 个，意外 2 个，已移动 1 个"),
             qPrintable(page.statusLabel()->text()));

    // In English the same tree, with no Chinese left in it.
    QVERIFY(language::apply(language::Choice::English));
    QCoreApplication::processEvents();
    const QStringList english = rowsShown(*page.tree());
    const QStringList chinese = textsOf(page).filter(QRegularExpression("[\\x{4e00}-\\x{9fff}]"));
    QVERIFY(language::apply(language::Choice::Chinese));
    QCOMPARE(english, (QStringList{"east 1 100 unexpected", "east 5 101 expected", "west 2 200 expected",
                                   "west 3 201 unexpected", "west 4  missing", "gate 1 300 expected", "gate 4 102 moved"}));
    QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));

    // The file is remembered: the next page shows it at once.
    PlantPage next(host);
    QVERIFY(next.plantShown());
    QCOMPARE(next.plantShown()->path, plantFile);
}

// A setting changed behind the page's back: the module is drifted, and selecting it lists the
// setting with the approved value and the module's, as the window shows them; one as approved
// says so.
void tst_plantpage::driftOfAModule()
{
    ThreeLines sims;
    QVERIFY(sims.ok());
    const QString plantFile = threeLinePlant(sims);
    TestHost host;
    Boxes boxes;
    PlantPage page(host);
    QVERIFY(page.openPlant(plantFile, true));
    QVERIFY(runRound(page));
    page.tree()->setCurrentItem(moduleRow(*page.tree(), "east", 5));
    QVERIFY2(page.driftLabel()->text().startsWith("east 5（模块 101）：与批准的配置 east-5.json 相同"),
             qPrintable(page.driftLabel()->text()));
    QCOMPARE(page.driftTable()->rowCount(), 0);

    QCOMPARE(rv42ctl({"-p", sims.east.port(), "-a", "5", "set", "in1.range=0~10V", "out2.calibration=4"}).code, 0);
    QCOMPARE(rv42ctl({"-p", sims.gate.port(), "-a", "1", "set", "in3.upper=55"}).code, 0);
    QVERIFY(runRound(page));
    QCOMPARE(moduleRow(*page.tree(), "east", 5)->text(PlantPage::State), QString("有偏差"));
    QCOMPARE(moduleRow(*page.tree(), "gate", 1)->text(PlantPage::State), QString("有偏差"));
    QCOMPARE(moduleRow(*page.tree(), "west", 2)->text(PlantPage::State), QString("预期"));
    // The selection stays on its module through the new round.
    QCOMPARE(page.tree()->currentItem(), moduleRow(*page.tree(), "east", 5));
    QVERIFY2(page.driftLabel()->text().startsWith("east 5（模块 101）：2 项设置与批准的配置 east-5.json 不同"),
             qPrintable(page.driftLabel()->text()));
    const QTableWidget &t = *page.driftTable();
    QCOMPARE(t.rowCount(), 2);
    QStringList rows;
    for (int r = 0; r < t.rowCount(); ++r)
        rows.append(QStringList{t.item(r, PlantPage::Parameter)->text(), t.item(r, PlantPage::Approved)->text(),
                                t.item(r, PlantPage::Found)->text(), t.item(r, PlantPage::Unit)->text()}
                        .join(QStringLiteral(" | ")));
    rows.sort();
    QVERIFY2(rows[0].contains("(in1.range) | 4~20mA | 0~10V | "), qPrintable(rows.join('\n')));
    QVERIFY2(rows[1].contains("(out2.calibration) | 0 | 4 | "), qPrintable(rows.join('\n')));

    page.tree()->setCurrentItem(moduleRow(*page.tree(), "gate", 1));
    QCOMPARE(t.rowCount(), 1);
    QVERIFY2(t.item(0, PlantPage::Parameter)->text().contains("(in3.upper)"), qPrintable(t.item(0, 0)->text()));
    QCOMPARE(t.item(0, PlantPage::Found)->text(), QString("55"));
    // A module with nothing to compare says why.
    page.tree()->setCurrentItem(moduleRow(*page.tree(), "gate", 4));
    QVERIFY2(page.driftLabel()->text().contains("应在 east 地址 7"), qPrintable(page.driftLabel()->text()));
    QCOMPARE(t.rowCount(), 0);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
}

void tst_plantpage::faultyPlantRefused_data()
{
    QTest::addColumn<QString>("line");  // the east line's keys after its name and port
    QTest::addColumn<QString>("words"); // what the refusal says
    QTest::newRow("a rate the module lacks")
        << "'rates': [12345], 'addresses': '1-8'" << "线路“east”：rates：12345 不是模块可由电脑设置的波特率";
    QTest::newRow("an unknown key") << "'rates': [9600], 'addresses': '1-8', 'adresses': '1'" << "线路“east”：adresses：未知的键“adresses”";
    QTest::newRow("a shared serial line")
        << "'rates': [9600], 'addresses': '1-8', 'shared': true" << "线路“east”：shared：直连的串口线路不能共用";
    QTest::newRow("a wrong type") << "'rates': 9600, 'addresses': '1-8'" << "线路“east”：rates：应为波特率的列表";
    QTest::newRow("an approved file that is not there")
        << "'rates': [9600], 'addresses': '1-8', 'modules': {'5': {'approved': 'gone.json'}}"
        << "线路“east”：modules.5.approved：不能读取 gone.json：";
    QTest::newRow("not JSON") << "'rates': [9600" << "不是有效的 JSON（第 ";
}

// A faulty plant file is refused in the window's words, naming its line and field, in a box and
// on the page; the plant shown stays as it was and nothing goes out on any line, also when the
// file went bad after it was opened, and when the remembered file went bad before the page was
// made.
void tst_plantpage::faultyPlantRefused()
{
    QFETCH(QString, line);
    QFETCH(QString, words);
    SimProcess east({"--address", "5"});
    QVERIFY(east.ok());
    const CtlRun backup = rv42ctl({"-p", east.port(), "-a", "5", "backup", m_dir.filePath("east-5.json")});
    QCOMPARE(backup.code, 0);
    const QString good = m_dir.filePath("good.json");
    writeFile(good, quoted(QStringLiteral("{'format': 'rv42-plant', 'version': 1, 'name': 'north', 'lines': [\n"
                                          " {'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '5',\n"
                                          "  'modules': {'5': {'approved': 'east-5.json'}}}]}")
                              .arg(east.port())));
    const QByteArray faulty = quoted(QStringLiteral("{'format': 'rv42-plant', 'version': 1, 'name': 'north', 'lines': [\n"
                                                    " {'name': 'east', 'port': '%1', %2}]}")
                                         .arg(east.port(), line));
    const QString bad = m_dir.filePath("bad.json");
    writeFile(bad, faulty);
    const int framesBefore = east.framesReceived(); // the backup's

    TestHost host;
    Boxes boxes;
    PlantPage page(host);
    QVERIFY(page.openPlant(good, true));
    QVERIFY(!page.openPlant(bad, true));
    QCOMPARE(boxes.texts.size(), 1);
    const QString refusal = boxes.texts.first();
    QVERIFY2(refusal.startsWith(QStringLiteral("不能使用厂区文件 %1：%2").arg(QDir::toNativeSeparators(bad), words)),
             qPrintable(refusal));
    QVERIFY2(refusal.endsWith("。未发送任何数据"), qPrintable(refusal));
    QCOMPARE(page.statusLabel()->text(), refusal);
    QCOMPARE(page.plantShown()->path, good); // not taken

    // The good file goes bad behind the page's back: 运行一轮 reads it again and refuses.
    writeFile(good, faulty);
    page.runButton()->click();
    QVERIFY(!page.working());
    QCOMPARE(boxes.texts.size(), 2);
    QVERIFY2(boxes.texts.last().contains(words), qPrintable(boxes.texts.last()));
    // The page made now finds its remembered file faulty: said on the page, no box.
    PlantPage next(host);
    QCOMPARE(boxes.texts.size(), 2);
    QVERIFY2(next.statusLabel()->text().contains(words), qPrintable(next.statusLabel()->text()));
    QVERIFY(!next.plantShown());
    next.runButton()->click();
    QCOMPARE(boxes.texts.last(), QString("请先打开厂区文件"));
    QCOMPARE(east.framesReceived(), framesBefore);
    QCOMPARE(host.taken, 0);
}

// The window has one of the plant's ports open (named in the plant file by the device its link
// leads to): that line stands down and says why, nothing goes out on it, and the other lines are
// looked at as ever.
void tst_plantpage::windowsPortStandsDown()
{
    ThreeLines sims;
    QVERIFY(sims.ok());
    const QString device = QFileInfo(sims.east.port()).canonicalFilePath();
    QVERIFY(!device.isEmpty() && device != sims.east.port());
    const QString plantFile = threeLinePlant(sims, device);
    const int framesBefore = sims.east.framesReceived(); // the backups'
    TestHost host;
    host.open = LineSpec{port::fromText(sims.east.port()), {}};
    Boxes boxes;
    PlantPage page(host);
    QVERIFY(page.openPlant(plantFile, true));
    QVERIFY(runRound(page));
    QCOMPARE(sims.east.framesReceived(), framesBefore);
    QCOMPARE(host.taken, 0);
    const QTreeWidgetItem *east = lineRow(*page.tree(), "east");
    QCOMPARE(east->text(PlantPage::State), QString("断开"));
    QVERIFY2(east->text(PlantPage::Note).endsWith("窗口已打开此串口，本轮不使用它"), qPrintable(east->text(PlantPage::Note)));
    QCOMPARE(moduleRow(*page.tree(), "east", 5)->text(PlantPage::State), QString("缺失"));
    QCOMPARE(moduleRow(*page.tree(), "east", 5)->text(PlantPage::Note), QString("线路断开"));
    QCOMPARE(moduleRow(*page.tree(), "west", 2)->text(PlantPage::State), QString("预期"));
    QCOMPARE(moduleRow(*page.tree(), "gate", 1)->text(PlantPage::State), QString("预期"));
    // The module expected at east 7 is found at gate 4 all the same.
    QCOMPARE(moduleRow(*page.tree(), "gate", 4)->text(PlantPage::State), QString("已移动"));
    QVERIFY2(page.statusLabel()->text().contains("其中有问题 1 条"), qPrintable(page.statusLabel()->text()));
}

// 停止 mid-round: a line whose device server takes the connection and never answers would take
// minutes over its 247 addresses; the round ends at once, says that it is not whole, and keeps
// what the other line found. The next round starts again.
void tst_plantpage::stopMidRound()
{
    SimProcess east({"--address", "5", "--id", "101"});
    QVERIFY(east.ok());
    QCOMPARE(rv42ctl({"-p", east.port(), "-a", "5", "backup", m_dir.filePath("east-5.json")}).code, 0);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString plantFile = m_dir.filePath("slow.json");
    writeFile(plantFile, quoted(QStringLiteral("{'format': 'rv42-plant', 'version': 1, 'name': 'north', 'lines': [\n"
                                               " {'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '1-8',\n"
                                               "  'modules': {'5': {'approved': 'east-5.json', 'identity': 101}}},\n"
                                               " {'name': 'quiet', 'port': 'tcp://127.0.0.1:%2', 'rates': [9600],\n"
                                               "  'addresses': '1-247', 'shared': true}]}")
                                    .arg(east.port())
                                    .arg(silent.serverPort())));
    TestHost host;
    Boxes boxes;
    PlantPage page(host);
    QVERIFY(page.openPlant(plantFile, true));
    for (int round = 0; round < 2; ++round) {
        page.runButton()->click();
        QVERIFY(page.working());
        // The quiet line's requests are going out, unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 20000);
        QTcpSocket *peer = silent.nextPendingConnection();
        QVERIFY(peer);
        // Two requests, each left unanswered for its time-out, the second held back by the shared
        // line's budget until the first has left the last 10 s: the pty's line is done by then,
        // and the stop comes while the budget holds the line.
        QTRY_VERIFY_WITH_TIMEOUT(peer->bytesAvailable() >= 2 * 8, 60000);
        page.stopButton()->click();
        QVERIFY2(page.statusLabel()->text().startsWith("正在停止"), qPrintable(page.statusLabel()->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!page.working(), 15000);
        QVERIFY(page.lastRound() && page.lastRound()->interrupted);
        QVERIFY2(page.statusLabel()->text().startsWith("已停止，本轮不完整："), qPrintable(page.statusLabel()->text()));
        QCOMPARE(lineRow(*page.tree(), "quiet")->text(PlantPage::State), QString("已停止"));
        QVERIFY(page.runButton()->isEnabled() && !page.stopButton()->isEnabled());
        delete peer;
    }
    // The fast line was done before the stop.
    QCOMPARE(moduleRow(*page.tree(), "east", 5)->text(PlantPage::State), QString("预期"));
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
}

QTEST_MAIN(tst_plantpage)
#include "tst_plantpage.moc"
