#include "zozure/base/jsonin.h"

namespace zozure {
namespace {

template <class J>
J parseBounded(std::string_view text) {
  if (JSONNestsDeeperThan(text, kJSONMaxDepth)) return J(J::value_t::discarded);
  return J::parse(text, nullptr, false);
}

}  // namespace

bool JSONNestsDeeperThan(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is, does not end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

nlohmann::json ParseJSON(std::string_view text) { return parseBounded<nlohmann::json>(text); }

nlohmann::ordered_json ParseOrderedJSON(std::string_view text) { return parseBounded<nlohmann::ordered_json>(text); }

}  // namespace zozure
