#pragma once
// The window's words for what the page 总线 hears, in a translation context of their own: each
// cell of a frame's row, the stations' health, and why a port would not open for listening.
// rv42ctl listen says the same facts in its own English.

#include "busfeed.h"

#include <QString>

namespace buswords {

// "请求", "应答", "缺失", "不成帧", "写入".
QString kind(const bus::Item &item);
// "03", an exception's "83"; empty where there is none.
QString function(const bus::Item &item);
// "读保持寄存器", "功能 0x2B"; an exception's is the function it answers.
QString functionName(const bus::Item &item);
// "0x0020 ×2", "线圈 0x0000 ×8"; empty where the frame names none.
QString registers(const bus::Item &item);
// The values by the catalogue's names ("in1.range=4~20mA"), an exception and its name, what a
// missing reply, bytes of no frame or a write came to.
QString values(const bus::Item &item);
// "正确", "错误"; empty for what is no frame.
QString crc(const bus::Item &item);
// A reply's response time in ms ("10.9", "310.2 迟到"), "无请求" for one heard without it.
QString response(const bus::Item &item);
// The frame's bytes in hex, for its tooltip.
QString bytes(const bus::Item &item);

// "02:2 03:1", "0" without any.
QString exceptions(const QMap<int, qint64> &byCode);
// The same with the exceptions' names, for a tooltip.
QString exceptionNames(const QMap<int, qint64> &byCode);
// "10.9" ms, "-" without a measurement.
QString milliseconds(qint64 ns, bool measured = true);
// The line's health: busy share, frames, bytes in no frame, collisions, time listened.
QString line(const bus::Health &health);

// "9600 8N1".
QString setting(const listen::LineTiming &line);
// Why the port did not open for listening, with its name.
QString openFailure(const QString &port, const port::Failure &failure, qint32 baud);

} // namespace buswords
