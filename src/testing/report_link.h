// Reading a support link back, as the support site does, with the product's own decoding steps: the
// fragment "r" decoded from Base64 (URL alphabet, no padding), raw-inflated, and parsed as JSON, with no
// check of the report's fields.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zozure/base/error.h"

namespace zozure::testing {

// The encoded report behind "#r=" of a link; an error when the link has no such fragment.
[[nodiscard]] Expected<std::string> LinkFragment(std::string_view link);
// The JSON of an encoded report; an error when any step fails (bad alphabet, padding, inflate, JSON).
[[nodiscard]] Expected<nlohmann::ordered_json> DecodeReport(std::string_view encoded);
// A support link holding `text` as its report, packed as the program packs one (for links the
// tests forge).
std::string LinkOf(std::string_view text);
// DecodeReport of LinkFragment.
[[nodiscard]] Expected<nlohmann::ordered_json> DecodeReportLink(std::string_view link);

}  // namespace zozure::testing
