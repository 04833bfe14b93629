// Whole passes of the Runner against the loopback stand-in of the service.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "testing/service_fixture.h"
#include "zozure/checks/runner.h"

namespace zozure {
namespace {

using namespace std::chrono_literals;
using testing::ServiceTest;

class Pass : public ServiceTest {
 protected:
  // A pass that records the ids handed to Emit, in order.
  Outcome run(std::vector<std::string>* emitted = nullptr, const Context& ctx = Context::Background()) {
    Runner r = runner();
    std::mutex mu;
    if (emitted != nullptr) {
      r.Emit = [&](const Result& row) {
        std::lock_guard lock(mu);
        emitted->push_back(row.ID);
      };
    }
    return r.Run(ctx);
  }
};

const Result* row(const Outcome& o, const std::string& id) {
  for (const Result& r : o.Results)
    if (r.ID == id) return &r;
  return nullptr;
}

std::vector<std::string> ids(const Outcome& o) {
  std::vector<std::string> out;
  for (const Result& r : o.Results) out.push_back(r.ID);
  return out;
}

// Every check of a pass against a healthy service: every row "ok" (the two browser-only rows
// "unsupported") with its key, in the fixed order; nothing detected; the rows emitted as they
// finish, the fixed rows first, "clock" then "download" last.
TEST_F(Pass, HealthyService) {
  std::vector<std::string> emitted;
  Outcome out = run(&emitted);
  EXPECT_EQ(ids(out), rowOrder(cfg));
  std::map<std::string, std::string> keys = {
      {"app", "reached"},       {"websocket", "socketOk"}, {"range", "rangeOk"},      {"wasm", "wasmOk"},
      {"download", "downloadSpeed"}, {"webgl", "notOnExe"}, {"clock", "clockOk"}, {"storageApi", "notOnExe"},
      {"proxy", "proxyNone"},
  };
  for (const HostDef& h : cfg.Hosts) keys[h.ID] = "reached";
  for (const Result& r : out.Results) {
    SCOPED_TRACE(r.ID);
    EXPECT_EQ(r.Key, keys[r.ID]);
    EXPECT_EQ(r.Status, (r.ID == "webgl" || r.ID == "storageApi") ? "unsupported" : "ok");
    EXPECT_EQ(r.Failure, "");
  }
  EXPECT_EQ(row(out, "clock")->Values, (Values{{"seconds", int64_t{0}}}));
  EXPECT_EQ(out.IP, "203.0.113.9");
  EXPECT_EQ(out.Country, "FR");
  EXPECT_EQ(out.Control, std::optional<bool>(true));
  EXPECT_EQ(out.Filtering.State, "none");
  EXPECT_EQ(out.Recognition.Filter, nullptr);
  // Every host's name was looked up once and answered; the loopback's DNS is not slow.
  EXPECT_EQ(out.Lookups.Count, static_cast<int64_t>(cfg.Hosts.size()));
  EXPECT_LE(out.Lookups.MedianMs, out.Lookups.MaxMs);
  EXPECT_FALSE(out.Lookups.Slow);

  ASSERT_EQ(emitted.size(), out.Results.size());
  EXPECT_EQ(std::vector<std::string>(emitted.begin(), emitted.begin() + 3),
            (std::vector<std::string>{"webgl", "storageApi", "proxy"}));
  EXPECT_EQ(emitted[emitted.size() - 2], "clock");
  EXPECT_EQ(emitted.back(), "download");
}

// Variants of the service's answers, each seen in the row it concerns and in what the pass keeps.
TEST_F(Pass, Variants) {
  struct Case {
    const char* name;
    std::function<void(testing::Behaviour&)> change;
    std::string id, st, key;
    Values values;  // checked when not empty
    std::string ip;
  } cases[] = {
      {"wrong canary keeps the app information",
       [](testing::Behaviour& b) { b.Canary = "kz-canary-000000000000"; }, "app", "intercepted", "modified",
       {}, "203.0.113.9"},
      {"app error: clock unknown, no address", [](testing::Behaviour& b) { b.AppStatus = 500; }, "clock", "ok",
       "clockUnknown", {}, ""},
      {"clock 31.5 s ahead", [](testing::Behaviour& b) { b.ClockBehindMs = 31500; }, "clock", "timeout", "clockOff",
       {{"seconds", int64_t{31}}}, "203.0.113.9"},
      {"clock 30.5 s ahead", [](testing::Behaviour& b) { b.ClockBehindMs = 30500; }, "clock", "ok", "clockOk",
       {{"seconds", int64_t{30}}}, "203.0.113.9"},
      {"range answered whole", [](testing::Behaviour& b) { b.Range = testing::RangeMode::Whole; }, "range",
       "intercepted", "rangeIgnored", {}, "203.0.113.9"},
      {"wasm retyped", [](testing::Behaviour& b) { b.Wasm = testing::WasmMode::OtherType; }, "wasm", "intercepted",
       "wasmType", {{"type", std::string("application/octet-stream")}}, "203.0.113.9"},
      {"download truncated", [](testing::Behaviour& b) { b.Download = testing::DownloadMode::Truncated; },
       "download", "intercepted", "downloadTruncated",
       {{"got", int64_t{1000000}}, {"expected", int64_t{2000000}}}, "203.0.113.9"},
      {"socket closed normally", [](testing::Behaviour& b) { b.CloseCode = 1000; }, "websocket", "intercepted",
       "socketCut", {{"code", int64_t{1000}}}, "203.0.113.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Behaviour b;
    c.change(b);
    svc.Set(b);
    Outcome out = run();
    EXPECT_EQ(ids(out), rowOrder(cfg));
    const Result* r = row(out, c.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Status, c.st);
    EXPECT_EQ(r->Key, c.key);
    if (!c.values.empty()) {
      EXPECT_EQ(r->Values, c.values);
    }
    EXPECT_EQ(out.IP, c.ip);
    EXPECT_NE(out.Filtering.State, "offline");
  }
}

// DNS filtering seen through the resolver: a sinkhole and a private answer end their hosts'
// checks without a request, and the pass names the sinkhole's filter.
TEST_F(Pass, DNSFiltering) {
  dns.Answer("cloud.kelva.localhost", {"146.112.61.104"});
  dns.Answer("board.kelva.localhost", {"10.20.30.40"});
  Outcome out = run();
  EXPECT_EQ(row(out, "cloud")->Key, "dnsSinkhole");
  EXPECT_EQ(row(out, "board")->Key, "dnsPrivate");
  EXPECT_EQ(row(out, "board")->Values,
            (Values{{"host", std::string("board.kelva.localhost")}, {"ip", std::string("10.20.30.40")}}));
  EXPECT_EQ(svc.Hits("cloud.kelva.localhost", "/_health"), 0);
  EXPECT_EQ(svc.Hits("board.kelva.localhost", "/"), 0);
  EXPECT_EQ(row(out, "site")->Key, "reached");
  ASSERT_NE(out.Recognition.Filter, nullptr);
  EXPECT_EQ(out.Recognition.Filter->ID, "umbrella");
  EXPECT_EQ(out.Filtering.State, "detected");
}

// A pass whose context is cancelled while every server is silent still returns every row of the
// order, soon after the cancellation.
TEST_F(Pass, CancelledMidway) {
  testing::Behaviour b;
  b.Silent = true;
  svc.Set(b);
  cfg.Probes.TimeoutsMs = {600000, 600000, 600000};  // only the cancellation ends it before a hang limit
  Context pass = Context::Background().WithCancel();
  std::chrono::steady_clock::time_point cancelledAt;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancelledAt = std::chrono::steady_clock::now();
    pass.Cancel();
  });
  Outcome out = run(nullptr, pass);
  auto end = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_LT(end - cancelledAt, testing::HangLimit) << "the cancellation did not end the pass";
  EXPECT_EQ(ids(out), rowOrder(cfg));
  EXPECT_EQ(row(out, "clock")->Key, "clockUnknown");
  EXPECT_NE(row(out, "app")->Status, "ok");
  EXPECT_NE(row(out, "download")->Status, "ok");
}

}  // namespace
}  // namespace zozure
