#include "zozure/base/base64.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

// The standard's own examples (RFC 4648, section 10), and the two digits the alphabets differ in.
TEST(Base64, EncodesTheStandardsExamples) {
  struct Case {
    std::string bytes;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(EncodeBase64(c.bytes), c.standard);
    EXPECT_EQ(EncodeBase64URL(c.bytes), c.url);
    auto standard = DecodeBase64(c.standard);
    ASSERT_TRUE(standard) << standard.error().Message();
    EXPECT_EQ(*standard, c.bytes);
    auto url = DecodeBase64URL(c.url);
    ASSERT_TRUE(url) << url.error().Message();
    EXPECT_EQ(*url, c.bytes);
  }
}

// Every byte value, at every length around the three-byte groups, reads back as it was written.
TEST(Base64, RoundTripsEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(255 - i);
  for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 62, 63, 64, 65, 255, 256}) {
    std::string bytes = all.substr(0, n);
    SCOPED_TRACE(n);
    std::string standard = EncodeBase64(bytes), url = EncodeBase64URL(bytes);
    EXPECT_EQ(standard.size() % 4, 0u);
    EXPECT_EQ(url.find_first_of("+/="), std::string::npos) << url;
    auto back = DecodeBase64(standard);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, bytes);
    auto backURL = DecodeBase64URL(url);
    ASSERT_TRUE(backURL) << backURL.error().Message();
    EXPECT_EQ(*backURL, bytes);
  }
}

// Text of the other alphabet, misplaced padding and impossible lengths are refused, with the first
// character at fault named.
TEST(Base64, RefusesWhatNoEncoderWrites) {
  struct Case {
    bool url;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {true, "ab+/", "'+' at position 3 is not in the URL alphabet"},
      {true, "Zg==", "'=' at position 3 is not in the URL alphabet"},
      {true, "ab\xC3\xA9", "byte 0xC3 at position 3 is not in the URL alphabet"},
      {true, "ab cd", "byte 0x20 at position 3 is not in the URL alphabet"},
      {true, "abcde", "5 characters cannot be Base64"},
      {true, "a", "1 characters cannot be Base64"},
      {false, "-_8=", "'-' at position 1 is not in the Base64 alphabet"},
      {false, "Zg=a", "'=' at position 3 is not in the Base64 alphabet"},
      {false, "Z===", "'=' at position 2 is not in the Base64 alphabet"},
      {false, "Zg", "2 characters cannot be padded Base64"},
      {false, "Zm9vY===", "'=' at position 6 is not in the Base64 alphabet"},
      {false, "Zm9vY", "5 characters cannot be padded Base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = c.url ? DecodeBase64URL(c.text) : DecodeBase64(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace zozure
