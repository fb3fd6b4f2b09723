#include "testwords.h"

#include <QCoreApplication>

QString testRefusalWords(const testplan::Refusal &r)
{
    using K = testplan::Refusal::Kind;
    switch (r.kind) {
    case K::None: break;
    case K::Plan: return QCoreApplication::translate("TestPage", "测试计划不能用：%1，未发送任何数据").arg(r.why);
    case K::NoRecordFolder: return QCoreApplication::translate("TestPage", "请先选择记录目录");
    case K::RecordFolderNotWritable:
        return QCoreApplication::translate("TestPage", "记录目录 %1 不能写入，未发送任何数据").arg(r.subject);
    case K::Identity:
        return QCoreApplication::translate("TestPage", "模块标识号“%1”不是 0 到 65535 的整数").arg(r.subject);
    case K::GatewayBroadcast: return QCoreApplication::translate("TestPage", "站地址须为 1 到 247 的整数");
    case K::Meter: return QCoreApplication::translate("TestPage", "基准表设置不能用：%1").arg(r.why);
    case K::MeterNeeded:
        return QCoreApplication::translate("TestPage",
                                           "该测试计划要读基准表：请填写基准表（scpi://主机、serial:串口 或 manual）");
    }
    return {};
}
