#include "ui/views/demo.h"

#include <string>
#include <vector>

#include "zozure/base/deployment.h"
#include "zozure/base/url.h"
#include "zozure/checks/rows.h"

namespace ui {
namespace {

using zozure::Result;
using zozure::Values;

// The school's public address in the story (a documentation address).
constexpr const char* demoIP = "198.51.100.23";
constexpr const char* demoIssuer = "Fortinet Fortinet_CA_SSL";

// The host name of the catalogue entry with this id; the service's bare domain for "site" when the
// catalogue has no such entry; empty otherwise.
std::string hostOf(const zozure::Config& cfg, const std::string& id) {
  for (const auto& h : cfg.Hosts)
    if (h.ID == id) return h.Host();
  // Tried after the loop, so a "site" entry in the catalogue wins over the built-in domain.
  if (id == "site") return std::string(zozure::deployment::ServiceDomain);
  return "";
}

// An origin from which no host can be read gives an empty name, not an error.
std::string appHost(const zozure::Config& cfg) {
  auto host = zozure::hostOfURL(cfg.App.Origin);
  return host ? *host : "";
}

Result row(const char* id, const char* group, const char* status, const char* key, Values values = {}) {
  return Result{id, group, status, key, std::move(values), 40, ""};
}

}  // namespace

zozure::Outcome DemoOutcome(const zozure::Config& cfg) {
  const std::string cloud = hostOf(cfg, "cloud");
  const std::string assets = hostOf(cfg, "assets");
  const std::string signIn = hostOf(cfg, "auth");

  zozure::Outcome o;
  o.At = std::chrono::system_clock::now();
  o.IP = demoIP;
  o.Control = true;
  o.Results = {
      row("app", "kelva", "ok", "reached", {{"host", appHost(cfg)}}),
      row("cloud", "kelva", "ok", "reachedInspected", {{"host", cloud}, {"issuer", demoIssuer}}),
      row("storage", "kelva", "ok", "reached", {{"host", hostOf(cfg, "storage")}}),
      row("assets", "kelva", "intercepted", "intercepted", {{"host", assets}, {"status", int64_t{403}}}),
      row("auth", "kelva", "dns", "dnsPrivate", {{"host", signIn}, {"ip", "10.20.0.5"}}),
      row("board", "kelva", "timeout", "blocked",
          {{"host", hostOf(cfg, "board")}, {"sni", "ip"}, {"addr", "203.0.113.20"}}),
      row("site", "kelva", "blocked", "blocked", {{"host", hostOf(cfg, "site")}, {"sni", "sni"}, {"addr", "203.0.113.10"}}),
      row("support", "kelva", "ok", "reached", {{"host", hostOf(cfg, "support")}}),
      row("live", "kelva", "ok", "reached", {{"host", hostOf(cfg, "live")}}),
      row("websocket", "kelva", "blocked", "socketRefused"),
      row("range", "transfer", "ok", "rangeOk"),
      row("wasm", "transfer", "ok", "wasmOk", {{"speed", 3.2}}),
      row("download", "transfer", "ok", "downloadSpeed", {{"speed", 41.5}}),
      row("clock", "device", "ok", "clockOk", {{"seconds", int64_t{1}}}),
      row("proxy", "device", "ok", "proxyNone"),
  };
  o.Recognition.Filter = cfg.Filter("fortinet");
  o.Recognition.Evidence = {
      {"issuer", "fortinet", cloud, "Fortinet_CA_SSL"},
      {"blockPage", "fortinet", assets, "FortiGuard Web Filtering"},
      {"dns", "", signIn, "10.20.0.5"},
  };
  o.Recognition.Intercepted = true;
  o.Recognition.Issuer = demoIssuer;
  o.Recognition.Chain = {signIn, "Fortinet_CA_SSL", "Fortinet_CA"};
  o.Filtering = zozure::Classify(o.Results, o.Control);
  o.Names = zozure::ServiceNames(cfg);
  return o;
}

zozure::Outcome demoCloudDown(const zozure::Outcome& outcome) {
  zozure::Outcome o = outcome;
  for (auto& r : o.Results) {
    if (r.ID != "cloud") continue;
    // Just the host survives: a connection that timed out has no certificate issuer to show.
    Values kept;
    if (auto h = r.Values.find("host"); h != r.Values.end()) kept.emplace("host", h->second);
    r.Status = "timeout";
    r.Key = "blocked";
    r.Values = std::move(kept);
  }
  // The copied summary still describes a cloud that answers, so it is computed again from the
  // changed rows.
  o.Filtering = zozure::Classify(o.Results, outcome.Control);
  return o;
}

}  // namespace ui
