/*
 * Builds filter definitions in memory from literal text lists and wraps them in a Config. One
 * helper fills each entry's list signals, and CatalogueFilters then sets the one flag that helper
 * does not take.
 */
#include "testing/filters.h"

namespace zozure::testing {
namespace {

using Texts = std::vector<std::string>;

// The id also serves as Name; PlainHTTP is left as FilterDef initialises it.
FilterDef filter(std::string id, Texts issuer, Texts blockPage, Texts headers = {}, Texts sinkholes = {}) {
  FilterDef f;
  f.ID = id;
  f.Name = id;
  f.Signals.Issuer = std::move(issuer);
  f.Signals.BlockPage = std::move(blockPage);
  f.Signals.Headers = std::move(headers);
  f.Signals.DNSSinkholes = std::move(sinkholes);
  return f;
}

}  // namespace

std::vector<FilterDef> CatalogueFilters() {
  Texts sinkholes;
  for (int last = 104; last <= 110; ++last) sinkholes.push_back("146.112.61." + std::to_string(last));
  std::vector<FilterDef> filters = {
      filter("amon", {}, {"e2guardian", "Accès interdit", "Access Denied"}),
      filter("fortinet", {"Fortinet", "FortiGate", "Fortinet_CA_SSL"}, {"FortiGuard", "fgtauth"}),
      filter("stormshield", {"Stormshield", "NETASQ"}, {}),
      filter("sophos", {"Sophos"}, {}),
      filter("olfeo", {"Olfeo"}, {}),
      filter("umbrella", {"Umbrella"}, {}, {}, sinkholes),
      filter("squid", {"Squid"}, {"ERR_ACCESS_DENIED"}, {"x-squid-error", "via"}),
      filter("netsweeper", {}, {"/webadmin/deny"}),
      filter("generic", {"Palo Alto", "Zscaler", "Fireware", "WatchGuard", "pfSense", "OPNsense"}, {}),
  };
  // This reaches amon by position, so an entry placed before it would get the flag instead.
  filters.front().Signals.PlainHTTP = true;
  return filters;
}

Config ConfigWithFilters(std::vector<FilterDef> filters) {
  Config cfg;
  cfg.Version = 1;
  cfg.Filters = std::move(filters);
  return cfg;
}

}  // namespace zozure::testing
