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

void MarkRedirectedRows(const Config& cfg, const std::vector<HostObservation>& observations,
                        std::map<std::string, Result>& rows, const std::function<bool(const HostDef&)>& direct) {
  auto failed = [](const Result& r) { return r.Status != status::OK && r.Status != status::DNS; };
  std::set<std::string> servers;
  for (const HostObservation& o : observations) {
    auto row = rows.find(o.ID);
    if (row == rows.end() || !failed(row->second)) continue;
    if (std::string a = BlockServerOf(cfg, o); !a.empty()) servers.insert(std::move(a));
  }
  if (servers.empty()) return;
  for (const HostObservation& o : observations) {
    auto row = rows.find(o.ID);
    if (row == rows.end() || !failed(row->second) || row->second.Values.contains("blockServer")) continue;
    auto host = std::find_if(cfg.Hosts.begin(), cfg.Hosts.end(), [&](const HostDef& h) { return h.ID == o.ID; });
    if (host == cfg.Hosts.end() || !direct(*host)) continue;
    if (std::string a = RedirectedTo(o.Addrs, servers); !a.empty()) MarkDNSRedirect(row->second.Values, a);
  }
}

}  // namespace zozure
