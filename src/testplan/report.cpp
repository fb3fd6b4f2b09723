#include "report.h"

#include "boundedread.h"
#include "syncedfile.h"

#include <QDir>
#include <QFileInfo>

#include <QXmlStreamWriter>

#include <algorithm>
#include <array>
#include <cmath>

namespace testplan {

namespace {

// ---------------------------------------------------------------------------------------------
// Text from the record

// Text as it may stand in XML 1.0 and HTML: characters that neither allows (the controls other
// than tab and the line ends, lone surrogates, U+FFFE and U+FFFF) become U+FFFD.
QString cleanText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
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
    return cleanText(text).toHtmlEscaped();
}

QString utcText(const QDateTime &t, const QString &format)
{
    return t.isValid() ? t.toUTC().toString(format) : QString();
}

// The run's length in milliseconds: end less start, or the steps' own when either is missing.
qint64 runDurationMs(const Record &r)
{
    if (r.start.isValid() && r.end.isValid() && r.end >= r.start)
        return r.start.msecsTo(r.end);
    qint64 sum = 0;
    for (const StepRecord &s : r.steps)
        sum += std::max<qint64>(0, s.durationMs);
    return sum;
}

// Milliseconds as seconds with three decimals ("12.345"), in whole-number arithmetic.
QString secondsText(qint64 ms)
{
    ms = std::max<qint64>(0, ms);
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// "1:02:03" for an hour, two minutes and three seconds; "0:00:12".
QString clockText(qint64 ms)
{
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString withUnit(const QString &number, const QString &unit)
{
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

// "4.95..5.05", ">= 4.95", "<= 5.05", or nothing without limits; `to` joins the two.
QString limitsNumbers(const Measurement &m, const QString &to, const QString &atLeast, const QString &atMost)
{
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
    return QStringLiteral("%1 %2: %3").arg(s.index, 2, 10, QLatin1Char('0')).arg(s.kind, s.name);
}

// "out1 (V): trim 0 as found, error 0.42 %; trim -17 as left, error 0.03 %; tolerance 0.1 %, 3 tries".
QString calibrationText(const Calibration &c)
{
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
    Count
};

struct Words
{
    Word word;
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
}};
// clang-format on

constexpr bool wordsInOrder()
{
    for (size_t i = 0; i < WordTable.size(); ++i)
        if (size_t(WordTable[i].word) != i)
            return false;
    return true;
}
static_assert(wordsInOrder(), "WordTable lists every Word once, in the enum's order");

// Names of the step kinds the plans know, for the Chinese certificate; others stay as written.
constexpr std::array<std::pair<const char *, const char *>, 9> KindTable{{
    {"prompt", "提示"},
    {"identify", "识别"},
    {"configure", "配置"},
    {"set", "设定"},
    {"measure", "测量"},
    {"loop", "回路检查"},
    {"meter", "仪表"},
    {"calibrate-output", "输出校准"},
    {"restore", "恢复"},
}};

class Texts
{
public:
    explicit Texts(Language language) : m_language(language) {}

    QString operator()(Word w) const
    {
        const Words &entry = WordTable[size_t(w)];
        return QString::fromUtf8(m_language == Language::Chinese ? entry.chinese : entry.english);
    }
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
    QString kind(const QString &kind) const
    {
        if (m_language == Language::Chinese)
            for (const auto &[name, chinese] : KindTable)
                if (kind == QLatin1String(name))
                    return QString::fromUtf8(chinese);
        return kind;
    }
private:
    Language m_language;
};

// ---------------------------------------------------------------------------------------------
// JUnit

QString measurementLine(const Measurement &m)
{
    return QStringLiteral("%1 (%2)").arg(measurementText(m), outcomeName(m.outcome));
}

// What a step's <system-out> says: its detail, then each measurement and its calibration.
QString stepOutput(const StepRecord &s)
{
    QStringList lines;
    if (s.outcome == Outcome::Marginal) {
        QStringList marginal;
        for (const Measurement &m : s.measurements)
            if (m.outcome == Outcome::Marginal)
                marginal.append(measurementText(m)
                                + (m.marginal ? QStringLiteral(", within %1 of a limit")
                                                    .arg(withUnit(numberText(*m.marginal), cleanText(m.unit)))
                                              : QString()));
        lines.append(marginal.isEmpty() ? QStringLiteral("marginal: within the limits, inside the marginal band")
                                        : QStringLiteral("marginal: ") + marginal.join(QStringLiteral("; ")));
    }
    if (!s.detail.isEmpty())
        lines.append(s.detail);
    for (const Measurement &m : s.measurements)
        lines.append(measurementLine(m));
    if (s.calibration)
        lines.append(calibrationText(*s.calibration) + QStringLiteral(" (%1)").arg(outcomeName(s.calibration->outcome)));
    return lines.join(QLatin1Char('\n'));
}

// The message of a failed or errored step: its measurements of that outcome against their
// limits, or its calibration's, or its detail.
QString problemMessage(const StepRecord &s, Outcome o, const QString &fallback)
{
    QStringList parts;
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
    return std::any_of(r.steps.cbegin(), r.steps.cend(), [o](const StepRecord &s) { return s.outcome == o; });
}

class JUnitWriter
{
public:
    explicit JUnitWriter(QByteArray *bytes) : m_xml(bytes)
    {
        m_xml.setAutoFormatting(true);
        m_xml.setAutoFormattingIndent(2);
    }
    void start(const QString &name) { m_xml.writeStartElement(name); }
    void end() { m_xml.writeEndElement(); }
    void attribute(const QString &name, const QString &value) { m_xml.writeAttribute(name, cleanText(value)); }
    void attribute(const QString &name, qint64 value) { m_xml.writeAttribute(name, QString::number(value)); }
    void element(const QString &name, const QString &text) { m_xml.writeTextElement(name, cleanText(text)); }
    void property(const QString &name, const QString &value)
    {
        m_xml.writeEmptyElement(QStringLiteral("property"));
        attribute(QStringLiteral("name"), name);
        attribute(QStringLiteral("value"), value);
    }
    // <failure message="..."/>; the same for <error> and <skipped>.
    void problem(const QString &element, const QString &message)
    {
        m_xml.writeEmptyElement(element);
        attribute(QStringLiteral("message"), message);
    }
    QXmlStreamWriter &xml() { return m_xml; }

private:
    QXmlStreamWriter m_xml;
};

// ---------------------------------------------------------------------------------------------
// The certificate's HTML

QString outcomeClass(Outcome o)
{
    return QStringLiteral("o-") + outcomeName(o);
}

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
    for (const auto &[name, colour] : colours)
        if (cls == QLatin1String(name))
            return QString::fromLatin1(colour);
    return QStringLiteral("#000000");
}

QString styleSheet()
{
    QString families;
    for (const QString &f : certificateFontFamilies())
        families += (families.isEmpty() ? QString() : QStringLiteral(", ")) + QLatin1Char('"') + f + QLatin1Char('"');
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
        "tr { page-break-inside: avoid; }\n").arg(families);
    for (const char *cls : {"o-pass", "o-marginal", "o-fail", "o-error", "o-aborted", "o-skipped"})
        css += QStringLiteral(".%1 { color: %2; }\n").arg(QLatin1String(cls), outcomeColour(QLatin1String(cls)));
    return css;
}

// A table's opening tag, its borders collapsed in its own style (where QTextDocument takes it).
QString tableTag(const char *cls, int padding)
{
    return QStringLiteral("<table class=\"%1\" width=\"100%\" cellspacing=\"0\" cellpadding=\"%2\" "
                          "style=\"border-collapse: collapse;\">\n")
        .arg(QLatin1String(cls))
        .arg(padding);
}

class Html
{
public:
    void raw(const QString &text) { m_text += text; }
    // A row of label and value pairs; a value is HTML already (escaped by the caller).
    void infoRow(const QString &label1, const QString &value1, const QString &label2, const QString &value2)
    {
        m_text += QStringLiteral("<tr><td class=\"label\" width=\"17%\">%1</td><td width=\"33%\">%2</td>"
                                 "<td class=\"label\" width=\"17%\">%3</td><td width=\"33%\">%4</td></tr>\n")
                      .arg(label1, value1, label2, value2);
    }
    void wideRow(const QString &label, const QString &value, const QString &valueClass = {})
    {
        m_text += QStringLiteral("<tr><td class=\"label\">%1</td><td colspan=\"3\"%2>%3</td></tr>\n")
                      .arg(label, valueClass.isEmpty() ? QString() : QStringLiteral(" class=\"%1\"").arg(valueClass),
                           value);
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// A value that may be missing: "—" then.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("—") : text;
}

QString optionalNumber(const std::optional<double> &v)
{
    return v ? numberText(*v) : QString();
}

void measurementTable(Html &h, const QVector<Measurement> &measurements, const Texts &t)
{
    h.raw(tableTag("inner", 2)
          + QStringLiteral("<thead><tr><th width=\"20%\">%1</th><th class=\"num\" width=\"9%\">%2</th>"
                           "<th width=\"6%\">%3</th><th width=\"14%\">%4</th><th class=\"num\" width=\"11%\">%5</th>"
                           "<th width=\"19%\">%6</th><th class=\"num\" width=\"10%\">%7</th><th width=\"11%\">%8</th>"
                           "</tr></thead>\n<tbody>\n")
              .arg(t(Word::Measurement), t(Word::Value), t(Word::Unit), t(Word::Limits), t(Word::ExpectedValue),
                   t(Word::MinMax), t(Word::Samples), t(Word::Outcome)));
    for (const Measurement &m : measurements) {
        QString limits = esc(limitsNumbers(m, QStringLiteral(" … "), QStringLiteral("≥ "), QStringLiteral("≤ ")));
        if (m.marginal && *m.marginal > 0)
            limits += QStringLiteral("<br/><span class=\"note\">%1 ±%2</span>")
                          .arg(t(Word::MarginalBand), esc(numberText(*m.marginal)));
        QString range;
        if (m.minimum && m.maximum)
            range = numberText(*m.minimum) + QStringLiteral(" … ") + numberText(*m.maximum);
        else if (m.minimum || m.maximum)
            range = optionalNumber(m.minimum ? m.minimum : m.maximum);
        // Each template is filled in one pass of arg(): a "%1" in a name stays as it is.
        h.raw(QStringLiteral("<tr><td>%1</td><td class=\"num\">%2</td><td>%3</td><td>%4</td><td class=\"num\">%5</td>"
                             "<td>%6</td><td class=\"num\">%7</td><td class=\"%8\">%9</td></tr>\n")
                  .arg(esc(m.name), m.value ? esc(numberText(*m.value)) : t(Word::NoValue), esc(m.unit),
                       orDash(limits), orDash(esc(optionalNumber(m.expected))), orDash(esc(range)),
                       QString::number(m.samples), outcomeClass(m.outcome), t.outcome(m.outcome)));
    }
    h.raw(QStringLiteral("</tbody>\n</table>\n"));
}

void calibrationTable(Html &h, const Calibration &c, const Texts &t)
{
    const auto percent = [](const std::optional<double> &v) {
        return v ? esc(numberText(*v)) + QStringLiteral(" %") : QStringLiteral("—");
    };
    h.raw(tableTag("inner", 2)
          + QStringLiteral("<thead><tr><th width=\"9%\">%1</th><th class=\"num\" width=\"15%\">%2</th>"
                           "<th class=\"num\" width=\"16%\">%3</th><th class=\"num\" width=\"12%\">%4</th>"
                           "<th class=\"num\" width=\"13%\">%5</th><th class=\"num\" width=\"11%\">%6</th>"
                           "<th class=\"num\" width=\"10%\">%7</th><th width=\"14%\">%8</th></tr></thead>\n<tbody>\n")
              .arg(t(Word::Output), t(Word::TrimFound), t(Word::ErrorFound), t(Word::TrimLeft), t(Word::ErrorLeft),
                   t(Word::Tolerance), t(Word::Tries), t(Word::Outcome)));
    h.raw(QStringLiteral("<tr><td>out%1 (%2)</td><td class=\"num\">%3</td><td class=\"num\">%4</td>"
                         "<td class=\"num\">%5</td><td class=\"num\">%6</td><td class=\"num\">± %7 %</td>"
                         "<td class=\"num\">%8</td><td class=\"%9\">")
              .arg(QString::number(c.output), esc(c.unit), QString::number(c.trimFound), percent(c.errorFoundPercent),
                   QString::number(c.trimLeft), percent(c.errorLeftPercent), esc(numberText(c.tolerancePercent)),
                   QString::number(c.tries), outcomeClass(c.outcome)));
    h.raw(t.outcome(c.outcome) + QStringLiteral("</td></tr>\n"));
    h.raw(QStringLiteral("</tbody>\n</table>\n"));
}

void stepsTable(Html &h, const Record &r, const Texts &t)
{
    h.raw(QStringLiteral("<h2>%1</h2>\n").arg(t(Word::Steps)));
    if (r.steps.isEmpty()) {
        h.raw(QStringLiteral("<p>%1</p>\n").arg(t(Word::NoSteps)));
        return;
    }
    h.raw(tableTag("steps", 3)
          + QStringLiteral("<thead><tr><th class=\"num\" width=\"7%\">%1</th><th width=\"37%\">%2</th>"
                         "<th width=\"14%\">%3</th><th width=\"42%\">%4</th></tr></thead>\n<tbody>\n")
              .arg(t(Word::Index), t(Word::Step), t(Word::Outcome), t(Word::Detail)));
    for (const StepRecord &s : r.steps) {
        // The kind in a block of its own: QTextDocument draws a block that a page break cuts on
        // both pages (clipped), and the PDF's text would hold the name twice.
        h.raw(QStringLiteral("<tr><td class=\"num\">%1</td><td>%2<div class=\"kind\">%3</div></td>"
                             "<td class=\"%4\"><b>%5</b></td><td>%6</td></tr>\n")
                  .arg(s.index)
                  .arg(esc(s.name), esc(t.kind(s.kind)), outcomeClass(s.outcome), t.outcome(s.outcome),
                       orDash(esc(s.detail))));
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
    }
    h.raw(QStringLiteral("</tbody>\n</table>\n"));
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::optional<Language> languageFromName(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("zh") || n == QLatin1String("zh-cn") || n == QLatin1String("zh_cn")
        || n == QLatin1String("chinese"))
        return Language::Chinese;
    if (n == QLatin1String("en") || n == QLatin1String("english"))
        return Language::English;
    return std::nullopt;
}

QString numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (value == 0)
        return QStringLiteral("0");
    constexpr int Significant = 7;
    const int magnitude = int(std::floor(std::log10(std::abs(value))));
    const int decimals = std::clamp(Significant - 1 - magnitude, 0, 15);
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString measurementText(const Measurement &m, bool withName, bool withSamples)
{
    QString text = withName ? cleanText(m.name) + QStringLiteral(": ") : QString();
    text += m.value ? withUnit(numberText(*m.value), m.unit) : QStringLiteral("no value");
    if (withSamples && m.samples > 1 && m.minimum && m.maximum)
        text += QStringLiteral(" (%1 samples, %2..%3)").arg(m.samples).arg(numberText(*m.minimum), numberText(*m.maximum));
    if (m.expected)
        text += QStringLiteral(", expected ") + withUnit(numberText(*m.expected), m.unit);
    const QString limits = limitsNumbers(m, QStringLiteral(".."), QStringLiteral(">= "), QStringLiteral("<= "));
    text += limits.isEmpty() ? QStringLiteral(", no limits") : QStringLiteral(", limits ") + withUnit(limits, m.unit);
    return text;
}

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

QByteArray junitXml(const Record &r)
{
    int failures = 0, errors = 0, skipped = 0;
    for (const StepRecord &s : r.steps) {
        failures += s.outcome == Outcome::Fail;
        errors += s.outcome == Outcome::Error;
        skipped += s.outcome == Outcome::Skipped || s.outcome == Outcome::Aborted;
    }
    // A run's outcome that no step carries gets a case of its own.
    std::optional<Outcome> runCase;
    if (r.outcome == RunOutcome::Fail && !stepCarries(r, Outcome::Fail))
        runCase = Outcome::Fail;
    else if (r.outcome == RunOutcome::Error && !stepCarries(r, Outcome::Error))
        runCase = Outcome::Error;
    else if (r.outcome == RunOutcome::Aborted && !stepCarries(r, Outcome::Aborted))
        runCase = Outcome::Aborted;
    if (runCase) {
        failures += *runCase == Outcome::Fail;
        errors += *runCase == Outcome::Error;
        skipped += *runCase == Outcome::Aborted;
    }
    const qint64 tests = r.steps.size() + (runCase ? 1 : 0);
    const QString time = secondsText(runDurationMs(r));

    QByteArray bytes;
    JUnitWriter w(&bytes);
    w.xml().writeStartDocument();
    w.start(QStringLiteral("testsuites"));
    w.attribute(QStringLiteral("name"), r.planName);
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
    if (!r.station.isEmpty())
        w.attribute(QStringLiteral("hostname"), r.station);

    w.start(QStringLiteral("properties"));
    const QString iso = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'");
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
    w.end();

    for (const StepRecord &s : r.steps) {
        w.start(QStringLiteral("testcase"));
        w.attribute(QStringLiteral("name"), stepLabel(s));
        w.attribute(QStringLiteral("classname"), r.planName);
        w.attribute(QStringLiteral("time"), secondsText(s.durationMs));
        switch (s.outcome) {
        case Outcome::Fail:
            w.problem(QStringLiteral("failure"), problemMessage(s, Outcome::Fail, QStringLiteral("failed")));
            break;
        case Outcome::Error:
            w.problem(QStringLiteral("error"),
                      problemMessage(s, Outcome::Error, QStringLiteral("could not be carried out")));
            break;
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
        if (const QString out = stepOutput(s); !out.isEmpty())
            w.element(QStringLiteral("system-out"), out);
        w.end();
    }
    if (runCase) {
        w.start(QStringLiteral("testcase"));
        w.attribute(QStringLiteral("name"), QStringLiteral("run"));
        w.attribute(QStringLiteral("classname"), r.planName);
        w.attribute(QStringLiteral("time"), secondsText(0));
        const QString message = r.details.isEmpty() ? QStringLiteral("the run ended %1").arg(runOutcomeName(r.outcome))
                                                    : r.details;
        const QString element = *runCase == Outcome::Fail    ? QStringLiteral("failure")
                                : *runCase == Outcome::Error ? QStringLiteral("error")
                                                             : QStringLiteral("skipped");
        w.problem(element, message);
        if (!r.outputsRestored)
            w.element(QStringLiteral("system-out"),
                      QStringLiteral("outputs not all put back: ") + orDash(r.outputsNote));
        w.end();
    }
    w.end(); // testsuite
    w.end(); // testsuites
    w.xml().writeEndDocument();
    return bytes;
}

QString certificateTitle(const Record &r, Language language)
{
    const Texts t(language);
    return QStringLiteral("%1 %2").arg(t(Word::Title), r.identity ? QString::number(*r.identity) : t(Word::NotRead));
}

QString certificateHtml(const Record &r, Language language)
{
    const Texts t(language);
    const QString time = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    Html h;
    h.raw(QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\">\n<head>\n<meta charset=\"utf-8\">\n<title>%2</title>\n"
                         "<style>\n%3</style>\n</head>\n<body>\n<div class=\"sheet\">\n")
              .arg(language == Language::Chinese ? QStringLiteral("zh-CN") : QStringLiteral("en"),
                   esc(certificateTitle(r, language)), styleSheet()));
    h.raw(QStringLiteral("<h1>%1</h1>\n<p class=\"subtitle\">%2</p>\n").arg(t(Word::Title), t(Word::Subtitle)));

    // The verdict, large, in its colour.
    const QString cls = runOutcomeClass(r.outcome);
    QString verdictText = QStringLiteral("%1: %2<br/>%3: %4")
                              .arg(t(Word::Module),
                                   r.identity ? QString::number(*r.identity) : t(Word::NotRead),
                                   t(Word::Plan), esc(r.planName));
    if (!r.details.isEmpty())
        verdictText += QStringLiteral("<br/>%1: %2").arg(t(Word::Reason), esc(r.details));
    h.raw(tableTag("verdict", 8)
          + QStringLiteral("<tr><td class=\"verdict-word %2\" width=\"30%\" style=\"border: 2px solid %1;\">%3</td>"
                           "<td class=\"verdict-text\" style=\"border: 2px solid %1;\">%4</td></tr>\n</table>\n")
                .arg(outcomeColour(cls), cls, t.runOutcome(r.outcome), verdictText));

    // The module, the plan, the run and the meter.
    h.raw(QStringLiteral("<h2>%1</h2>\n").arg(t(Word::Module)) + tableTag("info", 3));
    QString identity = r.identity ? QString::number(*r.identity) : t(Word::NotRead);
    if (!r.expectedIdentity.isEmpty())
        identity += QStringLiteral(" (%1 %2)").arg(t(Word::Expected), esc(r.expectedIdentity));
    QString port = esc(r.port);
    if (!r.device.isEmpty() && r.device != r.port)
        port += QStringLiteral(" (%1)").arg(esc(r.device));
    h.infoRow(t(Word::Identity), identity, t(Word::Address), QString::number(r.address));
    h.infoRow(t(Word::Port), orDash(port), t(Word::Rate), QStringLiteral("%1 bit/s").arg(r.baud));
    h.raw(QStringLiteral("</table>\n"));

    h.raw(QStringLiteral("<h2>%1</h2>\n").arg(t(Word::Plan)) + tableTag("info", 3));
    h.infoRow(t(Word::Plan), orDash(esc(r.planName)), t(Word::Revision), orDash(esc(r.planRevision)));
    h.wideRow(t(Word::PlanFile), orDash(esc(r.planFile)));
    h.wideRow(t(Word::PlanSha), orDash(esc(r.planSha256)), QStringLiteral("hex"));
    h.raw(QStringLiteral("</table>\n"));

    h.raw(QStringLiteral("<h2>%1</h2>\n").arg(t(Word::Run)) + tableTag("info", 3));
    h.infoRow(t(Word::Operator), orDash(esc(r.operatorName)), t(Word::Station), orDash(esc(r.station)));
    h.infoRow(t(Word::Start), orDash(utcText(r.start, time)), t(Word::End), orDash(utcText(r.end, time)));
    h.infoRow(t(Word::Software), orDash(esc(r.software)), t(Word::Duration), clockText(runDurationMs(r)));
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
    h.raw(QStringLiteral("<h2>%1</h2>\n<p class=\"outputs\"><span class=\"%2\">%3</span>%4</p>\n")
              .arg(t(Word::Outputs), r.outputsRestored ? QStringLiteral("o-pass") : QStringLiteral("o-fail"), outputs,
                   r.outputsNote.isEmpty() ? QString() : QStringLiteral(" ") + esc(r.outputsNote)));
    h.raw(QStringLiteral("<p class=\"footer\">%1</p>\n")
              .arg(t(Word::MadeFrom).arg(esc(recordBaseName(r) + QStringLiteral(".json")))));
    h.raw(QStringLiteral("</div>\n</body>\n</html>\n"));
    return h.text();
}

std::optional<Record> readRecord(const QString &path, QString *error)
{
    config::ReadFailure failure;
    const auto bytes = config::readWhole(path, config::FileKind::Record, &failure);
    if (!bytes) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, failure.reason);
        return std::nullopt;
    }
    QString why;
    auto record = fromJson(*bytes, &why);
    if (!record)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return record;
}

bool writeReports(const QString &recordPath, bool junit, bool html, Language language, QStringList *written,
                  QString *error, const QString &folder)
{
    const auto record = readRecord(recordPath, error);
    if (!record)
        return false;
    const QFileInfo info(recordPath);
    const QString name = info.fileName().endsWith(QLatin1String(".json"), Qt::CaseInsensitive) && info.fileName().size() > 5
                             ? info.fileName().chopped(5)
                             : info.fileName();
    const QString base = QDir(folder.isEmpty() ? info.path() : folder).filePath(name);
    const auto write = [&](const QString &path, const QByteArray &bytes) {
        QString why;
        if (!config::writeWhole(path, bytes, &why)) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, why);
            return false;
        }
        written->append(path);
        return true;
    };
    if (junit && !write(base + QStringLiteral(".xml"), junitXml(*record)))
        return false;
    return !html || write(base + QStringLiteral(".html"), certificateHtml(*record, language).toUtf8());
}

} // namespace testplan
