// One pass of checks: the fixed rows, one task per check, the clock and the timed download alone
// at the end, then the rows in their fixed order, the recognised filter and the filtering summary.
#include "zozure/checks/runner.h"

#include "zozure/base/guard.h"
#include "zozure/base/url.h"
#include "zozure/checks/app_answer.h"
#include "zozure/checks/app_check.h"
#include "zozure/checks/host_check.h"
#include "zozure/checks/probes.h"
#include "zozure/checks/socket_check.h"
#include "zozure/diagnosis/dns_redirect.h"
#include "zozure/diagnosis/observation.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace zozure {
namespace {

// The shared state of one pass. Held only while storing; never during network work or Emit.
struct PassState {
  std::mutex mu;
  // State below is protected by mu until every task has ended; afterwards only the Run task reads it.
  std::map<std::string, Result> rows;
  std::vector<HostObservation> observations;
  std::optional<appInfo> app;
  int64_t clockOffsetMs = 0;
  bool control = false;
  std::optional<std::string> portal;  // the sign-in page's host when a captive portal answered
};

// Starts fn as a task of the pass. When no thread can be started the task runs at once on the
// calling thread, so that every check still yields its row.
void start(std::vector<std::jthread>& tasks, std::function<void()> fn) {
  try {
    tasks.emplace_back(fn);
  } catch (const std::system_error&) {
    fn();
  }
}

// The row of a check whose work threw: "blocked" with the failure "error", as a request that
// failed for a reason of its own; the reason goes to standard error.
Result unexpectedRow(const std::string& id, const std::string& group, const std::string& host,
                     const std::string& reason) {
  ReportUnexpected("check " + id, reason);
  Values values;
  if (!host.empty()) values["host"] = host;
  return MakeResult(id, group, Verdict{status::Blocked, "blocked", std::move(values), "error"});
}

// A row of the device group: it has no failure kind, whatever its verdict's.
Result deviceRow(RowDef row, const Verdict& v) {
  Result r = MakeRow(row, v);
  r.Failure.clear();
  return r;
}

std::string appHost(const Config& cfg) {
  auto host = hostOfURL(cfg.App.Origin);
  return host ? *host : std::string();
}

}  // namespace

