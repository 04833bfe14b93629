#include "zozure/base/jsonin.h"

#include <string>

#include <gtest/gtest.h>

namespace zozure {
namespace {

std::string nested(size_t depth, const char* open = "[", const char* inner = "", const char* close = "]") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Documents up to the limit parse; one level more, or hundreds of thousands more, is refused as
// not JSON, and brackets inside strings are text, not nesting.
TEST(JSONIn, RefusesDocumentsNestedPastTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  std::string objects;
  for (size_t i = 0; i < kJSONMaxDepth; ++i) objects += "{\"k\":";
  objects += "1";
  for (size_t i = 0; i < kJSONMaxDepth; ++i) objects += "}";
  const Case cases[] = {
      {"flat", R"({"a":[1,2,{"b":null}],"c":"x"})", true},
      {"arrays at the limit", nested(kJSONMaxDepth), true},
      {"objects at the limit", objects, true},
      {"arrays one past the limit", nested(kJSONMaxDepth + 1), false},
      {"objects one past the limit", "[" + objects + "]", false},
      {"siblings each at the limit", "[" + nested(kJSONMaxDepth - 1) + "," + nested(kJSONMaxDepth - 1) + "]", true},
      {"200000 nested arrays", nested(200000), false},
      {"200000 open brackets, never closed", std::string(200000, '['), false},
      {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", true},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
      {"an escaped backslash ends before the quote", "[\"\\\\\"," + nested(kJSONMaxDepth) + "]", false},
      {"not JSON", "{\"a\":", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json j = ParseJSON(c.text);
    nlohmann::ordered_json o = ParseOrderedJSON(c.text);
    EXPECT_EQ(!j.is_discarded(), c.parses);
    EXPECT_EQ(!o.is_discarded(), c.parses);
    if (c.parses) {
      EXPECT_EQ(j, nlohmann::json::parse(c.text));
    }
  }
}

}  // namespace
}  // namespace zozure
