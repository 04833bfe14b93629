// Placeholder until the pass lands.
#include "zozure/runner.h"

namespace zozure {
// Stamps an outcome with the current time and the proxy's details, and supplies fetch settings and
// a resolver that fall back to 0 and the shared system resolver when Cfg or Resolver is null.
Outcome Runner::Run(const Context&) {
  Outcome o;
  o.At = std::chrono::system_clock::now();
  o.Proxy = Proxy.Info;
  return o;
}
fetchOptions Runner::opts(int64_t timeoutMs) const {
  fetchOptions o;
  o.TimeoutMs = timeoutMs;
  o.Proxy = Proxy.For;
  o.FastMs = Cfg ? Cfg->Probes.FastFailureMs : 0;
  return o;
}
DNSResolver& Runner::resolver() const { return Resolver ? *Resolver : SystemResolver(); }
std::vector<std::string> rowOrder(const Config&) { return {}; }
nlohmann::ordered_json ProxyInfoJSON(const ProxyInfo& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["mode"] = p.Mode;
  // Left out when empty, so readers must test for the key; "mode" is written even when empty.
  if (!p.Server.empty()) j["server"] = p.Server;
  return j;
}
}  // namespace zozure
