// The plant: a module's configuration as a document whose hash changes with its settings alone,
// and the plant file, refused before anything is sent.

#include "backupfile.h"
#include "boundedread.h"
#include "catalogue.h"
#include "configdoc.h"
#include "plantfile.h"
#include "processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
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

// A plant of three lines, one of each kind of port, with an approved file in the plant's folder
// and a part of one in a folder below it. Nothing listens at the ports: reading opens none.
// Written with ' for " (moc takes the // of a raw string for a comment).
const char *const kPlant =
    "{'format': 'rv42-plant', 'version': 1, 'name': 'north', 'lines': [\n"
    "  {'name': 'east', 'port': 'ttyEAST', 'rates': [9600, 19200], 'addresses': '1-32',\n"
    "   'modules': {'5': {'approved': 'east-5.json', 'identity': 2571}}},\n"
    "  {'name': 'west', 'port': 'tcp://127.0.0.1:4001', 'rates': [9600], 'addresses': '1-8', 'shared': true},\n"
    "  {'name': 'gate', 'port': 'mbtcp://127.0.0.1:1502', 'rates': [19200], 'addresses': '1,2,3',\n"
    "   'modules': {'2': {'approved': 'sub/part.json'}}}\n"
    "]}";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
}

// The three simulated lines of a plant, one of each kind of port, with these modules:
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

// A JSON plant file's text with ' for ".
QByteArray quoted(QString text)
{
    return text.replace(QLatin1Char('\''), QLatin1Char('"')).toUtf8();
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
    void plantFileRead();
    void plantFileRefused_data();
    void plantFileRefused();
    void inventoryOfThreeLines();
    void driftAfterASettingChanged();
    void refusedBeforeAnythingIsSent();

private:
    // The plant file of ThreeLines, its approved files backups of the modules, and `more` lines.
    QString threeLinePlant(const ThreeLines &sims, const QString &more = {});
    QTemporaryDir m_dir;
    // The plant file kPlant with `from` replaced by `to`, in m_dir with its approved files.
    QString plantWith(const QString &from = {}, const QString &to = {});
};

QString tst_plant::plantWith(const QString &from, const QString &to)
{
    config::Backup approved = backupOfEveryValue(100);
    writeFile(m_dir.filePath(QStringLiteral("east-5.json")), config::writeBackup(approved));
    writeFile(m_dir.filePath(QStringLiteral("sub/part.json")),
              R"({"format": "rv42-backup", "version": 1, "parameters": {"in1.range": {"value": "4~20mA"}}})");
    writeFile(m_dir.filePath(QStringLiteral("not-a-backup.json")), R"({"format": "rv42-plan"})");
    QString text = QString::fromUtf8(kPlant).replace(QLatin1Char('\''), QLatin1Char('"'));
    if (from == QLatin1String("(all)"))
        text = to;
    else if (!from.isEmpty()) {
        if (!text.contains(from))
            qFatal("the plant has no %s", qPrintable(from));
        text.replace(from, to);
    }
    const QString path = m_dir.filePath(QStringLiteral("plant.json"));
    writeFile(path, text.toUtf8());
    return path;
}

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

