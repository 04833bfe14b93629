// Placeholder until the host verdicts land.
#include "zozure/verdict.h"

namespace zozure {
// The fetch's Kind is carried over as the verdict's Failure, next to the host.
Verdict FailureVerdict(const Fetched& f, std::string_view host) {
  return Verdict{status::Blocked, "blocked", {{"host", std::string(host)}}, f.Kind};
}
std::optional<Verdict> Intercept(const Config&, const Fetched&, std::string_view) { return std::nullopt; }
Verdict HostVerdict(const Config&, const Fetched& f, const HostDef& host) {
  // Status 0 takes the failure path; any other status, even 403 or 500, counts as reached.
  if (f.Status == 0) return FailureVerdict(f, host.Host());
  return Verdict{status::OK, "reached", {{"host", host.Host()}, {"status", int64_t{f.Status}}}, ""};
}
bool bodyHasKeys(std::string_view, const std::vector<std::string>&) { return true; }
bool bodyHasCanary(std::string_view, const std::optional<Canary>&) { return true; }
std::optional<std::map<std::string, std::string>> parseJSONObject(std::string_view) { return std::nullopt; }
std::string issuerLabel(const Cert&) { return ""; }
// Keeps at most the first 80 bytes: a 200-byte message is cut to 80, and a shorter or empty one
// comes back whole.
std::string shortReason(const Error& err) { return err.Message().substr(0, 80); }
}  // namespace zozure
