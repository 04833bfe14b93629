// The service host check against the loopback stand-in of the service.
#include <chrono>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "testing/ca.h"
#include "testing/env.h"
#include "testing/service_fixture.h"
#include "testing/sockets.h"
#include "testing/tls_server.h"
#include "zozure/checks/host_check.h"

namespace zozure {
namespace {

using namespace std::chrono_literals;
using testing::ServiceTest;

class HostCheck : public ServiceTest {};

std::string pathOf(const HostDef& h) {
  std::string url = h.URL;
  return url.substr(url.find('/', url.find("://") + 3));
}

// Every host of a healthy service: "reached" with its status, the observation holding the sorted
// addresses, the display chain, the trusted certificate and the answer; one HTTPS request each.
TEST_F(HostCheck, HealthyHosts) {
  dns.Answer(host("cloud").Host(), {"ff0e::5", "233.252.0.3", "233.252.0.20"});
  CheckSetup s = setup();
  for (const HostDef& h : cfg.Hosts) {
    SCOPED_TRACE(h.ID);
    auto [row, obs] = checkHost(Context::Background(), s, h);
    EXPECT_EQ(row.ID, h.ID);
    EXPECT_EQ(row.Group, h.Group);
    EXPECT_EQ(row.Status, "ok");
    EXPECT_EQ(row.Key, "reached");
    EXPECT_EQ(row.Values, (Values{{"host", h.Host()}, {"status", int64_t{200}}}));
    EXPECT_EQ(row.Failure, "");
    EXPECT_EQ(obs.ID, h.ID);
    EXPECT_EQ(obs.Host, h.Host());
    EXPECT_EQ(obs.Chain, (std::vector<std::string>{h.Host(), "R11", "ISRG Root X1"}));
    EXPECT_TRUE(obs.CertTrusted);
    ASSERT_TRUE(obs.HTTPS.has_value());
    EXPECT_EQ(obs.HTTPS->Status, 200);
    EXPECT_EQ(svc.Hits(h.Host(), pathOf(h)), 1);
  }
  auto [row, obs] = checkHost(Context::Background(), s, host("cloud"));
  // Byte order, not numeric order.
  EXPECT_EQ(obs.Addrs, (std::vector<std::string>{"233.252.0.20", "233.252.0.3", "ff0e::5"}));
}

// A direct request's resolution ends the check with a DNS verdict, and no request is made: the
// first address in text order that is a sinkhole or a private answer decides.
TEST_F(HostCheck, ResolutionVerdicts) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> answer;  // none: the name does not resolve
    std::string key, ip;
    std::string failure = "";  // the "dns" value of a lookup that failed
    bool unanswered = false;   // no DNS server answered
  } cases[] = {
      {"not found", std::nullopt, "dnsNotFound", "", "notFound"},
      {"no DNS server answers", std::nullopt, "dnsNotFound", "", "noAnswer", true},
      {"sinkhole", std::vector<std::string>{"146.112.61.104"}, "dnsSinkhole", "146.112.61.104"},
      {"private", std::vector<std::string>{"10.1.2.3"}, "dnsPrivate", "10.1.2.3"},
      {"private sorts first", std::vector<std::string>{"146.112.61.104", "10.0.0.1"}, "dnsPrivate", "10.0.0.1"},
      {"sinkhole sorts first", std::vector<std::string>{"172.16.0.1", "146.112.61.110"}, "dnsSinkhole",
       "146.112.61.110"},
      {"loopback after a public one", std::vector<std::string>{"::1", "233.252.0.5"}, "dnsPrivate", "::1"},
      {"link-local", std::vector<std::string>{"fe80::1"}, "dnsPrivate", "fe80::1"},
  };
  CheckSetup s = setup();
  const HostDef& h = host("storage");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer)
      dns.Answer(h.Host(), *c.answer);
    else if (c.unanswered)
      dns.Unanswered(h.Host());
    else
      dns.Fail(h.Host());
    auto [row, obs] = checkHost(Context::Background(), s, h);
    EXPECT_EQ(row.Status, "dns");
    EXPECT_EQ(row.Key, c.key);
    Values want{{"host", h.Host()}};
    if (!c.ip.empty()) want["ip"] = c.ip;
    if (!c.failure.empty()) want["dns"] = c.failure;
    EXPECT_EQ(row.Values, want);
    EXPECT_EQ(row.Failure, "");
    std::vector<std::string> sorted = c.answer.value_or(std::vector<std::string>{});
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(obs.Addrs, sorted);
    EXPECT_FALSE(obs.HTTPS.has_value());
    EXPECT_FALSE(obs.PlainHTTP.has_value());
    EXPECT_TRUE(obs.Chain.empty());
  }
  EXPECT_EQ(svc.Requests().size(), 0u);
}

