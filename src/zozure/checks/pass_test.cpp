// Whole passes of the Runner against the loopback stand-in of the service, and the driver of a
// pass (DrivePass) with measurements the test scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <map>
#include <mutex>
#include <thread>

#include "testing/netns.h"
#include "testing/wait.h"
#include "testing/service_fixture.h"
#include "zozure/base/tasks.h"
#include "zozure/checks/pass.h"
#include "zozure/checks/runner.h"
#include "zozure/net/proxy_settings.h"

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

// A proxy chooser that takes longer than any request's time limit for every URL it is asked about
// (a PAC script that answers slowly, or not before its own look-up limit): the pass reads as
// without the wait, row for row, and no row's duration holds a wait for a proxy choice. Each row
// ends at most its duration after a choice for its own URL came back.
TEST_F(Pass, SlowProxyChoice) {
  using Clock = std::chrono::steady_clock;
  cfg.Probes.TimeoutsMs = {2000, 2000, 2000};
  const auto wait = 2500ms;
  std::mutex mu;
  std::vector<std::pair<std::string, Clock::time_point>> answered;  // URL, when its choice came back
  std::map<std::string, Clock::time_point> emitted;
  Runner r = runner();
  r.Proxy.For = [&](std::string_view url) -> std::optional<std::string> {
    std::this_thread::sleep_for(wait);
    std::lock_guard lock(mu);
    answered.emplace_back(std::string(url), Clock::now());
    return std::nullopt;
  };
  r.Emit = [&](const Result& row) {
    std::lock_guard lock(mu);
    emitted[row.ID] = Clock::now();
  };
  Outcome out = r.Run(Context::Background());

  EXPECT_EQ(ids(out), rowOrder(cfg));
  for (const Result& row : out.Results) {
    SCOPED_TRACE(row.ID);
    EXPECT_TRUE(row.Status == "ok" || row.Status == "unsupported") << row.Status << " " << row.Key;
  }
  EXPECT_EQ(out.Filtering.State, "none");
  EXPECT_EQ(out.Control, std::optional<bool>(true));

  // The URLs each row's check asks about, without their query.
  auto app = [&](const std::string& path) { return cfg.AppURL(path); };
  std::map<std::string, std::vector<std::string>> urls = {
      {"app", {app(cfg.App.Path)}},
      {"range", {app(cfg.Probes.Range.Path)}},
      {"wasm", {app(cfg.Probes.Wasm.Path)}},
      {"download", {app(cfg.Probes.Download.Path)}},
      {"websocket", {cfg.Probes.Websocket.URL}},
  };
  for (const HostDef& h : cfg.Hosts) urls[h.ID] = {h.URL};
  for (const auto& [id, mine] : urls) {
    SCOPED_TRACE(id);
    const Result* got = row(out, id);
    ASSERT_NE(got, nullptr);
    ASSERT_TRUE(emitted.contains(id));
    bool within = false;
    for (const auto& [url, at] : answered) {
      std::string bare = url.substr(0, url.find('?'));
      if (std::find(mine.begin(), mine.end(), bare) == mine.end() || at > emitted[id]) continue;
      if (got->Ms <= std::chrono::duration_cast<std::chrono::milliseconds>(emitted[id] - at).count()) within = true;
    }
    EXPECT_TRUE(within) << "row of " << got->Ms << " ms began before any choice for its URL came back";
  }
}

// A proxy whose own name does not resolve: every row that went through it stays a name that did
// not resolve ("dns", "dnsFailed"), naming the proxy's host beside the service's, and the summary
// gives that as the cause. Run where no name server is reachable.
TEST_F(Pass, ProxyNameDoesNotResolve) {
  Outcome out;
  std::string why = testing::InIsolatedNetwork([&] {
    Runner r = runner();
    r.Proxy.Info = {"manual", "proxy.school.invalid:3128"};
    r.Proxy.For = [](std::string_view) -> std::optional<std::string> { return "http://proxy.school.invalid:3128"; };
    out = r.Run(Context::Background());
  });
  if (!why.empty()) GTEST_SKIP() << why;
  std::vector<std::string> viaProxy = {"app", "range", "wasm", "download"};
  for (const HostDef& h : cfg.Hosts) viaProxy.push_back(h.ID);
  for (const std::string& id : viaProxy) {
    SCOPED_TRACE(id);
    const Result* got = row(out, id);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Status, "dns");
    EXPECT_EQ(got->Key, "dnsFailed");
    EXPECT_EQ(got->Failure, "dns");
    EXPECT_EQ(testing::TextValue(got->Values, "proxyHost"), "proxy.school.invalid");
    EXPECT_NE(testing::TextValue(got->Values, "host"), "");
  }
  EXPECT_EQ(out.Filtering.Cause, "proxyDns");
}

// A PAC script that failed during the pass (here as soon as it is asked): the row "proxy" says how,
// once the pass is over; the hosts go on as for any failed lookup.
TEST_F(Pass, ProxyScriptFailed) {
  Runner r = runner();
  r.Proxy =
      detectProxyFrom(userProxySettings{false, "http://wpad.school.lan/proxy.pac", "", ""},
                      [](std::string_view, std::string_view, bool) { return proxyAnswer::Failure("scriptFailed"); });
  Outcome out = r.Run(Context::Background());
  const Result* p = row(out, "proxy");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Key, "proxyPac");
  EXPECT_EQ(p->Values, (Values{{"server", std::string("http://wpad.school.lan")},
                               {"lookup", std::string("scriptFailed")}}));
  EXPECT_EQ(row(out, "app")->Key, "reached");
  EXPECT_EQ(out.Filtering.State, "none");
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

