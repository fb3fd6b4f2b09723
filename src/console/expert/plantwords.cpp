/*
 * Words for the expert view why a plant file was refused, why a port did not open and why a line
 * stood down in a round. plantFileRefusedWords wraps plantRefusalWords, which puts the place of
 * the fault before its reason; lineTroubleWords passes a line that is down on to portFailureWords.
 * The functions read their arguments and keep nothing, so they can be called in any order. The
 * texts go through PlantPage::tr, so their translations are looked up in that class's context.
 */
#include "plantwords.h"

#include "boundedread.h"
#include "plantpage.h"

namespace {

// What a field must be.
QString shapeWords(plant::Refusal::Shape shape)
{
    using S = plant::Refusal::Shape;
    // There is no default label, so a compiler that warns about unhandled enumerators points out a
    // Shape added later without words. None leaves the switch for the general words below.
    switch (shape) {
    case S::None: break;
    case S::Text: return PlantPage::tr("文本");
    case S::Lines: return PlantPage::tr("线路的列表");
    case S::Object: return PlantPage::tr("对象（{…}）");
    case S::Rates: return PlantPage::tr("波特率的列表");
    case S::Boolean: return PlantPage::tr("true 或 false");
    case S::ModulesObject: return PlantPage::tr("以地址为键的对象");
    case S::ApprovedObject: return PlantPage::tr("含“approved”的对象");
    }
    return PlantPage::tr("另一种值");
}

QString tooLarge(const QString &file, qint64 limit)
{
    // The two-argument arg() fills both places in one pass, so a file name that itself holds “%2”
    // is shown as it is; with two chained calls the second would fill that mark too.
    return PlantPage::tr("%1 大于此类文件最多可有的 %2").arg(file, config::sizeText(limit));
}

} // namespace

QString plantRefusalWords(const plant::Refusal &r)
{
    using R = plant::Refusal;
    QString why;
    switch (r.kind) {
    case R::None: break;
    // One kind covers two faults: a sizeLimit above zero means the file was too large, otherwise
    // the read failed and detail says why.
    case R::Unreadable: why = r.sizeLimit > 0 ? tooLarge(PlantPage::tr("文件"), r.sizeLimit) : PlantPage::tr("不能读取：%1").arg(r.detail); break;
    case R::NotJson: why = PlantPage::tr("不是有效的 JSON（第 %1 字节：%2）").arg(r.value, r.detail); break;
    case R::NotAPlant: why = PlantPage::tr("不是厂区文件：“format”不是“%1”").arg(plant::PlantFormatName); break;
    case R::BadVersion:
        // An empty value stands for a version that is not a number, so words take the number's
        // place in the sentence.
        why = PlantPage::tr("不支持格式版本 %1（本程序读取版本 %2）")
                  .arg(r.value.isEmpty() ? PlantPage::tr("（不是数字）") : r.value, QString::number(plant::PlantFormatVersion));
        break;
    case R::Missing: why = PlantPage::tr("缺少此项"); break;
    case R::WrongType: why = PlantPage::tr("应为%1").arg(shapeWords(r.wanted)); break;
    case R::Empty: why = PlantPage::tr("为空"); break;
    case R::UnknownKey: why = PlantPage::tr("未知的键“%1”").arg(r.value); break;
    case R::TooManyLines:
        why = PlantPage::tr("共 %1 条线路，多于一台电脑查看的 %2 条（请给每台电脑一个只含其线路的文件）")
                  .arg(r.value, QString::number(plant::MaxLines));
        break;
    case R::DuplicateName: why = PlantPage::tr("线路 %1 已用此名称").arg(r.value); break;
    case R::NoSuchPort: why = PlantPage::tr("“%1”不是任何串口").arg(r.value); break;
    case R::SamePort: why = PlantPage::tr("线路“%1”已在此串口上：一个串口只有一条线路").arg(r.value); break;
    case R::ServerKind:
        why = PlantPage::tr("线路“%1”以另一种方式指向同一主机和端口（tcp:// 为串口服务器，mbtcp:// 为 Modbus TCP 网关）：一台服务器只能是其中一种")
                  .arg(r.value);
        break;
    case R::ServerRate:
        why = PlantPage::tr("线路“%1”在同一网关或串口服务器后，波特率为 %2：一条总线只有一个波特率").arg(r.value, r.detail);
        break;
    case R::ServerShared:
        // detail is a token here and not text to show: “shared” selects one phrase, and any other
        // value reads as not shared.
        why = PlantPage::tr("线路“%1”在同一网关或串口服务器后，却%2：同一服务器的线路共用其总线，须同为共用或同为不共用")
                  .arg(r.value, r.detail == QLatin1String("shared") ? PlantPage::tr("为共用") : PlantPage::tr("为不共用"));
        break;
    case R::ServerAddress:
        // Here detail holds the address and value the other line's name, so the arguments stand in
        // the opposite order to the cases above.
        why = PlantPage::tr("地址 %1 已在同一网关或串口服务器后的线路“%2”上查询").arg(r.detail, r.value);
        break;
    case R::BadRate: why = PlantPage::tr("%1 不是模块可由电脑设置的波特率").arg(r.value); break;
    case R::DuplicateRate: why = PlantPage::tr("%1 写了两次").arg(r.value); break;
    case R::OneRateOnly: why = PlantPage::tr("串口服务器或网关的线路只有一个波特率：请只写这一个"); break;
    case R::BadAddresses: why = PlantPage::tr("“%1”不是 1 到 247 的地址列表（如“1-32”或“1,5,17”）").arg(r.value); break;
    case R::SharedSerial:
        why = PlantPage::tr("直连的串口线路不能共用：RS-485 只有一个主站，在此线路上就是这台电脑"
                 "（其他主站轮询的线路须经其网关或串口服务器连接）");
        break;
    case R::BadModuleAddress: why = PlantPage::tr("“%1”不是 1 到 247 的地址").arg(r.value); break;
    case R::OutsideAddresses: why = PlantPage::tr("地址 %1 不在线路的地址中").arg(r.value); break;
    case R::BadIdentity: why = PlantPage::tr("应为 0 到 65535 的整数"); break;
    case R::DuplicateIdentity: why = PlantPage::tr("此标识号已在 %1 处").arg(r.value); break;
    case R::ApprovedUnreadable:
        // value is the name of the approved file here, not of the plant file, and both sentences
        // carry it.
        why = r.sizeLimit > 0 ? tooLarge(r.value, r.sizeLimit) : PlantPage::tr("不能读取 %1：%2").arg(r.value, r.detail);
        break;
    case R::ApprovedInvalid: why = PlantPage::tr("%1 不是可用的配置文件：%2").arg(r.value, r.detail); break;
    }
    QString where;
    // A line is given by its name, or by “#” and its position: “#3” becomes “第 3 条线路：”. With line
    // and field both empty the place stays empty and the reason stands alone.
    if (r.line.startsWith(QLatin1Char('#')))
        where = PlantPage::tr("第 %1 条线路：").arg(r.line.mid(1));
    else if (!r.line.isEmpty())
        where = PlantPage::tr("线路“%1”：").arg(r.line);
    if (!r.field.isEmpty())
        where += PlantPage::tr("%1：").arg(r.field);
    return where + why;
}

