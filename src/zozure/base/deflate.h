// Raw DEFLATE (RFC 1951: no zlib or gzip wrapper, no checksum) through zlib, both ways; the inflate
// is bounded, so that a few bytes from outside cannot make it write gigabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zozure/base/error.h"

namespace zozure {

// The bytes deflated at the best level, ending in a final block. Error: zlib failed (it has no
// memory).
[[nodiscard]] Expected<std::string> DeflateRaw(std::string_view bytes);
// The bytes of a raw DEFLATE stream, at most `limit` of them. Error: a broken or unfinished stream,
// bytes after its final block, or more than `limit` bytes of output; `what` names the data in the
// error's text ("the link's report" gives "the link's report is cut short: …").
[[nodiscard]] Expected<std::string> InflateRaw(std::string_view packed, size_t limit, std::string_view what);

}  // namespace zozure
