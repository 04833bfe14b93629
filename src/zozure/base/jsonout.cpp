#include "zozure/base/jsonout.h"

namespace zozure {

std::string DumpJSON(const nlohmann::ordered_json& j, int indent) {
  // These characters can only stand inside strings in JSON text, so replacing them anywhere in the
  // dump is the same as escaping them inside strings. Invalid UTF-8 is replaced, never thrown on.
  std::string raw = j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') {
      out += "\\u003C";
    } else if (c == '>') {
      out += "\\u003E";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zozure
