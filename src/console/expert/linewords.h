#pragma once
// The window's words for a request on the line that failed, shared by the pages that run jobs
// (the record keeps the master's English).

#include "rtumaster.h"

#include <QString>

// "无应答", "异常应答 02（非法数据地址）", "串口已断开", ...; empty for a request that went through.
QString requestWords(const master::Result &result);
