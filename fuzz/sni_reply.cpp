// The SNI probe's choices on any input: the address picked from a list of answers, whether the
// refinement applies to a verdict, and the class of the two handshakes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/net/sni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t flags = data[0];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<zozure::IPAddr> addrs;
  while (!in.empty()) {
    size_t comma = in.find(',');
    if (auto ip = zozure::parseIP(in.substr(0, comma))) addrs.push_back(*ip);
    in = comma == std::string_view::npos ? std::string_view() : in.substr(comma + 1);
  }
  (void)zozure::pickAddress(addrs);
  zozure::Fetched f;
  f.Status = (flags & 1) ? 200 : 0;
  f.TLSReached = (flags & 2) != 0;
  static const char* kinds[] = {"", "dns", "timeout", "proxy", "fast", "error", "", ""};
  f.Kind = kinds[(flags >> 2) & 7];
  zozure::Verdict v{(flags & 32) ? "ok" : "blocked", "blocked", {}, f.Kind};
  (void)zozure::SNIApplicable(v, &f, (flags & 64) != 0, (flags & 128) != 0);
  (void)zozure::ClassifySNI((flags & 1) != 0, (flags & 2) != 0);
  return 0;
}
