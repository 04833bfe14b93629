// The Linux program behind a school's TLS-inspecting proxy that the desktop's settings name: GNOME's
// written with gsettings into a dconf store of the test's own (a private session bus from
// dbus-run-session, a temporary XDG_CONFIG_HOME), KDE's in a kioslaverc there. The proxy re-signs
// every site with an authority the computer does not trust, so a row that went through it says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/ca.h"
#include "testing/env.h"
#include "testing/process.h"
#include "testing/proxies.h"
#include "testing/tls_server.h"
#include "zozure/base/url.h"
#include "zozure/catalogue/config.h"
#include "zozure/net/proxy.h"

extern char** environ;

namespace {

using nlohmann::json;
namespace zt = zozure::testing;

const json* row(const json& report, const std::string& id) {
  if (!report.contains("results") || !report["results"].is_array()) return nullptr;
  for (const json& r : report["results"])
    if (r.value("id", "") == id) return &r;
  return nullptr;
}

// One desktop session of the test's own: a fresh configuration folder, the desktop's name, no
// proxy variable unless the case sets one.
struct Session {
  std::string desktop;                 // XDG_CURRENT_DESKTOP
  std::vector<std::string> gsettings;  // "KEY-PATH KEY VALUE" written with gsettings set first
  std::string kioslaverc;              // the user's kioslaverc, when not empty
  std::vector<std::string> env = {};   // more "NAME=VALUE"
};

// Runs `--json` in the session; the report, or null with the failure recorded.
json runPass(const Session& s) {
  const std::string dir = zt::MakeTempDir("kz-desktop-");
  EXPECT_FALSE(dir.empty());
  std::filesystem::create_directories(dir + "/config");
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  if (!s.kioslaverc.empty()) std::ofstream(dir + "/config/kioslaverc") << s.kioslaverc;

  static const std::set<std::string> dropped = {"HTTP_PROXY",        "http_proxy",
                                                "HTTPS_PROXY",       "https_proxy",
                                                "NO_PROXY",          "no_proxy",
                                                "ALL_PROXY",         "all_proxy",
                                                "GSETTINGS_BACKEND", "XDG_CURRENT_DESKTOP",
                                                "XDG_CONFIG_HOME",   "XDG_CONFIG_DIRS",
                                                "XDG_RUNTIME_DIR",   "DBUS_SESSION_BUS_ADDRESS"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    if (!dropped.contains(kv.substr(0, kv.find('=')))) env.push_back(kv);
  }
  env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
  env.push_back("XDG_CONFIG_DIRS=" + dir + "/system");
  env.push_back("XDG_RUNTIME_DIR=" + dir + "/run");
  if (!s.desktop.empty()) env.push_back("XDG_CURRENT_DESKTOP=" + s.desktop);
  for (const std::string& kv : s.env) env.push_back(kv);

  std::string script = "set -e\n";
  for (const std::string& g : s.gsettings) script += "gsettings set " + g + "\n";
  script += "exec \"$0\" --json\n";
  zt::Launch launch{{"dbus-run-session", "--", "sh", "-c", script, ZOZURE_BINARY}, env};
  // Far past a pass whose look-ups all wait their limit: only a hang reaches it.
  zt::Ran ran = zt::RunProgram(launch, std::chrono::seconds(200));
  EXPECT_EQ(ran.Exit, 0) << ran.Error << ran.Err;
  json report = json::parse(ran.Out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << ran.Out << ran.Err;
  std::filesystem::remove_all(dir);
  return report.is_discarded() ? json() : report;
}

// The desktop's proxy setting, as GNOME's or KDE's, manual or through a PAC script: the row names
// the mode and the desktop, and every service row went through the proxy; GNOME's "no proxy" and
// a desktop that keeps no proxy setting leave the variables in charge, as without a desktop.
TEST(ProgramDesktopProxy, SettingsOfTheDesktopInUse) {
  auto cfg = zozure::DefaultConfig();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  zt::TestCA forger({{"Fortinet"}, "Fortinet Root"}, {{"Fortinet"}, "Fortinet_CA_SSL"});
  zt::ProxyOptions po;
  std::set<std::string> names;
  for (const auto& h : cfg->Hosts) names.insert(h.Host());
  for (const std::string& url : {cfg->App.Origin, cfg->Control.URL, cfg->Probes.Websocket.URL})
    if (auto host = zozure::hostOfURL(url)) names.insert(*host);
  for (const std::string& n : names) po.Hosts[n] = "127.0.0.1";
  po.InterceptCA = &forger;
  po.InterceptAnswer = [](const zt::HTTPRequest&, zt::HTTPConn& c) {
    c.Respond(200, {{"Content-Type", "text/plain"}}, "ok");
  };
  zt::TestProxy proxy(po);
  const std::string port = std::to_string(proxy.Port());
  const std::string server = "127.0.0.1:" + port;
  zt::HTTPServer pacServer([&server](const zt::HTTPRequest&, zt::HTTPConn& c) {
    c.Respond(200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}},
              "function FindProxyForURL(url, host) {\n"
              "  if (isPlainHostName(host) || shExpMatch(host, '*.direct.example')) return 'DIRECT';\n"
              "  return 'PROXY " +
                  server + "; DIRECT';\n}\n");
  });
  const std::string pac = pacServer.URL("/proxy.pac");

