// inventory, drift: a plant's lines at once, the modules found on them against the plant file,
// and each expected module's settings against its approved configuration. snapshot, history and
// diff of two versions: the configurations a round read, kept in a store when they changed.

#include "cli.h"
#include "plantwords.h"

#include "plantfile.h"
#include "round.h"
#include "snapshot.h"
#include "store.h"

#include "boundedread.h"
#include "syncedfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace cli {

// What a field must be.
static QString shapeText(plant::Refusal::Shape shape)
{
    using S = plant::Refusal::Shape;
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a shape added without its words. None and a value outside the enum both leave the switch
    // for the general wording after it.
    switch (shape) {
    case S::None: break;
    case S::Text: return QStringLiteral("text");
    case S::Lines: return QStringLiteral("a list of lines");
    case S::Object: return QStringLiteral("an object");
    case S::Rates: return QStringLiteral("a list of rates");
    case S::Boolean: return QStringLiteral("true or false");
    case S::ModulesObject: return QStringLiteral("an object of addresses");
    case S::ApprovedObject: return QStringLiteral("an object with \"approved\"");
    }
    return QStringLiteral("of another kind");
}

// The plant file's refusal in the command line's words: "line \"west\": rates: ...".
QString refusalText(const plant::Refusal &r)
{
    using R = plant::Refusal;
    // Only the reason is built here; the place it concerns is put in front at the end. What
    // r.value and r.detail hold depends on the kind, so a new kind has to agree with the code that
    // fills them in.
    QString why;
    switch (r.kind) {
    case R::None: break;
    case R::Unreadable: why = QStringLiteral("cannot be read: %1").arg(r.detail); break;
    // Both texts go in by one arg call: it replaces the markers in a single pass, so a percent
    // sign and digit inside the parser's message are not taken for the second marker.
    case R::NotJson: why = QStringLiteral("not valid JSON: %1 at byte %2").arg(r.detail, r.value); break;
    case R::NotAPlant: why = QStringLiteral("not a plant file: \"format\" is not \"%1\"").arg(plant::PlantFormatName); break;
    case R::BadVersion:
        // An empty value stands for a version that was no number at all. Otherwise the version
        // found is shown beside the one this program reads.
        why = QStringLiteral("format version %1 is not supported (this rv42ctl reads version %2)")
                  .arg(r.value.isEmpty() ? QStringLiteral("(not a number)") : r.value, QString::number(plant::PlantFormatVersion));
        break;
    case R::Missing: why = QStringLiteral("missing"); break;
    case R::WrongType: why = QStringLiteral("must be %1").arg(shapeText(r.wanted)); break;
    case R::Empty: why = QStringLiteral("is empty"); break;
    case R::UnknownKey: why = QStringLiteral("unknown key \"%1\"").arg(r.value); break;
    case R::TooManyLines:
        why = QStringLiteral("%1 lines, more than the %2 one computer watches (give each computer a file of its own lines)")
                  .arg(r.value, QString::number(plant::MaxLines));
        break;
    case R::DuplicateName: why = QStringLiteral("line %1 has this name already").arg(r.value); break;
    case R::NoSuchPort: why = QStringLiteral("\"%1\" names no port").arg(r.value); break;
    case R::SamePort: why = QStringLiteral("line \"%1\" is on this port already: one line a port").arg(r.value); break;
    case R::ServerKind:
        why = QStringLiteral("line \"%1\" names the same host and port as the other kind (tcp:// a device server, "
                             "mbtcp:// a Modbus TCP gateway): one server is one of them")
                  .arg(r.value);
        break;
    case R::ServerRate:
        why = QStringLiteral("line \"%1\" is behind the same gateway or device server at %2: it runs its line at "
                             "one rate")
                  .arg(r.value, r.detail);
        break;
    case R::ServerShared:
        why = QStringLiteral("line \"%1\", behind the same gateway or device server, is %2: the lines of one "
                             "server share its bus, and are shared or not alike")
                  .arg(r.value, r.detail);
        break;
    case R::ServerAddress:
        // The order is the reverse of the cases above: here detail is the address and value the
        // other line's name.
        why = QStringLiteral("address %1 is asked on line \"%2\" behind the same gateway or device server already")
                  .arg(r.detail, r.value);
        break;
    case R::BadRate: why = QStringLiteral("%1 is not a rate the module can be set to from a PC").arg(r.value); break;
    case R::DuplicateRate: why = QStringLiteral("%1 is given twice").arg(r.value); break;
    case R::OneRateOnly:
        why = QStringLiteral("a device server or gateway runs its line at one rate: give that one");
        break;
    case R::BadAddresses:
        why = QStringLiteral("\"%1\" is not a list of addresses 1..247 such as \"1-32\" or \"1,5,17\"").arg(r.value);
        break;
    case R::SharedSerial:
        why = QStringLiteral("a direct serial line cannot be shared: RS-485 has one master, and on this line it is "
                             "this computer (a line another master polls is reached through its gateway or "
                             "device server)");
        break;
    case R::BadModuleAddress: why = QStringLiteral("\"%1\" is not an address 1..247").arg(r.value); break;
    case R::OutsideAddresses: why = QStringLiteral("address %1 is not among the line's addresses").arg(r.value); break;
    case R::BadIdentity: why = QStringLiteral("must be a whole number 0..65535"); break;
    case R::DuplicateIdentity: why = QStringLiteral("this identity is expected at %1 already").arg(r.value); break;
    case R::ApprovedUnreadable: why = QStringLiteral("cannot read %1: %2").arg(r.value, r.detail); break;
    case R::ApprovedInvalid: why = QStringLiteral("%1: %2").arg(r.value, r.detail); break;
    }
    // The prefix goes from the line to the field, and either part may be missing. With line
    // "west", field "rates" and the value 9600 given twice, the whole text is: line "west": rates:
    // 9600 is given twice. A line text that starts with # is shown without quotes, so "#3" reads
    // as line #3.
    QString where;
    if (!r.line.isEmpty())
        where = r.line.startsWith(QLatin1Char('#')) ? QStringLiteral("line %1: ").arg(r.line)
                                                    : QStringLiteral("line \"%1\": ").arg(r.line);
    if (!r.field.isEmpty())
        where += r.field + QStringLiteral(": ");
    return where + why;
}

