#include "start/read.h"

#include <fmt/format.h>

#include "zozure/base/jsonout.h"

namespace zozure {

Expected<ReadReport> ReadLinkArgument(const std::string& arg, std::istream& in) {
  if (arg != "-") return ReadReportLink(arg);
  std::string text;
  char buf[8192];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, size_t(in.gcount()));
    if (text.size() > kMaxReportLink) return Fail(fmt::format("the link is too long (over {} bytes)", kMaxReportLink));
  }
  if (in.bad()) return Fail("cannot read the link from standard input");
  return ReadReportLink(text);
}

int printReadReport(const ReadReport& report, std::ostream& out, std::ostream& err) {
  out << DumpJSON(report.JSON, 2) << "\n";
  out.flush();
  if (!out) {
    err << "write report: the output cannot be written\n";
    return 1;
  }
  return 0;
}

}  // namespace zozure
