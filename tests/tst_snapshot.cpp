// Snapshots: a round whose configuration documents go into a content-addressed store, a version
// kept only when a setting changed; the store's history, and diff of any two versions.

#include "processes.h"
#include "store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
}

// The index's rows after its header, each split into its fields.
QVector<QStringList> indexRows(const QString &store)
{
    QVector<QStringList> rows;
    const QStringList lines = readTextFile(store + "/index.csv").split("\r\n", Qt::SkipEmptyParts);
    for (const QString &line : lines.mid(1))
        rows.append(line.split(','));
    return rows;
}

int objects(const QString &store)
{
    return int(QDir(store + "/objects").entryList(QDir::Files).size());
}

} // namespace

class tst_snapshot : public QObject
{
    Q_OBJECT
private slots:
    void keptOnlyWhenASettingChanged();
    void refused_data();
    void refused();
    void rowCutShortPassedOver();
    void keepDaysDropsOldVersions();
    void ctrlCLeavesTheIndexWhole();

private:
    // A plant of one line on `sim` with module 101 at 5, approved as it is now, and `more` lines.
    QString plantOn(const SimProcess &sim, const QString &name, const QString &more = {});
    QTemporaryDir m_dir;
};

QString tst_snapshot::plantOn(const SimProcess &sim, const QString &name, const QString &more)
{
    const QString approved = m_dir.filePath(name + "-5.json");
    const CtlRun backup = rv42ctl({"-p", sim.port(), "-a", "5", "backup", approved});
    if (backup.code != 0)
        qWarning("backup: %s", qPrintable(backup.err));
    const QString path = m_dir.filePath(name + ".json");
    writeFile(path, QStringLiteral("{\"format\": \"rv42-plant\", \"version\": 1, \"name\": \"north\", \"lines\": [\n"
                                   " {\"name\": \"east\", \"port\": \"%1\", \"rates\": [9600], \"addresses\": \"1-8\",\n"
                                   "  \"modules\": {\"5\": {\"approved\": \"%2\", \"identity\": 101}}}%3]}")
                        .arg(sim.port(), QFileInfo(approved).fileName(), more)
                        .toUtf8());
    return path;
}

