#pragma once
// A line the operator types at the terminal, for a test's prompts and a meter read by hand. The
// wait ends with Ctrl-C as every other wait of rv42ctl does.

#include <QString>

#include <atomic>
#include <optional>

namespace cli {

// The longest line taken: a longer one is cut into lines of this length, so that input without
// a line end cannot fill the memory. An answer is a number, q or nothing.
constexpr qsizetype OperatorLineMax = 4096;

// The next line of standard input without its line end, as soon as it is there (typed at a
// terminal, or written into a pipe that stays open); nothing at the end of the input, or once
// `stop` is set. `ended`, when given, says whether it was the end of the input.
std::optional<QString> readOperatorLine(const std::atomic<bool> &stop, bool *ended = nullptr);

} // namespace cli
