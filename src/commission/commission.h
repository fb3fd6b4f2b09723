#pragma once
// Commissioning a batch of new modules, one after another: the work behind `rv42ctl commission`
// and the window's page 新模块编址, done once for both.
//
// New modules leave the factory at station address 1, 9600 bit/s 8N1. For each module that
// answers there, the job reads its identity, writes the configuration file's settings (without
// its link settings), then the link settings it is given (the next free address of the range, the
// line's rate, parity and stop bits), restarts it, and proves that it answers at its new address
// and that the factory address is silent. Each module gets a row in the record, written and
// flushed at once, so that nothing done is lost when a cable or the program goes.
//
// Before the first module, the line is scanned at the given rate over the given addresses: an
// address that answers is taken, and so is one the record gives to a module already. Either way
// of working goes on to the next module: the commissioned module is taken off the bench and the
// next one connected, or it stays on the line (at its new address) and the next one is added.
//
// A module restarted to its address but not found there may still come up at it: the address is
// held, and given to a later module only once it is silent. A stop while a module restarts ends
// the job after a brief look at the new address, so that a module that took it is recorded as
// commissioned, and one not seen yet as unverified at that address. Replies that collide at the
// factory address (two modules there) are named, not waited on in silence.
//
//   commission::Record record;
//   if (!record.open(path, &error)) ...
//   commission::Settings s;
//   s.port = port; s.addresses = {11, 12, 13}; s.line = {19200, 0, 1};
//   const commission::Summary done = commission::run(s, record, &stop, observer);

#include "backupfile.h"
#include "rtumaster.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <optional>

namespace commission {

// One module's line in the record.
struct Row
{
    // The record's `result`: "ok", "failed", or "unverified" (written and restarted, and then
    // not seen at its new address yet, because the run was stopped or the port went: the module
    // is likely configured, and a later scan finds it there).
    enum class Result { Ok, Failed, Unverified };

    QDateTime time; // UTC
    quint16 identity = 0;
    int address = 0;
    master::LineSettings line; // the rate, parity and stop bits it was given
    QString config;            // the configuration file's name, empty for none
    QString configSha256;      // its SHA-256, lower-case hex
    Result result = Result::Failed;
    QString detail; // what was done, or why it failed and where the module was left (detailText)

    bool ok() const { return result == Result::Ok; }
};

// "ok", "failed", "unverified": the record's words for a result.
QString resultText(Row::Result result);
// The result a record's word names; nothing for other text.
std::optional<Row::Result> resultFromText(const QString &text);

// What became of one module, as facts. detailText() words them for the record and rv42ctl, in
// English and always in the same words, so that records stay comparable; the window words the
// same facts in its own language.
struct Outcome
{
    // The step that failed; None for a module commissioned.
    enum class Step { None, Configuration, LinkSettings, Restart, Verification };
    enum class Failure {
        None,
        Request,        // a request failed (`result`); for a setting (`parameter`), `readBack` tells
                        // that the write went through and the read-back failed
        Mismatch,       // `parameter` was written as `wrote`; read back, the module holds `holds`
        OtherModule,    // the new address answers with the identity `otherIdentity`
        NoAnswer,       // nothing answered at the new address within `restartTimeoutMs`
        StillAtFactory, // it answers at the factory address too
        Interrupted,    // stopped while it restarted, and a brief look did not find it yet
        PortFailed,     // the port did not open at `portBaud`
    };
    // Where a module that failed was left.
    enum class Left {
        Commissioned,        // nothing failed: at `address`, `line`
        AtFactory,           // still at the factory address
        AtFactoryLinkInPart, // there, with link settings written in part (they take effect when it restarts)
        UntilRestart,        // at the factory address until it restarts, then at `address`, `line`
        NotFound,            // restarted, not found where it should be
        Unverified,          // restarted; whether it answers at `address`, `line` is not known
    };

    Step step = Step::None;
    Failure failure = Failure::None;
    Left left = Left::Commissioned;
    int configurationWritten = -1; // settings of the configuration written; -1: no configuration
    int address = 0;               // given
    master::LineSettings line;     // given
    int factoryAddress = 1;
    master::LineSettings factoryLine;
    QString parameter; // the setting whose request or read-back failed, empty for none
    bool readBack = false;
    master::Result result;
    QString wrote, holds; // as the window shows the values
    quint16 otherIdentity = 0;
    int restartTimeoutMs = 0;
    qint32 portBaud = 0;

