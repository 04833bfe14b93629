// How long the pass's name look-ups took: the typical and the slowest answer of the network's DNS,
// and whether it answers slowly enough to hurt (every connection of the service waits for it).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace zozure {

struct LookupTimes {
  int64_t Count = 0;     // look-ups that got an answer (addresses, or "no such name")
  int64_t MedianMs = 0;  // the middle time (the mean of the two middle ones for an even count)
  int64_t MaxMs = 0;     // the slowest
  bool Slow = false;     // MedianMs above the catalogue's probes.dnsSlowMs
};

// The times of the answered look-ups, in milliseconds, in any order, judged against slowMs: the
// DNS is slow when the median is above it (a single slow answer, a name the server had to fetch
// from far away, is not). slowMs of 0 or less: never slow. No times: a count of 0, never slow.
LookupTimes SummariseLookups(std::vector<int64_t> ms, int64_t slowMs);

// {"count","medianMs","maxMs","slow"}
nlohmann::ordered_json LookupTimesJSON(const LookupTimes& t);

}  // namespace zozure