void tst_plant::plantFileRead()
{
    plant::Refusal refusal;
    const auto p = plant::readPlant(plantWith(), &refusal);
    QVERIFY2(p, qPrintable(QString::number(refusal.kind) + " " + refusal.line + " " + refusal.field));
    QCOMPARE(p->name, QString("north"));
    QCOMPARE(p->lines.size(), 3);
    const plant::Line &east = p->lines[0], &west = p->lines[1], &gate = p->lines[2];
    QCOMPARE(east.port.link, port::Link::Serial);
    QCOMPARE(west.port.link, port::Link::DeviceServer);
    QCOMPARE(gate.port.link, port::Link::Gateway);
    QVERIFY(east.port.number != 0 && west.port.number != 0 && gate.port.number != 0);
    QCOMPARE(east.rates, (QVector<qint32>{9600, 19200}));
    QCOMPARE(east.addresses.size(), 32);
    QCOMPARE(gate.addresses, (QVector<int>{1, 2, 3}));
    QVERIFY(!east.shared && west.shared && !gate.shared);
    QCOMPARE(east.modules.size(), 1);
    QCOMPARE(east.modules[0].address, 5);
    QCOMPARE(east.modules[0].identity, std::optional<quint16>(2571));
    QCOMPARE(east.modules[0].approved.entries.size(), module::catalogue().size());
    QVERIFY(west.modules.isEmpty());
    // A part of a backup, found from the plant file's folder, not the working one.
    QCOMPARE(gate.modules[0].approvedFile, m_dir.filePath("sub/part.json"));
    QCOMPARE(gate.modules[0].identity, std::nullopt);
    QCOMPARE(config::documentOf(gate.modules[0].approved).settings,
             (QMap<QString, quint16>{{"in1.range", quint16(module::encodeValue(*module::findParameter("in1.range"), "4~20mA").word.value())}}));

    // Each line is a connection of its own; a gateway named again, its port left out or not, is
    // the connection of the line that named it first.
    QVERIFY(east.connection == 0 && west.connection == 1 && gate.connection == 2);
    const auto same = plant::readPlant(plantWith("mbtcp://127.0.0.1:1502", "MBTCP://127.0.0.1:502\", \"rates\": [19200], \"addresses\": \"4\"}, "
                                                 "{\"name\": \"gate0\", \"port\": \"mbtcp://127.0.0.1"), &refusal);
    QVERIFY2(same, qPrintable(QString::number(refusal.kind) + " " + refusal.line + " " + refusal.field));
    QCOMPARE(same->lines.size(), 4);
    QCOMPARE(same->lines[3].name, QString("gate0"));
    QCOMPARE(same->lines[3].connection, 2);

    // A file larger than a plant file may be is refused before it is read whole.
    const QString large = m_dir.filePath(QStringLiteral("large.json"));
    writeFile(large, QByteArray(int(config::sizeLimit(config::FileKind::Plant)) + 1, ' '));
    QVERIFY(!plant::readPlant(large, &refusal));
    QCOMPARE(refusal.kind, plant::Refusal::Unreadable);
    QVERIFY2(refusal.detail.contains("larger than the 4 MiB a plant file may hold"), qPrintable(refusal.detail));
}

