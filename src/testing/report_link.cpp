#include "testing/report_link.h"

#include <zlib.h>

namespace zozure::testing {
namespace {

Expected<std::string> base64URLDecode(std::string_view in) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  if (in.size() % 4 == 1) return Fail("base64: impossible length " + std::to_string(in.size()));
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int d = digit(c);
    if (d < 0) return Fail(std::string("base64: character not in the URL alphabet: ") + c);
    acc = (acc << 6) | uint32_t(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

Expected<std::string> inflateRaw(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Fail("inflate: init failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof(buf);
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof(buf) - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  bool ended = rc == Z_STREAM_END;
  bool trailing = z.avail_in != 0;
  inflateEnd(&z);
  if (!ended) return Fail("inflate: the stream has no final block (" + std::to_string(rc) + ")");
  if (trailing) return Fail("inflate: bytes after the final block");
  return out;
}

}  // namespace

Expected<std::string> LinkFragment(std::string_view link) {
  auto pos = link.find("#r=");
  if (pos == std::string_view::npos) return Fail("no #r= fragment in the link");
  return std::string(link.substr(pos + 3));
}

Expected<nlohmann::ordered_json> DecodeReport(std::string_view encoded) {
  auto packed = base64URLDecode(encoded);
  if (!packed) return Fail(packed.error());
  auto text = inflateRaw(*packed);
  if (!text) return Fail(text.error());
  auto j = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (j.is_discarded()) return Fail("the inflated report is not JSON");
  return j;
}

Expected<nlohmann::ordered_json> DecodeReportLink(std::string_view link) {
  auto fragment = LinkFragment(link);
  if (!fragment) return Fail(fragment.error());
  return DecodeReport(*fragment);
}

}  // namespace zozure::testing