// Behind a proxy the resolution decides nothing: the proxy resolves the name itself, and the
// fetch's verdict stands (here a proxy that refuses connections).
TEST_F(HostCheck, BehindAProxyTheResolutionDecidesNothing) {
  CheckSetup s = setup();
  s.Proxy.For = [](std::string_view) { return std::optional<std::string>("http://127.0.0.1:1"); };
  const HostDef& h = host("assets");
  for (auto answer : {std::optional<std::vector<std::string>>{{"146.112.61.104"}},
                      std::optional<std::vector<std::string>>{}}) {
    SCOPED_TRACE(answer ? "sinkhole" : "not found");
    if (answer)
      dns.Answer(h.Host(), *answer);
    else
      dns.Fail(h.Host());
    auto [row, obs] = checkHost(Context::Background(), s, h);
    EXPECT_EQ(row.Status, "blocked");
    EXPECT_EQ(row.Key, "proxyRefused");
    EXPECT_EQ(row.Failure, "proxy");
  }
}

// viaProxy: true exactly when the chooser names a proxy for a URL that parses.
TEST(ViaProxy, Table) {
  Config cfg;
  CheckSetup s;
  s.Cfg = &cfg;
  EXPECT_FALSE(viaProxy(s, "https://a.example/"));
  s.Proxy.For = [](std::string_view url) -> std::optional<std::string> {
    if (url.find("direct") != std::string_view::npos) return std::nullopt;
    if (url.find("empty") != std::string_view::npos) return std::string();
    return std::string("http://proxy.example:3128");
  };
  struct Case {
    const char* url;
    bool via;
  } cases[] = {
      {"https://a.example/", true},
      {"http://a.example/x", true},
      {"https://direct.example/", false},
      {"https://empty.example/", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(viaProxy(s, c.url), c.via);
  }
}

// The plain-HTTP fetch goes to "http://NAME/" without following redirects, so a redirect is
// itself the recorded answer; an "optional" host makes no such request at all. A plain-HTTP proxy
// (the only route to port 80 here) shows every plain request.
TEST_F(HostCheck, PlainHTTPAnswer) {
  testing::HTTPServer proxy([](const testing::HTTPRequest& req, testing::HTTPConn& conn) {
    std::string target = req.Target;
    conn.Respond(301, {{"Location", "https://" + target.substr(7)}}, "");
  });
  CheckSetup s = setup();
  std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.Port());
  s.Proxy.For = [proxyURL](std::string_view url) -> std::optional<std::string> {
    if (url.substr(0, 7) == "http://") return proxyURL;
    return std::nullopt;
  };

  auto [row, obs] = checkHost(Context::Background(), s, host("board"));
  EXPECT_EQ(row.Key, "reached");
  ASSERT_TRUE(obs.PlainHTTP.has_value());
  EXPECT_EQ(obs.PlainHTTP->Status, 301);
  EXPECT_EQ(obs.PlainHTTP->Location, "https://board.kelva.localhost/");
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Target, "http://board.kelva.localhost/");
  EXPECT_EQ(seen[0].Header("User-Agent"), "KelvaZozure/1");

  auto [optRow, optObs] = checkHost(Context::Background(), s, host("stripe"));
  EXPECT_EQ(optRow.Key, "reached");
  EXPECT_EQ(optRow.Group, "optional");
  EXPECT_FALSE(optObs.PlainHTTP.has_value());
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

