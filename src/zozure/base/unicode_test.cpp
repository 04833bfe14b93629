#include "zozure/base/unicode.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

namespace zozure {
namespace {

// Valid UTF-8 is the shortest form of a code point up to U+10FFFF that is not a surrogate.
TEST(ValidUTF8, ShortestFormsOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {std::string("nul \0 inside", 12), true},
      {"Accès interdit", true},
      {"\xE2\x82\xAC", true},           // €
      {"\xF0\x9F\x98\x80", true},       // an emoji, four bytes
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"Acc\xE8s", false},              // Latin-1 è
      {"\xC3", false},                  // cut off
      {"\xE2\x82", false},              // cut off
      {"\x80", false},                  // a lone continuation byte
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},          // surrogate U+D800
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xC3\x28", false},              // lead byte without its continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validUTF8(c.text), c.valid);
  }
}

// Lower-casing goes character by character through all of Unicode, not only ASCII.
TEST(LowerText, EveryScript) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"FortiGate 123", "fortigate 123"},
      {"ACCÈS INTERDIT", "accès interdit"},
      {"ÀÉÎÕÜÇŒ", "àéîõüçœ"},
      {"ΣΥΣΤΗΜΑ", "συστημα"},  // per character: no final-sigma rule
      {"ДОСТУП ЗАПРЕЩЁН", "доступ запрещён"},
      {"İ", "i"},  // the simple mapping, one character
      {"ẞ", "ß"},
      {"Ａ", "ａ"},              // full-width
      {"𐐀", "𐐨"},                // Deseret, four bytes
      {"straße", "straße"},      // no mapping to two characters
      {"Acc\xC8s", "acc\xC8s"},  // invalid bytes kept as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lowerText(c.in), c.out);
  }
}

// The built-in table is the same mapping as the C library's UTF-8 locale, code point by code point.
TEST(LowerRune, AgreesWithTheSystemLocale) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: the C library's UTF-8 locale (glibc's towlower_l)";
#else
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) GTEST_SKIP() << "no C.UTF-8 locale here";
  int differ = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    auto system = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    if (system != lowerRune(c) && ++differ <= 10) ADD_FAILURE() << std::hex << "U+" << uint32_t(c);
  }
  freelocale(utf8);
  EXPECT_EQ(differ, 0);
#endif
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t\r\n\v\fabc \t\r\n\v\f", "abc"},
      {"a b", "a b"},
      {"\xC2\xA0" "abc" "\xC2\xA0", "abc"},                    // no-break space
      {"\xC2\x85" "abc", "abc"},                                // next line
      {"\xE3\x80\x80" "abc" "\xE2\x80\x83", "abc"},             // ideographic space, em space
      {"\xE2\x80\xA8" "abc" "\xE2\x80\xA9", "abc"},             // line and paragraph separators
      {"\xE2\x80\x8B" "abc", "\xE2\x80\x8B" "abc"},             // zero-width space is not white space
      {"abc\xC3\xA9", "abc\xC3\xA9"},                           // a letter at the end stays
      {"\xA0" "abc", "\xA0" "abc"},                             // a lone continuation byte stays
      {"abc \xE2\x80", "abc \xE2\x80"},                         // a cut sequence at the end stays
      // Overlong forms of white space are no white space: they stay, and the text stays invalid.
      {"\xC0\xA0" "abc", "\xC0\xA0" "abc"},                       // overlong " "
      {"abc" "\xE0\x82\x85", "abc" "\xE0\x82\x85"},               // overlong U+0085
      {"\xE0\x82\xA0" "abc" "\xC1\x89", "\xE0\x82\xA0" "abc" "\xC1\x89"},  // overlong U+00A0, tab
      {"\xF0\x80\x80\xA0" "abc", "\xF0\x80\x80\xA0" "abc"},       // four-byte overlong " "
      {"\xED\xA0\x80" "abc", "\xED\xA0\x80" "abc"},               // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

// A cut never ends inside a character: it backs off to the start of the one that does not fit.
TEST(CutUTF8, AtACharacterBoundary) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab\xC3\xA9", 3, "ab"},                   // é would be split
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},           // fits whole
      {"a\xE2\x80\xA6z", 3, "a"},                // … would be split after two of its bytes
      {"\xF0\x9F\x8E\x93!", 2, ""},              // no whole character fits
      {"abc\xC3\xA9", 4, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " / " + std::to_string(c.max));
    EXPECT_EQ(CutUTF8(c.in, c.max), c.want);
  }
}

}  // namespace
}  // namespace zozure
