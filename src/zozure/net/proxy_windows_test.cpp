// Proxy detection through WinHTTP, with the current user's settings written into the registry for
// each case: the mode, the row "proxy" and the route of each URL as the program sees them. The
// settings are the user's (every process of the prefix reads them), so these tests run one at a
// time (scripts/test-windows).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/env.h"
#include "testing/ie_proxy.h"
#include "testing/tls_server.h"
#include "testing/wait.h"
#include "zozure/catalogue/config.h"
#include "zozure/net/proxy.h"

namespace zozure {
namespace {

using testing::IEProxySettings;
using testing::kIEAutoConfigURL;
using testing::kIEAutoDetect;
using testing::kIEDirect;
using testing::kIEProxy;

// A PAC script: DIRECT for *.direct.example, one proxy for plain HTTP, another for the rest.
constexpr const char* kPACScript = R"js(function FindProxyForURL(url, host) {
  if (shExpMatch(host, "*.direct.example")) return "DIRECT";
  if (url.substring(0, 5) == "http:") return "PROXY web.pac.test:8080";
  return "PROXY tls.pac.test:3128";
}
)js";

// The PAC script on a loopback HTTP server.
class PACServer {
 public:
  PACServer()
      : server_([](const testing::HTTPRequest&, testing::HTTPConn& c) {
          c.Respond(200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, kPACScript);
        }) {}
  std::string URL() const { return server_.URL("/proxy.pac"); }
  // The URL as the row shows it: scheme, host and port.
  std::string Shown() const { return "http://127.0.0.1:" + std::to_string(server_.Port()); }
  // The URL with a name and a password in it that hold the list's separators.
  std::string WithCredentials() const {
    return "http://jdupont:Az;9x,@127.0.0.1:" + std::to_string(server_.Port()) + "/proxy.pac";
  }
  size_t Fetches() const { return server_.Requests().size(); }

 private:
  testing::HTTPServer server_;
};

// Each lookup's limit, as the catalogue gives it.
std::chrono::milliseconds lookupLimit() {
  auto cfg = DefaultConfig();
  return std::chrono::milliseconds(cfg ? cfg->Probes.TimeoutsMs.ProxyLookup : 0);
}

// A limit for lookups that answer, which only a hang reaches: wine's first run of a PAC script on a
// loaded machine can take longer than the catalogue's limit, and a lookup given up there would read
// as a direct route.
std::chrono::milliseconds answerLimit() {
  return testing::HangLimit;
}

// Stand for the PAC server's URL, that URL with credentials and the URL as shown, in the table below.
constexpr const char* kPAC = "{pac}";
constexpr const char* kPACWithCredentials = "{pac with credentials}";
constexpr const char* kPACShown = "{pac shown}";

std::string withPAC(std::string s, const PACServer& pac) {
  if (s == kPAC) return pac.URL();
  if (s == kPACWithCredentials) return pac.WithCredentials();
  if (s == kPACShown) return pac.Shown();
  return s;
}

