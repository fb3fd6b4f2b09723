/*
 * Gathers the step kinds of the three families into one table and looks them up by enumerator or
 * by plan name. The table is built on first use and never changes, so the references and pointers
 * handed out stay valid.
 */
#include "step.h"

#include "module.h"

#include <algorithm>

namespace testplan {

QString unitName(OutputUnit unit) { return unit == OutputUnit::Milliamps ? QStringLiteral("mA") : QStringLiteral("V"); }

double fullScale(OutputUnit unit)
{
    return module::fullScale(unit == OutputUnit::Milliamps ? module::Unit::Milliamps : module::Unit::Volts);
}

const QVector<KindInfo> &kinds()
{
    static const QVector<KindInfo> table = [] {
        QVector<KindInfo> all = lineKinds() + measureKinds() + calibrateKinds();
        std::sort(all.begin(), all.end(), [](const KindInfo &a, const KindInfo &b) { return a.kind < b.kind; });
        return all;
    }();
    return table;
}

const KindInfo &kindInfo(StepKind kind)
{
    const QVector<KindInfo> &all = kinds();
    // Each StepKind needs an entry from its family: the result is dereferenced without a test for
    // the end.
    return *std::find_if(all.cbegin(), all.cend(), [kind](const KindInfo &k) { return k.kind == kind; });
}

const KindInfo *kindInfo(const QString &name)
{
    for (const KindInfo &k : kinds())
        if (name == QLatin1String(k.name))
            return &k;
    return nullptr;
}

} // namespace testplan
