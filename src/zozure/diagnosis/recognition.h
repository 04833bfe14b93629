// Filter recognition: from the host observations of a pass, the most likely known web filter, the
// evidence found, and the first sign of TLS interception with its issuer and chain. Pure.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zozure/catalogue/config.h"
#include "zozure/diagnosis/evidence.h"
#include "zozure/diagnosis/observation.h"

namespace zozure {


struct Recognition {
  const FilterDef* Filter = nullptr;  // points into the catalogue; none when no filter scored
  std::vector<zozure::Evidence> Evidence;
  bool Intercepted = false;
  std::string Issuer;
  std::vector<std::string> Chain;
};


// Recognises a filter from the observations, in the given order (the pass sorts them by ID).
Recognition Recognise(const Config& cfg, const std::vector<HostObservation>& observations);

}  // namespace zozure
