#pragma once
// The parameter catalogue: every module value the window knows, by name, with its register, the
// function that reads it, whether it can be written, its encoding, its unit and its choices as
// the window's lists name them. Built on the pure encodings of module.h; the command line, the
// simulator and the tests read the module through it.
//
// Names: address, baud, parity, stop-bits, id; outN.value, outN.power-up, outN.calibration,
// outN.source, outN.upper, outN.lower (N = 1, 2); calibration; temperature, sensor-type,
// inN.reading, inN.mode, inN.rate, inN.upper, inN.lower, inN.range, inN.raw (N = 1..8).
//
//   shownValue(*findParameter("parity"), 2)          -> "EVEN"
//   encodeValue(*findParameter("in1.rate"), "8SPS")   -> word 1
//   encodeValue(*findParameter("out1.value"), "10", Unit::Volts) -> word 16000 (0x3E80)

#include "module.h"
#include "registers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace module {

enum class Encoding {
    StationAddress, // the station address, 1..254, shown in decimal
    Number,         // an unsigned 16-bit number shown in decimal (the identity)
    ListCode,       // the position of the entry in the window's list
    BaudCode,       // a list position too; like the window, 43000 shows as 9600
    SensorType,     // the sensor type code table
    InputRange,     // the analog input range code table
    OutputCount,    // an unsigned output count, or volts / milliamps with the window's scaling
    Calibration,    // a signed trim, -128..127
    SignedWord,     // a signed 16-bit number
    Tenths,         // a signed limit held in tenths, written in whole units as the window does
    Reading,        // signed tenths, -2048 for a failed reading ("错误")
    RawCount,       // an unsigned conversion count
};

enum class Group { Link, Identity, Output, Input };

// One entry of a list: the code the module holds, the name the window's list shows, the plain
// ASCII names the command line also takes, and whether the window can write it.
struct Choice
{
    quint16 code;
    QString name;
    QStringList aliases;
    bool writable = true;
};

struct Parameter
{
    QString name;
    quint16 address = 0;
    quint8 readFunction = 0x03; // 0x03 holding register, 0x04 input register
    bool writable = false;
    Encoding encoding = Encoding::Number;
    Group group = Group::Identity;
    QString unit;               // what the value counts, for the command line ("°C", "count")
    QVector<Choice> choices;    // list encodings
    int countsFullScale = 0;    // OutputCount: K of a physical write (16000 or 4000)
    // A live value: one that changes by itself or that the plant's own master drives (the
    // readings, the raw counts, the temperature, the output values a SCADA writes). Everything
    // else is a setting, what a module's configuration is made of and what drift compares.
    bool live = false;
    bool calibration = false;   // a trim that belongs to one module only
    // The window's caption of the value (Chinese, the source text of its translation in the
    // context "Catalogue"), and its channel (1-based; 0 for a value of the whole module).
    const char *caption = "";
    int channel = 0;
};

// Every parameter, in the order of a full read: link, identity, outputs, inputs.
const QVector<Parameter> &catalogue();
// The parameter of that exact name, or null.
const Parameter *findParameter(const QString &name);

// Bit rate of a baud-rate code (the position in the window's list `bt`), 0 for the codes that
// no rate stands for ("不支持"), -1 for a code beyond the list.
int baudOfCode(int code);
// Code of a bit rate, -1 for a rate the module does not have.
int codeOfBaud(int baud);

// What the window shows for a register value: the list entry, the number, "错误" for a failed
// reading. Nothing where the window shows nothing (a list code it has no entry for).
// `unit` applies to OutputCount only: the count in volts or milliamps at the window's read
// scaling (4000 counts to full scale), four decimals.
std::optional<QString> shownValue(const Parameter &p, quint16 word, std::optional<Unit> unit = std::nullopt);
// The text of a register value for people: shownValue, or "unknown code N" where the window's
// list has no entry for the code (a code of a newer firmware, a register never set). One text
// for get, the backup file and every report. An unknown sensor type code is unknown here,
// though the window's list falls back to its first entry.
QString displayText(const Parameter &p, quint16 word, std::optional<Unit> unit = std::nullopt);

// Why typed text was refused.
struct Refusal
{
    enum Kind {
        None,
        NotWritable, // a reading or the identity
        NotANumber,
        NotWhole,    // a fraction where the register holds whole numbers (or whole units)
        OutOfRange,  // lo..hi
        NotAChoice,  // choices
    } kind = None;
    QString lo, hi;
    QStringList choices;
};

struct Encoded
{
    std::optional<quint16> word;
    Refusal refusal;
    bool ok() const { return word.has_value(); }
};

// The register value for typed text, by the window's own rules, with every value checked:
// choices by their list name or an alias (case is ignored), numbers within the register's
// range. A fraction is refused where the window would round it away (counts, trims, limits,
// the station address); physical output values keep their decimals. `unit` applies to
// OutputCount only.
Encoded encodeValue(const Parameter &p, const QString &text, std::optional<Unit> unit = std::nullopt);

// Why typed text was refused, in the command line's words: "not a whole number (allowed: a
// whole number -128..127)". The window's parameter table shows the same words.
QString refusalText(const Parameter &p, const Refusal &refusal, std::optional<Unit> unit = std::nullopt);

// Whether `word` is a value the command line may write to the parameter (the values that
// encodeValue can give).
bool acceptsWord(const Parameter &p, quint16 word);

// The bytes of a request after the station address byte, without the CRC:
// read:  function, register, quantity 1;  write: 06, register, value.
QByteArray readRequest(const Parameter &p);
QByteArray writeRequest(const Parameter &p, quint16 word);

// The allowed values in words, for messages: "one of NONE, ODD, EVEN", "-3276..3276".
QString allowedText(const Parameter &p, std::optional<Unit> unit = std::nullopt);

// The keys the module wants before it restarts (register 0x0025) and before it resets its link
// parameters (0x0109). They are settings of the console (section "Keys", keys "RestartKey" and
// "ResetKey", decimal or 0x-hex text) read afresh at every call; a missing value or one that is
// not a 16-bit number gives the default.
constexpr quint16 DefaultRestartKey = 0x55AA;
constexpr quint16 DefaultResetKey = 0xA55A;
quint16 restartKey();
quint16 resetKey();
// A 16-bit key written in decimal or as 0x-hex: "0x55AA", "21930"; nothing for anything else.
std::optional<quint16> keyFromText(const QString &text);

// Names of Modbus exception codes, one table for the window and the command line.
QString exceptionName(int code);        // "illegal data address"
QString exceptionNameChinese(int code); // "非法数据地址"

} // namespace module
