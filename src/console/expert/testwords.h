#pragma once
// The window's words for a test run: the kinds of testplan::Session's refusals, and the facts,
// titles and measurement names a run reports, worded once, in the page 测试's translation context.
// The record keeps its English beside the facts; the window shows only these words, so that its
// Chinese never shows the record's English. A record from before facts is shown in its words.

#include "record.h"
#include "session.h"

#include <QString>
#include <QVector>

// The prompt: "测试计划不能用：…，未发送任何数据", "请先选择记录目录", ...
QString testRefusalWords(const testplan::Refusal &refusal);

// A step's kind, as the certificate names it: "回路检查", "loop".
QString kindWords(testplan::StepKind kind);
// A step the plan did not name: its kind and what it names ("回路检查 out1 → in2").
QString titleWords(const testplan::StepTitle &title);
// A plan's step: its own name as the plan gives it, or its title.
QString stepNameWords(const testplan::Step &step);
// What a measurement measured: "in1 于 50 %（5 V）"; the record's name for one from before.
QString measurementWords(const testplan::Measurement &measurement);
// A fact: "标识号 2571，与应有的一致". Measured and LoopPoints say the measurement they point at
// among `measurements`, the step's.
QString factWords(const testplan::Fact &fact, const QVector<testplan::Measurement> &measurements = {});
// What a step did: its fact, or the record's words for a step without one.
QString stepDetailWords(const testplan::StepRecord &step);
// Why the run is not 合格: "第 3 步（测量 temperature）：…"; the record's words without facts.
QString runDetailsWords(const testplan::Record &record);
// What the run could not put back as found, with each setting and why: "in1.range（无应答）";
// empty when everything was put back; the record's note for one from before facts.
QString notPutBackWords(const testplan::Record &record);
