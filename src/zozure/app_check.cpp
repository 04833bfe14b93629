// Placeholder until the app check lands.
#include "zozure/app_check.h"
#include "zozure/runner.h"

namespace zozure {
// The context is ignored: each call returns the same blocked row and no appInfo.
std::tuple<Result, HostObservation, std::optional<appInfo>, int64_t> Runner::checkApp(const Context&) {
  Result r{"app", "kelva", status::Blocked, "blocked", {}, 0, "error"};
  HostObservation o;
  o.ID = "app";
  return {r, o, std::nullopt, 0};
}
bool Runner::checkControl(const Context&) { return false; }
// Neither argument is read, so the verdict does not depend on them.
Verdict ClockVerdict(const Config&, int64_t) { return Verdict{status::OK, "clockOk", {{"seconds", int64_t{0}}}, ""}; }
}  // namespace zozure
