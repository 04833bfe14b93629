#include "zozure/report/history.h"

#include <nlohmann/json.hpp>

#include "zozure/base/appdata.h"
#include "zozure/base/file.h"
#include "zozure/base/file_lock.h"
#include "zozure/base/jsonin.h"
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

// The kept passes of the file's text; none when it is damaged. Only the newest kHistoryPasses are
// read: older ones (a file of another writer) would be dropped at once.
std::vector<ComparedPass> passesOf(const std::string& text) {
  auto j = ParseOrderedJSON(text);
  if (!j.is_object()) return {};
  auto v = j.find("v");
  auto passes = j.find("passes");
  if (v == j.end() || *v != kHistoryFormat || passes == j.end() || !passes->is_array()) return {};
  size_t skip = passes->size() > kHistoryPasses ? passes->size() - kHistoryPasses : 0;
  std::vector<ComparedPass> out;
  out.reserve(passes->size() - skip);
  for (auto p = passes->begin() + static_cast<std::ptrdiff_t>(skip); p != passes->end(); ++p) {
    if (!p->is_object()) return {};
    auto report = p->find("report");
    auto catalogue = p->find("catalogue");
    if (report == p->end() || !report->is_object()) return {};
    if (catalogue != p->end() && !catalogue->is_number_integer()) return {};
    // Each kept report is checked as a link's report is, and is within the cap as every write keeps
    // it: anything else is damage.
    auto read = ParseReport(DumpJSON(*report));
    if (!read || DumpJSON(ReportJSON(read->Report)).size() > kHistoryReportMax) return {};
    ComparedPass pass;
    pass.Report = std::move(read->Report);
    if (catalogue != p->end()) pass.Catalogue = catalogue->get<int64_t>();
    out.push_back(std::move(pass));
  }
  return out;
}

nlohmann::ordered_json entryOf(const ComparedPass& p, nlohmann::ordered_json report) {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  if (p.Catalogue) entry["catalogue"] = *p.Catalogue;
  entry["report"] = std::move(report);
  return entry;
}

}  // namespace

std::vector<ComparedPass> History::Load() const {
  if (Path.empty()) return {};
  // A file larger than any this program writes is damage: it is not read past the limit.
  auto text = ReadWholeFile(PathOfUTF8(Path), kHistoryFileMax);
  if (!text) return {};
  return passesOf(*text);
}

bool History::Add(const ComparedPass& pass) const {
  if (Path.empty()) return false;
  // A pass too big to keep leaves the kept ones as they are.
  auto report = keptReport(pass.Report);
  if (!report) return true;
  const std::filesystem::path file = PathOfUTF8(Path);
  if (!MakeParentFolders(file)) return false;
  // Another instance may add its pass at the same moment: under the lock, each one's load, add and
  // replace is whole, so the later writer keeps what the earlier one added. Without a lock (its file
  // cannot be made) the pass is still kept, as the last write.
  std::filesystem::path lockPath = file;
  lockPath += ".lock";
  std::optional<FileLock> lock = FileLock::Take(lockPath);
  std::vector<ComparedPass> kept = Load();
  size_t skip = kept.size() >= kHistoryPasses ? kept.size() - (kHistoryPasses - 1) : 0;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = skip; i < kept.size(); ++i) {
    auto earlier = keptReport(kept[i].Report);
    if (earlier) list.push_back(entryOf(kept[i], std::move(*earlier)));
  }
  list.push_back(entryOf(pass, std::move(*report)));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["v"] = kHistoryFormat;
  j["passes"] = std::move(list);
  return ReplaceWholeFile(file, DumpJSON(j));
}

std::string HistoryPath() {
  std::string base = LocalAppData();
  if (base.empty()) return "";
  return UTF8OfPath(PathOfUTF8(base) / "Kelva" / "Zozure" / "network-test-history.json");
}

}  // namespace zozure
