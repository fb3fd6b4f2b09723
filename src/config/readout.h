#pragma once
// Reading a module's parameters by the catalogue, through the RTU master: what rv42ctl's get,
// backup, diff and restore and the window's parameter table share.

#include "catalogue.h"
#include "rtumaster.h"

#include <QString>
#include <QVector>

#include <optional>

namespace config {

// Reading parameters: consecutive registers go in one request, and a block the module refuses
// is read again register by register. A failure that ends the conversation (the port went
// away, Ctrl-C, a gateway's 0A or 0B or its silence: master::endsConversation) is not followed
// by another request: it leaves the later parameters with the same result.
struct ReadValue
{
    const module::Parameter *parameter = nullptr;
    master::Result result;
    std::optional<quint16> word;
};
QVector<ReadValue> readParameters(master::RtuMaster &master, quint8 station,
                                  const QVector<const module::Parameter *> &parameters);

// The text of a read value: the shown value ("unknown code N" for a code the lists lack), or
// what went wrong ("(no answer)").
QString valueText(const ReadValue &v, std::optional<module::Unit> unit);

} // namespace config
