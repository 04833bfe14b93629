// The sender's state file moments: any text read back, and what is read written and read again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zozure/report/send.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto t = zozure::ParseRFC3339(std::string_view(reinterpret_cast<const char*>(data), size));
  if (t.has_value()) {
    auto again = zozure::ParseRFC3339(zozure::RFC3339Nano(*t));
    if (!again.has_value() || *again != *t) std::abort();
  }
  return 0;
}