// Two unchanged rounds give one version; live values moving give none; a setting changed behind
// our back gives a second, which history lists and diff shows from and to.
void tst_snapshot::keptOnlyWhenASettingChanged()
{
    // Readings that move at every read.
    SimProcess sim({"--address", "5", "--id", "101", "--input-noise", "2"});
    QVERIFY(sim.ok());
    const QString plant = plantOn(sim, "dedup");
    const QString store = m_dir.filePath("store"); // not there yet: made a store

    const CtlRun first = rv42ctl({"snapshot", plant, "--store", store});
    QVERIFY2(first.code == 0, qPrintable(first.err));
    const CtlRun second = rv42ctl({"snapshot", plant, "--store", store});
    QVERIFY2(second.code == 0, qPrintable(second.err));
    QVERIFY2(second.err.contains("snapshot: 1 module in " + store + ", 0 new versions, 0 drifted"), qPrintable(second.err));
    const CtlRun inventory = rv42ctl({"inventory", plant});
    QVERIFY2(inventory.err.contains("1 line: 1 expected, 0 missing, 0 unexpected, 0 moved; "), qPrintable(inventory.err));
    QVector<QStringList> rows = indexRows(store);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(objects(store), 1);
    QCOMPARE(rows[0].mid(1, 3), (QStringList{"east", "5", "101"}));
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$").match(rows[0][0]).hasMatch(), qPrintable(rows[0][0]));
    QCOMPARE(rows[0][5], QString("yes"));
    QCOMPARE(rows[1][5], QString("no"));
    QCOMPARE(rows[1][4], rows[0][4]);
    QVERIFY(QFileInfo::exists(store + "/objects/" + rows[0][4] + ".json"));
    QCOMPARE(rows[1][6], QString()); // as approved

    // The SCADA drives an output and the readings move: a live value alone is no new version.
    QCOMPARE(rv42ctl({"-p", sim.port(), "-a", "5", "set", "out1.value=4321"}).code, 0);
    QCOMPARE(rv42ctl({"snapshot", plant, "--store", store}).code, 0);
    rows = indexRows(store);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[2][5], QString("no"));
    QCOMPARE(objects(store), 1);

    // A range changed behind our back: a second version, drifted since this round, and still
    // since then at the next.
    QCOMPARE(rv42ctl({"-p", sim.port(), "-a", "5", "set", "in1.range=0~10V"}).code, 0);
    const CtlRun changed = rv42ctl({"snapshot", plant, "--store", store});
    QCOMPARE(changed.code, 0);
    QVERIFY2(changed.err.contains("1 new version, 1 drifted"), qPrintable(changed.err));
    QCOMPARE(rv42ctl({"snapshot", plant, "--store", store}).code, 0);
    rows = indexRows(store);
    QCOMPARE(rows.size(), 5);
    QCOMPARE(objects(store), 2);
    QCOMPARE(rows[3][5], QString("yes"));
    QVERIFY(rows[3][4] != rows[0][4]);
    QCOMPARE(rows[3][6], rows[3][0]);
    QCOMPARE(rows[4][5], QString("no"));
    QCOMPARE(rows[4][6], rows[3][0]);

    // history lists the module's rows: both versions, and the rounds that found them unchanged.
    const CtlRun history = rv42ctl({"--csv", "history", "--store", store, "--module", "101"});
    QVERIFY2(history.code == 0, qPrintable(history.err));
    QStringList lines = history.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QString("time,line,address,identity,hash,changed,drifted-since"));
    QCOMPARE(lines[1], rows[0].join(','));
    QCOMPARE(lines[4], rows[3].join(','));
    QVERIFY2(history.err.contains("5 rows, 2 versions of module 101"), qPrintable(history.err));

    // diff of the two by the start of their hashes: the changed parameter, from and to.
    const QString a = rows[0][4].left(8), b = rows[3][4].left(8);
    const CtlRun diff = rv42ctl({"diff", "--store", store, a, b});
    QCOMPARE(diff.code, 1);
    QCOMPARE(tableRow(diff.out, "in1.range"), (QStringList{"in1.range", "4~20mA", "0~10V", "false"}));
    QCOMPARE(diff.out.count('\n'), 3); // the header, the identity and the one that differs
    QVERIFY2(diff.err.contains(QStringLiteral("1 of 56 compared parameters differs between %1 and %2").arg(rows[0][4].left(12), rows[3][4].left(12))), qPrintable(diff.err));
    // A version against a backup file; a version against itself.
    const CtlRun withFile = rv42ctl({"diff", "--store", store, m_dir.filePath("dedup-5.json"), b.toUpper()});
    QCOMPARE(withFile.code, 1);
    QCOMPARE(tableRow(withFile.out, "in1.range"), (QStringList{"in1.range", "4~20mA", "0~10V", "false"}));
    const CtlRun same = rv42ctl({"diff", "--store", store, a, rows[0][4]});
    QCOMPARE(same.code, 0);
    QVERIFY2(same.err.contains("hold the same settings"), qPrintable(same.err));
    // The stored object itself is a file diff reads.
    QCOMPARE(rv42ctl({"diff", store + "/objects/" + rows[3][4] + ".json", m_dir.filePath("dedup-5.json")}).code, 1);
    // The change was wanted: approved, the plant finds the module as approved, and the next round
    // is no new version, drifted no more.
    const CtlRun approve = rv42ctl({"approve", plant, "--store", store, "--module", "101"});
    QVERIFY2(approve.code == 0, qPrintable(approve.err));
    QCOMPARE(tableRow(approve.out, "in1.range"), (QStringList{"in1.range", "4~20mA", "0~10V"}));
    QVERIFY2(approve.err.contains("dedup-5.json (module 101 at east 5) is approved as version " + rows[3][4].left(12) + ": 1 setting changed"), qPrintable(approve.err));
    const CtlRun drift = rv42ctl({"drift", plant});
    QVERIFY2(drift.code == 0, qPrintable(drift.out + drift.err));
    QCOMPARE(rv42ctl({"snapshot", plant, "--store", store}).code, 0);
    rows = indexRows(store);
    QCOMPARE(rows.size(), 6);
    QCOMPARE(rows[5][5], QString("no"));
    QCOMPARE(rows[5][6], QString());
    // Back to the first version: the file takes its range again.
    QCOMPARE(rv42ctl({"approve", plant, "--store", store, "--module", "101", a}).code, 0);
    QCOMPARE(rv42ctl({"drift", plant}).code, 1);
    QCOMPARE(rv42ctl({"-p", sim.port(), "-a", "5", "set", "in1.range=4~20mA"}).code, 0);

    // diff of a module against a file is as it was.
    QCOMPARE(rv42ctl({"-p", sim.port(), "-a", "5", "set", "in2.range=0~10V"}).code, 0);
    const CtlRun module = rv42ctl({"-p", sim.port(), "-a", "5", "diff", m_dir.filePath("dedup-5.json")});
    QCOMPARE(module.code, 1);
    QCOMPARE(tableRow(module.out, "in2.range"), (QStringList{"in2.range", "4~20mA", "0~10V", "false"}));
}

