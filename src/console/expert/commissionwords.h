#pragma once
// The window's words for what commissioning refuses and why a batch ended: the kinds of
// commission.h worded once, in the page 新模块编址's translation context (the record and rv42ctl
// keep their English words).

#include "commission.h"

#include <QString>

// The prompt for a batch refused before anything is sent: "不能开始：…，未发送任何数据",
// "不能读取 …", "不是可用的配置文件 …", "记录文件不能用：…".
QString commissionRefusalWords(const commission::Refusal &refusal);
// Why the record could not be opened or a row could not go in.
QString recordFaultWords(const commission::RecordFault &fault);
// What ended a batch other than its own course (refused, the port not opened or gone, the record
// failed), for the line under the status; empty when nothing did.
QString summaryProblemWords(const commission::Summary &summary);
