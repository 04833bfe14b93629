// Placeholder until the compact report lands.
#include "zozure/report.h"

namespace zozure {
std::string RFC3339Seconds(std::chrono::system_clock::time_point) { return "0001-01-01T00:00:00Z"; }
nlohmann::ordered_json ReportJSON(const CompactReport&) { return nlohmann::ordered_json::object(); }
// Build 19045 gives "Windows 10 (build 19045)", a text that fits BuildReport's system argument.
std::string WindowsLabel(uint32_t build) { return "Windows 10 (build " + std::to_string(build) + ")"; }
// Sets three fields and leaves the others at CompactReport's defaults; the outcome is not read.
// The system text goes unchanged behind the fixed prefix, as in "KelvaZozure, Windows 10 (build
// 19045)", so an empty one leaves the comma and space at the end.
CompactReport BuildReport(const std::string& version, const std::string& system, const Outcome&) {
  CompactReport r;
  r.Platform = "windows-exe";
  r.Version = version;
  r.Browser = "KelvaZozure, " + system;
  return r;
}
std::vector<std::string> EvidenceLines(const std::vector<Evidence>&) { return {}; }
Expected<std::string> EncodeReport(const CompactReport&) { return Fail("not built yet"); }
std::string ReportURL(const CompactReport&) { return ""; }
Expected<std::string> FitReportURL(const CompactReport&) { return Fail("not built yet"); }
std::string ReportLinkPrefix() { return ""; }
}  // namespace zozure