void tst_snapshot::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QString d = m_dir.filePath("refused");
    QTest::newRow("an unknown prefix") << QStringList{"diff", "--store", d + "/made", "ff", "aa1"}
                                       << "no version in " + d + "/made begins with ff";
    QTest::newRow("an ambiguous prefix") << QStringList{"diff", "--store", d + "/made", "AA", "aa2"}
                                         << "AA is ambiguous in " + d + "/made: 2 versions begin with it (aa1000000000, aa2000000000)";
    QTest::newRow("no such file") << QStringList{"diff", "nothing.json", d + "/made/index.csv"} << "nothing.json: no such file";
    QTest::newRow("history of a folder of other files") << QStringList{"history", "--store", d + "/other"}
                                                        << d + "/other is not a snapshot store: it has no index.csv";
    QTest::newRow("history of no folder") << QStringList{"history", "--store", d + "/none"}
                                          << d + "/none is not a snapshot store: there is no such folder";
    QTest::newRow("an index that is not one") << QStringList{"history", "--store", d + "/wrong"}
                                              << d + "/wrong is not a snapshot store: " + d + "/wrong/index.csv is not its index";
    QTest::newRow("a file for a folder") << QStringList{"history", "--store", d + "/made/index.csv"} << "is not a snapshot store: it is no folder";
    QTest::newRow("an unknown module") << QStringList{"history", "--store", d + "/made", "--module", "7"} << "holds no row of module 7";
    QTest::newRow("a module that is no identity") << QStringList{"history", "--store", d + "/made", "--module", "x"} << "--module takes a module's identity";
    QTest::newRow("history without a store") << QStringList{"history"} << "give the store's folder: --store DIR";
    QTest::newRow("a keep that is no number of days") << QStringList{"snapshot", "plant.json", "--store", d + "/made", "--keep-days", "-1"}
                                                     << "--keep-days takes a whole number of days 0..100000, not \"-1\"";
    QTest::newRow("approve of a file another module shares") << QStringList{"approve", d + "/plant.json", "--store", d + "/made", "--module", "101"}
                                                            << "part.json is the approved configuration of east 7 too: give module 101 a file of its own";
    QTest::newRow("approve of a version not the module's") << QStringList{"approve", d + "/plant.json", "--store", d + "/made", "--module", "101", "ff"}
                                                          << "no version of module 101 in " + d + "/made begins with ff";
    QTest::newRow("approve of a module never seen") << QStringList{"approve", d + "/plant.json", "--store", d + "/made", "--module", "9"}
                                                   << "holds no row of module 9";
    QTest::newRow("--store with one file") << QStringList{"diff", "--store", d + "/made", "a.json"} << "give two";
}

