// Prints what a plant round costs on 32 lines of 8 modules each (256 modules), every line a
// simulated Modbus TCP gateway whose serial side keeps real line timing (the simulator's
// --paced: every frame takes its wire time at 9600 bit/s, the module answers after 5 ms):
//  - inventory and drift of all 32 lines at once, against one line alone, each at full speed
//    (aim: within 1.15x);
//  - the same rounds with every line shared at a budget of 5 %: the highest share of any 10 s
//    that the round's own accounting found, and the share that the simulators' logs give (each
//    frame's wire time and the module's response time, over the round's time), against 5 %.
// Figures only; nothing here passes or fails.

#include "backupfile.h"
#include "plantfile.h"
#include "processes.h"
#include "round.h"
#include "rtumaster.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int Lines = 32;
constexpr int ModulesALine = 8;
constexpr int ResponseMs = 5; // the simulator's default module response time
constexpr qint32 Baud = 9600;

// The plant file of `ports`, each line's modules at 1..8 against one approved file.
std::optional<plant::Plant> plantOf(const QString &dir, const QStringList &ports, bool shared)
{
    QString lines;
    for (int l = 0; l < ports.size(); ++l) {
        QString modules;
        for (int a = 1; a <= ModulesALine; ++a)
            modules += QStringLiteral("%1\"%2\": {\"approved\": \"approved.json\"}").arg(a == 1 ? "" : ", ").arg(a);
        lines += QStringLiteral("%1{\"name\": \"line%2\", \"port\": \"%3\", \"rates\": [%4], \"addresses\": \"1-%5\", "
                                "\"shared\": %6, \"modules\": {%7}}")
                     .arg(l == 0 ? "" : ",\n")
                     .arg(l + 1)
                     .arg(ports[l])
                     .arg(Baud)
                     .arg(ModulesALine)
                     .arg(shared ? "true" : "false", modules);
    }
    const QString path = QDir(dir).filePath(QStringLiteral("plant.json"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    f.write(QStringLiteral("{\"format\": \"rv42-plant\", \"version\": 1, \"name\": \"bench\", \"lines\": [\n%1\n]}")
                .arg(lines)
                .toUtf8());
    f.close();
    plant::Refusal refusal;
    auto p = plant::readPlant(path, &refusal);
    if (!p)
        std::fprintf(stderr, "plant file refused: kind %d, line %s, field %s\n", int(refusal.kind),
                     qPrintable(refusal.line), qPrintable(refusal.field));
    return p;
}

struct Timed
{
    double ms = 0;
    plant::Round round;
    int expected = 0;
};

Timed timedRound(const plant::Plant &p, bool drift, double budget)
{
    plant::RoundOptions o;
    o.readConfigurations = drift;
    o.budget = budget;
    QElapsedTimer t;
    t.start();
    Timed r;
    r.round = plant::runRound(p, o);
    r.ms = double(t.nsecsElapsed()) / 1e6;
    for (const plant::Module &m : r.round.modules)
        r.expected += m.place == plant::Place::Expected && (!drift || m.document) ? 1 : 0;
    return r;
}

// The bus time a simulator's log shows since `from` (its line count then): every frame on its
// serial side at the line's rate, and the module's response time before each reply.
double loggedBusMs(const SimProcess &sim, int from)
{
    const QStringList lines = sim.log().split(QLatin1Char('\n')).mid(from);
    const double charMs = master::RtuMaster::charTimeMs({Baud, 0, 1});
    double ms = 0;
    for (const QString &l : lines) {
        const bool rx = l.startsWith(QLatin1String("RX ")), tx = l.startsWith(QLatin1String("TX "));
        if (rx || tx)
            ms += double(l.mid(3).split(QLatin1Char(' '), Qt::SkipEmptyParts).size()) * charMs + (tx ? ResponseMs : 0);
    }
    return ms;
}

void shares(const char *what, const Timed &r, const std::vector<std::unique_ptr<SimProcess>> &sims, const QVector<int> &from)
{
    double lo = 1, hi = 0, sum = 0, loggedHi = 0, loggedSum = 0;
    for (int l = 0; l < r.round.lines.size(); ++l) {
        const double s = r.round.lines[l].bus.share;
        lo = std::min(lo, s);
        hi = std::max(hi, s);
        sum += s;
        // Over the round's time, or a whole window when the round was shorter.
        const double logged = loggedBusMs(*sims[size_t(l)], from[l]) / std::max(r.ms, 10000.0);
        loggedHi = std::max(loggedHi, logged);
        loggedSum += logged;
    }
    const double n = double(r.round.lines.size());
    std::printf("%s, %d lines shared at --budget 5%%: %.0f ms; highest share of a 10 s window by the round's "
                "count: %.2f%% .. %.2f%% (mean %.2f%%); by the simulators' logs over the round: mean %.2f%%, "
                "at most %.2f%% (aim <= 5%%)\n",
                what, int(n), r.ms, lo * 100, hi * 100, sum / n * 100, loggedSum / n * 100, loggedHi * 100);
}

QVector<int> logMarks(const std::vector<std::unique_ptr<SimProcess>> &sims)
{
    QVector<int> marks;
    for (const auto &s : sims)
        marks.append(int(s->log().count(QLatin1Char('\n'))));
    return marks;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool skipBudget = app.arguments().contains(QStringLiteral("--no-budget"));
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList ports;
    for (int l = 0; l < Lines; ++l) {
        QStringList ids, addresses;
        for (int a = 1; a <= ModulesALine; ++a) {
            addresses.append(QString::number(a));
            ids.append(QString::number(1000 + l * ModulesALine + a));
        }
        sims.push_back(std::make_unique<SimProcess>(QStringList{"--modbus-tcp", "127.0.0.1:0", "--paced", "--static",
                                                                "--address", addresses.join(','), "--id", ids.join(',')}));
        if (!sims.back()->ok()) {
            std::fprintf(stderr, "simulator %d did not start\n", l + 1);
            return 1;
        }
        ports.append(sims.back()->port());
    }
    const CtlRun backup = rv42ctl({"-p", ports[0], "-a", "1", "backup", QDir(dir.path()).filePath("approved.json")});
    if (backup.code != 0) {
        std::fprintf(stderr, "backup: %s\n", qPrintable(backup.err));
        return 1;
    }
    const auto one = plantOf(dir.path(), ports.mid(0, 1), false);
    if (!one)
        return 1;
    const Timed oneInventory = timedRound(*one, false, 0.05);
    const Timed oneDrift = timedRound(*one, true, 0.05);
    const auto all = plantOf(dir.path(), ports, false);
    if (!all)
        return 1;
    const Timed allInventory = timedRound(*all, false, 0.05);
    const Timed allDrift = timedRound(*all, true, 0.05);
    std::printf("inventory: one line alone %.0f ms (%d modules), %d lines at once %.0f ms (%d modules): %.2fx (aim <= 1.15x); "
                "%d requests a line\n",
                oneInventory.ms, oneInventory.expected, Lines, allInventory.ms, allInventory.expected,
                allInventory.ms / oneInventory.ms, oneInventory.round.lines[0].exchanges.requests);
    std::printf("drift: one line alone %.0f ms (%d modules read), %d lines at once %.0f ms (%d modules read): %.2fx "
                "(aim <= 1.15x); %d requests and %.0f ms of wire time a line\n",
                oneDrift.ms, oneDrift.expected, Lines, allDrift.ms, allDrift.expected, allDrift.ms / oneDrift.ms,
                oneDrift.round.lines[0].exchanges.requests, oneDrift.round.lines[0].bus.wireMs);
    std::fflush(stdout);
    if (skipBudget)
        return 0;

    const auto shared = plantOf(dir.path(), ports, true);
    if (!shared)
        return 1;
    QVector<int> from = logMarks(sims);
    const Timed sharedInventory = timedRound(*shared, false, 0.05);
    shares("inventory", sharedInventory, sims, from);
    std::fflush(stdout);
    from = logMarks(sims);
    const Timed sharedDrift = timedRound(*shared, true, 0.05);
    shares("drift", sharedDrift, sims, from);
    std::printf("  drift at 5%%: %d modules read, %.1fx the time of the round at full speed\n", sharedDrift.expected,
                sharedDrift.ms / allDrift.ms);
    return 0;
}
