#include "zozure/diagnosis/dns_redirect.h"

#include <algorithm>

#include "zozure/diagnosis/signals.h"

namespace zozure {

std::string BlockServerOf(const Config& cfg, const HostObservation& o) {
  // A filter in the path answers HTTPS with a page of its own, or redirects plain HTTP to a deny
  // page elsewhere; a block server serves its page itself and nothing over HTTPS.
  if (o.HTTPS || !o.PlainHTTP || o.PlainHTTP->Addr.empty()) return "";
  const HTTPAnswer& a = *o.PlainHTTP;
  if (std::find(o.Addrs.begin(), o.Addrs.end(), a.Addr) == o.Addrs.end()) return "";
  if (a.Status == 407 || (a.Status >= 300 && a.Status < 400)) return "";
  for (const Evidence& e : MatchBlockPage(cfg.Filters, a.Body)) {
    if (!e.Filter.empty()) return a.Addr;
  }
  return "";
}

std::string RedirectedTo(const std::vector<std::string>& addrs, const std::set<std::string>& servers) {
  if (addrs.size() != 1 || !servers.contains(addrs.front())) return "";
  return addrs.front();
}

void MarkDNSRedirect(Values& values, const std::string& blockServer) {
  values.erase("sni");
  values.erase("addr");
  values["blockServer"] = blockServer;
}

}  // namespace zozure
