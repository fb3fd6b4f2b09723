#pragma once
// rv42ctl: the module's parameters by name from the command line. One file per command family
// (query, configuration file, scan, watch, commission, report); this header holds what they
// share: exit codes, the global options, the open port and the output formats.

#include "catalogue.h"
#include "backupfile.h"
#include "configdoc.h"
#include "echo.h"
#include "readout.h"
#include "rtumaster.h"
#include "linecontrol.h"
#include "portfacts.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <optional>

namespace cli {

// Exit codes, as --help and the README give them.
enum Exit {
    Done = 0,
    ModuleFailed = 1, // no answer after the retries, an exception reply, a read-back mismatch
    BadUsage = 2,     // bad usage or refused input: nothing was sent
    PortFailed = 3,   // the port could not be opened
    Interrupted = 130,
};

enum class Format { Text, Json, Csv };

// Set by Ctrl-C; every wait on the line ends when it is set.
extern std::atomic<bool> interruptRequested;

struct Options
{
    QStringList ports; // -p as given (repeated or comma-separated for scan)
    master::LineSettings line;
    bool baudGiven = false;
    int address = 1;
    int timeoutMs = 0; // 0: derived from the rate
    int retries = 2;
    bool retriesGiven = false;
    Format format = Format::Text;
    bool verbose = false;
    echo::Mode echo = echo::Mode::Auto;
    SioLineControl lineControl; // the settings' (Config/RS485, ...) under --rs485, --rts-toggle, ...
    std::optional<module::Unit> unit;
};

// What a command gets: its parsed options and arguments, and where to write.
class Context
{
public:
    Context(QCommandLineParser &parser, Options options, QTextStream &out, QTextStream &err)
        : parser(parser), options(std::move(options)), out(out), err(err)
    {
    }

    QCommandLineParser &parser;
    Options options;
    QTextStream &out;
    QTextStream &err;
    master::RtuMaster master;
    QString portName; // "COM3" or the device path, for messages
    QString device;

