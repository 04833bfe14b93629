// Placeholder until the host check lands.
#include "zozure/runner.h"

namespace zozure {
std::tuple<Result, HostObservation> Runner::checkHost(const Context&, const HostDef& host) {
  // The result and the observation carry the same ID and host text, so the two can be matched; the
  // status is Blocked whatever the host's definition holds.
  Result r{host.ID, host.Group, status::Blocked, "blocked", {{"host", host.Host()}}, 0, "error"};
  HostObservation o;
  o.ID = host.ID;
  o.Host = host.Host();
  return {r, o};
}
Expected<std::vector<std::string>> Runner::lookup(const Context&, const std::string&) { return Fail("not built"); }
bool Runner::viaProxy(std::string_view) const { return false; }
}  // namespace zozure