// Each fault is refused naming its line and field; the first fault of the file is the one named.
void tst_plant::plantFileRefused_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("wanted");
    using R = plant::Refusal;
    const auto row = [](const char *name, const char *from, const char *to, R::Kind kind, const char *line,
                        const char *field, const char *value = "") {
        QTest::newRow(name) << QString::fromUtf8(from) << QString::fromUtf8(to) << int(kind) << QString(line)
                            << QString(field) << QString(value) << int(R::Shape::None);
    };
    // A field of the wrong type: what it must be.
    const auto typeRow = [](const char *name, const char *from, const char *to, const char *line, const char *field,
                            R::Shape wanted) {
        QTest::newRow(name) << QString::fromUtf8(from) << QString::fromUtf8(to) << int(R::WrongType) << QString(line)
                            << QString(field) << QString() << int(wanted);
    };
    row("no JSON", "(all)", "{\"format\": ", R::NotJson, "", "", "11");
    row("no object", "(all)", "[]", R::NotAPlant, "", "");
    row("a backup, not a plant", "rv42-plant", "rv42-backup", R::NotAPlant, "", "format");
    row("a later version", "\"version\": 1", "\"version\": 2", R::BadVersion, "", "version", "2");
    row("no version", "\"version\": 1,", "", R::Missing, "", "version");
    row("a key of its own", "\"name\": \"north\"", "\"name\": \"north\", \"colour\": 1", R::UnknownKey, "", "colour", "colour");
    row("no name", "\"name\": \"north\"", "\"name\": \" \"", R::Empty, "", "name");
    row("no lines", "\"lines\": [", "\"lines\": [], \"x\": [", R::UnknownKey, "", "x", "x");
    row("a line without a name", "{\"name\": \"west\", ", "{", R::Missing, "#2", "name");
    row("two lines of one name", "\"name\": \"west\"", "\"name\": \"east\"", R::DuplicateName, "#2", "name", "#1");
    row("a misspelt key", "\"addresses\": \"1-8\"", "\"adresses\": \"1-8\"", R::UnknownKey, "west", "adresses", "adresses");
    row("no port", "\"port\": \"tcp://127.0.0.1:4001\", ", "", R::Missing, "west", "port");
    row("a port that names none", "tcp://127.0.0.1:4001", "COM0", R::NoSuchPort, "west", "port", "COM0");
    typeRow("a port that is no text", "\"tcp://127.0.0.1:4001\"", "4001", "west", "port", R::Shape::Text);
    row("two lines on one serial port", "mbtcp://127.0.0.1:1502", "ttyEAST", R::SamePort, "gate", "port", "east");
    // Lines behind one gateway or device server share its connection and its bus.
    row("a device server named as a gateway", "mbtcp://127.0.0.1:1502", "mbtcp://127.0.0.1:4001", R::ServerKind, "gate", "port", "west");
    row("one server at two rates", "mbtcp://127.0.0.1:1502", "TCP://127.0.0.1:4001", R::ServerRate, "gate", "rates", "west");
    row("one server shared and not", "\"mbtcp://127.0.0.1:1502\", \"rates\": [19200]", "\"tcp://127.0.0.1:4001\", \"rates\": [9600]",
        R::ServerShared, "gate", "shared", "west");
    row("an address twice behind one server", "\"mbtcp://127.0.0.1:1502\", \"rates\": [19200]",
        "\"tcp://127.0.0.1:4001\", \"rates\": [9600], \"shared\": true", R::ServerAddress, "gate", "addresses", "west");
    row("no rates", "\"rates\": [9600], ", "", R::Missing, "west", "rates");
    typeRow("a rate as text", "[9600]", "[\"9600\"]", "west", "rates", R::Shape::Rates);
    row("a rate the module lacks", "[9600, 19200]", "[9600, 12345]", R::BadRate, "east", "rates", "12345");
    row("43000, which a PC cannot run", "[9600, 19200]", "[43000]", R::BadRate, "east", "rates", "43000");
    row("a rate twice", "[9600, 19200]", "[9600, 9600]", R::DuplicateRate, "east", "rates", "9600");
    row("no rate", "[9600, 19200]", "[]", R::Empty, "east", "rates");
    row("a device server at two rates", "[9600]", "[9600, 19200]", R::OneRateOnly, "west", "rates");
    row("address 0", "\"1-32\"", "\"0-32\"", R::BadAddresses, "east", "addresses", "0-32");
    typeRow("addresses as a number", "\"1-32\"", "32", "east", "addresses", R::Shape::Text);
    row("shared on a direct serial line", "\"addresses\": \"1-32\"", "\"addresses\": \"1-32\", \"shared\": true", R::SharedSerial, "east", "shared");
    typeRow("shared as text", "\"shared\": true", "\"shared\": \"yes\"", "west", "shared", R::Shape::Boolean);
    typeRow("modules as a list", "\"shared\": true", "\"shared\": true, \"modules\": [5]", "west", "modules", R::Shape::ModulesObject);
    row("a module at 05", "\"5\": {", "\"05\": {", R::BadModuleAddress, "east", "modules.05", "05");
    row("a module outside the addresses", "\"5\": {", "\"40\": {", R::OutsideAddresses, "east", "modules.40", "40");
    row("a module's misspelt key", "{\"approved\": \"east-5.json\"", "{\"aproved\": \"east-5.json\"", R::UnknownKey, "east", "modules.5.aproved", "aproved");
    row("a module without its approved file", "{\"approved\": \"sub/part.json\"}", "{}", R::Missing, "gate", "modules.2.approved");
    row("an identity beyond 16 bits", "\"identity\": 2571", "\"identity\": 70000", R::BadIdentity, "east", "modules.5.identity", "70000");
    row("one identity at two places", "{\"approved\": \"sub/part.json\"}", "{\"approved\": \"sub/part.json\", \"identity\": 2571}", R::DuplicateIdentity, "gate", "modules.2.identity", "east:5");
    row("an approved file that is not there", "east-5.json", "east-6.json", R::ApprovedUnreadable, "east", "modules.5.approved", "east-6.json");
    row("an approved file that is no backup", "east-5.json", "not-a-backup.json", R::ApprovedInvalid, "east", "modules.5.approved", "not-a-backup.json");
}

