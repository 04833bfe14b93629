// The proxy settings record reader on any bytes: it reads none past the end, and what it gives
// back fits in the record.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zozure/net/connection_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = zozure::ReadConnectionSettings(std::span<const unsigned char>(data, size));
  if (s && 24 + s->Proxy.size() + s->Bypass.size() + s->AutoConfigURL.size() > size) std::abort();
  return 0;
}
