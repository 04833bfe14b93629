// URL helpers over curl's URL parser: the parts the checks and the proxy choosers read.
#pragma once

#include <string>
#include <string_view>

#include "zozure/base/error.h"

namespace zozure {

struct URLParts {
  std::string Scheme;  // lower case, e.g. "https"
  std::string Host;    // without IPv6 brackets, as written (case kept)
  std::string Port;    // as written, empty when absent
  std::string Path;    // path and query as written ("/" when empty)
};

// Parses an absolute URL. Fails on a URL without scheme or host, holding a NUL byte, or that does
// not parse.
[[nodiscard]] Expected<URLParts> ParseURL(std::string_view url);

// The URL's host without port and IPv6 brackets; the parser's error when it does not parse.
[[nodiscard]] Expected<std::string> hostOfURL(std::string_view url);

}  // namespace zozure
