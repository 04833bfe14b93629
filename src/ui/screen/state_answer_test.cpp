#include "ui/screen/state_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/screen_server.h"
#include "ui/views/demo.h"
#include "zozure/base/jsonout.h"
#include "zozure/catalogue/config.h"

namespace ui {
namespace {

using json = nlohmann::ordered_json;
using testing::Row;

// The state answer as one JSON object dumped whole: what the composed bytes must equal.
std::string dumpedWhole(bool running, const std::vector<zozure::Result>& rows, const Done* done,
                        const std::string& version, const std::string& system, const std::optional<json>& read,
                        int64_t total) {
  json j = json::object();
  j["running"] = running;
  json list = json::array();
  for (const auto& r : rows) list.push_back(zozure::ResultJSON(r));
  j["rows"] = std::move(list);
  j["done"] = done ? DoneJSON(*done) : json(nullptr);
  j["version"] = version;
  j["system"] = system;
  if (read) j["read"] = *read;
  j["total"] = total;
  return zozure::DumpJSON(j);
}

// Texts that DumpJSON escapes (markup, line separators) and one that is not UTF-8, in every part.
TEST(StateAnswerTest, ComposedBytesAreTheWholeObjectDumped) {
  auto cfg = zozure::DefaultConfig();
  ASSERT_TRUE(cfg.has_value());
  Finished demo = finish("1.0.0+test", "Linux", DemoOutcome(*cfg));
  const std::string odd = "a <b> & c\u2028d\u2029e \xff";
  const std::vector<zozure::Result> rows = {
      Row("webgl", "device", "unsupported", "notOnExe"),
      Row("cloud", "kelva", "blocked", "blocked", {{"host", odd}, {"n", int64_t{3}}}, 42),
  };
  const std::optional<json> read = json{{"at", "2026-01-02T03:04:05Z"}, {"unknown", json::array({odd})}};

  struct Case {
    const char* name;
    std::optional<json> read;
    std::string version;
  };
  const Case cases[] = {{"a pass", std::nullopt, "1.0.0+test"}, {"a read report", read, odd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateAnswer a(c.version, odd, c.read, 17);
    EXPECT_EQ(*a.Bytes(), dumpedWhole(false, {}, nullptr, c.version, odd, c.read, 17));
    a.Begin();
    EXPECT_EQ(*a.Bytes(), dumpedWhole(true, {}, nullptr, c.version, odd, c.read, 17));
    for (size_t n = 1; n <= rows.size(); ++n) {
      a.AddRow(StateAnswer::EncodeRow(rows[n - 1]));
      std::vector<zozure::Result> some(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(*a.Bytes(), dumpedWhole(true, some, nullptr, c.version, odd, c.read, 17));
    }
    auto before = a.Bytes();
    a.End(StateAnswer::EncodeDone(demo.View));
    EXPECT_EQ(*a.Bytes(), dumpedWhole(false, rows, &demo.View, c.version, odd, c.read, 17));
    // An answer handed out stays as it was when it was taken.
    EXPECT_EQ(*before, dumpedWhole(true, rows, nullptr, c.version, odd, c.read, 17));
    // A new pass starts empty again.
    a.Begin();
    EXPECT_EQ(*a.Bytes(), dumpedWhole(true, {}, nullptr, c.version, odd, c.read, 17));
  }
}

}  // namespace
}  // namespace ui