// Takes the one positional argument after the command as the plant file and reads it. On nullopt
// the reason has already been reported, so callers just return BadUsage. The message promises that
// nothing was sent, so this has to be called before the round starts.
std::optional<plant::Plant> loadPlant(Context &c, const QString &command)
{
    // The first positional argument is the command's own name, so it is dropped before counting.
    const QStringList args = c.parser.positionalArguments().mid(1);
    if (args.size() != 1) {
        c.error(QStringLiteral("%1 takes one PLANT file").arg(command));
        return std::nullopt;
    }
    plant::Refusal refusal;
    auto p = plant::readPlant(args.first(), &refusal);
    if (!p)
        c.error(QStringLiteral("%1: %2; nothing was sent").arg(args.first(), refusalText(refusal)));
    return p;
}

// The status word for a module's place, used in the inventory, drift and summary output alike. In
// the table formats it is a cell value, so a changed word changes what a program reading the
// output sees.
QString placeName(plant::Place place)
{
    switch (place) {
    case plant::Place::Expected: return QStringLiteral("expected");
    case plant::Place::Missing: return QStringLiteral("missing");
    case plant::Place::Unexpected: return QStringLiteral("unexpected");
    case plant::Place::Moved: return QStringLiteral("moved");
    }
    return {};
}

// What a line that did not take part in the whole round met, or nothing.
std::optional<QString> lineTrouble(const plant::Line &line, const plant::LineResult &r)
{
    // The order matters: a connection that never opened is reported with its open failure before
    // the other two states are looked at. value(0) gives the line's first rate, or 0 when the list
    // is empty, where indexing would be out of range.
    if (r.down)
        return QStringLiteral("down: %1").arg(openFailureText(r.failure, line.rates.value(0)));
    if (r.unreachable)
        return QStringLiteral("down: the gateway cannot reach its serial side");
    if (r.lost)
        return QStringLiteral("lost during the round: the modules after it were not asked");
    return std::nullopt;
}

// A note for a module's row: where a moved one was expected, why a missing one may be so.
QString moduleNote(const plant::Plant &p, const plant::Round &round, const plant::Module &m)
{
    // A moved module has two places: m.line and m.address are where it was found, while
    // expectedLine and expected are indexes to where the plant file puts it. The index expected is
    // therefore looked up in the modules of expectedLine, not in those of m.line.
    if (m.place == plant::Place::Moved)
        return QStringLiteral("expected at %1 address %2")
            .arg(p.lines[m.expectedLine].name)
            .arg(p.lines[m.expectedLine].modules[m.expected].address);
    // Any of the three troubles gives this note, a line lost partway included, since a module may
    // be missing merely because it was not asked.
    if (m.place == plant::Place::Missing && lineTrouble(p.lines[m.line], round.lines[m.line]))
        return QStringLiteral("the line is down");
    // Without an identity there is nothing to compare with the plant, so the problem met while
    // asking the module is the note.
    if (m.place == plant::Place::Unexpected && !m.identity)
        return m.problem;
    if (m.place == plant::Place::Unexpected) {
        // Looks for a plant entry at the same address on the same line. If it names an identity,
        // the station found there is a different module, and the note gives the one expected. With
        // no entry, or an entry without an identity, the note stays empty.
        int index = -1;
        for (int k = 0; k < p.lines[m.line].modules.size(); ++k)
            if (p.lines[m.line].modules[k].address == m.address)
                index = k;
        if (index >= 0 && p.lines[m.line].modules[index].identity)
            return QStringLiteral("module %1 is expected here").arg(*p.lines[m.line].modules[index].identity);
    }
    return {};
}

// An unknown identity becomes an empty cell and not 0, because 0 is an identity a module can have
// (the range is 0..65535).
QString identityText(const std::optional<quint16> &id) { return id ? QString::number(*id) : QString(); }

// The round's options from the command line: nothing, said on err, for a refused one.
std::optional<plant::RoundOptions> roundOptions(Context &c, bool readConfigurations)
{
    // Fields not set here keep the defaults of RoundOptions. The retries in particular are
    // replaced only when the user gave a number, so the round's own default is not overwritten by
    // the command line's.
    plant::RoundOptions options;
    options.readConfigurations = readConfigurations;
    if (c.options.retriesGiven)
        options.retries = c.options.retries;
    // budgetOption has already reported a refused value, so returning nothing is enough.
    const auto budget = budgetOption(c);
    if (!budget)
        return std::nullopt;
    options.budget = *budget;
    return options;
}

// A budget as given ("5%", "2.5%"), and a share used to a tenth of a percent ("4.8%"; "0.04%"
// below a tenth).
QString percentText(double share, bool used = false)
{
    // Shares are fractions of 1. A used share of 0.048 is 4.8 percent and prints as "4.8%"; 0.0004
    // is 0.04 percent, which one decimal would show as 0.0, so it is printed to one significant
    // digit, "0.04%". A budget of 0.025 takes the four-digit form and prints as "2.5%", without
    // trailing zeros.
    const double percent = share * 100;
    if (used && percent >= 0.1)
        return QString::number(percent, 'f', 1) + QLatin1Char('%');
    return QString::number(percent, 'g', used ? 1 : 4) + QLatin1Char('%');
}

// Runs the round, says which lines were down, and returns the exit code those give.
Exit round(Context &c, const plant::Plant &p, const plant::RoundOptions &options, plant::Round *out)
{
    // A budget has no effect on a line that is not shared, so giving one for a plant without
    // shared lines is noted and the round still runs.
    if (c.parser.isSet(QStringLiteral("budget"))
        && std::none_of(p.lines.cbegin(), p.lines.cend(), [](const plant::Line &l) { return l.shared; }))
        c.note(QStringLiteral("--budget: no line of %1 is shared; every line goes at full speed").arg(p.name));
    *out = plant::runRound(p, options, &interruptRequested);
    // The loop goes through the whole plant without stopping at the first trouble, so each
    // troubled line is named once. One of them is enough for PortFailed. Line l of the plant and
    // result l of the round belong together by index.
    Exit code = Done;
    for (int l = 0; l < p.lines.size(); ++l) {
        if (const auto trouble = lineTrouble(p.lines[l], out->lines[l])) {
            c.error(QStringLiteral("line \"%1\" (%2): %3").arg(p.lines[l].name, p.lines[l].port.text, *trouble));
            code = PortFailed;
        }
    }
    // An interruption outranks a line that was down: the line errors above have been said, but the
    // exit code is Interrupted. The caller still prints what was found, as the message says.
    if (out->interrupted) {
        c.error(QStringLiteral("interrupted: the round is not whole, what was found so far follows"));
        return Interrupted;
    }
    return code;
}

