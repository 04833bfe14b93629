// The screen's comparison with earlier passes: the pass before in the same window, the newest
// pass kept on this computer for the first pass after a start, and the history file that the
// passes are kept in.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/env.h"
#include "testing/screen_server.h"
#include "zozure/base/file.h"
#include "zozure/base/jsonout.h"
#include "zozure/report/history.h"
#include "zozure/report/report.h"

namespace ui {
namespace {

using json = nlohmann::ordered_json;
using testing::Row;
using testing::ScriptedPass;

zozure::Config builtIn() {
  auto cfg = zozure::DefaultConfig();
  EXPECT_TRUE(cfg.has_value());
  return cfg ? *cfg : zozure::Config{};
}

std::vector<zozure::Result> rows(const char* storageStatus, const char* storageKey) {
  return {Row("app", "kelva", "ok", "reached"), Row("storage", "kelva", storageStatus, storageKey),
          Row("assets", "kelva", "ok", "reached")};
}

class ServerHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zozure::testing::MakeTempDir("screen-history-");
    ASSERT_FALSE(dir_.empty());
    history_.Path = zozure::UTF8OfPath(zozure::PathOfUTF8(dir_) / "Kelva" / "Zozure" / "network-test-history.json");
    pass_.Hold = false;
  }
  void TearDown() override { std::filesystem::remove_all(zozure::PathOfUTF8(dir_)); }

  std::unique_ptr<testing::Serving> serve(bool demo = false) {
    return testing::Serve(builtIn(), [&](ServerOptions& s) {
      s.Pass = pass_.Func();
      s.History = history_;
      s.Clients = ScreenClients{nullptr, zozure::TicketClient{}};
      if (demo) s.Demo = true;
    });
  }
  static void rerun(const testing::Serving& s) {
    auto res = s.Client().Post(s.prefix + "api/run", httplib::Headers{{"X-Kelva-Zozure", "1"}}, "", "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 204);
  }
  // The done view of pass number `n`, once it has ended.
  static json nextDone(const testing::Serving& s, int n, ScriptedPass& pass) {
    EXPECT_TRUE(pass.WaitStarted(n));
    json done;
    EXPECT_TRUE(zozure::testing::WaitUntil([&] {
      auto st = s.State();
      if (st.is_object() && st["running"] == false && st["done"].is_object() && pass.Started() == n) done = st["done"];
      return done.is_object();
    })) << "pass " << n << " did not end";
    return done;
  }

  std::string dir_;
  zozure::History history_;
  ScriptedPass pass_;
};

// The first pass without history has nothing to compare with; the rerun in the same window is
// compared with it, row by row, and every real pass is kept.
TEST_F(ServerHistoryTest, RerunInTheSameWindowIsComparedWithThePassBefore) {
  pass_.Result.Results = rows("blocked", "blocked");
  auto s = serve();
  json first = nextDone(*s, 1, pass_);
  ASSERT_TRUE(first.is_object());
  EXPECT_FALSE(first.contains("since"));

  pass_.Result.Results = rows("ok", "reached");
  pass_.Result.Results[2] = Row("assets", "kelva", "intercepted", "certInvalid");
  rerun(*s);
  json second = nextDone(*s, 2, pass_);
  ASSERT_TRUE(second.contains("since")) << second.dump();
  const json& since = second["since"];
  EXPECT_EQ(since["from"], "window");
  EXPECT_EQ(since["before"]["at"], first["at"]);
  EXPECT_EQ(since["after"]["at"], second["at"]);
  EXPECT_EQ(since["changed"], true);
  EXPECT_EQ(since["rows"]["storage"]["change"], "fixed");
  EXPECT_EQ(since["rows"]["assets"]["change"], "newlyFailing");
  EXPECT_EQ(since["rows"]["assets"]["after"], json::parse(R"({"status":"intercepted","key":"certInvalid"})"));
  EXPECT_EQ(since["rows"]["app"]["change"], "unchanged");
  EXPECT_EQ(history_.Load().size(), 2u);
}

// After a start, the first pass is compared with the newest kept pass; a damaged file gives a
// normal view and is replaced by a good one.
TEST_F(ServerHistoryTest, FirstPassAfterAStartComparesWithTheNewestKeptPass) {
  zozure::CompactReport older;
  older.At = "2026-12-21T10:42:00Z";
  older.Platform = "windows-exe";
  older.Version = "1.0.0+old";
  older.Browser = "KelvaZozure, Windows 11 (build 22631)";
  older.Filtering.State = "detected";
  older.Results = {{"storage", "blocked", "blocked", {}, 0}};
  zozure::CompactReport newest = older;
  newest.At = "2026-12-21T11:00:00Z";
  newest.Results = {{"storage", "timeout", "blocked", {}, 0}};
  ASSERT_TRUE(history_.Add({older, 1}));
  ASSERT_TRUE(history_.Add({newest, 1}));

  pass_.Result.Results = rows("ok", "reached");
  {
    auto s = serve();
    json done = nextDone(*s, 1, pass_);
    ASSERT_TRUE(done.contains("since")) << done.dump();
    EXPECT_EQ(done["since"]["from"], "history");
    EXPECT_EQ(done["since"]["before"]["at"], "2026-12-21T11:00:00Z");
    EXPECT_EQ(done["since"]["before"]["catalogue"], 1);
    EXPECT_EQ(done["since"]["rows"]["storage"]["change"], "fixed");
  }
  auto kept = history_.Load();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.back().Report.Results.size(), 3u);

