#include "zozure/checks/app_answer.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/service_fixture.h"
#include "zozure/checks/app_check.h"

namespace zozure {
namespace {

// Whole seconds cut toward zero, without sign, against warnSeconds.
TEST(ClockVerdict, Table) {
  Config cfg;
  cfg.Probes.Clock = {30, 120};
  struct Case {
    int64_t offset;
    std::string st, key;
    int64_t seconds;
  } cases[] = {
      {0, "ok", "clockOk", 0},          {999, "ok", "clockOk", 0},         {-999, "ok", "clockOk", 0},
      {30999, "ok", "clockOk", 30},     {-30999, "ok", "clockOk", 30},     {31000, "timeout", "clockOff", 31},
      {-31000, "timeout", "clockOff", 31}, {-200000, "timeout", "clockOff", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Verdict v = ClockVerdict(cfg, c.offset);
    EXPECT_EQ(v.Status, c.st);
    EXPECT_EQ(v.Key, c.key);
    EXPECT_EQ(v.Values, (Values{{"seconds", c.seconds}}));
    EXPECT_EQ(v.Failure, "");
  }
}

// The offset counts the time an answer spent in a cache: a copy made 40 s ago with "Age: 40" is
// on time; an "Age" that is no whole number counts nothing.
TEST(ClockOffset, AgeOfACachedAnswer) {
  struct Case {
    const char* name;
    std::string age;  // empty: no header
    int64_t ageSeconds;
    int64_t serviceNow, offset;
  } cases[] = {
      {"fresh answer", "", 0, 1000000, 100},
      {"a copy 40 s old", "40", 40, 1000000 - 40000, 100},
      {"the same copy without its age", "", 0, 1000000 - 40000, 40100},
      {"age zero", "0", 0, 1000000, 100},
      {"age not a number", "forty", 0, 1000000, 100},
      {"negative age", "-5", 0, 1000000, 100},
      {"age with a fraction", "4.5", 0, 1000000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderMap h;
    if (!c.age.empty()) h["Age"] = {c.age};
    EXPECT_EQ(AnswerAgeSeconds(h), c.ageSeconds);
    // Started at 1 000 000 ms with a round trip of 200 ms: the middle is at 1 000 100 ms.
    EXPECT_EQ(ClockOffsetMs(1000000, 200, c.serviceNow, AnswerAgeSeconds(h)), c.offset);
  }
}

// Times at the limits of the range: the service's time (with its age) must be one it can have
// sent, between 1970 and the end of year 9999, and the difference must fit; anything else is no
// offset at all, however the numbers were chosen.
TEST(ClockOffset, RangeLimits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kNow = 1700000000000;  // 2023-11-14
  struct Case {
    const char* name;
    int64_t startMs, roundTripMs, serviceNow, ageSeconds;
    std::optional<int64_t> offset;
  } cases[] = {
      {"the largest time with an age of 1 s", kNow, 200, kMax, 1, std::nullopt},
      {"the largest time", kNow, 200, kMax, 0, std::nullopt},
      {"the last millisecond of year 9999", kNow, 200, kLatestServiceTimeMs, 0, kNow + 100 - kLatestServiceTimeMs},
      {"one millisecond later", kNow, 200, kLatestServiceTimeMs + 1, 0, std::nullopt},
      {"year 9999 moved past its end by the age", kNow, 200, kLatestServiceTimeMs, 1, std::nullopt},
      {"the first millisecond after 1970", kNow, 200, 1, 0, kNow + 100 - 1},
      {"1970 itself", kNow, 200, 0, 0, std::nullopt},
      {"the smallest time", kNow, 200, kMin, 1, std::nullopt},
      {"the largest age a header gives", kNow, 200, 1000, 999999999999, std::nullopt},
      {"an age whose milliseconds do not fit", kNow, 200, kNow, kMax / 1000 + 1, std::nullopt},
      {"a negative age", kNow, 200, kNow, -1, std::nullopt},
      {"a local clock at the top of the range", kMax, 200, kNow, 0, std::nullopt},
      {"a local clock at the top, no round trip", kMax, 0, kNow, 0, kMax - kNow},
      {"a local clock at the bottom of the range", kMin, 200, kLatestServiceTimeMs, 0, std::nullopt},
      {"a local clock at the bottom, the service at its start", kMin + 1, 0, 1, 0, kMin},
      {"the longest round trip", kNow, kMax, kNow, 0, kMax / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClockOffsetMs(c.startMs, c.roundTripMs, c.serviceNow, c.ageSeconds), c.offset);
  }
}

}  // namespace
}  // namespace zozure

namespace zozure {
namespace {

using namespace std::chrono_literals;
using testing::ServiceTest;

class AppCheck : public ServiceTest {};

// The app endpoint's row, its app information and the clock offset, for the service's answers.
TEST_F(AppCheck, Answers) {
  struct Case {
    const char* name;
    std::function<void(testing::Behaviour&)> change;
    std::string st, key;
    bool info;
    int64_t offsetAbout;  // expected offset within 1 s
  } cases[] = {
      {"healthy", [](testing::Behaviour&) {}, "ok", "reached", true, 0},
      {"wrong canary", [](testing::Behaviour& b) { b.Canary = "kz-canary-000000000000"; }, "intercepted", "modified",
       true, 0},
      {"error answer", [](testing::Behaviour& b) { b.AppStatus = 500; }, "ok", "answeredError", false, 0},
      {"now is zero", [](testing::Behaviour& b) { b.AppNowZero = true; }, "ok", "reached", false, 0},
      {"clock 31.5 s ahead", [](testing::Behaviour& b) { b.ClockBehindMs = 31500; }, "ok", "reached", true, 31500},
      {"clock 30.5 s behind", [](testing::Behaviour& b) { b.ClockBehindMs = -30500; }, "ok", "reached", true,
       -30500},
  };
  dns.Answer("app.kelva.localhost", {"233.252.0.99"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Behaviour b;
    c.change(b);
    svc.Set(b);
    CheckSetup s = setup();
    auto [row, obs, info, offset] = checkApp(Context::Background(), s);
    EXPECT_EQ(row.ID, "app");
    EXPECT_EQ(row.Group, "kelva");
    EXPECT_EQ(row.Status, c.st);
    EXPECT_EQ(row.Key, c.key);
    EXPECT_EQ(obs.ID, "app");
    EXPECT_EQ(obs.Host, "app.kelva.localhost");
    EXPECT_EQ(obs.Addrs, std::vector<std::string>{"233.252.0.99"});
    EXPECT_EQ(obs.LookupMs, -1);  // the pass's look-up times are the hosts'
    EXPECT_FALSE(obs.PlainHTTP.has_value());
    ASSERT_EQ(info.has_value(), c.info);
    if (info) {
      EXPECT_EQ(info->IP, "203.0.113.9");
      EXPECT_EQ(info->Country, "FR");
      EXPECT_NEAR(static_cast<double>(offset), static_cast<double>(c.offsetAbout), 1000);
    } else {
      EXPECT_EQ(offset, 0);
    }
  }
  // The app's name is looked up once a check, for the pass's block-server step; through a proxy
  // it is not (the proxy resolves it).
  EXPECT_EQ(dns.Lookups("app.kelva.localhost"), static_cast<int>(std::size(cases)));
  CheckSetup proxied = setup();
  proxied.Proxy.For = [](std::string_view) -> std::optional<std::string> { return "http://127.0.0.1:9"; };
  auto [row, obs, info, offset] = checkApp(Context::Background(), proxied);
  EXPECT_TRUE(obs.Addrs.empty());
  EXPECT_EQ(dns.Lookups("app.kelva.localhost"), static_cast<int>(std::size(cases)));
}

// Bodies that are no app information, or hold a time the service cannot have sent: the row is
// judged by the host rules, there is no information and the offset is 0.
TEST_F(AppCheck, UnusableBodies) {
  struct Case {
    const char* name;
    std::string body;
    std::string age = "";  // the answer's "Age" header; empty: none
  } cases[] = {
      {"html page", "<html><body>Welcome</body></html>"},
      {"the largest time with an age", R"({"now":9223372036854775807,"canary":"kz-canary-7f3d9a2c1b8e"})", "1"},
      {"the largest time", R"({"now":9223372036854775807,"canary":"kz-canary-7f3d9a2c1b8e"})"},
      {"past year 9999", R"({"now":253402300800000,"canary":"kz-canary-7f3d9a2c1b8e"})"},
      {"a time moved past year 9999 by its age", R"({"now":1700000000000,"canary":"kz-canary-7f3d9a2c1b8e"})",
       "999999999999"},
      {"array", "[1,2,3]"},
      {"now as text", R"({"now":"1700000000000","canary":"kz-canary-7f3d9a2c1b8e"})"},
      {"now with a fraction", R"({"now":1700000000000.5,"canary":"kz-canary-7f3d9a2c1b8e"})"},
      {"negative now", R"({"now":-5,"canary":"kz-canary-7f3d9a2c1b8e"})"},
      {"ip as number", R"({"ip":5,"now":1700000000000,"canary":"kz-canary-7f3d9a2c1b8e"})"},
      {"cut off", R"({"now":1700000000000,"canary":"kz-ca)"},
  };
  CheckSetup s = setup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc.Route("app.kelva.localhost", cfg.App.Path, [&](const testing::HTTPRequest&, testing::HTTPConn& conn) {
      std::vector<std::pair<std::string, std::string>> header = {{"Content-Type", "application/json"}};
      if (!c.age.empty()) header.emplace_back("Age", c.age);
      conn.Respond(200, header, c.body);
    });
    auto [row, obs, info, offset] = checkApp(Context::Background(), s);
    EXPECT_FALSE(info.has_value());
    EXPECT_EQ(offset, 0);
  }
}

// The offset counts from the middle of the request, from the moment it went out: with an answer
// that takes 400 ms and a service clock read on arrival, the offset is about half of that, however
// long the connection and its handshake took before (a slow link, DNS or proxy would otherwise pull
// the middle early by half of theirs).
TEST_F(AppCheck, OffsetAtTheMiddleOfTheRequest) {
  svc.Route("app.kelva.localhost", cfg.App.Path, [](const testing::HTTPRequest&, testing::HTTPConn& conn) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::this_thread::sleep_for(400ms);
    conn.Respond(200, {{"Content-Type", "application/json"}},
                 R"({"ip":"203.0.113.9","country":"FR","now":)" + std::to_string(now.count()) +
                     R"(,"canary":"kz-canary-7f3d9a2c1b8e"})");
  });
  CheckSetup s = setup();
  auto [row, obs, info, offset] = checkApp(Context::Background(), s);
  ASSERT_TRUE(info.has_value());
  EXPECT_GE(row.Ms, 400);
  // The service read its clock at most Ms - 400 after the request went out (it then held the
  // answer 400 ms): at most half of Ms, at least 400 - Ms / 2, with 50 ms for the clocks' steps.
  EXPECT_GE(offset, 400 - row.Ms / 2 - 50);
  EXPECT_LE(offset, row.Ms / 2 + 50);
}

// A cache between the computer and the service: the request asks caches not to answer from a
// stored copy, and a copy that still comes back 40 s old with its "Age" gives the right clock.
TEST_F(AppCheck, CachedAnswerCountsItsAge) {
  svc.Route("app.kelva.localhost", cfg.App.Path, [](const testing::HTTPRequest&, testing::HTTPConn& conn) {
    auto made = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()) - 40s;
    conn.Respond(200, {{"Content-Type", "application/json"}, {"Age", "40"}},
                 R"({"ip":"203.0.113.9","country":"FR","now":)" + std::to_string(made.count()) +
                     R"(,"canary":"kz-canary-7f3d9a2c1b8e"})");
  });
  CheckSetup s = setup();
  auto [row, obs, info, offset] = checkApp(Context::Background(), s);
  ASSERT_TRUE(info.has_value());
  EXPECT_LE(std::abs(offset), row.Ms / 2 + 50);  // the service's clock read while the request ran
  EXPECT_EQ(ClockVerdict(cfg, offset).Key, "clockOk");
  auto requests = svc.Requests();
  ASSERT_FALSE(requests.empty());
  const testing::HTTPRequest& req = requests.back();
  EXPECT_EQ(req.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(req.Header("Pragma"), "no-cache");
}

// A redirect that ends in the endpoint's answer is judged on the final answer.
TEST_F(AppCheck, RedirectFollowed) {
  std::string moved = svc.Origin("app.kelva.localhost") + "/api/moved";
  svc.Route("app.kelva.localhost", cfg.App.Path, [moved](const testing::HTTPRequest&, testing::HTTPConn& conn) {
    conn.Respond(302, {{"Location", moved}}, "");
  });
  svc.Route("app.kelva.localhost", "/api/moved", [](const testing::HTTPRequest&, testing::HTTPConn& conn) {
    conn.Respond(200, {{"Content-Type", "application/json"}},
                 R"({"ip":"203.0.113.7","country":"BE","now":1700000000000,"canary":"kz-canary-7f3d9a2c1b8e"})");
  });
  CheckSetup s = setup();
  auto [row, obs, info, offset] = checkApp(Context::Background(), s);
  EXPECT_EQ(row.Key, "reached");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Country, "BE");
  EXPECT_EQ(info->Now, 1700000000000);
}

// The control URL counts as answered for any status and for a certificate without an answer; a
// server that stays silent before TLS, or a refused connection, is no answer.
TEST_F(AppCheck, Control) {
  testing::Listener silent([](testing::Peer& p) { p.WaitClosed(); });
  testing::Listener closed([](testing::Peer& p) { p.Close(); });
  cfg.Probes.TimeoutsMs.Host = 300;
  std::string untrustedControl = untrusted().Origin("control.localhost") + "/generate_204";
  svc.Route("control.localhost", "/forbidden", [](const testing::HTTPRequest&, testing::HTTPConn& conn) {
    conn.Respond(403, {{"Content-Type", "text/html"}}, "<html>Access Denied</html>");
  });
  struct Case {
    const char* name;
    std::string url;
    bool answered;
  } cases[] = {
      {"204", svc.Origin("control.localhost") + "/generate_204", true},
      {"403 from a filter", svc.Origin("control.localhost") + "/forbidden", true},
      {"untrusted certificate", untrustedControl, true},
      {"silent", "https://127.0.0.1:" + std::to_string(silent.Port()) + "/generate_204", false},
      {"closed at once", "https://127.0.0.1:" + std::to_string(closed.Port()) + "/generate_204", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg.Control.URL = c.url;
    CheckSetup s = setup();
    EXPECT_EQ(checkControl(Context::Background(), s), c.answered);
  }
}

}  // namespace
}  // namespace zozure
