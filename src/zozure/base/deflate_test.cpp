#include "zozure/base/deflate.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zozure {
namespace {

// Bytes that do not compress: a linear congruential sequence.
std::string noise(size_t n) {
  std::string out;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out += static_cast<char>(x >> 24);
  }
  return out;
}

// What is deflated inflates back, whether it compresses or not and however many of the inflater's
// output buffers it fills.
TEST(Deflate, RoundTrips) {
  const std::string cases[] = {"", "x", "{\"v\":1}", std::string(100000, 'a'), noise(16384), noise(70000)};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    auto packed = DeflateRaw(bytes);
    ASSERT_TRUE(packed) << packed.error().Message();
    auto back = InflateRaw(*packed, bytes.size(), "the data");
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, bytes);
  }
}

// The stream is raw DEFLATE at the best level, byte for byte what links made so far carry.
TEST(Deflate, WritesRawDeflateAtTheBestLevel) {
  auto packed = DeflateRaw(std::string(64, 'a') + "{\"v\":1}");
  ASSERT_TRUE(packed) << packed.error().Message();
  EXPECT_EQ(*packed, std::string("\x4b\x4c\xa4\x0c\x54\x2b\x95\x29\x59\x19\xd6\x02\x00", 13));
}

// A stream that inflates past the limit stops at the limit, however far it would go; a broken,
// cut or overlong stream is refused, each saying which.
TEST(Deflate, InflateIsBoundedAndChecked) {
  const std::string big(16 << 20, ' ');
  const std::string bomb = *DeflateRaw(big);
  ASSERT_LT(bomb.size(), 32768u);
  const std::string packed = *DeflateRaw(noise(1000));
  struct Case {
    const char* name;
    std::string packed;
    size_t limit;
    const char* message;  // the error's text begins with it
  };
  const Case cases[] = {
      {"a bomb", bomb, 1 << 20, "the data inflates to more than 1048576 bytes"},
      {"one byte over", packed, 999, "the data inflates to more than 999 bytes"},
      {"not deflate", "\xFF\xFF\xFF\xFF garbage", 1 << 20, "the data is not valid DEFLATE data ("},
      {"cut short", packed.substr(0, packed.size() / 2), 1 << 20,
       "the data is cut short: its DEFLATE stream has no end"},
      {"no input", "", 1 << 20, "the data is cut short: its DEFLATE stream has no end"},
      {"bytes after the end", packed + "xyz", 1 << 20, "the data has bytes after the end of its DEFLATE stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = InflateRaw(c.packed, c.limit, "the data");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message().rfind(c.message, 0), 0u) << got.error().Message();
  }
  auto exact = InflateRaw(packed, 1000, "the data");
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->size(), 1000u);
}

}  // namespace
}  // namespace zozure
