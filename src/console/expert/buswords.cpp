/*
 * Turns what was heard on the line into the window's text, one function for each cell or label. No
 * state is kept between calls: the cell functions look at the event's kind, give an empty string
 * where their column has nothing to say, and word the rest through the small helpers at the top.
 * Translations are looked up at the moment of the call, so after a language change calling again
 * is enough.
 */
#include "buswords.h"

#include "catalogue.h"

#include <QCoreApplication>
#include <QStringList>

namespace buswords {

namespace {

// Looks the text up in this namespace's own context. With n left at -1 no %n is filled in, so
// callers with a count must pass it.
QString tr(const char *text, const char *disambiguation = nullptr, int n = -1)
{
    return QCoreApplication::translate("buswords", text, disambiguation, n);
}

QString hex2(int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); }

// Only the digits are upper-cased, so the prefix keeps its small x: 32 gives 0x0020.
QString hex4(int v) { return QStringLiteral("0x") + QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

// Cuts to the first atMost bytes and marks the cut: with a limit of 16, 17 bytes give sixteen
// pairs and an ellipsis, 16 bytes no ellipsis.
QString hexText(const QByteArray &bytes, int atMost)
{
    const QString shown = QString::fromLatin1(bytes.left(atMost).toHex(' ').toUpper());
    return bytes.size() > atMost ? shown + QStringLiteral(" …") : shown;
}

QString functionWords(int function)
{
    // The top bit only marks an exception reply, so it is masked off: 0x83 gets the words of 0x03.
    switch (function & 0x7F) {
    case 0x01: return tr("读线圈");
    case 0x02: return tr("读离散输入");
    case 0x03: return tr("读保持寄存器");
    case 0x04: return tr("读输入寄存器");
    case 0x05: return tr("写单个线圈");
    case 0x06: return tr("写单个寄存器");
    case 0x0F: return tr("写多个线圈");
    case 0x10: return tr("写多个寄存器");
    default: return {};
    }
}

QString exceptionWords(int code)
{
    return tr("异常 %1（%2）").arg(hex2(code), module::exceptionNameChinese(code));
}

// A value as the window shows it: a choice's name in the window's language, numbers as they are.
QString valueWords(const listen::Value &v)
{
    // A choice's name serves as source text in the context Catalogue; one without a translation
    // comes back unchanged.
    const QString text = v.parameter ? QCoreApplication::translate("Catalogue", v.text.toUtf8().constData()) : v.text;
    return QStringLiteral("%1=%2").arg(v.name(), text);
}

QString outcomeWords(const listen::Write &w)
{
    switch (w.outcome) {
    case listen::Write::Outcome::Confirmed: return tr("已确认");
    case listen::Write::Outcome::Refused: return tr("被拒绝：%1").arg(exceptionWords(w.exceptionCode));
    case listen::Write::Outcome::Unanswered: return tr("无应答");
    case listen::Write::Outcome::Broadcast: return tr("广播");
    }
    return {};
}

} // namespace

QString kind(const bus::Item &item)
{
    using K = listen::Event::Kind;
    switch (item.event.kind) {
    case K::FrameHeard: return item.event.frame.direction == listen::Direction::Request ? tr("请求") : tr("应答");
    case K::Missing: return tr("缺失");
    case K::NoFrame: return tr("不成帧");
    case K::WriteSeen: return tr("写入");
    }
    return {};
}

QString function(const bus::Item &item)
{
    using K = listen::Event::Kind;
    if (item.event.kind != K::FrameHeard && item.event.kind != K::Missing)
        return {};
    // A negative code means the frame has none to show.
    const int fn = item.event.frame.function();
    if (fn < 0)
        return {};
    return hex2(fn);
}

QString functionName(const bus::Item &item)
{
    const int fn = item.event.frame.function();
    if (fn < 0)
        return {};
    // A code the switch does not name is shown by number, again without the exception bit: 0xAB
    // becomes 0x2B.
    const QString name = functionWords(fn);
    return name.isEmpty() ? tr("功能 0x%1").arg(hex2(fn & 0x7F)) : name;
}

QString registers(const bus::Item &item)
{
    const listen::Described &d = item.described;
    // A write event carries its own address, so the frame's description is not consulted.
    if (item.event.kind == listen::Event::Kind::WriteSeen)
        return hex4(item.event.write.value.address);
    // Tests whether an address is there, not its value: register 0 still shows as 0x0000.
    if (!d.first)
        return {};
    const QString first = QStringLiteral("%1 ×%2").arg(hex4(*d.first)).arg(d.count);
    return d.coils ? tr("线圈 %1").arg(first) : first;
}

QString values(const bus::Item &item)
{
    using K = listen::Event::Kind;
    const listen::Event &e = item.event;
    const listen::Frame &f = e.frame;
    switch (e.kind) {
    case K::NoFrame: return tr("%n 字节：%1", nullptr, int(e.noFrameBytes)).arg(hexText(f.bytes, 16));
    case K::Missing:
        // The limit is cut to whole milliseconds: 1,500,000 ns shows as 1.
        return item.nextRequestFirst ? tr("#%1 无应答（已有下一请求）").arg(f.number)
                                     : tr("#%1 无应答（%2 ms 内）").arg(f.number).arg(item.timeoutNs / 1'000'000);
    case K::WriteSeen: return QStringLiteral("%1  %2").arg(valueWords(e.write.value), outcomeWords(e.write));
    case K::FrameHeard: break;
    }
    // Collision and bad CRC come before exception and values, so that damaged bytes are never
    // worded as if they had meaning.
    if (f.verdict == listen::Verdict::Collision)
        return tr("冲突：%n 字节", nullptr, int(f.bytes.size()));
    if (f.verdict == listen::Verdict::BadCrc)
        return tr("%n 字节，CRC 不符", nullptr, int(f.bytes.size()));
    if (f.exception())
        return exceptionWords(f.exceptionCode());
    QStringList shown;
    for (const listen::Value &v : item.described.values)
        shown.append(valueWords(v));
    // With no values known, a reply's raw data is shown: the two bytes of station and function and
    // the two of CRC are taken off, so 9 bytes leave 5. The size test ensures that something is
    // left.
    if (shown.isEmpty() && f.direction == listen::Direction::Reply && f.bytes.size() > 4)
        return hexText(f.bytes.mid(2, f.bytes.size() - 4), 16);
    // A read asks for no values: the request says what it reads.
    if (shown.isEmpty() && f.direction == listen::Direction::Request)
        return functionName(item);
    return shown.join(QStringLiteral("  "));
}

QString crc(const bus::Item &item)
{
    if (item.event.kind != listen::Event::Kind::FrameHeard)
        return {};
    return item.event.frame.crcOk() ? tr("正确") : tr("错误");
}

QString response(const bus::Item &item)
{
    const listen::Frame &f = item.event.frame;
    // A reply with a bad CRC gets no time, nor is it called unrequested.
    if (item.event.kind != listen::Event::Kind::FrameHeard || f.direction != listen::Direction::Reply || !f.crcOk())
        return {};
    if (f.responseNs) {
        const QString ms = milliseconds(*f.responseNs);
        return f.late ? tr("%1 迟到").arg(ms) : ms;
    }
    // Request number 0 stands for no request; a reply with a request but no measured time stays
    // empty.
    return f.requestNumber == 0 ? tr("无请求") : QString();
}

QString bytes(const bus::Item &item)
{
    const listen::Event &e = item.event;
    // A write has no bytes of its own here and points to the frame that carried it.
    if (e.kind == listen::Event::Kind::WriteSeen)
        return tr("帧 #%1 的写入").arg(e.write.requestNumber);
    if (e.frame.bytes.isEmpty())
        return {};
    const QString number = e.kind == listen::Event::Kind::FrameHeard ? QStringLiteral("#%1  ").arg(e.frame.number) : QString();
    return number + hexText(e.frame.bytes, 64);
}

QString exceptions(const QMap<int, qint64> &byCode)
{
    // QMap iterates by key, so the codes come out in ascending order.
    QStringList parts;
    for (auto it = byCode.cbegin(); it != byCode.cend(); ++it)
        parts.append(QStringLiteral("%1:%2").arg(hex2(it.key())).arg(it.value()));
    return parts.isEmpty() ? QStringLiteral("0") : parts.join(QLatin1Char(' '));
}

QString exceptionNames(const QMap<int, qint64> &byCode)
{
    QStringList parts;
    for (auto it = byCode.cbegin(); it != byCode.cend(); ++it)
        parts.append(tr("%1：%2 次").arg(exceptionWords(it.key())).arg(it.value()));
    // An empty map gives an empty string here, not the 0 of exceptions().
    return parts.join(QLatin1Char('\n'));
}

QString milliseconds(qint64 ns, bool measured)
{
    // Without a measurement ns is ignored. QString::number writes a decimal point whatever the
    // locale.
    return measured ? QString::number(double(ns) / 1e6, 'f', 1) : QStringLiteral("-");
}

QString line(const bus::Health &h)
{
    // busyShare is a fraction: 0.125 shows as 12.5.
    return tr("总线占用 %1 %，%2 帧，不成帧字节 %3，冲突 %4，历时 %5 秒")
        .arg(QString::number(100 * h.busyShare, 'f', 1))
        .arg(h.frames)
        .arg(h.noFrameBytes)
        .arg(h.collisions)
        .arg(QString::number(double(h.spanNs) / 1e9, 'f', 1));
}

QString setting(const listen::LineTiming &line)
{
    return QStringLiteral("%1 %2").arg(line.baud).arg(listen::characterText(line));
}

QString openFailure(const QString &port, const port::Failure &f, qint32 baud)
{
    using Kind = port::Failure::Kind;
    QString cause;
    switch (f.kind) {
    case Kind::BadRate: cause = tr("本机串口不支持波特率 %1").arg(baud); break;
    case Kind::NotFound:
        cause = f.device.isEmpty() ? tr("找不到该串口") : tr("找不到该串口设备 %1").arg(f.device);
        break;
    case Kind::InUse: cause = tr("串口已被其他程序占用"); break;
    case Kind::HostNotFound: cause = tr("找不到串口服务器的主机 %1").arg(f.device); break;
    case Kind::Refused: cause = tr("串口服务器拒绝连接（%1）").arg(f.device); break;
    case Kind::ConnectTimeout: cause = tr("串口服务器 %1 在连接时限内没有应答").arg(f.device); break;
    case Kind::NoPermission:
        // The advice about the group is given only when the failure says it would help.
        cause = f.dialoutRemedy ? tr("没有打开 %1 的权限（请将当前用户加入 dialout 组后重新登录）").arg(f.device)
                                : tr("没有打开该串口的权限");
        break;
    case Kind::DeviceError: cause = tr("系统无法打开该串口（%1）").arg(f.system); break;
    case Kind::Rs485Refused:
    case Kind::RtsRefused:
    case Kind::None:
    case Kind::Settings: cause = tr("串口不接受所选的线路设置（波特率 %1）").arg(baud); break;
    }
    // Port and cause go in with one call, so a percent sign and digit inside the port's name is
    // not taken for a placeholder.
    return tr("无法打开 %1 监听：%2").arg(port, cause);
}

} // namespace buswords
