// The Windows program behind a school's TLS-inspecting proxy: the proxy is the manual proxy of the
// current user's settings, and it re-signs every site with an authority the computer does not
// trust. The settings are the user's (every process of the prefix reads them), so this test runs
// one at a time (scripts/test-windows).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/ca.h"
#include "testing/command.h"
#include "testing/ie_proxy.h"
#include "testing/process.h"
#include "testing/proxies.h"
#include "testing/tls_server.h"
#include "zozure/base/url.h"
#include "zozure/catalogue/config.h"
#include "zozure/net/proxy.h"

namespace {

using nlohmann::json;

// The rows of a report by id.
const json* row(const json& report, const std::string& id) {
  if (!report.contains("results") || !report["results"].is_array()) return nullptr;
  for (const json& r : report["results"])
    if (r.value("id", "") == id) return &r;
  return nullptr;
}

// `--json` reports the proxy of the settings, every service row as a forged certificate with the
// forger's issuer, and names the filter whose authority that is: with the proxy as the manual
// proxy, and named by a PAC script (which the pass's tasks consult at the same time).
TEST(ProgramBehindProxy, ResigningProxyIsReportedWithItsFilter) {
  auto cfg = zozure::DefaultConfig();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  zozure::testing::TestCA forger({{"Fortinet"}, "Fortinet Root"}, {{"Fortinet"}, "Fortinet_CA_SSL"});

  // Every name the program asks for is served by the proxy itself; nothing is resolved.
  zozure::testing::ProxyOptions po;
  std::set<std::string> names;
  for (const auto& h : cfg->Hosts) names.insert(h.Host());
  for (const std::string& url : {cfg->App.Origin, cfg->Control.URL, cfg->Probes.Websocket.URL})
    if (auto host = zozure::hostOfURL(url)) names.insert(*host);
  for (const std::string& n : names) po.Hosts[n] = "127.0.0.1";
  po.InterceptCA = &forger;
  po.InterceptAnswer = [](const zozure::testing::HTTPRequest&, zozure::testing::HTTPConn& c) {
    c.Respond(200, {{"Content-Type", "text/plain"}}, "ok");
  };
  zozure::testing::TestProxy proxy(po);
  const std::string server = "127.0.0.1:" + std::to_string(proxy.Port());
  zozure::testing::HTTPServer pac([&server](const zozure::testing::HTTPRequest&, zozure::testing::HTTPConn& c) {
    c.Respond(200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}},
              "function FindProxyForURL(url, host) { return \"PROXY " + server + "\"; }\n");
  });

  struct Case {
    std::string name;
    zozure::testing::IEProxySettings settings;
    std::string key, server;
  };
  using zozure::testing::kIEAutoConfigURL;
  using zozure::testing::kIEDirect;
  using zozure::testing::kIEProxy;
  // The settings may name the proxy with a name and a password (holding a list's separator): the
  // program uses them, and the report shows none of them.
  const std::vector<Case> cases = {
      {"manual proxy", {kIEDirect | kIEProxy, server, "<local>", ""}, "proxyManual", server},
      {"manual proxy with credentials", {kIEDirect | kIEProxy, "jdupont:Az,9x@" + server, "<local>", ""},
       "proxyManual", server},
      {"PAC script",
       {kIEDirect | kIEAutoConfigURL, "", "", pac.URL("/proxy.pac")},
       "proxyPac",
       "http://127.0.0.1:" + std::to_string(pac.Port())},
  };
  std::vector<std::pair<std::string, std::string>> services = {{"app", *zozure::hostOfURL(cfg->App.Origin)}};
  for (const auto& h : cfg->Hosts) services.emplace_back(h.ID, h.Host());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zozure::testing::ScopedIEProxy set(c.settings);
    auto ran = zozure::testing::RunCommand("\"" + std::string(ZOZURE_BINARY) + "\" --json");
    ASSERT_EQ(ran.Exit, 0) << ran.Out;
    json report = json::parse(ran.Out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << ran.Out;

    const json* p = row(report, "proxy");
    ASSERT_NE(p, nullptr) << ran.Out;
    EXPECT_EQ((*p)["status"], "ok");
    EXPECT_EQ((*p)["key"], c.key);
    EXPECT_EQ((*p)["values"]["server"], c.server);
    for (const char* secret : {"jdupont", "Az,9x"}) {
      EXPECT_EQ(ran.Out.find(secret), std::string::npos) << secret;
    }
    for (const auto& [id, host] : services) {
      SCOPED_TRACE(id);
      const json* r = row(report, id);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ((*r)["status"], "intercepted") << r->dump();
      EXPECT_EQ((*r)["key"], "certInvalid");
      EXPECT_EQ((*r)["values"]["host"], host);
      EXPECT_EQ((*r)["values"]["issuer"], "Fortinet Fortinet_CA_SSL");
    }
    EXPECT_EQ(report["filtering"]["state"], "detected") << report["filtering"].dump();
    EXPECT_EQ(report["filtering"]["product"], "fortinet");
  }
  EXPECT_FALSE(proxy.Requests().empty());
}

