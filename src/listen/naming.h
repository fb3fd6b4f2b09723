#pragma once
// What the frames of a line say in the module's words: the registers a request names, the values
// of a write or of a read's reply by the catalogue's names and units, and each against a station's
// approved configuration. Pure: no port, no clock.
//
//   request 01 06 00 C8 00 42            -> in1.range = "4~20mA"
//   reply   01 03 02 00 FA to 01 03 00 20 00 01 -> temperature = "25 °C"

#include "catalogue.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <optional>

namespace listen {

// A setting as an approved configuration holds it: its register value where the file gives it,
// else its text as the window shows it.
struct ApprovedSetting
{
    std::optional<quint16> raw;
    QString value;
};
// A station's approved configuration, by parameter name.
using Approved = QHash<QString, ApprovedSetting>;

struct Value
{
    quint16 address = 0;
    quint16 word = 0;
    // The catalogue's parameter at that register for the frame's function; null for a register it
    // does not name, and for a station that is not taken for this module.
    const module::Parameter *parameter = nullptr;
    QString text; // as the window shows it, with the unit ("25.0 °C"); the word in decimal without a parameter
    // The approved configuration's text for a setting it holds, and whether the value differs
    // from it. Readings and other live values are never compared.
    std::optional<QString> approved;
    bool drift = false;

    // "in1.range", or "0x00C8" for a register the catalogue does not name.
    QString name() const;
};

// What a request or reply names: the first register (or coil) and how many, and the values it
// carries. `first` is empty for a function that names no registers.
struct Described
{
    std::optional<quint16> first;
    int count = 0;
    bool coils = false; // 01, 02, 05, 0F: coils or discrete inputs, not registers
    QVector<Value> values;
};

// "read holding registers", "write register", ..., "function 0x2B"; an exception's function
// is named by the function it answers.
QString functionName(quint8 function);

// The catalogue's parameter at `address` for `function`: 04 reads input registers, every other
// function the holding registers. Null where the catalogue names none.
const module::Parameter *parameterAt(quint8 function, quint16 address);

// Describes a sound frame. `request` is the request a reply answers (empty for a request, or a
// reply heard without one: its registers are then unknown). `named` says whether the station
// is taken for this module; `approved` is its approved configuration, or null.
Described describe(const QByteArray &frame, bool isRequest, const QByteArray &request, bool named,
                   const Approved *approved);

// The text of a value for people: displayText with the parameter's unit.
QString valueText(const module::Parameter &p, quint16 word);

} // namespace listen
