// The Runner performs one pass of checks: the fixed rows, one task per check, the clock and the
// timed download alone at the end, then the rows in their fixed order, the recognised filter and
// the filtering summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zozure/base/context.h"
#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"
#include "zozure/checks/app_answer.h"
#include "zozure/diagnosis/filtering.h"
#include "zozure/diagnosis/observation.h"
#include "zozure/diagnosis/recognition.h"
#include "zozure/net/fetch.h"
#include "zozure/net/proxy.h"
#include "zozure/net/resolver.h"

namespace zozure {

// Everything one pass produced.
struct Outcome {
  std::chrono::system_clock::time_point At;  // when the pass began, UTC
  std::vector<Result> Results;               // rows in their final order
  std::string IP;
  std::string Country;
  std::optional<bool> Control;  // whether the control URL answered; a real pass always sets it
  zozure::Recognition Recognition;
  zozure::Filtering Filtering;
  ProxyInfo Proxy;
};

struct Runner {
  const Config* Cfg = nullptr;             // required
  SystemProxy Proxy;
  DNSResolver* Resolver = nullptr;         // none: the system's resolver
  std::function<void(const Result&)> Emit; // called once per recorded row, outside the pass's lock
  std::string sniPort;                     // empty: "443"

  // One pass. Returns only after every task it started has ended. Never fails.
  Outcome Run(const Context& ctx);

  // The fetch options of the pass's checks: TimeoutMs, the proxy chooser, the fast limit.
  fetchOptions opts(int64_t timeoutMs) const;
  DNSResolver& resolver() const;

  // The checks (each never fails; a failure is a row).
  std::tuple<Result, HostObservation> checkHost(const Context& ctx, const HostDef& host);
  std::tuple<Result, HostObservation, std::optional<appInfo>, int64_t> checkApp(const Context& ctx);
  bool checkControl(const Context& ctx);
  // The control URL over plain HTTP, without following redirects: the sign-in page's host (empty
  // when not known) when a captive portal answers it, none otherwise (PortalOf).
  std::optional<std::string> checkPortal(const Context& ctx);
  Result checkSocket(const Context& ctx);
  Result rangeProbe(const Context& ctx);
  Result wasmProbe(const Context& ctx);
  // The "download" row from its fetch.
  Result downloadProbe(const Context& ctx);
  // A probe row from its fetch and the probe's own rule.
  Result probe(std::string_view id, const Fetched& f, const std::function<Verdict(const Config&, const Fetched&)>& rule) const;

  // Helpers of the host check.
  [[nodiscard]] Expected<std::vector<std::string>> lookup(const Context& ctx, const std::string& name);
  bool viaProxy(std::string_view url) const;
  // The SNI refinement: may add "sni" and "addr" to v's values.
  void addSNI(const Context& ctx, Verdict& v, const std::string& host, const std::vector<std::string>& addrs) const;
};

// The outcome of a pass that had not ended when its caller stopped waiting, from the rows it had
// recorded by then (by id): every row still missing reads as a time-out of its check ("timeout",
// "blocked", failure "timeout"; the clock as "clockUnknown"), the row "proxy" is proxy's as it
// stands now, nothing is recognised (the observations are the pass's own), and the control check
// counts as not known.
Outcome UnfinishedOutcome(const Config& cfg, const SystemProxy& proxy, std::chrono::system_clock::time_point at,
                          const std::map<std::string, Result>& rows);

// The row ids of a pass in their final order.
std::vector<std::string> rowOrder(const Config& cfg);

// JSON forms used by the screen.
nlohmann::ordered_json ProxyInfoJSON(const ProxyInfo& p);

}  // namespace zozure