// "4 expected, 1 missing, 1 unexpected, 1 moved"
QString countsText(const plant::Round &round)
{
    // The place's enum value is the index, so the four places have to be numbered 0 to 3. A fifth
    // one needs a larger array here and an entry in the list below, or it would be counted past
    // the end.
    int counts[4] = {0, 0, 0, 0};
    for (const plant::Module &m : round.modules)
        ++counts[int(m.place)];
    QStringList parts;
    // The list fixes the order of the words, whatever order the enum has. Places with a count of 0
    // are printed too, so the summary has the same four parts after each round.
    for (plant::Place place : {plant::Place::Expected, plant::Place::Missing, plant::Place::Unexpected, plant::Place::Moved})
        parts.append(QStringLiteral("%1 %2").arg(counts[int(place)]).arg(placeName(place)));
    return parts.join(QStringLiteral(", "));
}

// Adds up the requests of the whole plant, the lines that failed included, for the closing note.
QString exchangesText(const plant::Round &round)
{
    int requests = 0;
    for (const plant::LineResult &l : round.lines)
        requests += l.exchanges.requests;
    return counted(requests, QStringLiteral("request"));
}

// Gives "1 line" but "0 lines" and "4 lines". The plural is a bare s, so the noun passed in has to
// be a regular one.
QString counted(qsizetype n, const QString &noun)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(noun, n == 1 ? QString() : QStringLiteral("s"));
}

// A line for each bus with a budget, after the summary: "west: 4.8% of the bus (budget 5%)";
// the lines behind one connection share one ("west, south: ...").
void noteBusShares(Context &c, const plant::Plant &p, const plant::Round &round)
{
    for (int l = 0; l < p.lines.size(); ++l) {
        const plant::LineResult &r = round.lines[l];
        if (p.lines[l].connection != l || r.bus.budget <= 0 || r.down)
            continue;
        QStringList names;
        for (const plant::Line &line : p.lines)
            if (line.connection == l)
                names.append(line.name);
        c.note(QStringLiteral("%1: %2 of the bus (budget %3)")
                   .arg(names.join(QStringLiteral(", ")), percentText(r.bus.share, true), percentText(r.bus.budget)));
    }
}

// Shared by inventory, drift and snapshot, the commands that run a round. The 5% in the help is
// plain text, while the value used is plant::DefaultSharedBudget in budgetOption; a change to one
// needs the other changed as well.
void addBudgetOption(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("budget"),
                 QStringLiteral("The share of a shared line's bus a round may take, in percent (default 5%): its "
                                "requests wait so that, over any 10 s, the line's exchanges take no more. A line "
                                "that is not shared goes at full speed."),
                 QStringLiteral("PCT")});
}

// Has three outcomes: the default when the option is absent, the share as given, or nothing once
// the refusal has been reported. An unreadable budget is never replaced by the default, which
// might load the bus more than the user wanted.
std::optional<double> budgetOption(Context &c)
{
    if (!c.parser.isSet(QStringLiteral("budget")))
        return plant::DefaultSharedBudget;
    const QString text = c.parser.value(QStringLiteral("budget"));
    const auto share = plant::budgetFromText(text);
    if (!share)
        c.error(QStringLiteral("--budget takes a share of the bus in percent, above 0 and at most 100 (such as 5% or "
                               "2.5), not \"%1\"; nothing was sent")
                    .arg(text));
    return share;
}

QString inventoryHelp()
{
    return QStringLiteral(
        "Every line of the plant file is looked at at once, one connection a line; a line that is down\n"
        "or a station that does not answer holds up no other. A shared line gets no broadcast.\n"
        "Status: expected (at its place, with the identity the plant gives), missing, unexpected\n"
        "(where no module or another identity is expected), moved (an identity expected elsewhere).\n"
        "Exit codes: 0 done, 2 a fault in the plant file (nothing sent), 3 a line down, 130 Ctrl-C.\n");
}

void describeInventory(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("plant"), QStringLiteral("The plant file (JSON, format rv42-plant)."),
                            QStringLiteral("PLANT"));
    addBudgetOption(p);
}

// Options and plant file are both checked before the round, so a usage fault ends the command with
// nothing sent. The round only identifies modules here; readConfigurations is false, which leaves
// their settings unread.
Exit runInventory(Context &c)
{
    const auto options = roundOptions(c, false);
    if (!options)
        return BadUsage;
    const auto p = loadPlant(c, QStringLiteral("inventory"));
    if (!p)
        return BadUsage;
    plant::Round r;
    const Exit code = round(c, *p, *options, &r);
    Table t{{QStringLiteral("line"), QStringLiteral("address"), QStringLiteral("rate"), QStringLiteral("identity"),
             QStringLiteral("status"), QStringLiteral("note")},
            {}};
    // A module without a known rate has baud 0, shown as an empty cell. as_const keeps the loop
    // from detaching the Qt container.
    for (const plant::Module &m : std::as_const(r.modules))
        t.rows.append({p->lines[m.line].name, m.address, m.baud ? QVariant(m.baud) : QVariant(QString()),
                       identityText(m.identity), placeName(m.place), moduleNote(*p, r, m)});
    printTable(c.out, t, c.options.format);
    c.note(QStringLiteral("%1: %2; %3").arg(counted(p->lines.size(), QStringLiteral("line")), countsText(r), exchangesText(r)));
    noteBusShares(c, *p, r);
    // Missing, unexpected or moved modules do not change this exit code: it tells only whether the
    // lines took part and the round was whole. The drift command is the one that turns such
    // modules into a failing code.
    return code;
}

QString driftHelp()
{
    return QStringLiteral(
        "Each expected module's settings are read over its line's connection and compared with its\n"
        "approved configuration (a backup file, or a part of one), parameter by parameter as diff\n"
        "compares them, the calibration trims counted; live values (readings, raw counts, the\n"
        "temperature, output values) never are. Only what differs is listed.\n"
        "Exit codes: 0 all as approved, 1 drift or a missing, unexpected or moved module (or one that\n"
        "could not be read), 2 a fault in the plant file (nothing sent), 3 a line down, 130 Ctrl-C.\n");
}

void describeDrift(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("plant"), QStringLiteral("The plant file (JSON, format rv42-plant)."),
                            QStringLiteral("PLANT"));
    addBudgetOption(p);
    p.addOption({QStringLiteral("all"), QStringLiteral("List the parameters that match too.")});
}

