/*
 * Turns the record of a test run into what people and tools read: JUnit XML, an HTML certificate
 * in Chinese or English, and single lines of text. From a file on disk the path is writeReports,
 * readRecordFile, readRecord: the record is parsed, its bytes are checked against the index, and
 * the verdict travels with it into junitXml and certificateHtml, which build their output in
 * memory and touch no file. What happened in a step is kept as a fact, worded by factText and its
 * helpers in the language asked for; where a record has no fact, its stored English stands.
 * Nothing is kept between calls, so the same record, language and verdict give the same output.
 */
#include "report.h"

#include "boundedread.h"
#include "syncedfile.h"

#include "rtumaster.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <QXmlStreamWriter>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace testplan {

namespace {

// ---------------------------------------------------------------------------------------------
// Text from the record

// Text as it may stand in XML 1.0 and HTML: characters that neither allows (the controls other
// than tab and the line ends, lone surrogates, U+FFFE and U+FFFF) become U+FFFD.
QString cleanText(const QString &text)
{
    // Goes by UTF-16 code unit and puts one unit out for each unit in, so the result is as long as
    // the input and the reserve covers it.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // A proper surrogate pair is one character above U+FFFF and is copied whole, with i moved
        // past its second half. Without this branch both halves would fail the test below and an
        // emoji would come out as two U+FFFD. A high surrogate at the very end, or one with no low
        // half after it, falls through and is replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        const bool allowed = (u >= 0x20 || u == '\t' || u == '\n' || u == '\r') && !c.isSurrogate() && u != 0xFFFE
                             && u != 0xFFFF;
        out += allowed ? c : QChar(0xFFFD);
    }
    return out;
}

// A text from the record, escaped for HTML.
QString esc(const QString &text)
{
    // toHtmlEscaped replaces <, >, & and the double quote, so the result can stand in element text
    // or in an attribute within double quotes. Escaping twice would show the entities themselves,
    // so text passes through here once, where it enters the HTML.
    return cleanText(text).toHtmlEscaped();
}

// An invalid time gives an empty text, which the certificate shows as a dash and the JUnit
// properties as an empty value. The conversion to UTC comes before the formatting, so a format may
// end in a literal Z.
QString utcText(const QDateTime &t, const QString &format)
{
    return t.isValid() ? t.toUTC().toString(format) : QString();
}

// The run's length in milliseconds: end less start, or the steps' own when either is missing.
qint64 runDurationMs(const Record &r)
{
    // An end before the start, as after the clock was set back during the run, counts as unusable
    // too and leads to the sum of the steps.
    if (r.start.isValid() && r.end.isValid() && r.end >= r.start)
        return r.start.msecsTo(r.end);
    // Each step within 0 .. MaxDurationMs as a record holds it, the sum kept from overflowing.
    qint64 sum = 0;
    for (const StepRecord &s : r.steps) {
        // A negative duration counts as 0 and one above ten years as ten years, so a single odd
        // step cannot pull the sum down or take it past the range by itself.
        const qint64 ms = std::clamp<qint64>(s.durationMs, 0, MaxDurationMs);
        // The test asks whether the sum has room for ms before adding, because signed overflow is
        // undefined in C++. Once there is no room the sum stays at the largest value.
        sum = sum > std::numeric_limits<qint64>::max() - ms ? std::numeric_limits<qint64>::max() : sum + ms;
    }
    return sum;
}

