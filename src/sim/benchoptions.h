#pragma once
// rv42-sim's options for the bench around the module: what its outputs are wired to, their
// gain error, the noise on its inputs and the meter on an output. Each parser takes the
// option's text and gives back what it means, or an empty result and the message that refuses
// it, naming the option and the value it does not take.
//
//   --wire out1:in1[,out2:in5]      repeatable; an input is wired once at most
//   --output-error PCT              -20..20, both outputs
//   --output-error out1=PCT[,out2=PCT]
//   --input-noise X                 0..100, in the reading's units
//   --meter HOST:PORT[@out1|@out2]
//   --meter-fault garbage|silent|close-after=N

#include "meterend.h"
#include "registerbank.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace sim::bench {

template <typename T>
struct Parsed
{
    std::optional<T> value;
    QString error; // when there is no value
};

Parsed<QVector<Wire>> wires(const QStringList &values);
Parsed<std::array<double, OutputChannels>> outputError(const QStringList &values);
Parsed<double> inputNoise(const QString &text);

// --meter's text apart: the address to listen at, as the command line wrote it, and the output
// after "@", none for the one written last.
struct MeterAt
{
    QString address;
    std::optional<int> output;
};
Parsed<MeterAt> meterAt(const QString &text);
// --meter-fault into the meter's options.
Parsed<Meter::Options> meterFault(const QString &text, Meter::Options options);

} // namespace sim::bench
