#include "zozure/base/ascii.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

// The six ASCII white-space characters go at both ends; inner ones and bytes above 0x7F stay.
TEST(TrimAsciiSpace, SixCharactersAtBothEnds) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {" \t\r\n\v\fa b\f\v\n\r\t ", "a b"},
      {"\xC2\xA0" "abc" "\xC2\xA0", "\xC2\xA0" "abc" "\xC2\xA0"},  // no-break space is data here
      {std::string("\0abc\0", 5), std::string("\0abc\0", 5)},
      {"\x1F" "abc" "\x0E", "\x1F" "abc" "\x0E"},  // the control characters beside \t..\r stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimAsciiSpace(c.in), c.want);
  }
}

}  // namespace
}  // namespace zozure
