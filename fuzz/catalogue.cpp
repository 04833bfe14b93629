// The catalogue reader on any document.
#include <cstdint>
#include <string_view>

#include "zozure/catalogue/config.h"

// Loads the input as a configuration and, only if that succeeds, calls Host() on each entry;
// results are discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = zozure::LoadConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (cfg) {
    for (const auto& h : cfg->Hosts) (void)h.Host();
  }
  return 0;
}