// A filter's block page on an error answer, and a chain from an authority nobody trusts.
TEST_F(HostCheck, InterceptedAnswers) {
  svc.Route("assets.kelva.localhost", "/health", [](const testing::HTTPRequest&, testing::HTTPConn& conn) {
    conn.Respond(403, {{"Content-Type", "text/html"}},
                 "<html><head><title>FortiGuard Web Filtering</title></head><body>Web Page Blocked</body></html>");
  });
  HostDef& auth = host("auth");
  auth.URL = untrusted().Origin(auth.Host()) + "/";
  CheckSetup s = setup();

  auto [blocked, blockedObs] = checkHost(Context::Background(), s, host("assets"));
  EXPECT_EQ(blocked.Status, "intercepted");
  EXPECT_EQ(blocked.Key, "intercepted");
  EXPECT_EQ(blocked.Values, (Values{{"host", std::string("assets.kelva.localhost")}, {"status", int64_t{403}}}));
  ASSERT_TRUE(blockedObs.HTTPS.has_value());
  EXPECT_NE(blockedObs.HTTPS->Body.find("FortiGuard"), std::string::npos);

  auto [forged, forgedObs] = checkHost(Context::Background(), s, auth);
  EXPECT_EQ(forged.Status, "intercepted");
  EXPECT_EQ(forged.Key, "certInvalid");
  EXPECT_EQ(testing::TextValue(forged.Values, "host"), "auth.kelva.localhost");
  EXPECT_EQ(testing::TextValue(forged.Values, "issuer"), "Untrusted Test Authority Nobody Issuing CA");
  EXPECT_NE(testing::TextValue(forged.Values, "reason"), "");
  EXPECT_FALSE(forgedObs.CertTrusted);
  EXPECT_EQ(forgedObs.LeafIssuer, "Untrusted Test Authority Nobody Issuing CA");
}

// An inspecting proxy whose authority the computer trusts: "reached" and "answeredError" both
// become "reachedInspected" with the issuer; a public authority's chain stays "reached".
TEST_F(HostCheck, TrustedInspection) {
  if (testing::UnderWine())
    GTEST_SKIP() << "under wine 8 a process keeps the trusted roots of its first TrustOnly (the fixture's): the "
                    "vendor's root that this test trusts next is not seen, nor the fixture's root removed";
  testing::TestCA vendor({{"Fortinet"}, "Fortinet Root"}, {{"Fortinet"}, "Fortinet_CA_SSL"});
  testing::Service inspected(vendor);
  testing::TrustOnly(vendor.RootFile());
  inspected.Route("site.kelva.localhost", "/", [](const testing::HTTPRequest&, testing::HTTPConn& conn) {
    conn.Respond(404, {{"Content-Type", "text/plain"}}, "gone");
  });
  CheckSetup s = setup();
  struct Case {
    const char* id;
    int64_t status;
  } cases[] = {{"board", 200}, {"site", 404}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    HostDef h = host(c.id);
    h.URL = inspected.Origin(h.Host()) + "/";
    auto [row, obs] = checkHost(Context::Background(), s, h);
    EXPECT_EQ(row.Status, "ok");
    EXPECT_EQ(row.Key, "reachedInspected");
    EXPECT_EQ(row.Values, (Values{{"host", h.Host()}, {"status", c.status}, {"issuer", std::string("Fortinet Fortinet_CA_SSL")}}));
    EXPECT_TRUE(obs.CertTrusted);
  }
}

