// The prompts of rv42ctl test and a meter read by hand, answered as an operator answers them: at
// a terminal, where each line is taken as it is typed (Enter goes on, q and Enter stops, Ctrl-C
// stops, Ctrl-D ends the input), and through a pipe that stays open. An input that ends at a
// prompt is named as such, not as the operator's stop.

#include "processes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A terminal as a person has one: a pseudo-terminal in its usual mode (a line at a time, echo,
// Ctrl-C and Ctrl-D), the controlling terminal of the program's session and its standard input,
// output and error.
class Terminal
{
public:
    Terminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master >= 0 && (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)) {
            ::close(m_master);
            m_master = -1;
        }
        if (m_master >= 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~Terminal()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool isValid() const { return m_master >= 0; }

    void attach(QProcess &p) const
    {
        p.setStandardInputFile(m_slave);
        p.setStandardOutputFile(m_slave);
        p.setStandardErrorFile(m_slave);
        p.setChildProcessModifier([] {
            ::setsid();
            ::ioctl(STDIN_FILENO, TIOCSCTTY, 0);
        });
    }

    // Keys typed: the terminal's line discipline makes lines, Ctrl-C and Ctrl-D of them.
    bool type(const QByteArray &keys) { return ::write(m_master, keys.constData(), size_t(keys.size())) == keys.size(); }

    // Everything the terminal has shown so far.
    const QByteArray &shown()
    {
        char chunk[4096];
        for (ssize_t n; (n = ::read(m_master, chunk, sizeof chunk)) > 0;)
            m_shown.append(chunk, n);
        return m_shown;
    }

    // Waits until the terminal shows `text` after what it showed at `from`, or `p` has ended.
    bool waitFor(QProcess &p, const QByteArray &text, qsizetype from = 0, int ms = 60000)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (shown().indexOf(text, from) >= 0)
                return true;
            if (p.state() == QProcess::NotRunning)
                return shown().indexOf(text, from) >= 0;
            QTest::qWait(20);
        }
        return false;
    }

private:
    int m_master = -1;
    QString m_slave;
    QByteArray m_shown;
};

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return f.fileName();
}

QByteArray planWith(const QByteArray &steps)
{
    return R"({"format": "rv42-test-plan", "version": 1, "name": "prompts", "revision": "1", "steps": [)" + steps + "]}";
}

// The steps of the one run kept in `folder`.
QJsonArray keptSteps(const QString &folder)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return {};
    QFile f(QDir(folder).filePath(files.last()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object()[QStringLiteral("steps")].toArray();
}

const QByteArray PromptThenMeasure = R"({"kind": "prompt", "text": "Wire OUT1 to IN1"},
    {"kind": "measure", "parameter": "temperature", "low": 5, "high": 60})";
const QByteArray ManualReading = R"({"kind": "meter", "output": 1, "unit": "V", "set": 5, "settle-ms": 0, "low": 4.9, "high": 5.1})";

} // namespace

class tst_prompt : public QObject
{
    Q_OBJECT

private slots:
    void atATerminal_data();
    void atATerminal();
    void throughAPipeThatStaysOpen();
};

void tst_prompt::atATerminal_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QByteArray>("asks");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("detail"); // of step 1 in the record

    const QByteArray confirm = "Enter to go on, q and Enter to stop: ";
    const QByteArray read = "The meter's reading of out1 at 5 V (meter), in V (q to stop): ";
    QTest::newRow("Enter goes on") << PromptThenMeasure << false << confirm << QByteArray("\n") << 0 << "confirmed";
    QTest::newRow("q and Enter stop") << PromptThenMeasure << false << confirm << QByteArray("q\n") << 130
                                      << "the operator stopped at: Wire OUT1 to IN1";
    QTest::newRow("Ctrl-C stops") << PromptThenMeasure << false << confirm << QByteArray("\x03") << 130
                                  << "the operator stopped at: Wire OUT1 to IN1";
    QTest::newRow("Ctrl-D ends the input") << PromptThenMeasure << false << confirm << QByteArray("\x04") << 130
                                           << "standard input closed at the prompt \"Wire OUT1 to IN1\"";
    QTest::newRow("a reading typed") << ManualReading << true << read << QByteArray("5,002\n") << 0
                                     << "5.002 V, limits 4.9..5.1 V";
    QTest::newRow("not a number, then a reading") << ManualReading << true << read << QByteArray("five\n5.01\n") << 0
                                                  << "5.01 V, limits 4.9..5.1 V";
    QTest::newRow("q at a reading stops") << ManualReading << true << read << QByteArray("q\n") << 130
                                          << "the operator stopped at the meter's reading of out1 at 5 V (meter)";
    QTest::newRow("Ctrl-D at a reading") << ManualReading << true << read << QByteArray("\x04") << 130
                                         << "standard input closed at the prompt for the meter's reading of out1 at 5 V (meter)";
}

