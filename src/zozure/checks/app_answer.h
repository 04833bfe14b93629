// The app endpoint's answer (the computer's public address, country and the service's time) and
// the clock verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"
#include "zozure/net/request.h"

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

// The seconds an answer spent in a cache, from its "Age" header: a whole number of seconds, 0
// when absent or not a number.
int64_t AnswerAgeSeconds(const HeaderMap& header);

// The latest time the service can have sent: the last millisecond of year 9999 UTC, the last that
// a four-digit year writes.
inline constexpr int64_t kLatestServiceTimeMs = 253402300799999;

// This computer's clock minus the service's, in milliseconds: the wall time at the start of the
// request plus half the round trip, minus the service's time when it made the answer moved on by
// the time the answer spent in a cache (its age). None when that is not a time the service can have
// sent — its time at or before the start of 1970 (0 is what a service without a clock sends), or
// with its age past kLatestServiceTimeMs, or a negative age — or when the difference does not fit
// 64 bits.
std::optional<int64_t> ClockOffsetMs(int64_t startMs, int64_t roundTripMs, int64_t serviceNowMs, int64_t ageSeconds);

// "clockOff" (status "timeout") beyond clock.warnSeconds, otherwise "clockOk"; values "seconds".
Verdict ClockVerdict(const Config& cfg, int64_t offsetMs);

}  // namespace zozure
