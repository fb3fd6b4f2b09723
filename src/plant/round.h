#pragma once
// A plant round: every line of the plant at once, one worker and one connection a line (the
// scan's own, scan::scanJobs), a line that is down or a station that does not answer holding up
// no other. It finds the modules, places each against the plant file (expected, missing,
// unexpected, moved), and reads the configuration of each expected module over the same
// connection for the drift from its approved one. What it found are facts; each front end words
// them.
//
// A shared line (another master uses it) gets no broadcast: its addresses are asked one by one.
// Every exchange of a line passes one place, Exchanges, which counts it, and its wire time is
// kept in account (BusTime): on a shared line the round takes no more than its budget of the
// bus, its requests held back as long as it takes; a line that is not shared goes at full speed.
// Lines behind one gateway or device server share one connection, in turn, and one budget.

#include "busscan.h"
#include "bustime.h"
#include "configdoc.h"
#include "plantfile.h"
#include "readout.h"

#include <QVector>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

namespace plant {

// Where a module stands against the plant file.
enum class Place {
    Expected,   // found at the address the plant expects it at, with the identity it gives
    Missing,    // expected and not found (nor found elsewhere by its identity)
    Unexpected, // found where the plant expects no module, or another identity than expected
    Moved,      // the identity the plant expects at another place, found here
};

struct Module
{
    Place place = Place::Missing;
    int line = 0; // where it is (Missing: where it was expected); an index of Plant::lines
    int address = 0;
    qint32 baud = 0; // the rate it answered at; 0 for a missing one
    std::optional<quint16> identity;
    QString problem; // an exception reply to the identity read, in the master's words
    // The expected module of the plant file it stands for (Expected, Missing, Moved): the line
    // and the index in its modules; -1 for none.
    int expectedLine = -1;
    int expected = -1;
    // Drift, for an expected module when the round reads configurations: the module's whole
    // reading, its document, and the failure that kept it from being read whole.
    QVector<config::ReadValue> values;
    std::optional<config::Document> document;
    std::optional<master::Result> readFailure;
};

// What went over one line.
struct Exchanges
{
    int requests = 0;
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
};

// A line's use of its bus in a round.
struct BusShare
{
    double budget = 0;  // the share of the bus the round kept to; 0: none (a line not shared)
    double wireMs = 0;  // the wire time of this line's own exchanges
    // The highest share of the bus, in any window of 10 s, that the round took: of every line
    // behind the same connection, counted together.
    double share = 0;
    double heldMs = 0;  // how long this line's requests waited for the budget
};

struct LineResult
{
    bool down = false;        // the port did not open: `failure` says why
    port::Failure failure;
    bool lost = false;        // the port went away during the round
    bool interrupted = false; // stopped on request
    bool unreachable = false; // a gateway that cannot reach its serial side (exception 0A)
    bool held = false;        // not opened: this program holds the port already (RoundOptions::held)
    Exchanges exchanges;
    BusShare bus;
    scan::PortReport report; // the scan of the line
};

struct Round
{
    QVector<LineResult> lines; // in the plant's order
    QVector<Module> modules;   // by line, then address; missing ones at their expected place
    bool interrupted = false;
};

// The bus time of each connection, kept from one round to the next by whoever makes rounds one
// after another (a watch of the plant): the budget's window carries on across them.
class BusLedger
{
public:
    // The account of the bus behind `device`, made when there is none yet, or made again when
    // its line settings or budget changed.
    BusTime &busOf(const QString &device, const port::LineSettings &line, double budget);

private:
    struct Bus
    {
        port::LineSettings line;
        double budget = 0;
        std::unique_ptr<BusTime> time;
    };
    std::map<QString, Bus> m_buses;
};

struct RoundOptions
{
    bool readConfigurations = false; // for drift
    int retries = 2;                 // for a configuration's reads
    // Lines, by index of Plant::lines, whose port this program has open already (the window's):
    // they are not opened, and stand down with `held`, their failure InUse.
    QVector<int> held;
    // The share of a shared line's bus a round may take (0 < budget <= 1); budgetFromText
    // reads a user's.
    double budget = DefaultSharedBudget;
    // The connections' bus time, to carry over to the next round; none: this round's alone.
    BusLedger *ledger = nullptr;
};

// An expected module's reading held against its approved configuration, as drift compares them:
// every setting of the approved file, the calibration trims counted (the file is this module's
// own). The identity and the station address are left out: they are the module's place, which
// the round checks, and an approved file made from a sibling module differs there alone.
QVector<config::SettingComparison> driftOf(const Expected &expected, const Module &module);
// Whether any of them differs.
bool drifted(const QVector<config::SettingComparison> &comparison);

// One round over every line of `plant`. `interrupt`, once set, ends every line at its next
// request.
Round runRound(const Plant &plant, const RoundOptions &options, const std::atomic<bool> *interrupt = nullptr);

} // namespace plant
