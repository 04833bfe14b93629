#include "start/read.h"

#include <fmt/format.h>

#include "start/output.h"
#include "zozure/base/jsonout.h"
#include "zozure/report/compare.h"

namespace zozure {

Expected<ReadReport> ReadLinkArgument(const std::string& arg, std::istream& in) {
  if (arg != "-") return ReadReportLink(arg);
  std::string text;
  char buf[8192];
  // The last block is usually short and makes read fail, so gcount keeps its bytes from being
  // lost.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, size_t(in.gcount()));
    if (text.size() > kMaxReportLink) return Fail(fmt::format("the link is too long (over {} bytes)", kMaxReportLink));
  }
  if (in.bad()) return Fail("cannot read the link from standard input");
  return ReadReportLink(text);
}

int printReadReport(const ReadReport& report, std::ostream& out, std::ostream& err) {
  return writeOutput(DumpJSON(report.JSON, 2) + "\n", "report", out, err);
}

int printComparison(const ReadReport& earlier, const ReadReport& now, std::ostream& out, std::ostream& err) {
  // A link does not say which catalogue made its report.
  Comparison c = CompareReports({earlier.Report, std::nullopt}, {now.Report, std::nullopt});
  return writeOutput(DumpJSON(ComparisonJSON(c), 2) + "\n", "comparison", out, err);
}

}  // namespace zozure
