// The URL helpers and the Unicode helpers on any text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zozure/base/unicode.h"
#include "zozure/base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zozure::ParseURL(text);
  (void)zozure::hostOfURL(text);
  std::string lower = zozure::lowerText(text);
  std::string body = zozure::DecodeBody(text);
  // The decoded body is always UTF-8.
  if (!zozure::validUTF8(body)) std::abort();
  (void)lower;
  return 0;
}
