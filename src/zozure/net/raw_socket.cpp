// The platform-free part of the raw TCP socket: the numeric address and port it connects to.
#include "zozure/net/raw_socket.h"

namespace zozure {
namespace {

// A port written in decimal digits (as getaddrinfo's numeric service reads it), or none.
std::optional<uint16_t> numericPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

IoStatus TcpSocket::Connect(const std::string& host, const std::string& port) {
  auto addr = parseIP(host);
  auto number = numericPort(port);
  if (!addr || !number) return IoStatus::Failed;
  return connectTo(*addr, *number);
}

}  // namespace zozure
