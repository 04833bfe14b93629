// The app endpoint's answer and the clock verdict.
#pragma once

#include <cstdint>
#include <string>

#include "zozure/catalogue/config.h"
#include "zozure/base/result.h"

namespace zozure {

// The JSON object the app endpoint answers with.
struct appInfo {
  std::string IP;
  std::string Country;
  int64_t Now = 0;  // the service's time, milliseconds since 1970 UTC
};

// "clockOff" (status "timeout") beyond clock.warnSeconds, otherwise "clockOk"; values "seconds".
Verdict ClockVerdict(const Config& cfg, int64_t offsetMs);

}  // namespace zozure