// Each refusal names what it refuses, exit 2, and nothing in the stores changes.
void tst_snapshot::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString d = m_dir.filePath("refused");
    const QString h1 = "aa1" + QString(61, '0'), h2 = "aa2" + QString(61, '0');
    writeFile(d + "/made/index.csv", "time,line,address,identity,hash,changed,drifted-since\r\n"
                                     "2027-01-01T00:00:00.000Z,east,5,101," + h1.toUtf8() + ",yes,\r\n"
                                     "2027-01-02T00:00:00.000Z,east,5,101," + h2.toUtf8() + ",yes,\r\n");
    writeFile(d + "/other/notes.txt", "mine");
    writeFile(d + "/wrong/index.csv", "file,sha256,identity\r\n");
    writeFile(d + "/part.json", R"({"format": "rv42-backup", "version": 1, "parameters": {"in1.range": {"value": "4~20mA"}}})");
    writeFile(d + "/plant.json", R"({"format": "rv42-plant", "version": 1, "name": "north", "lines": [
        {"name": "east", "port": "tcp://127.0.0.1:1", "rates": [9600], "addresses": "1-8",
         "modules": {"5": {"approved": "part.json", "identity": 101}, "7": {"approved": "part.json"}}}]})");
    const QByteArray part = readTextFile(d + "/part.json").toUtf8();
    const CtlRun run = rv42ctl(args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(QDir(d + "/other").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"notes.txt"});
    QVERIFY(!QFileInfo::exists(d + "/none"));
    QCOMPARE(readTextFile(d + "/part.json").toUtf8(), part);
}

// A row a failed disk cut short is passed over, and the next round's rows start on a line of
// their own.
void tst_snapshot::rowCutShortPassedOver()
{
    const QString d = m_dir.filePath("cut");
    const QString h = QString(64, 'b');
    writeFile(d + "/index.csv", "time,line,address,identity,hash,changed,drifted-since\r\n"
                                "2027-01-01T00:00:00.000Z,east,5,101," + h.toUtf8() + ",yes,\r\n"
                                "2027-01-02T00:00:00.000Z,east,5,1");
    QString why;
    auto store = plant::Store::open(d, false, &why);
    QVERIFY2(store, qPrintable(why));
    QCOMPARE(store->rows().size(), 1);
    QCOMPARE(store->passedOver(), (QVector<qsizetype>{3}));
    QVERIFY(store->append({{"2027-01-03T00:00:00.000Z", "east", 5, 101, h, false, {}}}, &why));
    store = plant::Store::open(d, false, &why);
    QVERIFY2(store, qPrintable(why));
    QCOMPARE(store->rows().size(), 2);
    QCOMPARE(store->rows()[1].time, QString("2027-01-03T00:00:00.000Z"));
    QCOMPARE(store->passedOver(), (QVector<qsizetype>{3}));
    // A snapshot into a folder that holds other files is refused before anything is sent.
    SimProcess sim({"--address", "5", "--id", "101"});
    QVERIFY(sim.ok());
    const QString plant = plantOn(sim, "cut");
    const int before = sim.framesReceived();
    writeFile(m_dir.filePath("busy/notes.txt"), "mine");
    const CtlRun run = rv42ctl({"snapshot", plant, "--store", m_dir.filePath("busy")});
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains("holds other files (give an empty or a new folder); nothing was sent"), qPrintable(run.err));
    QCOMPARE(sim.framesReceived(), before);
}

