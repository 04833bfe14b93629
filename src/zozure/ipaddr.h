// IP address texts as bytes: the one platform call behind IsPrivateAnswer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zozure {

struct IPAddr {
  std::array<uint8_t, 16> Bytes{};  // network order; the first 4 for IPv4
  bool V4 = false;
};

// Parses an IPv4 address in dotted decimal or an IPv6 address in its text forms (inet_pton's
// rules: no zone, no brackets, no port); none for any other text.
std::optional<IPAddr> parseIP(std::string_view text);

}  // namespace zozure
