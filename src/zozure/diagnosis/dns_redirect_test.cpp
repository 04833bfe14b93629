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

}  // namespace
}  // namespace zozure