// A quick failure without an answer or a certificate, reached directly after a resolution, gets
// the SNI probe (whose handshakes to the fake multicast address fail at once: "ip"), keeping the
// failure verdict; an answer, a certificate or a proxy keeps it out.
TEST_F(HostCheck, SNIRefinement) {
  // A port nobody listens on: refused, a quick failure whatever the time it takes (a reset after
  // the connection reads as an orderly close under wine, and is then quick only when it is fast).
  uint16_t closedPort;
  {
    testing::Listener gone([](testing::Peer&) {});
    closedPort = gone.Port();
  }
  HostDef h = host("support");
  h.URL = "https://support.kelva.localhost:" + std::to_string(closedPort) + "/";
  dns.Answer(h.Host(), {"233.252.0.77"});
  CheckSetup s = setup();
  auto [row, obs] = checkHost(Context::Background(), s, h);
  EXPECT_EQ(row.Status, "blocked");
  EXPECT_EQ(row.Key, "blocked");
  EXPECT_EQ(row.Failure, "fast");
  EXPECT_EQ(row.Values, (Values{{"host", h.Host()}, {"sni", std::string("ip")}, {"addr", std::string("233.252.0.77")}}));

  HostDef forged = host("auth");
  forged.URL = untrusted().Origin(forged.Host()) + "/";
  auto [certRow, certObs] = checkHost(Context::Background(), s, forged);
  EXPECT_EQ(certRow.Key, "certInvalid");
  EXPECT_EQ(certRow.Values.count("sni"), 0u);

  s.Proxy.For = [url = "http://127.0.0.1:" + std::to_string(closedPort)](std::string_view) {
    return std::optional<std::string>(url);
  };
  auto [proxied, proxiedObs] = checkHost(Context::Background(), s, h);
  EXPECT_EQ(proxied.Values.count("sni"), 0u);
}

// The resolution runs under the host time limit: a resolver that never answers ends the check
// with "dnsNotFound" (no answer) once the limit has passed, and lookup says why.
TEST_F(HostCheck, ResolutionTimeLimit) {
  cfg.Probes.TimeoutsMs.Host = 200;
  const HostDef& h = host("live");
  dns.Hang(h.Host());
  CheckSetup s = setup();
  auto start = std::chrono::steady_clock::now();
  auto addrs = lookup(Context::Background(), s, h.Host());
  ASSERT_FALSE(addrs.has_value());
  EXPECT_TRUE(addrs.error().Has(ErrCode::Deadline));
  auto [row, obs] = checkHost(Context::Background(), s, h);
  EXPECT_EQ(row.Key, "dnsNotFound");
  EXPECT_EQ(testing::TextValue(row.Values, "dns"), "noAnswer");
  EXPECT_LT(std::chrono::steady_clock::now() - start, testing::HangLimit) << "the limit did not end the look-up";
  EXPECT_GE(row.Ms, 200);
}


