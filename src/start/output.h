// What the program prints as its result (a report, a link) on standard output, checked once it is
// written: a closed or full output is an exit code, never a silent success.
#pragma once

#include <ostream>
#include <string_view>

namespace zozure {

// Writes text on out and flushes it. Returns 0, or 1 after "write WHAT: the output cannot be
// written" on err when out cannot be written (what: "report" or "link").
int writeOutput(std::string_view text, std::string_view what, std::ostream& out, std::ostream& err);

}  // namespace zozure