// Runs one round with the configurations read and sorts each module into one of four counts: as
// approved, drifted, unread, or not at its place. Text is written module by module as the loop
// goes, while the other formats gather a single table that is printed at the end.
Exit runDrift(Context &c)
{
    const auto options = roundOptions(c, true);
    if (!options)
        return BadUsage;
    const auto p = loadPlant(c, QStringLiteral("drift"));
    if (!p)
        return BadUsage;
    plant::Round r;
    // Not const by need of the loop but by habit of the return: the value is kept aside while the
    // report is written and is looked at again at the very end.
    Exit code = round(c, *p, *options, &r);
    const bool text = c.options.format == Format::Text;
    const bool all = c.parser.isSet(QStringLiteral("all"));
    // These four columns lead each row of the gathered table. The comparison's own columns are
    // added on the first compared module, and a size of 4 is the sign that this has not happened
    // yet, so a fifth leading column means changing the tests for 4 below.
    Table whole{{QStringLiteral("line"), QStringLiteral("address"), QStringLiteral("identity"), QStringLiteral("status")}, {}};
    // An example of how these meet in the closing note: of ten modules, 7 as approved, 1 drifted,
    // 1 unread and 1 missing give "7 as approved, 1 drifted, 1 could not be read", followed by "9
    // expected, 1 missing, 0 unexpected, 0 moved". The first three counts add up to the expected
    // modules.
    int asApproved = 0, drifted = 0, unread = 0, elsewhere = 0;
    for (const plant::Module &m : std::as_const(r.modules)) {
        const plant::Line &line = p->lines[m.line];
        const QVariantList where{line.name, m.address, identityText(m.identity)};
        // Only a module at its place, with the right identity, is compared. For the others the
        // approved settings may belong to a different device, so the place itself is the finding.
        if (m.place != plant::Place::Expected) {
            ++elsewhere;
            if (text)
                c.out << QStringLiteral("%1 %2: %3%4\n")
                             .arg(line.name)
                             .arg(m.address)
                             .arg(placeName(m.place),
                                  moduleNote(*p, r, m).isEmpty() ? QString() : QStringLiteral(" (%1)").arg(moduleNote(*p, r, m)));
            else
                whole.rows.append(where + QVariantList{placeName(m.place)});
            continue;
        }
        // For an expected module the index expected belongs to the line it was found on, which is
        // why m.line is enough here. A moved one, which needs expectedLine, has left the loop body
        // by now.
        const plant::Expected &e = line.modules[m.expected];
        // No values also counts as unread, even without a recorded failure. Otherwise a module
        // that was never asked for its settings would be compared with nothing in hand.
        if (m.readFailure || m.values.isEmpty()) {
            ++unread;
            const QString why = m.readFailure ? master::errorText(*m.readFailure) : QStringLiteral("not read");
            if (text)
                c.out << QStringLiteral("%1 %2: could not be read: %3\n").arg(line.name).arg(m.address).arg(why);
            else
                whole.rows.append(where + QVariantList{QStringLiteral("unread")});
            continue;
        }
        Comparison summary;
        // The verdict comes from the summary and not from the number of rows: with --all the table
        // also lists parameters that match, so a module as approved can still have rows.
        const Table t = comparisonTable(plant::driftOf(e, m), c.options.format, all, &summary);
        const bool same = summary.differences == 0;
        ++(same ? asApproved : drifted);
        if (text) {
            c.out << QStringLiteral("%1 %2 (module %3): %4\n")
                         .arg(line.name)
                         .arg(m.address)
                         .arg(identityText(m.identity), same ? QStringLiteral("as approved")
                                                             : comparisonVerdict(summary, e.approvedPath));
            if (!t.rows.isEmpty()) {
                // The table is first printed into a string so that each of its rows can be
                // indented by four spaces under the module's heading.
                QString block;
                QTextStream s(&block);
                printTable(s, t, Format::Text);
                // The stream holds text back in a buffer; without the flush, block could still be
                // empty or cut short when it is split.
                s.flush();
                // The newline after the last row would give an empty final part, which would print
                // as a line of bare spaces; SkipEmptyParts drops it.
                for (const QString &row : block.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                    c.out << QStringLiteral("    ") << row << QLatin1Char('\n');
            }
        } else {
            const QString status = same ? QStringLiteral("as-approved") : QStringLiteral("drifted");
            // Added once, from the first module compared; a second time would repeat the headings.
            if (whole.columns.size() == 4)
                whole.columns += t.columns;
            for (const QVariantList &row : t.rows)
                whole.rows.append(where + QVariantList{status} + row);
            // A module with nothing to list still gets a row with its status, so the structured
            // output shows that it was checked.
            if (t.rows.isEmpty())
                whole.rows.append(where + QVariantList{status});
        }
    }
    if (!text) {
        // When no module was compared, the comparison's columns are still those of a normal run,
        // so a reader of the output meets the same headings. These names have to be kept in step
        // with the ones comparisonTable gives.
        if (whole.columns.size() == 4)
            whole.columns += QStringList{QStringLiteral("name"), QStringLiteral("file"), QStringLiteral("module"),
                                         QStringLiteral("same"), QStringLiteral("compared")};
        // Rows for misplaced, unread or matching modules hold four cells; they are filled up with
        // null values to the width of the headings.
        for (QVariantList &row : whole.rows)
            while (row.size() < whole.columns.size())
                row.append(QVariant());
        printTable(c.out, whole, c.options.format);
    }
    c.note(QStringLiteral("drift: %1 as approved, %2 drifted%3; %4; %5")
               .arg(asApproved)
               .arg(drifted)
               .arg(unread ? QStringLiteral(", %1 could not be read").arg(unread) : QString(), countsText(r), exchangesText(r)));
    noteBusShares(c, *p, r);
    // A line down or an interruption outranks drift, since the comparison did not cover the whole
    // plant. Only after a whole round do drift, an unread module or a misplaced one give
    // ModuleFailed.
    if (code != Done)
        return code;
    return drifted || unread || elsewhere ? ModuleFailed : Done;
}

// Opens the folder given by --store and reports any failure itself, so callers just return. With
// create set, a store may be made where there is none; of the commands here only snapshot asks for
// that, and the others need an existing one.
std::optional<plant::Store> openStore(Context &c, bool create)
{
    // A --store with an empty value is refused like a missing one, before it can reach the file
    // system as a path.
    if (!c.parser.isSet(QStringLiteral("store")) || c.parser.value(QStringLiteral("store")).isEmpty()) {
        c.error(QStringLiteral("give the store's folder: --store DIR"));
        return std::nullopt;
    }
    QString why;
    auto store = plant::Store::open(c.parser.value(QStringLiteral("store")), create, &why);
    if (!store) {
        // create is set only by snapshot, the one user of the store here that talks to the
        // modules, so only then is it worth saying that nothing was sent.
        c.error(why + (create ? QStringLiteral("; nothing was sent") : QString()));
        return std::nullopt;
    }
    // Damaged index rows are named by file and line but do not stop the command; it goes on with
    // the rows that could be read.
    for (const qsizetype line : store->passedOver())
        c.note(QStringLiteral("%1 line %2 holds no whole row: passed over")
                   .arg(QDir(store->dir()).filePath(plant::StoreIndexName))
                   .arg(line));
    return store;
}

namespace {

// Twelve digits are enough to recognise a version on the screen and to pass back to diff or
// approve. The structured formats keep the whole hash, so a program can match it exactly.
QString shortHash(const QString &hash, Format format)
{
    return format == Format::Text ? hash.left(12) : hash;
}

} // namespace

// The time format is a contract with runSnapshot, which parses this text back with the same
// Qt::ISODateWithMs to work out its pruning limit. Both have to change together.
QString utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

namespace {

void addStoreOption(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("store"), QStringLiteral("The snapshot store's folder."), QStringLiteral("DIR")});
}

} // namespace

