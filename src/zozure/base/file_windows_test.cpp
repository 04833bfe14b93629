// On Windows a path holds UTF-16: the UTF-8 path conversion gives the name's own UTF-16 text, where
// a path made straight from the narrow text would read its bytes in the C runtime's code page.
#include <gtest/gtest.h>

#include "zozure/base/file.h"
#include "zozure/base/utf16.h"

namespace zozure {
namespace {

TEST(PathOfUTF8, HoldsTheNameAsUTF16) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"C:\\Users\\kelva", L"C:\\Users\\kelva"},
      {"C:\\Users\\\xC3\x89l\xC3\xA8ve \xC3\x91o\xC3\xB1o", L"C:\\Users\\\u00C9l\u00E8ve \u00D1o\u00F1o"},
      {"C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xE6\x9D\x8E\xE6\x98\x8E",
       L"C:\\Users\\\u0418\u0432\u0430\u043D\u674E\u660E"},
      {"\xF0\x9F\x8E\x93", std::wstring{wchar_t(0xD83C), wchar_t(0xDF93)}},  // U+1F393
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(PathOfUTF8(c.utf8).native(), c.utf16);
    EXPECT_EQ(PathOfUTF8(c.utf8).native(), ToUTF16(c.utf8));
    EXPECT_EQ(UTF8OfPath(std::filesystem::path(c.utf16)), c.utf8);
  }
}

}  // namespace
}  // namespace zozure
