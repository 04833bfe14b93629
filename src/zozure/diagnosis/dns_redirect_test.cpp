#include "zozure/diagnosis/dns_redirect.h"

#include <gtest/gtest.h>

#include "testing/filters.h"

namespace zozure {
namespace {

using testing::CatalogueFilters;
using testing::ConfigWithFilters;

const char* kHost = "support.kelva.example";
const char* kBlockServer = "198.18.7.1";
const char* kDenyPage = "<html><title>Site bloqu\xc3\xa9</title><form action=\"/webadmin/deny\"></form></html>";

// A host that resolved to addrs and whose plain-HTTP request was answered from `from`.
HostObservation plainFrom(std::vector<std::string> addrs, std::string from, int status, std::string body,
                          std::string location = "") {
  HostObservation o;
  o.ID = "support";
  o.Host = kHost;
  o.Addrs = std::move(addrs);
  o.PlainHTTP = HTTPAnswer{status, {}, std::move(body), std::move(location), std::move(from)};
  return o;
}

// The block server is the address the name resolved to, when a known filter's page came from it.
TEST(BlockServerOf, Table) {
  Config cfg = ConfigWithFilters(CatalogueFilters());
  HostObservation noPlain;
  noPlain.Host = kHost;
  noPlain.Addrs = {kBlockServer};
  HostObservation answeredHTTPS = plainFrom({kBlockServer}, kBlockServer, 200, kDenyPage);
  answeredHTTPS.HTTPS = HTTPAnswer{200, {}, kDenyPage, "", kBlockServer};
  struct Case {
    const char* name;
    HostObservation o;
    std::string want;
  } cases[] = {
      {"a known block page from the name's address", plainFrom({kBlockServer}, kBlockServer, 200, kDenyPage),
       kBlockServer},
      {"the page from one of several addresses", plainFrom({"198.18.0.9", kBlockServer}, kBlockServer, 200, kDenyPage),
       kBlockServer},
      // A filter in the path that sends the browser to its deny page elsewhere is no block server.
      {"a redirect to a deny page",
       plainFrom({kBlockServer}, kBlockServer, 302, "", "http://deny.lycee.lan/webadmin/deny?dpid=4"), ""},
      {"the page from another address (a proxy's)", plainFrom({kBlockServer}, "10.10.0.1", 200, kDenyPage), ""},
      {"the address the answer came from not known", plainFrom({kBlockServer}, "", 200, kDenyPage), ""},
      {"a page no filter claims", plainFrom({kBlockServer}, kBlockServer, 200, "<html>Not here</html>"), ""},
      {"the service's own upgrade to HTTPS",
       plainFrom({kBlockServer}, kBlockServer, 301, "", std::string("https://") + kHost + "/"), ""},
      {"a proxy asking for a sign-in", plainFrom({kBlockServer}, kBlockServer, 407, "Access Denied"), ""},
      {"no plain-HTTP answer", noPlain, ""},
      {"an HTTPS answer (a filter in the path)", answeredHTTPS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BlockServerOf(cfg, c.o), c.want);
  }
}

// A name sent to a block server seen elsewhere in the pass answers with that address alone.
TEST(RedirectedTo, Table) {
  const std::set<std::string> servers = {kBlockServer};
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
    std::string want;
  } cases[] = {
      {"the block server alone", {kBlockServer}, kBlockServer},
      {"the block server among others", {"198.18.0.9", kBlockServer}, ""},
      {"another address", {"198.18.0.9"}, ""},
      {"no address", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedirectedTo(c.addrs, servers), c.want);
  }
  EXPECT_EQ(RedirectedTo({kBlockServer}, {}), "");
}

// The name probe's address is the block server's: it goes, and the row names the block server.
TEST(MarkDNSRedirect, ReplacesTheProbesAddress) {
  Values v{{"host", std::string(kHost)}, {"sni", std::string("ip")}, {"addr", std::string(kBlockServer)}};
  MarkDNSRedirect(v, kBlockServer);
  Values want{{"host", std::string(kHost)}, {"blockServer", std::string(kBlockServer)}};
  EXPECT_EQ(v, want);
}

// The pass's step: one failed host's block page names the block server for every failed host
// whose name answers it alone, reached directly.
TEST(MarkRedirectedRows, Table) {
  Config cfg = ConfigWithFilters(CatalogueFilters());
  for (const char* id : {"support", "site", "auth", "board", "stripe", "live"})
    cfg.Hosts.push_back(HostDef{id, id == std::string("stripe") ? "optional" : "kelva",
                                std::string("https://") + id + ".kelva.example/", true, "", {}});
  cfg.App.Origin = "https://app.kelva.example";
  cfg.Probes.Websocket.URL = "wss://site.kelva.example/sessions";
  auto failedRow = [](const std::string& id, Values v = {}) {
    v["host"] = id + ".kelva.example";
    return Result{id, "kelva", status::Blocked, "blocked", v, 10, "fast"};
  };
  auto resolvedTo = [](const std::string& id, std::vector<std::string> addrs) {
    HostObservation o;
    o.ID = id;
    o.Host = id + ".kelva.example";
    o.Addrs = std::move(addrs);
    return o;
  };
  HostObservation shown = plainFrom({kBlockServer}, kBlockServer, 200, kDenyPage);  // "support": its own page
  std::vector<HostObservation> observations = {
      shown,
      resolvedTo("site", {kBlockServer}),                // its plain request timed out: marked
      resolvedTo("stripe", {kBlockServer}),              // no plain request (optional): marked
      resolvedTo("auth", {"198.18.0.9", kBlockServer}),  // another address too: left
      resolvedTo("board", {kBlockServer}),               // through a proxy: left
      resolvedTo("live", {kBlockServer}),                // reached: left
      resolvedTo("app", {kBlockServer}),                 // the app's name: the app and its probes
  };
  std::map<std::string, Result> rows = {
      {"support", failedRow("support")},
      {"site", failedRow("site", {{"sni", std::string("ip")}, {"addr", std::string(kBlockServer)}})},
      {"stripe", failedRow("stripe")},
      {"auth", failedRow("auth")},
      {"board", failedRow("board")},
      {"live", Result{"live", "kelva", status::OK, "reached", {{"host", std::string("live.kelva.example")}}, 10, ""}},
      {"app", failedRow("app")},
      {"range", Result{"range", "transfer", status::Blocked, "blocked", {}, 10, "fast"}},
      {"wasm", Result{"wasm", "transfer", status::OK, "wasmOk", {}, 10, ""}},
      // On the name of "site" (its URL's), which resolved to the block server alone.
      {"websocket", Result{"websocket", "kelva", status::Blocked, "socketRefused", {}, 10, ""}},
  };
  auto direct = [](std::string_view url) { return url.find("board") == std::string_view::npos; };
  MarkRedirectedRows(cfg, observations, rows, direct);
  const Value server = std::string(kBlockServer);
  struct Want {
    const char* id;
    bool marked;
  } wants[] = {{"support", true}, {"site", true}, {"stripe", true}, {"auth", false}, {"board", false},
               {"live", false},   {"app", true},  {"range", true},  {"wasm", false}, {"websocket", true}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.id);
    const Values& v = rows.at(w.id).Values;
    EXPECT_EQ(v.contains("blockServer") && v.at("blockServer") == server, w.marked);
    if (w.marked) {
      EXPECT_FALSE(v.contains("sni") || v.contains("addr"));
    }
  }

  // The same block page seen by a host that passed (a filter on plain HTTP only) marks nothing.
  rows.at("support") = Result{"support", "kelva", status::OK, "reached", {}, 10, ""};
  rows.at("site").Values.erase("blockServer");
  MarkRedirectedRows(cfg, observations, rows, direct);
  EXPECT_FALSE(rows.at("site").Values.contains("blockServer"));
}

}  // namespace
}  // namespace zozure