QString plantFileRefusedWords(const QString &path, const plant::Refusal &refusal)
{
    return PlantPage::tr("不能使用厂区文件 %1：%2。未发送任何数据").arg(path, plantRefusalWords(refusal));
}

QString portFailureWords(const port::Failure &f, const plant::Line &line)
{
    using Kind = port::Failure::Kind;
    const qint32 rate = line.rates.value(0);
    // The line's port text is shown beside these words.
    const QString device = f.device == line.port.text ? QString() : f.device;
    switch (f.kind) {
    case Kind::BadRate: return PlantPage::tr("本机串口不支持波特率 %1").arg(rate);
    case Kind::NotFound: return device.isEmpty() ? PlantPage::tr("找不到该串口") : PlantPage::tr("找不到串口设备 %1").arg(device);
    case Kind::InUse: return PlantPage::tr("串口已被其他程序占用");
    case Kind::HostNotFound: return PlantPage::tr("找不到主机");
    case Kind::Refused: return PlantPage::tr("连接被拒绝");
    case Kind::ConnectTimeout: return PlantPage::tr("在连接时限内没有应答");
    case Kind::NoPermission:
        // The dialout advice names f.device even where device was emptied above, because its
        // sentence has a place for the name.
        return f.dialoutRemedy ? PlantPage::tr("没有打开 %1 的权限（请将当前用户加入 dialout 组后重新登录）").arg(f.device)
                               : PlantPage::tr("没有打开该串口的权限");
    case Kind::DeviceError: return PlantPage::tr("系统无法打开该串口（%1）").arg(f.system);
    case Kind::Rs485Refused: return PlantPage::tr("串口不支持 RS-485 模式（%1）").arg(f.system);
    case Kind::RtsRefused: return PlantPage::tr("串口不能控制 RTS 线（%1）").arg(f.system);
    // None and Settings share the sentence after the switch, so a failure without a kind still
    // gives words, with the rate in them.
    case Kind::None:
    case Kind::Settings: break;
    }
    return PlantPage::tr("串口不接受线路设置（波特率 %1）").arg(rate);
}

QString lineTroubleWords(const plant::LineResult &r, const plant::Line &line)
{
    // The first flag that is set decides, so the order matters: the window's hold on the port is
    // told before anything else, and a port that did not open before troubles that need an open
    // one.
    if (r.held)
        return PlantPage::tr("窗口已打开此串口，本轮不使用它");
    if (r.down)
        return portFailureWords(r.failure, line);
    if (r.unreachable)
        return PlantPage::tr("网关连不到其串口一侧（异常 0A）");
    if (r.lost)
        return PlantPage::tr("本轮中串口断开：其后的模块未询问");
    return {};
}
