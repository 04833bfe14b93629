// Placeholder until the content probes land.
#include "zozure/runner.h"

namespace zozure {
// Neither the Fetched nor the function is used, so the three probes below can pass an empty one
// and nullptr. Only the id differs between their results.
Result Runner::probe(std::string_view id, const Fetched&, const std::function<Verdict(const Config&, const Fetched&)>&) const {
  return Result{std::string(id), "transfer", status::Blocked, "blocked", {}, 0, "error"};
}
Result Runner::rangeProbe(const Context&) { return probe("range", Fetched{}, nullptr); }
Result Runner::wasmProbe(const Context&) { return probe("wasm", Fetched{}, nullptr); }
Result Runner::downloadProbe(const Context&) { return probe("download", Fetched{}, nullptr); }
}  // namespace zozure
