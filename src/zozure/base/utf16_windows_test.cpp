#include "zozure/base/utf16.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

// Text goes to UTF-16 and back unchanged, a character outside the first plane as a surrogate pair.
TEST(UTF16, RoundTripsEveryPlane) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"C:\\Users\\kelva", L"C:\\Users\\kelva"},
      {"Accès interdit", L"Acc\u00E8s interdit"},
      {"\xF0\x9F\x8E\x93", std::wstring{wchar_t(0xD83C), wchar_t(0xDF93)}},  // U+1F393
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ToUTF16(c.utf8), c.utf16);
    EXPECT_EQ(FromUTF16(c.utf16), c.utf8);
  }
}

// Bytes that are not UTF-8 and a lone surrogate become U+FFFD rather than ending the text.
TEST(UTF16, InvalidInputBecomesReplacement) {
  EXPECT_EQ(ToUTF16("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(FromUTF16(std::wstring{L'a', wchar_t(0xD800), L'b'}), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace zozure