    // The one port of -p, resolved once for the command (port::fromText at the first call): what
    // openPort opens and gatewayBroadcast asks of. A port of no number unless -p named one port.
    const port::Facts &port() const;
    // Opens the one port of -p at the global line settings; on failure says why on err and
    // returns PortFailed (or BadUsage when no port was given).
    Exit openPort();
    // The same at other line settings (commissioning's two rates); -p's text opens port().
    Exit openPort(const QString &portText, const master::LineSettings &line);
    Exit openPort(const port::Facts &port, const master::LineSettings &line);
    quint8 station() const { return quint8(options.address); }
    // Whether -a 0 names unit 0 of a Modbus TCP gateway's port: a broadcast that the gateway
    // passes on to every module and answers with nothing.
    bool gatewayBroadcast() const;
    // Refuses a command that needs a reply from unit 0 of a gateway, before anything is sent:
    // `what` says what needs it and what to do instead. Returns BadUsage.
    Exit refuseGatewayBroadcast(const QString &command, const QString &what);
    // "rv42ctl: <text>" on err.
    void error(const QString &text);
    void note(const QString &text);
    // Names, once, the entries of the port map ([Ports], RV42_PORTS) that were not taken, and why:
    // for commands that look a port number up.
    void noteRefusedPortEntries();

private:
    bool m_portEntriesNoted = false;
    mutable std::optional<port::Facts> m_port;
};

// The port number for -p text: "COM3" (or "3") through the port map, or a device path.
// 0 when the text names no port.
int portNumberFor(const QString &portText);
// The refusal of a text that names no port.
QString noPortText(const QString &portText);
// "1-247", "1,5,17", "1-10,20": station addresses 1..247 in the order given, each once; nothing
// for text that is not such a list.
std::optional<QVector<int>> addressList(const QString &text);
// The backup file at `path` ("-": standard input), read and checked; says why not on err.
// `bytesRead`, when given, gets the bytes it was read from.
std::optional<config::Backup> loadBackup(Context &c, const QString &path, QByteArray *bytesRead = nullptr);

// One line of -v for what a port's transport did (a gateway's MBAP frames, drops, reconnections).
QString transportTraceLine(SioTraceKind kind, const QByteArray &bytes, const QString &note);
// "not found (/dev/ttyUSB0)", "in use by another program", ... for a failed open at `baud`.
QString openFailureText(const port::Failure &failure, qint32 baud);

// A table of values printed as aligned text, JSON (an array of objects, or one object a line
// for a stream) or CSV (RFC 4180, a header line first).
struct Table
{
    QStringList columns;
    QVector<QVariantList> rows;
};
void printTable(QTextStream &out, const Table &table, Format format, bool textHeader = true);
QString csvLine(const QVariantList &cells);
// Terminal columns of a text (CJK characters take two), and the text padded to `width` columns.
int displayWidth(const QString &text);
QString padded(const QString &text, int width);
QString cellText(const QVariant &cell);

// The parameters the names stand for; a name may end in "*" ("in1.*"). On an unknown name
// says so on err and returns nothing.
std::optional<QVector<const module::Parameter *>> parametersNamed(Context &c, const QStringList &names);

// Reading parameters by the catalogue (shared with the window).
using config::ReadValue;
using config::readParameters;
using config::valueText;

// The exit code of a failed result.
Exit exitFor(const master::Result &r);
// Whether a failed result of the context's port ends the command: master::endsConversation.
bool endsCommand(const Context &c, const master::Result &r);

// Commands. Each adds its options and arguments to the parser before it is parsed
// (describe*) and runs once it is (run*).
struct Command
{
    QString name;
    QString summary;
    void (*describe)(QCommandLineParser &);
    Exit (*run)(Context &);
    QString (*more)() = nullptr; // text after the options in the command's help
};
const QVector<Command> &commands();

// Every parameter name with the values it takes, for the help of get and set.
QString parameterHelp();

void describePorts(QCommandLineParser &);
Exit runPorts(Context &);
void describeParams(QCommandLineParser &);
Exit runParams(Context &);
void describeGet(QCommandLineParser &);
Exit runGet(Context &);
void describeSet(QCommandLineParser &);
Exit runSet(Context &);
void describeRaw(QCommandLineParser &);
Exit runRaw(Context &);
void describeRestart(QCommandLineParser &);
Exit runRestart(Context &);
void describeResetLink(QCommandLineParser &);
Exit runResetLink(Context &);
void describeBackup(QCommandLineParser &);
Exit runBackup(Context &);
void describeDiff(QCommandLineParser &);
Exit runDiff(Context &);
void describeRestore(QCommandLineParser &);
Exit runRestore(Context &);
void describeScan(QCommandLineParser &);
Exit runScan(Context &);
QString scanHelp();
void describeWatch(QCommandLineParser &);
Exit runWatch(Context &);
void describeTest(QCommandLineParser &);
Exit runTest(Context &);
QString testHelp();
void describeCommission(QCommandLineParser &);
Exit runCommission(Context &);
QString commissionHelp();
void describeReport(QCommandLineParser &);
Exit runReport(Context &);
QString reportHelp();

// A module held against a file, as diff shows it: a row a setting (those that match only with
// `all` in text), and the counts of the verdict.
struct Comparison
{
    int compared = 0;
    int differences = 0;
    QStringList notCompared; // those that differ: "id (--with-identity)"
};
Table comparisonTable(const QVector<config::SettingComparison> &rows, Format format, bool all, Comparison *summary);
// "the module matches FILE", "2 of 40 compared parameters differ from FILE; differs but ..."
QString comparisonVerdict(const Comparison &summary, const QString &file);

// The plant's rounds (plant.cpp).
// --budget PCT: the share of a shared line's bus that a plant round may take. For every command
// that makes plant rounds.
void addBudgetOption(QCommandLineParser &);
// The share --budget gives, the default for a shared line when it is not given; nothing, with
// the refusal said on err, for a share that is no percentage above 0 and at most 100.
std::optional<double> budgetOption(Context &);
void describeInventory(QCommandLineParser &);
Exit runInventory(Context &);
QString inventoryHelp();
void describeDrift(QCommandLineParser &);
Exit runDrift(Context &);
QString driftHelp();
void describeSnapshot(QCommandLineParser &);
Exit runSnapshot(Context &);
QString snapshotHelp();
void describeHistory(QCommandLineParser &);
Exit runHistory(Context &);
QString historyHelp();
void describeApprove(QCommandLineParser &);
Exit runApprove(Context &);
QString approveHelp();
void describeWatchPlant(QCommandLineParser &);
Exit runWatchPlant(Context &);
QString watchPlantHelp();
// diff A B: two versions (a stored one by the start of its hash in --store DIR, or a file).
Exit runVersionDiff(Context &);

// listen: the line's traffic heard without taking part (listen.cpp).
void describeListen(QCommandLineParser &);
Exit runListen(Context &);
QString listenHelp();

// The whole program: arguments in, exit code out.
int run(const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace cli
