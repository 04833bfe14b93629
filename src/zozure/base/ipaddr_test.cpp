#include "zozure/base/ipaddr.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

// Addresses parse to their bytes; anything that is not exactly an address gives none.
TEST(ParseIP, BytesOrNone) {
  auto v4 = parseIP("10.20.0.5");
  ASSERT_TRUE(v4.has_value());
  EXPECT_TRUE(v4->V4);
  EXPECT_EQ(v4->Bytes[0], 10);
  EXPECT_EQ(v4->Bytes[1], 20);
  EXPECT_EQ(v4->Bytes[3], 5);

  auto mapped = parseIP("::ffff:192.168.1.2");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_FALSE(mapped->V4);
  EXPECT_EQ(mapped->Bytes[10], 0xFF);
  EXPECT_EQ(mapped->Bytes[12], 192);
  EXPECT_EQ(mapped->Bytes[15], 2);

  const char* notAddresses[] = {"",          "not-an-address", "10.0.0",       "10.0.0.256", " 10.0.0.1",
                                "10.0.0.1 ", "[::1]",          "fe80::1%eth0", "1.2.3.4:80", "example.com"};
  for (const char* text : notAddresses) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseIP(text).has_value());
  }
  EXPECT_FALSE(parseIP(std::string("10.0.0.1\0x", 10)).has_value());
}

// An address written as text reads back in the system's shortest form.
TEST(IPText, ShortestForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"10.20.0.5", "10.20.0.5"},
      {"0.0.0.0", "0.0.0.0"},
      {"::1", "::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {"::ffff:192.168.1.2", "::ffff:192.168.1.2"},
      {"FE80::AB", "fe80::ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto a = parseIP(c.in);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(IPText(*a), c.want);
  }
}

// An IPv4 address, or an IPv4-mapped IPv6 one, reads as IPv4; every other address does not.
TEST(IPAddr, AsIPv4) {
  struct Case {
    const char* text;
    bool literal;
    bool v4;
  };
  const Case cases[] = {
      {"203.0.113.20", true, true}, {"::ffff:10.0.0.1", true, true}, {"::ffff:a00:1", true, true},
      {"2001:db8::1", true, false},  {"::1", true, false},             {"::", true, false},
      {"example.com", false, false}, {"[::1]", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIPLiteral(c.text), c.literal);
    auto ip = parseIP(c.text);
    EXPECT_EQ(ip && AsIPv4(*ip).has_value(), c.v4);
  }
  auto mapped = AsIPv4(*parseIP("::ffff:192.0.2.7"));
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(*mapped, (std::array<uint8_t, 4>{192, 0, 2, 7}));
}

}  // namespace
}  // namespace zozure
