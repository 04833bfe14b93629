// The app endpoint's answer through the clock verdict: the first line is its "Age" header, the
// second and third this computer's time at the request and the round trip in milliseconds (any
// 64-bit numbers; a line that is none takes a usual value), the rest the answer's body. An offset
// is given exactly when the service's time with its age is one it can have sent and the
// difference fits 64 bits, and then it is the exact difference (UBSan catches an overflow on the way).
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zozure/checks/app_answer.h"

namespace {

// 128 bits, where no sum or product of these numbers overflows.
__extension__ typedef __int128 wide;

std::string_view line(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view l = in.substr(0, nl);
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  return l;
}

int64_t number(std::string_view text, int64_t otherwise) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : otherwise;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  zozure::HeaderMap header;
  if (std::string_view age = line(in); !age.empty()) header["Age"] = {std::string(age)};
  const int64_t startMs = number(line(in), 1700000000000);
  const int64_t roundTripMs = number(line(in), 200);
  auto info = zozure::decodeAppInfo(std::string(in));
  if (!info) return 0;
  const int64_t ageSeconds = zozure::AnswerAgeSeconds(header);
  if (ageSeconds < 0) std::abort();
  auto offset = zozure::ClockOffsetMs(startMs, roundTripMs, info->Now, ageSeconds);
  // The same in 128 bits.
  const wide made = static_cast<wide>(info->Now) + static_cast<wide>(ageSeconds) * 1000;
  const wide exact = static_cast<wide>(startMs) + roundTripMs / 2 - made;
  const bool sendable = info->Now >= 1 && made <= zozure::kLatestServiceTimeMs;
  const bool fits = exact >= INT64_MIN && exact <= INT64_MAX &&
                    static_cast<wide>(startMs) + roundTripMs / 2 <= INT64_MAX &&
                    static_cast<wide>(startMs) + roundTripMs / 2 >= INT64_MIN;
  if (offset.has_value() != (sendable && fits)) std::abort();
  if (!offset) return 0;
  if (static_cast<wide>(*offset) != exact) std::abort();
  zozure::Config cfg;
  cfg.Probes.Clock.WarnSeconds = 30;
  zozure::Verdict v = zozure::ClockVerdict(cfg, *offset);
  const int64_t seconds = std::get<int64_t>(v.Values.at("seconds"));
  if (seconds < 0 || seconds != (*offset < 0 ? -(*offset / 1000) : *offset / 1000)) std::abort();
  if (v.Key != (seconds > 30 ? "clockOff" : "clockOk")) std::abort();
  return 0;
}
