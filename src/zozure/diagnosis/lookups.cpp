#include "zozure/diagnosis/lookups.h"

#include <algorithm>
#include <numeric>

namespace zozure {

LookupTimes SummariseLookups(std::vector<int64_t> ms, int64_t slowMs) {
  LookupTimes t;
  if (ms.empty()) return t;
  std::sort(ms.begin(), ms.end());
  size_t n = ms.size();
  t.Count = static_cast<int64_t>(n);
  // std::midpoint: the sum of two times near the limits of int64_t would overflow.
  t.MedianMs = n % 2 == 1 ? ms[n / 2] : std::midpoint(ms[n / 2 - 1], ms[n / 2]);
  t.MaxMs = ms.back();
  t.Slow = slowMs > 0 && t.MedianMs > slowMs;
  return t;
}

nlohmann::ordered_json LookupTimesJSON(const LookupTimes& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["count"] = t.Count;
  j["medianMs"] = t.MedianMs;
  j["maxMs"] = t.MaxMs;
  j["slow"] = t.Slow;
  return j;
}

}  // namespace zozure
