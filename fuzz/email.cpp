// The e-mail check and the white space trim on any text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zozure/base/unicode.h"
#include "zozure/report/email.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool valid = zozure::ValidEmail(text);
  // A valid address is UTF-8 once trimmed; the trim only ever shortens.
  std::string_view trimmed = zozure::TrimSpace(text);
  if (trimmed.size() > text.size()) std::abort();
  if (valid && !zozure::validUTF8(trimmed)) std::abort();
  return 0;
}
