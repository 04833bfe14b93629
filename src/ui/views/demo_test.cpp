#include "ui/views/demo.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "zozure/catalogue/config.h"

namespace ui {
namespace {

using zozure::Values;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
// test is already marked as failed and goes on with an empty catalogue instead of dereferencing a
// missing one.
zozure::Config builtIn() {
  auto cfg = zozure::DefaultConfig();
  EXPECT_TRUE(cfg.has_value());
  return cfg ? *cfg : zozure::Config{};
}

// The fifteen rows with the built-in catalogue's host names.
TEST(DemoTest, FifteenRowsInOrderWithTheCataloguesHostNames) {
  auto cfg = builtIn();
  auto o = DemoOutcome(cfg);
  struct Row {
    const char* id;
    const char* group;
    const char* status;
    const char* key;
    Values values;
  };
  // The order counts, because the loop below compares by position. The integers are written as
  // int64_t since a variant equals another only when both hold the same type as well as the same
  // value.
  const Row want[] = {
      {"app", "kelva", "ok", "reached", {{"host", "app.kelva.example"}}},
      {"cloud", "kelva", "ok", "reachedInspected", {{"host", "cloud.kelva.example"}, {"issuer", "Fortinet Fortinet_CA_SSL"}}},
      {"storage", "kelva", "ok", "reached", {{"host", "storage.kelva.example"}}},
      {"assets", "kelva", "intercepted", "intercepted", {{"host", "assets.kelva.example"}, {"status", int64_t{403}}}},
      {"auth", "kelva", "dns", "dnsPrivate", {{"host", "id.kelva.example"}, {"ip", "10.20.0.5"}}},
      {"board", "kelva", "timeout", "blocked", {{"host", "board.kelva.example"}, {"sni", "ip"}, {"addr", "203.0.113.20"}}},
      {"site", "kelva", "blocked", "blocked", {{"host", "kelva.example"}, {"sni", "sni"}, {"addr", "203.0.113.10"}}},
      {"support", "kelva", "ok", "reached", {{"host", "support.kelva.example"}}},
      {"live", "kelva", "ok", "reached", {{"host", "live.kelva.example"}}},
      {"websocket", "kelva", "blocked", "socketRefused", {}},
      {"range", "transfer", "ok", "rangeOk", {}},
      {"wasm", "transfer", "ok", "wasmOk", {{"speed", 3.2}}},
      {"download", "transfer", "ok", "downloadSpeed", {{"speed", 41.5}}},
      {"clock", "device", "ok", "clockOk", {{"seconds", int64_t{1}}}},
      {"proxy", "device", "ok", "proxyNone", {}},
  };
  // Stops the test on a mismatch, as the loop indexes both lists up to the length of the expected
  // one.
  ASSERT_EQ(o.Results.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].id);
    const auto& r = o.Results[i];
    EXPECT_EQ(r.ID, want[i].id);
    EXPECT_EQ(r.Group, want[i].group);
    EXPECT_EQ(r.Status, want[i].status);
    EXPECT_EQ(r.Key, want[i].key);
    EXPECT_EQ(r.Values, want[i].values);
    EXPECT_EQ(r.Ms, 40);
    EXPECT_EQ(r.Failure, "");
  }
  EXPECT_FALSE(o.IP.empty());
  // The builder sets neither the country nor the proxy, so both must still have their empty
  // defaults.
  EXPECT_EQ(o.Country, "");
  EXPECT_EQ(o.Control, std::optional<bool>(true));
  EXPECT_EQ(o.Proxy.Mode, "");
  EXPECT_EQ(o.Proxy.Server, "");
}

// The recognition is written by hand in the builder, not derived from the rows, so its hosts and
// details are checked separately here.
TEST(DemoTest, RecognitionNamesFortinetWithThreeEvidencesAndTheChain) {
  auto cfg = builtIn();
  auto o = DemoOutcome(cfg);
  ASSERT_NE(o.Recognition.Filter, nullptr);
  // Compares addresses: the outcome must point at the very entry that a lookup in this catalogue
  // gives, not at an equal copy.
  EXPECT_EQ(o.Recognition.Filter, cfg.Filter("fortinet"));
  ASSERT_EQ(o.Recognition.Evidence.size(), 3u);
  const zozure::Evidence want[] = {
      {"issuer", "fortinet", "cloud.kelva.example", "Fortinet_CA_SSL"},
      {"blockPage", "fortinet", "assets.kelva.example", "FortiGuard Web Filtering"},
      {"dns", "", "id.kelva.example", "10.20.0.5"},
  };
  // The fixed bound of 3 relies on the size assertion above.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(o.Recognition.Evidence[i].Kind, want[i].Kind);
    EXPECT_EQ(o.Recognition.Evidence[i].Filter, want[i].Filter);
    EXPECT_EQ(o.Recognition.Evidence[i].Host, want[i].Host);
    EXPECT_EQ(o.Recognition.Evidence[i].Detail, want[i].Detail);
  }
  EXPECT_TRUE(o.Recognition.Intercepted);
  EXPECT_EQ(o.Recognition.Issuer, "Fortinet Fortinet_CA_SSL");
  EXPECT_EQ(o.Recognition.Chain, (std::vector<std::string>{"id.kelva.example", "Fortinet_CA_SSL", "Fortinet_CA"}));
}