  // A kept report nested far deeper than any document may be, within the size of a history file
  // (refused by its depth) and past it (refused by its size): the pass's thread never recurses
  // through it.
  auto nested = [&](size_t depth) {
    std::string r = zozure::DumpJSON(zozure::ReportJSON(older));
    r.pop_back();
    return R"({"v":1,"passes":[{"report":)" + r + ",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}}]}";
  };
  for (const std::string& damage :
       {std::string("{\"v\":1,\"passes\":[{\"report\":7}]}"), std::string("\x01garbage"), nested(40000), nested(100000)}) {
    SCOPED_TRACE(damage.size() > 60 ? std::to_string(damage.size()) + " bytes, nested" : damage);
    ASSERT_TRUE(zozure::ReplaceWholeFile(zozure::PathOfUTF8(history_.Path), damage));
    ScriptedPass again;
    again.Hold = false;
    again.Result.Results = rows("ok", "reached");
    auto s = testing::Serve(builtIn(), [&](ServerOptions& srv) {
      srv.Pass = again.Func();
      srv.History = history_;
      srv.Clients = ScreenClients{nullptr, zozure::TicketClient{}};
    });
    json done = nextDone(*s, 1, again);
    ASSERT_TRUE(done.is_object());
    EXPECT_FALSE(done.contains("since"));
    EXPECT_EQ(done["results"].size(), 3u);
    EXPECT_EQ(history_.Load().size(), 1u);
  }
}

// A pass that Close cancels (the program is ending) is not kept.
TEST_F(ServerHistoryTest, ACancelledPassIsNotKept) {
  pass_.Hold = true;
  pass_.Result.Results = rows("timeout", "blocked");
  {
    auto s = serve();
    ASSERT_TRUE(pass_.WaitStarted(1));
    s->server->Close();
  }  // the server waits for its pass as it goes
  EXPECT_EQ(pass_.Cancelled(), 1);
  EXPECT_FALSE(std::filesystem::exists(zozure::PathOfUTF8(history_.Path)));
}

// The canned run of the demo is never kept, and no kept pass is shown against it; a rerun in its
// window is still compared with the pass before (nothing changed).
TEST_F(ServerHistoryTest, DemoPassesAreNeitherKeptNorComparedWithKeptOnes) {
  zozure::CompactReport kept;
  kept.At = "2026-12-21T10:42:00Z";
  kept.Platform = "windows-exe";
  kept.Results = {{"storage", "ok", "reached", {}, 0}};
  ASSERT_TRUE(history_.Add({kept, 1}));
  const std::string before = zozure::ReadWholeFile(zozure::PathOfUTF8(history_.Path)).value_or("");
  auto s = serve(true);
  json first = s->WaitDone();
  ASSERT_TRUE(first.is_object());
  EXPECT_FALSE(first.contains("since"));
  rerun(*s);
  json second;
  (void)zozure::testing::WaitUntil([&] {
    auto st = s->State();
    if (st.is_object() && st["done"].is_object() && st["done"].contains("since")) second = st["done"];
    return second.is_object();
  });
  ASSERT_TRUE(second.is_object()) << "the rerun's view never carried a comparison";
  EXPECT_EQ(second["since"]["from"], "window");
  EXPECT_EQ(second["since"]["changed"], false);
  EXPECT_EQ(zozure::ReadWholeFile(zozure::PathOfUTF8(history_.Path)).value_or(""), before);
}

}  // namespace
}  // namespace ui
