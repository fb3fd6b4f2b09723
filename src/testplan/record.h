#pragma once
// The record of one test run: the canonical file (record.json) from which every other output
// (JUnit XML, the certificate in HTML and PDF) is made again, byte for byte, and the folder's
// index of runs (records.csv).
//
// The file is JSON, UTF-8, with its keys in a fixed order and numbers written as the run measured
// them, so that the same record always gives the same bytes:
//   {"format": "rv42-test-record", "version": 1, "plan": {...}, "station": ..., "steps": [...], ...}

#include "facts.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

namespace testplan {

// What became of a step, a measurement or a calibration.
enum class Outcome {
    Pass,
    Marginal, // within the limits, but inside the marginal band next to one: passes, noted
    Fail,
    Error,    // could not be carried out (the port or the meter, a module that did not answer)
    Aborted,  // stopped by the operator (Ctrl-C, 停止)
    Skipped,  // not reached: the plan stopped before it
};
// "pass", "marginal", "fail", "error", "aborted", "skipped".
QString outcomeName(Outcome o);
std::optional<Outcome> outcomeFromName(const QString &name);

// What became of the whole run.
enum class RunOutcome { Pass, Fail, Error, Aborted };
// "PASS", "FAIL", "ERROR", "ABORTED".
QString runOutcomeName(RunOutcome o);
std::optional<RunOutcome> runOutcomeFromName(const QString &name);

// One measured quantity against its limits.
struct Measurement
{
    QString name;                  // what was measured: "temperature", "in1 at 5 V"
    std::optional<double> value;   // the value compared (the mean of the samples); none if none came
    QString unit;                  // "°C", "V", "mA", "count", "%"
    std::optional<double> low;     // limits, in `unit`
    std::optional<double> high;
    std::optional<double> marginal; // width of the band inside each limit that counts as marginal
    std::optional<double> expected; // a loop check's expected value (the limits are expected ± tolerance)
    std::optional<double> minimum;  // of the samples
    std::optional<double> maximum;
    int samples = 0;
    Outcome outcome = Outcome::Pass;
    MeasurementName what; // what `name` says, for each language's words; none in a record from before
};

// A full-scale trim of an output, as found and as left.
struct Calibration
{
    int output = 1;              // 1 or 2
    QString unit;                // "V" or "mA": what the meter measured
    int trimFound = 0;           // outN.calibration before
    std::optional<double> errorFoundPercent; // full-scale error before, in % of full scale
    int trimLeft = 0;            // outN.calibration after
    std::optional<double> errorLeftPercent;
    double tolerancePercent = 0;
    int tries = 0;               // trims tried
    Outcome outcome = Outcome::Pass;
};

// The longest a step's duration may be in a record: ten years. A record saying more is refused.
constexpr qint64 MaxDurationMs = 10LL * 365 * 24 * 3600 * 1000;

struct StepRecord
{
    int index = 0;  // 1 for the plan's first step
    QString kind;   // "prompt", "identify", "configure", "set", "measure", "loop", "meter",
                    // "calibrate-output", "restore"
    QString name;
    Outcome outcome = Outcome::Skipped;
    QString detail; // what happened, in English ("wrote 3 settings", "no answer", ...): `fact` worded
    Fact fact;      // what happened; none in a record from before facts
    std::optional<StepTitle> title; // what the step is, where the plan gave it no name: `name` is made from it
    QDateTime start; // UTC; invalid for a step not reached
    qint64 durationMs = 0; // 0 to MaxDurationMs
    QVector<Measurement> measurements;
    std::optional<Calibration> calibration;
};

// A setting the run put back at its end to its value before the plan first wrote it (an
// output, a trim whose calibration did not end; after a run that ended early, every setting the
// plan changed).
struct PutBack
{
    QString parameter; // "in1.range", as rv42ctl params names it
    quint16 raw = 0;   // its register's word as found (the catalogue words it)
    bool done = false; // the module holds it again, read back
    QString error;     // why not, in the master's words ("no answer", "the port went away")
    Fact why;          // the same as a fact; none in a record from before facts
};

struct Record
{
    // The plan: its own name and revision, and the sha256 of its file's bytes.
    QString planName;
    QString planRevision;
    QString planSha256;
    QString planFile; // its file name, without the folder
    QString station;
    QString operatorName;
    QString software; // "rv42ctl 1.1.0", "rv42-console 1.1.0"
    QDateTime start;  // UTC
    QDateTime end;
    // The module.
    std::optional<quint16> identity;
    int address = 1;
    QString port;   // "COM3", a device path, tcp://...
    QString device; // what the port stands for
    qint32 baud = 9600;
    QString expectedIdentity; // --dut as given; empty when none was given
    // The reference meter, where the plan used one.
    QString meterKind;     // "scpi", "serial", "manual", or empty
    QString meterAddress;  // "scpi://10.0.0.5:5025", "serial:/dev/ttyUSB1,9600", "manual"
    QString meterIdentity; // its answer to *IDN?
    RunOutcome outcome = RunOutcome::Pass;
    QString details; // why it is not PASS, in English; empty for a pass: the reason worded
    // Why it is not PASS as a fact: the step `reasonStep` (from 1) and its fact, or `reason`
    // when no step says it (the identity, a stop between steps, settings not put back).
    int reasonStep = 0;
    Fact reason;
    // Whether everything the run put back at its end (the outputs, and every setting the plan
    // changed after a run that ended early) holds its value as found again, and in a sentence
    // what was not; `putBack` names each of them. A record from before `putBack` has none.
    bool outputsRestored = true;
    QString outputsNote;
    QVector<PutBack> putBack;
    QVector<StepRecord> steps;

