/*
 * Describes the module's registers as a table of named parameters and converts register words to
 * text and typed text to words. The table is built on first use and not changed afterwards, so
 * pointers and references into it stay valid. A write goes from findParameter through encodeValue,
 * which checks and scales the text, to writeRequest; a read goes from readRequest to shownValue or
 * displayText. Each conversion branches on the parameter's encoding: coded values are looked up in
 * its choices, numbers are checked against fixed bounds. The requests built here carry neither
 * station byte nor CRC.
 */
#include "catalogue.h"

#include <QCoreApplication>
#include <QHash>
#include <QSettings>

#include <array>
#include <cmath>

namespace module {

namespace {

// The window's list `bt`: the module's baud-rate codes are the positions of its entries.
// Codes 0 and 1 stand for no rate; 43000 cannot be used from a PC, so the window never writes it.
constexpr std::array<int, 12> kBaudByCode{0, 0, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
// Positions in kBaudByCode, to be kept in step with it: entry 8 is 43000 and entry 5 is 9600.
constexpr int kBaud43000Code = 8;
constexpr int kBaud9600Code = 5;

// Gives every code an entry, the unusable ones too, marked as not writable: a word read from the
// module can then still be named, while encodeValue passes over those entries.
QVector<Choice> baudChoices()
{
    QVector<Choice> out;
    for (int code = 0; code < int(kBaudByCode.size()); ++code) {
        const int rate = kBaudByCode[size_t(code)];
        if (rate == 0)
            out.append({quint16(code), QString::fromUtf8(QT_TRANSLATE_NOOP("Catalogue", "不支持")), {}, false});
        else
            out.append({quint16(code), QString::number(rate), {}, code != kBaud43000Code});
    }
    return out;
}

// The code of an entry is its position, so the order of the list is the register's coding: an
// entry inserted in the middle would shift the codes of those after it.
QVector<Choice> namedList(const QList<QPair<QString, QStringList>> &entries)
{
    QVector<Choice> out;
    for (int i = 0; i < entries.size(); ++i)
        out.append({quint16(i), entries[i].first, entries[i].second, true});
    return out;
}

// Unlike namedList, the code here need not be the list position: ListIndex_to_type gives the
// module's code for it.
QVector<Choice> sensorTypeChoices()
{
    const QStringList names{QStringLiteral("PT100"), QStringLiteral("PT1000"), QStringLiteral("K"),
                            QStringLiteral("J"),     QStringLiteral("R"),      QStringLiteral("S"),
                            QStringLiteral("T"),     QStringLiteral("E"),      QStringLiteral("B"),
                            QStringLiteral("N")};
    QVector<Choice> out;
    for (int i = 0; i < names.size(); ++i) {
        quint8 code = 0;
        ListIndex_to_type(quint8(i), code);
        out.append({code, names[i], {}, true});
    }
    return out;
}

QVector<Choice> rangeChoices()
{
    const QStringList names{QStringLiteral("0~5V"),  QStringLiteral("1~5V"),   QStringLiteral("0~10V"),
                            QStringLiteral("2~10V"), QStringLiteral("0~20mA"), QStringLiteral("4~20mA")};
    QVector<Choice> out;
    for (int i = 0; i < names.size(); ++i) {
        quint8 code = 0;
        Analog_ListIndex_to_type(quint8(i), code);
        QString ascii = names[i];
        // Adds a spelling with a plain hyphen, so that "4-20mA" is taken as well as "4~20mA".
        ascii.replace(QLatin1Char('~'), QLatin1Char('-'));
        out.append({code, names[i], {ascii}, true});
    }
    return out;
}

// Rate codes start at 1, since 0 is off: 8SPS is code 1 and 860SPS is code 8. The bare number is
// an alias, so a typed "16" means 16SPS (code 2), not code 16. Code 1 is listed twice, and the
// order matters: choiceOfCode takes the first match, so a 1 read back shows as "8SPS", while "on"
// can still be typed for it.
QVector<Choice> rateChoices()
{
    QVector<Choice> out{{0, QString::fromUtf8(QT_TRANSLATE_NOOP("Catalogue", "关闭")), {QStringLiteral("off")}, true}};
    const std::array<int, 8> rates{8, 16, 32, 64, 128, 250, 475, 860};
    for (size_t i = 0; i < rates.size(); ++i)
        out.append({quint16(i + 1), QStringLiteral("%1SPS").arg(rates[i]), {QString::number(rates[i])}, true});
    // The enable panel shows the same register: 1 is "开启" there.
    out.append({1, QString::fromUtf8(QT_TRANSLATE_NOOP("Catalogue", "开启")), {QStringLiteral("on")}, true});
    return out;
}

// The code is the number of the input channel that the output follows, counted from 1; 0 leaves
// the output on its set value. "in2" and "CH2" both give code 2.
QVector<Choice> sourceChoices()
{
    QVector<Choice> out{{0, QString::fromUtf8(QT_TRANSLATE_NOOP("Catalogue", "设定值")), {QStringLiteral("set"), QStringLiteral("setpoint")}, true}};
    for (int c = 1; c <= regs::InputChannels; ++c)
        out.append({quint16(c), QStringLiteral("CH%1").arg(c), {QStringLiteral("in%1").arg(c)}, true});
    return out;
}

// Fills in what every parameter needs. Caption, unit, choices, channel, full-scale count and the
// live and calibration flags keep their defaults until build() sets them, so a coded parameter
// must be given its choices before it is added.
Parameter make(const QString &name, int address, quint8 function, bool writable, Encoding encoding, Group group)
{
    Parameter p;
    p.name = name;
    p.address = quint16(address);
    p.readFunction = function;
    p.writable = writable;
    p.encoding = encoding;
    p.group = group;
    return p;
}

// The order of the add calls is the order of the catalogue. Names must be unique, because
// findParameter looks parameters up by name alone.
QVector<Parameter> build()
{
    QVector<Parameter> all;
    const auto add = [&all](Parameter p) { all.append(std::move(p)); };

    Parameter address = make(QStringLiteral("address"), regs::StationAddress, 0x03, true, Encoding::StationAddress, Group::Link);
    // QT_TRANSLATE_NOOP only marks the text for the translation tools; the table keeps the source
    // text, and translating it is left to whoever shows it.
    address.caption = QT_TRANSLATE_NOOP("Catalogue", "站地址");
    add(address);
    Parameter baud = make(QStringLiteral("baud"), regs::BaudCode, 0x03, true, Encoding::BaudCode, Group::Link);
    baud.unit = QStringLiteral("bit/s");
    baud.choices = baudChoices();
    baud.caption = QT_TRANSLATE_NOOP("Catalogue", "波特率");
    add(baud);
    Parameter parity = make(QStringLiteral("parity"), regs::ParityCode, 0x03, true, Encoding::ListCode, Group::Link);
    parity.choices = namedList({{QStringLiteral("NONE"), {}}, {QStringLiteral("ODD"), {}}, {QStringLiteral("EVEN"), {}}});
    parity.caption = QT_TRANSLATE_NOOP("Catalogue", "校验");
    add(parity);
    Parameter stop = make(QStringLiteral("stop-bits"), regs::StopBitsCode, 0x03, true, Encoding::ListCode, Group::Link);
    // The aliases are texts, not codes: a typed "1" means 1.0 stop bits and is sent as code 0, and
    // "2" is sent as code 2.
    stop.choices = namedList({{QStringLiteral("1.0"), {QStringLiteral("1")}},
                              {QStringLiteral("1.5"), {}},
                              {QStringLiteral("2.0"), {QStringLiteral("2")}}});
    stop.caption = QT_TRANSLATE_NOOP("Catalogue", "停止位");
    add(stop);
    Parameter id = make(QStringLiteral("id"), regs::Identity, 0x03, false, Encoding::Number, Group::Identity);
    id.caption = QT_TRANSLATE_NOOP("Catalogue", "随机ID");
    add(id);

    // Registers of one kind lie side by side, one per channel: the offset d counts from 0, while
    // names and the channel field count from 1. So d = 0 gives "out1.value" at regs::OutputValue
    // itself.
    for (int d = 0; d < regs::OutputChannels; ++d) {
        const QString out = QStringLiteral("out%1.").arg(d + 1);
        Parameter value = make(out + QStringLiteral("value"), quint16(regs::OutputValue + d), 0x03, true, Encoding::OutputCount, Group::Output);
        value.unit = QStringLiteral("count");
        // The count that stands for full scale when a value is typed in volts or milliamps. The
        // power-up value below has a constant of its own, so the two must not be swapped.
        value.countsFullScale = kOutputWriteCounts;
        value.live = true; // what the plant's master drives the output to
        value.caption = QT_TRANSLATE_NOOP("Catalogue", "DA值");
        value.channel = d + 1;
        add(value);
        Parameter powerUp = make(out + QStringLiteral("power-up"), quint16(regs::PowerUpValue + d), 0x03, true, Encoding::OutputCount, Group::Output);
        powerUp.unit = QStringLiteral("count");
        powerUp.countsFullScale = kPowerUpWriteCounts;
        powerUp.caption = QT_TRANSLATE_NOOP("Catalogue", "上电值");
        powerUp.channel = d + 1;
        add(powerUp);
        Parameter trim = make(out + QStringLiteral("calibration"), quint16(regs::OutputCalibration + d), 0x03, true, Encoding::Calibration, Group::Output);
        trim.calibration = true;
        trim.caption = QT_TRANSLATE_NOOP("Catalogue", "满量程校准");
        trim.channel = d + 1;
        add(trim);
        Parameter source = make(out + QStringLiteral("source"), quint16(regs::OutputSource + d), 0x03, true, Encoding::ListCode, Group::Output);
        source.choices = sourceChoices();
        source.caption = QT_TRANSLATE_NOOP("Catalogue", "输入源");
        source.channel = d + 1;
        add(source);
        Parameter upper = make(out + QStringLiteral("upper"), quint16(regs::OutputUpper + d), 0x03, true, Encoding::Tenths, Group::Output);
        upper.caption = QT_TRANSLATE_NOOP("Catalogue", "DAC上限");
        upper.channel = d + 1;
        add(upper);
        Parameter lower = make(out + QStringLiteral("lower"), quint16(regs::OutputLower + d), 0x03, true, Encoding::Tenths, Group::Output);
        lower.caption = QT_TRANSLATE_NOOP("Catalogue", "DAC下限");
        lower.channel = d + 1;
        add(lower);
    }
    // One register for the module rather than one per output, hence no channel and no "outN."
    // prefix. It takes the whole signed 16-bit range, where an output's calibration takes
    // -128..127.
    Parameter fixed = make(QStringLiteral("calibration"), regs::FixedCalibration, 0x03, true, Encoding::SignedWord, Group::Output);
    fixed.calibration = true;
    fixed.caption = QT_TRANSLATE_NOOP("Catalogue", "输入校准");
    add(fixed);

    Parameter temperature = make(QStringLiteral("temperature"), regs::Temperature, 0x03, false, Encoding::Reading, Group::Input);
    temperature.unit = QStringLiteral("°C");
    temperature.live = true;
    temperature.caption = QT_TRANSLATE_NOOP("Catalogue", "模块温度");
    add(temperature);
    Parameter type = make(QStringLiteral("sensor-type"), regs::SensorType, 0x03, true, Encoding::SensorType, Group::Input);
    type.choices = sensorTypeChoices();
    type.caption = QT_TRANSLATE_NOOP("Catalogue", "传感器输入类型");
    add(type);
    for (int c = 0; c < regs::InputChannels; ++c) {
        const QString in = QStringLiteral("in%1.").arg(c + 1);
        Parameter reading = make(in + QStringLiteral("reading"), quint16(regs::Reading + c), 0x03, false, Encoding::Reading, Group::Input);
        reading.live = true;
        reading.caption = QT_TRANSLATE_NOOP("Catalogue", "实时物理量");
        reading.channel = c + 1;
        add(reading);
        Parameter mode = make(in + QStringLiteral("mode"), quint16(regs::DisplayMode + c), 0x03, true, Encoding::ListCode, Group::Input);
        // The position is the code: 0 shows raw counts, 1 the physical value.
        mode.choices = namedList({{QString::fromUtf8(QT_TRANSLATE_NOOP("Catalogue", "AD值")), {QStringLiteral("raw"), QStringLiteral("ad")}},
                                  {QString::fromUtf8(QT_TRANSLATE_NOOP("Catalogue", "物理量")), {QStringLiteral("physical")}}});
        mode.caption = QT_TRANSLATE_NOOP("Catalogue", "显示模式");
        mode.channel = c + 1;
        add(mode);
        Parameter rate = make(in + QStringLiteral("rate"), quint16(regs::ConversionRate + c), 0x03, true, Encoding::ListCode, Group::Input);
        rate.choices = rateChoices();
        rate.caption = QT_TRANSLATE_NOOP("Catalogue", "转换速率与使能");
        rate.channel = c + 1;
        add(rate);
        Parameter upper = make(in + QStringLiteral("upper"), quint16(regs::PhysicalUpper + c), 0x03, true, Encoding::Tenths, Group::Input);
        upper.caption = QT_TRANSLATE_NOOP("Catalogue", "物理量上限");
        upper.channel = c + 1;
        add(upper);
        Parameter lower = make(in + QStringLiteral("lower"), quint16(regs::PhysicalLower + c), 0x03, true, Encoding::Tenths, Group::Input);
        lower.caption = QT_TRANSLATE_NOOP("Catalogue", "物理量下限");
        lower.channel = c + 1;
        add(lower);
        Parameter range = make(in + QStringLiteral("range"), quint16(regs::InputRange + c), 0x03, true, Encoding::InputRange, Group::Input);
        range.choices = rangeChoices();
        range.caption = QT_TRANSLATE_NOOP("Catalogue", "模拟量输入类型");
        range.channel = c + 1;
        add(range);
        // The raw count as protocol 2 reads it: input register c, function 04.
        Parameter raw = make(in + QStringLiteral("raw"), quint16(regs::RawCount + c), 0x04, false, Encoding::RawCount, Group::Input);
        raw.unit = QStringLiteral("count");
        raw.live = true;
        raw.caption = QT_TRANSLATE_NOOP("Catalogue", "实时AD值（协议2）");
        raw.channel = c + 1;
        add(raw);
    }
    return all;
}

// Compares the whole word and returns the first match, or null when the code is not listed.
// Callers that want the low byte alone must mask it first. The pointer goes into p.choices and
// lives no longer than that list.
const Choice *choiceOfCode(const Parameter &p, quint16 code)
{
    for (const Choice &c : p.choices)
        if (c.code == code)
            return &c;
    return nullptr;
}

// The names for a refusal message, without aliases and each listed once.
QStringList writableNames(const Parameter &p)
{
    QStringList names;
    for (const Choice &c : p.choices)
        if (c.writable && !names.contains(c.name))
            names.append(c.name);
    return names;
}

// The bounds are texts so that they can carry a fraction, as the top of an output in volts does; a
// list of choices is added by the caller.
Encoded refuse(Refusal::Kind kind, QString lo = {}, QString hi = {})
{
    Encoded e;
    e.refusal.kind = kind;
    e.refusal.lo = std::move(lo);
    e.refusal.hi = std::move(hi);
    return e;
}

Encoded accept(quint16 word)
{
    Encoded e;
    e.word = word;
    return e;
}

// A typed whole number within lo..hi.
Encoded wholeWithin(const QString &text, qint64 lo, qint64 hi, qint64 factor = 1)
{
    const auto v = numberFromText(text);
    if (!v)
        return refuse(Refusal::NotANumber);
    // Tested before the range, so 300.5 for a station address is reported as not whole rather than
    // out of range.
    if (std::trunc(*v) != *v)
        return refuse(Refusal::NotWhole, QString::number(lo), QString::number(hi));
    // The bounds are in the typed unit, before the factor. Checking them on the double also keeps
    // huge or infinite input away from the integer conversion below.
    if (*v < double(lo) || *v > double(hi))
        return refuse(Refusal::OutOfRange, QString::number(lo), QString::number(hi));
    // Masking to 16 bits stores a negative number in two's complement: -5 with factor 10 becomes
    // -50, which goes out as 0xFFCE.
    return accept(quint16((qint64(*v) * factor) & 0xFFFF));
}

// Both ends are allowed values.
struct Range
{
    qint64 lo, hi;
};

// The whole numbers a number encoding takes.
Range rangeOf(Encoding e)
{
    // Tenths stops at 3276 because the word holds ten times the number: 32760 fits a signed 16-bit
    // word, 32770 would not. Some of these bounds are written out again elsewhere and must be
    // changed together: those of Tenths in encodeValue and allowedText, those of the station
    // address and calibration in acceptsWord.
    switch (e) {
    case Encoding::StationAddress: return {1, 254};
    case Encoding::Calibration: return {-128, 127};
    case Encoding::SignedWord: return {-32768, 32767};
    case Encoding::Tenths: return {-3276, 3276};
    default: return {0, 65535};
    }
}

} // namespace

const QVector<Parameter> &catalogue()
{
    // A local static is built by the first caller, and C++ makes other threads wait until it is
    // complete.
    static const QVector<Parameter> all = build();
    return all;
}

// Returns null for an unknown name; the match is exact, case included. The index holds positions
// in the catalogue and is built once, at the first look-up.
const Parameter *findParameter(const QString &name)
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        const auto &all = catalogue();
        for (int i = 0; i < all.size(); ++i)
            h.insert(all[i].name, i);
        return h;
    }();
    const auto it = index.constFind(name);
    return it == index.constEnd() ? nullptr : &catalogue()[*it];
}

