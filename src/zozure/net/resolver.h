// The system's resolver and the helper it is built on: a blocking lookup run on a thread of its
// own that the caller's context can abandon.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zozure/base/context.h"
#include "zozure/base/error.h"

namespace zozure {

using BlockingLookup = std::function<Expected<std::vector<std::string>>(const std::string& name)>;

// Runs lookup(name) on a helper thread and waits for it until ctx ends (deadline or
// cancellation), whichever comes first. An abandoned lookup finishes on its own: it only writes
// into state that it co-owns, never into the caller's. Errors: the lookup's own, or ctx's
// (wrapped as "lookup NAME: ...") when ctx ended first.
[[nodiscard]] Expected<std::vector<std::string>> ResolveOnHelper(const Context& ctx, const std::string& name,
                                                                 BlockingLookup lookup);

// getaddrinfo of every IPv4 and IPv6 address of name, in text form (dotted decimal or the
// shortest IPv6 form), without repeats.
[[nodiscard]] Expected<std::vector<std::string>> GetAddrInfo(const std::string& name);

}  // namespace zozure
