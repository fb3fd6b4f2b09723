/*
 * Turns the refusals, record faults and batch summaries of commissioning into translated
 * sentences. Faults in the settings share one helper that gives the bare reason: the prompt puts
 * it in a frame, the line under the status shows it as it is. Record faults likewise have one
 * wording for both. Nothing is kept between calls, so asking again after a change of language
 * gives the words in the new one.
 */
#include "commissionwords.h"

#include "boundedread.h"
#include "linewords.h"

#include <QCoreApplication>

namespace {

// What a check refused, without the frame of the prompt.
QString checkWords(const commission::Refusal &r)
{
    using K = commission::Refusal::Kind;
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind added later without words.
    switch (r.kind) {
    case K::NoAddresses: return QCoreApplication::translate("CommissionPage", "没有可分配的地址");
    case K::AddressOutOfRange:
        return QCoreApplication::translate("CommissionPage", "地址 %1 不是模块可用的地址（1 到 247）").arg(r.address);
    case K::RateNotTaken: return QCoreApplication::translate("CommissionPage", "模块不支持 %1 bit/s").arg(r.baud);
    case K::LineNotTaken:
        return QCoreApplication::translate("CommissionPage", "模块只支持无校验、奇校验或偶校验，1 位或 2 位停止位");
    case K::FactoryAddressGivenOut:
        return QCoreApplication::translate("CommissionPage", "出厂通讯参数下的地址 %1 是新模块应答的地址，不能分配")
            .arg(r.address);
    case K::NetworkLineFixed:
        return QCoreApplication::translate("CommissionPage", "线路的通讯参数由串口服务器或网关设定：其后的模块不能从这里改为"
                                                             "其他波特率、校验或停止位");
    case K::CalibrationWithoutConfig:
        return QCoreApplication::translate("CommissionPage", "校准值只随配置文件写入：请选择配置文件");
    // These kinds get complete sentences from commissionRefusalWords; here they yield an empty
    // string.
    case K::None:
    case K::ConfigUnreadable:
    case K::ConfigInvalid:
    case K::RecordUnusable: break;
    }
    return {};
}

} // namespace

QString commissionRefusalWords(const commission::Refusal &r)
{
    using K = commission::Refusal::Kind;
    // File and record faults are complete sentences and return from their case. The remaining
    // kinds are faults in the settings and leave the switch to be framed below.
    switch (r.kind) {
    case K::None: return {};
    case K::ConfigUnreadable: {
        // A limit above 0 means the file was too large, and the reason is built from that size;
        // otherwise the reader's own text in why is used.
        const QString why =
            r.limit > 0 ? QCoreApplication::translate("CommissionPage", "文件大于 %1").arg(config::sizeText(r.limit)) : r.why;
        // Both values go into one arg() call, so a path that itself contains "%2" is not filled in
        // a second time, as it would be with chained calls.
        return QCoreApplication::translate("CommissionPage", "不能读取 %1：%2").arg(r.path, why);
    }
    case K::ConfigInvalid:
        return QCoreApplication::translate("CommissionPage", "不是可用的配置文件 %1：%2").arg(r.path, r.why);
    case K::RecordUnusable:
        return QCoreApplication::translate("CommissionPage", "记录文件不能用：%1，未发送任何数据").arg(recordFaultWords(r.record));
    default: break;
    }
    // AddressOutOfRange with address 248, for example, becomes "不能开始：地址 248 不是模块可用的地址（1 到
    // 247），未发送任何数据".
    return QCoreApplication::translate("CommissionPage", "不能开始：%1，未发送任何数据").arg(checkWords(r));
}

QString recordFaultWords(const commission::RecordFault &f)
{
    using K = commission::RecordFault::Kind;
    switch (f.kind) {
    case K::None: break;
    case K::NoName: return QCoreApplication::translate("CommissionPage", "记录文件需要文件名");
    case K::Unreadable:
        return QCoreApplication::translate("CommissionPage", "不能读取记录文件 %1：%2").arg(f.path, f.why);
    case K::NotARecord:
        // The expected first line is joined from the record's own header constant, so the message
        // follows a change of its columns.
        return QCoreApplication::translate("CommissionPage", "%1 不是编址记录（其第一行不是“%2”）")
            .arg(f.path, commission::Record::Header.join(QLatin1Char(',')));
    case K::RowCutShort:
        return QCoreApplication::translate("CommissionPage", "%1 第 %2 行不完整（没有行尾，也不是完整的一行）：前面各行完整；"
                                                             "请删除或补全该行后重新开始")
            .arg(f.path, QString::number(f.line));
    case K::NotARow:
        // A field's own fault (an identity no module has) is the record reader's English.
        return f.why.isEmpty()
                   ? QCoreApplication::translate("CommissionPage", "%1 第 %2 行不是记录中的一行").arg(f.path, QString::number(f.line))
                   : QCoreApplication::translate("CommissionPage", "%1 第 %2 行不是记录中的一行：%3")
                         .arg(f.path, QString::number(f.line), f.why);
    case K::Unwritable:
        return QCoreApplication::translate("CommissionPage", "不能写入记录文件 %1：%2").arg(f.path, f.why);
    case K::RowNotTaken:
        return QCoreApplication::translate("CommissionPage", "不能写入记录文件 %1：%2（该行未写入）").arg(f.path, f.why);
    case K::RowLeftInPart:
        return QCoreApplication::translate("CommissionPage", "不能写入记录文件 %1：%2，已写入的部分未能撤回（%3）：最后一行不完整")
            .arg(f.path, f.why, f.undo);
    }
    return {};
}

QString summaryProblemWords(const commission::Summary &s)
{
    // As the job sets them: a record that failed ends the run after a port that went.
    if (!s.refused.ok())
        return checkWords(s.refused); // run() checks the settings alone
    // The first match returns: with recordFailed and openFailed both set, only the record's fault
    // is worded.
    if (s.recordFailed)
        return recordFaultWords(s.recordFault);
    if (s.openFailed)
        return QCoreApplication::translate("CommissionPage", "串口未能以 %1 bit/s 打开").arg(s.openBaud);
    if (s.lostBy.error != master::Error::None)
        return requestWords(s.lostBy);
    return {};
}
