#include "zozure/report/history.h"

#include <nlohmann/json.hpp>

#include "zozure/base/appdata.h"
#include "zozure/base/file.h"
#include "zozure/base/jsonout.h"
#include "zozure/report/report.h"
#include "zozure/report/report_read.h"

namespace zozure {
namespace {

// The file: {"v":1,"passes":[{"catalogue":N,"report":{...}},...]}, oldest first.
constexpr int kHistoryFormat = 1;

// The report's JSON as kept: within the size cap, shortened in the sender's steps; none if it
// still does not fit.
std::optional<nlohmann::ordered_json> keptReport(CompactReport r) {
  r.Trigger.clear();
  auto text = FitReportJSON(std::move(r), kHistoryReportMax);
  if (!text) return std::nullopt;
  return nlohmann::ordered_json::parse(*text);
}

}  // namespace

std::vector<ComparedPass> History::Load() const {
  std::vector<ComparedPass> out;
  if (Path.empty()) return out;
  auto text = ReadWholeFile(PathOfUTF8(Path));
  if (!text) return out;
  auto j = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (!j.is_object()) return {};
  auto v = j.find("v");
  auto passes = j.find("passes");
  if (v == j.end() || *v != kHistoryFormat || passes == j.end() || !passes->is_array()) return {};
  for (const auto& p : *passes) {
    if (!p.is_object()) return {};
    auto report = p.find("report");
    auto catalogue = p.find("catalogue");
    if (report == p.end() || !report->is_object()) return {};
    if (catalogue != p.end() && !catalogue->is_number_integer()) return {};
    // Each kept report is checked as a link's report is, and is within the cap as every write keeps
    // it: anything else is damage.
    auto read = ParseReport(DumpJSON(*report));
    if (!read || DumpJSON(ReportJSON(read->Report)).size() > kHistoryReportMax) return {};
    ComparedPass pass;
    pass.Report = std::move(read->Report);
    if (catalogue != p.end()) pass.Catalogue = catalogue->get<int64_t>();
    out.push_back(std::move(pass));
  }
  while (out.size() > kHistoryPasses) out.erase(out.begin());
  return out;
}

bool History::Add(const ComparedPass& pass) const {
  if (Path.empty()) return false;
  std::vector<ComparedPass> kept = Load();
  kept.push_back(pass);
  while (kept.size() > kHistoryPasses) kept.erase(kept.begin());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ComparedPass& p : kept) {
    auto report = keptReport(p.Report);
    if (!report) continue;
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (p.Catalogue) entry["catalogue"] = *p.Catalogue;
    entry["report"] = std::move(*report);
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["v"] = kHistoryFormat;
  j["passes"] = std::move(list);
  return ReplaceWholeFile(PathOfUTF8(Path), DumpJSON(j));
}

std::string HistoryPath() {
  std::string base = LocalAppData();
  if (base.empty()) return "";
  return UTF8OfPath(PathOfUTF8(base) / "Kelva" / "Zozure" / "network-test-history.json");
}

}  // namespace zozure
