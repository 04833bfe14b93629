#include "start/headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "testing/report_link.h"
#include "testing/wait.h"
#include "zozure/net/resolver.h"
#include "zozure/base/deployment.h"

namespace zozure {
namespace {

// Fails every lookup at once.
class NoDNS final : public DNSResolver {
 public:
  Expected<std::vector<IPAddr>> Resolve(const Context&, const std::string& name) override {
    return Fail("lookup " + name + ": no such host", ErrCode::Resolve);
  }
};

// A catalogue whose every endpoint is a closed loopback port; one host's id carries an ampersand
// so that the escaping of the printed JSON shows.
Config loopbackConfig() {
  Config cfg;
  cfg.Version = 1;
  cfg.App.Origin = "https://127.0.0.1:1";
  cfg.App.Path = "/api/network-check";
  HostDef h;
  h.ID = "a&b<c>";
  h.Group = "kelva";
  h.URL = "https://127.0.0.1:1/";
  cfg.Hosts = {h};
  cfg.Control.URL = "https://127.0.0.1:1/generate_204";
  cfg.Probes.Websocket.URL = "wss://127.0.0.1:1/sessions";
  cfg.Probes.TimeoutsMs = {3000, 3000, 3000};
  cfg.Probes.FastFailureMs = 50;
  return cfg;
}

HeadlessSetup loopbackSetup(NoDNS& dns) {
  HeadlessSetup s;
  s.Resolver = &dns;
  s.SNIPort = 1;
  return s;
}

TEST(Headless, PrintsTheReportAsJSON) {
  Config cfg = loopbackConfig();
  NoDNS dns;
  std::ostringstream out, err;
  EXPECT_EQ(runHeadless(cfg, false, out, err, loopbackSetup(dns)), 0);
  EXPECT_EQ(err.str(), "");
  const std::string text = out.str();
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  EXPECT_EQ(text.rfind("{\n  \"v\": 1,\n  \"at\": \"", 0), 0u);
  EXPECT_NE(text.find("\n  \"results\": [\n    {\n      \"id\": \"app\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("id": "a\u0026b\u003Cc\u003E")"), std::string::npos) << text;
  EXPECT_EQ(text.find('&'), std::string::npos);
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["version"], std::string(deployment::Version));
  EXPECT_EQ(j["results"][1]["id"], "a&b<c>");
}

TEST(Headless, PrintsTheLink) {
  Config cfg = loopbackConfig();
  NoDNS dns;
  std::ostringstream out, err;
  EXPECT_EQ(runHeadless(cfg, true, out, err, loopbackSetup(dns)), 0);
  EXPECT_EQ(err.str(), "");
  std::string text = out.str();
  ASSERT_EQ(text.rfind("https://support.kelva.example/network-test/report#r=", 0), 0u) << text;
  ASSERT_EQ(text.back(), '\n');
  auto j = testing::DecodeReportLink(text.substr(0, text.size() - 1));
  ASSERT_TRUE(j.has_value()) << j.error().Message();
  EXPECT_EQ((*j)["platform"], "windows-exe");
}

// The deadline ends the checks still running; the report is still complete.
TEST(Headless, DeadlineStillPrintsEveryRow) {
  Config cfg = loopbackConfig();
  // A pass left running at the deadline may still use it while the test program ends: never
  // destroyed, like the program's own helpers.
  static NoDNS& dns = *new NoDNS;
  HeadlessSetup s = loopbackSetup(dns);
  s.Deadline = std::chrono::milliseconds(0);
  std::ostringstream out, err;
  EXPECT_EQ(runHeadless(cfg, false, out, err, s), 0);
  auto j = nlohmann::ordered_json::parse(out.str(), nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["results"].size(), rowOrder(cfg).size());
  // The pass left running was cancelled on return; the test program does not end under it.
  EXPECT_TRUE(testing::WaitUntil([] { return !HeadlessPassRunning(); })) << "the abandoned pass did not end";
}

// A proxy chooser that never answers until the test lets it go: every check that asks it is stuck.
struct StuckProxy {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  void release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
};

// A pass whose checks never end (each waits for a proxy that never answers) does not hold the run:
// at the deadline the report is printed with every row, those of the stuck checks as time-outs, and
// the run says that it left work going on.
TEST(Headless, DeadlineHoldsWhateverTheChecksDo) {
  Config cfg = loopbackConfig();
  static NoDNS& dns = *new NoDNS;
  static StuckProxy* stuck = new StuckProxy;  // the abandoned pass may outlive the test
  HeadlessSetup s = loopbackSetup(dns);
  s.Deadline = std::chrono::seconds(2);
  s.Settle = std::chrono::milliseconds(500);
  SystemProxy proxy;
  proxy.Info = ProxyInfo{"pac", "http://127.0.0.1:1/proxy.pac"};
  proxy.For = [](std::string_view) -> std::optional<std::string> {
    std::unique_lock lock(stuck->mu);
    stuck->cv.wait(lock, [] { return stuck->released; });
    return std::nullopt;
  };
  s.Proxy = proxy;
  std::optional<int> abandonedWith;
  s.Abandoned = [&](int code) { abandonedWith = code; };
  std::ostringstream out, err;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(runHeadless(cfg, false, out, err, s), 0);
  const auto took = std::chrono::steady_clock::now() - began;
  stuck->release();
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_EQ(abandonedWith, 0);
  auto j = nlohmann::ordered_json::parse(out.str(), nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << out.str();
  ASSERT_EQ(j["results"].size(), rowOrder(cfg).size()) << out.str();
  std::map<std::string, nlohmann::ordered_json> byID;
  for (const auto& r : j["results"]) byID[r["id"].get<std::string>()] = r;
  for (const std::string id : {"app", "a&b<c>", "range", "wasm", "download"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(byID[id]["status"], "timeout");
  }
  EXPECT_EQ(byID["proxy"]["key"], "proxyPac");
  EXPECT_EQ(byID["clock"]["key"], "clockUnknown");
  EXPECT_TRUE(testing::WaitUntil([] { return !HeadlessPassRunning(); })) << "the abandoned pass did not end";
}

// A report that cannot be written ends with exit code 1 and the error on err.
TEST(Headless, WriteFailure) {
  Config cfg = loopbackConfig();
  NoDNS dns;
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(runHeadless(cfg, false, out, err, loopbackSetup(dns)), 1);
  EXPECT_FALSE(err.str().empty());
  EXPECT_EQ(err.str().back(), '\n');
}

// Lookups that outlive the pass's deadline are abandoned: the report is printed with every row,
// and the program then ends while they still run (this test's process ends with them still
// sleeping on their pool threads, which must be a clean end).
TEST(Headless, EndsWhileLookupsStillRun) {
  struct SlowDNS final : DNSResolver {
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
    Expected<std::vector<IPAddr>> Resolve(const Context& ctx, const std::string& name) override {
      return ResolveOnHelper(ctx, name, [running = running](const std::string&) -> Expected<std::vector<IPAddr>> {
        ++*running;
        std::this_thread::sleep_for(testing::HangLimit);  // still running when the test looks
        --*running;
        return std::vector<IPAddr>{*parseIP("127.0.0.1")};
      });
    }
  } dns;
  Config cfg = loopbackConfig();
  cfg.App.Origin = "https://app.slow.example:1";
  cfg.Hosts[0].URL = "https://a.slow.example:1/";
  cfg.Control.URL = "https://control.slow.example:1/generate_204";
  cfg.Probes.Websocket.URL = "wss://live.slow.example:1/sessions";
  HeadlessSetup s;
  s.Resolver = &dns;
  s.SNIPort = 1;
  s.Deadline = std::chrono::milliseconds(1500);
  std::ostringstream out, err;
  EXPECT_EQ(runHeadless(cfg, false, out, err, s), 0);
  auto j = nlohmann::ordered_json::parse(out.str(), nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["results"].size(), rowOrder(cfg).size());
  EXPECT_GT(dns.running->load(), 0);
}

}  // namespace
}  // namespace zozure
