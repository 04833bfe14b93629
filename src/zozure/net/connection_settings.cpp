#include "zozure/net/connection_settings.h"

namespace zozure {
namespace {

// Reads the record from its start, never past its end.
struct Cursor {
  std::span<const unsigned char> data;
  size_t at = 0;

  std::optional<uint32_t> word() {
    if (data.size() - at < 4) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    at += 4;
    return v;
  }

  std::optional<std::string> text() {
    std::optional<uint32_t> len = word();
    if (!len || data.size() - at < *len) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(data.data() + at), *len);
    at += *len;
    return s;
  }
};

}  // namespace

std::optional<ConnectionSettings> ReadConnectionSettings(std::span<const unsigned char> record) {
  Cursor c{record};
  ConnectionSettings s;
  auto version = c.word(), counter = c.word(), flags = c.word();
  if (!version || !counter || !flags) return std::nullopt;
  s.Version = *version;
  s.Counter = *counter;
  s.Flags = *flags;
  auto proxy = c.text();
  if (!proxy) return std::nullopt;
  auto bypass = c.text();
  if (!bypass) return std::nullopt;
  auto pac = c.text();
  if (!pac) return std::nullopt;
  s.Proxy = std::move(*proxy);
  s.Bypass = std::move(*bypass);
  s.AutoConfigURL = std::move(*pac);
  return s;
}

}  // namespace zozure