// Anything on the path can answer for the app endpoint: a time the service cannot have sent (the
// largest there is, a second old) leaves the clock unknown, and the pass goes on.
TEST_F(Pass, ClockFromATimeTheServiceCannotHaveSent) {
  svc.Route("app.kelva.localhost", cfg.App.Path, [](const testing::HTTPRequest&, testing::HTTPConn& conn) {
    conn.Respond(200, {{"Content-Type", "application/json"}, {"Age", "1"}},
                 R"({"ip":"203.0.113.9","country":"FR","now":9223372036854775807,"canary":"kz-canary-7f3d9a2c1b8e"})");
  });
  Outcome out = run();
  EXPECT_EQ(ids(out), rowOrder(cfg));
  EXPECT_EQ(row(out, "app")->Key, "reached");
  EXPECT_EQ(row(out, "clock")->Key, "clockUnknown");
  EXPECT_EQ(row(out, "clock")->Status, "ok");
  EXPECT_TRUE(row(out, "clock")->Values.empty());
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

// The driver's setup for a scripted measurement, on threads the test joins; the rows handed on are
// kept in order.
struct Driven {
  Tasks tasks{"test pass"};
  std::mutex mu;
  std::vector<std::string> emitted;
  PassSetup setup;

  explicit Driven(Measure m) {
    setup.Measure = std::move(m);
    setup.Start = [this](std::function<void()> fn) { tasks.Go(std::move(fn)); };
    setup.Emit = [this](const Result& r) {
      std::lock_guard lock(mu);
      emitted.push_back(r.ID);
    };
  }
  std::vector<std::string> Emitted() {
    std::lock_guard lock(mu);
    return emitted;
  }
};

Result fixedRow(const std::string& id) { return Result{id, "device", "unsupported", "notOnExe", {}, 0, ""}; }

// A measurement that ends in time is the outcome, with the proxy it was given (none detected) and
// its rows handed on in order; one that throws ends with no rows; neither leaves work behind.
TEST(DrivePass, EndsWithTheMeasurementsOutcome) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case c : {Case{"ends", false}, Case{"throws", true}}) {
    SCOPED_TRACE(c.name);
    ProxyInfo seen;
    Driven d([&](const Context&, const SystemProxy& proxy, const Emitter& emit) {
      seen = proxy.Info;
      emit(fixedRow("webgl"));
      emit(fixedRow("storageApi"));
      if (c.throws) throw std::runtime_error("no pass");
      Outcome o;
      o.Results = {fixedRow("webgl"), fixedRow("storageApi")};
      o.Proxy = proxy.Info;
      return o;
    });
    d.setup.Proxy = SystemProxy{ProxyInfo{"manual", "http://proxy.school.example:3128"}, nullptr};
    DrivenPass out = DrivePass(Config{}, Context::Background(), d.setup);
    d.tasks.Wait();
    EXPECT_FALSE(out.LeftRunning);
    EXPECT_EQ(seen.Mode, "manual");
    EXPECT_EQ(seen.Server, "http://proxy.school.example:3128");
    EXPECT_EQ(d.Emitted(), (std::vector<std::string>{"webgl", "storageApi"}));
    const std::vector<std::string> rows = {"webgl", "storageApi"};
    EXPECT_EQ(ids(out.Outcome), c.throws ? std::vector<std::string>{} : rows);
  }
}

// A measurement still running at the deadline is left running: the outcome is the rows it recorded
// by then with every other check a time-out, its checks' context is cancelled, and nothing it
// records afterwards is handed on.
TEST(DrivePass, AtTheDeadlineTheRowsSoFarAndTheRestTimedOut) {
  std::mutex mu;
  std::condition_variable cv;
  bool first = false;
  bool released = false;
  bool cancelled = false;
  Driven d([&](const Context& checks, const SystemProxy&, const Emitter& emit) {
    emit(fixedRow("webgl"));
    std::unique_lock lock(mu);
    first = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    cancelled = checks.Done();
    lock.unlock();
    emit(fixedRow("storageApi"));
    return Outcome{};
  });
  d.setup.Proxy = SystemProxy{ProxyInfo{"none", ""}, nullptr};
  d.setup.Deadline = 200ms;
  // The first row is recorded before the driver starts waiting, however slow the machine.
  d.setup.Start = [&](std::function<void()> fn) {
    d.tasks.Go(std::move(fn));
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return first; });
  };
  Config cfg;
  DrivenPass out = DrivePass(cfg, Context::Background(), d.setup);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  d.tasks.Wait();
  EXPECT_TRUE(out.LeftRunning);
  EXPECT_TRUE(cancelled) << "the checks' context was not cancelled";
  EXPECT_EQ(ids(out.Outcome), rowOrder(cfg));
  EXPECT_EQ(row(out.Outcome, "webgl")->Key, "notOnExe");
  EXPECT_EQ(row(out.Outcome, "storageApi")->Status, "timeout");
  EXPECT_EQ(row(out.Outcome, "app")->Status, "timeout");
  EXPECT_EQ(row(out.Outcome, "clock")->Key, "clockUnknown");
  EXPECT_EQ(d.Emitted(), std::vector<std::string>{"webgl"});
}

}  // namespace
}  // namespace zozure
