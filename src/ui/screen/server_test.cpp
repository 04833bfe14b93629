#include "ui/screen/server.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ca.h"
#include "testing/fake_cloud.h"
#include "testing/process.h"
#include "testing/report_link.h"
#include "testing/screen_server.h"
#include "testing/wait.h"
#include "zozure/base/embedded.h"
#include "zozure/base/osinfo.h"
#include "zozure/catalogue/config.h"
#include "zozure/diagnosis/filtering.h"
#include "zozure/report/report.h"

namespace ui {
namespace {

using json = nlohmann::ordered_json;
using testing::RawExchange;
using testing::ScriptedPass;

constexpr const char* csp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'";

zozure::Config builtIn() {
  auto cfg = zozure::DefaultConfig();
  EXPECT_TRUE(cfg.has_value()) << (cfg ? "" : cfg.error().Message());
  return cfg ? *cfg : zozure::Config{};
}

// A server whose passes are scripted by `pass` (held until released unless the test says not).
std::unique_ptr<testing::Serving> scripted(ScriptedPass& pass, zozure::Config cfg = builtIn()) {
  return testing::Serve(std::move(cfg), [&](ServerOptions& s) { s.Pass = pass.Func(); });
}

std::string request(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                    const std::string& body = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Connection: close\r\n\r\n" + body;
  return r;
}

void expectThreeHeaders(const testing::RawAnswer& a) {
  EXPECT_EQ(a.Header("cache-control"), "no-store");
  EXPECT_EQ(a.Header("x-content-type-options"), "nosniff");
  EXPECT_EQ(a.Header("content-security-policy"), csp);
}

TEST(ServerTest, NewServerListensOnLoopbackUnderARandomToken) {
  auto cfg = builtIn();
  const auto made = std::chrono::steady_clock::now();
  auto a = NewServer(cfg, "v");
  auto b = NewServer(cfg, "v");
  ASSERT_TRUE(a.has_value() && b.has_value());
  std::regex shape(R"(http://127\.0\.0\.1:([0-9]+)/([0-9a-f]{32})/)");
  std::smatch ma, mb;
  std::string ua = (*a)->URL(), ub = (*b)->URL();
  ASSERT_TRUE(std::regex_match(ua, ma, shape)) << ua;
  ASSERT_TRUE(std::regex_match(ub, mb, shape)) << ub;
  EXPECT_NE(ma[1], mb[1]);
  EXPECT_NE(ma[2], mb[2]);
  // The page counts as having asked when the server was made.
  EXPECT_LE((*a)->IdleSince(), std::chrono::steady_clock::now() - made);
}

// Every Host but the listener's own address is refused on every path, the files included, before
// anything else happens: a refused run starts no pass.
TEST(ServerTest, HostGateRefusesEveryOtherHostOnEveryPath) {
  ScriptedPass pass;
  auto s = scripted(pass);
  ASSERT_TRUE(pass.WaitStarted(1));
  const std::string port = std::to_string(s->port);
  struct Case {
    const char* name;
    std::vector<std::string> hosts;  // Host lines sent
  };
  const Case cases[] = {
      {"localhost with the right port", {"Host: localhost:" + port}},
      {"another port", {"Host: 127.0.0.1:" + std::to_string(s->port == 65535 ? 1 : s->port + 1)}},
      {"no port", {"Host: 127.0.0.1"}},
      {"empty", {"Host: "}},
      {"a foreign name", {"Host: kelva.example"}},
      {"a foreign name with the port", {"Host: evil.example:" + port}},
      {"missing", {}},
      {"twice, both right", {"Host: " + s->host, "Host: " + s->host}},
      {"twice, one right", {"Host: " + s->host, "Host: localhost:" + port}},
  };
  struct Target {
    const char* method;
    std::string path;
    std::vector<std::string> extra;
  };
  const Target targets[] = {
      {"GET", s->prefix, {}},
      {"GET", s->prefix + "index.html", {}},
      {"GET", s->prefix + "app.js", {}},
      {"GET", s->prefix + "api/state", {}},
      {"POST", s->prefix + "api/run", {"X-Kelva-Zozure: 1"}},
      {"POST", s->prefix + "api/send", {"X-Kelva-Zozure: 1", "Content-Type: application/json"}},
      {"GET", "/", {}},
      {"GET", "/nothing", {}},
  };
  for (const auto& c : cases) {
    for (const auto& t : targets) {
      SCOPED_TRACE(std::string(c.name) + ": " + t.method + " " + t.path);
      std::vector<std::string> lines = c.hosts;
      lines.insert(lines.end(), t.extra.begin(), t.extra.end());
      // HTTP/1.0 so that a request without any Host line is still well formed.
      std::string req = request(t.method, t.path, lines, std::string(t.method) == "POST" ? "{}" : "");
      req.replace(req.find("HTTP/1.1"), 8, c.hosts.empty() ? "HTTP/1.0" : "HTTP/1.1");
      auto a = RawExchange(s->port, req);
      EXPECT_EQ(a.Status, 403);
      EXPECT_EQ(a.Body, "forbidden\n");
      EXPECT_EQ(a.Header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(a.Header("content-security-policy"), "");
    }
  }
  EXPECT_EQ(pass.Started(), 1);
  // The same requests with the right Host pass the gate.
  auto ok = RawExchange(s->port, request("GET", s->prefix + "api/state", {"Host: " + s->host}));
  EXPECT_EQ(ok.Status, 200);
  pass.Release();
}

TEST(ServerTest, PathsOutsideThePrefixOrUnknownUnderItAre404WithTheThreeHeaders) {
  ScriptedPass pass;
  auto s = scripted(pass);
  std::string token = s->prefix.substr(1, 32);
  const std::string paths[] = {
      "/",
      "/index.html",
      "/api/state",
      "/" + token,
      "/" + token + "x/",
      "/" + std::string(1, token[0] == '0' ? '1' : '0') + token.substr(1) + "/",
      s->prefix + "api/state/",
      s->prefix + "api/state/more",
      s->prefix + "api/run/x",
      s->prefix + "API/state",
      s->prefix + "nothing.js",
      s->prefix + "web/index.html",
      s->prefix + "network-checks.json",
      s->prefix + "index.html/",
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    auto a = RawExchange(s->port, request("GET", p, {"Host: " + s->host}));
    EXPECT_EQ(a.Status, 404);
    EXPECT_EQ(a.Body, "not found\n");
    EXPECT_EQ(a.Header("content-type"), "text/plain; charset=utf-8");
    expectThreeHeaders(a);
  }
  pass.Release();
}

TEST(ServerTest, PrefixAloneServesIndexWithTheThreeHeadersAndAPolicyWithoutInlineScript) {
  ScriptedPass pass;
  auto s = scripted(pass);
  std::string index;
  for (const auto& f : zozure::embedded::web_data())
    if (f.name == "index.html") index = f.bytes;
  ASSERT_FALSE(index.empty());

  auto a = RawExchange(s->port, request("GET", s->prefix, {"Host: " + s->host}));
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, index);
  EXPECT_EQ(a.Header("content-type"), "text/html; charset=utf-8");
  expectThreeHeaders(a);
  // Scripts fall back to default-src, which allows only the page's own files.
  std::string policy = a.Header("content-security-policy");
  EXPECT_EQ(policy.find("script-src"), std::string::npos);
  EXPECT_EQ(policy.rfind("default-src 'self';", 0), 0u);

  auto head = RawExchange(s->port, request("HEAD", s->prefix, {"Host: " + s->host}));
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Body, "");
  pass.Release();
}

// Each of the page's files that the build embeds (the documents, modules, style sheets and images
// of web/) is served under its own name with the type of its extension.
TEST(ServerTest, PageFilesAreServedWithTheTypeOfTheirExtension) {
  ScriptedPass pass;
  auto s = scripted(pass);
  const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
  };
  std::set<std::string> embedded;
  for (const auto& f : zozure::embedded::web_data()) {
    std::string name(f.name);
    embedded.insert(name);
    SCOPED_TRACE(name);
    auto type = types.find(name.substr(std::min(name.rfind('.'), name.size())));
    ASSERT_NE(type, types.end()) << "a file of web/ that the page does not use is built in";
    auto a = RawExchange(s->port, request("GET", s->prefix + name, {"Host: " + s->host}));
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.Body, std::string(f.bytes));
    EXPECT_EQ(a.Header("content-type"), type->second);
    expectThreeHeaders(a);
  }
  for (const char* name : {"index.html", "app.js", "i18n.js", "style.css", "logo.svg"})
    EXPECT_EQ(embedded.count(name), 1u) << name;
  auto post = RawExchange(s->port, request("POST", s->prefix + "index.html", {"Host: " + s->host}));
  EXPECT_EQ(post.Status, 405);
  expectThreeHeaders(post);
  pass.Release();
}

