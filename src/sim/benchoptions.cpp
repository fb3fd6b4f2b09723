/*
 * Turns the text of the simulator's bench options into checked values. Each parser returns a
 * Parsed: the value with an empty message, or no value and a message that quotes the refused text.
 * The first bad piece ends the parse, so a caller gets no half-filled result. Repeatable options
 * are first cut into pieces, so repeating an option and separating by commas mean the same.
 * Outputs and inputs count from 1 in the text and from 0 in the results.
 */
#include "benchoptions.h"

#include <QRegularExpression>

namespace sim::bench {

namespace {

// T cannot be deduced from the message, so callers name it.
template <typename T>
Parsed<T> refuse(const QString &message)
{
    return {std::nullopt, message};
}

// The pieces of a repeatable, comma-separated option, trimmed.
QStringList piecesOf(const QStringList &values)
{
    // Empty parts are skipped before trimming, so a part of blanks only still arrives as an empty
    // piece, which both callers refuse.
    QStringList pieces;
    for (const QString &value : values)
        for (const QString &piece : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            pieces.append(piece.trimmed());
    return pieces;
}

} // namespace

Parsed<QVector<Wire>> wires(const QStringList &values)
{
    static const QRegularExpression pair(QStringLiteral(R"(^out(\d+):in(\d+)$)"), QRegularExpression::CaseInsensitiveOption);
    QVector<Wire> result;
    // An empty string marks a free input; a piece that matched the pattern is never empty.
    QStringList taken; // the piece that wired each input, by input
    for (int i = 0; i < InputChannels; ++i)
        taken.append(QString());
    for (const QString &piece : piecesOf(values)) {
        const auto m = pair.match(piece);
        if (!m.hasMatch())
            return refuse<QVector<Wire>>(QStringLiteral("--wire takes OUTPUT:INPUT pairs such as out1:in1, not \"%1\"").arg(piece));
        // Digits too large for an int convert to 0, which the range check below refuses.
        const int output = m.captured(1).toInt();
        const int input = m.captured(2).toInt();
        if (output < 1 || output > OutputChannels)
            return refuse<QVector<Wire>>(QStringLiteral("--wire takes the outputs out1 and out2, not out%1 in \"%2\"").arg(m.captured(1), piece));
        if (input < 1 || input > InputChannels)
            return refuse<QVector<Wire>>(QStringLiteral("--wire takes the inputs in1 to in8, not in%1 in \"%2\"").arg(m.captured(2), piece));
        // Only inputs must be unique: "out1:in1,out1:in2" is accepted and gives {0, 0} and {0, 1},
        // while "out1:in1,out2:in1" is refused.
        QString &before = taken[input - 1];
        if (!before.isEmpty())
            return refuse<QVector<Wire>>(QStringLiteral("--wire feeds in%1 twice, by \"%2\" and \"%3\"").arg(input).arg(before, piece));
        before = piece;
        result.append({output - 1, input - 1});
    }
    return {result, {}};
}

Parsed<std::array<double, OutputChannels>> outputError(const QStringList &values)
{
    using Errors = std::array<double, OutputChannels>;
    static const QRegularExpression named(QStringLiteral(R"(^out(\d+)=(.*)$)"), QRegularExpression::CaseInsensitiveOption);
    Errors result{};
    std::array<QString, OutputChannels> setBy;
    const auto percent = [](const QString &text) -> std::optional<double> {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        // Written as a test for being inside the range, so that NaN, which fails every comparison,
        // is refused too.
        return ok && v >= -20 && v <= 20 ? std::optional<double>(v) : std::nullopt;
    };
    for (const QString &piece : piecesOf(values)) {
        const QString usage = QStringLiteral("--output-error takes a percentage from -20 to 20 for both outputs, "
                                             "or out1=PCT,out2=PCT, not \"%1\"").arg(piece);
        // The outputs this piece sets: one for a named piece, all for a bare percentage.
        std::array<bool, OutputChannels> sets{};
        std::optional<double> v;
        if (const auto m = named.match(piece); m.hasMatch()) {
            const int output = m.captured(1).toInt();
            if (output < 1 || output > OutputChannels)
                return refuse<Errors>(QStringLiteral("--output-error takes the outputs out1 and out2, not out%1 in \"%2\"").arg(m.captured(1), piece));
            sets[size_t(output - 1)] = true;
            v = percent(m.captured(2));
        } else {
            sets.fill(true);
            v = percent(piece);
        }
        if (!v)
            return refuse<Errors>(usage);
        for (size_t d = 0; d < sets.size(); ++d) {
            if (!sets[d])
                continue;
            // A bare percentage counts as setting each output, so "5,out1=3" is refused rather
            // than letting the later piece win.
            if (!setBy[d].isEmpty())
                return refuse<Errors>(QStringLiteral("--output-error sets out%1 twice, by \"%2\" and \"%3\"").arg(d + 1).arg(setBy[d], piece));
            setBy[d] = piece;
            result[d] = *v;
        }
    }
    return {result, {}};
}

Parsed<double> inputNoise(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // The negated range test also catches NaN, which "v < 0 || v > 100" would let through.
    if (!ok || !(v >= 0 && v <= 100))
        return refuse<double>(QStringLiteral("--input-noise takes the reading's units from 0 to 100, such as 0.2, not \"%1\"").arg(text));
    return {v, {}};
}

Parsed<MeterAt> meterAt(const QString &text)
{
    // The last @ splits the text, so an earlier one stays in the address. "localhost:5020@out2"
    // gives "localhost:5020" and output 1; without an @ the whole text is the address and no
    // output is set. The address itself is not checked here.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return {MeterAt{text, std::nullopt}, {}};
    const QString output = text.mid(at + 1).trimmed().toLower();
    if (output != QLatin1String("out1") && output != QLatin1String("out2"))
        return refuse<MeterAt>(QStringLiteral("--meter takes HOST:PORT, HOST:PORT@out1 or HOST:PORT@out2, not \"%1\"").arg(text));
    return {MeterAt{text.left(at), output == QLatin1String("out1") ? 0 : 1}, {}};
}

// Works on its own copy of the options and changes only the fault fields, so the caller's other
// settings come back unchanged.
Parsed<Meter::Options> meterFault(const QString &text, Meter::Options options)
{
    const QString fault = text.trimmed().toLower();
    if (fault == QLatin1String("garbage")) {
        options.fault = Meter::Fault::Garbage;
        return {options, {}};
    }
    if (fault == QLatin1String("silent")) {
        options.fault = Meter::Fault::Silent;
        return {options, {}};
    }
    const QString prefix = QStringLiteral("close-after=");
    if (fault.startsWith(prefix)) {
        bool ok = false;
        const int n = fault.mid(prefix.size()).toInt(&ok);
        // A count that is malformed or out of range falls through to the refusal at the end; 0 is
        // accepted.
        if (ok && n >= 0 && n <= 1000000) {
            options.fault = Meter::Fault::CloseAfter;
            options.closeAfter = n;
            return {options, {}};
        }
    }
    return refuse<Meter::Options>(
        QStringLiteral("--meter-fault takes garbage, silent or close-after=N (N answers, 0 to 1000000), not \"%1\"").arg(text));
}

} // namespace sim::bench
