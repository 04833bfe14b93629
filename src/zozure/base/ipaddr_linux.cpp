#include <arpa/inet.h>

#include <string>

#include "zozure/base/ipaddr.h"

namespace zozure {

std::optional<IPAddr> parseIP(std::string_view text) {
  std::string s(text);  // inet_pton reads a terminated string: a text with a NUL inside is no address
  if (s.find('\0') != std::string::npos) return std::nullopt;
  IPAddr a;
  if (inet_pton(AF_INET, s.c_str(), a.Bytes.data()) == 1) {
    a.V4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.Bytes.data()) == 1) return a;
  return std::nullopt;
}

std::string IPText(const IPAddr& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(a.V4 ? AF_INET : AF_INET6, a.Bytes.data(), text, sizeof text) == nullptr) return "";
  return text;
}

}  // namespace zozure