// A PAC script that never gives an answer, because its FindProxyForURL loops for ever or because its
// server accepts the connection and never answers: each look-up gives up at the catalogue's limit,
// the hosts go on as for a script that fails (direct, here to names that do not resolve), `--json`
// prints its whole report long before the headless deadline, the row "proxy" says that the script
// did not answer, and the program ends cleanly although the script still holds a thread.
TEST(ProgramBehindProxy, ScriptThatNeverAnswers) {
  auto cfg = zozure::DefaultConfig();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  zozure::testing::HTTPServer looping([](const zozure::testing::HTTPRequest&, zozure::testing::HTTPConn& c) {
    c.Respond(200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}},
              "function FindProxyForURL(url, host) { while (true) {} return \"DIRECT\"; }\n");
  });
  zozure::testing::HTTPServer silent([](const zozure::testing::HTTPRequest&, zozure::testing::HTTPConn& c) {
    c.WaitClosed();
  });
  struct Case {
    std::string name;
    std::string pac, shown;
  };
  const std::vector<Case> cases = {
      {"FindProxyForURL loops for ever", looping.URL("/proxy.pac"), "http://127.0.0.1:" + std::to_string(looping.Port())},
      {"the PAC server never answers", silent.URL("/proxy.pac"), "http://127.0.0.1:" + std::to_string(silent.Port())},
  };
  using zozure::testing::kIEAutoConfigURL;
  using zozure::testing::kIEDirect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zozure::testing::ScopedIEProxy set({kIEDirect | kIEAutoConfigURL, "", "", c.pac});
    zozure::testing::Process program({{ZOZURE_BINARY, "--json"}});
    ASSERT_TRUE(program.Started()) << program.Error();
    // Half the headless deadline: the look-ups' limit and the pass fit many times over.
    std::optional<int> exit = program.Wait(std::chrono::seconds(150));
    ASSERT_TRUE(exit.has_value()) << "still running; printed so far: " << program.Out();
    EXPECT_EQ(*exit, 0) << program.Err();
    json report = json::parse(program.Out(), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << program.Out();
    ASSERT_TRUE(report["results"].is_array());
    EXPECT_EQ(report["results"].size(), 18u);
    const json* p = row(report, "proxy");
    ASSERT_NE(p, nullptr) << program.Out();
    EXPECT_EQ((*p)["status"], "ok");
    EXPECT_EQ((*p)["key"], "proxyPac");
    EXPECT_EQ((*p)["values"]["server"], c.shown);
    EXPECT_EQ((*p)["values"]["lookup"], "noAnswer") << p->dump();
    // Direct, as for a script that fails: the names do not resolve here.
    const json* app = row(report, "app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ((*app)["status"], "dns") << app->dump();
  }
  EXPECT_GE(looping.Requests().size(), 1u);
}

