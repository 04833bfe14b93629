#include "zozure/checks/app_answer.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "zozure/base/jsonin.h"

namespace zozure {
namespace {

// A text member, or absent/null (left empty). False for any other kind.
bool readText(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<appInfo> decodeAppInfo(const std::string& body) {
  nlohmann::json j = ParseJSON(body);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  appInfo info;
  if (!readText(j, "ip", info.IP) || !readText(j, "country", info.Country)) return std::nullopt;
  if (auto it = j.find("now"); it != j.end() && !it->is_null()) {
    if (it->is_number_unsigned()) {
      auto u = it->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      info.Now = static_cast<int64_t>(u);
    } else if (it->is_number_integer()) {
      info.Now = it->get<int64_t>();
    } else {
      return std::nullopt;
    }
  }
  return info;
}

int64_t AnswerAgeSeconds(const HeaderMap& header) {
  std::string age = HeaderValue(header, "Age");
  // At most 12 digits keeps both stoll and the later multiplication by 1000 within 64 bits.
  if (age.empty() || age.size() > 12 || age.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(age);
}

std::optional<int64_t> ClockOffsetMs(int64_t startMs, int64_t roundTripMs, int64_t serviceNowMs, int64_t ageSeconds) {
  // Every step is checked: the service's time and its age come from the network, from anything on
  // the path.
  int64_t ageMs = 0, madeMs = 0, middleMs = 0, offsetMs = 0;
  if (ageSeconds < 0 || __builtin_mul_overflow(ageSeconds, int64_t{1000}, &ageMs)) return std::nullopt;
  if (__builtin_add_overflow(serviceNowMs, ageMs, &madeMs)) return std::nullopt;
  if (serviceNowMs < 1 || madeMs > kLatestServiceTimeMs) return std::nullopt;
  if (__builtin_add_overflow(startMs, roundTripMs / 2, &middleMs)) return std::nullopt;
  if (__builtin_sub_overflow(middleMs, madeMs, &offsetMs)) return std::nullopt;
  return offsetMs;
}

Verdict ClockVerdict(const Config& cfg, int64_t offsetMs) {
  // Division cuts toward zero: with a limit of 30, -30999 ms gives 30 and passes, 31000 ms gives
  // 31 and does not.
  int64_t seconds = offsetMs / 1000;
  if (seconds < 0) seconds = -seconds;
  Values v{{"seconds", seconds}};
  if (seconds > cfg.Probes.Clock.WarnSeconds) return Verdict{status::Timeout, "clockOff", v, ""};
  return Verdict{status::OK, "clockOk", v, ""};
}

}  // namespace zozure
