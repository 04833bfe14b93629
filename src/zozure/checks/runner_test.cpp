#include "zozure/checks/runner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

namespace zozure {
namespace {

// Answers every name with 127.0.0.1 (or fails every lookup), and logs each lookup.
class FakeResolver final : public DNSResolver {
 public:
  FakeResolver(bool fail, std::function<void(const std::string&)> onLookup) : fail_(fail), onLookup_(std::move(onLookup)) {}
  Expected<std::vector<IPAddr>> Resolve(const Context&, const std::string& name) override {
    if (onLookup_) onLookup_(name);
    if (fail_) return Fail("lookup " + name + ": no such host", ErrCode::Resolve);
    return std::vector<IPAddr>{*parseIP("127.0.0.1")};
  }

 private:
  bool fail_;
  std::function<void(const std::string&)> onLookup_;
};

HostDef host(std::string id, std::string group) {
  HostDef h;
  h.ID = std::move(id);
  h.Group = std::move(group);
  // Port 1 on the loopback is closed: every check fails at once, without any network.
  h.URL = "https://127.0.0.1:1/" + h.ID;
  h.Expect.Status = 200;
  return h;
}

// A catalogue whose every endpoint is a closed loopback port, with short time limits.
Config loopbackConfig(std::vector<HostDef> hosts) {
  Config cfg;
  cfg.Version = 1;
  cfg.App.Origin = "https://127.0.0.1:1";
  cfg.App.Path = "/api/network-check";
  cfg.App.Expect.JSONKeys = {"now"};
  cfg.App.Expect.Canary = Canary{"canary", "kz-canary-0000000000000"};
  cfg.Hosts = std::move(hosts);
  cfg.Control.URL = "https://127.0.0.1:1/generate_204";
  cfg.Probes.Range = {"/range.bin", 0, 1023, 206, 1024};
  cfg.Probes.Wasm = {"/probe.wasm", "application/wasm"};
  cfg.Probes.Download = {"/download.bin", 8};
  cfg.Probes.Websocket = {"wss://127.0.0.1:1/sessions", 4400, 4409};
  cfg.Probes.Clock = {30, 120};
  cfg.Probes.TimeoutsMs = {3000, 3000, 3000};
  cfg.Probes.FastFailureMs = 50;
  return cfg;
}

// A runner that measures nothing outside the loopback.
Runner loopbackRunner(const Config& cfg, DNSResolver& resolver) {
  Runner r;
  r.Cfg = &cfg;
  r.Proxy = SystemProxy{ProxyInfo{"none", ""}, nullptr};
  r.Resolver = &resolver;
  r.sniPort = 1;
  return r;
}

std::vector<std::string> ids(const std::vector<Result>& rows) {
  std::vector<std::string> out;
  for (const Result& r : rows) out.push_back(r.ID);
  return out;
}

using Ids = std::vector<std::string>;

// A pass yields exactly the rows of the order, whatever its hosts; rows outside the order are
// still emitted.
TEST(Runner, PassRows) {
  struct Case {
    const char* name;
    std::vector<HostDef> hosts;
    size_t emitted;
  };
  const Case cases[] = {
      {"no hosts", {}, kFixedRowCount},
      {"a host of an unknown group",
       {host("cloud", "kelva"), host("odd", "partner"), host("stripe", "optional")},
       kFixedRowCount + 3},
      {"two hosts with one id", {host("cloud", "kelva"), host("cloud", "kelva")}, kFixedRowCount + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = loopbackConfig(c.hosts);
    FakeResolver resolver(false, nullptr);
    Runner r = loopbackRunner(cfg, resolver);
    std::mutex mu;
    Ids emitted;
    r.Emit = [&](const Result& row) {
      std::lock_guard lock(mu);
      emitted.push_back(row.ID);
    };
    Outcome o = r.Run(Context::Background());
    EXPECT_EQ(ids(o.Results), rowOrder(cfg));
    EXPECT_EQ(emitted.size(), c.emitted);
    // Every row carries the group the row table gives its id, as a report read back is grouped.
    for (const Result& row : o.Results) EXPECT_EQ(row.Group, RowGroup(cfg, row.ID)) << row.ID;
    for (const HostDef& h : c.hosts) EXPECT_NE(std::find(emitted.begin(), emitted.end(), h.ID), emitted.end()) << h.ID;
    EXPECT_EQ(o.Proxy.Mode, "none");
    ASSERT_TRUE(o.Control.has_value());
    EXPECT_FALSE(*o.Control);  // the control URL is a closed port
    EXPECT_EQ(o.Filtering.Control, o.Control);
  }
}

// A check whose work throws (here through the proxy chooser it asks, or the screen's Emit) still
// yields its row, as "blocked" with the failure "error"; every other row is as without the throw.
TEST(Runner, ThrowingCheckBecomesErrorRow) {
  struct Case {
    const char* name;
    std::string throwFor;   // a chooser that throws for URLs containing this
    std::string emitThrow;  // an Emit that throws for this row
    std::vector<std::string> errorRows;
  };
  const Case cases[] = {
      {"a host check", "/storage", "", {"storage"}},
      {"the live socket", "/sessions", "", {"websocket"}},
      {"the download alone at the end", "/download.bin", "", {"download"}},
      {"every check of the pass", "127.0.0.1", "", {"app", "cloud", "storage", "websocket", "range", "wasm", "download", "stripe"}},
      {"the screen's Emit", "", "cloud", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = loopbackConfig({host("cloud", "kelva"), host("storage", "kelva"), host("stripe", "optional")});
    FakeResolver resolver(false, nullptr);
    Runner r = loopbackRunner(cfg, resolver);
    std::string throwFor = c.throwFor;
    if (!throwFor.empty()) {
      r.Proxy.For = [throwFor](std::string_view url) -> std::optional<std::string> {
        if (url.find(throwFor) != std::string_view::npos) throw std::runtime_error("chooser broke");
        return std::nullopt;
      };
    }
    std::mutex mu;
    Ids emitted;
    r.Emit = [&](const Result& row) {
      {
        std::lock_guard lock(mu);
        emitted.push_back(row.ID);
      }
      if (row.ID == c.emitThrow) throw std::logic_error("screen broke");
    };
    Outcome o = r.Run(Context::Background());
    EXPECT_EQ(ids(o.Results), rowOrder(cfg));
    for (const Result& row : o.Results) {
      bool wantError = std::find(c.errorRows.begin(), c.errorRows.end(), row.ID) != c.errorRows.end();
      EXPECT_EQ(row.Group, RowGroup(cfg, row.ID)) << row.ID;
      if (wantError) {
        EXPECT_EQ(row.Status, "blocked") << row.ID;
        EXPECT_EQ(row.Failure, "error") << row.ID;
      } else if (row.Group != "device") {
        // The closed loopback port refuses at once: "fast", never "error".
        EXPECT_NE(row.Failure, "error") << row.ID;
      }
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(emitted.size(), rowOrder(cfg).size());
  }
}

// Emit sees the fixed rows first, before any check has looked a name up, and the download last.
TEST(Runner, EmitOrder) {
  Config cfg = loopbackConfig({host("cloud", "kelva"), host("storage", "kelva"), host("stripe", "optional")});
  std::mutex mu;
  Ids log;
  FakeResolver resolver(false, [&](const std::string& name) {
    std::lock_guard lock(mu);
    log.push_back("lookup " + name);
  });
  Runner r = loopbackRunner(cfg, resolver);
  r.Emit = [&](const Result& row) {
    std::lock_guard lock(mu);
    log.push_back(row.ID);
  };
  Outcome o = r.Run(Context::Background());
  Ids emits;
  for (const std::string& e : log)
    if (e.rfind("lookup ", 0) != 0) emits.push_back(e);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(Ids(log.begin(), log.begin() + 3), (Ids{"webgl", "storageApi", "proxy"}));
  ASSERT_EQ(emits.size(), rowOrder(cfg).size());
  EXPECT_EQ(emits[emits.size() - 2], "clock");
  EXPECT_EQ(emits.back(), "download");
  Ids sortedEmits = emits, sortedOrder = rowOrder(cfg);
  std::sort(sortedEmits.begin(), sortedEmits.end());
  std::sort(sortedOrder.begin(), sortedOrder.end());
  EXPECT_EQ(sortedEmits, sortedOrder);  // every row once
}

// The fixed rows, and the clock without an app answer.
TEST(Runner, FixedRowsAndUnknownClock) {
  Config cfg = loopbackConfig({host("cloud", "kelva")});
  FakeResolver resolver(true, nullptr);
  Runner r = loopbackRunner(cfg, resolver);
  Outcome o = r.Run(Context::Background());
  std::map<std::string, Result> byId;
  for (const Result& row : o.Results) byId[row.ID] = row;
  struct Want {
    const char* id;
    const char* status;
    const char* key;
  };
  const Want fixed[] = {
      {"webgl", "unsupported", "notOnExe"},
      {"storageApi", "unsupported", "notOnExe"},
      {"proxy", "ok", "proxyNone"},
      {"clock", "ok", "clockUnknown"},
  };
  for (const Want& w : fixed) {
    SCOPED_TRACE(w.id);
    ASSERT_TRUE(byId.count(w.id));
    const Result& row = byId[w.id];
    EXPECT_EQ(row.Group, "device");
    EXPECT_EQ(row.Status, w.status);
    EXPECT_EQ(row.Key, w.key);
    EXPECT_TRUE(row.Values.empty());
    EXPECT_EQ(row.Ms, 0);
    EXPECT_EQ(row.Failure, "");
  }
  EXPECT_NE(byId["app"].Status, "ok");
  EXPECT_EQ(o.IP, "");
  EXPECT_EQ(o.Country, "");
  EXPECT_LE(o.At, std::chrono::system_clock::now());
}

// A pass whose context is already cancelled still returns every row of the order, the checks
// that needed the network failing.
TEST(Runner, CancelledContext) {
  Config cfg = loopbackConfig({host("cloud", "kelva"), host("stripe", "optional")});
  FakeResolver resolver(false, nullptr);
  Runner r = loopbackRunner(cfg, resolver);
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  Outcome o = r.Run(ctx);
  EXPECT_EQ(ids(o.Results), rowOrder(cfg));
  for (const Result& row : o.Results) {
    SCOPED_TRACE(row.ID);
    if (row.Group == "kelva" || row.Group == "transfer" || row.Group == "optional") {
      EXPECT_NE(row.Status, "ok");
    }
  }
  ASSERT_TRUE(o.Control.has_value());
  EXPECT_FALSE(*o.Control);
}

TEST(Runner, Options) {
  Config cfg = loopbackConfig({});
  FakeResolver resolver(false, nullptr);
  Runner r = loopbackRunner(cfg, resolver);
  r.Proxy.For = [](std::string_view) { return std::optional<std::string>("http://127.0.0.1:3128"); };
  fetchOptions o = r.opts(1234);
  EXPECT_EQ(o.TimeoutMs, 1234);
  EXPECT_EQ(o.FastMs, 50);
  ASSERT_TRUE(o.Proxy);
  EXPECT_EQ(o.Proxy("https://x/"), "http://127.0.0.1:3128");
  EXPECT_FALSE(o.ReadAll);
  EXPECT_EQ(o.MaxBody, 0);
  EXPECT_EQ(&r.resolver(), &resolver);
  r.Resolver = nullptr;
  EXPECT_EQ(&r.resolver(), &SystemResolver());
}

TEST(Runner, ProxyInfoJSON) {
  EXPECT_EQ(ProxyInfoJSON(ProxyInfo{"none", ""}).dump(), R"({"mode":"none"})");
  EXPECT_EQ(ProxyInfoJSON(ProxyInfo{"manual", "p:3128"}).dump(), R"({"mode":"manual","server":"p:3128"})");
}

}  // namespace
}  // namespace zozure
