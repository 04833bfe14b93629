// The JSON object walk of answers: the flat object reader, the expected keys and the canary, the
// app endpoint's answer.
#include <cstdint>
#include <string>
#include <string_view>

#include "zozure/checks/app_answer.h"
#include "zozure/diagnosis/verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  (void)zozure::parseJSONObject(body);
  (void)zozure::bodyHasKeys(body, {"now", "ip", "country"});
  (void)zozure::bodyHasCanary(body, zozure::Canary{"canary", "kz-canary-7f3d9a2c1b8e"});
  (void)zozure::decodeAppInfo(body);
  return 0;
}
