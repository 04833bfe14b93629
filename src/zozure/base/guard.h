// The boundary of a task: an exception that escapes the work of a check, a helper thread or a
// screen request is caught there and turned into an error value, so that no input ends the program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zozure {

// Runs fn. Returns nothing when it returned normally; otherwise the reason of the exception that
// escaped it (its what(), or "unknown exception").
std::optional<std::string> Guarded(const std::function<void()>& fn);

// Writes "kelva-zozure: WHERE failed unexpectedly: REASON" on standard error: the program has no
// log of its own, and standard output carries the headless report.
void ReportUnexpected(std::string_view where, std::string_view reason);

}  // namespace zozure
