#include "zozure/report/compare.h"

#include <gtest/gtest.h>

#include "zozure/base/jsonout.h"

namespace zozure {
namespace {

using json = nlohmann::ordered_json;

struct Row {
  const char* id;
  const char* status;
  const char* key;
};

CompactReport reportOf(const char* at, std::vector<Row> rows) {
  CompactReport r;
  r.At = at;
  r.Platform = "windows-exe";
  r.Version = "1.0.0+test";
  for (const Row& x : rows) r.Results.push_back(CompactResult{x.id, x.status, x.key, {}, 12});
  return r;
}

// One row compared across two passes: what became of it, and whether the pair counts as a change.
TEST(Compare, RowTable) {
  struct Case {
    const char* name;
    std::vector<Row> before, after;
    const char* change;
    bool changed;
  };
  const Case cases[] = {
      {"fixed", {{"storage", "blocked", "blocked"}}, {{"storage", "ok", "reached"}}, "fixed", true},
      {"fixed from a time-out", {{"live", "timeout", "blocked"}}, {{"live", "ok", "reached"}}, "fixed", true},
      {"still failing, same reason", {{"storage", "blocked", "blocked"}}, {{"storage", "blocked", "blocked"}},
       "stillFailing", false},
      {"still failing, another key", {{"storage", "intercepted", "certInvalid"}}, {{"storage", "intercepted", "intercepted"}},
       "stillFailing", true},
      {"still failing, another status", {{"storage", "blocked", "blocked"}}, {{"storage", "dns", "dnsFailed"}},
       "stillFailing", true},
      {"newly failing", {{"assets", "ok", "reached"}}, {{"assets", "blocked", "blocked"}}, "newlyFailing", true},
      {"newly failing after not tested", {{"webgl", "unsupported", "notOnExe"}}, {{"webgl", "blocked", "x"}},
       "newlyFailing", true},
      {"unchanged", {{"app", "ok", "reached"}}, {{"app", "ok", "reached"}}, "unchanged", false},
      {"unchanged, another ok key", {{"app", "ok", "reached"}}, {{"app", "ok", "reachedInspected"}}, "unchanged", false},
      {"unchanged, not tested", {{"webgl", "unsupported", "notOnExe"}}, {{"webgl", "unsupported", "notOnExe"}},
       "unchanged", false},
      {"failed, now not tested", {{"websocket", "blocked", "socketCut"}}, {{"websocket", "unsupported", "notOnExe"}},
       "unchanged", false},
      {"only in the earlier pass", {{"stripe", "blocked", "blocked"}}, {}, "onlyBefore", false},
      {"only in the later pass, ok", {}, {{"stripe", "ok", "reached"}}, "onlyAfter", false},
      {"only in the later pass, failing", {}, {{"stripe", "blocked", "blocked"}}, "newlyFailing", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Comparison cmp = CompareReports({reportOf("2026-12-21T10:42:00Z", c.before), 1},
                                    {reportOf("2026-12-21T10:50:00Z", c.after), 1});
    ASSERT_EQ(cmp.Rows.size(), 1u);
    EXPECT_EQ(cmp.Rows[0].Change, c.change);
    EXPECT_EQ(cmp.Changed(), c.changed);
    EXPECT_EQ(cmp.Rows[0].Before.has_value(), !c.before.empty());
    EXPECT_EQ(cmp.Rows[0].After.has_value(), !c.after.empty());
    EXPECT_FALSE(cmp.CatalogueChanged);
  }
}

// Rows stand in the later pass's order, then those only the earlier pass had; an id twice in a
// report counts once, at its first row.
TEST(Compare, OrderAndRepeatedIDs) {
  CompactReport before = reportOf("2026-12-21T10:42:00Z", {{"gone", "blocked", "blocked"},
                                                            {"storage", "blocked", "blocked"},
                                                            {"app", "ok", "reached"},
                                                            {"app", "blocked", "blocked"}});
  CompactReport after = reportOf("2026-12-21T10:50:00Z", {{"app", "ok", "reached"},
                                                           {"storage", "ok", "reached"},
                                                           {"storage", "blocked", "blocked"},
                                                           {"new", "ok", "reached"}});
  Comparison c = CompareReports({before, std::nullopt}, {after, std::nullopt});
  std::vector<std::string> ids, changes;
  for (const RowChange& r : c.Rows) {
    ids.push_back(r.ID);
    changes.push_back(r.Change);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"app", "storage", "new", "gone"}));
  EXPECT_EQ(changes, (std::vector<std::string>{"unchanged", "fixed", "onlyAfter", "onlyBefore"}));
  EXPECT_TRUE(c.Changed());
}

// Passes of different catalogues are still compared row by row; the comparison says the checks
// changed. A pass whose catalogue is not known (a link) never counts as another catalogue.
TEST(Compare, CatalogueVersions) {
  CompactReport a = reportOf("2026-12-21T10:42:00Z", {{"storage", "blocked", "blocked"}});
  CompactReport b = reportOf("2026-12-22T08:00:00Z", {{"storage", "ok", "reached"}});
  struct Case {
    std::optional<int64_t> before, after;
    bool changedCatalogue;
  };
  for (const Case& c : {Case{1, 2, true}, Case{1, 1, false}, Case{std::nullopt, 2, false}, Case{1, std::nullopt, false}}) {
    SCOPED_TRACE(::testing::Message() << c.before.value_or(-1) << " -> " << c.after.value_or(-1));
    Comparison cmp = CompareReports({a, c.before}, {b, c.after});
    EXPECT_EQ(cmp.CatalogueChanged, c.changedCatalogue);
    ASSERT_EQ(cmp.Rows.size(), 1u);
    EXPECT_EQ(cmp.Rows[0].Change, "fixed");
  }
}

// The JSON: both times and versions, and per row id the change with the two statuses and keys;
// values stay out of it.
TEST(Compare, JSON) {
  CompactReport before = reportOf("2026-12-21T10:42:00Z", {{"storage", "blocked", "blocked"}, {"gone", "ok", "reached"}});
  CompactReport after = reportOf("2026-12-21T10:50:00Z", {{"storage", "ok", "reached"}});
  after.Version = "1.0.1+test";
  after.Results[0].Values = {{"host", std::string("storage.kelva.example")}};
  Comparison c = CompareReports({before, 1}, {after, std::nullopt});
  EXPECT_EQ(DumpJSON(ComparisonJSON(c)),
            R"j({"before":{"at":"2026-12-21T10:42:00Z","version":"1.0.0+test","catalogue":1},)j"
            R"j("after":{"at":"2026-12-21T10:50:00Z","version":"1.0.1+test"},"catalogueChanged":false,"changed":true,)j"
            R"j("rows":{"storage":{"change":"fixed","before":{"status":"blocked","key":"blocked"},)j"
            R"j("after":{"status":"ok","key":"reached"}},)j"
            R"j("gone":{"change":"onlyBefore","before":{"status":"ok","key":"reached"},"after":null}}})j");
}

}  // namespace
}  // namespace zozure