// Each settings record as the program reads it: its mode, its row "proxy" and the route of each
// URL (none: direct).
TEST(WinHTTPProxy, SettingsFromTheRegistry) {
  struct Route {
    std::string url;
    std::optional<std::string> proxy;
  };
  struct Case {
    std::string name;
    IEProxySettings settings;
    std::string mode, server, key;
    std::vector<Route> routes;
  };
  const std::string manualList = "http=web.proxy.test:8080;https=tls.proxy.test:3128";
  const std::vector<Case> cases = {
      {"manual with a bypass list",
       {kIEDirect | kIEProxy, manualList, "<local>;*.corp.lan;10.*", ""},
       "manual",
       manualList,
       "proxyManual",
       {{"https://app.kelva.example/", "http://tls.proxy.test:3128"},
        {"http://app.kelva.example/", "http://web.proxy.test:8080"},
        {"https://corp.lan/", "http://tls.proxy.test:3128"},
        {"https://wiki.corp.lan/", std::nullopt},
        {"https://intranet/", std::nullopt},
        {"https://10.0.0.5/", std::nullopt}}},
      {"PAC script from a loopback server",
       {kIEDirect | kIEAutoConfigURL, "", "", kPAC},
       "pac",
       kPACShown,
       "proxyPac",
       {{"https://app.kelva.example/", "http://tls.pac.test:3128"},
        {"http://app.kelva.example/", "http://web.pac.test:8080"},
        {"https://cdn.direct.example/", std::nullopt}}},
      {"PAC script with a manual list: DIRECT falls back to the manual proxy",
       {kIEDirect | kIEProxy | kIEAutoConfigURL, "fallback.proxy.test:8080", "", kPAC},
       "pac",
       kPACShown,
       "proxyPac",
       {{"https://app.kelva.example/", "http://tls.pac.test:3128"},
        {"https://cdn.direct.example/", "http://fallback.proxy.test:8080"}}},
      {"PAC script and auto-detect",
       {kIEDirect | kIEAutoConfigURL | kIEAutoDetect, "", "", kPAC},
       "pac",
       kPACShown,
       "proxyPac",
       {{"https://app.kelva.example/", "http://tls.pac.test:3128"}, {"https://cdn.direct.example/", std::nullopt}}},
      {"PAC script that cannot be fetched",
       {kIEDirect | kIEAutoConfigURL, "", "", "http://127.0.0.1:9/proxy.pac"},
       "pac",
       "http://127.0.0.1:9",
       "proxyPac",
       {{"https://app.kelva.example/", std::nullopt}}},
      // Only loopback here, so discovery finds no WPAD server: the mode still reads "auto".
      {"auto-detect without a WPAD server",
       {kIEDirect | kIEAutoDetect, "", "", ""},
       "auto",
       "",
       "proxyAuto",
       {{"https://app.kelva.example/", std::nullopt}, {"http://app.kelva.example/", std::nullopt}}},
      {"auto-detect without a WPAD server, with a manual list",
       {kIEDirect | kIEProxy | kIEAutoDetect, "fallback.proxy.test:8080", "", ""},
       "auto",
       "",
       "proxyAuto",
       {{"https://app.kelva.example/", "http://fallback.proxy.test:8080"}}},
      {"direct", {kIEDirect, "", "", ""}, "none", "", "proxyNone", {{"https://app.kelva.example/", std::nullopt}}},
      // Credentials in the settings, holding the separators of a list: the chooser signs in with
      // them, the info and the row show none of them.
      {"manual list with credentials",
       {kIEDirect | kIEProxy, "https=jdupont:Az,9x@tls.proxy.test:3128;http=web.proxy.test:8080", "", ""},
       "manual",
       "https=tls.proxy.test:3128;http=web.proxy.test:8080",
       "proxyManual",
       {{"https://app.kelva.example/", "http://jdupont:Az,9x@tls.proxy.test:3128"},
        {"http://app.kelva.example/", "http://web.proxy.test:8080"}}},
      {"manual list whose password holds the list's separator",
       {kIEDirect | kIEProxy, "https=jdupont:Az;9x@tls.proxy.test:3128", "", ""},
       "manual",
       "https=?;tls.proxy.test:3128",
       "proxyManual",
       {}},
      {"PAC URL with credentials", {kIEDirect | kIEAutoConfigURL, "", "", kPACWithCredentials}, "pac", kPACShown,
       "proxyPac", {}},
  };
  PACServer pac;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IEProxySettings s = c.settings;
    s.AutoConfigURL = withPAC(s.AutoConfigURL, pac);
    testing::ScopedIEProxy set(s);
    SystemProxy sp = DetectProxy(answerLimit());
    const std::string server = withPAC(c.server, pac);
    EXPECT_EQ(sp.Info.Mode, c.mode);
    EXPECT_EQ(sp.Info.Server, server);
    Verdict row = describeProxy(sp.Info.Mode, sp.Info.Server);
    EXPECT_EQ(row.Status, "ok");
    EXPECT_EQ(row.Key, c.key);
    const Values values = server.empty() ? Values{} : Values{{"server", server}};
    EXPECT_EQ(row.Values, values);
    for (const char* secret : {"jdupont", "Az", "9x"}) {
      EXPECT_EQ(sp.Info.Server.find(secret), std::string::npos) << sp.Info.Server;
    }
    ASSERT_TRUE(sp.For);
    for (const Route& r : c.routes) {
      EXPECT_EQ(sp.For(r.url), r.proxy) << r.url;
      EXPECT_EQ(sp.For(r.url), r.proxy) << r.url << ", asked again";
    }
  }
}

// Settings that say "direct" are read settings: the environment's proxy is not used.
TEST(WinHTTPProxy, DirectSettingsIgnoreTheEnvironment) {
  testing::SetEnv("HTTPS_PROXY", "http://env.proxy.test:1");
  testing::ScopedIEProxy set({kIEDirect, "", "", ""});
  SystemProxy sp = DetectProxy(lookupLimit());
  testing::UnsetEnv("HTTPS_PROXY");
  EXPECT_EQ(sp.Info.Mode, "none");
  ASSERT_TRUE(sp.For);
  EXPECT_EQ(sp.For("https://app.kelva.example/"), std::nullopt);
}

