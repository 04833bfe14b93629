// Body decoding and the block-page and header matchers of the built-in catalogue on any body.
#include <cstdint>
#include <string_view>

#include "zozure/base/unicode.h"
#include "zozure/catalogue/config.h"
#include "zozure/diagnosis/signals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zozure::Config cfg = *zozure::DefaultConfig();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = zozure::DecodeBody(bytes);
  (void)zozure::MatchBlockPage(cfg.Filters, text);
  (void)zozure::isPublicIssuer(text);
  (void)zozure::MatchIssuer(cfg.Filters, {text});
  (void)zozure::IsPrivateAnswer(bytes);
  (void)zozure::MatchDNS(cfg.Filters, {std::string(bytes)});
  return 0;
}