void tst_plant::plantFileRefused()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, kind);
    QFETCH(QString, line);
    QFETCH(QString, field);
    QFETCH(QString, value);
    plant::Refusal refusal;
    QVERIFY(!plant::readPlant(plantWith(from, to), &refusal));
    QCOMPARE(int(refusal.kind), kind);
    QCOMPARE(refusal.line, line);
    QCOMPARE(refusal.field, field);
    QCOMPARE(refusal.value, value);
    QFETCH(int, wanted);
    QCOMPARE(int(refusal.wanted), wanted);
    if (kind == plant::Refusal::ApprovedUnreadable || kind == plant::Refusal::ApprovedInvalid)
        QVERIFY(!refusal.detail.isEmpty());
    if (kind == plant::Refusal::ServerRate)
        QCOMPARE(refusal.detail, QString("9600"));
    if (kind == plant::Refusal::ServerShared)
        QCOMPARE(refusal.detail, QString("shared"));
    if (kind == plant::Refusal::ServerAddress)
        QCOMPARE(refusal.detail, QString("1"));
}

QString tst_plant::threeLinePlant(const ThreeLines &sims, const QString &more)
{
    for (const auto &[port, address, file] : {std::tuple{sims.east.port(), "5", "east-5.json"},
                                              std::tuple{sims.west.port(), "2", "west-2.json"},
                                              std::tuple{sims.gate.port(), "1", "gate-1.json"}}) {
        const CtlRun backup = rv42ctl({"-p", port, "-a", address, "backup", m_dir.filePath(file)});
        if (backup.code != 0)
            qWarning("backup: %s", qPrintable(backup.err));
    }
    const QString text = QStringLiteral(
        "{'format': 'rv42-plant', 'version': 1, 'name': 'north', 'lines': [\n"
        " {'name': 'east', 'port': '%1', 'rates': [9600, 19200], 'addresses': '1-8',\n"
        "  'modules': {'5': {'approved': 'east-5.json', 'identity': 101}, '7': {'approved': 'east-5.json', 'identity': 102}}},\n"
        " {'name': 'west', 'port': '%2', 'rates': [9600], 'addresses': '1-4', 'shared': true,\n"
        "  'modules': {'2': {'approved': 'west-2.json', 'identity': 200}, '4': {'approved': 'west-2.json'}}},\n"
        " {'name': 'gate', 'port': '%3', 'rates': [9600], 'addresses': '1-4',\n"
        "  'modules': {'1': {'approved': 'gate-1.json', 'identity': 300}}}%4\n"
        "]}").arg(sims.east.port(), sims.west.port(), sims.gate.port(), more);
    const QString path = m_dir.filePath(QStringLiteral("three.json"));
    writeFile(path, quoted(text));
    return path;
}

