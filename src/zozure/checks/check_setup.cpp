/*
 * Derives fetch options and the resolver from the shared setup.
 */
#include "zozure/checks/check_setup.h"

namespace zozure {

fetchOptions CheckSetup::opts(int64_t timeoutMs) const {
  fetchOptions o;
  o.TimeoutMs = timeoutMs;
  o.Proxy = Proxy.For;
  // A null Cfg is tolerated here and gives 0.
  o.FastMs = Cfg ? Cfg->Probes.FastFailureMs : 0;
  return o;
}

DNSResolver& CheckSetup::resolver() const { return Resolver ? *Resolver : SystemResolver(); }

}  // namespace zozure
