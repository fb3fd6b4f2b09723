#pragma once
// The window's words for a test run refused before anything is sent: the kinds of
// testplan::Session worded once, in the page 测试's translation context.

#include "session.h"

#include <QString>

// The prompt: "测试计划不能用：…，未发送任何数据", "请先选择记录目录", ...
QString testRefusalWords(const testplan::Refusal &refusal);