// Every line at once: each module found is placed, a line that is down and one whose stations
// stay silent hold up no other line.
void tst_plant::inventoryOfThreeLines()
{
    ThreeLines sims;
    QVERIFY(sims.ok());
    // A device server that takes the connection and never answers, and a port nobody listens at.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    const QString plantFile = threeLinePlant(sims, QStringLiteral(
        ",\n {'name': 'quiet', 'port': 'tcp://127.0.0.1:%1', 'rates': [9600], 'addresses': '1-6', 'modules': {'1': {'approved': 'east-5.json'}}},\n"
        " {'name': 'dead', 'port': 'tcp://127.0.0.1:%2', 'rates': [9600], 'addresses': '1-4'}").arg(silent.serverPort()).arg(closedPort));

    const CtlRun run = rv42ctl({"--csv", "inventory", plantFile});
    QCOMPARE(run.code, 3); // a line is down
    QVERIFY2(run.err.contains(QStringLiteral("line \"dead\" (tcp://127.0.0.1:%1): down: connection refused").arg(closedPort)), qPrintable(run.err));
    QVERIFY2(!run.err.contains("\"quiet\""), qPrintable(run.err)); // silent stations are no fault of the line
    const QStringList expected{
        "line,address,rate,identity,status,note",
        "east,1,9600,100,unexpected,",
        "east,5,9600,101,expected,",
        "west,2,9600,200,expected,",
        "west,3,9600,201,unexpected,",
        "west,4,,,missing,",
        "gate,1,9600,300,expected,",
        "gate,4,9600,102,moved,expected at east address 7",
        "quiet,1,,,missing,",
    };
    QCOMPARE(run.out.split("\r\n", Qt::SkipEmptyParts), expected);
    QVERIFY2(run.err.contains("5 lines: 3 expected, 2 missing, 2 unexpected, 1 moved"), qPrintable(run.err));
    // The shared line kept to the budget it has by default, and says what it took; no other
    // line has one.
    QVERIFY2(run.err.contains(QRegularExpression("^west: [0-5]\\.[0-9]% of the bus \\(budget 5%\\)$", QRegularExpression::MultilineOption)),
             qPrintable(run.err));
    QCOMPARE(run.err.count("of the bus"), 1);
    // The shared line had no broadcast: its addresses were asked one by one. The pty's had one.
    QVERIFY2(!sims.west.log().contains(QRegularExpression("^RX 00 03", QRegularExpression::MultilineOption)), qPrintable(sims.west.log().split("\n").filter("RX 00").join("\n")));
    QVERIFY2(sims.east.log().contains(QRegularExpression("^RX 00 03", QRegularExpression::MultilineOption)), qPrintable(sims.east.log()));

    // JSON names the same facts.
    const CtlRun json = rv42ctl({"--json", "inventory", plantFile});
    const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(rows.size(), expected.size() - 1);
    QCOMPARE(rows[6].toObject().value("status").toString(), QString("moved"));
    QCOMPARE(rows[6].toObject().value("identity").toString(), QString("102"));
}

