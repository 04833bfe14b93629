// IP address texts as bytes and back, and the tests built on them. parseIP and IPText are the
// system's inet_pton and inet_ntop, called in the socket seam's platform files (net/socket_linux.cpp,
// net/socket_windows.cpp), the only files that include the system's socket headers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zozure {

struct IPAddr {
  std::array<uint8_t, 16> Bytes{};  // network order; the first 4 for IPv4
  bool V4 = false;
  friend bool operator==(const IPAddr&, const IPAddr&) = default;
};

// Parses an IPv4 address in dotted decimal or an IPv6 address in its text forms (inet_pton's
// rules: no zone, no brackets, no port); none for any other text.
std::optional<IPAddr> parseIP(std::string_view text);

// Whether text is an IPv4 or IPv6 address literal.
bool IsIPLiteral(std::string_view text);

// The address as inet_ntop writes it: dotted decimal for IPv4, the shortest form for IPv6 (an
// IPv4-mapped one as ::ffff:a.b.c.d); empty when the system cannot write it.
std::string IPText(const IPAddr& a);
// The IPText of each address, in order.
std::vector<std::string> IPTexts(const std::vector<IPAddr>& addrs);
// The address as IPv4 when it is one, or an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
std::optional<std::array<uint8_t, 4>> AsIPv4(const IPAddr& a);

}  // namespace zozure
