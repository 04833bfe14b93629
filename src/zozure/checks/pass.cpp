#include "zozure/checks/pass.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "zozure/base/guard.h"

namespace zozure {
namespace {

// What the measurement shares with the caller that waits for it. The measurement may outlive the
// wait (it is abandoned at the deadline), so it owns a copy of the catalogue.
struct livePass {
  Config cfg;
  // State below is protected by mu.
  std::mutex mu;
  std::condition_variable ended;
  bool done = false;
  bool abandoned = false;
  Outcome outcome;
  SystemProxy proxy;                   // once detected
  std::map<std::string, Result> rows;  // every row recorded so far, by id
};

Outcome measure(const std::shared_ptr<livePass>& live, const Context& checks, const PassSetup& setup) {
  SystemProxy proxy =
      setup.Proxy ? *setup.Proxy : DetectProxy(std::chrono::milliseconds(live->cfg.Probes.TimeoutsMs.ProxyLookup));
  {
    std::lock_guard lock(live->mu);
    live->proxy = proxy;
  }
  // Handed on under the pass's lock, so that no row of an abandoned pass reaches the caller.
  Emitter emit = [live, forward = setup.Emit](const Result& r) {
    std::lock_guard lock(live->mu);
    if (live->abandoned) return;
    live->rows.insert_or_assign(r.ID, r);
    if (forward) forward(r);
  };
  if (setup.Measure) return setup.Measure(checks, proxy, emit);
  Runner runner;
  runner.Cfg = &live->cfg;
  runner.Proxy = std::move(proxy);
  runner.Resolver = setup.Resolver;
  runner.sniPort = setup.SNIPort;
  runner.Emit = std::move(emit);
  // Checks still running at the context's deadline end as time-outs; the pass itself completes.
  return runner.Run(checks);
}

}  // namespace

DrivenPass DrivePass(const Config& cfg, const Context& ctx, const PassSetup& setup) {
  const auto begun = std::chrono::steady_clock::now();
  const auto at = std::chrono::system_clock::now();
  // The checks end a little before the deadline, so that a pass that honours it has time to finish
  // its rows; at the deadline itself the outcome is made whatever a check is still doing.
  const auto settle = std::min(setup.Settle, setup.Deadline / 2);
  Context checks = ctx.WithTimeout(setup.Deadline - settle);
  auto live = std::make_shared<livePass>();
  live->cfg = cfg;
  setup.Start([live, checks, setup] {
    Outcome o;
    if (auto reason = Guarded([&] { o = measure(live, checks, setup); })) {
      // The pass could not be made at all: it ends with no rows, its summary incomplete.
      ReportUnexpected("pass", *reason);
      o = Outcome{};
      o.At = std::chrono::system_clock::now();
      o.Filtering = Classify({}, std::nullopt);
    }
    {
      std::lock_guard lock(live->mu);
      live->outcome = std::move(o);
      live->done = true;
    }
    live->ended.notify_all();
  });
  DrivenPass out;
  SystemProxy proxy;
  {
    std::unique_lock lock(live->mu);
    if (live->ended.wait_until(lock, begun + setup.Deadline, [&] { return live->done; })) {
      out.Outcome = std::move(live->outcome);
    } else {
      // Left to end on its own, cancelled below; what it records from now on goes nowhere.
      live->abandoned = true;
      out.LeftRunning = true;
      out.Outcome = UnfinishedOutcome(live->cfg, live->proxy, at, live->rows);
    }
    proxy = live->proxy;
  }
  checks.Cancel();
  if (proxy.Unanswered && proxy.Unanswered()) out.LeftRunning = true;
  // The recognised filter points into the pass's own copy of the catalogue, which an abandoned
  // pass keeps and a finished one frees with `live`: the outcome names the caller's.
  if (const FilterDef* f = out.Outcome.Recognition.Filter) {
    out.Outcome.Recognition.Filter = nullptr;
    for (const FilterDef& mine : cfg.Filters)
      if (mine.ID == f->ID) out.Outcome.Recognition.Filter = &mine;
  }
  return out;
}

}  // namespace zozure