QString snapshotHelp()
{
    return QStringLiteral(
        "A round as drift makes it, whose configurations go into the store: a module's document (its\n"
        "identity and settings, no live value, no date) is kept once, named by its sha256, in\n"
        "DIR/objects; DIR/index.csv gets a row for each module read, with the time (UTC), line,\n"
        "address, identity, hash, whether it changed since the module's row before, and since when\n"
        "a drifted module has drifted from its approved configuration. A new or empty folder is made\n"
        "a store; one that holds other files is refused. The rows of a round go in at once, whole.\n"
        "--keep-days N then drops the versions older than N days, never a module's newest version\n"
        "nor its approved one (that of its last round as approved).\n"
        "Exit codes: 0 done, 1 an expected module could not be read or the store not written, 2 a\n"
        "fault in the plant file or the store (nothing sent), 3 a line down, 130 Ctrl-C (the modules\n"
        "read whole before it are in the index).\n");
}

void describeSnapshot(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("plant"), QStringLiteral("The plant file (JSON, format rv42-plant)."),
                            QStringLiteral("PLANT"));
    addBudgetOption(p);
    addStoreOption(p);
    p.addOption({QStringLiteral("keep-days"),
                 QStringLiteral("After the round, drop the versions older than N days, but never a module's newest "
                                "version nor its approved one (that of its last round as approved)."),
                 QStringLiteral("N")});
}

// Checks the days, the options, the plant file and the store in that order before the round, so
// none of these faults is found after the modules have been asked. Then come the round, its
// recording, the optional pruning and the report.
Exit runSnapshot(Context &c)
{
    // Optional and not a plain number, because 0 is a valid number of days and must differ from
    // the option being absent.
    std::optional<int> keepDays;
    if (c.parser.isSet(QStringLiteral("keep-days"))) {
        bool ok = false;
        keepDays = c.parser.value(QStringLiteral("keep-days")).toInt(&ok);
        // toInt gives 0 for text that is no number, so ok has to be tested too, or "abc" would
        // pass as 0 days.
        if (!ok || *keepDays < 0 || *keepDays > 100000) {
            c.error(QStringLiteral("--keep-days takes a whole number of days 0..100000, not \"%1\"")
                        .arg(c.parser.value(QStringLiteral("keep-days"))));
            return BadUsage;
        }
    }
    const auto options = roundOptions(c, true);
    if (!options)
        return BadUsage;
    const auto p = loadPlant(c, QStringLiteral("snapshot"));
    if (!p)
        return BadUsage;
    // Opened before the round: a folder that cannot be used is refused while nothing has been
    // sent, and not after a round whose results would have no place to go.
    auto store = openStore(c, true);
    if (!store)
        return BadUsage;
    plant::Round r;
    Exit code = round(c, *p, *options, &r);
    // Taken once, after the round. The same time is handed to recordRound and is the point the
    // pruning limit is counted back from, so the two cannot disagree.
    const QString now = utcNow();
    const plant::SnapshotResult done = plant::recordRound(*store, *p, r, now);
    // unread holds indexes into r.modules. These modules are reported before the failures below
    // are looked at, so they are named even when the store could not be written.
    for (const int i : done.unread) {
        const plant::Module &m = r.modules[i];
        c.error(QStringLiteral("%1 %2: could not be read: %3; no row for it")
                    .arg(p->lines[m.line].name)
                    .arg(m.address)
                    .arg(m.readFailure ? master::errorText(*m.readFailure) : QStringLiteral("not read")));
    }
    // A failed write ends the command with ModuleFailed before pruning and before the table, so
    // old versions are not dropped after a recording that did not succeed. This code is returned
    // even if a line was down as well.
    switch (done.failure) {
    case plant::SnapshotResult::None: break;
    case plant::SnapshotResult::ObjectNotWritten:
        c.error(done.detail + QStringLiteral("; the index was not written"));
        return ModuleFailed;
    case plant::SnapshotResult::IndexNotWritten:
        c.error(done.detail);
        return ModuleFailed;
    }
    const QVector<plant::IndexRow> &rows = done.rows;
    const int unread = int(done.unread.size()), versions = done.versions, drifted = done.drifted;
    QString why;
    Table t{{QStringLiteral("line"), QStringLiteral("address"), QStringLiteral("identity"), QStringLiteral("hash"),
             QStringLiteral("changed"), QStringLiteral("drifted-since")},
            {}};
    for (const plant::IndexRow &row : rows)
        t.rows.append({row.line, row.address, row.identity, shortHash(row.hash, c.options.format),
                       row.changed ? QStringLiteral("yes") : QStringLiteral("no"), row.driftedSince});
    // Only after a whole round: one stopped short says nothing of what is newest.
    if (keepDays && !r.interrupted) {
        // With --keep-days 30 the limit lies 30 days before this round's time, and with 0 it is
        // that time itself. A false result ends the command. A true one may still leave a message
        // in why, which is reported while the command goes on; why is cleared first so that such a
        // message can only come from prune.
        int dropped = 0;
        why.clear();
        if (!store->prune(QDateTime::fromString(now, Qt::ISODateWithMs).addDays(-*keepDays), &dropped, &why)) {
            c.error(why);
            return ModuleFailed;
        }
        if (!why.isEmpty())
            c.error(why);
        c.note(QStringLiteral("%1 older than %2 dropped")
                   .arg(counted(dropped, QStringLiteral("version")), counted(*keepDays, QStringLiteral("day"))));
    }
    printTable(c.out, t, c.options.format);
    c.note(QStringLiteral("snapshot: %1 in %2, %3, %4 drifted%5; %6; %7")
               .arg(counted(rows.size(), QStringLiteral("module")), store->dir(), counted(versions, QStringLiteral("new version")))
               .arg(drifted)
               .arg(unread ? QStringLiteral(", %1 could not be read").arg(unread) : QString(), countsText(r), exchangesText(r)));
    noteBusShares(c, *p, r);
    // As with drift, a line down or an interruption decides the exit code first. Drifted modules
    // do not make a snapshot fail: they are recorded and counted in the note, and only an unread
    // one gives ModuleFailed.
    if (code != Done)
        return code;
    return unread ? ModuleFailed : Done;
}