// Records that do not hold together (WinHTTP's own reader would read past their end and end the
// process): the settings count as unreadable, requests go direct, the environment is not used.
TEST(WinHTTPProxy, DamagedRecordIsUnreadable) {
  const std::vector<unsigned char> good = testing::IEProxyRecord({kIEDirect | kIEProxy, "127.0.0.1:1", "<local>", ""}, 2);
  auto withLength = [&good](uint32_t v) {
    std::vector<unsigned char> r = good;
    for (size_t i = 0; i < 4; ++i) r[12 + i] = static_cast<unsigned char>(v >> (8 * i));  // the manual list's
    return r;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> record;
  };
  const Case cases[] = {
      {"cut short", std::vector<unsigned char>(good.begin(), good.begin() + 14)},
      {"manual list of 0x7FFFFFFF bytes", withLength(0x7FFFFFFF)},
      {"manual list of 0xFFFFFFFF bytes", withLength(0xFFFFFFFF)},
      {"manual list past the end", withLength(static_cast<uint32_t>(good.size()))},
  };
  testing::SetEnv("HTTPS_PROXY", "http://env.proxy.test:1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedIEProxy set(c.record);
    SystemProxy sp = DetectProxy(lookupLimit());
    EXPECT_EQ(sp.Info.Mode, "unreadable");
    EXPECT_EQ(describeProxy(sp).Key, "proxyUnreadable");
    ASSERT_TRUE(sp.For);
    EXPECT_EQ(sp.For("https://app.kelva.example/"), std::nullopt);
  }
  testing::UnsetEnv("HTTPS_PROXY");
  // The same record whole is read.
  testing::ScopedIEProxy set(good);
  SystemProxy sp = DetectProxy(lookupLimit());
  EXPECT_EQ(sp.Info.Mode, "manual");
  EXPECT_EQ(sp.Info.Server, "127.0.0.1:1");
}

// A pass asks for many hosts at once: every task gets the script's answer for its own URL.
TEST(WinHTTPProxy, PACAnswersManyTasksAtOnce) {
  PACServer pac;
  testing::ScopedIEProxy set({kIEDirect | kIEAutoConfigURL, "", "", pac.URL()});
  SystemProxy sp = DetectProxy(answerLimit());
  ASSERT_EQ(sp.Info.Mode, "pac");
  constexpr int kTasks = 16;
  std::vector<std::optional<std::string>> got(kTasks);
  {
    std::vector<std::jthread> tasks;
    for (int i = 0; i < kTasks; ++i)
      tasks.emplace_back([&, i] {
        std::string host =
            i % 4 == 0 ? "h" + std::to_string(i) + ".direct.example" : "h" + std::to_string(i) + ".kelva.example";
        got[i] = sp.For("https://" + host + "/");
      });
  }
  for (int i = 0; i < kTasks; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], i % 4 == 0 ? std::nullopt : std::optional<std::string>("http://tls.pac.test:3128"));
  }
}

