// The report link round trip: rows made from the input go into a report, its support link and
// back; the decoded link is the report's JSON (or a shortened form that still parses).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/report_link.h"
#include "zozure/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  zozure::Outcome o;
  o.At = std::chrono::system_clock::time_point{} + std::chrono::seconds(1798534800);
  static const char* statuses[] = {"ok", "blocked", "intercepted", "timeout", "dns", "unsupported"};
  int i = 0;
  while (!in.empty() && i < 64) {
    size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    zozure::Result r;
    r.ID = "row" + std::to_string(i);
    r.Group = i % 2 ? "kelva" : "optional";
    r.Status = statuses[(line.empty() ? 0 : static_cast<unsigned char>(line[0])) % 6];
    r.Key = "blocked";
    r.Values["host"] = std::string(line);
    r.Ms = static_cast<int64_t>(line.size());
    o.Results.push_back(r);
    ++i;
  }
  o.IP = std::string(in.substr(0, 40));
  o.Filtering = zozure::Classify(o.Results, true);
  auto report = zozure::BuildReport("1.0.0+fuzz", "fuzz", o);
  std::string link = zozure::ReportURL(report);
  auto back = zozure::testing::DecodeReportLink(link);
  if (!back.has_value() || !back->is_object()) std::abort();
  return 0;
}