// --keep-days drops what is older, but never a module's newest version nor its approved one.
void tst_snapshot::keepDaysDropsOldVersions()
{
    const QString d = m_dir.filePath("keep");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto at = [&now](int daysAgo) { return now.addDays(-daysAgo).toString(Qt::ISODateWithMs); };
    const auto hash = [](char c) { return QString(64, QLatin1Char(c)); };
    // Module 102: c, as approved, then d and e drifted, all old; e is its newest, d its approved.
    // Module 103: f old, a new; f was as approved then, a is now.
    const QVector<plant::IndexRow> rows{
        {at(50), "east", 2, 102, hash('c'), true, {}},
        {at(45), "east", 2, 102, hash('d'), true, {}},
        {at(44), "east", 2, 102, hash('d'), false, {}},
        {at(40), "east", 2, 102, hash('e'), true, at(40)},
        {at(30), "east", 3, 103, hash('f'), true, {}},
        {at(29), "east", 3, 103, hash('f'), false, {}},
        {at(1), "east", 3, 103, hash('a'), true, {}},
    };
    QString why;
    auto store = plant::Store::open(d, true, &why);
    QVERIFY2(store, qPrintable(why));
    QVERIFY(store->append(rows, &why));
    for (char c : {'c', 'd', 'e', 'f', 'a'})
        writeFile(store->objectPath(hash(c)), "{}");
    int dropped = -1;
    QVERIFY2(store->prune(now.addDays(-10), &dropped, &why), qPrintable(why));
    QCOMPARE(dropped, 2);
    QStringList left;
    for (const plant::IndexRow &r : store->rows())
        left.append(QStringLiteral("%1 %2 %3").arg(r.identity).arg(r.hash.left(1), r.changed ? "yes" : "no"));
    // d's last row stands for it, first of its module now, so a version.
    QCOMPARE(left, (QStringList{"102 d yes", "102 e yes", "103 a yes"}));
    QCOMPARE(QDir(d + "/objects").entryList(QDir::Files), (QStringList{hash('a') + ".json", hash('d') + ".json", hash('e') + ".json"}));
    QCOMPARE(store->rows()[0].time, at(44));
    QCOMPARE(store->rows()[1].driftedSince, at(40));
    const auto reread = plant::Store::open(d, false, &why);
    QVERIFY2(reread, qPrintable(why));
    QCOMPARE(reread->rows().size(), 3);

    // A round with --keep-days: the module as approved now, its old versions go.
    SimProcess sim({"--address", "5", "--id", "101"});
    QVERIFY(sim.ok());
    const QString plant = plantOn(sim, "keep");
    QVERIFY(store->append({{at(20), "east", 5, 101, hash('c'), true, {}}}, &why));
    writeFile(store->objectPath(hash('c')), "{}");
    const CtlRun run = rv42ctl({"snapshot", plant, "--store", d, "--keep-days", "10"});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains("1 version older than 10 days dropped"), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(store->objectPath(hash('c'))));
    const QVector<QStringList> now101 = indexRows(d);
    QCOMPARE(now101.size(), 4);
    QCOMPARE(now101.last().mid(1, 3), (QStringList{"east", "5", "101"}));
    QVERIFY(QFileInfo::exists(store->objectPath(now101.last()[4])));
}

// Ctrl-C while a line is still being asked: the modules read whole go in, the index stays whole.
void tst_snapshot::ctrlCLeavesTheIndexWhole()
{
    SimProcess sim({"--address", "5", "--id", "101"});
    QVERIFY(sim.ok());
    const QString store = m_dir.filePath("ctrlc");
    const QString east = plantOn(sim, "east");
    const int start = sim.framesReceived();
    QCOMPARE(rv42ctl({"snapshot", east, "--store", store}).code, 0);
    const int oneRound = sim.framesReceived() - start;
    // A device server that takes the connection and never answers, on a line of many addresses.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString plant = plantOn(sim, "two", QStringLiteral(
        ",\n {\"name\": \"quiet\", \"port\": \"tcp://127.0.0.1:%1\", \"rates\": [9600], \"addresses\": \"1-247\", \"shared\": true}").arg(silent.serverPort()));
    const int before = sim.framesReceived();
    auto run = startRv42ctl({"snapshot", plant, "--store", store});
    QTRY_VERIFY_WITH_TIMEOUT(sim.framesReceived() >= before + oneRound && silent.hasPendingConnections(), 30000);
    QTest::qWait(200);
    QCOMPARE(run->state(), QProcess::Running);
    ::kill(pid_t(run->processId()), SIGINT);
    QVERIFY(run->waitForFinished(20000));
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->exitCode(), 130);
    QVERIFY(QString::fromUtf8(run->readAllStandardError()).contains("interrupted"));
    QString why;
    const auto opened = plant::Store::open(store, false, &why);
    QVERIFY2(opened, qPrintable(why));
    QVERIFY(opened->passedOver().isEmpty());
    QCOMPARE(opened->rows().size(), 2);
    QCOMPARE(opened->rows()[1].changed, false);
    QVERIFY(readTextFile(store + "/index.csv").endsWith("\r\n"));
}

QTEST_GUILESS_MAIN(tst_snapshot)
#include "tst_snapshot.moc"
