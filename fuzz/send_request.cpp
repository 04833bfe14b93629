// The page's send request body.
#include <cstdint>
#include <string_view>

#include "ui/screen/send_request.h"

// Hands the raw input to the decoder and ignores the result, so a refused body passes too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ui::decodeSendRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
