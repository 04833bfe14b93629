// What changed between two passes: their compact reports compared row by row (by row id), so that
// a user who ran the test again after a rule was changed sees which services now work, which still
// fail and which newly fail. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zozure/report/report.h"

namespace zozure {

// A pass as the comparison sees it: its report and, when known, the version of the catalogue that
// made it (a report read from a link does not say).
struct ComparedPass {
  CompactReport Report;
  std::optional<int64_t> Catalogue;
};

// What became of one row. A row fails when its status is neither "ok" nor "unsupported".
//   fixed         failed before, "ok" now
//   stillFailing  fails in both (its status or key may differ: the current one is its reason)
//   newlyFailing  fails now, did not before (or was not in the earlier pass)
//   unchanged     in both, failing in neither (or failing before and not tested now)
//   onlyBefore    in the earlier pass only
//   onlyAfter     in the later pass only, not failing
struct RowChange {
  std::string ID;
  std::string Change;
  std::optional<CompactResult> Before;  // none: not in the earlier pass
  std::optional<CompactResult> After;   // none: not in the later pass
};

struct Comparison {
  std::string BeforeAt, AfterAt;            // the reports' times, as they hold them
  std::string BeforeVersion, AfterVersion;  // the programs' versions
  std::optional<int64_t> BeforeCatalogue, AfterCatalogue;
  // Both catalogue versions are known and differ: the checks themselves changed between the passes.
  bool CatalogueChanged = false;
  // The rows in the later pass's order, then those only in the earlier pass, in its order.
  std::vector<RowChange> Rows;

  // Whether anything a user would see differs: a row fixed or newly failing, or failing for
  // another reason (status or key) than before.
  bool Changed() const;
};

// Whether a row with this status counts as failing.
bool RowFails(const std::string& status);

// The comparison of `before` (the earlier pass) with `after`. A row id that appears twice in a
// report counts once, at its first place.
Comparison CompareReports(const ComparedPass& before, const ComparedPass& after);

// {"before":{"at","version","catalogue"?},"after":{...},"catalogueChanged","changed",
//  "rows":{ID:{"change","before":{"status","key"}|null,"after":{"status","key"}|null},...}};
// the rows object lists its ids in the comparison's order.
nlohmann::ordered_json ComparisonJSON(const Comparison& c);

}  // namespace zozure
