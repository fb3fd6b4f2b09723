// Every kept fuzzer input, run through its entry function: an entry aborts on a broken
// invariant, so a fault that comes back fails this test with the input's name in the log.

#include "fuzzcheck.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class tst_fuzz_regressions : public QObject
{
    Q_OBJECT
private slots:
    void replay_data();
    void replay();
};

using Entry = int (*)(const uint8_t *, size_t);
Q_DECLARE_METATYPE(Entry)

void tst_fuzz_regressions::replay_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QString>("path");
    const QList<QPair<QString, Entry>> targets = {
        {"codec", fuzz_codec}, {"sim", fuzz_sim},         {"comm", fuzz_comm},
        {"console", fuzz_console}, {"backup", fuzz_backup}, {"framer", fuzz_framer}, {"listen", fuzz_listen},
        {"mbap", fuzz_mbap},       {"echo", fuzz_echo},         {"plan", fuzz_plan},
        {"record", fuzz_record},   {"meter", fuzz_meter},       {"commission", fuzz_commission},
        {"port", fuzz_port}};
    for (const auto &[name, entry] : targets) {
        const QDir dir(QStringLiteral(RV42_FUZZ_CORPUS "/") + name);
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        QVERIFY2(!files.isEmpty(), qPrintable("no corpus in " + dir.path()));
        for (const QString &file : files)
            QTest::newRow(qPrintable(name + '/' + file)) << entry << dir.filePath(file);
    }
}

void tst_fuzz_regressions::replay()
{
    QFETCH(Entry, entry);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    QCOMPARE(entry(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size())), 0);
}

QTEST_MAIN(tst_fuzz_regressions)
#include "tst_fuzz_regressions.moc"