// The commands want exactly POST and X-Kelva-Zozure "1"; anything else is refused and does nothing.
TEST(ServerTest, CommandsRefuseOtherMethodsAndAMissingOrWrongHeader) {
  ScriptedPass pass;
  pass.Hold = false;
  auto s = scripted(pass);
  ASSERT_TRUE(s->WaitDone().is_object());
  struct Case {
    const char* method;
    const char* path;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {"GET", "api/run", {"X-Kelva-Zozure: 1"}},
      {"GET", "api/send", {"X-Kelva-Zozure: 1"}},
      {"PUT", "api/run", {"X-Kelva-Zozure: 1"}},
      {"HEAD", "api/send", {"X-Kelva-Zozure: 1"}},
      {"POST", "api/run", {}},
      {"POST", "api/send", {}},
      {"POST", "api/run", {"X-Kelva-Zozure: 0"}},
      {"POST", "api/send", {"X-Kelva-Zozure: 0"}},
      {"POST", "api/run", {"X-Kelva-Zozure: true"}},
      {"POST", "api/run", {"X-Kelva-Zozure: 1", "X-Kelva-Zozure: 1"}},
      {"post", "api/run", {"X-Kelva-Zozure: 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + (c.headers.empty() ? "" : c.headers[0]));
    std::vector<std::string> lines = {"Host: " + s->host};
    lines.insert(lines.end(), c.headers.begin(), c.headers.end());
    auto a = RawExchange(s->port, request(c.method, s->prefix + c.path, lines, "{}"));
    if (std::string(c.method) == "post") {
      EXPECT_NE(a.Status, 204);  // httplib refuses unknown methods itself
      continue;
    }
    EXPECT_EQ(a.Status, 403);
    if (std::string(c.method) != "HEAD") {
      EXPECT_EQ(a.Body, "forbidden\n");
    }
    expectThreeHeaders(a);
  }
  EXPECT_EQ(pass.Started(), 1);
  auto state = s->State();
  EXPECT_EQ(state["running"], false);
}

TEST(ServerTest, FirstStateIsARunningPassWithNoRowsAndSixKeys) {
  ScriptedPass pass;
  auto s = scripted(pass, builtIn());
  auto res = s->Client().Get(s->prefix + "api/state");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  auto j = json::parse(res->body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << res->body;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"running", "rows", "done", "version", "system", "total"}));
  EXPECT_EQ(j["running"], true);
  EXPECT_EQ(j["rows"], json::array());
  EXPECT_TRUE(j["done"].is_null());
  EXPECT_EQ(j["version"], "1.0.0+test");
  EXPECT_EQ(j["system"], zozure::OSLabel());
  // The built-in catalogue has nine hosts.
  EXPECT_EQ(j["total"], 17);
  pass.Release();
}