QString historyHelp()
{
    return QStringLiteral(
        "Each row of the store's index: a module seen in a round, with the hash of its configuration,\n"
        "whether it changed since the module's row before (a new version), and since when it has\n"
        "drifted from its approved configuration. rv42ctl diff --store DIR A B compares two versions\n"
        "by the start of their hashes.\n");
}

void describeHistory(QCommandLineParser &p)
{
    addStoreOption(p);
    p.addOption({QStringLiteral("module"), QStringLiteral("The module's identity: its rows alone."), QStringLiteral("ID")});
}

// Lists the index in the order the store gives its rows, for the whole plant or for one module.
// Nothing is sent, and the store has to exist already.
Exit runHistory(Context &c)
{
    // The command's own name is the one positional argument allowed.
    if (c.parser.positionalArguments().size() != 1) {
        c.error(QStringLiteral("history takes no arguments: --store DIR [--module ID]"));
        return BadUsage;
    }
    // Left empty when no module was asked for; identity 0 is valid, so it could not serve as the
    // sign for "all modules".
    std::optional<quint16> only;
    if (c.parser.isSet(QStringLiteral("module"))) {
        bool ok = false;
        const uint id = c.parser.value(QStringLiteral("module")).toUInt(&ok);
        // The upper limit is tested before the value is narrowed to 16 bits: 65536 would otherwise
        // wrap round to 0 and show another module's rows.
        if (!ok || id > 0xFFFF) {
            c.error(QStringLiteral("--module takes a module's identity, a whole number 0..65535, not \"%1\"")
                        .arg(c.parser.value(QStringLiteral("module"))));
            return BadUsage;
        }
        only = quint16(id);
    }
    const auto store = openStore(c, false);
    if (!store)
        return BadUsage;
    Table t{{QStringLiteral("time"), QStringLiteral("line"), QStringLiteral("address"), QStringLiteral("identity"),
             QStringLiteral("hash"), QStringLiteral("changed"), QStringLiteral("drifted-since")},
            {}};
    // Counts the rows marked as changed, not the distinct hashes. A module that goes from A to B
    // and back to A, with each of those rows marked, counts as three versions.
    QStringList versions;
    for (const plant::IndexRow &r : store->rows()) {
        if (only && r.identity != *only)
            continue;
        if (r.changed)
            versions.append(r.hash);
        t.rows.append({r.time, r.line, r.address, r.identity, shortHash(r.hash, c.options.format),
                       r.changed ? QStringLiteral("yes") : QStringLiteral("no"), r.driftedSince});
    }
    // Finding nothing is an error only when a module was named, as the identity may be mistyped.
    // An empty store without that filter prints an empty table and ends as Done.
    if (only && t.rows.isEmpty()) {
        c.error(QStringLiteral("%1 holds no row of module %2").arg(store->dir()).arg(*only));
        return BadUsage;
    }
    printTable(c.out, t, c.options.format);
    c.note(QStringLiteral("%1, %2%3")
               .arg(counted(t.rows.size(), QStringLiteral("row")), counted(versions.size(), QStringLiteral("version")),
                    only ? QStringLiteral(" of module %1").arg(*only) : QString()));
    return Done;
}

namespace {

// One side of a diff of two versions: a stored version named by the start of its hash, or a
// file (a backup, or a configuration document).
struct Version
{
    // What the closing note calls this side: the first 12 digits of the hash for a stored version,
    // or the path as typed for a file.
    QString name;
    config::Document document;
};

std::optional<Version> versionNamed(Context &c, const QString &text, const std::optional<plant::Store> &store)
{
    // With a store open, text of 1 to 64 hex digits is taken as the start of a hash and is not
    // tried as a file, even if one has that name. A file called "cafe" can still be named as
    // "./cafe", since the dot and slash do not match.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{1,64}$"));
    if (store && hex.match(text).hasMatch()) {
        // The lookup is made with lower-case digits, so a hash pasted as "AB12" finds the same
        // version as "ab12".
        const QString prefix = text.toLower();
        const QStringList found = store->versionsStartingWith(prefix);
        if (found.isEmpty()) {
            c.error(QStringLiteral("no version in %1 begins with %2").arg(store->dir(), text));
            return std::nullopt;
        }
        // More than one match is refused and not settled by a guess. Up to five candidates are
        // shown at 12 digits each; with seven found, five are listed, followed by "...".
        if (found.size() > 1) {
            QStringList shown;
            for (const QString &h : found.mid(0, 5))
                shown.append(h.left(12));
            c.error(QStringLiteral("%1 is ambiguous in %2: %3 versions begin with it (%4%5); give more of the hash")
                        .arg(text, store->dir())
                        .arg(found.size())
                        .arg(shown.join(QStringLiteral(", ")), found.size() > 5 ? QStringLiteral(", ...") : QString()));
            return std::nullopt;
        }
        QString why;
        auto d = store->document(found.first(), &why);
        if (!d) {
            c.error(why);
            return std::nullopt;
        }
        return Version{found.first().left(12), *d};
    }
    if (!QFileInfo(text).isFile()) {
        c.error(QStringLiteral("%1: no such file%2")
                    .arg(text, store ? QString() : QStringLiteral(" (a stored version is named by its hash with --store DIR)")));
        return std::nullopt;
    }
    config::ReadFailure failure;
    const auto bytes = config::readWhole(text, config::FileKind::Configuration, &failure);
    if (!bytes) {
        c.error(QStringLiteral("cannot read %1: %2").arg(text, failure.reason));
        return std::nullopt;
    }
    QString why;
    // The format field decides which reader gets the bytes. fromJson does not fail loudly on other
    // text: it gives a null document whose object has no format field, so such a file goes on to
    // readBackup, which accepts it or says what is wrong.
    if (QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("format")).toString() == config::DocumentFormatName) {
        auto d = config::readDocument(*bytes, &why);
        if (!d) {
            c.error(QStringLiteral("%1: %2").arg(text, why));
            return std::nullopt;
        }
        return Version{text, *d};
    }
    const auto backup = config::readBackup(*bytes, &why);
    if (!backup) {
        c.error(QStringLiteral("%1: %2").arg(text, why));
        return std::nullopt;
    }
    // A backup is turned into a configuration document, so the comparison has one form to deal
    // with whichever kind each side was.
    return Version{text, config::documentOf(*backup)};
}