// A PAC script that fails, on a loopback server: one that cannot be downloaded (404, 500, a redirect
// that never ends) and one that does not run (a syntax error, a throw). Every host goes on as for a
// failed lookup (direct here), and the row "proxy" says how the script failed.
TEST(WinHTTPProxy, ScriptThatFails) {
  const std::string pacType = "application/x-ns-proxy-autoconfig";
  testing::HTTPServer server([&](const testing::HTTPRequest& r, testing::HTTPConn& c) {
    if (r.Target == "/missing.pac") {
      c.Respond(404, {{"Content-Type", "text/html"}}, "<h1>Not Found</h1>");
    } else if (r.Target == "/broken-server.pac") {
      c.Respond(500, {{"Content-Type", "text/html"}}, "<h1>Internal Server Error</h1>");
    } else if (r.Target == "/loop.pac") {
      c.Respond(302, {{"Location", "/loop.pac"}}, "");
    } else if (r.Target == "/syntax.pac") {
      c.Respond(200, {{"Content-Type", pacType}}, "function FindProxyForURL(url, host) { return \"DIRECT\"; \n");
    } else if (r.Target == "/throws.pac") {
      c.Respond(200, {{"Content-Type", pacType}}, "function FindProxyForURL(url, host) { throw \"no\"; }\n");
    } else {
      c.Respond(404, {}, "");
    }
  });
  struct Case {
    std::string path, lookup;
  };
  const std::vector<Case> cases = {
      {"/missing.pac", "downloadFailed"}, {"/broken-server.pac", "downloadFailed"}, {"/loop.pac", "downloadFailed"},
      {"/syntax.pac", "scriptFailed"},    {"/throws.pac", "scriptFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string pacURL = server.URL(c.path);
    testing::ScopedIEProxy set({kIEDirect | kIEAutoConfigURL, "", "", pacURL});
    SystemProxy sp = DetectProxy(answerLimit());
    ASSERT_EQ(sp.Info.Mode, "pac");
    EXPECT_EQ(sp.For("https://app.kelva.example/"), std::nullopt);
    EXPECT_EQ(sp.For("http://app.kelva.example/"), std::nullopt);
    ASSERT_TRUE(sp.Unanswered);
    EXPECT_FALSE(sp.Unanswered());
    Verdict row = describeProxy(sp);
    EXPECT_EQ(row.Key, "proxyPac");
    EXPECT_EQ(row.Values, (Values{{"server", shownProxy(pacURL, ProxyText::URL)}, {"lookup", c.lookup}}));
  }
  // Discovery that finds no script (only loopback here) is how a network without a proxy answers:
  // no failure to tell.
  testing::ScopedIEProxy set({kIEDirect | kIEAutoDetect, "", "", ""});
  SystemProxy sp = DetectProxy(answerLimit());
  ASSERT_EQ(sp.Info.Mode, "auto");
  EXPECT_EQ(sp.For("https://app.kelva.example/"), std::nullopt);
  EXPECT_EQ(describeProxy(sp).Values, Values{});
}

// A PAC script whose FindProxyForURL never returns, and a PAC server that accepts the connection and
// never answers: every lookup gives up at its limit and counts as failed (the manual list, else
// direct), the chooser says that its script did not answer, and the script is not asked again in the
// pass. The stuck calls hold no later lookup past its own limit: a working script answers after the
// silent server; after a looping script wine's WinHTTP runs no script of that process any more (its
// PAC engine stays with the loop), so there the later lookup may only end at its limit.
TEST(WinHTTPProxy, ScriptThatNeverAnswers) {
  testing::HTTPServer looping([](const testing::HTTPRequest&, testing::HTTPConn& c) {
    c.Respond(200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}},
              "function FindProxyForURL(url, host) { while (true) {} return \"DIRECT\"; }\n");
  });
  testing::HTTPServer silent([](const testing::HTTPRequest&, testing::HTTPConn& c) { c.WaitClosed(); });
  PACServer working;
  const auto limit = std::chrono::milliseconds(1500);
  struct Case {
    std::string pacURL, shown, manual;
    bool workingAnswersAfter;
  };
  const std::string silentShown = "http://127.0.0.1:" + std::to_string(silent.Port());
  const std::string loopingShown = "http://127.0.0.1:" + std::to_string(looping.Port());
  // Each leaves a call stuck in WinHTTP for a while (the loop: for good).
  const std::vector<Case> cases = {
      {silent.URL("/proxy.pac"), silentShown, "", true},
      {looping.URL("/proxy.pac"), loopingShown, "", false},
      {looping.URL("/proxy.pac"), loopingShown, "fallback.proxy.test:8080", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pacURL + ", manual list '" + c.manual + "'");
    const std::optional<std::string> fallback =
        c.manual.empty() ? std::nullopt : std::optional<std::string>("http://fallback.proxy.test:8080");
    {
      const uint32_t flags = kIEDirect | kIEAutoConfigURL | (c.manual.empty() ? 0 : kIEProxy);
      testing::ScopedIEProxy set({flags, c.manual, "", c.pacURL});
      SystemProxy sp = DetectProxy(limit);
      ASSERT_EQ(sp.Info.Mode, "pac");
      ASSERT_TRUE(sp.Unanswered);
      EXPECT_FALSE(sp.Unanswered());
      const auto began = std::chrono::steady_clock::now();
      EXPECT_EQ(sp.For("https://app.kelva.example/"), fallback);
      EXPECT_GE(std::chrono::steady_clock::now() - began, limit);
      EXPECT_TRUE(sp.Unanswered());
      EXPECT_EQ(describeProxy(sp).Values, (Values{{"server", c.shown}, {"lookup", std::string("noAnswer")}}));
      EXPECT_EQ(sp.For("https://cloud.kelva.example/"), fallback);
      EXPECT_EQ(sp.For("http://app.kelva.example/"), fallback);
    }
    testing::ScopedIEProxy set({kIEDirect | kIEAutoConfigURL, "", "", working.URL()});
    SystemProxy sp = DetectProxy(limit);
    std::optional<std::string> got = sp.For("https://app.kelva.example/");
    if (c.workingAnswersAfter || !sp.Unanswered()) {
      EXPECT_EQ(got, "http://tls.pac.test:3128");
      EXPECT_FALSE(sp.Unanswered());
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace zozure
