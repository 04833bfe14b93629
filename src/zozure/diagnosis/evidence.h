// Evidence: one sign of a known filter (or of an unclaimed interceptor) found for one host.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zozure {

struct Evidence {
  std::string Kind;    // "dns", "issuer", "blockPage" or "header"
  std::string Filter;  // catalogue filter id; empty for an issuer no filter claims
  std::string Host;
  std::string Detail;
};

// {"kind","filter"? (left out when empty),"host","detail"}
nlohmann::ordered_json EvidenceJSON(const Evidence& e);

}  // namespace zozure