QString settingText(const config::Document &d, const module::Parameter &p)
{
    // Three outcomes: the value in display form, "(absent)" for a parameter the document records
    // as absent, and "(not in it)" for one it does not mention. runVersionDiff compares against
    // that last text literally, so the wording has to be changed in both places.
    if (const auto it = d.settings.constFind(p.name); it != d.settings.constEnd())
        return module::displayText(p, *it);
    return d.absent.contains(p.name) ? QStringLiteral("(absent)") : QStringLiteral("(not in it)");
}

} // namespace

// Resolves both sides to documents, then goes through the module catalogue and compares them
// parameter by parameter. Nothing is sent. The caller has to make sure that two arguments follow
// the command, as both are taken by index.
Exit runVersionDiff(Context &c)
{
    const QStringList args = c.parser.positionalArguments().mid(1);
    // Stays empty without --store, and then versionNamed takes both sides as files. A store that
    // was asked for but cannot be opened ends the command.
    std::optional<plant::Store> store;
    if (c.parser.isSet(QStringLiteral("store"))) {
        store = openStore(c, false);
        if (!store)
            return BadUsage;
    }
    const auto a = versionNamed(c, args[0], store);
    if (!a)
        return BadUsage;
    const auto b = versionNamed(c, args[1], store);
    if (!b)
        return BadUsage;
    const bool text = c.options.format == Format::Text;
    const bool all = c.parser.isSet(QStringLiteral("all"));
    Table t{{QStringLiteral("name"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("same")}, {}};
    if (!text)
        t.columns.append(QStringLiteral("compared"));
    // The identity is shown, not counted: which module's version is which.
    const QString idA = a->document.identity ? QString::number(*a->document.identity) : QString();
    const QString idB = b->document.identity ? QString::number(*b->document.identity) : QString();
    t.rows.append({QStringLiteral("id"), idA, idB,
                   text ? QVariant(QStringLiteral("%1, not compared").arg(idA == idB ? QStringLiteral("true") : QStringLiteral("false")))
                        : QVariant(idA == idB)});
    // The structured formats have a fifth column, compared. It is false for the identity, so a
    // reader of the output can leave that row out of the count, and true for the parameters below.
    if (!text)
        t.rows.last().append(false);
    int compared = 0, differences = 0;
    for (const module::Parameter &p : module::catalogue()) {
        // Live values change by themselves and the identity has its own row above, so neither
        // counts as a difference in settings.
        if (p.live || p.group == module::Group::Identity)
            continue;
        const QString va = settingText(a->document, p), vb = settingText(b->document, p);
        // A parameter neither side mentions is left out of the count. One that a single side
        // mentions stays in and counts as a difference. Comparing the texts too is what tells
        // "(absent)" from "(not in it)": in both cases settings has no entry, so the stored values
        // alone would look equal.
        const bool inA = va != QLatin1String("(not in it)"), inB = vb != QLatin1String("(not in it)");
        if (!inA && !inB)
            continue;
        // Both hold the same register value, or both lack it the same way.
        const bool same = a->document.settings.contains(p.name) == b->document.settings.contains(p.name)
                          && a->document.settings.value(p.name) == b->document.settings.value(p.name) && va == vb;
        // Counted before matching rows are left out of the text output, so the note's total covers
        // the matches that are not listed.
        ++compared;
        differences += same ? 0 : 1;
        // Text output hides matches unless --all is given; the structured formats list them either
        // way, marked in the same column.
        if (same && !all && text)
            continue;
        t.rows.append({p.name, va, vb, same});
        if (!text)
            t.rows.last().append(true);
    }
    printTable(c.out, t, c.options.format);
    // The noun follows the number compared and the verb the number that differ: "1 of 40 compared
    // parameters differs", "3 of 40 compared parameters differ".
    c.note(differences == 0 ? QStringLiteral("%1 and %2 hold the same settings").arg(a->name, b->name)
                            : QStringLiteral("%1 of %2 compared %3 %4 between %5 and %6")
                                  .arg(differences)
                                  .arg(compared)
                                  .arg(compared == 1 ? QStringLiteral("parameter") : QStringLiteral("parameters"),
                                       differences == 1 ? QStringLiteral("differs") : QStringLiteral("differ"), a->name, b->name));
    return differences == 0 ? Done : ModuleFailed;
}

QString approveHelp()
{
    return QStringLiteral(
        "After a wanted change: the module's approved file in the plant file takes the settings of a\n"
        "stored version (the module's newest when none is named), so that drift and the next\n"
        "snapshot find it as approved. Only the settings the file holds are written, whole, and the\n"
        "live values and the identity it keeps are left as they are. A file that is the approved\n"
        "configuration of another module too is refused: give the module a file of its own first.\n");
}

void describeApprove(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("plant"), QStringLiteral("The plant file (JSON, format rv42-plant)."),
                            QStringLiteral("PLANT"));
    p.addPositionalArgument(QStringLiteral("version"), QStringLiteral("The start of the version's hash (default: the module's newest)."),
                            QStringLiteral("[VERSION]"));
    addStoreOption(p);
    p.addOption({QStringLiteral("module"), QStringLiteral("The module's identity."), QStringLiteral("ID")});
}

