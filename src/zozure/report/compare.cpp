#include "zozure/report/compare.h"

#include <map>

namespace zozure {
namespace {

// The rows of a report by id, each id once (its first row), and the ids in order.
struct Indexed {
  std::map<std::string, const CompactResult*> byID;
  std::vector<std::string> order;
};

Indexed indexRows(const CompactReport& r) {
  Indexed out;
  for (const CompactResult& row : r.Results) {
    if (out.byID.emplace(row.ID, &row).second) out.order.push_back(row.ID);
  }
  return out;
}

std::string changeOf(const CompactResult* before, const CompactResult* after) {
  if (before == nullptr) return RowFails(after->Status) ? "newlyFailing" : "onlyAfter";
  if (after == nullptr) return "onlyBefore";
  const bool was = RowFails(before->Status);
  const bool is = RowFails(after->Status);
  if (was && is) return "stillFailing";
  if (is) return "newlyFailing";
  if (was && after->Status == status::OK) return "fixed";
  return "unchanged";
}

nlohmann::ordered_json sideJSON(const std::string& at, const std::string& version, std::optional<int64_t> catalogue) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["at"] = at;
  j["version"] = version;
  if (catalogue) j["catalogue"] = *catalogue;
  return j;
}

nlohmann::ordered_json rowJSON(const std::optional<CompactResult>& r) {
  if (!r) return nullptr;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["status"] = r->Status;
  j["key"] = r->Key;
  return j;
}

}  // namespace

bool RowFails(const std::string& s) { return s != status::OK && s != status::Unsupported; }

bool Comparison::Changed() const {
  for (const RowChange& r : Rows) {
    if (r.Change == "fixed" || r.Change == "newlyFailing") return true;
    if (r.Change == "stillFailing" && (r.Before->Status != r.After->Status || r.Before->Key != r.After->Key))
      return true;
  }
  return false;
}

Comparison CompareReports(const ComparedPass& before, const ComparedPass& after) {
  Comparison c;
  c.BeforeAt = before.Report.At;
  c.AfterAt = after.Report.At;
  c.BeforeVersion = before.Report.Version;
  c.AfterVersion = after.Report.Version;
  c.BeforeCatalogue = before.Catalogue;
  c.AfterCatalogue = after.Catalogue;
  c.CatalogueChanged = before.Catalogue && after.Catalogue && *before.Catalogue != *after.Catalogue;

  Indexed was = indexRows(before.Report);
  Indexed is = indexRows(after.Report);
  auto add = [&c](const std::string& id, const CompactResult* b, const CompactResult* a) {
    RowChange r;
    r.ID = id;
    r.Change = changeOf(b, a);
    // Only what identifies the outcome is kept: the status and the key (and, for the page's
    // sentence, the later row's values).
    if (b != nullptr) r.Before = CompactResult{b->ID, b->Status, b->Key, {}, 0};
    if (a != nullptr) r.After = CompactResult{a->ID, a->Status, a->Key, a->Values, 0};
    c.Rows.push_back(std::move(r));
  };
  for (const std::string& id : is.order) {
    auto b = was.byID.find(id);
    add(id, b == was.byID.end() ? nullptr : b->second, is.byID.at(id));
  }
  for (const std::string& id : was.order)
    if (!is.byID.contains(id)) add(id, was.byID.at(id), nullptr);
  return c;
}

nlohmann::ordered_json ComparisonJSON(const Comparison& c) {
  using json = nlohmann::ordered_json;
  json j = json::object();
  j["before"] = sideJSON(c.BeforeAt, c.BeforeVersion, c.BeforeCatalogue);
  j["after"] = sideJSON(c.AfterAt, c.AfterVersion, c.AfterCatalogue);
  j["catalogueChanged"] = c.CatalogueChanged;
  j["changed"] = c.Changed();
  json rows = json::object();
  for (const RowChange& r : c.Rows) {
    json row = json::object();
    row["change"] = r.Change;
    row["before"] = rowJSON(r.Before);
    row["after"] = rowJSON(r.After);
    rows[r.ID] = std::move(row);
  }
  j["rows"] = std::move(rows);
  return j;
}

}  // namespace zozure
