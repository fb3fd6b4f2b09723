/*
 * Carries a list of WriteSteps through sorting, a first read, writing and read-back, with each
 * step recording its own outcome in place. orderForWriting must run before writeSteps, which joins
 * only neighbouring steps into a block and writes in list order. readBefore fills `before`,
 * against which writeSteps decides what differs, and marks a step Failed when the module cannot be
 * read, which writeSteps takes as a reason to write nothing.
 */
#include "writeplan.h"

#include "backupfile.h"

#include <algorithm>

namespace config {

namespace {

// Outputs and inputs first, then the link; the station address last of all.
int rankOf(const module::Parameter &p)
{
    // The index plus 1 is the rank: stop-bits 1, parity 2, baud 3, address 4, after the 0 of
    // everything outside the link group.
    static const QStringList linkOrder{QStringLiteral("stop-bits"), QStringLiteral("parity"), QStringLiteral("baud"),
                                       QStringLiteral("address")};
    return p.group == module::Group::Link ? 1 + int(linkOrder.indexOf(p.name)) : 0;
}

// The blocks of registers the module also takes in one write (function 10), as the window's
// "set all CH" buttons write them: display mode, conversion rate and input range.
int writeBlockOf(const module::Parameter &p)
{
    // The base address serves as the block's identity: two registers share a block when they give
    // the same base, and -1 means the register is written alone.
    for (quint16 base : {module::regs::DisplayMode, module::regs::ConversionRate, module::regs::InputRange})
        if (p.address >= base && p.address < base + module::regs::InputChannels)
            return base;
    return -1;
}

} // namespace

void orderForWriting(QVector<WriteStep> &steps)
{
    // Register order within each rank, so that the registers of a block stand together.
    std::stable_sort(steps.begin(), steps.end(), [](const WriteStep &a, const WriteStep &b) {
        const int ra = rankOf(*a.parameter), rb = rankOf(*b.parameter);
        // Addresses are compared at rank 0 only. Equal link ranks give false both ways, as a
        // sort's comparison must for equal elements.
        return ra != rb ? ra < rb : (ra == 0 && a.parameter->address < b.parameter->address);
    });
}

// The calibration test comes last, so `skippedTrims` names only trims that `withCalibration` would
// have added: one that is not writable, has no register value or was dropped with the link
// settings is not listed. The names are in the backup's order, as the sort touches the steps
// alone.
QVector<WriteStep> stepsFromBackup(const Backup &backup, bool withCalibration, bool withoutLink,
                                   QStringList *skippedTrims)
{
    QVector<WriteStep> steps;
    for (const BackupEntry &e : backup.entries) {
        if (!e.parameter->writable || !e.raw)
            continue;
        if (withoutLink && e.parameter->group == module::Group::Link)
            continue;
        if (e.parameter->calibration && !withCalibration) {
            if (skippedTrims)
                skippedTrims->append(e.parameter->name);
            continue;
        }
        steps.append(WriteStep::of(e.parameter, *e.raw));
    }
    orderForWriting(steps);
    return steps;
}

std::optional<master::Result> readBefore(master::RtuMaster &master, quint8 station, QVector<WriteStep> &steps)
{
    QVector<const module::Parameter *> params;
    for (const WriteStep &s : std::as_const(steps))
        params.append(s.parameter);
    // All parameters are read before the loop looks at any result, and before[i] belongs to
    // steps[i]. The loop stops at the first failure in step order, leaving `before` empty in the
    // later steps even where their read went well.
    const QVector<ReadValue> before = readParameters(master, station, params);
    for (int i = 0; i < steps.size(); ++i) {
        if (!before[i].result.ok()) {
            steps[i].status = WriteStep::Failed;
            steps[i].why = master::errorText(before[i].result);
            steps[i].result = before[i].result;
            return before[i].result;
        }
        steps[i].before = before[i].word;
    }
    return std::nullopt;
}

// An empty `before` counts as different from any target, so steps that never went through
// readBefore are all written. The vector must keep its size during the call, `done` included,
// since references into it are held.
std::optional<master::Result> writeSteps(master::RtuMaster &master, quint8 station, QVector<WriteStep> &steps,
                                         const StepDone &done)
{
    std::optional<master::Result> stopped;
    // A module that could not be read first is not written at all.
    for (const WriteStep &s : std::as_const(steps))
        if (s.status == WriteStep::Failed && !stopped)
            stopped = master::Result{master::Error::BadReply, 0, {}, s.why, 0};
    // Reports a settled step. A refusal from `done` becomes Interrupted only if nothing has
    // stopped the writing yet, so the first cause is the one returned.
    const auto settle = [&](int index) {
        if (done && !done(index) && !stopped)
            stopped = master::Result{master::Error::Interrupted, 0, {}, QStringLiteral("stopped"), 0};
    };
    for (int i = 0; i < steps.size() && !stopped;) {
        WriteStep &s = steps[i];
        if (!s.differs()) {
            s.status = WriteStep::Unchanged;
            settle(i);
            ++i;
            continue;
        }
        // Consecutive changed registers of one block go out in one write.
        int j = i + 1;
        const int block = writeBlockOf(*s.parameter);
        // With three neighbouring channels changed, one write carries all three; if the middle one
        // already holds its target, the run breaks there and the outer two go out singly.
        while (block >= 0 && j < steps.size() && writeBlockOf(*steps[j].parameter) == block
               && steps[j].parameter->address == steps[j - 1].parameter->address + 1 && steps[j].differs()
               && steps[j].status != WriteStep::Failed)
            ++j;
        QVector<quint16> words;
        for (int k = i; k < j; ++k)
            words.append(steps[k].target);
        master::Result w = words.size() > 1 ? master.writeRegisters(station, s.parameter->address, words)
                                            : master.writeRegister(station, s.parameter->address, words.first());
        // An exception may mean that the module refuses the block and not the value, so the first
        // register is tried alone. Pulling j back leaves the others to the next rounds, which try
        // them as a shorter block first. Other failures, such as no answer, are not retried.
        if (w.error == master::Error::Exception && words.size() > 1)
            j = i + 1, w = master.writeRegister(station, s.parameter->address, words.first());
        // Only the first step of a failed block is marked Failed; the others stay NotTried.
        if (!w.ok()) {
            s.status = WriteStep::Failed;
            s.why = master::errorText(w);
            s.result = w;
            stopped = w;
            settle(i);
            break;
        }
        QVector<const module::Parameter *> written;
        for (int k = i; k < j; ++k)
            written.append(steps[k].parameter);
        // The write's own ok is not taken as proof: a step becomes Written only when a fresh read
        // returns its target. back[k - i] matches steps[k] because readParameters keeps the order
        // asked for.
        const QVector<ReadValue> back = readParameters(master, station, written);
        for (int k = i; k < j && !stopped; ++k) {
            const ReadValue &b = back[k - i];
            if (!b.result.ok()) {
                steps[k].status = WriteStep::Failed;
                steps[k].why = QStringLiteral("written, read-back: ") + master::errorText(b.result);
                steps[k].result = b.result;
                steps[k].readBack = true;
                stopped = b.result;
            } else if (b.word != steps[k].target) {
                steps[k].status = WriteStep::Failed;
                steps[k].why = QStringLiteral("wrote %1, the module holds %2")
                                   .arg(module::displayText(*steps[k].parameter, steps[k].target), valueText(b, std::nullopt));
                // `held` is set only for a read that succeeded with another value, which sets this
                // case apart from a failed read-back, where `readBack` is set instead.
                steps[k].held = b.word;
                stopped = master::Result{master::Error::BadReply, 0, {}, steps[k].why, 1};
            } else {
                steps[k].status = WriteStep::Written;
            }
            settle(k);
        }
        i = j;
    }
    // What a stopped write did not reach but the module already holds is unchanged.
    for (WriteStep &s : steps)
        if (s.status == WriteStep::NotTried && s.before && !s.differs())
            s.status = WriteStep::Unchanged;
    return stopped;
}

QString statusText(const WriteStep &step)
{
    switch (step.status) {
    case WriteStep::Unchanged: return QStringLiteral("unchanged");
    case WriteStep::Written: return QStringLiteral("written, verified");
    case WriteStep::Failed: return QStringLiteral("FAILED: ") + step.why;
    case WriteStep::NotTried: break;
    }
    return QStringLiteral("not tried");
}

} // namespace config
