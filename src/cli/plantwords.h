#pragma once
// What the plant's commands (plant.cpp, watchplant.cpp) share: the plant file read and its
// refusals worded, the round run with its lines' troubles said, and the words of its counts.

#include "cli.h"

#include "plantfile.h"
#include "round.h"
#include "store.h"

#include <optional>

namespace cli {

// The plant file's refusal in the command line's words: "line \"west\": rates: ...".
QString refusalText(const plant::Refusal &r);
// The command's one PLANT argument, read and checked; says why not on err.
std::optional<plant::Plant> loadPlant(Context &c, const QString &command);
QString placeName(plant::Place place);
// What a line that did not take part in the whole round met, or nothing.
std::optional<QString> lineTrouble(const plant::Line &line, const plant::LineResult &r);
QString moduleNote(const plant::Plant &p, const plant::Round &round, const plant::Module &m);
QString identityText(const std::optional<quint16> &id);
// The round's options from the command line (--retries, --budget); nothing, said on err, for a
// refused one.
std::optional<plant::RoundOptions> roundOptions(Context &c, bool readConfigurations);
// Runs the round, says which lines were down, and returns the exit code those give.
Exit round(Context &c, const plant::Plant &p, const plant::RoundOptions &options, plant::Round *out);
// A line for each bus with a budget: "west: 4.8% of the bus (budget 5%)".
void noteBusShares(Context &c, const plant::Plant &p, const plant::Round &round);
// "4 expected, 1 missing, 1 unexpected, 1 moved"
QString countsText(const plant::Round &round);
// "66 requests"
QString exchangesText(const plant::Round &round);
// A count and its noun, "1 line", "3 lines": the noun takes an s but for one.
QString counted(qsizetype n, const QString &noun);
// The store of --store, made when `create` and it is not there yet; says why not on err.
std::optional<plant::Store> openStore(Context &c, bool create);
// Now in UTC, ISO 8601 with milliseconds.
QString utcNow();

} // namespace cli
