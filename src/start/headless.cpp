#include "start/headless.h"

#include "start/output.h"
#include "zozure/base/deployment.h"
#include "zozure/base/jsonout.h"
#include "zozure/base/osinfo.h"
#include "zozure/net/proxy.h"
#include "zozure/report/report.h"

namespace zozure {

int runHeadless(const Config& cfg, bool url, std::ostream& out, std::ostream& err, const HeadlessSetup& setup) {
  Context ctx = Context::Background().WithTimeout(setup.Deadline);
  CancelOnExit cancel(ctx);

  Runner runner;
  runner.Cfg = &cfg;
  runner.Proxy = DetectProxy();
  runner.Resolver = setup.Resolver;
  runner.sniPort = setup.SNIPort;
  // Checks still running at the deadline end as time-outs; the pass itself always completes.
  Outcome outcome = runner.Run(ctx);

  CompactReport report = BuildReport(std::string(deployment::Version), OSLabel(), outcome);
  std::string text;
  if (url) {
    auto link = FitReportURL(report);
    if (!link) {
      err << link.error().Message() << "\n";
      return 1;
    }
    text = *link + "\n";
  } else {
    text = DumpJSON(ReportJSON(report), 2) + "\n";
  }
  return writeOutput(text, url ? "link" : "report", out, err);
}

}  // namespace zozure