// The SNI refinement of a host row (addSNI) against servers that decide by name.
namespace sni {

using testing::HelloAction;
using testing::HTTPServer;
using testing::Listener;
using testing::Peer;
using testing::TestCA;

constexpr const char* kService = "storage.kelva.example";
constexpr const char* kReference = "connectivitycheck.gstatic.com";

std::unique_ptr<HTTPServer> byName(TestCA& ca, HelloAction service, HelloAction reference,
                                   const std::string& host = "127.0.0.1") {
  return testing::NameDecidingServer(ca, kService, service, reference, host);
}

std::vector<IPAddr> ips(const std::vector<std::string>& texts) {
  std::vector<IPAddr> out;
  for (const std::string& t : texts) out.push_back(*parseIP(t));
  return out;
}

Config probeConfig() {
  Config cfg;
  cfg.Control.URL = std::string("https://") + kReference + "/generate_204";
  cfg.Probes.TimeoutsMs.Host = 2000;
  return cfg;
}

// The probe through addSNI: the classification and the address added to the row, or nothing.
TEST(HostSNI, AddSNI) {
  TestCA ca;
  auto resetService = byName(ca, HelloAction::Reset, HelloAction::Accept);
  auto alertReference = byName(ca, HelloAction::Reset, HelloAction::Alert);
  auto answersBoth = byName(ca, HelloAction::Accept, HelloAction::Accept);
  auto alertService = byName(ca, HelloAction::Alert, HelloAction::Accept);
  auto alertBoth = byName(ca, HelloAction::Alert, HelloAction::Alert);
  Listener silent([](Peer& p) { p.WaitClosed(); });
  Config cfg = probeConfig();
  Config badControl = probeConfig();
  badControl.Control.URL = "::not a url";

  struct Case {
    std::string name;
    const Config* cfg;
    uint16_t port;
    std::vector<std::string> addrs;
    std::string sni, addr;  // empty sni: nothing added
  } cases[] = {
      {"reset for the name, reference completes", &cfg, resetService->Port(), {"127.0.0.1"}, "sni", "127.0.0.1"},
      {"reference alert counts as an answer", &cfg, alertReference->Port(), {"127.0.0.1"}, "sni", "127.0.0.1"},
      {"service answered: nothing", &cfg, answersBoth->Port(), {"127.0.0.1"}, "", ""},
      {"alert for the name, reference completes", &cfg, alertService->Port(), {"127.0.0.1"}, "sni", "127.0.0.1"},
      {"alert for both names: nothing", &cfg, alertBoth->Port(), {"127.0.0.1"}, "", ""},
      {"IPv4 picked before IPv6", &cfg, resetService->Port(), {"::1", "127.0.0.1"}, "sni", "127.0.0.1"},
      {"both silent", &cfg, silent.Port(), {"127.0.0.1"}, "ip", "127.0.0.1"},
      {"no addresses", &cfg, resetService->Port(), {}, "", ""},
      {"control URL does not parse", &badControl, resetService->Port(), {"127.0.0.1"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config local = *c.cfg;
    local.Probes.TimeoutsMs.Host = 300;
    CheckSetup s;
    s.Cfg = &local;
    s.sniPort = c.port;
    Verdict v{status::Blocked, "blocked", {{"host", std::string(kService)}}, "fast"};
    addSNI(Context::Background(), s, v, kService, ips(c.addrs));
    EXPECT_EQ(v.Status, status::Blocked);
    EXPECT_EQ(v.Key, "blocked");
    EXPECT_EQ(v.Failure, "fast");
    EXPECT_EQ(std::get<std::string>(v.Values.at("host")), kService);
    if (c.sni.empty()) {
      EXPECT_EQ(v.Values.size(), 1u);
    } else {
      ASSERT_EQ(v.Values.count("sni"), 1u);
      EXPECT_EQ(std::get<std::string>(v.Values.at("sni")), c.sni);
      EXPECT_EQ(std::get<std::string>(v.Values.at("addr")), c.addr);
    }
  }
}

// Only IPv6 addresses: the first is probed, in brackets before the port.
TEST(HostSNI, IPv6InBrackets) {
  TestCA ca;
  std::unique_ptr<HTTPServer> srv;
  {
    testing::ListenSocket probe;
    if (std::string why = probe.Open("::1"); !why.empty()) GTEST_SKIP() << "no IPv6 loopback here: " << why;
  }
  srv = byName(ca, HelloAction::Reset, HelloAction::Accept, "::1");
  Config cfg = probeConfig();
  cfg.Probes.TimeoutsMs.Host = 1000;
  CheckSetup s;
  s.Cfg = &cfg;
  s.sniPort = srv->Port();
  Verdict v{status::Blocked, "blocked", {}, "fast"};
  addSNI(Context::Background(), s, v, kService, ips({"::1", "2001:db8::1"}));
  ASSERT_EQ(v.Values.count("sni"), 1u);
  EXPECT_EQ(std::get<std::string>(v.Values.at("sni")), "sni");
  EXPECT_EQ(std::get<std::string>(v.Values.at("addr")), "::1");
  EXPECT_EQ(srv->Requests().size(), 0u);
}

// The row of a pass that ended is left as it was: a cut probe measured nothing.
TEST(HostSNI, EndedPassAddsNothing) {
  Listener silent([](Peer& p) { p.WaitClosed(); });
  Context pass = Context::Background().WithCancel();
  pass.Cancel();
  Config cfg = probeConfig();
  CheckSetup s;
  s.Cfg = &cfg;
  s.sniPort = silent.Port();
  Verdict v{status::Timeout, "timeout", {}, "timeout"};
  addSNI(pass, s, v, kService, ips({"127.0.0.1"}));
  EXPECT_TRUE(v.Values.empty());
}

}  // namespace sni
}  // namespace
}  // namespace zozure
