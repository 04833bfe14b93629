/*
 * Turns one Evidence into a JSON object whose keys keep insertion order, so dumps compare as text.
 */
#include "zozure/diagnosis/evidence.h"

namespace zozure {

nlohmann::ordered_json EvidenceJSON(const Evidence& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = e.Kind;
  if (!e.Filter.empty()) j["filter"] = e.Filter;
  j["host"] = e.Host;
  j["detail"] = e.Detail;
  return j;
}

}  // namespace zozure
