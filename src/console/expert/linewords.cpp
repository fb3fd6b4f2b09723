/*
 * Turns a failed request's error code into a translated sentence for the window, and gives an
 * empty string when there was no error.
 */
#include "linewords.h"

#include "catalogue.h"

#include <QCoreApplication>

QString requestWords(const master::Result &r)
{
    switch (r.error) {
    case master::Error::None: break;
    case master::Error::Timeout: return QCoreApplication::translate("CommissionPage", "无应答");
    case master::Error::Exception:
        // The code is written as two hex digits, so 2 becomes 02 and 11 becomes 0b; code and name
        // then go in by one arg call, which does not read a place marker out of the name.
        return QCoreApplication::translate("CommissionPage", "异常应答 %1（%2）")
            .arg(QStringLiteral("%1").arg(r.exceptionCode, 2, 16, QLatin1Char('0')), module::exceptionNameChinese(r.exceptionCode));
    case master::Error::BadReply: return QCoreApplication::translate("CommissionPage", "应答有误（噪声或多个模块同时应答）");
    case master::Error::PortGone: return QCoreApplication::translate("CommissionPage", "串口已断开");
    case master::Error::WriteFailed: return QCoreApplication::translate("CommissionPage", "请求未能发出");
    case master::Error::NotOpen: return QCoreApplication::translate("CommissionPage", "串口未打开");
    case master::Error::Interrupted: return QCoreApplication::translate("CommissionPage", "已中断");
    case master::Error::NoReplyAtUnit0:
        return QCoreApplication::translate("CommissionPage", "网关对广播地址 0 不作应答，未发送");
    }
    return {};
}
