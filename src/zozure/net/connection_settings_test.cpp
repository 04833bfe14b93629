#include "zozure/net/connection_settings.h"

#include <vector>

#include <gtest/gtest.h>

namespace zozure {
namespace {

using Bytes = std::vector<unsigned char>;

void putWord(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putText(Bytes& out, const std::string& s) {
  putWord(out, static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// A record as the settings dialog writes it: the three words, the three texts, discovery's fields.
Bytes record(uint32_t flags, const std::string& proxy, const std::string& bypass, const std::string& pac) {
  Bytes out;
  putWord(out, 0x46);
  putWord(out, 7);
  putWord(out, flags);
  putText(out, proxy);
  putText(out, bypass);
  putText(out, pac);
  out.resize(out.size() + 32, 0);
  return out;
}

// The length word of the nth text (0: the manual list) of a record made by `record`, set to v.
Bytes withLength(Bytes r, int nth, uint32_t v) {
  size_t at = 12;
  for (int i = 0; i < nth; ++i) {
    uint32_t len = r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
    at += 4 + len;
  }
  for (int i = 0; i < 4; ++i) r[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
  return r;
}

Bytes cut(Bytes r, size_t n) {
  r.resize(n);
  return r;
}

TEST(ConnectionSettings, Records) {
  const Bytes good = record(0x3, "proxy.school.lan:3128", "<local>;*.corp.lan", "http://wpad/proxy.pac");
  const size_t texts = 12 + 4 + 21 + 4 + 18 + 4 + 21;  // where discovery's fields begin
  struct Case {
    const char* name;
    Bytes data;
    bool readable;
  };
  const Case cases[] = {
      {"as the dialog writes it", good, true},
      {"empty texts", record(0x1, "", "", ""), true},
      {"nothing after the PAC URL", cut(good, texts), true},
      {"empty", {}, false},
      {"cut in the words", cut(good, 10), false},
      {"the words alone", cut(good, 12), false},
      {"cut in the manual list's length", cut(good, 14), false},
      {"cut in the manual list", cut(good, 20), false},
      {"cut before the bypass list", cut(good, 12 + 4 + 21), false},
      {"cut in the PAC URL", cut(good, texts - 1), false},
      {"manual list of 0x7FFFFFFF bytes", withLength(good, 0, 0x7FFFFFFF), false},
      {"manual list of 0xFFFFFFFF bytes", withLength(good, 0, 0xFFFFFFFF), false},
      {"bypass list of 0x7FFFFFFF bytes", withLength(good, 1, 0x7FFFFFFF), false},
      {"PAC URL of 0xFFFFFFFF bytes", withLength(good, 2, 0xFFFFFFFF), false},
      {"manual list one past the end", withLength(good, 0, static_cast<uint32_t>(good.size() - 16 + 1)), false},
      {"PAC URL one past the end", withLength(good, 2, static_cast<uint32_t>(good.size() - (texts - 21) + 1)), false},
      {"PAC URL up to the end", withLength(good, 2, static_cast<uint32_t>(good.size() - (texts - 21))), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ConnectionSettings> s = ReadConnectionSettings(c.data);
    EXPECT_EQ(s.has_value(), c.readable);
  }
  std::optional<ConnectionSettings> s = ReadConnectionSettings(good);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Version, 0x46u);
  EXPECT_EQ(s->Counter, 7u);
  EXPECT_EQ(s->Flags, 0x3u);
  EXPECT_EQ(s->Proxy, "proxy.school.lan:3128");
  EXPECT_EQ(s->Bypass, "<local>;*.corp.lan");
  EXPECT_EQ(s->AutoConfigURL, "http://wpad/proxy.pac");
}

}  // namespace
}  // namespace zozure
