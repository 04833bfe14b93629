// Writing JSON for people and for pages: dump with the escapes that keep the text safe to embed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zozure {

// j as text (indent < 0: compact), with "<", ">", "&", U+2028 and U+2029 written as \u escapes.
std::string DumpJSON(const nlohmann::ordered_json& j, int indent = -1);

}  // namespace zozure
