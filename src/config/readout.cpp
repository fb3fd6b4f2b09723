// Reading a module's parameters through the master: the one way both front ends read them.

#include "readout.h"

#include <algorithm>

namespace config {

// The values come back in the order of `parameters`, one for each, whatever order the registers
// are read in: `order` holds indexes into `values`, and only it is sorted. Callers such as
// readBefore rely on this to pair results by index. An empty list sends no request.
QVector<ReadValue> readParameters(master::RtuMaster &m, quint8 station,
                                  const QVector<const module::Parameter *> &parameters)
{
    QVector<ReadValue> values;
    for (const module::Parameter *p : parameters)
        values.append({p, {}, std::nullopt});
    // Runs of consecutive registers of one function, in register order.
    QVector<int> order(values.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&values](int a, int b) {
        const auto *pa = values[a].parameter, *pb = values[b].parameter;
        return std::pair(pa->readFunction, pa->address) < std::pair(pb->readFunction, pb->address);
    });
    // Modbus allows at most 125 registers in one read request.
    constexpr int kMaxBlock = 125;
    const master::Link link = m.link();
    std::optional<master::Result> ended; // a result that ends the conversation
    // Gives every parameter of the block the block's one result, and its own word by position. A
    // reply that is ok but too short becomes BadReply for the parameters it does not cover, so
    // they do not pass as read.
    const auto fill = [&values](const QVector<int> &block, const master::Result &r) {
        const QVector<quint16> regs = r.registers();
        for (int k = 0; k < block.size(); ++k) {
            ReadValue &v = values[block[k]];
            v.result = r;
            if (r.ok() && k < regs.size())
                v.word = regs[k];
            else if (r.ok()) {
                v.result.error = master::Error::BadReply;
                v.result.detail = QStringLiteral("the reply lacks the register");
            }
        }
    };
    for (int i = 0; i < order.size();) {
        QVector<int> block{order[i]};
        const module::Parameter *first = values[order[i]].parameter;
        int j = i + 1;
        // Addresses 0, 1, 2 and 5 of one function make a block of three and a block of one. A
        // parameter listed twice also starts a new block, since its address is not the last one
        // plus 1.
        while (j < order.size() && block.size() < kMaxBlock) {
            const module::Parameter *p = values[order[j]].parameter;
            const module::Parameter *last = values[block.last()].parameter;
            if (p->readFunction != first->readFunction || p->address != last->address + 1)
                break;
            block.append(order[j]);
            ++j;
        }
        i = j;
        if (ended) {
            fill(block, *ended);
            continue;
        }
        master::Result r = m.readRegisters(station, first->readFunction, first->address, quint16(block.size()));
        if (r.error == master::Error::Exception && block.size() > 1 && !master::endsConversation(r, link)) {
            // The module may not take this block in one request: one register at a time.
            for (int k : std::as_const(block)) {
                const module::Parameter *p = values[k].parameter;
                // Once a single read ends the conversation, the rest of this block takes that
                // result without a request, and later blocks do so through the check above.
                const master::Result one = ended ? *ended : m.readRegisters(station, p->readFunction, p->address, 1);
                fill({k}, one);
                if (master::endsConversation(one, link))
                    ended = one;
            }
            continue;
        }
        fill(block, r);
        if (master::endsConversation(r, link))
            ended = r;
    }
    return values;
}

QString valueText(const ReadValue &v, std::optional<module::Unit> unit)
{
    if (!v.result.ok())
        return QStringLiteral("(") + master::errorText(v.result) + QLatin1Char(')');
    if (!v.word)
        return QStringLiteral("(no value)");
    return module::displayText(*v.parameter, *v.word, unit);
}

} // namespace config