TEST(ServerTest, TotalIsTheNumberOfHostsPlusEight) {
  for (size_t hosts : {0u, 1u, 3u}) {
    SCOPED_TRACE(hosts);
    zozure::Config cfg;
    for (size_t i = 0; i < hosts; ++i) {
      zozure::HostDef h;
      h.ID = "h" + std::to_string(i);
      cfg.Hosts.push_back(h);
    }
    ScriptedPass pass;
    auto s = scripted(pass, cfg);
    EXPECT_EQ(s->State()["total"], static_cast<int>(hosts) + 8);
    pass.Release();
  }
}

// Rows reach the state as the pass records them; a new pass empties them and clears the Done view.
TEST(ServerTest, LiveRowsThenDoneThenANewPassStartsEmpty) {
  ScriptedPass pass;
  pass.OnStart = [](const auto& emit) {
    emit(testing::Row("webgl", "device", "unsupported", "webglSkipped"));
    emit(testing::Row("proxy", "device", "ok", "proxyNone", {}, 3));
  };
  pass.Result.Results = {testing::Row("cloud", "kelva", "ok", "reached", {{"host", "cloud.kelva.example"}}, 12)};
  pass.Result.Control = true;
  auto s = scripted(pass);
  ASSERT_TRUE(pass.WaitStarted(1));
  json state;
  ASSERT_TRUE(zozure::testing::WaitUntil([&] {
    state = s->State();
    return state.is_object() && state["rows"].size() >= 2;
  })) << "the live rows did not reach the state: " << state.dump();
  EXPECT_EQ(state["running"], true);
  EXPECT_EQ(state["rows"], json::parse(R"([{"id":"webgl","group":"device","status":"unsupported","key":"webglSkipped"},
                                          {"id":"proxy","group":"device","status":"ok","key":"proxyNone","ms":3}])"));
  pass.Release();
  auto done = s->WaitDone();
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(done["results"][0]["id"], "cloud");
  EXPECT_EQ(done["cloudUp"], true);
  EXPECT_EQ(s->State()["rows"].size(), 2u);  // the rows stay as the pass recorded them

  // A second pass (released at once) records its rows afresh.
  auto res = s->Client().Post(s->prefix + "api/run", httplib::Headers{{"X-Kelva-Zozure", "1"}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  ASSERT_TRUE(pass.WaitStarted(2));
  ASSERT_TRUE(s->WaitDone().is_object());
  EXPECT_EQ(s->State()["rows"].size(), 2u);
}

// A pass still running at its deadline (here a short one, and a pass that waits for ever) is shown
// at the deadline as the headless run reports it: the rows recorded so far, every other check as a
// time-out. The measurement is cancelled, and the next pass is shown as it ends.
TEST(ServerTest, APassStillRunningAtItsDeadlineIsShownWithItsChecksTimedOut) {
  ScriptedPass pass;
  pass.OnStart = [](const auto& emit) { emit(testing::Row("webgl", "device", "unsupported", "webglSkipped")); };
  pass.Result.Results = {testing::Row("cloud", "kelva", "ok", "reached", {{"host", "cloud.kelva.example"}}, 12)};
  auto s = testing::Serve(builtIn(), [&](ServerOptions& srv) {
    srv.Pass = pass.Func();
    srv.PassDeadline = std::chrono::milliseconds(1500);
  });
  ASSERT_TRUE(pass.WaitStarted(1));
  auto done = s->WaitDone(std::chrono::seconds(120));
  ASSERT_TRUE(done.is_object()) << "the pass was not shown at its deadline";
  std::map<std::string, json> byId;
  for (const auto& r : done["results"]) byId[r["id"].get<std::string>()] = r;
  EXPECT_EQ(byId["webgl"]["status"], "unsupported");
  EXPECT_EQ(byId["webgl"]["key"], "webglSkipped");
  EXPECT_EQ(byId["app"]["status"], "timeout") << byId["app"].dump();
  EXPECT_EQ(byId["cloud"]["status"], "timeout") << byId["cloud"].dump();
  EXPECT_EQ(byId["clock"]["key"], "clockUnknown");
  EXPECT_TRUE(byId.contains("proxy"));

  // The held measurement was cancelled; a pass that ends in time is shown as it ended.
  pass.Release();
  auto res = s->Client().Post(s->prefix + "api/run", httplib::Headers{{"X-Kelva-Zozure", "1"}}, "", "text/plain");
  ASSERT_TRUE(res);
  ASSERT_TRUE(pass.WaitStarted(2));
  done = s->WaitDone(std::chrono::seconds(120));
  ASSERT_TRUE(done.is_object());
  ASSERT_EQ(done["results"].size(), 1u);
  EXPECT_EQ(done["results"][0]["id"], "cloud");
  EXPECT_EQ(done["results"][0]["status"], "ok");
  for (int i = 0; i < 6000 && pass.Cancelled() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pass.Cancelled(), 1) << "the held measurement was not cancelled";
}

// A run call during a pass answers 204 and neither restarts nor duplicates the pass.
TEST(ServerTest, RunDuringAPassChangesNothing) {
  ScriptedPass pass;
  pass.OnStart = [](const auto& emit) { emit(testing::Row("proxy", "device", "ok", "proxyNone")); };
  auto s = scripted(pass);
  ASSERT_TRUE(pass.WaitStarted(1));
  for (int i = 0; i < 3; ++i) {
    auto res = s->Client().Post(s->prefix + "api/run", httplib::Headers{{"X-Kelva-Zozure", "1"}}, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
  }
  s->server->StartRun();
  // The pass counts as started before it emits its row: the row is awaited in the state.
  json state;
  ASSERT_TRUE(zozure::testing::WaitUntil([&] {
    state = s->State();
    return state.is_object() && state["rows"].size() >= 1;
  })) << "the pass's row did not reach the state: " << state.dump();
  EXPECT_EQ(state["running"], true);
  EXPECT_EQ(state["rows"].size(), 1u);
  EXPECT_EQ(pass.Started(), 1);
  pass.Release();
  ASSERT_TRUE(s->WaitDone().is_object());
  EXPECT_EQ(pass.Started(), 1);
  EXPECT_EQ(pass.MaxActive(), 1);
}

// Only state calls move the idle clock (the test's own, moved by hand).
TEST(ServerTest, IdleSinceCountsFromTheLastStateCall) {
  ScriptedPass pass;
  std::atomic<int64_t> movedMs{0};
  const auto start = std::chrono::steady_clock::now();
  auto s = testing::Serve(builtIn(), [&](ServerOptions& srv) {
    srv.Pass = pass.Func();
    srv.IdleClock = [&] { return start + std::chrono::milliseconds(movedMs.load()); };
  });
  EXPECT_EQ(s->server->IdleSince(), std::chrono::milliseconds(0));
  movedMs = 300;
  EXPECT_EQ(s->server->IdleSince(), std::chrono::milliseconds(300));
  (void)s->Client().Get(s->prefix + "index.html");
  (void)s->Client().Post(s->prefix + "api/run", httplib::Headers{{"X-Kelva-Zozure", "1"}}, "", "text/plain");
  EXPECT_EQ(s->server->IdleSince(), std::chrono::milliseconds(300));
  (void)s->State();
  EXPECT_EQ(s->server->IdleSince(), std::chrono::milliseconds(0));
  movedMs = 1000;
  EXPECT_EQ(s->server->IdleSince(), std::chrono::milliseconds(700));
  pass.Release();
}

// Close during a pass cancels it and stops the listener: later calls cannot connect, and Serve
// returns.
TEST(ServerTest, CloseDuringAPassCancelsItAndRefusesLaterConnections) {
  ScriptedPass pass;
  auto s = scripted(pass);
  ASSERT_TRUE(pass.WaitStarted(1));
  ASSERT_TRUE(s->State().is_object());
  s->server->Close();
  s->thread.join();  // Serve has returned
  s->server->StartRun();  // a closed server starts no pass
  auto res = s->Client().Get(s->prefix + "api/state");
  EXPECT_FALSE(res);
  EXPECT_EQ(RawExchange(s->port, request("GET", s->prefix, {"Host: " + s->host})).Status, 0);
  s->server.reset();  // waits for the cancelled pass to end
  EXPECT_EQ(pass.Cancelled(), 1);
  EXPECT_EQ(pass.Started(), 1);
}

// Close before Serve has started its accept loop still closes the listener, and Serve returns.
TEST(ServerTest, CloseBeforeServeStillClosesTheListener) {
  auto cfg = builtIn();
  ServerOptions options;
  options.Demo = true;
  auto made = NewServer(cfg, "v", std::move(options));
  ASSERT_TRUE(made.has_value());
  auto& srv = **made;
  srv.Close();
  auto served = srv.Serve();
  EXPECT_FALSE(served.has_value());
  std::string url = srv.URL();
  int port = std::stoi(url.substr(url.rfind(':') + 1));
  EXPECT_EQ(RawExchange(port, "GET / HTTP/1.0\r\n\r\n").Status, 0);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

json sendBody(const std::string& email, const std::string& message, const std::string& locale = "fr") {
  json j = json::object();
  j["email"] = email;
  j["message"] = message;
  j["locale"] = locale;
  return j;
}

struct SendAnswer {
  int status = 0;
  std::string body;
  std::string type;
};

// The answer to a refused send: the refusal's code, which the page says in its own words.
std::string refused(const std::string& code) { return R"({"error":")" + code + R"("})"; }

SendAnswer send(const testing::Serving& s, const std::string& body) {
  auto res = s.Client().Post(s.prefix + "api/send", httplib::Headers{{"X-Kelva-Zozure", "1"}}, body, "application/json");
  if (!res) return {};
  return {res->status, res->body, res->get_header_value("Content-Type")};
}

// The demo's Done view as the page gets it: detected with five kinds in row order, the chip counts,
// the cloud up, a QR code that reads back as qrUrl and a report link that carries the whole report.
TEST(ServerDemoTest, DoneViewOfTheDemo) {
  struct Case {
    bool cloudDown;
    std::vector<std::string> kinds;
    std::map<std::string, int> chips;
    bool cloudUp;
  };
  const Case cases[] = {
      {false,
       {"assets", "auth", "board", "site", "websocket"},
       {{"ok", 10}, {"blocked", 2}, {"intercepted", 1}, {"timeout", 1}, {"dns", 1}},
       true},
      {true,
       {"cloud", "assets", "auth", "board", "site", "websocket"},
       {{"ok", 9}, {"blocked", 2}, {"intercepted", 1}, {"timeout", 2}, {"dns", 1}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cloudDown ? "cloud down" : "cloud up");
    auto s = testing::Serve(builtIn(), [&](ServerOptions& srv) {
      srv.Demo = true;
      if (c.cloudDown) srv.DemoCloudDown = true;
    });
    auto first = s->State();
    EXPECT_EQ(first["running"], true);
    EXPECT_EQ(first["rows"], json::array());  // no live rows in demo mode
    auto done = s->WaitDone();
    ASSERT_TRUE(done.is_object());
    EXPECT_EQ(s->State()["rows"], json::array());
    EXPECT_EQ(done["state"], "detected");
    std::vector<std::string> kinds;
    for (const auto& [k, v] : done["kinds"].items()) kinds.push_back(k);
    EXPECT_EQ(kinds, c.kinds);
    std::map<std::string, int> chips;
    for (const auto& r : done["results"]) ++chips[r["status"].get<std::string>()];
    EXPECT_EQ(chips, c.chips);
    EXPECT_EQ(done["cloudUp"], c.cloudUp);
    EXPECT_EQ(done["filter"]["id"], "fortinet");
    EXPECT_EQ(done["intercepted"], true);
    EXPECT_EQ(done["evidence"].size(), 3u);
    EXPECT_EQ(done["chain"].size(), 3u);
    EXPECT_EQ(done["control"], true);
    EXPECT_EQ(done["proxy"], json::parse(R"({"mode":""})"));

    std::string qrUrl = done["qrUrl"];
    EXPECT_EQ(qrUrl.rfind(zozure::ReportLinkPrefix(), 0), 0u);
#ifndef _WIN32  // the QR code is read back with rsvg-convert and zbarimg through /bin/sh
    EXPECT_EQ(testing::ReadQR(done["qrSvg"]), qrUrl);
#endif
    auto report = zozure::testing::DecodeReportLink(done["reportUrl"].get<std::string>());
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ((*report)["at"], done["at"]);
    EXPECT_EQ((*report)["version"], "1.0.0+test");
    EXPECT_EQ((*report)["browser"], "KelvaZozure, " + zozure::OSLabel());
    ASSERT_EQ((*report)["results"].size(), 15u);
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ((*report)["results"][i]["id"], done["results"][i]["id"]);
    EXPECT_EQ((*report)["filtering"]["state"], "detected");
    EXPECT_EQ((*report)["filtering"]["kinds"].size(), c.kinds.size());
  }
}

// During a pass a send's body is judged first, then the missing report, before its fields: a pass
// the test holds open, so that the sends surely come before its end.
TEST(SendDuringAPass, BodyFirstThenTheMissingReport) {
  ScriptedPass pass;
  auto s = scripted(pass);
  ASSERT_TRUE(pass.WaitStarted(1));
  EXPECT_EQ(send(*s, "not json").status, 400);
  EXPECT_EQ(send(*s, "not json").body, refused("badRequest"));
  auto early = send(*s, sendBody("not an address", "short").dump());
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.body, refused("noReport"));
  EXPECT_EQ(early.type, "application/json");
  pass.Release();
}

// The send checks in their order, in demo mode with the cloud up.
TEST(ServerDemoTest, SendChecksInOrder) {
  zozure::testing::TestCA ca;
  zozure::testing::FakeCloud cloud(ca);
  auto s = testing::Serve(builtIn(), [&](ServerOptions& srv) {
    srv.Demo = true;
    srv.Clients =
        ScreenClients{nullptr, zozure::TicketClient{cloud.Origin() + "/api", 20000, ca.Roots(), std::nullopt}};
  });
  const std::string ten(10, 'm');
  ASSERT_TRUE(s->WaitDone().is_object());

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"empty body", "", 400, refused("badRequest")},
      {"not JSON", "email=a@b", 400, refused("badRequest")},
      {"an array", "[]", 400, refused("badRequest")},
      {"a text", R"("x")", 400, refused("badRequest")},
      {"null", "null", 400, refused("badRequest")},
      {"an object cut short", R"({"email":"someone@school.example")", 400, refused("badRequest")},
      {"a number as the e-mail", R"({"email":5,"message":"a message long enough"})", 400, refused("badRequest")},
      {"no e-mail", R"({"message":"a message long enough"})", 400, refused("invalidEmail")},
      {"a bad e-mail", sendBody("someone at school", ten).dump(), 400, refused("invalidEmail")},
      {"the e-mail is checked before the message", sendBody("nobody", "").dump(), 400, refused("invalidEmail")},
      {"no message", R"({"email":"someone@school.example"})", 400, refused("badMessage")},
      {"9 bytes", sendBody("someone@school.example", std::string(9, 'm')).dump(), 400, refused("badMessage")},
      {"9 bytes inside blanks", sendBody("someone@school.example", " \n\t" + std::string(9, 'm') + " \r\n").dump(), 400,
       refused("badMessage")},
      {"10 bytes", sendBody("someone@school.example", ten).dump(), 200, R"({"publicId":"kvl-demo"})"},
      {"10 bytes inside blanks", sendBody("someone@school.example", "   " + ten + "\n\n").dump(), 200,
       R"({"publicId":"kvl-demo"})"},
      {"20000 bytes", sendBody("someone@school.example", std::string(20000, 'm')).dump(), 200,
       R"({"publicId":"kvl-demo"})"},
      {"20001 bytes", sendBody("someone@school.example", std::string(20001, 'm')).dump(), 400, refused("badMessage")},
      {"20000 bytes inside blanks", sendBody("someone@school.example", "  " + std::string(20000, 'm') + "  ").dump(), 200,
       R"({"publicId":"kvl-demo"})"},
      {"other keys and trailing bytes", R"({"x":[1,{"email":5}],"email":"someone@school.example","message":")" + ten +
                                            R"(","locale":"EN"} trailing)",
       200, R"({"publicId":"kvl-demo"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = send(*s, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(a.type, "application/json");
  }
  // The demo creates no ticket.
  EXPECT_EQ(cloud.ChallengeRequests(), 0);
  EXPECT_TRUE(cloud.Tickets().empty());
  EXPECT_TRUE(cloud.Reports().empty());
}

