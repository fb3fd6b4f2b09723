#pragma once
// The outputs made from a test record alone: the JUnit XML that test dashboards read and the
// certificate, an HTML page that prints on A4 and from which rv42-certificate makes the PDF.
// Each is a function of the record and nothing else (no clock, no locale, no machine): the same
// record gives the same bytes, so that a report is made again from its record.json at any time.

#include "record.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace testplan {

// The language of the certificate's own words (outcomes, headings, column heads) and of the
// facts of the run it words. What the record holds only as words (a record from before facts,
// the plan's own names and prompts) stays as it is written there.
enum class Language { Chinese, English };
// "zh" or "en" (also "chinese", "english", "zh-CN", any case); nothing for other text.
std::optional<Language> languageFromName(const QString &name);

// The JUnit XML of the run:
//   <testsuites> with one <testsuite> for the plan: its name, the counts of tests, failures,
//   errors and skipped, the start (timestamp, UTC) and the duration in seconds, and properties
//   for the plan's revision and sha256, the module, the operator, the station, the software, the
//   meter and the run's outcome;
//   one <testcase> a step, "03 measure: in1 at 5 V", of class the plan's name: a failed step has
//   a <failure> whose message gives each failed value against its limits ("in1 at 5 V: 4.87 V,
//   limits 4.95..5.05 V"), a step in error an <error>, a skipped or aborted one <skipped/>; a
//   marginal step passes and says so in its <system-out>, where every step lists its measurements.
// A run that ended FAIL, ERROR or ABORTED with no step of that outcome (the outputs that could
// not be put back, a port lost between steps) gets one more case, "run", carrying its details,
// so that a dashboard never shows such a run as passed.
// A record that its index does not vouch for (`index` other than Matches, made so on request) gets
// one more property, record.unverified, saying so.
QByteArray junitXml(const Record &record, IndexCheck::Verdict index = IndexCheck::Verdict::Matches);

// The certificate as one self-contained HTML file (inline CSS, no scripts, no external fonts or
// images), A4 portrait in print: the outcome, the module, the plan, who ran it where with what,
// start and end in UTC, the meter, the steps with their measurements and calibrations (as found,
// as left) and whether the outputs were put back. Every text from the record is escaped. Where
// `index` is not Matches (a record changed after the run, or one its index does not list, made
// so on request) the certificate says first, in its language, that the record does not match
// its index and that it certifies nothing.
QString certificateHtml(const Record &record, Language language,
                        IndexCheck::Verdict index = IndexCheck::Verdict::Matches);
// The certificate's title ("测试证书 2571", "Test certificate 2571"), also the PDF's.
QString certificateTitle(const Record &record, Language language);
// The line at the head of each of the certificate's pages, naming the module and the plan
// ("被测模块 2571 · 测试方案 RV42 出厂终检 (版本 C)"), and its page number ("第 2 页，共 3 页",
// "Page 2 of 3"): plain text, not HTML.
QString certificatePageHeading(const Record &record, Language language);
QString certificatePageNumber(int page, int pages, Language language);
// The font families the certificate is set in, first choice first: a Latin sans for letters and
// digits, then faces with the Chinese characters (Noto Sans CJK from fonts-noto-cjk, then those
// of other systems), then any sans.
QStringList certificateFontFamilies();

// Reads the record file at `recordPath` back (readRecordFile) and makes from it alone the reports
// asked for, each written whole or not at all: "<base>.xml" (JUnit) and "<base>.html" (the
// certificate in `language`), where <base> is the record's path without ".json", in `folder`
// when one is given. `written` gets the paths written, in that order. False, with `error` saying
// why, when the file is refused (nothing is written then) or a report could not be written
// (those before it stay, and are in `written`).
bool writeReports(const QString &recordPath, bool junit, bool html, Language language, QStringList *written,
                  QString *error, const QString &folder = {}, bool unverified = false);
// The record file at `path`, read and checked (fromJson); nothing, with `error` saying why.
// `bytes`, when given, gets the file's bytes as read.
std::optional<Record> readRecord(const QString &path, QString *error, QByteArray *bytes = nullptr);

// A record file as its reports are made from it: the record, and what the index beside it says
// of the bytes it was read from.
struct RecordFile
{
    Record record;
    IndexCheck index;
};
// The record file at `path`, read, checked and held against its index (checkIndex). Refused,
// with `error` saying why, when it is not a record, when its values contradict its outcomes,
// and, unless `unverified`, when the index does not vouch for it (changed after the run, or not
// listed): the message then names the record and the index.
std::optional<RecordFile> readRecordFile(const QString &path, bool unverified, QString *error);

// The one way the reports write a number: at most 7 significant digits, no exponent, no
// trailing zeros, "." as the decimal point ("4.87", "-0.125", "16000").
QString numberText(double value);
// A measurement against its limits, in English, as the JUnit message says it: "in1 at 5 V:
// 4.87 V, limits 4.95..5.05 V", "loop 12 mA: 11.93 mA, expected 12 mA, limits 11.9..12.1 mA",
// "temperature: no value, limits -10..60 °C". rv42ctl test's lines leave out the name where the
// step's says it, and add the samples' spread: "25.3 °C (10 samples, 25.2..25.4), limits 10..45 °C".
QString measurementText(const Measurement &measurement, bool withName = true, bool withSamples = false);

// The words for a run's facts, in one place for the certificate (Chinese or English) and for the
// English the record keeps beside its facts and rv42ctl prints: the English are the record's
// words, so that records stay comparable. No command-line option is named.
//
// A step's kind: "回路检查", "loop" (the plan's own name in English).
QString kindTitle(StepKind kind, Language language);
// The title of a step the plan did not name: "out1 → in2", "out1 to in2"; "恢复原值", "as found".
QString stepTitleText(const StepTitle &title, Language language);
// What a measurement measured: "in1 于 50 %（5 V）", "in1 at 50 % (5 V)"; nothing for none.
QString measurementNameText(const MeasurementName &name, Language language);
// A fact in words: "标识号 2571，与应有的一致", "identity 2571, as expected". A fact that points
// at a measurement (Measured, LoopPoints) says it from `measurements`, the step's.
QString factText(const Fact &fact, Language language, const QVector<Measurement> &measurements = {});
// Why a setting was not put back, without the setting: "无应答", "no answer".
QString putBackErrorText(const Fact &fact, Language language);
// A step's detail, name and a measurement's name from the record: its facts in `language`, or,
// in a record from before facts, its words as written.
QString stepDetailText(const StepRecord &step, Language language);
QString stepTitle(const StepRecord &step, Language language);
QString measurementLabel(const Measurement &measurement, Language language);
// What the run put back and what not, and why ("put back as found: out1.value"), from the
// record's put-back list; its note as written for a record from before facts.
QString putBackText(const Record &record, Language language);
// Why the run is not PASS: "第 3 步（temperature）：…", "step 3 (temperature): ..."; the
// record's details as written for one from before facts.
QString runDetailsText(const Record &record, Language language);
// One line for a finished step, as rv42ctl prints it: "4 measure temperature: 25.3 °C (10 samples,
// 25.2..25.4), limits 10..45 °C: pass".
QString stepLine(const StepRecord &step);

} // namespace testplan
