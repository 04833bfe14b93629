// What every check of a pass works with: the catalogue, the proxy chooser, the resolver and the
// port of the SNI probe. The checks only read it, so the tasks of a pass share one; they call
// Proxy.For and the resolver from several tasks at once, so both must be safe for that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zozure/catalogue/config.h"
#include "zozure/net/fetch.h"
#include "zozure/net/proxy.h"
#include "zozure/net/resolver.h"
#include "zozure/net/signin.h"

namespace zozure {

struct CheckSetup {
  const Config* Cfg = nullptr;      // required
  SystemProxy Proxy;                // Proxy.For none: every request goes directly
  DNSResolver* Resolver = nullptr;  // none: the system's resolver
  uint16_t sniPort = 443;           // the SNI probe's TLS port
  // The proxy sign-ins of the running pass (each pass makes its own); every fetch of the pass notes
  // its own there. Safe for many tasks at once. None: not noted.
  std::shared_ptr<ProxySignInLog> SignIns;

  // The fetch options of a check: the time limit, the proxy chooser, the catalogue's fast limit and
  // the log of proxy sign-ins.
  fetchOptions opts(int64_t timeoutMs) const;
  // The resolver to use: Resolver, or the system's.
  DNSResolver& resolver() const;
  // A copy whose chooser answers for each of urls what Proxy.For answered when this was called (an
  // http or ws URL alike: "ws" travels as "http", "wss" as "https"), and asks Proxy.For for any
  // other URL. A check calls it before its own time starts, so that the wait for a proxy choice
  // (a PAC script that is slow or never answers) is in none of its durations or time limits.
  CheckSetup choosingFirst(const std::vector<std::string>& urls) const;
};

}  // namespace zozure