// A body is read through 131072 bytes: an object that ends within them is taken whatever follows;
// one that does not is a bad request.
TEST(ServerDemoTest, SendBodyLimit) {
  auto s = testing::Serve(builtIn(), [](ServerOptions& srv) { srv.Demo = true; });
  ASSERT_TRUE(s->WaitDone().is_object());
  const std::string head = R"({"email":"someone@school.example","message":")";
  const std::string tail = R"("})";
  auto withMessage = [&](size_t total) {
    // A message of the length that makes the body exactly `total` bytes (more than 20000: the
    // body check comes first, so a body that fits reads as a bad message).
    return head + std::string(total - head.size() - tail.size(), 'm') + tail;
  };
  EXPECT_EQ(send(*s, withMessage(131072)).body, refused("badMessage"));
  EXPECT_EQ(send(*s, withMessage(131073)).body, refused("badRequest"));
  EXPECT_EQ(send(*s, withMessage(400000)).body, refused("badRequest"));
  std::string fits = sendBody("someone@school.example", "a fine message").dump();
  EXPECT_EQ(send(*s, fits + std::string(131072 - fits.size(), ' ')).status, 200);
  EXPECT_EQ(send(*s, fits + std::string(300000, ' ')).status, 200);
}

TEST(ServerDemoTest, SendWithTheCloudDownIsAlwaysRefused) {
  auto s = testing::Serve(builtIn(), [](ServerOptions& srv) {
    srv.Demo = true;
    srv.DemoCloudDown = true;
  });
  ASSERT_TRUE(s->WaitDone().is_object());
  for (const auto& body : {sendBody("someone@school.example", "a fine message").dump(),
                           sendBody("nobody", "").dump()}) {
    auto a = send(*s, body);
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.body, refused("noReport"));
  }
}

