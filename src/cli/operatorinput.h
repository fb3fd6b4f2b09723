#pragma once
// A line the operator types at the terminal, for a test's prompts and a meter read by hand. The
// wait ends with Ctrl-C as every other wait of rv42ctl does.

#include <QString>

#include <atomic>
#include <optional>

namespace cli {

// The next line of standard input without its line end; nothing at its end, or once `stop` is set.
std::optional<QString> readOperatorLine(const std::atomic<bool> &stop);

} // namespace cli
