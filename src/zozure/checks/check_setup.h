// What every check of a pass works with: the catalogue, the proxy chooser, the resolver and the
// port of the SNI probe. The checks only read it, so the tasks of a pass share one; they call
// Proxy.For and the resolver from several tasks at once, so both must be safe for that.
#pragma once

#include <cstdint>
#include <string>

#include "zozure/catalogue/config.h"
#include "zozure/net/fetch.h"
#include "zozure/net/proxy.h"
#include "zozure/net/resolver.h"

namespace zozure {

struct CheckSetup {
  const Config* Cfg = nullptr;      // required
  SystemProxy Proxy;                // Proxy.For none: every request goes directly
  DNSResolver* Resolver = nullptr;  // none: the system's resolver
  std::string sniPort;              // empty: "443"

  // The fetch options of a check: the time limit, the proxy chooser and the catalogue's fast limit.
  fetchOptions opts(int64_t timeoutMs) const;
  // The resolver to use: Resolver, or the system's.
  DNSResolver& resolver() const;
};

}  // namespace zozure
