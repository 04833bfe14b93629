// The platform-free part of the socket seam: an endpoint's text form and its reading back.
#include "zozure/net/socket.h"

namespace zozure {
namespace {

// A port written in decimal digits, or none.
std::optional<uint16_t> numericPort(std::string_view text) {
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

std::string EndpointText(const Endpoint& e) {
  std::string addr = IPText(e.Addr);
  std::string port = std::to_string(e.Port);
  return e.Addr.V4 ? addr + ":" + port : "[" + addr + "]:" + port;
}

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
  std::string_view host, port;
  bool bracketed = !text.empty() && text.front() == '[';
  if (bracketed) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  auto addr = parseIP(host);
  auto number = numericPort(port);
  if (!addr || !number || addr->V4 == bracketed) return std::nullopt;
  return Endpoint{*addr, *number};
}

Endpoint LoopbackV4(uint16_t port) {
  Endpoint e;
  e.Addr.V4 = true;
  e.Addr.Bytes[0] = 127;
  e.Addr.Bytes[3] = 1;
  e.Port = port;
  return e;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

void Socket::Close() {
  if (handle_ != kNone) closeHandle(handle_);
  handle_ = kNone;
}

void Socket::Reset() {
  if (handle_ != kNone) lingerNone(handle_);
  Close();
}

intptr_t Socket::Release() {
  intptr_t h = handle_;
  handle_ = kNone;
  return h;
}

}  // namespace zozure
