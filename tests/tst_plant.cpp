// The plant: a module's configuration as a document whose hash changes with its settings alone.

#include "backupfile.h"
#include "catalogue.h"
#include "configdoc.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

// A backup as a reading makes it: every parameter of the catalogue, its register value counting
// up from `seed`, the inputs of an output module (none when `inputs`) kept as errors.
config::Backup backupOfEveryValue(quint16 seed, bool inputs = true)
{
    config::Backup b;
    b.tool = QStringLiteral("rv42ctl test");
    b.date = QStringLiteral("2026-01-01T00:00:00.000Z");
    b.identity = 2571;
    quint16 word = seed;
    for (const module::Parameter &p : module::catalogue()) {
        config::BackupEntry e;
        e.parameter = &p;
        if (!inputs && p.group == module::Group::Input) {
            e.error = QStringLiteral("exception 02 (illegal data address)");
        } else {
            e.raw = p.group == module::Group::Identity ? quint16(2571) : word++;
            e.value = module::displayText(p, *e.raw);
        }
        b.entries.append(e);
    }
    return b;
}

config::BackupEntry &entryNamed(config::Backup &b, const QString &name)
{
    for (config::BackupEntry &e : b.entries)
        if (e.parameter->name == name)
            return e;
    qFatal("no entry %s", qPrintable(name));
}

} // namespace

class tst_plant : public QObject
{
    Q_OBJECT
private slots:
    void liveValuesAndSettings();
    void documentIsCanonical();
    void hashChangesWithSettingsAlone_data();
    void hashChangesWithSettingsAlone();
    void documentOfAFileAsOfItsReading();
};

// The live values are the readings, the raw counts, the temperature and the output values the
// plant's master drives; every other parameter is a setting.
void tst_plant::liveValuesAndSettings()
{
    const QRegularExpression live(QStringLiteral("^(temperature|in[1-8]\\.(reading|raw)|out[12]\\.value)$"));
    int lives = 0;
    for (const module::Parameter &p : module::catalogue()) {
        QVERIFY2(p.live == live.match(p.name).hasMatch(), qPrintable(p.name));
        lives += p.live;
    }
    QCOMPARE(lives, 1 + 8 * 2 + 2);
}

void tst_plant::documentIsCanonical()
{
    config::Document d;
    d.identity = 7;
    d.settings = {{QStringLiteral("stop-bits"), 0}, {QStringLiteral("address"), 3}, {QStringLiteral("baud"), 5}};
    d.absent = {QStringLiteral("in1.mode")};
    QCOMPARE(config::canonicalBytes(d),
             QByteArray(R"({"absent":["in1.mode"],"format":"rv42-configuration","identity":7,)"
                        R"("settings":{"address":3,"baud":5,"stop-bits":0},"version":1})"));
    QCOMPARE(config::documentHash(d), QString::fromLatin1(QCryptographicHash::hash(config::canonicalBytes(d), QCryptographicHash::Sha256).toHex()));
    QCOMPARE(config::documentHash(d).size(), 64);

    // A whole module's: the identity and the settings, no live value, no date; keys in order.
    const config::Document whole = config::documentOf(backupOfEveryValue(100, false));
    const QByteArray bytes = config::canonicalBytes(whole);
    QVERIFY(!bytes.contains("reading") && !bytes.contains("temperature") && !bytes.contains(".raw")
            && !bytes.contains("out1.value") && !bytes.contains("date") && !bytes.contains("\"id\""));
    QVERIFY(!bytes.contains(' ') && !bytes.contains('\n'));
    QCOMPARE(whole.identity, std::optional<quint16>(2571));
    QVERIFY(whole.settings.contains(QStringLiteral("out1.power-up")) && whole.settings.contains(QStringLiteral("calibration")));
    QVERIFY(whole.absent.contains(QStringLiteral("in8.range")) && !whole.absent.contains(QStringLiteral("in8.reading")));
    QStringList keys = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("settings")).toObject().keys();
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(keys, sorted);
    QCOMPARE(bytes.indexOf("\"absent\"") < bytes.indexOf("\"format\""), true);
    QCOMPARE(QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Compact), bytes);
}

void tst_plant::hashChangesWithSettingsAlone_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changesHash");
    QTest::newRow("a reading") << "in3.reading" << false;
    QTest::newRow("a raw count") << "in8.raw" << false;
    QTest::newRow("the temperature") << "temperature" << false;
    QTest::newRow("an output value a SCADA writes") << "out2.value" << false;
    QTest::newRow("the date, tool and port of the backup") << "(file)" << false;
    QTest::newRow("an input range") << "in1.range" << true;
    QTest::newRow("a limit") << "out1.upper" << true;
    QTest::newRow("a trim") << "out2.calibration" << true;
    QTest::newRow("the power-up value") << "out1.power-up" << true;
    QTest::newRow("the rate") << "baud" << true;
    QTest::newRow("the identity") << "id" << true;
    QTest::newRow("a setting the module no longer has") << "(absent)" << true;
}

void tst_plant::hashChangesWithSettingsAlone()
{
    QFETCH(QString, change);
    QFETCH(bool, changesHash);
    const config::Backup before = backupOfEveryValue(100);
    config::Backup after = before;
    if (change == QLatin1String("(file)")) {
        after.date = QStringLiteral("2026-01-01T00:00:01.000Z");
        after.tool = QStringLiteral("rv42ctl 9");
        after.portName = QStringLiteral("COM9");
    } else if (change == QLatin1String("(absent)")) {
        config::BackupEntry &e = entryNamed(after, QStringLiteral("in4.mode"));
        e.raw.reset();
        e.error = QStringLiteral("exception 02 (illegal data address)");
    } else if (change == QLatin1String("id")) {
        after.identity = 2572;
    } else {
        config::BackupEntry &e = entryNamed(after, change);
        e.raw = quint16(*e.raw + 1);
    }
    QCOMPARE(config::documentHash(config::documentOf(after)) != config::documentHash(config::documentOf(before)), changesHash);
}

// A backup file written and read back gives the document its reading gave, and so does a file
// that gives a setting as text alone, as a person writes it.
void tst_plant::documentOfAFileAsOfItsReading()
{
    config::Backup b;
    b.identity = 2571;
    const auto add = [&b](const char *name, quint16 raw) {
        const module::Parameter *p = module::findParameter(QString::fromLatin1(name));
        b.entries.append({p, raw, module::displayText(*p, raw), {}});
    };
    add("address", 5);
    add("in1.rate", 2);
    add("in1.reading", 1234);
    add("in1.mode", 1);
    QString why;
    const auto back = config::readBackup(config::writeBackup(b), &why);
    QVERIFY2(back, qPrintable(why));
    QCOMPARE(config::documentOf(*back), config::documentOf(b));

    const QByteArray typed = R"({"format":"rv42-backup","version":1,"identity":2571,"parameters":{
        "address":{"value":"5"},"in1.rate":{"value":"16SPS"},"in1.mode":{"value":"physical"}}})";
    const auto byHand = config::readBackup(typed, &why);
    QVERIFY2(byHand, qPrintable(why));
    QCOMPARE(config::canonicalBytes(config::documentOf(*byHand)), config::canonicalBytes(config::documentOf(b)));
}

QTEST_GUILESS_MAIN(tst_plant)
#include "tst_plant.moc"
