#include "zozure/report/email.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zozure/base/embedded.h"

namespace zozure {
namespace embedded {
// The test's case tables (tests/cases/), built in by CMakeLists.txt.
const std::vector<File>& test_cases();
}  // namespace embedded

namespace {

// The cases of tests/cases/valid-email.json, which the page's own rule is tested against too:
// each text, and each text that is not UTF-8 (given as hex bytes); the page's cases of broken
// UTF-16 have no form in bytes and are the page's alone.
TEST(ValidEmail, Addresses) {
  std::string_view table;
  for (const auto& f : embedded::test_cases())
    if (f.name == "valid-email.json") table = f.bytes;
  auto doc = nlohmann::json::parse(table, nullptr, false);
  ASSERT_TRUE(doc.is_object() && doc["cases"].is_array());
  size_t checked = 0;
  for (const auto& c : doc["cases"]) {
    std::string text;
    if (c.contains("text")) {
      text = c["text"].get<std::string>();
    } else if (c.contains("bytes")) {
      std::string hex = c["bytes"].get<std::string>();
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    } else {
      continue;
    }
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(ValidEmail(text), c.at("valid").get<bool>());
    ++checked;
  }
  EXPECT_GT(checked, 50u);
}

}  // namespace
}  // namespace zozure