// Milliseconds as seconds with three decimals ("12.345"), in whole-number arithmetic.
QString secondsText(qint64 ms)
{
    // Negative input becomes 0, since the remainder of a negative number would put a second minus
    // sign into the decimals.
    ms = std::max<qint64>(0, ms);
    // The remainder is padded to three digits, or 12005 ms would read "12.5" in place of "12.005".
    // Integers avoid the rounding and the exponent form a double could bring.
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// "1:02:03" for an hour, two minutes and three seconds; "0:00:12".
QString clockText(qint64 ms)
{
    // Part seconds are cut off, not rounded: 12999 ms gives "0:00:12". For 3723000 ms, s is 3723,
    // which gives 1 hour, (3723 / 60) % 60 = 2 minutes and 3 seconds. Hours are not wrapped into
    // days.
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Keeps a quantity without a unit from ending in a stray blank.
QString withUnit(const QString &number, const QString &unit)
{
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

// "4.95..5.05", ">= 4.95", "<= 5.05", or nothing without limits; `to` joins the two.
QString limitsNumbers(const Measurement &m, const QString &to, const QString &atLeast, const QString &atMost)
{
    // The numbers come without their unit, which the callers add once after the whole range or
    // show in a column of its own. The joining texts are parameters because plain text uses ".."
    // and ">= " while the certificate uses " … " and "≥ ".
    if (m.low && m.high)
        return numberText(*m.low) + to + numberText(*m.high);
    if (m.low)
        return atLeast + numberText(*m.low);
    if (m.high)
        return atMost + numberText(*m.high);
    return {};
}

QString stepLabel(const StepRecord &s)
{
    // The two texts go in by one call of arg(), so a "%1" in a step's name is not taken for a
    // marker. Index 7 of kind "measure" named "temperature" gives "07 measure: temperature"; the
    // width 2 is a minimum, so index 100 keeps its three digits.
    return QStringLiteral("%1 %2: %3").arg(s.index, 2, 10, QLatin1Char('0')).arg(s.kind, s.name);
}

// "out1 (V): trim 0 as found, error 0.42 %; trim -17 as left, error 0.03 %; tolerance 0.1 %, 3 tries".
QString calibrationText(const Calibration &c)
{
    // A missing error is worded, not shown as 0 %, which would read as a perfect trim.
    const auto percent = [](const std::optional<double> &v) {
        return v ? numberText(*v) + QStringLiteral(" %") : QStringLiteral("none measured");
    };
    // One pass of arg() over the template: a "%1" in the unit stays as it is.
    return QStringLiteral("out%1 (%2): trim %3 as found, error %4; trim %5 as left, error %6; tolerance %7 %, %8")
        .arg(QString::number(c.output), cleanText(c.unit), QString::number(c.trimFound), percent(c.errorFoundPercent),
             QString::number(c.trimLeft), percent(c.errorLeftPercent), numberText(c.tolerancePercent),
             QString::number(c.tries) + (c.tries == 1 ? QStringLiteral(" try") : QStringLiteral(" tries")));
}

// ---------------------------------------------------------------------------------------------
// The certificate's words, Chinese and English side by side.

enum class Word {
    // The values serve as positions in WordTable, so a word added or moved here needs its row
    // added or moved there in the same place; wordsInOrder checks this when the code is compiled.
    Title,
    Subtitle,
    RunPass,
    RunFail,
    RunError,
    RunAborted,
    Reason,
    Module,
    Identity,
    NotRead,
    Expected,
    Address,
    Port,
    Rate,
    Plan,
    Revision,
    PlanFile,
    PlanSha,
    Run,
    Operator,
    Station,
    Software,
    Start,
    End,
    Duration,
    Meter,
    MeterAddress,
    MeterIdentity,
    NoMeter,
    Steps,
    Index,
    Step,
    Outcome,
    Detail,
    Measurement,
    Value,
    Unit,
    Limits,
    ExpectedValue,
    MinMax,
    Samples,
    MarginalBand,
    NoValue,
    Output,
    TrimFound,
    ErrorFound,
    TrimLeft,
    ErrorLeft,
    Tolerance,
    Tries,
    Pass,
    Marginal,
    Fail,
    Error,
    Aborted,
    Skipped,
    Outputs,
    OutputsRestored,
    OutputsNotRestored,
    NoSteps,
    MadeFrom,
    FailedSteps,
    ErrorSteps,
    PageOf,
    Unverified,
    IndexDiffers,
    IndexNotListed,
    // Not a word but the number of them, which sizes WordTable. It has to stay last, and it must
    // not be passed to Texts, where it would index one past the table's end.
    Count
};

// One row of the certificate's vocabulary. Some texts hold markers such as %1 that the caller
// fills with arg(), so both languages of a row need the same markers, though not in the same
// order.
struct Words
{
    // Not used for looking a word up: it repeats the row's position so that wordsInOrder can
    // compare the two.
    Word word;
    // Both texts are read as UTF-8 by Texts, so this source has to be kept and compiled as UTF-8.
    const char *chinese;
    const char *english;
};

// clang-format off
constexpr std::array<Words, size_t(Word::Count)> WordTable{{
    {Word::Title,              "测试证书",                   "Test certificate"},
    {Word::Subtitle,           "RV42 模拟量输入输出模块",     "RV42 analog I/O module"},
    {Word::RunPass,            "合格",                       "PASS"},
    {Word::RunFail,            "不合格",                     "FAIL"},
    {Word::RunError,           "错误",                       "ERROR"},
    {Word::RunAborted,         "已中止",                     "ABORTED"},
    {Word::Reason,             "原因",                       "Reason"},
    {Word::Module,             "被测模块",                   "Module"},
    {Word::Identity,           "模块标识",                   "Identity"},
    {Word::NotRead,            "未读出",                     "not read"},
    {Word::Expected,           "应为",                       "expected"},
    {Word::Address,            "站地址",                     "Address"},
    {Word::Port,               "端口",                       "Port"},
    {Word::Rate,               "波特率",                     "Rate"},
    {Word::Plan,               "测试方案",                   "Test plan"},
    {Word::Revision,           "版本",                       "Revision"},
    {Word::PlanFile,           "方案文件",                   "Plan file"},
    {Word::PlanSha,            "方案 SHA-256",               "Plan SHA-256"},
    {Word::Run,                "测试过程",                   "Run"},
    {Word::Operator,           "操作员",                     "Operator"},
    {Word::Station,            "工位",                       "Station"},
    {Word::Software,           "软件",                       "Software"},
    {Word::Start,              "开始（UTC）",                "Start (UTC)"},
    {Word::End,                "结束（UTC）",                "End (UTC)"},
    {Word::Duration,           "用时",                       "Duration"},
    {Word::Meter,              "参考仪表",                   "Reference meter"},
    {Word::MeterAddress,       "仪表地址",                   "Meter address"},
    {Word::MeterIdentity,      "仪表标识",                   "Meter identity"},
    {Word::NoMeter,            "未使用",                     "none"},
    {Word::Steps,              "测试步骤",                   "Steps"},
    {Word::Index,              "序号",                       "No."},
    {Word::Step,               "步骤",                       "Step"},
    {Word::Outcome,            "结果",                       "Outcome"},
    {Word::Detail,             "说明",                       "Detail"},
    {Word::Measurement,        "测量项",                     "Measurement"},
    {Word::Value,              "测量值",                     "Value"},
    {Word::Unit,               "单位",                       "Unit"},
    {Word::Limits,             "限值",                       "Limits"},
    {Word::ExpectedValue,      "期望值",                     "Expected"},
    {Word::MinMax,             "最小…最大",                  "Min…max"},
    {Word::Samples,            "样本数",                     "Samples"},
    {Word::MarginalBand,       "临界带",                     "marginal"},
    {Word::NoValue,            "无读数",                     "no value"},
    {Word::Output,             "输出",                       "Output"},
    {Word::TrimFound,          "校准前微调",                 "Trim as found"},
    {Word::ErrorFound,         "校准前误差",                 "Error as found"},
    {Word::TrimLeft,           "校准后微调",                 "Trim as left"},
    {Word::ErrorLeft,          "校准后误差",                 "Error as left"},
    {Word::Tolerance,          "允差",                       "Tolerance"},
    {Word::Tries,              "调整次数",                   "Tries"},
    {Word::Pass,               "通过",                       "pass"},
    {Word::Marginal,           "临界",                       "marginal"},
    {Word::Fail,               "不合格",                     "fail"},
    {Word::Error,              "错误",                       "error"},
    {Word::Aborted,            "已中止",                     "aborted"},
    {Word::Skipped,            "未执行",                     "skipped"},
    {Word::Outputs,            "输出恢复",                   "Outputs"},
    {Word::OutputsRestored,    "输出已恢复为测试前的值。",   "The outputs were put back to their values as found."},
    {Word::OutputsNotRestored, "输出未能全部恢复为测试前的值。",
                               "Not all outputs were put back to their values as found."},
    {Word::NoSteps,            "无测试步骤",                 "no steps"},
    {Word::MadeFrom,           "本证书由测试记录 %1 生成。", "Made from the test record %1."},
    {Word::FailedSteps,        "不合格步骤",                 "Failed steps"},
    {Word::ErrorSteps,         "出错步骤",                   "Steps in error"},
    {Word::PageOf,             "第 %1 页，共 %2 页",         "Page %1 of %2"},
    {Word::Unverified,         "未经核实",                   "NOT VERIFIED"},
    {Word::IndexDiffers,       "本测试记录与其索引 %1 不符：记录的 SHA-256 与索引中记下的不同，记录在测试后被改动过。"
                               "本证书所列内容未经核实，不能作为合格证明。",
                               "This test record does not match its index %1: its SHA-256 is not the one the index "
                               "holds, so the record was changed after the run. What this certificate shows is not "
                               "verified and certifies nothing."},
    {Word::IndexNotListed,     "本测试记录与其索引 %1 不符：索引中没有这份记录。本证书所列内容未经核实，不能作为合格证明。",
                               "This test record does not match its index %1: the index does not list it. What this "
                               "certificate shows is not verified and certifies nothing."},
}};
// clang-format on

constexpr bool wordsInOrder()
{
    // Finds a swapped row and also a left-out one: rows missing at the end of a std::array are
    // filled with zeros, so their word reads as Title, which is 0 and not their position. A row
    // too many does not compile in the first place.
    for (size_t i = 0; i < WordTable.size(); ++i)
        if (size_t(WordTable[i].word) != i)
            return false;
    return true;
}
// Texts indexes the table without looking at the row's own word. Without this check a misplaced
// row would put a wrong word on a certificate, and nothing at run time would tell.
static_assert(wordsInOrder(), "WordTable lists every Word once, in the enum's order");

// Binds the language once, so that the functions building the certificate pass one object along
// and ask it for words, instead of choosing between Chinese and English at each place.
class Texts
{
public:
    explicit Texts(Language language) : m_language(language) {}

    // Makes t(Word::Plan) read as the word itself. The table row is found by position, with no
    // search and no bounds check, so the argument has to be a real word and not Count.
    QString operator()(Word w) const
    {
        const Words &entry = WordTable[size_t(w)];
        return QString::fromUtf8(m_language == Language::Chinese ? entry.chinese : entry.english);
    }
    // There is no default case, so a compiler that checks switches over enums can warn when an
    // outcome is added without its word. The empty text after the switch is for a value outside
    // the enum.
    QString outcome(Outcome o) const
    {
        switch (o) {
        case Outcome::Pass: return (*this)(Word::Pass);
        case Outcome::Marginal: return (*this)(Word::Marginal);
        case Outcome::Fail: return (*this)(Word::Fail);
        case Outcome::Error: return (*this)(Word::Error);
        case Outcome::Aborted: return (*this)(Word::Aborted);
        case Outcome::Skipped: return (*this)(Word::Skipped);
        }
        return {};
    }
    // Kept apart from the words for steps because they differ: a run that passed is "合格" or
    // "PASS", a step that passed is "通过" or "pass".
    QString runOutcome(RunOutcome o) const
    {
        switch (o) {
        case RunOutcome::Pass: return (*this)(Word::RunPass);
        case RunOutcome::Fail: return (*this)(Word::RunFail);
        case RunOutcome::Error: return (*this)(Word::RunError);
        case RunOutcome::Aborted: return (*this)(Word::RunAborted);
        }
        return {};
    }
    // A step's kind in the certificate's language; one the plans do not know, as written.
    QString kind(const QString &kind) const
    {
        // The name is first turned into a StepKind, as kindTitle takes only that. A kind not known
        // comes back exactly as the record has it, so the caller escapes the result.
        const auto known = kindFromName(kind);
        return known ? kindTitle(*known, m_language) : kind;
    }
    // Needed where the words are not in WordTable, as with stepTitle and measurementLabel, which
    // take the language itself.
    Language language() const { return m_language; }

private:
    Language m_language;
};

// ---------------------------------------------------------------------------------------------
// JUnit

QString measurementLine(const Measurement &m)
{
    // Uses the record's English outcome name, not the certificate's words, as the JUnit file has
    // no language to choose.
    return QStringLiteral("%1 (%2)").arg(measurementText(m), outcomeName(m.outcome));
}

// What a step's <system-out> says: its detail, then each measurement and its calibration.
QString stepOutput(const StepRecord &s)
{
    QStringList lines;
    // A marginal step counts as a pass in JUnit and gets no element of its own, so its first
    // output line says that it was close to a limit. The measurements named here appear again in
    // the full list below.
    if (s.outcome == Outcome::Marginal) {
        QStringList marginal;
        // Each marginal measurement tells how wide its band is: with marginal 1 and unit "°C" its
        // text ends in ", within 1 °C of a limit". The ending is left out where the record holds
        // no width.
        for (const Measurement &m : s.measurements)
            if (m.outcome == Outcome::Marginal)
                marginal.append(measurementText(m)
                                + (m.marginal ? QStringLiteral(", within %1 of a limit")
                                                    .arg(withUnit(numberText(*m.marginal), cleanText(m.unit)))
                                              : QString()));
        // A step can be marked marginal without a measurement that is, and then a general sentence
        // takes the place of the list.
        lines.append(marginal.isEmpty() ? QStringLiteral("marginal: within the limits, inside the marginal band")
                                        : QStringLiteral("marginal: ") + marginal.join(QStringLiteral("; ")));
    }
    if (!s.detail.isEmpty())
        lines.append(s.detail);
    for (const Measurement &m : s.measurements)
        lines.append(measurementLine(m));
    if (s.calibration)
        lines.append(calibrationText(*s.calibration) + QStringLiteral(" (%1)").arg(outcomeName(s.calibration->outcome)));
    // A step with no detail, measurement or calibration gives an empty text, and junitXml then
    // writes no system-out element for it.
    return lines.join(QLatin1Char('\n'));
}

// The message of a failed or errored step: its measurements of that outcome against their
// limits, or its calibration's, or its detail.
QString problemMessage(const StepRecord &s, Outcome o, const QString &fallback)
{
    // Looks for the most telling text first: measurements and the calibration of the wanted
    // outcome, then the step's detail, then the caller's fallback. The message is thus not empty
    // as long as the fallback is not.
    QStringList parts;
    // Only measurements with the step's own outcome are named. In an errored step, a measurement
    // that failed its limits does not appear here, but it is still listed in the step's
    // system-out.
    for (const Measurement &m : s.measurements)
        if (m.outcome == o)
            parts.append(measurementText(m));
    if (s.calibration && s.calibration->outcome == o)
        parts.append(calibrationText(*s.calibration));
    if (parts.isEmpty() && !s.detail.isEmpty())
        parts.append(s.detail);
    if (parts.isEmpty())
        parts.append(fallback);
    return parts.join(QStringLiteral("; "));
}

bool stepCarries(const Record &r, Outcome o)
{
    // Tells junitXml whether the run's outcome already shows in a step. False for a record without
    // steps.
    return std::any_of(r.steps.cbegin(), r.steps.cend(), [o](const StepRecord &s) { return s.outcome == o; });
}

// A thin layer over QXmlStreamWriter that passes free text through cleanText. The stream writer
// escapes markup by itself, so callers hand over plain text; text already put through esc() would
// be escaped twice.
class JUnitWriter
{
public:
    // The writer appends to the caller's array and does not own it, so the array has to outlive
    // this object.
    explicit JUnitWriter(QByteArray *bytes) : m_xml(bytes)
    {
        // The layout is set here explicitly, since line breaks and indents are part of the bytes
        // that have to come out the same each time.
        m_xml.setAutoFormatting(true);
        m_xml.setAutoFormattingIndent(2);
    }
    // Each start needs its end, in nested order. An attribute has to be written straight after its
    // start, before any text or child element.
    void start(const QString &name) { m_xml.writeStartElement(name); }
    void end() { m_xml.writeEndElement(); }
    void attribute(const QString &name, const QString &value) { m_xml.writeAttribute(name, cleanText(value)); }
    void attribute(const QString &name, qint64 value) { m_xml.writeAttribute(name, QString::number(value)); }
    void element(const QString &name, const QString &text) { m_xml.writeTextElement(name, cleanText(text)); }
    void property(const QString &name, const QString &value)
    {
        // After writeEmptyElement the attributes still go to that element, and the stream writer
        // closes it by itself when the next thing is written. An end() here would close the
        // enclosing "properties" instead.
        m_xml.writeEmptyElement(QStringLiteral("property"));
        attribute(QStringLiteral("name"), name);
        attribute(QStringLiteral("value"), value);
    }
    // <failure message="..."/>; the same for <error> and <skipped>.
    void problem(const QString &element, const QString &message)
    {
        // As with property, no end() follows: the element stays open for its message attribute and
        // then closes by itself.
        m_xml.writeEmptyElement(element);
        attribute(QStringLiteral("message"), message);
    }
    // Gives access to the document's start and end, which have no wrapper. Text written this way
    // would miss cleanText.
    QXmlStreamWriter &xml() { return m_xml; }

private:
    QXmlStreamWriter m_xml;
};

// ---------------------------------------------------------------------------------------------
// The certificate's HTML

QString outcomeClass(Outcome o)
{
    // The names made here have to match those in outcomeColour and styleSheet. For
    // Outcome::Marginal the result is "o-marginal".
    return QStringLiteral("o-") + outcomeName(o);
}

// Lower-casing "PASS" to "pass" makes the run's class the same as a step's, so one set of colours
// serves both.
QString runOutcomeClass(RunOutcome o)
{
    return QStringLiteral("o-") + runOutcomeName(o).toLower();
}

// Colours of the outcomes: green, amber, red, a darker red, grey; the same for the CSS classes
// and for the verdict's border.
QString outcomeColour(const QString &cls)
{
    static const std::array<std::pair<const char *, const char *>, 6> colours{{
        {"o-pass", "#1b7a34"},
        {"o-marginal", "#9a5b00"},
        {"o-fail", "#c0261d"},
        {"o-error", "#8e1b12"},
        {"o-aborted", "#5f6368"},
        {"o-skipped", "#5f6368"},
    }};
    // A class not in the table gives black, so an unknown outcome is still readable.
    for (const auto &[name, colour] : colours)
        if (cls == QLatin1String(name))
            return QString::fromLatin1(colour);
    return QStringLiteral("#000000");
}

// Builds the page's CSS with the font families of certificateFontFamilies in their order, each in
// quotes because most of the names hold blanks, and with sans-serif as the last resort.
QString styleSheet()
{
    QString families;
    for (const QString &f : certificateFontFamilies())
        families += (families.isEmpty() ? QString() : QStringLiteral(", ")) + QLatin1Char('"') + f + QLatin1Char('"');
    // The text goes through arg(), which takes a percent sign followed by a digit for a marker.
    // "100%;" is left alone because no digit follows it; a new rule has to keep to that.
    QString css = QStringLiteral(
        "@page { size: A4 portrait; margin: 14mm 15mm 14mm 15mm; }\n"
        "body { font-family: %1, sans-serif; font-size: 9.5pt; color: #111111; margin: 0; }\n"
        ".sheet { max-width: 180mm; margin: 0 auto; padding: 8mm 0; }\n"
        "@media print { .sheet { max-width: none; padding: 0; } }\n"
        "h1 { font-size: 20pt; font-weight: bold; margin: 0; }\n"
        "h2 { font-size: 11pt; font-weight: bold; margin: 16px 0 5px 0; }\n"
        ".subtitle { font-size: 10pt; color: #555555; margin: 3px 0 12px 0; }\n"
        "table { border-collapse: collapse; width: 100%; }\n"
        // A line height of their own for the cells, so that a browser sets a line of Latin text and
        // one of Chinese (from the fallback face, taller) alike: the labels stand level with their
        // values. QTextDocument ignores it; there the cells' centring does the same.
        "th, td { border: 1px solid #9aa0a6; padding: 3px 5px; text-align: left; vertical-align: middle; "
        "line-height: 1.35em; }\n"
        "th { background-color: #eef0f2; font-weight: bold; }\n"
        "td.label { background-color: #f6f7f8; color: #333333; white-space: nowrap; }\n"
        "td.hex, span.hex { font-family: \"DejaVu Sans Mono\", \"Noto Sans Mono\", Consolas, monospace; "
        "font-size: 8pt; }\n"
        "table.verdict td { padding: 8px 12px; vertical-align: middle; }\n"
        "td.verdict-word { font-size: 26pt; font-weight: bold; white-space: nowrap; }\n"
        "td.verdict-text { font-size: 10pt; }\n"
        "table.inner { margin-bottom: 4px; }\n"
        "table.inner th, table.inner td { font-size: 8pt; padding: 2px 3px; }\n"
        "td.inner-cell { padding: 3px 5px 6px 5px; background-color: #fbfbfb; }\n"
        "td.num, th.num { text-align: right; }\n"
        "div.kind { color: #5f6368; font-size: 8pt; margin: 0; }\n"
        "span.note { color: #5f6368; font-size: 7.5pt; }\n"
        "p.outputs { margin: 0; }\n"
        "p.footer { margin-top: 18px; color: #5f6368; font-size: 8pt; }\n"
        "tr, tbody.step { page-break-inside: avoid; break-inside: avoid; }\n"
        "table.unverified { margin: 0 0 10px 0; }\n"
        "td.unverified { font-size: 11pt; padding: 8px 12px; }\n").arg(families);
    // Writes one colour rule for each outcome class. An outcome added to outcomeClass needs its
    // name in this list as well, or its words come out in the page's normal colour.
    for (const char *cls : {"o-pass", "o-marginal", "o-fail", "o-error", "o-aborted", "o-skipped"})
        css += QStringLiteral(".%1 { color: %2; }\n").arg(QLatin1String(cls), outcomeColour(QLatin1String(cls)));
    return css;
}

// A table's opening tag, its borders collapsed in its own style (where QTextDocument takes it).
QString tableTag(const char *cls, int padding)
{
    // Opens the table only; the caller writes the rows and the closing tag. Width, spacing and
    // padding are attributes as well as CSS, so they hold where a renderer takes only part of the
    // style sheet.
    return QStringLiteral("<table class=\"%1\" width=\"100%\" cellspacing=\"0\" cellpadding=\"%2\" "
                          "style=\"border-collapse: collapse;\">\n")
        .arg(QLatin1String(cls))
        .arg(padding);
}

// Collects the certificate as one growing string. Nothing is escaped or checked here: a text from
// the record has to be put through esc() before it is handed in, and tags have to be closed by
// whoever opened them.
class Html
{
public:
    void raw(const QString &text) { m_text += text; }
    // A row of label and value pairs; a value is HTML already (escaped by the caller).
    void infoRow(const QString &label1, const QString &value1, const QString &label2, const QString &value2)
    {
        // The widths 17, 33, 17 and 33 add up to 100 %, so the information tables line up with one
        // another down the page. The one call of arg() with four texts leaves a "%2" inside a
        // value alone.
        m_text += QStringLiteral("<tr><td class=\"label\" width=\"17%\">%1</td><td width=\"33%\">%2</td>"
                                 "<td class=\"label\" width=\"17%\">%3</td><td width=\"33%\">%4</td></tr>\n")
                      .arg(label1, value1, label2, value2);
    }
    void wideRow(const QString &label, const QString &value, const QString &valueClass = {})
    {
        // The value spans three columns, so that this row fits beneath the four cells of infoRow
        // in the same table. It suits long values such as a SHA-256.
        m_text += QStringLiteral("<tr><td class=\"label\">%1</td><td colspan=\"3\"%2>%3</td></tr>\n")
                      .arg(label, valueClass.isEmpty() ? QString() : QStringLiteral(" class=\"%1\"").arg(valueClass),
                           value);
    }
    // The reference is good only as long as this object; certificateHtml returns a copy of the
    // string.
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// A value that may be missing: "—" then.
QString orDash(const QString &text)
{
    // Tells the reader that a value is absent, where an empty cell might look like a fault in the
    // page. It takes finished HTML, so esc() goes inside it: orDash(esc(x)).
    return text.isEmpty() ? QStringLiteral("—") : text;
}

QString optionalNumber(const std::optional<double> &v)
{
    // Empty for a missing value, so that orDash can decide how the gap is shown; a missing value
    // is not turned into 0.
    return v ? numberText(*v) : QString();
}

void measurementTable(Html &h, const QVector<Measurement> &measurements, const Texts &t)
{
    // The eight column widths (20, 9, 6, 14, 11, 19, 10 and 11) add up to 100 %. A new column has
    // to take its share from the others, and the row template below needs its cell in the same
    // place.
    h.raw(tableTag("inner", 2)
          + QStringLiteral("<thead><tr><th width=\"20%\">%1</th><th class=\"num\" width=\"9%\">%2</th>"
                           "<th width=\"6%\">%3</th><th width=\"14%\">%4</th><th class=\"num\" width=\"11%\">%5</th>"
                           "<th width=\"19%\">%6</th><th class=\"num\" width=\"10%\">%7</th><th width=\"11%\">%8</th>"
                           "</tr></thead>\n<tbody>\n")
              .arg(t(Word::Measurement), t(Word::Value), t(Word::Unit), t(Word::Limits), t(Word::ExpectedValue),
                   t(Word::MinMax), t(Word::Samples), t(Word::Outcome)));
    for (const Measurement &m : measurements) {
        // The numbers are escaped before the band's note is added, because the note brings tags of
        // its own that must stay tags.
        QString limits = esc(limitsNumbers(m, QStringLiteral(" … "), QStringLiteral("≥ "), QStringLiteral("≤ ")));
        // A band of 0 is the same as none, as in judgeValue, so no note is shown for it.
        if (m.marginal && *m.marginal > 0)
            limits += QStringLiteral("<br/><span class=\"note\">%1 ±%2</span>")
                          .arg(t(Word::MarginalBand), esc(numberText(*m.marginal)));
        // With both ends known the cell reads "4.98 … 5.02"; with one of them, that number alone;
        // with neither it stays empty and becomes a dash.
        QString range;
        if (m.minimum && m.maximum)
            range = numberText(*m.minimum) + QStringLiteral(" … ") + numberText(*m.maximum);
        else if (m.minimum || m.maximum)
            range = optionalNumber(m.minimum ? m.minimum : m.maximum);
        // Each template is filled in one pass of arg(): a "%1" in a name stays as it is.
        h.raw(QStringLiteral("<tr><td>%1</td><td class=\"num\">%2</td><td>%3</td><td>%4</td><td class=\"num\">%5</td>"
                             "<td>%6</td><td class=\"num\">%7</td><td class=\"%8\">%9</td></tr>\n")
                  .arg(esc(measurementLabel(m, t.language())), m.value ? esc(numberText(*m.value)) : t(Word::NoValue), esc(m.unit),
                       orDash(limits), orDash(esc(optionalNumber(m.expected))), orDash(esc(range)),
                       QString::number(m.samples), outcomeClass(m.outcome), t.outcome(m.outcome)));
    }
    h.raw(QStringLiteral("</tbody>\n</table>\n"));
}

void calibrationTable(Html &h, const Calibration &c, const Texts &t)
{
    // The certificate shows a dash for an error that was not measured, where calibrationText has
    // words for it. The percent sign is added only to a real number.
    const auto percent = [](const std::optional<double> &v) {
        return v ? esc(numberText(*v)) + QStringLiteral(" %") : QStringLiteral("—");
    };
    // The widths 9, 15, 16, 12, 13, 11, 10 and 14 add up to 100 %. A step holds at most one
    // calibration, so the table has a single row.
    h.raw(tableTag("inner", 2)
          + QStringLiteral("<thead><tr><th width=\"9%\">%1</th><th class=\"num\" width=\"15%\">%2</th>"
                           "<th class=\"num\" width=\"16%\">%3</th><th class=\"num\" width=\"12%\">%4</th>"
                           "<th class=\"num\" width=\"13%\">%5</th><th class=\"num\" width=\"11%\">%6</th>"
                           "<th class=\"num\" width=\"10%\">%7</th><th width=\"14%\">%8</th></tr></thead>\n<tbody>\n")
              .arg(t(Word::Output), t(Word::TrimFound), t(Word::ErrorFound), t(Word::TrimLeft), t(Word::ErrorLeft),
                   t(Word::Tolerance), t(Word::Tries), t(Word::Outcome)));
    // The output and its unit share the first cell, so the eight columns need nine markers up to
    // the outcome's class. The outcome's word would be the tenth and is added by the next call
    // instead.
    h.raw(QStringLiteral("<tr><td>out%1 (%2)</td><td class=\"num\">%3</td><td class=\"num\">%4</td>"
                         "<td class=\"num\">%5</td><td class=\"num\">%6</td><td class=\"num\">± %7 %</td>"
                         "<td class=\"num\">%8</td><td class=\"%9\">")
              .arg(QString::number(c.output), esc(c.unit), QString::number(c.trimFound), percent(c.errorFoundPercent),
                   QString::number(c.trimLeft), percent(c.errorLeftPercent), esc(numberText(c.tolerancePercent)),
                   QString::number(c.tries), outcomeClass(c.outcome)));
    h.raw(t.outcome(c.outcome) + QStringLiteral("</td></tr>\n"));
    h.raw(QStringLiteral("</tbody>\n</table>\n"));
}

// Writes a row for each step and, where the step measured or calibrated something, a second row
// holding the inner tables. Both rows sit in one tbody, so that a page break does not part them
// where they fit on a page.
void stepsTable(Html &h, const Record &r, const Texts &t)
{
    h.raw(QStringLiteral("<h2>%1</h2>\n").arg(t(Word::Steps)));
    // Without steps a sentence takes the table's place, since a header over no rows would look
    // like lost content.
    if (r.steps.isEmpty()) {
        h.raw(QStringLiteral("<p>%1</p>\n").arg(t(Word::NoSteps)));
        return;
    }
    h.raw(tableTag("steps", 3)
          + QStringLiteral("<thead><tr><th class=\"num\" width=\"7%\">%1</th><th width=\"37%\">%2</th>"
                         "<th width=\"14%\">%3</th><th width=\"42%\">%4</th></tr></thead>\n")
              .arg(t(Word::Index), t(Word::Step), t(Word::Outcome), t(Word::Detail)));
    for (const StepRecord &s : r.steps) {
        // A step's rows in a group of their own, which a browser keeps on one page where it fits
        // (rv42-certificate does the same for the PDF).
        h.raw(QStringLiteral("<tbody class=\"step\">\n"));
        // The kind in a block of its own: QTextDocument draws a block that a page break cuts on
        // both pages (clipped), and the PDF's text would hold the name twice.
        h.raw(QStringLiteral("<tr><td class=\"num\">%1</td><td>%2<div class=\"kind\">%3</div></td>"
                             "<td class=\"%4\"><b>%5</b></td><td>%6</td></tr>\n")
                  .arg(s.index)
                  .arg(esc(stepTitle(s, t.language())), esc(t.kind(s.kind)), outcomeClass(s.outcome),
                       t.outcome(s.outcome), orDash(esc(stepDetailText(s, t.language())))));
        // The second row is written only when there is something to put in it. Its empty first
        // cell and the colspan of 3 make up the outer table's four columns, so the inner tables
        // are indented under the step's name.
        if (!s.measurements.isEmpty() || s.calibration) {
            // Not empty: QTextDocument drops the top margin of what follows a table whose last
            // row has an empty cell.
            h.raw(QStringLiteral("<tr><td>&#160;</td><td class=\"inner-cell\" colspan=\"3\">\n"));
            if (!s.measurements.isEmpty())
                measurementTable(h, s.measurements, t);
            if (s.calibration)
                calibrationTable(h, *s.calibration, t);
            h.raw(QStringLiteral("</td></tr>\n"));
        }
        h.raw(QStringLiteral("</tbody>\n"));
    }
    h.raw(QStringLiteral("</table>\n"));
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::optional<Language> languageFromName(const QString &name)
{
    // Blanks around the name and the case of its letters do not matter: " ZH_CN " is compared as
    // "zh_cn". An unknown name gives nothing, not a default, so that the caller can refuse it.
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("zh") || n == QLatin1String("zh-cn") || n == QLatin1String("zh_cn")
        || n == QLatin1String("chinese"))
        return Language::Chinese;
    if (n == QLatin1String("en") || n == QLatin1String("english"))
        return Language::English;
    return std::nullopt;
}

// The one way a measured number becomes text in these outputs: about seven significant digits, no
// exponent, no zeros at the end, and a point for the decimals whatever the system's locale. A
// change here changes the bytes of reports made again from old records.
QString numberText(double value)
{
    // NaN and the infinities go first, because the logarithm below would give no digit count that
    // fits in an int.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The logarithm of 0 is minus infinity, and turning that into an int is undefined. A negative
    // zero compares equal to 0 and loses its sign here too.
    if (value == 0)
        return QStringLiteral("0");
    constexpr int Significant = 7;
    // The power of ten of the first digit: 0 for 4.95, 3 for 1234.5 and -3 for 0.00123.
    const int magnitude = int(std::floor(std::log10(std::abs(value))));
    // 4.95 gets 7 - 1 - 0 = 6 decimals, "4.950000", trimmed to "4.95" below; 0.00123 gets 9. For
    // 12345678 the sum is -1, held at 0, so large numbers keep their whole digits. The 15 bounds
    // tiny values: 1e-20 becomes zeros only and ends as "0".
    const int decimals = std::clamp(Significant - 1 - magnitude, 0, 15);
    QString text = QString::number(value, 'f', decimals);
    // Only zeros after a decimal point may go. Without this test 10000000, which is written with
    // no decimals, would shrink to "1".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // A tiny negative value such as -1e-20 rounds to "-0.000000000000000" and is trimmed to "-0",
    // which would suggest a sign that is not there.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// The English form of a measurement, used for JUnit and for the English fact texts.
// measurementWords is its counterpart in Chinese and gives the parts in the same order, so a
// change to one calls for the same change in the other.
QString measurementText(const Measurement &m, bool withName, bool withSamples)
{
    QString text = withName ? cleanText(m.name) + QStringLiteral(": ") : QString();
    text += m.value ? withUnit(numberText(*m.value), m.unit) : QStringLiteral("no value");
    // With a single sample the minimum and maximum say nothing beyond the value, so the bracket
    // needs more than one sample and both ends.
    if (withSamples && m.samples > 1 && m.minimum && m.maximum)
        text += QStringLiteral(" (%1 samples, %2..%3)").arg(m.samples).arg(numberText(*m.minimum), numberText(*m.maximum));
    if (m.expected)
        text += QStringLiteral(", expected ") + withUnit(numberText(*m.expected), m.unit);
    // The unit is added once, after the whole range: 4.95 and 5.05 with "V" give ", limits
    // 4.95..5.05 V". Missing limits are stated, so that a pass without limits can be told from one
    // within them.
    const QString limits = limitsNumbers(m, QStringLiteral(".."), QStringLiteral(">= "), QStringLiteral("<= "));
    text += limits.isEmpty() ? QStringLiteral(", no limits") : QStringLiteral(", limits ") + withUnit(limits, m.unit);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The words for a run's facts, Chinese and English side by side: the certificate's, and the
// English the record keeps and rv42ctl prints.

namespace {

// Both texts may hold arg() markers, which are numbered, so the two languages can put them in a
// different order. The caller's arguments follow the numbers, not the order in either sentence.
QString say(Language l, const char *chinese, const char *english)
{
    return QString::fromUtf8(l == Language::Chinese ? chinese : english);
}

// "exception 02 (illegal data address)", "异常 02（非法数据地址）".
QString exceptionWords(int code, Language l)
{
    // English comes from the Modbus master's own wording, so reports and the master say the same
    // thing; only the Chinese names are kept here.
    if (l == Language::English)
        return master::errorText(master::Result{master::Error::Exception, code, {}, {}, 0});
    static const std::array<std::pair<int, const char *>, 9> names{{
        {0x01, "非法功能"},
        {0x02, "非法数据地址"},
        {0x03, "非法数据值"},
        {0x04, "从站设备故障"},
        {0x05, "确认"},
        {0x06, "从站设备忙"},
        {0x08, "存储奇偶校验错误"},
        {0x0A, "网关路径不可用"},
        {0x0B, "网关目标设备无响应"},
    }};
    // Stands for a code that the table does not list; the number printed beside it still tells
    // which one came.
    QString name = QStringLiteral("未知异常");
    for (const auto &[c, text] : names)
        if (c == code)
            name = QString::fromUtf8(text);
    // The code is written in base 16 with at least two digits, in lower case: 11 gives "异常
    // 0b（网关目标设备无响应）".
    return QStringLiteral("异常 %1（%2）").arg(code, 2, 16, QLatin1Char('0')).arg(name);
}

// What became of a request, without what it was: "no answer", "无应答".
QString requestWords(const Fact &f, Language l)
{
    if (l == Language::English)
        return master::errorText(f.result());
    using E = master::Error;
    // Has no default case, so that an error added to the master's enum can be pointed out by the
    // compiler. An exception is the one error that needs more than its kind: it carries the
    // module's code.
    switch (f.error) {
    case E::None: return QStringLiteral("成功");
    case E::Timeout: return QStringLiteral("无应答");
    case E::Exception: return exceptionWords(f.exceptionCode, l);
    case E::BadReply: return QStringLiteral("应答有误");
    case E::PortGone: return QStringLiteral("端口已断开");
    case E::WriteFailed: return QStringLiteral("请求未能发出");
    case E::NotOpen: return QStringLiteral("端口未打开");
    case E::Interrupted: return QStringLiteral("已中断");
    case E::NoReplyAtUnit0: return QStringLiteral("网关不应答 0 号站的读取（未发送）");
    }
    return {};
}

// What a request was: "reading in1.range", "读取 in1.range".
QString requestWhat(const Fact &f, Language l)
{
    // An empty parameter means that the request covered several settings at once, so the words
    // speak of the settings in general.
    const bool settings = f.parameter.isEmpty();
    const QString p = f.parameter;
    switch (f.access) {
    case Fact::Access::Read:
        return settings ? say(l, "读取设置", "reading the settings") : say(l, "读取 %1", "reading %1").arg(p);
    case Fact::Access::Write:
        return settings ? say(l, "写入设置", "writing the settings") : say(l, "写入 %1", "writing %1").arg(p);
    case Fact::Access::ReadBack:
        return settings ? say(l, "写入设置后读回", "writing the settings") : say(l, "写入 %1 后读回", "writing %1").arg(p);
    }
    return {};
}

// "12 (0.03 %), 9 (-0.01 %)": the trims tried and their error.
QString trailWords(const Fact &f, Language l)
{
    // Keeps the order in which the trims were tried. The separator follows the language, as
    // Chinese uses a full-width comma.
    QStringList tried;
    for (const auto &[trim, error] : f.trail)
        tried.append(QStringLiteral("%1 (%2 %)").arg(trim).arg(numberText(error)));
    return tried.join(say(l, "，", ", "));
}

// Unlike optionalNumber it gives a dash for a missing value, because here the result stands in the
// middle of a sentence, where a gap would not be noticed.
QString optionalText(const std::optional<double> &v) { return v ? numberText(*v) : QStringLiteral("—"); }

// A measurement against its limits, as measurementText says it, in either language.
QString measurementWords(const Measurement &m, bool withName, bool withSamples, Language l)
{
    // English is handed to measurementText, so that the sentence has a single source in that
    // language.
    if (l == Language::English)
        return measurementText(m, withName, withSamples);
    const QString unit = m.unit;
    QString text = withName ? measurementLabel(m, l) + QStringLiteral("：") : QString();
    text += m.value ? withUnit(numberText(*m.value), unit) : QStringLiteral("无读数");
    if (withSamples && m.samples > 1 && m.minimum && m.maximum)
        text += QStringLiteral("（%1 个样本，%2..%3）").arg(m.samples).arg(numberText(*m.minimum), numberText(*m.maximum));
    if (m.expected)
        text += QStringLiteral("，期望 ") + withUnit(numberText(*m.expected), unit);
    const QString limits = limitsNumbers(m, QStringLiteral(".."), QStringLiteral(">= "), QStringLiteral("<= "));
    text += limits.isEmpty() ? QStringLiteral("，无限值") : QStringLiteral("，限值 ") + withUnit(limits, unit);
    return text;
}

} // namespace

QString measurementLabel(const Measurement &m, Language language)
{
    // A measurement whose name was recorded as parts can be worded in either language; otherwise
    // the stored name is used as it is. The text is neither cleaned nor escaped here.
    return m.what.kind == MeasurementName::Kind::None ? m.name : measurementNameText(m.what, language);
}

QString kindTitle(StepKind kind, Language l)
{
    // The English words are the kinds' names as the record writes them, so they suit both the
    // English certificate and the plain listing. A new kind needs its case here, or its title
    // comes out empty.
    switch (kind) {
    case StepKind::Prompt: return say(l, "提示", "prompt");
    case StepKind::Identify: return say(l, "识别", "identify");
    case StepKind::Configure: return say(l, "配置", "configure");
    case StepKind::Set: return say(l, "设定", "set");
    case StepKind::Measure: return say(l, "测量", "measure");
    case StepKind::Loop: return say(l, "回路检查", "loop");
    case StepKind::Meter: return say(l, "仪表", "meter");
    case StepKind::CalibrateOutput: return say(l, "输出校准", "calibrate-output");
    case StepKind::Restore: return say(l, "恢复", "restore");
    }
    return {};
}

// Builds a step's title from its parts where the plan gave none. Output 1 and input 2 of a loop
// step give "out1 to in2". Kinds that have nothing more to tell leave the switch and get the plain
// title of their kind.
QString stepTitleText(const StepTitle &t, Language l)
{
    switch (t.kind) {
    case StepKind::Measure: return t.parameter;
    case StepKind::Loop: return say(l, "out%1 → in%2", "out%1 to in%2").arg(t.output).arg(t.input);
    case StepKind::Meter: return say(l, "out%1 仪表测量", "out%1 on the meter").arg(t.output);
    case StepKind::CalibrateOutput: return say(l, "out%1 满量程", "out%1 full scale").arg(t.output);
    case StepKind::Configure: return t.file;
    // A restore step without a file goes back to the values found before the test, and the title
    // says so; with a file, the file's name is the title.
    case StepKind::Restore: return t.file.isEmpty() ? say(l, "恢复原值", "as found") : t.file;
    case StepKind::Prompt:
    case StepKind::Identify:
    case StepKind::Set: break;
    }
    return kindTitle(t.kind, l);
}

QString measurementNameText(const MeasurementName &n, Language l)
{
    using K = MeasurementName::Kind;
    const QString unit = n.unit;
    switch (n.kind) {
    case K::None: return {};
    case K::Parameter: return n.parameter;
    case K::Identity: return say(l, "标识号", "identity");
    case K::LoopPoint:
        // Where the plan gives its points in percent, the label adds the signal they stand for:
        // input 1, point 50, signal 5 and unit "V" give "in1 at 50 % (5 V)". A missing signal
        // shows as a dash.
        if (n.percent)
            return say(l, "in%1 于 %2 %（%3 %4）", "in%1 at %2 % (%3 %4)")
                .arg(QString::number(n.input), numberText(n.point), optionalText(n.signal), unit);
        return say(l, "in%1 于 %2 %3", "in%1 at %2 %3").arg(QString::number(n.input), numberText(n.point), unit);
    case K::MeterReading:
        // With a known set value the label tells at which point the meter was read, which keeps
        // several readings of one output apart. Without one only the output is named.
        if (n.setTo)
            return say(l, "out%1 于 %2 %3（仪表）", "out%1 at %2 %3 (meter)")
                .arg(QString::number(n.output), numberText(*n.setTo), unit);
        return say(l, "out%1（仪表）", "out%1 (meter)").arg(n.output);
    case K::ErrorAsLeft: return say(l, "out%1 校准后满量程误差", "out%1 full-scale error as left").arg(n.output);
    }
    return {};
}

// Words a fact in either language. The fact may point by index at one of the step's measurements,
// so the step's own list has to be passed along; with another list the sentence would quote the
// wrong numbers.
QString factText(const Fact &f, Language l, const QVector<Measurement> &measurements)
{
    using K = Fact::Kind;
    // The index may come from a record file and is not taken on trust: outside the list the result
    // is null, and the callers then leave the measurement out. The pointer leads into the caller's
    // list and is used within this call only.
    const auto measurement = [&](int index) -> const Measurement * {
        return index >= 0 && index < measurements.size() ? &measurements[index] : nullptr;
    };
    switch (f.kind) {
    case K::None: return {};
    case K::Stopped: return say(l, "已停止", "stopped");
    case K::NotReached: return say(l, "未执行：测试已停止", "not reached: stopped");
    case K::Confirmed: return say(l, "已确认", "confirmed");
    case K::OperatorStopped: return say(l, "操作员在提示处停止：%1", "the operator stopped at: %1").arg(f.text);
    case K::OperatorUnanswered:
        // The fact's text is in English only, so the Chinese certificate gets a general sentence
        // instead of a foreign one. MeterFailed below is treated the same way.
        return l == Language::English ? f.text : QStringLiteral("提示未得到操作员的回答");
    case K::RequestFailed:
        // Joins what was asked to what came of it. A write of in1.range that timed out gives "写入
        // in1.range" and "无应答", and so "写入 in1.range 失败：无应答".
        return say(l, "%1 失败：%2", "%1: %2").arg(requestWhat(f, l), requestWords(f, l));
    // English takes the fact's ready sentence, while the Chinese is put together from the written
    // value and the one read back.
    case K::SettingHeld:
        if (l == Language::English)
            return QStringLiteral("%1: %2").arg(f.parameter, f.text);
        return QStringLiteral("%1 写入 %2，读回为 %3").arg(f.parameter, f.written, f.held);
    case K::MeterMissing: return say(l, "测试方案需要参考仪表，但未给出仪表", "the plan reads a meter and none was given");
    case K::MeterFailed: return l == Language::English ? f.text : QStringLiteral("参考仪表未给出读数");
    case K::Identity: {
        const QString id = f.identity ? QString::number(*f.identity) : QStringLiteral("—");
        return f.asExpected ? say(l, "标识号 %1，与应有的一致", "identity %1, as expected").arg(id)
                            : say(l, "标识号 %1", "identity %1").arg(id);
    }
    case K::IdentityMismatch:
        return say(l, "模块标识号为 %1，不是应有的 %2；未写入任何数据",
                   "the module's identity is %1, not the %2 expected; nothing was written")
            .arg(f.identity ? QString::number(*f.identity) : QStringLiteral("—"), f.expected);
    case K::SettingsWritten:
        // The second number is printed as the settings left unchanged, not as a sum: count 3 and
        // total 5 read "3 written and read back, 5 unchanged".
        return (f.asFound ? say(l, "已恢复为测试前的值：", "put back as found: ") : QString())
               + say(l, "写入并读回 %1 项，%2 项未变", "%1 written and read back, %2 unchanged").arg(f.count).arg(f.total);
    case K::NothingToPutBack: return say(l, "无需恢复", "nothing to put back");
    case K::Measured:
        // The name is left out because the step's title already says what was measured; the
        // samples are included. An index outside the list leaves the bare word.
        if (const Measurement *m = measurement(f.index))
            return measurementWords(*m, false, true, l);
        return say(l, "已测量", "measured");
    case K::ReadingsFailed:
        return say(l, "%2 次读数中有 %1 次失败（错误）", "%1 of %2 readings failed (错误)").arg(f.count).arg(f.total);
    case K::RangeNotAnalog:
        return say(l, "in%1.range 的代码为 %2，不是模块的模拟量量程", "in%1.range holds code %2, which is no analog range the module lists")
            .arg(f.input)
            .arg(f.code);
    case K::RangeUnitMismatch:
        return say(l, "in%1 的量程为 %2（%3），而测试点以 %4 给出", "in%1's range is %2, a %3; the points are in %4")
            .arg(QString::number(f.input), f.name,
                 f.milliamps ? say(l, "电流", "current") : say(l, "电压", "voltage"), f.unit);
    // One call of arg() fills all six markers, so a "%" in the range's name does no harm. The
    // measurement added at the end carries its name, since a loop step can have several, and
    // leaves out its samples.
    case K::LoopPoints: {
        QString text = say(l, "%2 个测试点中有 %1 个在期望读数 ±%3 以内（%4，%5..%6）",
                           "%1 of %2 points within ±%3 of the expected reading (%4, %5..%6)")
                           .arg(QString::number(f.count), QString::number(f.total), optionalText(f.tolerance),
                                f.name, optionalText(f.low), optionalText(f.high));
        if (const Measurement *m = measurement(f.index))
            text += say(l, "；", "; ") + measurementWords(*m, true, false, l);
        return text;
    }
    // The Chinese sentence begins with the error and the English one with the tolerance. The
    // marker numbers sort this out, so the arguments keep one order: tolerance, error, trim.
    case K::CalibratedAsFound:
        return say(l, "校准前误差 %2 %（微调 %3），已在 ±%1 % 以内：保持不变",
                   "within ±%1 % as found (%2 % at trim %3): left as it was")
            .arg(optionalText(f.tolerance), optionalText(f.errorFound), QString::number(f.trimFound));
    case K::Calibrated:
        return say(l, "校准前 %1 %（微调 %2），校准后 %3 %（微调 %4）（试过的微调：%5）",
                   "as found %1 % at trim %2, as left %3 % at trim %4 (trims tried: %5)")
            .arg(optionalText(f.errorFound), QString::number(f.trimFound), optionalText(f.errorLeft),
                 QString::number(f.trimLeft), trailWords(f, l));
    // Here errorLeft and trimLeft hold the best of the trims tried, while trimFound and errorFound
    // describe what the module still has. Swapping the two pairs would certify a trim that is not
    // in place.
    case K::NotCalibrated:
        return say(l, "未能达到 ±%1 % 以内（试过的微调：%2；最好为 %3 %，微调 %4）；微调保持校准前的值（%5，%6 %）",
                   "did not come within ±%1 % (trims tried: %2; best %3 % at trim %4); the trim is left as found (%5, %6 %)")
            .arg(optionalText(f.tolerance), trailWords(f, l), optionalText(f.errorLeft), QString::number(f.trimLeft),
                 QString::number(f.trimFound), optionalText(f.errorFound));
    case K::RunStopped: return say(l, "操作员停止了测试", "stopped by the operator");
    case K::NotPutBack: return say(l, "测试改动的设置未能全部恢复", "not every setting was put back as found");
    // putBackErrorText handles this kind in a case of its own. Were that case removed, its default
    // would call factText again, and the two would call each other without end.
    case K::PortNotReopened: return putBackErrorText(f, l);
    }
    return {};
}

// Gives the reason alone, without naming the setting, because putBackText lists the settings in
// front of a reason they share. Kinds it does not treat specially go to factText.
QString putBackErrorText(const Fact &f, Language l)
{
    switch (f.kind) {
    case Fact::Kind::RequestFailed:
        // A failed read-back is told apart from a failed write: the value was sent, but the module
        // was not seen to hold it.
        if (f.access == Fact::Access::ReadBack)
            return say(l, "写入后读回失败：", "written, read-back: ") + requestWords(f, l);
        return requestWords(f, l);
    case Fact::Kind::SettingHeld:
        return l == Language::English ? f.text
                                      : QStringLiteral("写入 %1，读回为 %2").arg(f.written, f.held);
    case Fact::Kind::PortNotReopened:
        return say(l, "端口已断开，未能重新打开", "the port went away and could not be opened again");
    default: return factText(f, l);
    }
}

QString stepDetailText(const StepRecord &s, Language language)
{
    // A record from before facts, or one whose fact says nothing: its words as written.
    if (s.fact.isNone())
        return s.detail;
    // Without its measurement factText could only say "measured", so a fact whose index leads
    // nowhere gives way to the stored detail, which says more.
    if ((s.fact.kind == Fact::Kind::Measured && (s.fact.index < 0 || s.fact.index >= s.measurements.size())))
        return s.detail;
    return factText(s.fact, language, s.measurements);
}

QString stepTitle(const StepRecord &s, Language language)
{
    // A title made of parts can be worded in either language. A name the plan gave itself is shown
    // unchanged, in whatever language the plan uses.
    return s.title ? stepTitleText(*s.title, language) : s.name;
}

QString putBackText(const Record &r, Language l)
{
    if (r.putBack.isEmpty())
        return r.outputsNote;
    // Those not put back by their reason, in the order they were written in.
    QStringList reasons, back;
    // A QMap sorts by its key, so on its own it would list the reasons alphabetically; the
    // separate list keeps the order in which they first came up.
    QMap<QString, QStringList> notBack;
    for (const PutBack &b : r.putBack) {
        if (b.done) {
            back.append(b.parameter);
            continue;
        }
        // A record from before facts has its reasons in words only: its note as written.
        if (b.why.isNone())
            return r.outputsNote;
        // The wording itself is the key: two facts that read the same in this language fall into
        // one group.
        const QString why = putBackErrorText(b.why, l);
        if (!notBack.contains(why))
            reasons.append(why);
        notBack[why].append(b.parameter);
    }
    const QString comma = say(l, "、", ", ");
    // No reason collected means that each entry was done, so the sentence lists the settings that
    // were restored.
    if (reasons.isEmpty())
        return say(l, "已恢复为测试前的值：", "put back as found: ") + back.join(comma);
    QStringList groups;
    // as_const keeps the loop from detaching the shared list. The settings and the reason go in by
    // one call of arg(), so neither can disturb the other's marker.
    for (const QString &why : std::as_const(reasons))
        groups.append(say(l, "%1（%2）", "%1 (%2)").arg(notBack.value(why).join(comma), why));
    return say(l, "未恢复：", "not put back: ") + groups.join(say(l, "；", "; "))
           + (back.isEmpty() ? QString() : say(l, "。已恢复：", ". Put back: ") + back.join(comma));
}

// Looks for the run's reason in a fixed order: the step that caused it, then settings not put
// back, then another fact, and last the details as stored.
QString runDetailsText(const Record &r, Language l)
{
    if (r.reasonStep > 0) {
        // The step is found by its own index field, not by its place in the list. If no step has
        // that number, the stored English details are used.
        for (const StepRecord &s : r.steps)
            if (s.index == r.reasonStep)
                return say(l, "第 %1 步（%2）：%3", "step %1 (%2): %3")
                    .arg(QString::number(s.index), stepTitle(s, l), stepDetailText(s, l));
        return r.details;
    }
    // The plain fact says only that something was not restored; putBackText names the settings and
    // the reasons.
    if (r.reason.kind == Fact::Kind::NotPutBack)
        return putBackText(r, l);
    if (r.reason.isNone())
        return r.details;
    return factText(r.reason, l);
}

QString stepLine(const StepRecord &step)
{
    // A step the plan did not name is named by its kind alone.
    const QString what = step.name == step.kind ? step.kind : QStringLiteral("%1 %2").arg(step.kind, step.name);
    // For the listing in a terminal, so in English whatever the certificate's language. A step 3
    // of kind "prompt" whose name is also "prompt", confirmed and passed, reads "3 prompt:
    // confirmed: pass".
    return QStringLiteral("%1 %2: %3: %4").arg(step.index).arg(what, stepDetailText(step, Language::English), outcomeName(step.outcome));
}

// The order is the order of preference, and styleSheet writes it into the CSS unchanged. A
// character the first face lacks is taken from a later one, which is how the Chinese text gets its
// glyphs.
QStringList certificateFontFamilies()
{
    // Latin letters and digits from a Latin face: a CJK face shapes digits after letters into
    // glyphs of its own, which the PDF's text layer cannot name (copying "RV42" would give "RV").
    return {QStringLiteral("Liberation Sans"),  QStringLiteral("Arial"),
            QStringLiteral("Helvetica"),        QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Source Han Sans SC"), QStringLiteral("Microsoft YaHei"),
            QStringLiteral("PingFang SC"),      QStringLiteral("WenQuanYi Micro Hei"),
            QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("SimSun"),
            QStringLiteral("DejaVu Sans")};
}

QByteArray junitXml(const Record &r, IndexCheck::Verdict index)
{
    // JUnit states these totals in the opening tags, so they are counted before anything is
    // written, and they have to agree with the elements written for the steps further down.
    int failures = 0, errors = 0, skipped = 0;
    for (const StepRecord &s : r.steps) {
        failures += s.outcome == Outcome::Fail;
        errors += s.outcome == Outcome::Error;
        // An aborted step counts as skipped, because the switch below gives it a "skipped"
        // element. Pass and marginal go into none of the three counts.
        skipped += s.outcome == Outcome::Skipped || s.outcome == Outcome::Aborted;
    }
    // A run's outcome that no step carries gets a case of its own. An aborted run always does,
    // as an error: its aborted step is skipped, and a run that was not carried out to its end
    // must not show as passed.
    std::optional<Outcome> runCase;
    // A FAIL run with a failed step sets nothing here, while a FAIL run whose steps all passed
    // gets the extra case; otherwise a reader that looks at test cases only would see no failure
    // at all.
    if (r.outcome == RunOutcome::Fail && !stepCarries(r, Outcome::Fail))
        runCase = Outcome::Fail;
    else if (r.outcome == RunOutcome::Error && !stepCarries(r, Outcome::Error))
        runCase = Outcome::Error;
    else if (r.outcome == RunOutcome::Aborted)
        runCase = Outcome::Aborted;
    if (runCase) {
        // Only a failure counts as one; an error and an abort both count as errors, matching the
        // element written for the extra case. For steps pass, pass and aborted in an aborted run
        // the totals are 4 tests, 0 failures, 1 error and 1 skipped.
        failures += *runCase == Outcome::Fail;
        errors += *runCase != Outcome::Fail;
    }
    const qint64 tests = r.steps.size() + (runCase ? 1 : 0);
    const QString time = secondsText(runDurationMs(r));

    QByteArray bytes;
    JUnitWriter w(&bytes);
    w.xml().writeStartDocument();
    w.start(QStringLiteral("testsuites"));
    w.attribute(QStringLiteral("name"), r.planName);
    // The outer element holds a single suite, so both carry the same totals and time.
    w.attribute(QStringLiteral("tests"), tests);
    w.attribute(QStringLiteral("failures"), failures);
    w.attribute(QStringLiteral("errors"), errors);
    w.attribute(QStringLiteral("skipped"), skipped);
    w.attribute(QStringLiteral("time"), time);

    w.start(QStringLiteral("testsuite"));
    w.attribute(QStringLiteral("name"), r.planName);
    w.attribute(QStringLiteral("tests"), tests);
    w.attribute(QStringLiteral("failures"), failures);
    w.attribute(QStringLiteral("errors"), errors);
    w.attribute(QStringLiteral("skipped"), skipped);
    // JUnit's timestamp has no zone: it is UTC here, as the properties' start and end say.
    if (r.start.isValid())
        w.attribute(QStringLiteral("timestamp"), utcText(r.start, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    w.attribute(QStringLiteral("time"), time);
    // The test station takes the place of JUnit's host name; the attribute is left out when the
    // record names no station.
    if (!r.station.isEmpty())
        w.attribute(QStringLiteral("hostname"), r.station);

    w.start(QStringLiteral("properties"));
    // The quotes make T and Z literal letters in Qt's format. The Z is true because utcText
    // converts to UTC first.
    const QString iso = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'");
    // An array and not a map, so that the order in the file is the order written here. Empty
    // values are written too, which lets a reader tell "not known" from a property that does not
    // exist.
    const std::pair<const char *, QString> properties[] = {
        {"plan.revision", r.planRevision},
        {"plan.sha256", r.planSha256},
        {"plan.file", r.planFile},
        {"module.identity", r.identity ? QString::number(*r.identity) : QString()},
        {"module.expected-identity", r.expectedIdentity},
        {"module.address", QString::number(r.address)},
        {"module.port", r.port},
        {"module.device", r.device},
        {"module.baud", QString::number(r.baud)},
        {"operator", r.operatorName},
        {"station", r.station},
        {"software", r.software},
        {"meter.kind", r.meterKind},
        {"meter.address", r.meterAddress},
        {"meter.identity", r.meterIdentity},
        {"start", utcText(r.start, iso)},
        {"end", utcText(r.end, iso)},
        {"outcome", runOutcomeName(r.outcome)},
        {"details", r.details},
        {"outputs.restored", r.outputsRestored ? QStringLiteral("true") : QStringLiteral("false")},
        {"outputs.note", r.outputsNote},
    };
    for (const auto &[name, value] : properties)
        w.property(QLatin1String(name), value);
    // Written only for a record its index does not confirm, so that a report made from such a
    // record says so itself, wherever it is copied. A record that matches has no such property.
    if (index != IndexCheck::Verdict::Matches)
        w.property(QStringLiteral("record.unverified"),
                   index == IndexCheck::Verdict::Differs
                       ? QStringLiteral("the record's sha256 is not the one its index %1 holds").arg(IndexFileName)
                       : QStringLiteral("the record is not listed in its index %1").arg(IndexFileName));
    w.end();

    for (const StepRecord &s : r.steps) {
        w.start(QStringLiteral("testcase"));
        w.attribute(QStringLiteral("name"), stepLabel(s));
        w.attribute(QStringLiteral("classname"), r.planName);
        w.attribute(QStringLiteral("time"), secondsText(s.durationMs));
        switch (s.outcome) {
        case Outcome::Fail:
            // The element's kind and the outcome passed to problemMessage go together: the message
            // quotes those measurements that have the step's own outcome.
            w.problem(QStringLiteral("failure"), problemMessage(s, Outcome::Fail, QStringLiteral("failed")));
            break;
        case Outcome::Error:
            w.problem(QStringLiteral("error"),
                      problemMessage(s, Outcome::Error, QStringLiteral("could not be carried out")));
            break;
        // Shown as skipped although it was begun; the error that keeps the whole run from looking
        // passed comes from the extra case after the steps.
        case Outcome::Aborted:
            w.problem(QStringLiteral("skipped"),
                      s.detail.isEmpty() ? QStringLiteral("aborted by the operator")
                                         : QStringLiteral("aborted by the operator: ") + s.detail);
            break;
        case Outcome::Skipped:
            w.problem(QStringLiteral("skipped"),
                      s.detail.isEmpty() ? QStringLiteral("not reached") : QStringLiteral("not reached: ") + s.detail);
            break;
        case Outcome::Pass:
        case Outcome::Marginal:
            break;
        }
        // Asked for each step whatever its outcome, so a passed step keeps its measured values
        // too. The element comes after a failure or error within the test case.
        if (const QString out = stepOutput(s); !out.isEmpty())
            w.element(QStringLiteral("system-out"), out);
        w.end();
    }
    if (runCase) {
        w.start(QStringLiteral("testcase"));
        w.attribute(QStringLiteral("name"), QStringLiteral("run"));
        w.attribute(QStringLiteral("classname"), r.planName);
        // The extra case took no time of its own; giving it the run's length would count the
        // steps' time twice for a reader that adds up the cases.
        w.attribute(QStringLiteral("time"), secondsText(0));
        // Details that are empty would leave the message blank, so the outcome's name stands in:
        // "the run ended FAIL".
        QString message = r.details.isEmpty() ? QStringLiteral("the run ended %1").arg(runOutcomeName(r.outcome))
                                              : r.details;
        if (*runCase == Outcome::Aborted && !r.details.isEmpty())
            message = QStringLiteral("aborted: ") + r.details;
        w.problem(*runCase == Outcome::Fail ? QStringLiteral("failure") : QStringLiteral("error"), message);
        // Settings left changed are told here in the record's own words. Without an extra case
        // they still show in the properties "outputs.restored" and "outputs.note".
        if (!r.outputsRestored)
            w.element(QStringLiteral("system-out"),
                      QStringLiteral("outputs not all put back: ") + orDash(r.outputsNote));
        w.end();
    }
    w.end(); // testsuite
    w.end(); // testsuites
    // Closes the document after both suites have been ended above, innermost first.
    w.xml().writeEndDocument();
    return bytes;
}

QString certificateTitle(const Record &r, Language language)
{
    const Texts t(language);
    // Serves as the HTML page's title: "Test certificate 2571", or "not read" in place of the
    // number when the module never gave its identity. It is plain text, so certificateHtml escapes
    // it.
    return QStringLiteral("%1 %2").arg(t(Word::Title), r.identity ? QString::number(*r.identity) : t(Word::NotRead));
}

QString certificatePageHeading(const Record &r, Language language)
{
    const Texts t(language);
    // Plain text for a page's heading, so the names are cleaned but not escaped. A plan without a
    // name shows as a dash; a revision follows in brackets where there is one.
    QString plan = cleanText(r.planName.isEmpty() ? QStringLiteral("—") : r.planName);
    if (!r.planRevision.isEmpty())
        plan += QStringLiteral(" (%1 %2)").arg(t(Word::Revision), cleanText(r.planRevision));
    return QStringLiteral("%1 %2 · %3 %4")
        .arg(t(Word::Module), r.identity ? QString::number(*r.identity) : t(Word::NotRead), t(Word::Plan), plan);
}

QString certificatePageNumber(int page, int pages, Language language)
{
    // The words hold two markers, filled in turn: page 2 of 5 gives "Page 2 of 5" or "第 2 页，共 5
    // 页".
    return Texts(language)(Word::PageOf).arg(page).arg(pages);
}

// Puts the certificate together from top to bottom: a warning where the index does not match, the
// verdict, the tables on module, plan and run, the steps, the outputs and the source's name. Texts
// from the record go through esc() on their way in.
QString certificateHtml(const Record &r, Language language, IndexCheck::Verdict index)
{
    const Texts t(language);
    const QString time = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    Html h;
    // The style sheet is one of three arguments of a single arg() call, so the percent signs in
    // its CSS are not searched for markers.
    h.raw(QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\">\n<head>\n<meta charset=\"utf-8\">\n<title>%2</title>\n"
                         "<style>\n%3</style>\n</head>\n<body>\n<div class=\"sheet\">\n")
              .arg(language == Language::Chinese ? QStringLiteral("zh-CN") : QStringLiteral("en"),
                   esc(certificateTitle(r, language)), styleSheet()));
    h.raw(QStringLiteral("<h1>%1</h1>\n<p class=\"subtitle\">%2</p>\n").arg(t(Word::Title), t(Word::Subtitle)));
    // A record that its index does not vouch for, said before anything it holds.
    if (index != IndexCheck::Verdict::Matches)
        h.raw(tableTag("unverified", 8)
              + QStringLiteral("<tr><td class=\"unverified o-fail\" style=\"border: 2px solid %1;\"><b>%2</b><br/>%3</td>"
                               "</tr>\n</table>\n")
                    .arg(outcomeColour(QStringLiteral("o-fail")), t(Word::Unverified),
                         t(index == IndexCheck::Verdict::Differs ? Word::IndexDiffers : Word::IndexNotListed)
                             .arg(IndexFileName)));

    // The verdict, large, in its colour.
    const QString cls = runOutcomeClass(r.outcome);
    // Already HTML, as it holds line breaks, so each piece taken from the record is escaped here
    // and the whole is put into the page unescaped. The identity is a number and needs no
    // escaping.
    QString verdictText = QStringLiteral("%1: %2<br/>%3: %4")
                              .arg(t(Word::Module),
                                   r.identity ? QString::number(*r.identity) : t(Word::NotRead),
                                   t(Word::Plan), esc(r.planName));
    // runDetailsText gives plain text in the certificate's language where the record has facts. It
    // is empty for a run that has nothing to explain, and the line is then left out.
    if (const QString reason = runDetailsText(r, language); !reason.isEmpty())
        verdictText += QStringLiteral("<br/>%1: %2").arg(t(Word::Reason), esc(reason));
    // Every step that failed, and every one in error, not only the first that the details name.
    for (const auto &[outcome, word] : {std::pair{Outcome::Fail, Word::FailedSteps}, std::pair{Outcome::Error, Word::ErrorSteps}}) {
        QStringList named;
        for (const StepRecord &s : r.steps)
            if (s.outcome == outcome)
                named.append(QStringLiteral("%1 %2").arg(s.index).arg(esc(stepTitle(s, language))));
        // A heading appears only when a step belongs under it, so a passed run shows neither list.
        if (!named.isEmpty())
            verdictText += QStringLiteral("<br/>%1: <span class=\"%2\">%3</span>")
                               .arg(t(word), outcomeClass(outcome), named.join(QStringLiteral("; ")));
    }
    // The first marker, the colour, stands twice in the template, and arg() fills both places, so
    // the two cells get the same border.
    h.raw(tableTag("verdict", 8)
          + QStringLiteral("<tr><td class=\"verdict-word %2\" width=\"30%\" style=\"border: 2px solid %1;\">%3</td>"
                           "<td class=\"verdict-text\" style=\"border: 2px solid %1;\">%4</td></tr>\n</table>\n")
                .arg(outcomeColour(cls), cls, t.runOutcome(r.outcome), verdictText));

    // The module, the plan, the run and the meter.
    h.raw(QStringLiteral("<h2>%1</h2>\n").arg(t(Word::Module)) + tableTag("info", 3));
    // The expected identity stands beside the one read, so a mismatch can be seen in the
    // certificate itself, not only in the reason for the failure.
    QString identity = r.identity ? QString::number(*r.identity) : t(Word::NotRead);
    if (!r.expectedIdentity.isEmpty())
        identity += QStringLiteral(" (%1 %2)").arg(t(Word::Expected), esc(r.expectedIdentity));
    QString port = esc(r.port);
    // The device is added only when it tells more than the port's own name; otherwise the cell
    // would say the same thing twice.
    if (!r.device.isEmpty() && r.device != r.port)
        port += QStringLiteral(" (%1)").arg(esc(r.device));
    h.infoRow(t(Word::Identity), identity, t(Word::Address), QString::number(r.address));
    h.infoRow(t(Word::Port), orDash(port), t(Word::Rate), QStringLiteral("%1 bit/s").arg(r.baud));
    h.raw(QStringLiteral("</table>\n"));

    h.raw(QStringLiteral("<h2>%1</h2>\n").arg(t(Word::Plan)) + tableTag("info", 3));
    h.infoRow(t(Word::Plan), orDash(esc(r.planName)), t(Word::Revision), orDash(esc(r.planRevision)));
    h.wideRow(t(Word::PlanFile), orDash(esc(r.planFile)));
    // The class "hex" selects a small fixed-width face, which makes the 64 digits easier to
    // compare by eye.
    h.wideRow(t(Word::PlanSha), orDash(esc(r.planSha256)), QStringLiteral("hex"));
    h.raw(QStringLiteral("</table>\n"));

    h.raw(QStringLiteral("<h2>%1</h2>\n").arg(t(Word::Run)) + tableTag("info", 3));
    h.infoRow(t(Word::Operator), orDash(esc(r.operatorName)), t(Word::Station), orDash(esc(r.station)));
    h.infoRow(t(Word::Start), orDash(utcText(r.start, time)), t(Word::End), orDash(utcText(r.end, time)));
    h.infoRow(t(Word::Software), orDash(esc(r.software)), t(Word::Duration), clockText(runDurationMs(r)));
    // "None" needs all three meter fields to be empty. If one is filled in, a meter was involved,
    // and the fields that are missing show as dashes.
    if (r.meterKind.isEmpty() && r.meterAddress.isEmpty() && r.meterIdentity.isEmpty()) {
        h.wideRow(t(Word::Meter), t(Word::NoMeter));
    } else {
        h.infoRow(t(Word::Meter), orDash(esc(r.meterKind)), t(Word::MeterAddress), orDash(esc(r.meterAddress)));
        h.wideRow(t(Word::MeterIdentity), orDash(esc(r.meterIdentity)));
    }
    h.raw(QStringLiteral("</table>\n"));

    stepsTable(h, r, t);

    // Whether the outputs were put back.
    const QString outputs = r.outputsRestored ? t(Word::OutputsRestored) : t(Word::OutputsNotRestored);
    // The sentence above gives the state in general; this adds the settings concerned, and why
    // some were not restored, where the record knows.
    const QString note = putBackText(r, language);
    h.raw(QStringLiteral("<h2>%1</h2>\n<p class=\"outputs\"><span class=\"%2\">%3</span>%4</p>\n")
              .arg(t(Word::Outputs), r.outputsRestored ? QStringLiteral("o-pass") : QStringLiteral("o-fail"), outputs,
                   note.isEmpty() ? QString() : QStringLiteral(" ") + esc(note)));
    // The name is worked out from the record's identity and start time, not taken from the path it
    // was read from, so a renamed copy of the record gives the same certificate.
    h.raw(QStringLiteral("<p class=\"footer\">%1</p>\n")
              .arg(t(Word::MadeFrom).arg(esc(recordBaseName(r) + QStringLiteral(".json")))));
    h.raw(QStringLiteral("</div>\n</body>\n</html>\n"));
    return h.text();
}

// Reads and parses one record file. The error pointer has to be valid, as it is written to without
// a test; bytes may be null when the caller does not need them.
std::optional<Record> readRecord(const QString &path, QString *error, QByteArray *bytes)
{
    config::ReadFailure failure;
    const auto read = config::readWhole(path, config::FileKind::Record, &failure);
    if (!read) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, failure.reason);
        return std::nullopt;
    }
    QString why;
    // fromJson also refuses a record whose outcomes contradict its own values, so what comes back
    // here has passed that check, though not yet the one against the index.
    auto record = fromJson(*read, &why);
    // The bytes are handed out only with a record that could be read, so after a failure the
    // caller's array is as it was.
    if (!record)
        *error = QStringLiteral("%1: %2").arg(path, why);
    else if (bytes)
        *bytes = *read;
    return record;
}

std::optional<RecordFile> readRecordFile(const QString &path, bool unverified, QString *error)
{
    QByteArray bytes;
    // The bytes come from the same read as the record. Reading the file a second time for its
    // sha256 could check other content than was parsed.
    auto record = readRecord(path, error, &bytes);
    if (!record)
        return std::nullopt;
    RecordFile file{*record, checkIndex(path, bytes)};
    // By default a record that its index does not confirm is refused, with the index check's own
    // message. With unverified set it is let through, but its verdict stays in the result, so that
    // the outputs can carry the warning.
    if (file.index.verdict != IndexCheck::Verdict::Matches && !unverified) {
        *error = file.index.message;
        return std::nullopt;
    }
    return file;
}

// Writes the reports asked for beside the record, or into the given folder. The record is read
// once, so both files come from the same content and the same verdict. Both pointers, written and
// error, have to be valid.
bool writeReports(const QString &recordPath, bool junit, bool html, Language language, QStringList *written,
                  QString *error, const QString &folder, bool unverified)
{
    const auto file = readRecordFile(recordPath, unverified, error);
    if (!file)
        return false;
    const Record *record = &file->record;
    const IndexCheck::Verdict index = file->index.verdict;
    const QFileInfo info(recordPath);
    // Cuts ".json" in any case of letters, so "2571-20270103T193000Z.json" leads to
    // "2571-20270103T193000Z.xml". The test on the length keeps a file named just ".json" from
    // leaving an empty name.
    const QString name = info.fileName().endsWith(QLatin1String(".json"), Qt::CaseInsensitive) && info.fileName().size() > 5
                             ? info.fileName().chopped(5)
                             : info.fileName();
    const QString base = QDir(folder.isEmpty() ? info.path() : folder).filePath(name);
    // A path joins the list only once its file is written. When the second file fails, the list
    // still names the first, so the caller knows what is on the disk.
    const auto write = [&](const QString &path, const QByteArray &bytes) {
        QString why;
        if (!config::writeWhole(path, bytes, &why)) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, why);
            return false;
        }
        written->append(path);
        return true;
    };
    // The XML goes first, and if it fails the certificate is not tried. An XML written before a
    // failing certificate is not removed.
    if (junit && !write(base + QStringLiteral(".xml"), junitXml(*record, index)))
        return false;
    // When no certificate is asked for, this is true at once and nothing more is written.
    return !html || write(base + QStringLiteral(".html"), certificateHtml(*record, language, index).toUtf8());
}

} // namespace testplan