// Returns -1 for a code outside the list and 0 for codes 0 and 1, so a caller has to test for a
// rate above 0.
int baudOfCode(int code)
{
    return code >= 0 && code < int(kBaudByCode.size()) ? kBaudByCode[size_t(code)] : -1;
}

int codeOfBaud(int baud)
{
    // Without this test a rate of 0 would match the first entry of the list and come back as code
    // 0.
    if (baud <= 0)
        return -1;
    // 43000 is found too, as code 8: whether a code may be written is decided by its Choice, not
    // here.
    for (size_t i = 0; i < kBaudByCode.size(); ++i)
        if (kBaudByCode[i] == baud)
            return int(i);
    return -1;
}

// Empty when a coded parameter holds a code that is not in its list; displayText puts a text in
// its place. The unit matters for output counts alone: without one the bare count is shown.
std::optional<QString> shownValue(const Parameter &p, quint16 word, std::optional<Unit> unit)
{
    // The window's list branches read the low byte (reply byte 4) only.
    const quint8 low = quint8(word & 0xFF);
    switch (p.encoding) {
    case Encoding::StationAddress:
    case Encoding::Number:
    case Encoding::RawCount:
        return QString::number(word);
    // Code 8 is shown as "9600". The look-up is not tested for null, so a BaudCode parameter must
    // carry the list from baudChoices(). Other codes fall through to the plain look-up: 0x0106 has
    // low byte 6 and shows "19200".
    case Encoding::BaudCode:
        if (low == kBaud43000Code)
            return choiceOfCode(p, kBaud9600Code)->name; // the window's guard
        [[fallthrough]];
    case Encoding::ListCode:
    case Encoding::InputRange:
        if (const Choice *c = choiceOfCode(p, low))
            return c->name;
        return std::nullopt;
    case Encoding::SensorType:
        if (const Choice *c = choiceOfCode(p, low))
            return c->name;
        return std::nullopt; // the window's list would show its first entry, "PT100"
    case Encoding::OutputCount:
        return unit ? physicalText(word, *unit) : QString::number(word);
    case Encoding::Calibration:
    // The word is read as two's complement: 0xFFFF shows as -1.
    case Encoding::SignedWord:
        return QString::number(qint16(word));
    case Encoding::Tenths:
        return tenthsText(qint16(word));
    case Encoding::Reading:
        return readingText(qint16(word));
    }
    return std::nullopt;
}