// The summary of the canned rows: five kinds in row order; with the cloud down, the cloud first.
TEST(DemoTest, FilteringIsDetectedWithFiveKindsOrSixWithTheCloudDown) {
  auto cfg = builtIn();
  auto up = DemoOutcome(cfg);
  EXPECT_EQ(up.Filtering.State, "detected");
  // The cloud row is inspected but has status "ok", so it is not listed. The others follow row
  // order: assets is row 3, auth 4, board 5, site 6 and websocket 9, counted from 0.
  EXPECT_EQ(up.Filtering.Order, (std::vector<std::string>{"assets", "auth", "board", "site", "websocket"}));
  EXPECT_EQ(up.Filtering.Services, (std::map<std::string, std::string>{{"assets", "replaced"},
                                                                        {"auth", "refused"},
                                                                        {"board", "dropped"},
                                                                        {"site", "refused"},
                                                                        {"websocket", "websocket"}}));
  auto down = demoCloudDown(up);
  EXPECT_EQ(down.Filtering.State, "detected");
  // The cloud is row 1, ahead of assets at row 3, so once it times out it leads the list.
  EXPECT_EQ(down.Filtering.Order, (std::vector<std::string>{"cloud", "assets", "auth", "board", "site", "websocket"}));
  EXPECT_EQ(down.Filtering.Services.at("cloud"), "dropped");
}

// Compares the copy with its source row by row: the cloud row must change, and the other rows must
// keep their status and values.
TEST(DemoTest, CloudDownChangesOnlyTheCloudRowOfACopy) {
  auto cfg = builtIn();
  auto up = DemoOutcome(cfg);
  auto down = demoCloudDown(up);
  // The given outcome is untouched.
  EXPECT_EQ(up.Results[1].Status, "ok");
  // Host and issuer are both still there; a change made through the copy would have left one
  // value.
  EXPECT_EQ(up.Results[1].Values.size(), 2u);
  ASSERT_EQ(down.Results.size(), up.Results.size());
  for (size_t i = 0; i < up.Results.size(); ++i) {
    SCOPED_TRACE(up.Results[i].ID);
    const auto& r = down.Results[i];
    if (r.ID != "cloud") {
      EXPECT_EQ(r.Status, up.Results[i].Status);
      EXPECT_EQ(r.Values, up.Results[i].Values);
      continue;
    }
    EXPECT_EQ(r.Status, "timeout");
    EXPECT_EQ(r.Key, "blocked");
    // The issuer is gone and the host is kept.
    EXPECT_EQ(r.Values, (Values{{"host", "cloud.kelva.example"}}));
    // The duration is not among the fields that the variant rewrites, so it stays at the canned
    // 40.
    EXPECT_EQ(r.Ms, 40);
  }
  // The recognition stays, the cloud's issuer evidence included.
  EXPECT_EQ(down.Recognition.Filter, up.Recognition.Filter);
  EXPECT_EQ(down.Recognition.Evidence.size(), 3u);
  EXPECT_EQ(down.Recognition.Evidence[0].Host, "cloud.kelva.example");
  EXPECT_TRUE(down.Recognition.Intercepted);
  EXPECT_EQ(down.Recognition.Chain, up.Recognition.Chain);
  // The time is copied too, not stamped again, so both outcomes describe the same pass.
  EXPECT_EQ(down.At, up.At);
}

// The evidence carries the filter's id as fixed text, so it does not depend on the lookup that
// comes back null here.
TEST(DemoTest, ACatalogueWithoutFortinetNamesNoFilterButKeepsTheEvidence) {
  auto cfg = builtIn();
  std::erase_if(cfg.Filters, [](const zozure::FilterDef& f) { return f.ID == "fortinet"; });
  auto o = DemoOutcome(cfg);
  EXPECT_EQ(o.Recognition.Filter, nullptr);
  EXPECT_EQ(o.Recognition.Evidence.size(), 3u);
  EXPECT_TRUE(o.Recognition.Intercepted);
}

// Host names follow the catalogue: other hosts give other names; an absent host an empty one.
TEST(DemoTest, HostNamesFollowTheCatalogue) {
  auto cfg = builtIn();
  cfg.App.Origin = "https://app.school.example";
  // The port and the path must not reach the host name: this URL has to give "api.school.example"
  // alone.
  for (auto& h : cfg.Hosts)
    if (h.ID == "cloud") h.URL = "https://api.school.example:8443/_health";
  // Unlike "site", the id "live" has no built-in name to fall back on, so its row stays in the
  // list with an empty host.
  std::erase_if(cfg.Hosts, [](const zozure::HostDef& h) { return h.ID == "live"; });
  auto o = DemoOutcome(cfg);
  EXPECT_EQ(std::get<std::string>(o.Results[0].Values.at("host")), "app.school.example");
  EXPECT_EQ(std::get<std::string>(o.Results[1].Values.at("host")), "api.school.example");
  // The evidence must follow the changed catalogue together with the row, since both show the same
  // host.
  EXPECT_EQ(o.Recognition.Evidence[0].Host, "api.school.example");
  EXPECT_EQ(std::get<std::string>(o.Results[8].Values.at("host")), "");
}

TEST(DemoTest, RowsAreTheSameOnEveryRunButTheTime) {
  auto cfg = builtIn();
  auto a = DemoOutcome(cfg);
  ASSERT_TRUE(zozure::testing::WaitUntil([&] { return std::chrono::system_clock::now() > a.At; }));
  auto b = DemoOutcome(cfg);
  ASSERT_EQ(a.Results.size(), b.Results.size());
  for (size_t i = 0; i < a.Results.size(); ++i) EXPECT_EQ(a.Results[i].Values, b.Results[i].Values);
  EXPECT_LT(a.At, b.At);
  EXPECT_LE(std::chrono::system_clock::now() - b.At, std::chrono::minutes(1));
}

}  // namespace
}  // namespace ui