// Each answer is taken as it is typed, while the terminal stays open.
void tst_prompt::atATerminal()
{
    QFETCH(QByteArray, steps);
    QFETCH(bool, manual);
    QFETCH(QByteArray, asks);
    QFETCH(QByteArray, typed);
    QFETCH(int, exitCode);
    QFETCH(QString, detail);

    SimProcess sim({"--static", "--wire", "out1:in1"});
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    QStringList args{"-p", sim.port(), "test", writeFile(dir, "plan.json", planWith(steps)), "--record", dir.filePath("r")};
    if (manual)
        args << "--meter" << "manual";
    Terminal terminal;
    QVERIFY(terminal.isValid());
    auto proc = rv42ctlProcess(args);
    terminal.attach(*proc);
    proc->start();
    QVERIFY(proc->waitForStarted(10000));
    QVERIFY2(terminal.waitFor(*proc, asks), terminal.shown().constData());
    QCOMPARE(proc->state(), QProcess::Running);
    const qsizetype asked = terminal.shown().size();
    QVERIFY(terminal.type(typed));
    // The run goes on, or stops, with the terminal still open: nothing waits for more input.
    QVERIFY2(proc->waitForFinished(30000), terminal.shown().mid(asked).constData());
    QCOMPARE(proc->exitStatus(), QProcess::NormalExit);
    QVERIFY2(proc->exitCode() == exitCode, terminal.shown().constData());
    const QByteArray outcome = exitCode == 0 ? "\r\nPASS\r\n" : "\r\nABORTED: step 1";
    QVERIFY2(terminal.waitFor(*proc, outcome, asked), terminal.shown().constData());
    const QJsonArray kept = keptSteps(dir.filePath("r"));
    QVERIFY(!kept.isEmpty());
    QCOMPARE(kept.at(0)[QStringLiteral("detail")].toString(), detail);
    if (typed.startsWith("five"))
        QVERIFY2(terminal.shown().mid(asked).contains("\"five\" is not a number."), terminal.shown().constData());
}

// A pipe that stays open: each line written is taken at once, and an end of the input at a
// prompt is named as such.
void tst_prompt::throughAPipeThatStaysOpen()
{
    SimProcess sim({"--static"});
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    const QByteArray plan = planWith(PromptThenMeasure + R"(, {"kind": "prompt", "text": "Take the probe off"},
        {"kind": "measure", "parameter": "temperature", "low": 5, "high": 60})");
    auto proc = startRv42ctl({"-p", sim.port(), "test", writeFile(dir, "plan.json", plan), "--record", dir.filePath("r")});
    QByteArray err, out;
    const auto waitFor = [&](QByteArray &seen, QProcess::ProcessChannel channel, const QByteArray &text) {
        const QDeadlineTimer deadline(60000);
        proc->setReadChannel(channel);
        while (!seen.contains(text) && proc->state() == QProcess::Running && !deadline.hasExpired()) {
            proc->waitForReadyRead(50);
            seen += channel == QProcess::StandardError ? proc->readAllStandardError() : proc->readAllStandardOutput();
        }
        return seen.contains(text);
    };
    QVERIFY2(waitFor(err, QProcess::StandardError, "Wire OUT1 to IN1\n  Enter to go on"), err.constData());
    proc->write("\n");
    QVERIFY2(waitFor(out, QProcess::StandardOutput, "2 measure temperature"), out.constData());
    QVERIFY2(waitFor(err, QProcess::StandardError, "Take the probe off\n  Enter to go on"), err.constData());
    QCOMPARE(proc->state(), QProcess::Running);
    proc->closeWriteChannel();
    QVERIFY(proc->waitForFinished(60000));
    QCOMPARE(proc->exitCode(), 130);
    out += proc->readAllStandardOutput();
    QVERIFY2(out.contains("\nABORTED: step 3 (prompt): standard input closed at the prompt \"Take the probe off\"\n"),
             out.constData());
    const QJsonArray kept = keptSteps(dir.filePath("r"));
    QCOMPARE(kept.size(), 4);
    QCOMPARE(kept.at(1)[QStringLiteral("outcome")].toString(), QStringLiteral("pass"));
    QCOMPARE(kept.at(2)[QStringLiteral("outcome")].toString(), QStringLiteral("aborted"));
}

QTEST_MAIN(tst_prompt)
#include "tst_prompt.moc"
