#include "start/headless.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "start/output.h"
#include "zozure/base/deployment.h"
#include "zozure/base/helper_pool.h"
#include "zozure/base/jsonout.h"
#include "zozure/base/osinfo.h"
#include "zozure/net/proxy.h"
#include "zozure/report/report.h"

namespace zozure {
namespace {

// What the pass of a headless run shares with the run that waits for it. The pass may outlive the
// run (it is abandoned at the deadline), so it owns a copy of the catalogue and the chooser.
struct headlessPass {
  // Constant after construction.
  Config cfg;
  SystemProxy proxy;
  // State below is protected by mu.
  std::mutex mu;
  std::condition_variable ended;
  bool done = false;
  Outcome outcome;
  std::map<std::string, Result> rows;  // every row recorded so far, by id
};

// The passes of headless runs: one at a time in the program, more only when one was abandoned.
HelperPool& passPool() {
  static HelperPool* pool = new HelperPool("headless pass", 4);
  return *pool;
}

}  // namespace

bool HeadlessPassRunning() { return passPool().Idle() < passPool().Threads(); }

int runHeadless(const Config& cfg, bool url, std::ostream& out, std::ostream& err, const HeadlessSetup& setup) {
  const auto begun = std::chrono::steady_clock::now();
  const auto at = std::chrono::system_clock::now();
  // The checks end a little before the deadline, so that a pass that honours it has time to finish
  // its rows; at the deadline itself the report is printed whatever a check is still doing.
  const auto settle = std::min(setup.Settle, setup.Deadline / 2);
  Context ctx = Context::Background().WithTimeout(setup.Deadline - settle);
  CancelOnExit cancel(ctx);

  auto pass = std::make_shared<headlessPass>();
  pass->cfg = cfg;
  pass->proxy = setup.Proxy ? *setup.Proxy : DetectProxy(std::chrono::milliseconds(cfg.Probes.TimeoutsMs.ProxyLookup));
  passPool().Run([pass, ctx, resolver = setup.Resolver, sniPort = setup.SNIPort] {
    Runner runner;
    runner.Cfg = &pass->cfg;
    runner.Proxy = pass->proxy;
    runner.Resolver = resolver;
    runner.sniPort = sniPort;
    runner.Emit = [pass](const Result& row) {
      std::lock_guard lock(pass->mu);
      pass->rows.insert_or_assign(row.ID, row);
    };
    // Checks still running at the context's deadline end as time-outs; the pass itself completes.
    Outcome o = runner.Run(ctx);
    {
      std::lock_guard lock(pass->mu);
      pass->outcome = std::move(o);
      pass->done = true;
    }
    pass->ended.notify_all();
  });

  Outcome outcome;
  bool finished = false;
  {
    std::unique_lock lock(pass->mu);
    finished = pass->ended.wait_until(lock, begun + setup.Deadline, [&] { return pass->done; });
    outcome = finished ? pass->outcome : UnfinishedOutcome(pass->cfg, pass->proxy, at, pass->rows);
  }
  // Work of the run that may still go on: the pass itself, or a proxy lookup left on its thread.
  const bool abandoned = !finished || (pass->proxy.Unanswered && pass->proxy.Unanswered());

  CompactReport report = BuildReport(std::string(deployment::Version), OSLabel(), outcome);
  int code = 0;
  std::string text;
  if (url) {
    auto link = FitReportURL(report);
    if (link) {
      text = *link + "\n";
    } else {
      err << link.error().Message() << "\n";
      code = 1;
    }
  } else {
    text = DumpJSON(ReportJSON(report), 2) + "\n";
  }
  if (code == 0) code = writeOutput(text, url ? "link" : "report", out, err);
  err.flush();
  if (abandoned && setup.Abandoned) setup.Abandoned(code);
  return code;
}

}  // namespace zozure
