// The sign-in page of a captive portal, seen through the control URL asked over plain HTTP: a
// network that makes its users sign in first answers plain HTTP with its own page or a redirect to
// it, while HTTPS gets nothing until then.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zozure/net/request.h"

namespace zozure {

// The control URL over plain HTTP ("https://h/p" -> "http://h/p"); empty when it does not parse.
std::string PlainControlURL(std::string_view controlURL);

// What the plain-HTTP answer of the control URL says of a portal: none for no answer, for 204 (the
// control's own answer), for an error status other than 511, or for a redirect to the control
// URL's own host over HTTPS (an upgrade); otherwise a portal, named by the host its redirect leads
// to (empty when it answers with a page in place, or 511).
std::optional<std::string> PortalOf(const Fetched& plain, std::string_view controlHost);

}  // namespace zozure
