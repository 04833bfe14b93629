// The records every check produces: a Verdict (status, key, values, failure kind) and a Result row
// (a verdict with an id, a group and a duration), with their JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace zozure {

// Row statuses, the whole set.
namespace status {
inline constexpr const char* OK = "ok";
inline constexpr const char* Blocked = "blocked";
inline constexpr const char* Intercepted = "intercepted";
inline constexpr const char* Timeout = "timeout";
inline constexpr const char* DNS = "dns";
inline constexpr const char* Unsupported = "unsupported";
}  // namespace status

// Transport failure kinds: "" (none), "dns", "timeout", "proxy", "fast", "error".
using FailKind = std::string;

// A value that fills a sentence's placeholder: a text, a whole number or a real number.
using Value = std::variant<std::string, int64_t, double>;
// Values by name; std::map keeps the names in ascending byte order, as JSON maps are written.
using Values = std::map<std::string, Value>;

struct Verdict {
  std::string Status;
  std::string Key;
  zozure::Values Values;  // empty when the verdict has none
  FailKind Failure;
};

// One row of a pass.
struct Result {
  std::string ID;
  std::string Group;  // "kelva", "transfer", "device" or "optional"
  std::string Status;
  std::string Key;
  zozure::Values Values;
  int64_t Ms = 0;
  FailKind Failure;
};

// A row from a verdict.
Result MakeResult(std::string id, std::string group, const Verdict& v, int64_t ms = 0);

// JSON: a value as a JSON string or number; values as an object (keys ascending).
nlohmann::ordered_json ValueJSON(const Value& v);
nlohmann::ordered_json ValuesJSON(const Values& values);
// A row as {"id","group","status","key","values"?,"ms"?,"failure"?} ("values" left out when
// empty, "ms" when 0, "failure" when empty).
nlohmann::ordered_json ResultJSON(const Result& r);

}  // namespace zozure
