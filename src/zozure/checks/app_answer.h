// The app endpoint's answer (the computer's public address, country and the service's time) and
// the clock verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"

namespace zozure {

// The JSON object the app endpoint answers with.
struct appInfo {
  std::string IP;
  std::string Country;
  int64_t Now = 0;  // the service's time, milliseconds since 1970 UTC
};

// The app endpoint's JSON object, or none when the body is not such an object (wrong kinds of
// "ip", "country" or "now" included: "now" must be a whole number that fits 64 bits).
std::optional<appInfo> decodeAppInfo(const std::string& body);

// "clockOff" (status "timeout") beyond clock.warnSeconds, otherwise "clockOk"; values "seconds".
Verdict ClockVerdict(const Config& cfg, int64_t offsetMs);

}  // namespace zozure