// The cloud-down switch alone changes nothing: without demo mode the pass is measured.
TEST(ServerDemoTest, CloudDownAloneIsNotADemo) {
  ScriptedPass pass;
  pass.Hold = false;
  pass.Result.Results = {testing::Row("cloud", "kelva", "ok", "reached")};
  pass.Result.Control = true;
  auto s = testing::Serve(builtIn(), [&](ServerOptions& srv) {
    srv.Pass = pass.Func();
    srv.DemoCloudDown = true;
    srv.Clients = ScreenClients{nullptr, zozure::TicketClient{}};
  });
  auto done = s->WaitDone();
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(pass.Started(), 1);
  EXPECT_EQ(done["results"].size(), 1u);
  EXPECT_EQ(done["cloudUp"], true);
}

// Outside demo mode a send creates a ticket with the trimmed message, the e-mail as received and
// the locale rule, answers its public id, then sends the report as a manual one. The finished pass
// (filtering detected) was sent automatically.
class ServerSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pass.Hold = false;
    pass.Result.Results = {testing::Row("cloud", "kelva", "ok", "reached", {{"host", "cloud.kelva.example"}}, 30),
                           testing::Row("assets", "kelva", "blocked", "blocked", {{"host", "assets.kelva.example"}}, 12)};
    pass.Result.Control = true;
    pass.Result.Filtering = zozure::Classify(pass.Result.Results, true);
    cloud = std::make_unique<zozure::testing::FakeCloud>(ca);
    cloud->SetDifficulty(4);
    s = testing::Serve(builtIn(), [&](ServerOptions& srv) {
      srv.Pass = pass.Func();
      auto sender = std::make_unique<zozure::Sender>();
      sender->URL = cloud->Origin() + "/api/network-reports";
      sender->Roots = ca.Roots();
      srv.Clients = ScreenClients{std::move(sender),
                                  zozure::TicketClient{cloud->Origin() + "/api", 20000, ca.Roots(), std::nullopt}};
    });
    ASSERT_TRUE(s->WaitDone().is_object());
  }

  // Waits for the fake cloud to have received `n` reports.
  std::vector<zozure::testing::Received> reports(size_t n) {
    EXPECT_TRUE(zozure::testing::WaitUntil([&] { return cloud->Reports().size() >= n; }))
        << "awaited " << n << " reports, the cloud has " << cloud->Reports().size();
    return cloud->Reports();
  }

  zozure::testing::TestCA ca;
  std::unique_ptr<zozure::testing::FakeCloud> cloud;
  ScriptedPass pass;
  std::unique_ptr<testing::Serving> s;
};

