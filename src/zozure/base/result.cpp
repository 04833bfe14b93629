/*
 * Builds rows from verdicts and turns them into JSON, with a row's values passing through
 * ValuesJSON to ValueJSON.
 */
#include "zozure/base/result.h"

namespace zozure {

Result MakeResult(std::string id, std::string group, const Verdict& v, int64_t ms) {
  // Filled by position: several fields are strings, so a swapped pair would still compile.
  return Result{std::move(id), std::move(group), v.Status, v.Key, v.Values, ms, v.Failure};
}

nlohmann::ordered_json ValueJSON(const Value& v) {
  // The alternative held picks the JSON type: int64_t 3 is written as 3, double 3 as 3.0.
  return std::visit([](const auto& x) { return nlohmann::ordered_json(x); }, v);
}

nlohmann::ordered_json ValuesJSON(const Values& values) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [k, v] : values) out[k] = ValueJSON(v);
  return out;
}

nlohmann::ordered_json ResultJSON(const Result& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = r.ID;
  j["group"] = r.Group;
  j["status"] = r.Status;
  j["key"] = r.Key;
  if (!r.Values.empty()) j["values"] = ValuesJSON(r.Values);
  if (r.Ms != 0) j["ms"] = r.Ms;
  if (!r.Failure.empty()) j["failure"] = r.Failure;
  return j;
}

}  // namespace zozure
