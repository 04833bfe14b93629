/*
 * Pins the exact text DumpJSON gives for single strings, for a nested document in compact and
 * indented form, and for malformed bytes.
 */
#include "zozure/base/jsonout.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

TEST(JSONOut, EscapesInsideStrings) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The dash U+2014 shares its first two bytes, E2 80, with U+2028 and U+2029, so its row fails if
  // the third byte is no longer checked.
  const Case cases[] = {
      {"a&b", R"("a\u0026b")"},
      {"<script>", R"("\u003Cscript\u003E")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"\xE2\x80\x94 dash stays", "\"\xE2\x80\x94 dash stays\""},
      {"quote \" and \\", R"("quote \" and \\")"},
      {"Accès", "\"Accès\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DumpJSON(nlohmann::ordered_json(c.text)), c.want);
  }
}

TEST(JSONOut, IndentAndKeyOrder) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // z, a, m is not alphabetical, so sorted keys would fail both comparisons.
  j["z"] = 1;
  j["a"] = nlohmann::ordered_json::array({"x&y", nullptr});
  j["m"] = nlohmann::ordered_json::object();
  EXPECT_EQ(DumpJSON(j), R"({"z":1,"a":["x\u0026y",null],"m":{}})");
  EXPECT_EQ(DumpJSON(j, 2), "{\n  \"z\": 1,\n  \"a\": [\n    \"x\\u0026y\",\n    null\n  ],\n  \"m\": {}\n}");
}

// Invalid UTF-8 is replaced rather than thrown on.
TEST(JSONOut, InvalidUTF8) {
  std::string out = DumpJSON(nlohmann::ordered_json(std::string("a\xFF" "b")));
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace zozure