TEST_F(ServerSendTest, LocaleRuleAndTicketContents) {
  auto autoSent = reports(1);
  ASSERT_EQ(autoSent.size(), 1u);
  EXPECT_EQ(json::parse(autoSent[0].Body)["trigger"], "auto");

  struct Case {
    const char* locale;
    const char* sent;
  };
  const Case cases[] = {{"en", "en"}, {"fr", "fr"}, {"EN", "fr"}, {"de", "fr"}, {"", "fr"}, {" en", "fr"}};
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    auto a = send(*s, sendBody("Someone@School.example", "  a message for support\n", c.locale).dump());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"publicId":"KZ-4711"})");
    auto tickets = cloud->Tickets();
    ASSERT_EQ(tickets.size(), ++n);
    auto t = json::parse(tickets.back().Body);
    EXPECT_EQ(t["context"]["locale"], c.sent);
    EXPECT_EQ(t["message"], "a message for support");
    EXPECT_EQ(t["email"], "Someone@School.example");
    EXPECT_EQ(t["context"]["networkCheck"]["results"].size(), 2u);
  }
  // One manual report per ticket, after the automatic one.
  auto all = reports(1 + n);
  ASSERT_EQ(all.size(), 1 + n);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(json::parse(all[i].Body)["trigger"], "manual");
}

