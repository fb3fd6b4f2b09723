/*
 * Turns Modbus RTU frames into register numbers and readable values. The function code decides
 * where the registers come from: requests and write echoes carry their own address, while a reply
 * to a read has none and borrows it from the request it answers. Each register word is then looked
 * up in the catalogue, turned to text and, for a setting that is not live, held against the
 * approved configuration.
 */
#include "naming.h"

#include <QHash>

namespace listen {

namespace {

// Plain char may be signed, so without the cast 0xFA could come out as -6 and spoil the words
// built from it.
quint8 byteAt(const QByteArray &b, qsizetype i) { return quint8(b.at(i)); }

quint16 wordAt(const QByteArray &b, qsizetype i) { return quint16(byteAt(b, i) << 8 | byteAt(b, i + 1)); }

Value valueOf(quint8 function, quint16 address, quint16 word, bool named, const Approved *approved)
{
    Value v;
    v.address = address;
    v.word = word;
    v.parameter = named ? parameterAt(function, address) : nullptr;
    if (!v.parameter) {
        v.text = QString::number(word);
        return v;
    }
    v.text = valueText(*v.parameter, word);
    if (approved && !v.parameter->live) {
        const auto it = approved->constFind(v.parameter->name);
        if (it != approved->constEnd()) {
            const QString shown = module::displayText(*v.parameter, word);
            v.approved = it->raw ? valueText(*v.parameter, *it->raw) : it->value;
            // With a raw value the words are compared. Otherwise the texts are, without the unit,
            // so a setting stored as text must match displayText exactly.
            v.drift = it->raw ? *it->raw != word : it->value != shown;
        }
    }
    return v;
}

// Registers first.. of a block, their words from `data` (high byte first).
void addWords(Described &d, quint8 function, quint16 first, const QByteArray &data, int words, bool named,
              const Approved *approved)
{
    // Ends at the announced count or at the last complete word, whichever comes first, so a short
    // frame gives fewer values and an odd last byte is dropped.
    for (int i = 0; i < words && 2 * i + 1 < data.size(); ++i)
        d.values.append(valueOf(function, quint16(first + i), wordAt(data, 2 * i), named, approved));
}

} // namespace

QString Value::name() const
{
    return parameter ? parameter->name : QStringLiteral("0x%1").arg(QString::number(address, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

QString functionName(quint8 function)
{
    // The top bit marks an exception, so 0x83 is named like 0x03.
    switch (function & 0x7F) {
    case 0x01: return QStringLiteral("read coils");
    case 0x02: return QStringLiteral("read inputs");
    case 0x03: return QStringLiteral("read holding registers");
    case 0x04: return QStringLiteral("read input registers");
    case 0x05: return QStringLiteral("write coil");
    case 0x06: return QStringLiteral("write register");
    case 0x0F: return QStringLiteral("write coils");
    case 0x10: return QStringLiteral("write registers");
    default: return QStringLiteral("function 0x%1").arg(QString::number(function & 0x7F, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    }
}

const module::Parameter *parameterAt(quint8 function, quint16 address)
{
    // Built on the first call and kept. It holds pointers into the catalogue, whose entries must
    // therefore stay where they are. The key joins function and address: 0x04 and 0x0020 give
    // 0x00040020.
    static const QHash<quint32, const module::Parameter *> index = [] {
        QHash<quint32, const module::Parameter *> h;
        for (const module::Parameter &p : module::catalogue())
            h.insert(quint32(p.readFunction) << 16 | p.address, &p);
        return h;
    }();
    // Writes look among the holding registers too, so 0x06 and 0x10 find the parameter that 0x03
    // would read.
    const quint8 table = function == 0x04 ? 0x04 : 0x03;
    return index.value(quint32(table) << 16 | address, nullptr);
}

QString valueText(const module::Parameter &p, quint16 word)
{
    const QString text = module::displayText(p, word);
    if (p.unit.isEmpty() || p.unit == QLatin1String("count") || p.encoding == module::Encoding::BaudCode)
        return text;
    return text + QLatin1Char(' ') + p.unit;
}

Described describe(const QByteArray &frame, bool isRequest, const QByteArray &request, bool named,
                   const Approved *approved)
{
    Described d;
    // Station, function and the two CRC bytes are the least a frame can have.
    if (frame.size() < 4)
        return d;
    const quint8 function = byteAt(frame, 1);
    if (function & 0x80)
        return d;
    const qsizetype body = frame.size() - 2; // without the CRC
    d.coils = function == 0x01 || function == 0x02 || function == 0x05 || function == 0x0F;
    if (isRequest) {
        switch (function) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x0F:
        case 0x10:
            if (body < 6)
                return d;
            d.first = wordAt(frame, 2);
            d.count = wordAt(frame, 4);
            // The data follows the byte count at offset 6. For 0x0F only the first coil and the
            // count are given, not the states.
            if (function == 0x10 && body >= 7)
                addWords(d, function, *d.first, frame.mid(7, body - 7), d.count, named, approved);
            return d;
        case 0x05:
        case 0x06:
            if (body < 6)
                return d;
            d.first = wordAt(frame, 2);
            d.count = 1;
            if (function == 0x06)
                d.values.append(valueOf(function, *d.first, wordAt(frame, 4), named, approved));
            return d;
        default:
            return d;
        }
    }
    // A reply: its registers are those of its request.
    const bool answers = request.size() >= 6 && byteAt(request, 1) == function;
    switch (function) {
    case 0x01:
    case 0x02:
        if (answers) {
            d.first = wordAt(request, 2);
            d.count = wordAt(request, 4);
        }
        return d;
    case 0x03:
    case 0x04:
        if (!answers || body < 3)
            return d;
        d.first = wordAt(request, 2);
        d.count = wordAt(request, 4);
        // The smaller of the count asked for and the count sent is used. For 01 03 02 00 FA the
        // byte count 2 makes one word, 0x00FA, or 250.
        addWords(d, function, *d.first, frame.mid(3, body - 3), std::min<int>(d.count, byteAt(frame, 2) / 2), named,
                 approved);
        return d;
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
        // The echo of what was written: register (or coil) and value, or first and count.
        if (body < 6)
            return d;
        d.first = wordAt(frame, 2);
        d.count = function == 0x05 || function == 0x06 ? 1 : wordAt(frame, 4);
        if (function == 0x06)
            d.values.append(valueOf(function, *d.first, wordAt(frame, 4), named, approved));
        return d;
    default:
        return d;
    }
}

} // namespace listen
