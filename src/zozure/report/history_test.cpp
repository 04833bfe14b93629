#include "zozure/report/history.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testing/env.h"
#include "zozure/base/file.h"
#include "zozure/base/jsonout.h"
#include "zozure/report/report.h"

namespace zozure {
namespace {

CompactReport passAt(int minute, const char* storageStatus = "ok") {
  CompactReport r;
  r.At = "2026-12-21T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00Z";
  r.Platform = "windows-exe";
  r.Version = "1.0.0+test";
  r.IP = "203.0.113.7";
  r.Browser = "KelvaZozure, Windows 11 (build 22631)";
  r.Results = {CompactResult{"app", "ok", "reached", {{"host", std::string("app.kelva.example")}}, 120},
               CompactResult{"storage", storageStatus, "blocked", {}, 30}};
  r.Filtering.State = "none";
  return r;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zozure-history-");
    ASSERT_FALSE(dir_.empty());
    history_.Path = UTF8OfPath(PathOfUTF8(dir_) / "Kelva" / "Zozure" / "network-test-history.json");
  }
  void TearDown() override { std::filesystem::remove_all(PathOfUTF8(dir_)); }

  std::string fileText() const { return ReadWholeFile(PathOfUTF8(history_.Path)).value_or(""); }
  void writeText(const std::string& text) const {
    ASSERT_TRUE(ReplaceWholeFile(PathOfUTF8(history_.Path), text));
  }

  std::string dir_;
  History history_;
};

// The text of a history file holding `report` as its one kept pass.
std::string fileOf(const std::string& report) { return R"({"v":1,"passes":[{"catalogue":1,"report":)" + report + "}]}"; }

// A sound kept report with one more member: `depth` nested arrays.
std::string reportNested(size_t depth) {
  std::string r = DumpJSON(ReportJSON(passAt(1)));
  r.pop_back();
  return r + ",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Passes are kept oldest first, at most five, each with its catalogue version and the report as
// the support link carries it (without a trigger); the folders are made on the first write.
TEST_F(HistoryTest, KeepsTheLastFivePasses) {
  EXPECT_TRUE(history_.Load().empty());
  for (int m = 1; m <= 7; ++m) {
    CompactReport r = passAt(m);
    r.Trigger = "auto";
    ASSERT_TRUE(history_.Add({r, 1}));
  }
  auto kept = history_.Load();
  ASSERT_EQ(kept.size(), kHistoryPasses);
  EXPECT_EQ(kept.front().Report.At, "2026-12-21T10:03:00Z");
  EXPECT_EQ(kept.back().Report.At, "2026-12-21T10:07:00Z");
  EXPECT_EQ(kept.back().Catalogue, 1);
  EXPECT_EQ(kept.back().Report.Trigger, "");
  EXPECT_EQ(DumpJSON(ReportJSON(kept.back().Report)), DumpJSON(ReportJSON(passAt(7))));
  // Nothing but the format, the catalogue versions and the reports; no file left beside it but the
  // writers' lock file.
  auto j = nlohmann::json::parse(fileText());
  EXPECT_EQ(j["v"], 1);
  EXPECT_EQ(j["passes"].size(), kHistoryPasses);
  EXPECT_EQ(j["passes"][0].size(), 2u);
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(PathOfUTF8(history_.Path).parent_path()))
    files.insert(UTF8OfPath(e.path().filename()));
  EXPECT_EQ(files, (std::set<std::string>{"network-test-history.json", "network-test-history.json.lock"}));
}

// A file that does not read as ours reads as no history, and the next pass replaces it.
TEST_F(HistoryTest, DamagedFileIsIgnoredAndReplaced) {
  std::string good;
  {
    History h = history_;
    ASSERT_TRUE(h.Add({passAt(1), 1}));
    good = fileText();
  }
  const std::string cases[] = {
      "",
      "not json {",
      "[]",
      R"({"v":2,"passes":[]})",
      R"({"v":1,"passes":{}})",
      R"({"v":1,"passes":[{"report":{"v":1}}]})",
      R"({"v":1,"passes":[{"catalogue":"one","report":)" + nlohmann::json::parse(good)["passes"][0]["report"].dump() + "}]}",
      good.substr(0, good.size() / 2),
      std::string("\xff\xfe", 2) + good,
      // Nested deeper than any document from outside may be, within the size a file may have.
      fileOf(reportNested(40000)),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    writeText(text);
    EXPECT_TRUE(history_.Load().empty());
    ASSERT_TRUE(history_.Add({passAt(9), 1}));
    auto kept = history_.Load();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Report.At, "2026-12-21T10:09:00Z");
  }
}