    QVector<Calibration> calibrations() const;
};

// A value against its limits, as a run judges it: fail outside them, marginal inside them but
// within `marginal` of one (when `marginal` is more than 0), pass otherwise.
Outcome judgeValue(double value, std::optional<double> low, std::optional<double> high, double marginal);

// The first place where the record's own values contradict its outcomes, in English, or nothing:
// a measurement marked pass or marginal without a value or that its value and limits judge
// otherwise ("step 10: \"temperature\" is marked pass, but its value makes it fail: 99 °C,
// limits 5..60 °C"), a step marked better than one of its measurements or a calibration that
// did not come within its tolerance, a run marked PASS with a step that did not pass, its
// outputs not put back, no identity, or another module than the one expected; a value outside
// its samples' own minimum and maximum. fromJson refuses such a record whatever else is asked.
QString contradiction(const Record &record);

// The record as its canonical file: the same record gives the same bytes.
QByteArray toJson(const Record &record);
// A record file read back; nothing, with `error` saying why, for a file that is not one.
std::optional<Record> fromJson(const QByteArray &json, QString *error);

// The record's file name without its extension: the module's identity and the start in UTC,
// "2571-20270103T193000Z" ("unknown-..." when the identity was not read).
QString recordBaseName(const Record &record);

// The sha256 of bytes, as 64 lower-case hex digits.
QString sha256Hex(const QByteArray &bytes);

// Appends the run to the folder's index records.csv (created with its header when missing):
// one row per run with the record file's name, its sha256, the module, the outcome and the
// times, written whole and synced to the disk, so that a record changed afterwards can be told
// by its sha256.
bool appendIndex(const QString &folder, const QString &recordFile, const QByteArray &recordBytes,
                 const Record &record, QString *error);
inline const QString IndexFileName = QStringLiteral("records.csv");

// What the index beside a record file (records.csv in the same folder) says of its bytes: the
// last row that names the file has their sha256 (Matches), another one (Differs: changed after
// the run), or there is none (NotListed: no such row, or no index that can be read).
struct IndexCheck
{
    enum class Verdict { Matches, Differs, NotListed };
    Verdict verdict = Verdict::NotListed;
    QString indexPath;
    QString message; // in English, naming the record and the index; empty when it matches
};
IndexCheck checkIndex(const QString &recordPath, const QByteArray &recordBytes);

// Keeps a run in its record folder (made when missing): the record file, named by recordBaseName,
// written whole or not at all, then its row in the index. The record file's path; nothing, with
// `error` saying why, when it could not be kept.
std::optional<QString> keepRecord(const QString &folder, const Record &record, QString *error);

} // namespace testplan