// Finds the module's version in the store and its entry in the plant file, then rewrites the
// approved file of that entry with the version's settings. The checks all come before the single
// write, so a refusal leaves the file as it was. Neither the plant file nor the store is written,
// and no module is asked.
Exit runApprove(Context &c)
{
    const QStringList args = c.parser.positionalArguments().mid(1);
    if (args.isEmpty() || args.size() > 2) {
        c.error(QStringLiteral("approve takes a PLANT file and, optionally, a VERSION"));
        return BadUsage;
    }
    if (!c.parser.isSet(QStringLiteral("module"))) {
        c.error(QStringLiteral("give the module: --module ID"));
        return BadUsage;
    }
    bool ok = false;
    const uint id = c.parser.value(QStringLiteral("module")).toUInt(&ok);
    if (!ok || id > 0xFFFF) {
        c.error(QStringLiteral("--module takes a module's identity, a whole number 0..65535, not \"%1\"")
                    .arg(c.parser.value(QStringLiteral("module"))));
        return BadUsage;
    }
    const quint16 identity = quint16(id);
    plant::Refusal refusal;
    // Read directly and not through loadPlant, which allows just one argument and speaks of
    // sending; here a VERSION may follow, and what matters is that nothing was written.
    auto p = plant::readPlant(args.first(), &refusal);
    if (!p) {
        c.error(QStringLiteral("%1: %2; nothing was written").arg(args.first(), refusalText(refusal)));
        return BadUsage;
    }
    const auto store = openStore(c, false);
    if (!store)
        return BadUsage;
    // Needed even when a version is named: besides the default hash it gives the place where the
    // module was last seen, used to find its entry in the plant.
    const plant::IndexRow *latest = store->latest(identity);
    if (!latest) {
        c.error(QStringLiteral("%1 holds no row of module %2").arg(store->dir()).arg(identity));
        return BadUsage;
    }
    // The version: named, or the newest; one of this module's.
    QString hash = latest->hash;
    if (args.size() == 2) {
        // Collects distinct hashes among this module's own rows, so a prefix that also fits
        // another module's version is no ambiguity here. The same hash can stand in many rows, one
        // for each round that found it; without the contains test, an unchanged version would look
        // ambiguous.
        QStringList own;
        for (const plant::IndexRow &r : store->rows())
            if (r.identity == identity && r.hash.startsWith(args[1].toLower()) && !own.contains(r.hash))
                own.append(r.hash);
        if (own.size() != 1) {
            c.error(own.isEmpty() ? QStringLiteral("no version of module %1 in %2 begins with %3").arg(identity).arg(store->dir(), args[1])
                                  : QStringLiteral("%1 is ambiguous: %2 versions of module %3 begin with it; give more of the hash")
                                        .arg(args[1]).arg(own.size()).arg(identity));
            return BadUsage;
        }
        hash = own.first();
    }
    // The module in the plant: by the identity the plant file gives, or where it was last seen.
    plant::Expected *expected = nullptr;
    QString where;
    // An entry that names the identity wins over one found by place, whichever comes first. Say
    // module 42 was last seen at west 5: an entry west 5 without an identity is taken for now, but
    // a later entry south 7 with identity 42 replaces it. Once an entry is held, a match by place
    // cannot replace it. An entry that names another identity is not taken by place.
    for (plant::Line &line : p->lines)
        for (plant::Expected &e : line.modules)
            if ((e.identity && *e.identity == identity)
                || (!expected && !e.identity && line.name == latest->line && e.address == latest->address)) {
                expected = &e;
                where = QStringLiteral("%1 %2").arg(line.name).arg(e.address);
            }
    if (!expected) {
        c.error(QStringLiteral("%1 expects module %2 nowhere (it was last seen at %3 %4)")
                    .arg(args.first()).arg(identity).arg(latest->line).arg(latest->address));
        return BadUsage;
    }
    // Writing a file that two entries share would change what the other module is compared with,
    // so it is refused. The loop goes through as_const because expected points into these
    // containers: a detach could give copies at other addresses, and the entry would then no
    // longer be recognised as itself.
    for (const plant::Line &line : std::as_const(p->lines))
        for (const plant::Expected &e : line.modules)
            if (&e != expected && e.approvedFile == expected->approvedFile) {
                c.error(QStringLiteral("%1 is the approved configuration of %2 %3 too: give module %4 a file of its own in "
                                       "the plant file first; nothing was written")
                            .arg(expected->approvedPath, line.name).arg(e.address).arg(identity));
                return BadUsage;
            }
    QString why;
    const auto version = store->document(hash, &why);
    if (!version) {
        c.error(why);
        return BadUsage;
    }
    // The edits are made on a copy of the approved backup, which becomes the new file as a whole.
    // Entries, and with them the choice of which settings are approved, are neither added nor
    // removed.
    config::Backup approved = expected->approved;
    Table t{{QStringLiteral("name"), QStringLiteral("approved"), QStringLiteral("now")}, {}};
    for (config::BackupEntry &e : approved.entries) {
        const module::Parameter &par = *e.parameter;
        // Live values and the identity kept in the file are passed over, so approving does not
        // replace them with anything from the stored version.
        if (par.live || par.group == module::Group::Identity)
            continue;
        const auto it = version->settings.constFind(par.name);
        // A setting the version does not hold keeps its approved value.
        if (it == version->settings.constEnd())
            continue;
        // An entry that already has this value is left alone and not listed. One that carries an
        // error is rewritten even if its raw value happens to match, since the error means that it
        // held no proper value.
        if (e.raw == *it && e.error.isEmpty())
            continue;
        // Taken before the entry is overwritten, for the table's approved column; an entry with an
        // error shows that error in brackets in place of a value.
        const QString before = e.error.isEmpty() ? e.value : QStringLiteral("(%1)").arg(e.error);
        // The raw value, the display text and the error describe one reading and are changed
        // together; leaving one behind would make the entry contradict itself.
        e.raw = *it;
        e.value = module::displayText(par, *it);
        e.error.clear();
        t.rows.append({par.name, before, e.value});
    }
    // Tool and date are renewed even when no setting differed, so the file is written in that case
    // too and the note says 0 settings changed.
    approved.tool = QStringLiteral("rv42ctl ") + QCoreApplication::applicationVersion();
    approved.date = utcNow();
    // The table is printed only after the write succeeds, so changes are not shown as made when
    // the file could not be written.
    if (!config::writeWhole(expected->approvedFile, config::writeBackup(approved), &why)) {
        c.error(QStringLiteral("cannot write %1: %2").arg(expected->approvedFile, why));
        return ModuleFailed;
    }
    printTable(c.out, t, c.options.format);
    c.note(QStringLiteral("%1 (module %2 at %3) is approved as version %4: %5 changed")
               .arg(expected->approvedPath)
               .arg(identity)
               .arg(where, hash.left(12), counted(t.rows.size(), QStringLiteral("setting"))));
    return Done;
}

} // namespace cli