TEST_F(ServerSendTest, AFailedTicketIs502AndSendsNothing) {
  (void)reports(1);
  cloud->SetTicketReply({500, {}, R"({"error":"down"})"});
  auto a = send(*s, sendBody("someone@school.example", "a message for support").dump());
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, refused("ticketNotCreated"));
  // The server gone, every send it started has ended.
  s.reset();
  EXPECT_EQ(cloud->Reports().size(), 1u);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// The program started as `kelva-zozure ARGS...`; killed when it goes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) : process_(launch(args)) {}
  // What the program printed within `limit`, up to its first line end (included) or its end.
  std::string FirstLine(std::chrono::milliseconds limit) {
    auto hasLine = [](const std::string& out) { return out.find('\n') != std::string::npos; };
    (void)process_.WaitOut(hasLine, limit);
    std::string out = process_.Out();
    size_t end = out.find('\n');
    first_ = end == std::string::npos ? out.size() : end + 1;
    return out.substr(0, first_);
  }
  // Ends it and returns whatever else it printed until then.
  std::string Rest() {
    process_.Kill();
    (void)process_.Wait(zozure::testing::HangLimit);
    return process_.Out().substr(first_);
  }

 private:
  static zozure::testing::Launch launch(const std::vector<std::string>& args) {
    zozure::testing::Launch l{{ZOZURE_BINARY}};
    l.Args.insert(l.Args.end(), args.begin(), args.end());
    return l;
  }
  zozure::testing::Process process_;
  size_t first_ = 0;
};

// `kelva-zozure --serve --demo` prints one address; a client gets the page there, and the state turns
// to the finished demo pass.
TEST(ServeProgramTest, ServeDemoPrintsOneURLThatServesThePageAndTheState) {
  Program prog({"--serve", "--demo"});
  std::string line = prog.FirstLine(zozure::testing::HangLimit);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/\n)"))) << line;
  std::string url = line.substr(0, line.size() - 1);

  std::string index;
  for (const auto& f : zozure::embedded::web_data())
    if (f.name == "index.html") index = f.bytes;
  EXPECT_EQ(testing::GetBody(url), index);

  auto first = json::parse(testing::GetBody(url + "api/state"), nullptr, false);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["total"], 17);
  json done;
  ASSERT_TRUE(zozure::testing::WaitUntil([&] {
    auto state = json::parse(testing::GetBody(url + "api/state"), nullptr, false);
    if (state.is_object() && state["done"].is_object()) done = state["done"];
    return done.is_object();
  })) << "the demo pass did not end";
  EXPECT_EQ(done["state"], "detected");
  EXPECT_EQ(done["filter"]["id"], "fortinet");
  EXPECT_EQ(done["cloudUp"], true);
  // Nothing else is printed.
  EXPECT_EQ(prog.Rest(), "");
}

TEST(ServeProgramTest, CloudDownSwitchReachesTheDemo) {
  Program prog({"--serve", "--demo", "--demo-cloud-down"});
  std::string line = prog.FirstLine(zozure::testing::HangLimit);
  ASSERT_FALSE(line.empty());
  std::string url = line.substr(0, line.size() - 1);
  json done;
  ASSERT_TRUE(zozure::testing::WaitUntil([&] {
    auto state = json::parse(testing::GetBody(url + "api/state"), nullptr, false);
    if (state.is_object() && state["done"].is_object()) done = state["done"];
    return done.is_object();
  })) << "the demo pass did not end";
  EXPECT_EQ(done["cloudUp"], false);
  EXPECT_EQ(done["kinds"].size(), 6u);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Many state polls while a pass records rows from several tasks at once: every answer is whole,
// rows only grow, and each row is one the pass recorded.
TEST(ServerConcurrencyTest, StatePollsWhileAPassEmitsRows) {
  constexpr int emitters = 6;
  constexpr int perEmitter = 40;
  constexpr int pollers = 6;
  ScriptedPass pass;
  std::atomic<bool> emitted{false};
  pass.OnStart = [&](const auto& emit) {
    std::vector<std::thread> threads;
    for (int t = 0; t < emitters; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < perEmitter; ++i) {
          emit(testing::Row("row" + std::to_string(t), "kelva", "ok", "reached", {{"n", int64_t{i}}}, i));
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
      });
    for (auto& t : threads) t.join();
    emitted = true;
  };
  auto s = scripted(pass);

  std::atomic<int> answers{0};
  std::vector<std::thread> polls;
  for (int p = 0; p < pollers; ++p)
    polls.emplace_back([&] {
      size_t last = 0;
      bool sawAll = false;
      while (!sawAll) {
        auto state = s->State();
        if (!state.is_object()) {
          ADD_FAILURE() << "a state answer did not parse";
          return;
        }
        ++answers;
        EXPECT_EQ(state["running"], true);
        EXPECT_TRUE(state["done"].is_null());
        const auto& rows = state["rows"];
        EXPECT_GE(rows.size(), last);
        last = rows.size();
        // Each emitter's rows arrive in its own order.
        std::map<std::string, int64_t> next;
        for (const auto& r : rows) {
          std::string id = r["id"];
          EXPECT_EQ(r["values"]["n"], next[id]);
          ++next[id];
        }
        sawAll = rows.size() == emitters * perEmitter;
      }
    });
  for (auto& t : polls) t.join();
  // The pollers end on seeing the last row, which can be before its emitter has been joined.
  EXPECT_TRUE(zozure::testing::WaitUntil([&] { return emitted.load(); })) << "the emitters did not end";
  EXPECT_GE(answers.load(), pollers);
  pass.Release();
  auto done = s->WaitDone();
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(s->State()["rows"].size(), static_cast<size_t>(emitters * perEmitter));
}