// A PAC script that fails, on a loopback server: one that cannot be fetched (404, 500, a redirect
// that never ends) and one that does not run (a syntax error, a throw). `--json` prints the report
// of a pass that went on without it (direct, here to names that do not resolve), and the row
// "proxy" says how the script failed.
TEST(ProgramBehindProxy, ScriptThatFails) {
  const std::string pacType = "application/x-ns-proxy-autoconfig";
  zozure::testing::HTTPServer server([&](const zozure::testing::HTTPRequest& r, zozure::testing::HTTPConn& c) {
    if (r.Target == "/missing.pac") {
      c.Respond(404, {{"Content-Type", "text/html"}}, "<h1>Not Found</h1>");
    } else if (r.Target == "/broken-server.pac") {
      c.Respond(500, {{"Content-Type", "text/html"}}, "<h1>Internal Server Error</h1>");
    } else if (r.Target == "/loop.pac") {
      c.Respond(302, {{"Location", "/loop.pac"}}, "");
    } else if (r.Target == "/syntax.pac") {
      c.Respond(200, {{"Content-Type", pacType}}, "function FindProxyForURL(url, host) { return \"DIRECT\";\n");
    } else {
      c.Respond(200, {{"Content-Type", pacType}}, "function FindProxyForURL(url, host) { throw \"no\"; }\n");
    }
  });
  struct Case {
    std::string path, lookup;
  };
  const std::vector<Case> cases = {
      {"/missing.pac", "downloadFailed"}, {"/broken-server.pac", "downloadFailed"}, {"/loop.pac", "downloadFailed"},
      {"/syntax.pac", "scriptFailed"},    {"/throws.pac", "scriptFailed"},
  };
  using zozure::testing::kIEAutoConfigURL;
  using zozure::testing::kIEDirect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string pac = server.URL(c.path);
    zozure::testing::ScopedIEProxy set({kIEDirect | kIEAutoConfigURL, "", "", pac});
    auto ran = zozure::testing::RunCommand("\"" + std::string(ZOZURE_BINARY) + "\" --json");
    ASSERT_EQ(ran.Exit, 0) << ran.Out;
    json report = json::parse(ran.Out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << ran.Out;
    const json* p = row(report, "proxy");
    ASSERT_NE(p, nullptr) << ran.Out;
    EXPECT_EQ((*p)["key"], "proxyPac");
    const std::string shown = zozure::shownProxy(pac, zozure::ProxyText::URL);
    EXPECT_EQ((*p)["values"], json({{"server", shown}, {"lookup", c.lookup}})) << p->dump();
    const json* app = row(report, "app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ((*app)["status"], "dns") << app->dump();  // direct: the names do not resolve here
  }
}

// A settings record whose lengths run past its end: the program does not end on it (WinHTTP's
// reader would read outside the record), `--json` prints its report, and the row "proxy" says that
// the settings could not be read.
TEST(ProgramBehindProxy, DamagedSettingsRecord) {
  using zozure::testing::kIEDirect;
  using zozure::testing::kIEProxy;
  const std::vector<unsigned char> good =
      zozure::testing::IEProxyRecord({kIEDirect | kIEProxy, "127.0.0.1:1", "<local>", ""}, 2);
  auto withLength = [&good](uint32_t v) {
    std::vector<unsigned char> r = good;
    for (size_t i = 0; i < 4; ++i) r[12 + i] = static_cast<unsigned char>(v >> (8 * i));  // the manual list's
    return r;
  };
  struct Case {
    std::string name;
    std::vector<unsigned char> record;
  };
  const std::vector<Case> cases = {
      {"manual list of 0x7FFFFFFF bytes", withLength(0x7FFFFFFF)},
      {"manual list of 0xFFFFFFFF bytes", withLength(0xFFFFFFFF)},
      {"cut short", std::vector<unsigned char>(good.begin(), good.begin() + 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zozure::testing::ScopedIEProxy set(c.record);
    zozure::testing::Process program({{ZOZURE_BINARY, "--json"}});
    ASSERT_TRUE(program.Started()) << program.Error();
    // Half the headless deadline: a pass that runs at all ends long before.
    std::optional<int> exit = program.Wait(std::chrono::seconds(150));
    ASSERT_TRUE(exit.has_value()) << "still running; printed so far: " << program.Out();
    EXPECT_EQ(*exit, 0) << program.Err();
    json report = json::parse(program.Out(), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << program.Out();
    const json* p = row(report, "proxy");
    ASSERT_NE(p, nullptr) << program.Out();
    EXPECT_EQ((*p)["status"], "ok");
    EXPECT_EQ((*p)["key"], "proxyUnreadable") << p->dump();
  }
}

}  // namespace