QString displayText(const Parameter &p, quint16 word, std::optional<Unit> unit)
{
    if (auto shown = shownValue(p, word, unit))
        return *shown;
    // Names the whole word, not just the low byte that was looked up: a parity word of 0x0109
    // gives "unknown code 265".
    return QStringLiteral("unknown code %1").arg(word);
}

// Turns typed text into the word to write, or says why not. Surrounding spaces are ignored. The
// result is not sent here; writeRequest takes the word.
Encoded encodeValue(const Parameter &p, const QString &text, std::optional<Unit> unit)
{
    if (!p.writable)
        return refuse(Refusal::NotWritable);
    const QString typed = text.trimmed();
    switch (p.encoding) {
    case Encoding::ListCode:
    case Encoding::BaudCode:
    case Encoding::SensorType:
    case Encoding::InputRange: {
        // The first entry whose name or alias matches wins, whatever the case: "even" gives parity
        // code 2. Entries that cannot be written are skipped, so "43000" is refused as not one of
        // the choices although the list has it.
        for (const Choice &c : p.choices) {
            if (!c.writable)
                continue;
            if (typed.compare(c.name, Qt::CaseInsensitive) == 0)
                return accept(c.code);
            for (const QString &alias : c.aliases)
                if (typed.compare(alias, Qt::CaseInsensitive) == 0)
                    return accept(c.code);
        }
        Encoded e = refuse(Refusal::NotAChoice);
        e.refusal.choices = writableNames(p);
        return e;
    }
    case Encoding::OutputCount:
        // With a unit the text is a voltage or current and is scaled by the parameter's own
        // full-scale count; without one it is the count itself.
        if (unit) {
            const Checked<quint16> w = physicalWord(typed, p.countsFullScale, *unit);
            if (w.ok())
                return accept(*w.value);
            if (w.refusal == kNotANumber)
                return refuse(Refusal::NotANumber);
            // The physical value of the largest word, 65535, which can lie above full scale. If
            // full scale were 10 at 50000 counts, the top would be 13.107. Any refusal other than
            // "not a number" ends up here as out of range.
            const double top = 65535.0 * fullScale(*unit) / p.countsFullScale;
            return refuse(Refusal::OutOfRange, QStringLiteral("0"), QString::number(top, 'f', 3));
        }
        return wholeWithin(typed, 0, 65535);
    case Encoding::StationAddress:
    case Encoding::Calibration:
    case Encoding::SignedWord:
        return wholeWithin(typed, rangeOf(p.encoding).lo, rangeOf(p.encoding).hi);
    case Encoding::Tenths:
        // The module holds tenths, but the window writes a limit in whole units (12.3 would go
        // out as 12.0): a fraction is refused rather than silently dropped.
        return wholeWithin(typed, -3276, 3276, 10);
    // These encodings have no way back from text, so they are refused even if a parameter with one
    // of them were marked writable.
    case Encoding::Number:
    case Encoding::Reading:
    case Encoding::RawCount:
        break;
    }
    return refuse(Refusal::NotWritable);
}

