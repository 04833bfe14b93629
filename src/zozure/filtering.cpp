// Placeholder until the filtering summary lands.
#include "zozure/filtering.h"

namespace zozure {
FilterKind KindOf(const Result&) { return ""; }
Filtering Classify(const std::vector<Result>&, std::optional<bool> control) {
  return Filtering{control ? "none" : "unknown", control, {}, {}};
}
}  // namespace zozure
