// Filters for the diagnosis tests: the shipped catalogue's filters and their signals, written out
// here so that the matchers are tested against known lists whatever the built-in file holds.
#pragma once

#include <vector>

#include "zozure/catalogue/config.h"

namespace zozure::testing {

// amon, fortinet, stormshield, sophos, olfeo, umbrella, squid, netsweeper, generic, in that order.
std::vector<FilterDef> CatalogueFilters();

// A Config holding only these filters.
Config ConfigWithFilters(std::vector<FilterDef> filters);

}  // namespace zozure::testing