  struct Case {
    std::string name;
    Session session;
    std::string key;
    std::optional<std::string> server, source;
    bool throughProxy;
  };
  const std::string kde = "[Proxy Settings]\n";
  const std::vector<Case> cases = {
      {"GNOME, manual",
       {"ubuntu:GNOME",
        {"org.gnome.system.proxy mode manual", "org.gnome.system.proxy.http host 127.0.0.1",
         "org.gnome.system.proxy.http port " + port,
         "org.gnome.system.proxy ignore-hosts \"['localhost', '*.corp.lan']\""},
        ""},
       "proxyManual",
       "http=" + server + ";https=" + server,
       "gnome",
       true},
      {"GNOME, auto with a PAC URL",
       {"GNOME", {"org.gnome.system.proxy mode auto", "org.gnome.system.proxy autoconfig-url " + pac}, ""},
       "proxyPac",
       zozure::shownProxy(pac, zozure::ProxyText::URL),
       "gnome",
       true},
      {"GNOME, none",
       {"GNOME", {"org.gnome.system.proxy mode none"}, ""},
       "proxyNone",
       std::nullopt,
       std::nullopt,
       false},
      {"GNOME, none, with the variables",
       {"GNOME",
        {"org.gnome.system.proxy mode none"},
        "",
        {"HTTPS_PROXY=http://" + server, "HTTP_PROXY=http://" + server}},
       "proxyManual",
       "http://" + server,
       std::nullopt,
       true},
      {"KDE, PAC script",
       {"KDE", {}, kde + "ProxyType=2\nProxy Config Script=" + pac + "\n"},
       "proxyPac",
       zozure::shownProxy(pac, zozure::ProxyText::URL),
       "kde",
       true},
      {"KDE, manual",
       {"KDE",
        {},
        kde + "ProxyType=1\nhttpProxy=http://127.0.0.1 " + port + "\nhttpsProxy=http://127.0.0.1 " + port + "\n"},
       "proxyManual",
       "http=http://" + server + ";https=http://" + server,
       "kde",
       true},
      // A GNOME store that names a PAC URL is not read on a KDE desktop, whose kioslaverc says nothing.
      {"KDE without a setting",
       {"KDE", {"org.gnome.system.proxy mode auto", "org.gnome.system.proxy autoconfig-url " + pac}, ""},
       "proxyNone",
       std::nullopt,
       std::nullopt,
       false},
  };
  std::vector<std::pair<std::string, std::string>> services = {{"app", *zozure::hostOfURL(cfg->App.Origin)}};
  for (const auto& h : cfg->Hosts) services.emplace_back(h.ID, h.Host());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = proxy.Requests().size();
    json report = runPass(c.session);
    const json* p = row(report, "proxy");
    ASSERT_NE(p, nullptr) << report.dump();
    EXPECT_EQ((*p)["status"], "ok");
    EXPECT_EQ((*p)["key"], c.key) << p->dump();
    const json values = p->value("values", json::object());
    EXPECT_EQ(values.contains("server") ? std::optional<std::string>(values["server"]) : std::nullopt, c.server);
    EXPECT_EQ(values.contains("source") ? std::optional<std::string>(values["source"]) : std::nullopt, c.source);
    EXPECT_FALSE(values.contains("lookup")) << p->dump();
    const size_t seen = proxy.Requests().size() - before;
    if (!c.throughProxy) {
      EXPECT_EQ(seen, 0u);
      continue;
    }
    EXPECT_GT(seen, 0u);
    for (const auto& [id, host] : services) {
      SCOPED_TRACE(id);
      const json* r = row(report, id);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ((*r)["status"], "intercepted") << r->dump();
      EXPECT_EQ((*r)["values"]["issuer"], "Fortinet Fortinet_CA_SSL");
    }
  }
  EXPECT_GE(pacServer.Requests().size(), 2u);
}

// A PAC server of the desktop's settings that accepts the connection and never answers: each
// look-up gives up at the catalogue's limit, the hosts go direct (here to names that do not
// resolve), the pass ends and the row says that the script did not answer.
TEST(ProgramDesktopProxy, PACServerThatNeverAnswers) {
  zt::HTTPServer silent([](const zt::HTTPRequest&, zt::HTTPConn& c) { c.WaitClosed(); });
  const std::string pac = silent.URL("/proxy.pac");
  struct Case {
    std::string name;
    Session session;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"GNOME",
       {"GNOME", {"org.gnome.system.proxy mode auto", "org.gnome.system.proxy autoconfig-url " + pac}, ""},
       "gnome"},
      {"KDE", {"KDE", {}, "[Proxy Settings]\nProxyType=2\nProxy Config Script=" + pac + "\n"}, "kde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json report = runPass(c.session);
    ASSERT_TRUE(report["results"].is_array()) << report.dump();
    EXPECT_EQ(report["results"].size(), 18u);
    const json* p = row(report, "proxy");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((*p)["key"], "proxyPac");
    EXPECT_EQ((*p)["values"], (json{{"server", zozure::shownProxy(pac, zozure::ProxyText::URL)}, {"source", c.source}, {"lookup", "noAnswer"}})) << p->dump();
    const json* app = row(report, "app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ((*app)["status"], "dns") << app->dump();
  }
  EXPECT_GE(silent.Requests().size(), 1u);
}

}  // namespace