// The allowed values come from allowedText, not from the bounds or choices inside the refusal, so
// pass the unit that encodeValue was given. A station address of 300 reads "out of range (allowed:
// a whole number 1..254)".
QString refusalText(const Parameter &p, const Refusal &refusal, std::optional<Unit> unit)
{
    QString why;
    switch (refusal.kind) {
    case Refusal::NotWritable: why = QStringLiteral("it cannot be written"); break;
    case Refusal::NotANumber: why = QStringLiteral("not a number"); break;
    case Refusal::NotWhole: why = QStringLiteral("not a whole number"); break;
    case Refusal::OutOfRange: why = QStringLiteral("out of range"); break;
    default: why = QStringLiteral("not one of the choices"); break;
    }
    return QStringLiteral("%1 (allowed: %2)").arg(why, allowedText(p, unit));
}

// Checks a word that is already in register form, such as one read earlier and about to be written
// back, without going through text.
bool acceptsWord(const Parameter &p, quint16 word)
{
    if (!p.writable)
        return false;
    switch (p.encoding) {
    case Encoding::ListCode:
    case Encoding::BaudCode:
    case Encoding::SensorType:
    case Encoding::InputRange: {
        // The whole word must be a code, stricter than shownValue: a parity word of 0x0102 is
        // shown as "EVEN" but not accepted here. Baud code 8 is found and still turned down, as it
        // is not writable.
        const Choice *c = choiceOfCode(p, word);
        return c && c->writable;
    }
    case Encoding::StationAddress:
        return word >= 1 && word <= 254;
    case Encoding::Calibration:
        // The cast makes the range signed: 0xFF80 is -128 and passes, 0x0080 is 128 and does not.
        return qint16(word) >= -128 && qint16(word) <= 127;
    case Encoding::OutputCount:
    case Encoding::SignedWord:
    case Encoding::Tenths: // a limit the module holds with its tenths is written back as it is
        return true;
    default:
        return false;
    }
}

