// The filtering summary: in one word whether the service's traffic is filtered, and the kind of
// interference each service row met.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zozure/base/result.h"

namespace zozure {

// "none", "detected", "offline" or "unknown".
using FilteringState = std::string;
// "modified", "websocket", "stripped", "dropped", "replaced", "refused"; empty for no kind.
using FilterKind = std::string;

struct Filtering {
  FilteringState State;
  std::optional<bool> Control;
  std::map<std::string, FilterKind> Services;
  std::vector<std::string> Order;
};

FilterKind KindOf(const Result& row);
Filtering Classify(const std::vector<Result>& rows, std::optional<bool> control);

}  // namespace zozure
