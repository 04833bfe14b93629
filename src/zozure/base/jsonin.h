// Reading JSON that comes from outside the program (links, files it keeps, the service's answers):
// one rule for how deeply a document may nest. nlohmann's parser keeps its nesting on the heap, but
// dumping, copying and comparing a value recurse once per level, so a document of a few hundred
// thousand nested arrays would overflow a thread's stack there. No document this program reads
// nests more than a few levels; one deeper than kJSONMaxDepth is refused as not JSON.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zozure {

// The deepest nesting of arrays and objects a document from outside may have ("[]" is 1 deep).
inline constexpr size_t kJSONMaxDepth = 64;

// Whether the arrays and objects of `text` nest deeper than `maxDepth`, by one scan of the text
// that counts brackets outside strings. Exact for valid JSON, which is all it needs to be: a text
// that is not JSON is refused by the parser whatever this says.
bool JSONNestsDeeperThan(std::string_view text, size_t maxDepth);

// `text` as JSON, or a discarded value (is_discarded()) when it is not JSON or nests deeper than
// kJSONMaxDepth. Never throws.
nlohmann::json ParseJSON(std::string_view text);
nlohmann::ordered_json ParseOrderedJSON(std::string_view text);

}  // namespace zozure