// Asks for one register with the parameter's own function code, high byte first. For the station
// address at 0x001E that is 03 00 1E 00 01. RtuMaster::transact takes the request in this form and
// adds the station and the CRC.
QByteArray readRequest(const Parameter &p)
{
    QByteArray pdu;
    pdu.append(char(p.readFunction));
    pdu.append(char(p.address >> 8));
    pdu.append(char(p.address & 0xFF));
    pdu.append(char(0));
    pdu.append(char(1));
    return pdu;
}

// A write of one register, function 06: setting the station address to 2 gives 06 00 1E 00 02.
// Neither the word nor p.writable is checked, so the word should come from encodeValue or have
// passed acceptsWord.
QByteArray writeRequest(const Parameter &p, quint16 word)
{
    QByteArray pdu;
    pdu.append(char(0x06));
    pdu.append(char(p.address >> 8));
    pdu.append(char(p.address & 0xFF));
    pdu.append(char(word >> 8));
    pdu.append(char(word & 0xFF));
    return pdu;
}

QString allowedText(const Parameter &p, std::optional<Unit> unit)
{
    if (!p.writable)
        return QStringLiteral("read-only");
    switch (p.encoding) {
    case Encoding::ListCode:
    case Encoding::BaudCode:
    case Encoding::SensorType:
    case Encoding::InputRange: {
        QStringList names;
        // Aliases follow their name in brackets, as in "one of 1.0 (1), 1.5, 2.0 (2)". Entries
        // that encodeValue would skip are left out.
        for (const Choice &c : p.choices) {
            if (!c.writable)
                continue;
            QString entry = c.name;
            if (!c.aliases.isEmpty())
                entry += QStringLiteral(" (") + c.aliases.join(QLatin1Char('/')) + QLatin1Char(')');
            names.append(entry);
        }
        return QStringLiteral("one of ") + names.join(QStringLiteral(", "));
    }
    case Encoding::OutputCount:
        if (unit) {
            // The same formula as in encodeValue, so that the range offered is the range reported
            // in a refusal; change both together.
            const double top = 65535.0 * fullScale(*unit) / p.countsFullScale;
            return QStringLiteral("0..%1 %2").arg(QString::number(top, 'f', 3),
                                                  *unit == Unit::Volts ? QStringLiteral("V") : QStringLiteral("mA"));
        }
        return QStringLiteral("a whole count 0..65535");
    case Encoding::Tenths:
        return QStringLiteral("a whole number -3276..3276 (the module holds tenths)");
    // Reached by the station address and the signed encodings, whose bounds encodeValue also takes
    // from rangeOf.
    default: {
        const Range r = rangeOf(p.encoding);
        return QStringLiteral("a whole number %1..%2").arg(r.lo).arg(r.hi);
    }
    }
}

