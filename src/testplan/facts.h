#pragma once
// What a test step did, or why it or the run stopped, as facts: a kind with its numbers, names
// and units, never a sentence. The record keeps them beside its English words, and each front
// end words them once, in its own language: the certificate (report.h: factText, stepTitleText,
// measurementNameText, kindTitle), the window through Qt's translation, rv42ctl in English.
//
//   Fact f;
//   f.kind = Fact::Kind::Identity;
//   f.identity = 2571;
//   f.asExpected = true;   // "identity 2571, as expected", "标识号 2571，与应有的一致"
//
// Names from the module's catalogue ("in1.range"), a range's name ("4~20mA"), units and file
// names stay as they are in every language. Words that come from elsewhere and are no fact of
// the run's own (the master's detail of a bad reply, the meter's reason, the operator's prompt)
// are kept in `text` as they came.

#include "rtumaster.h"

#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace testplan {

// The kinds of step a plan knows.
enum class StepKind { Prompt, Identify, Configure, Set, Measure, Loop, Meter, CalibrateOutput, Restore };
// The plan's and the record's name for a kind: "prompt", "identify", "configure", "set", "measure",
// "loop", "meter", "calibrate-output", "restore".
QString kindName(StepKind kind);
std::optional<StepKind> kindFromName(const QString &name);

struct Fact
{
    enum class Kind {
        None,
        Stopped,            // the operator stopped the run during the step
        NotReached,         // the run was stopped before the step
        Confirmed,          // the operator confirmed the prompt
        OperatorStopped,    // the operator stopped at the prompt `text`
        OperatorUnanswered, // the prompt had no answer; `text`: the front end's words for why
        RequestFailed,      // `access` of `parameter` (empty: the settings) failed: `error`, `exceptionCode`, `text` (the master's detail)
        SettingHeld,        // `parameter` written as `written`, the module holds `held`; `text`: the writer's English
        MeterMissing,       // the plan reads a meter and none was given
        MeterFailed,        // the meter gave no reading; `text`: the meter's words
        Identity,           // the module's `identity`, `asExpected` when one was expected
        IdentityMismatch,   // the module's `identity` is not the `expected` one: nothing was written
        SettingsWritten,    // `count` written and read back, `total` unchanged; `asFound`: put back as found
        NothingToPutBack,
        Measured,           // the step's measurement `index` (from 0) says it
        ReadingsFailed,     // `count` of `total` readings failed
        RangeNotAnalog,     // in`input`.range holds `code`, no analog range
        RangeUnitMismatch,  // in`input`'s range `name` is a current (`milliamps`) or a voltage; the points are in `unit`
        LoopPoints,         // `count` of `total` points within ±`tolerance` (range `name`, `low`..`high`); `index`: the first failed
        CalibratedAsFound,  // within ±`tolerance` % as found (`errorFound` % at `trimFound`): left as it was
        Calibrated,         // `errorFound` % at `trimFound` as found, `errorLeft` % at `trimLeft` as left; `trail`
        NotCalibrated,      // not within ±`tolerance` % (`trail`; best `errorLeft` % at `trimLeft`); left as found (`trimFound`, `errorFound`)
        RunStopped,         // the run: stopped by the operator
        NotPutBack,         // the run: settings it changed were not put back (the record's put-back list names them)
        PortNotReopened,    // a setting not put back: the port went away and could not be opened again
    };
    // What a failed request was: a read, a write, or the read back after a write.
    enum class Access { Read, Write, ReadBack };

    Kind kind = Kind::None;
    Access access = Access::Read;
    QString parameter; // as rv42ctl params names it
    master::Error error = master::Error::None;
    int exceptionCode = 0;
    QString text;
    QString name;     // a range's name
    QString unit;     // "V", "mA"
    QString written;  // values as the catalogue shows them
    QString held;
    QString expected; // the identity expected, as given
    std::optional<quint16> identity;
    bool asExpected = false;
    bool asFound = false;
    bool milliamps = false;
    int count = 0;
    int total = 0;
    int input = 0;
    int code = 0;
    int index = -1;
    int trimFound = 0;
    int trimLeft = 0;
    std::optional<double> tolerance;
    std::optional<double> low;
    std::optional<double> high;
    std::optional<double> errorFound; // in % of full scale
    std::optional<double> errorLeft;
    QVector<QPair<int, double>> trail; // the trims tried and their error in %, in order

    bool isNone() const { return kind == Kind::None; }
    // A failed request's fact, from the master's result.
    static Fact request(Access access, const QString &parameter, const master::Result &result);
    // The master's result the fact was made from (its error, exception and detail).
    master::Result result() const;
};

// What a step is, for its title where the plan gave it no name of its own: its kind and the
// parameters, files and channels it names.
struct StepTitle
{
    StepKind kind = StepKind::Prompt;
    int output = 0;
    int input = 0;
    QString parameter; // measure
    QString file;      // configure, restore: the file's name without its folder; restore: empty for "as found"
    QStringList values; // set: "in1.range=0~10V"
};

// What a measurement measured, for its name in each language.
struct MeasurementName
{
    enum class Kind {
        None,         // a record from before: the name as written
        Parameter,    // `parameter` ("temperature", "in1.reading")
        Identity,     // the module's identity
        LoopPoint,    // in`input` at `point` (% of its range: `percent`, with the `signal` in `unit`; or in `unit`)
        MeterReading, // out`output` on the meter, set to `setTo` `unit` first when given
        ErrorAsLeft,  // out`output`'s full-scale error as left
    };
    Kind kind = Kind::None;
    QString parameter;
    int input = 0;
    int output = 0;
    double point = 0;
    bool percent = false;
    std::optional<double> signal;
    std::optional<double> setTo;
    QString unit;
};

// Their JSON in the record. A fact, title or name read back that is not one gives nothing.
QJsonObject factJson(const Fact &fact);
std::optional<Fact> factFromJson(const QJsonObject &o);
QJsonObject titleJson(const StepTitle &title);
std::optional<StepTitle> titleFromJson(const QJsonObject &o);
QJsonObject measurementNameJson(const MeasurementName &name);
std::optional<MeasurementName> measurementNameFromJson(const QJsonObject &o);

} // namespace testplan