Outcome Runner::Run(const Context& ctx) const {
  Outcome out;
  out.At = std::chrono::system_clock::now();
  out.Proxy = Proxy.Info;
  if (Cfg == nullptr) {
    // Without a catalogue nothing can be checked; the summary says the result is incomplete.
    out.Filtering = Classify({}, std::nullopt);
    return out;
  }
  const Config& cfg = *Cfg;
  PassState st;

  // Stores a row (and the observation of a host-like check), then hands the row to Emit on the
  // recording task, outside the lock.
  auto record = [&](const Result& row, const HostObservation* obs) {
    {
      std::lock_guard lock(st.mu);
      st.rows.insert_or_assign(row.ID, row);
      if (obs != nullptr) st.observations.push_back(*obs);
    }
    if (!Emit) return;
    if (auto reason = Guarded([&] { Emit(row); })) ReportUnexpected("showing row " + row.ID, *reason);
  };
  // Runs one check; when it throws, its row is the error row instead.
  auto guard = [&](const std::string& id, const std::string& group, const std::string& host,
                   const std::function<void()>& check) {
    if (auto reason = Guarded(check)) record(unexpectedRow(id, group, host, *reason), nullptr);
  };
  auto guardRow = [&](RowDef row, const std::string& host, const std::function<void()>& check) {
    guard(std::string(row.ID), std::string(row.Group), host, check);
  };
  // The pass's own copy of the setup, with the log that every fetch of the pass notes its proxy
  // sign-in in.
  CheckSetup setup = *this;
  setup.SignIns = std::make_shared<ProxySignInLog>();

  const Verdict notOnExe{status::Unsupported, "notOnExe", {}, ""};
  record(deviceRow(FixedRow("webgl"), notOnExe), nullptr);
  record(deviceRow(FixedRow("storageApi"), notOnExe), nullptr);
  record(deviceRow(FixedRow("proxy"), describeProxy(Proxy)), nullptr);

  {
    // Joined when this scope ends: the wait for every task of the pass.
    std::vector<std::jthread> tasks;
    tasks.reserve(cfg.Hosts.size() + 6);
    start(tasks, [&] {
      guardRow(FixedRow("app"), appHost(cfg), [&] {
        auto [row, obs, info, offset] = checkApp(ctx, setup);
        {
          std::lock_guard lock(st.mu);
          st.app = std::move(info);
          st.clockOffsetMs = offset;
        }
        record(row, &obs);
      });
    });
    start(tasks, [&] {
      // The control URL has no row: a throw leaves it unanswered.
      bool answered = false;
      if (auto reason = Guarded([&] { answered = checkControl(ctx, setup); }))
        ReportUnexpected("control check", *reason);
      std::lock_guard lock(st.mu);
      st.control = answered;
    });
    start(tasks, [&] {
      // The sign-in page has no row either: a throw leaves it unseen.
      std::optional<std::string> portal;
      if (auto reason = Guarded([&] { portal = checkPortal(ctx, setup); })) ReportUnexpected("portal check", *reason);
      std::lock_guard lock(st.mu);
      st.portal = std::move(portal);
    });
    for (const HostDef& host : cfg.Hosts) {
      start(tasks, [&, &host = host] {
        guard(host.ID, host.Group, host.Host(), [&] {
          auto [row, obs] = checkHost(ctx, setup, host);
          record(row, &obs);
        });
      });
    }
    start(tasks, [&] { guardRow(FixedRow("websocket"), "", [&] { record(checkSocket(ctx, setup), nullptr); }); });
    start(tasks, [&] { guardRow(FixedRow("range"), "", [&] { record(rangeProbe(ctx, setup), nullptr); }); });
    start(tasks, [&] { guardRow(FixedRow("wasm"), "", [&] { record(wasmProbe(ctx, setup), nullptr); }); });
  }

  constexpr RowDef kClock = FixedRow("clock");
  guardRow(kClock, "", [&] {
    if (st.app) {
      record(deviceRow(kClock, ClockVerdict(cfg, st.clockOffsetMs)), nullptr);
      out.IP = st.app->IP;
      out.Country = st.app->Country;
    } else {
      record(deviceRow(kClock, Verdict{status::OK, "clockUnknown", {}, ""}), nullptr);
    }
  });

  // The timed download runs alone, after every other check has ended.
  guardRow(FixedRow("download"), "", [&] { record(downloadProbe(ctx, setup), nullptr); });

  // A proxy lookup that went unanswered or failed during the pass is said on the row "proxy".
  if (Verdict late = describeProxy(Proxy); late.Values.contains("lookup"))
    record(deviceRow(FixedRow("proxy"), late), nullptr);
  // A proxy that asked for a sign-in and got it: the proxy row says with which scheme.
  if (std::string scheme = setup.SignIns->Scheme(); !scheme.empty()) {
    if (auto it = st.rows.find("proxy"); it != st.rows.end()) it->second.Values["auth"] = scheme;
  }

  // A name sent to a DNS filter's block server that its own requests did not show.
  MarkRedirectedRows(cfg, st.observations, st.rows, [&](std::string_view url) { return !viaProxy(setup, url); });

  std::vector<int64_t> lookupMs;
  for (const HostObservation& o : st.observations)
    if (o.LookupMs >= 0) lookupMs.push_back(o.LookupMs);
  out.Lookups = SummariseLookups(std::move(lookupMs), cfg.Probes.DNSSlowMs);
  out.Names = ServiceNames(cfg);

  // Rows outside the order (hosts of an unknown group) were recorded and emitted but are not listed.
  for (const std::string& id : rowOrder(cfg)) {
    if (auto it = st.rows.find(id); it != st.rows.end()) out.Results.push_back(it->second);
  }
  std::stable_sort(st.observations.begin(), st.observations.end(),
                   [](const HostObservation& a, const HostObservation& b) { return a.ID < b.ID; });
  out.Recognition = Recognise(cfg, st.observations);
  out.Control = st.control;
  out.Filtering = Classify(out.Results, out.Control);
  ExplainSignIn(out.Filtering, out.Results);
  ExplainProxyName(out.Filtering, out.Results);
  ExplainOffline(out.Filtering, out.Results, st.portal);
  return out;
}

Outcome UnfinishedOutcome(const Config& cfg, const SystemProxy& proxy, std::chrono::system_clock::time_point at,
                          const std::map<std::string, Result>& rows) {
  Outcome out;
  out.At = at;
  out.Proxy = proxy.Info;
  out.Names = ServiceNames(cfg);
  for (const std::string& id : rowOrder(cfg)) {
    if (id == "proxy") {
      out.Results.push_back(MakeRow(FixedRow("proxy"), describeProxy(proxy)));
    } else if (auto it = rows.find(id); it != rows.end()) {
      out.Results.push_back(it->second);
    } else if (id == "clock") {
      out.Results.push_back(MakeRow(FixedRow("clock"), Verdict{status::OK, "clockUnknown", {}, ""}));
    } else {
      // The host a check's time-out row names, as the check's own row would.
      Values values;
      if (std::string host = RowHost(cfg, id); !host.empty()) values["host"] = host;
      Verdict timedOut{status::Timeout, "blocked", std::move(values), "timeout"};
      out.Results.push_back(MakeResult(id, RowGroup(cfg, id), timedOut));
    }
  }
  out.Recognition = Recognise(cfg, {});
  out.Filtering = Classify(out.Results, std::nullopt);
  ExplainOffline(out.Filtering, out.Results, std::nullopt);
  return out;
}

nlohmann::ordered_json ProxyInfoJSON(const ProxyInfo& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["mode"] = p.Mode;
  // Shown on the page: the proxy's host and port, never a name or password given with it.
  if (!p.Server.empty()) j["server"] = shownProxy(p.Server, p.Mode == "pac" ? ProxyText::URL : ProxyText::List);
  return j;
}

}  // namespace zozure