// A file larger than any this program writes is damage even when it is sound: it is not read past
// the limit, so neither its size nor its nesting reaches the parser, and the next pass replaces it.
TEST_F(HistoryTest, FileLargerThanFivePassesCanBeIsIgnoredAndReplaced) {
  std::string passes;
  const std::string entry = R"({"catalogue":1,"report":)" + DumpJSON(ReportJSON(passAt(1))) + "}";
  while (passes.size() <= kHistoryFileMax) passes += (passes.empty() ? "" : ",") + entry;
  const std::string sound = R"({"v":1,"passes":[)" + passes + "]}";
  ASSERT_FALSE(nlohmann::json::parse(sound).is_discarded());
  const std::string cases[] = {sound, fileOf(reportNested(100000))};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    ASSERT_GT(text.size(), kHistoryFileMax);
    writeText(text);
    EXPECT_TRUE(history_.Load().empty());
    ASSERT_TRUE(history_.Add({passAt(9), 1}));
    auto kept = history_.Load();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Report.At, "2026-12-21T10:09:00Z");
  }
  // Five passes at the cap with the widest catalogue versions still fit the limit.
  for (int m = 1; m <= 5; ++m) {
    CompactReport r = passAt(m);
    r.Results[0].Values["note"] = std::string(kHistoryReportMax - DumpJSON(ReportJSON(passAt(m))).size() - 10, 'x');
    ASSERT_EQ(DumpJSON(ReportJSON(r)).size(), kHistoryReportMax);
    ASSERT_TRUE(history_.Add({r, std::numeric_limits<int64_t>::min()}));
  }
  EXPECT_LE(fileText().size(), kHistoryFileMax);
  EXPECT_EQ(history_.Load().size(), kHistoryPasses);
}

// A file is read only up to the limit asked for: a larger one (here a sparse 64 MiB) reads as none.
TEST_F(HistoryTest, WholeFileReadStopsAtItsLimit) {
  const std::filesystem::path p = PathOfUTF8(dir_) / "big";
  ASSERT_TRUE(WriteWholeFile(p, "0123456789"));
  EXPECT_EQ(ReadWholeFile(p, 10), "0123456789");
  EXPECT_EQ(ReadWholeFile(p, 9), std::nullopt);
  std::filesystem::resize_file(p, 64u << 20);
  EXPECT_EQ(ReadWholeFile(p, kHistoryFileMax), std::nullopt);
}

// Passes added at the same moment, by threads that each take the lock as another process would,
// are all kept.
TEST_F(HistoryTest, PassesAddedAtOnceAreAllKept) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(PathOfUTF8(history_.Path));
    // The adders start together, from a gate of a mutex and a condition variable: std::latch waits
    // on the atomic wait of GCC 12's library, which on Windows can miss its wake-up and sleep for
    // ever.
    std::mutex mu;
    std::condition_variable cv;
    size_t arrived = 0;
    std::vector<std::thread> adders;
    for (size_t i = 0; i < kHistoryPasses; ++i) {
      adders.emplace_back([&, i] {
        History h{history_.Path};
        {
          std::unique_lock lock(mu);
          if (++arrived == kHistoryPasses) cv.notify_all();
          cv.wait(lock, [&] { return arrived == kHistoryPasses; });
        }
        EXPECT_TRUE(h.Add({passAt(static_cast<int>(i)), 1}));
      });
    }
    for (auto& t : adders) t.join();
    std::set<std::string> at;
    for (const ComparedPass& p : history_.Load()) at.insert(p.Report.At);
    EXPECT_EQ(at.size(), kHistoryPasses);
  }
}

// A pass too big to keep even shortened leaves the five kept ones, and the file, as they were.
TEST_F(HistoryTest, PassTooBigToKeepLeavesTheKeptOnes) {
  for (int m = 1; m <= 5; ++m) ASSERT_TRUE(history_.Add({passAt(m), 1}));
  const std::string before = fileText();
  CompactReport huge = passAt(6);
  huge.Browser = std::string(kHistoryReportMax, 'b');
  EXPECT_TRUE(history_.Add({huge, 1}));
  EXPECT_EQ(fileText(), before);
  auto kept = history_.Load();
  ASSERT_EQ(kept.size(), kHistoryPasses);
  EXPECT_EQ(kept.front().Report.At, "2026-12-21T10:01:00Z");
}

// A kept report stays under the cap: without durations first, then without values and evidence.
TEST_F(HistoryTest, ReportsStayUnderTheCap) {
  CompactReport big = passAt(1);
  std::string longText(kHistoryReportMax, 'x');
  big.Results[0].Values["note"] = longText;
  big.Filtering.Evidence = {"issuer: " + longText.substr(0, 100)};
  ASSERT_TRUE(history_.Add({big, 1}));
  auto kept = history_.Load();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].Report.Results[0].Values.empty());
  EXPECT_EQ(kept[0].Report.Results[0].Ms, 0);
  EXPECT_TRUE(kept[0].Report.Filtering.Evidence.empty());
  EXPECT_LE(fileText().size(), kHistoryReportMax + 100);
}

// Without a path nothing is read or written.
TEST_F(HistoryTest, NoPathKeepsNothing) {
  History none;
  EXPECT_FALSE(none.Add({passAt(1), 1}));
  EXPECT_TRUE(none.Load().empty());
}

// The file sits beside the sender's state file, under the app-data folder.
TEST(HistoryPathTest, BesideTheSendersStateFile) {
  testing::SetEnv("LOCALAPPDATA", "/tmp/appdata-x");
  std::string p = HistoryPath();
  testing::UnsetEnv("LOCALAPPDATA");
  EXPECT_EQ(PathOfUTF8(p), PathOfUTF8("/tmp/appdata-x") / "Kelva" / "Zozure" / "network-test-history.json");
}

}  // namespace
}  // namespace zozure
