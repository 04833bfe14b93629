// Proxy detection from a KDE desktop's kioslaverc, written into a configuration folder of the
// test's own for each case: the mode, the row "proxy" and the route of each URL as a pass sees
// them, with the PAC script on a loopback server. (GNOME's store is met through the whole program:
// main_proxy_linux_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "testing/env.h"
#include "testing/tls_server.h"
#include "zozure/catalogue/config.h"
#include "zozure/net/proxy.h"

namespace zozure {
namespace {

// A KDE session whose kioslaverc says `text`, for the life of the object.
class KdeSession {
 public:
  explicit KdeSession(const std::string& text) : dir_(testing::MakeTempDir("kz-kde-")) {
    std::ofstream(dir_ + "/kioslaverc") << text;
    testing::SetEnv("XDG_CURRENT_DESKTOP", "KDE");
    testing::SetEnv("XDG_CONFIG_HOME", dir_);
    testing::SetEnv("XDG_CONFIG_DIRS", dir_ + "/none");
  }
  ~KdeSession() {
    testing::UnsetEnv("XDG_CURRENT_DESKTOP");
    testing::UnsetEnv("XDG_CONFIG_HOME");
    testing::UnsetEnv("XDG_CONFIG_DIRS");
    std::filesystem::remove_all(dir_);
  }
  KdeSession(const KdeSession&) = delete;
  KdeSession& operator=(const KdeSession&) = delete;

 private:
  std::string dir_;
};

constexpr const char* kPACScript = R"js(function FindProxyForURL(url, host) {
  if (shExpMatch(host, "*.direct.example")) return "DIRECT";
  if (url.substring(0, 5) == "http:") return "PROXY web.pac.test:8080";
  return "PROXY tls.pac.test:3128; DIRECT";
}
)js";

std::chrono::milliseconds lookupLimit() {
  auto cfg = DefaultConfig();
  return std::chrono::milliseconds(cfg ? cfg->Probes.TimeoutsMs.ProxyLookup : 0);
}

TEST(DesktopProxy, SettingsFromKioslaverc) {
  testing::HTTPServer pacServer([](const testing::HTTPRequest&, testing::HTTPConn& c) {
    c.Respond(200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, kPACScript);
  });
  testing::HTTPServer broken([](const testing::HTTPRequest&, testing::HTTPConn& c) {
    c.Respond(200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, "function FindProxyForURL(");
  });
  const std::string pac = pacServer.URL("/proxy.pac");
  struct Route {
    std::string url;
    std::optional<std::string> proxy;
  };
  struct Case {
    std::string name;
    std::string kioslaverc;
    std::string key;
    Values values;
    std::vector<Route> routes;
  };
  const std::string group = "[Proxy Settings]\n";
  const std::string manual = "http=http://web.proxy.test:8080;https=http://tls.proxy.test:3128";
  const std::vector<Case> cases = {
      {"manual with hosts to ignore",
       group + "ProxyType=1\nhttpProxy=http://web.proxy.test 8080\nhttpsProxy=http://tls.proxy.test 3128\n"
               "NoProxyFor=.corp.lan,10.0.0.0/8\n",
       "proxyManual",
       {{"server", manual}, {"source", std::string("kde")}},
       {{"https://app.kelva.example/", "http://tls.proxy.test:3128"},
        {"wss://live.kelva.example/", "http://tls.proxy.test:3128"},
        {"http://app.kelva.example/", "http://web.proxy.test:8080"},
        {"https://corp.lan/", std::nullopt},
        {"https://wiki.corp.lan/", std::nullopt},
        {"https://10.2.3.4/", std::nullopt}}},
      {"PAC script from a loopback server",
       group + "ProxyType=2\nProxy Config Script=" + pac + "\nNoProxyFor=intranet.lan\n",
       "proxyPac",
       {{"server", shownProxy(pac, ProxyText::URL)}, {"source", std::string("kde")}},
       {{"https://app.kelva.example/", "http://tls.pac.test:3128"},
        {"http://app.kelva.example/", "http://web.pac.test:8080"},
        {"https://cdn.direct.example/", std::nullopt},
        {"https://intranet.lan/", std::nullopt}}},
      {"PAC script that cannot be fetched",
       group + "ProxyType=2\nProxy Config Script=http://127.0.0.1:9/proxy.pac\n",
       "proxyPac",
       {{"server", std::string("http://127.0.0.1:9")},
        {"lookup", std::string("downloadFailed")},
        {"source", std::string("kde")}},
       {{"https://app.kelva.example/", std::nullopt}}},
      {"PAC script that does not compile",
       group + "ProxyType=2\nProxy Config Script=" + broken.URL("/proxy.pac") + "\n",
       "proxyPac",
       {{"server", shownProxy(broken.URL("/proxy.pac"), ProxyText::URL)},
        {"lookup", std::string("scriptFailed")},
        {"source", std::string("kde")}},
       {{"https://app.kelva.example/", std::nullopt}}},
      {"no proxy: the variables (none here)",
       group + "ProxyType=0\nhttpProxy=http://web.proxy.test 8080\n",
       "proxyNone",
       {},
       {{"https://app.kelva.example/", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KdeSession session(c.kioslaverc);
    SystemProxy sp = DetectProxy(lookupLimit());
    Verdict row = describeProxy(sp);
    EXPECT_EQ(row.Status, "ok");
    EXPECT_EQ(row.Key, c.key);
    ASSERT_TRUE(sp.For);
    for (const Route& r : c.routes) {
      EXPECT_EQ(sp.For(r.url), r.proxy) << r.url;
      EXPECT_EQ(sp.For(r.url), r.proxy) << r.url << ", asked again";
    }
    EXPECT_EQ(describeProxy(sp).Values, c.values);
  }
  // Fetched once per pass, however many hosts asked.
  EXPECT_EQ(pacServer.Requests().size(), 1u);
}

// A PAC server that accepts the connection and never answers: the look-up gives up at its limit,
// the host goes direct, the row says the script did not answer, and later hosts of the pass go on
// as for a failed look-up without asking again.
TEST(DesktopProxy, PACServerThatNeverAnswers) {
  // Released when the test ends, so that the abandoned download ends with it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  testing::HTTPServer silent([released](const testing::HTTPRequest&, testing::HTTPConn&) { released.wait(); });
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }
  } releaseAtEnd{release};
  KdeSession session("[Proxy Settings]\nProxyType=2\nProxy Config Script=" + silent.URL("/proxy.pac") + "\n");
  SystemProxy sp = DetectProxy(std::chrono::milliseconds(1000));
  ASSERT_EQ(sp.Info.Mode, "pac");
  ASSERT_TRUE(sp.Unanswered);
  EXPECT_FALSE(sp.Unanswered());
  EXPECT_EQ(sp.For("https://app.kelva.example/"), std::nullopt);
  EXPECT_TRUE(sp.Unanswered());
  EXPECT_EQ(describeProxy(sp).Values, (Values{{"server", shownProxy(silent.URL("/proxy.pac"), ProxyText::URL)},
                                              {"lookup", std::string("noAnswer")},
                                              {"source", std::string("kde")}}));
  EXPECT_EQ(sp.For("https://cloud.kelva.example/"), std::nullopt);
  EXPECT_LE(silent.Requests().size(), 1u);
}

}  // namespace
}  // namespace zozure