    bool ok() const { return step == Step::None; }
    // Ok when commissioned, Unverified when it was restarted and not checked at its new address
    // (left Unverified), Failed otherwise.
    Row::Result rowResult() const;
};

// The record's words for an outcome: "5 settings of the configuration written, link settings
// written, restarted, answers at address 12, 19200 bit/s", "configuration: out1.source: wrote
// CH3, the module holds 设定值; left still at the factory address 1, 9600 bit/s".
QString detailText(const Outcome &outcome);

// Why the record could not be opened or a row could not go in, as a kind with its details.
// recordFaultText() words it in English (rv42ctl); the window words the same facts.
struct RecordFault
{
    enum class Kind {
        None,
        NoName,        // the record needs a file name
        Unreadable,    // an existing record cannot be read: `why`, the system's reason
        NotARecord,    // its first line is not the header
        RowCutShort,   // its last line (`line`, from 1) has no line end and is not a whole row
        NotARow,       // line `line` is not a row of the record (`why`, where a field says what)
        Unwritable,    // it cannot be written: `why`
        RowNotTaken,   // a row could not be appended (`why`); the record holds what it held
        RowLeftInPart, // a row went in only in part (`why`), and could not be taken back (`undo`)
    };
    Kind kind = Kind::None;
    QString path;
    int line = 0;
    QString why;  // the system's reason
    QString undo; // RowLeftInPart: why the part written could not be taken back

    bool ok() const { return kind == Kind::None; }
};

// "cannot write the record r.csv: No space left on device (the row is not in it)".
QString recordFaultText(const RecordFault &fault);

// The record: CSV in UTF-8 with a header line, a row per module, continued when it exists.
//   time,identity,address,baud,parity,stop-bits,config,config-sha256,result,detail
// A row goes in whole or not at all: what went in of a row that could not be written whole is
// taken back.
class Record
{
public:
    static const QStringList Header;

    // Opens the record for writing (created with its header, or continued), reading the rows it
    // holds. False, with `error`, when it cannot be read or written, or is not such a record. A
    // record whose last line has no line end is continued on a line of its own; a last line that
    // is not a whole row (a row cut short) is refused with its line number, and nothing is
    // changed.
    bool open(const QString &path, RecordFault *fault);
    bool open(const QString &path, QString *error); // the fault in recordFaultText()'s words
    // The rows of a record's bytes, as open() reads them; nothing, with `fault` naming `path`
    // and the line, for bytes that are not such a record.
    static std::optional<QVector<Row>> read(const QByteArray &bytes, const QString &path, RecordFault *fault);
    static std::optional<QVector<Row>> read(const QByteArray &bytes, const QString &path, QString *error);
    // A record kept nowhere: rows are only counted (no --record).
    void openNone() { m_rows.clear(); }
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }

    // Appends the row, synced to the disk before it returns. False, with `error` (the system's
    // reason), when it cannot; the record then holds what it held before.
    bool append(const Row &row, RecordFault *fault);
    bool append(const Row &row, QString *error); // the fault in recordFaultText()'s words
    const QVector<Row> &rows() const { return m_rows; }
    // The row of a module commissioned already (result ok), if any. An unverified one is
    // written again if it shows up at the factory address: it did not take its settings.
    const Row *done(quint16 identity) const;
    // Whether a module was given this address (result ok).
    bool given(int address) const;

    static QString lineText(const Row &row);

private:
    QFile m_file;
    QVector<Row> m_rows;
    bool m_needsLineEnd = false; // the last line has no line end of its own
};

struct Settings
{
    int port = 0;               // the serial stand-in's port number
    QVector<int> addresses;     // to give out, in this order
    master::LineSettings line{9600, 0, 1}; // the rate, parity and stop bits given
    int factoryAddress = 1;     // where a new module answers
    master::LineSettings factoryLine{9600, 0, 1};
    std::optional<config::Backup> configuration; // its link settings are not applied
    QString configurationName;
    QString configurationSha256;
    bool withCalibration = false;
    int count = 0;              // modules to commission; 0: until the addresses run out
    int pollMs = 500;           // how often the factory address is asked while waiting
    int restartTimeoutMs = 5000; // how long a restarted module may take to answer again
    int lookAfterStopMs = 1000;  // how long a module stopped while it restarts is looked for at its new address
    quint16 restartKey = 0x55AA;
    int responseTimeoutMs = 0;  // the master's; 0 derives it
    int retries = 2;
};