// Drift: none after live values alone changed on modules whose readings move; a setting changed
// behind the plant's back is named with what it was and what it is.
void tst_plant::driftAfterASettingChanged()
{
    ThreeLines sims;
    QVERIFY(sims.ok());
    // Only what is there, so that nothing but drift counts.
    const QString plantFile = m_dir.filePath(QStringLiteral("exact.json"));
    threeLinePlant(sims);
    writeFile(plantFile, quoted(QStringLiteral(
        "{'format': 'rv42-plant', 'version': 1, 'name': 'north', 'lines': [\n"
        " {'name': 'east', 'port': '%1', 'rates': [9600], 'addresses': '1-8',\n"
        "  'modules': {'5': {'approved': 'east-5.json', 'identity': 101}, '1': {'approved': 'east-5.json'}}},\n"
        " {'name': 'west', 'port': '%2', 'rates': [9600], 'addresses': '1-4', 'shared': true,\n"
        "  'modules': {'2': {'approved': 'west-2.json', 'identity': 200}, '3': {'approved': 'west-2.json'}}},\n"
        " {'name': 'gate', 'port': '%3', 'rates': [9600], 'addresses': '1-4',\n"
        "  'modules': {'1': {'approved': 'gate-1.json', 'identity': 300}, '4': {'approved': 'gate-1.json'}}}\n"
        "]}").arg(sims.east.port(), sims.west.port(), sims.gate.port())));

    // The readings have moved since the backups; the SCADA drives an output. These rounds are
    // about what drifted: the shared line goes at full speed.
    QCOMPARE(rv42ctl({"-p", sims.gate.port(), "-a", "1", "set", "out1.value=4321"}).code, 0);
    const CtlRun clean = rv42ctl({"drift", plantFile, "--budget", "100%"});
    QVERIFY2(clean.code == 0, qPrintable(clean.out + clean.err));
    QVERIFY2(clean.out.contains("east 5 (module 101): as approved\n"), qPrintable(clean.out));
    QVERIFY2(clean.out.contains("gate 1 (module 300): as approved\n"), qPrintable(clean.out));
    QVERIFY2(clean.err.contains("drift: 6 as approved, 0 drifted; 6 expected, 0 missing, 0 unexpected, 0 moved"), qPrintable(clean.err));

    // A range and a trim changed behind our back, on the pty and through the gateway.
    QCOMPARE(rv42ctl({"-p", sims.east.port(), "-a", "5", "set", "in1.range=0~10V", "out2.calibration=4"}).code, 0);
    QCOMPARE(rv42ctl({"-p", sims.gate.port(), "-a", "1", "set", "in3.upper=55"}).code, 0);
    const CtlRun drift = rv42ctl({"drift", plantFile, "--budget", "100%"});
    QCOMPARE(drift.code, 1);
    QVERIFY2(drift.out.contains("east 5 (module 101): 2 of 55 compared parameters differ from east-5.json\n"), qPrintable(drift.out));
    QCOMPARE(tableRow(drift.out, "    in1.range"), (QStringList{"in1.range", "4~20mA", "0~10V", "false"}));
    QCOMPARE(tableRow(drift.out, "    out2.calibration"), (QStringList{"out2.calibration", "0", "4", "false"}));
    QVERIFY2(drift.out.contains("gate 1 (module 300): 1 of 55 compared parameters differs from gate-1.json\n"), qPrintable(drift.out));
    QVERIFY2(drift.out.contains("west 2 (module 200): as approved\n"), qPrintable(drift.out));
    QVERIFY2(drift.err.contains("drift: 4 as approved, 2 drifted"), qPrintable(drift.err));

    // In CSV each compared setting is a row with its module's place.
    const CtlRun csv = rv42ctl({"--csv", "drift", plantFile, "--budget", "100%"});
    QCOMPARE(csv.code, 1);
    QVERIFY2(csv.out.contains("east,5,101,drifted,in1.range,4~20mA,0~10V,false,true\r\n"), qPrintable(csv.out));
    QVERIFY2(csv.out.contains("west,2,200,as-approved,in1.range,"), qPrintable(csv.out));

    // A missing module is drift too; a line that is down outweighs it.
    sims.gate.kill();
    const CtlRun down = rv42ctl({"drift", plantFile, "--budget", "100%"});
    QCOMPARE(down.code, 3);
    QVERIFY2(down.out.contains("gate 1: missing (the line is down)"), qPrintable(down.out));
    QVERIFY2(down.out.contains("west 2 (module 200): as approved\n"), qPrintable(down.out));
}

// A fault in the plant file is named by its line and field, and nothing goes out on any line.
void tst_plant::refusedBeforeAnythingIsSent()
{
    SimProcess east({"--address", "5"});
    QVERIFY(east.ok());
    const QString plantFile = m_dir.filePath(QStringLiteral("shared-serial.json"));
    writeFile(m_dir.filePath(QStringLiteral("east-5.json")), config::writeBackup(backupOfEveryValue(100)));
    writeFile(plantFile, quoted(QStringLiteral(
        "{'format': 'rv42-plant', 'version': 1, 'name': 'north', 'lines': [\n"
        " {'name': 'ok', 'port': '%1', 'rates': [9600], 'addresses': '1-8', 'modules': {'5': {'approved': 'east-5.json'}}},\n"
        " {'name': 'east', 'port': '/dev/ttyUSB9', 'rates': [9600], 'addresses': '1-8', 'shared': true}\n"
        "]}").arg(east.port())));
    for (const char *command : {"inventory", "drift"}) {
        const CtlRun run = rv42ctl({command, plantFile});
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(plantFile + ": line \"east\": shared: a direct serial line cannot be shared: "
                                              "RS-485 has one master"), qPrintable(run.err));
        QVERIFY2(run.err.contains("nothing was sent"), qPrintable(run.err));
    }
    QCOMPARE(east.framesReceived(), 0);
}

QTEST_GUILESS_MAIN(tst_plant)
#include "tst_plant.moc"