// Reads hexadecimal after "0x" and decimal otherwise, so "0x10" is 16 and "10" is 10. Empty text,
// a minus sign, stray characters and anything above 0xFFFF give no key.
std::optional<quint16> keyFromText(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    uint v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toUInt(&ok, 16);
    else
        v = t.toUInt(&ok, 10);
    if (!ok || v > 0xFFFF)
        return std::nullopt;
    return quint16(v);
}

// A missing or unreadable setting falls back to the given default without a message. The settings
// are opened at each call, so a changed key counts from the next call on. QSettings without
// arguments relies on the application's organization and name being set beforehand.
static quint16 storedKey(const QString &name, quint16 fallback)
{
    return keyFromText(QSettings().value(QStringLiteral("Keys/") + name).toString()).value_or(fallback);
}

quint16 restartKey() { return storedKey(QStringLiteral("RestartKey"), DefaultRestartKey); }
quint16 resetKey() { return storedKey(QStringLiteral("ResetKey"), DefaultResetKey); }

// Codes without an entry, such as 07 and 09, get the general text. 0A and 0B are the codes that
// the master knows as GatewayPathUnavailable and GatewayTargetFailed. A code added here needs its
// counterpart in exceptionNameChinese.
QString exceptionName(int code)
{
    switch (code) {
    case 0x01: return QStringLiteral("illegal function");
    case 0x02: return QStringLiteral("illegal data address");
    case 0x03: return QStringLiteral("illegal data value");
    case 0x04: return QStringLiteral("server device failure");
    case 0x05: return QStringLiteral("acknowledge");
    case 0x06: return QStringLiteral("server device busy");
    case 0x08: return QStringLiteral("memory parity error");
    case 0x0A: return QStringLiteral("gateway path unavailable");
    case 0x0B: return QStringLiteral("gateway target device failed to respond");
    default: return QStringLiteral("unknown exception");
    }
}

// Translated at the time of the call, so the text follows the translator installed then; with none
// installed, the Chinese source text itself comes back.
QString exceptionNameChinese(int code)
{
    switch (code) {
    case 0x01: return QCoreApplication::translate("module", "非法功能");
    case 0x02: return QCoreApplication::translate("module", "非法数据地址");
    case 0x03: return QCoreApplication::translate("module", "非法数据值");
    case 0x04: return QCoreApplication::translate("module", "从站设备故障");
    case 0x05: return QCoreApplication::translate("module", "确认");
    case 0x06: return QCoreApplication::translate("module", "从站设备忙");
    case 0x08: return QCoreApplication::translate("module", "存储奇偶性差错");
    case 0x0A: return QCoreApplication::translate("module", "网关路径不可用");
    case 0x0B: return QCoreApplication::translate("module", "网关目标设备响应失败");
    default: return QCoreApplication::translate("module", "未知异常");
    }
}

} // namespace module
