// The e-mail address of a support ticket: the check the screen makes before it calls the ticket
// client, and the client again before it sends anything. The page holds the same rule, both tested
// against one table of cases.
#pragma once

#include <string_view>

namespace zozure {

// True for one bare RFC 5322 address (dot-atom local part, dot-atom or bracketed domain),
// surrounding white space allowed, with a dot in the domain and no dot at the end.
bool ValidEmail(std::string_view text);

}  // namespace zozure