// Run calls racing the end of passes: never two passes at once, every pass's rows its own, and
// the server ends in a consistent finished state. Closing while passes keep starting is clean.
TEST(ServerConcurrencyTest, RunCallsRacingTheEndOfAPass) {
  ScriptedPass pass;
  pass.Hold = false;
  std::atomic<int> number{0};
  pass.OnStart = [&](const auto& emit) {
    int64_t n = ++number;
    for (int i = 0; i < 3; ++i) emit(testing::Row("r" + std::to_string(i), "kelva", "ok", "reached", {{"pass", n}}));
  };
  pass.Result.Results = {testing::Row("cloud", "kelva", "ok", "reached")};
  pass.Result.Control = true;
  auto s = scripted(pass);

  constexpr int callers = 4;
  constexpr int callsEach = 40;
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c)
    threads.emplace_back([&] {
      for (int i = 0; i < callsEach; ++i) {
        auto res = s->Client().Post(s->prefix + "api/run", httplib::Headers{{"X-Kelva-Zozure", "1"}}, "", "text/plain");
        EXPECT_TRUE(res && res->status == 204);
        auto state = s->State();
        ASSERT_TRUE(state.is_object());
        // The rows of one answer come from one pass.
        std::set<int64_t> passes;
        for (const auto& r : state["rows"]) passes.insert(r["values"]["pass"].get<int64_t>());
        EXPECT_LE(passes.size(), 1u);
        EXPECT_EQ(state["running"].get<bool>(), state["done"].is_null());
      }
    });
  std::thread direct([&] {
    for (int i = 0; i < callsEach; ++i) s->server->StartRun();
  });
  for (auto& t : threads) t.join();
  direct.join();
  auto done = s->WaitDone();
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(pass.MaxActive(), 1);
  EXPECT_GE(pass.Started(), 2);
  auto state = s->State();
  EXPECT_EQ(state["rows"].size(), 3u);

  // Close while run calls keep coming.
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread more([&] {
    while (!stop) {
      s->server->StartRun();
      ++calls;
    }
  });
  ASSERT_TRUE(zozure::testing::WaitUntil([&] { return calls > 10; })) << "the run calls did not start";
  s->server->Close();
  stop = true;
  more.join();
  s->thread.join();
  int started = pass.Started();
  s->server.reset();
  // At most the pass a call started just before Close was still getting under way.
  EXPECT_LE(pass.Started() - started, 1);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// A loopback listener that never accepts: connections are made by the system and then nothing is
// ever answered, so every request of a pass waits for its time limit.
class BlackHole {
 public:
  BlackHole() { EXPECT_EQ(listener_.Open("127.0.0.1"), ""); }
  std::string Origin(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(listener_.Port());
  }

 private:
  zozure::testing::ListenSocket listener_;
};

// The measured pass (the real Runner) against a network that never answers: the live rows show the
// fixed rows while it waits, and Close cancels it long before any of its time limits.
TEST(ServerMeasuredTest, CloseCancelsAMeasuredPassThatWouldWaitTenMinutes) {
  BlackHole hole;
  auto cfg = builtIn();
  cfg.App.Origin = hole.Origin("https");
  zozure::HostDef host = cfg.Hosts.at(0);
  host.URL = hole.Origin("https") + "/_health";
  cfg.Hosts = {host};
  cfg.Control.URL = hole.Origin("http") + "/generate_204";
  cfg.Probes.Websocket.URL = hole.Origin("wss") + "/sessions";
  cfg.Probes.TimeoutsMs = {600000, 600000, 600000};
  auto s =
      testing::Serve(cfg, [](ServerOptions& srv) { srv.Clients = ScreenClients{nullptr, zozure::TicketClient{}}; });

  json state;
  ASSERT_TRUE(zozure::testing::WaitUntil([&] {
    state = s->State();
    return state.is_object() && state["rows"].size() >= 3;
  })) << "the fixed rows did not reach the state: " << state.dump();
  EXPECT_EQ(state["running"], true);
  EXPECT_EQ(state["total"], 9);
  std::set<std::string> ids;
  for (const auto& r : state["rows"]) ids.insert(r["id"].get<std::string>());
  EXPECT_TRUE(ids.count("webgl") && ids.count("storageApi") && ids.count("proxy"));

  auto start = std::chrono::steady_clock::now();
  s->server->Close();
  s->thread.join();
  s->server.reset();  // returns once the cancelled pass has ended
  // Each request of the pass would have waited ten minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, zozure::testing::HangLimit) << "the pass was not cancelled";
}

}  // namespace
}  // namespace ui
