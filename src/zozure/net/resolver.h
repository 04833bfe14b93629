// The system's resolver and the helper it is built on: a blocking lookup run on a thread of the
// program's lookup pool that the caller's context can abandon.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zozure/base/context.h"
#include "zozure/base/error.h"
#include "zozure/base/ipaddr.h"

namespace zozure {

// Resolves a host name to all its IPv4 and IPv6 addresses, in any order.
// Must honour the context's deadline and cancellation.
class DNSResolver {
 public:
  virtual ~DNSResolver() = default;
  [[nodiscard]] virtual Expected<std::vector<IPAddr>> Resolve(const Context& ctx, const std::string& name) = 0;
};

// The system's resolver (getaddrinfo on a pool thread that a deadline can abandon).
DNSResolver& SystemResolver();

using BlockingLookup = std::function<Expected<std::vector<IPAddr>>(const std::string& name)>;

// Runs lookup(name) on a thread of the lookup pool and waits for it until ctx ends (deadline or
// cancellation), whichever comes first. An abandoned lookup finishes on its own: it only writes
// into state that it co-owns, never into the caller's. Errors: the lookup's own, or ctx's
// (wrapped as "lookup NAME: ...") when ctx ended first.
[[nodiscard]] Expected<std::vector<IPAddr>> ResolveOnHelper(const Context& ctx, const std::string& name,
                                                            BlockingLookup lookup);

// What a failed lookup says of the name: "noAnswer" when no DNS server gave an answer (the lookup
// timed out, no server was reachable, or the server failed or refused instead of answering), else
// "notFound" (the DNS answered that the name does not exist or has no address).
std::string DNSFailure(const Error& lookupError);

// The error of a lookup that no DNS server answered: code Resolve, with a NoAnswer cause.
Error noDNSAnswer(const std::string& name, const std::string& text);

// getaddrinfo of every IPv4 and IPv6 address of name, without repeats. Error: the look-up's
// (systemAddresses), or "no addresses".
[[nodiscard]] Expected<std::vector<IPAddr>> SystemLookup(const std::string& name);

// The system's look-up of SystemLookup (LookUpName of the socket seam): getaddrinfo of name for
// stream sockets of any family, its IPv4 and IPv6 addresses in the order it gave them, repeats kept. Error: noDNSAnswer when no server answered, else code Resolve when the name has no
// address and Other for any other failure.
[[nodiscard]] Expected<std::vector<IPAddr>> systemAddresses(const std::string& name);

}  // namespace zozure
