#include "zozure/diagnosis/dns_redirect.h"

#include <algorithm>

#include "zozure/base/url.h"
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

namespace {

// A row that reaches a name: its id, the name and the URL its check asks for.
struct namedRow {
  std::string ID, Host, URL;
};

// Every row that reaches a name of its own: the hosts, the app and the probes on its name, the live
// socket on its URL's.
std::vector<namedRow> namedRows(const Config& cfg) {
  std::vector<namedRow> out;
  for (const HostDef& h : cfg.Hosts) out.push_back({h.ID, h.Host(), h.URL});
  if (auto app = hostOfURL(cfg.App.Origin)) {
    for (const char* id : {"app", "range", "wasm", "download"}) out.push_back({id, *app, cfg.AppURL(cfg.App.Path)});
  }
  if (auto live = hostOfURL(cfg.Probes.Websocket.URL)) out.push_back({"websocket", *live, cfg.Probes.Websocket.URL});
  return out;
}

}  // namespace

void MarkRedirectedRows(const Config& cfg, const std::vector<HostObservation>& observations,
                        std::map<std::string, Result>& rows, const std::function<bool(std::string_view url)>& direct) {
  auto failed = [](const Result& r) { return r.Status != status::OK && r.Status != status::DNS; };
  std::set<std::string> servers;
  for (const HostObservation& o : observations) {
    auto row = rows.find(o.ID);
    if (row == rows.end() || !failed(row->second)) continue;
    if (std::string a = BlockServerOf(cfg, o); !a.empty()) servers.insert(std::move(a));
  }
  if (servers.empty()) return;
  for (const namedRow& n : namedRows(cfg)) {
    auto row = rows.find(n.ID);
    if (row == rows.end() || !failed(row->second) || row->second.Values.contains("blockServer")) continue;
    // The addresses the pass saw for the name: its first observation that has some.
    auto seen = std::find_if(observations.begin(), observations.end(),
                             [&](const HostObservation& o) { return o.Host == n.Host && !o.Addrs.empty(); });
    if (seen == observations.end() || !direct(n.URL)) continue;
    if (std::string a = RedirectedTo(seen->Addrs, servers); !a.empty()) MarkDNSRedirect(row->second.Values, a);
  }
}

}  // namespace zozure
