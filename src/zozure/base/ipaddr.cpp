#include "zozure/base/ipaddr.h"

#include <algorithm>

namespace zozure {

std::vector<std::string> IPTexts(const std::vector<IPAddr>& addrs) {
  std::vector<std::string> out;
  out.reserve(addrs.size());
  for (const IPAddr& a : addrs) out.push_back(IPText(a));
  return out;
}

bool IsIPLiteral(std::string_view text) { return parseIP(text).has_value(); }

std::optional<std::array<uint8_t, 4>> AsIPv4(const IPAddr& a) {
  static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const uint8_t* from = nullptr;
  if (a.V4)
    from = a.Bytes.data();
  else if (std::equal(a.Bytes.begin(), a.Bytes.begin() + 12, mapped))
    from = a.Bytes.data() + 12;
  if (from == nullptr) return std::nullopt;
  return std::array<uint8_t, 4>{from[0], from[1], from[2], from[3]};
}

}  // namespace zozure
