#include "start/headless.h"

#include <functional>

#include "start/output.h"
#include "zozure/base/deployment.h"
#include "zozure/base/helper_pool.h"
#include "zozure/base/jsonout.h"
#include "zozure/base/osinfo.h"
#include "zozure/checks/pass.h"
#include "zozure/report/report.h"

namespace zozure {
namespace {

// The passes of headless runs: one at a time in the program, more only when one was abandoned.
HelperPool& passPool() {
  static HelperPool* pool = new HelperPool("headless pass", 4);
  return *pool;
}

}  // namespace

bool HeadlessPassRunning() { return passPool().Idle() < passPool().Threads(); }

int runHeadless(const Config& cfg, bool url, std::ostream& out, std::ostream& err, const HeadlessSetup& setup) {
  PassSetup pass;
  pass.Deadline = setup.Deadline;
  pass.Settle = setup.Settle;
  pass.Proxy = setup.Proxy;
  pass.Resolver = setup.Resolver;
  pass.SNIPort = setup.SNIPort;
  pass.Start = [](std::function<void()> fn) { passPool().Run(std::move(fn)); };
  DrivenPass driven = DrivePass(cfg, Context::Background(), pass);

  CompactReport report = BuildReport(std::string(deployment::Version), OSLabel(), driven.Outcome);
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
  if (driven.LeftRunning && setup.Abandoned) setup.Abandoned(code);
  return code;
}

}  // namespace zozure