// What the job is doing, for the front ends to show. Called on the job's thread.
struct Event
{
    enum Kind {
        Scanning,    // the line is scanned at the given rate for addresses in use
        Taken,       // `addresses` answer already, or the record gives them: none is given out
        Waiting,     // for a new module at the factory address (`address`, `line`)
        Crowded,     // replies collide at the factory address (`address`, `line`): two modules answer there
        AlreadyDone, // `row` is the module connected, commissioned before: it is not written
        Writing,     // the module `identity` gets address `address`
        Restarting,
        Verifying,
        Finished,    // `row` (ok or failed) is done with; `outcome` says what became of the module
        RecordFailed, // the row could not be written: `fault`
    };
    Event(Kind k = Waiting) : kind(k) {}
    Kind kind;
    quint16 identity = 0;
    int address = 0;
    master::LineSettings line;
    QVector<int> addresses;
    const Row *row = nullptr;
    Outcome outcome;
    RecordFault fault;
};
using Observer = std::function<void(const Event &)>;

// Why a batch is refused before anything is sent, as a kind with its details. Each front end
// words it; refusalText() gives rv42ctl's English.
struct Refusal
{
    enum class Kind {
        None,
        NoAddresses,              // no address to give out
        AddressOutOfRange,        // `address` is not 1 to 247
        RateNotTaken,             // the module does not take `baud`
        LineNotTaken,             // parity other than none, odd, even, or stop bits other than 1, 2
        FactoryAddressGivenOut,   // `address`, at the factory's line, is where new modules answer
        NetworkLineFixed,         // a network port's rate is set in its server: the line cannot change
        ConfigUnreadable,         // the configuration `path` cannot be read: `why`, the system's reason
        ConfigInvalid,            // `path` is no configuration: `why`, the entry at fault (the reader's words)
        CalibrationWithoutConfig, // calibration trims asked for without a configuration
        RecordUnusable,           // the record cannot be used: `record`
    };
    Kind kind = Kind::None;
    int address = 0;
    qint32 baud = 0;
    QString path;
    QString why;
    qint64 limit = 0; // ConfigUnreadable: the file is larger than this many bytes (`why` says so in English)
    RecordFault record;

    bool ok() const { return kind == Kind::None; }
};

// "address 1 at the factory's line is where new modules answer: it cannot be given out".
QString refusalText(const Refusal &refusal);

struct Summary
{
    int commissioned = 0;
    int failed = 0;
    int unverified = 0; // restarted to their addresses, not seen there (Row::Result::Unverified)
    bool ranOut = false;      // no address left to give
    bool interrupted = false; // stopped on request
    bool lost = false;        // the port went away
    bool recordFailed = false;
    Refusal refused;          // the settings were refused: nothing was sent
    master::Result lostBy;    // lost: the request that found the port gone (none when the scan lost it)
    RecordFault recordFault;  // recordFailed: why the row could not go in
    // The port did not open (at `openBaud`), and why.
    bool openFailed = false;
    port::Failure openFailure;
    qint32 openBaud = 0;
};

// Refusals before anything is sent: addresses out of 1..247, a line the module does not take,
// a network port asked to change the rate its server holds, calibration trims without a
// configuration. None when the settings hold.
Refusal check(const Settings &settings);

// A configuration file as a batch uses it: read once, checked, named in each row with the
// SHA-256 of the bytes read.
struct Configuration
{
    config::Backup backup;
    QString name;   // the file's name, without its folder
    QString sha256; // lower-case hex
};
// The configuration at `path` ("-": standard input, when `standardInput`); nothing, with the
// refusal (ConfigUnreadable, ConfigInvalid), when it cannot be read or is no configuration.
std::optional<Configuration> readConfiguration(const QString &path, Refusal *refusal, bool standardInput = false);

// What a front end names for a batch beside its settings.
struct Files
{
    QString configuration;      // empty: none
    bool standardInput = false; // "-" names standard input (rv42ctl)
    QString record;             // empty: the record is kept nowhere
};

// Everything a batch needs before anything is sent, done once for every front end: the
// configuration read into `settings` (once: the bytes checked are those hashed), the settings
// checked, and the record opened into `record`. `record` null: it is left to openRecord() (rv42ctl
// opens the port first, so that a port that does not open leaves no record behind). Nothing is
// opened when it refuses.
Refusal prepare(Settings &settings, const Files &files, Record *record);
// Opens the record at `path` (empty: kept nowhere); RecordUnusable when it cannot be used.
Refusal openRecord(Record &record, const QString &path);

// Runs until the addresses run out, `count` modules are commissioned, the port goes away or
// `stop` is set (checked at every request and while waiting). Opens the port itself. `trace` and
// `transportTrace` see every frame and what the port's transport does below them (for -v and
// the monitor).
Summary run(const Settings &settings, Record &record, const std::atomic<bool> *stop, const Observer &observer,
            const master::RtuMaster::Trace &trace = {}, const SioTrace &transportTrace = {});

} // namespace commission
