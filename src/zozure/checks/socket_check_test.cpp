#include "zozure/checks/socket_check.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "testing/proxies.h"
#include "testing/service_fixture.h"

namespace zozure {
namespace {

// The five rules in their order, at the edges of the close-code range.
TEST(SocketVerdict, Table) {
  Config cfg;
  // The verdict reads only the two close codes from this probe; the URL is never dialled here.
  cfg.Probes.Websocket = {"wss://live.kelva.example/sessions", 4400, 4409};
  // The inputs come first, in the order of SocketVerdict's arguments, then the expected verdict.
  // The row with both a time-out and status 403 pins down that the time-out wins.
  struct Case {
    bool opened;
    int64_t code;
    bool timedOut;
    int64_t status;
    std::string st, key;
    Values values;
  } cases[] = {
      {true, 4400, false, 0, "ok", "socketOk", {}},
      {true, 4409, false, 0, "ok", "socketOk", {}},
      {true, 4399, false, 0, "intercepted", "socketCut", {{"code", int64_t{4399}}}},
      {true, 4410, false, 0, "intercepted", "socketCut", {{"code", int64_t{4410}}}},
      {true, 1000, false, 0, "intercepted", "socketCut", {{"code", int64_t{1000}}}},
      {true, 1008, false, 0, "intercepted", "socketCut", {{"code", int64_t{1008}}}},
      {true, 0, false, 0, "intercepted", "socketCut", {{"code", int64_t{0}}}},
      {false, 0, true, 0, "timeout", "socketTimeout", {}},
      {false, 0, true, 403, "timeout", "socketTimeout", {}},
      {false, 0, false, 0, "blocked", "socketRefused", {}},
      {false, 0, false, 403, "intercepted", "socketRefused", {{"status", int64_t{403}}}},
      {false, 0, false, 426, "intercepted", "socketRefused", {{"status", int64_t{426}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opened ? "opened" : "not opened") + " code " + std::to_string(c.code) +
                 (c.timedOut ? " timed out" : "") + " status " + std::to_string(c.status));
    Verdict v = SocketVerdict(cfg, c.opened, c.code, c.timedOut, c.status);
    EXPECT_EQ(v.Status, c.st);
    EXPECT_EQ(v.Key, c.key);
    EXPECT_EQ(v.Values, c.values);
    // No verdict of this check sets a failure kind, whatever its status.
    EXPECT_EQ(v.Failure, "");
  }
}

// The authentication message is the fixed 39-byte JSON text with the deployment's token.
TEST(SocketAuthMessage, ExactText) {
  // The whole text is compared, so a change in key order or spacing fails here even if the JSON
  // means the same.
  EXPECT_EQ(socketAuthMessage(), R"({"type":"auth","token":"kz-netcheck-1"})");
  EXPECT_EQ(socketAuthMessage().size(), 39u);
}

}  // namespace
}  // namespace zozure

namespace zozure {
namespace {

using namespace std::chrono_literals;
using testing::ServiceTest;

// The tests work on the fixture's cfg and svc, so a change to either must come before the check
// runs.
class SocketCheck : public ServiceTest {
 protected:
  // The background context is never cancelled here, so a wait ends by the service's answer or by
  // the check's own limit.
  Result check(const CheckSetup& s) { return checkSocket(Context::Background(), s); }
};

// The live server's answers, from the one success (a close code in the catalogue's range) to the
// ways a socket is cut or refused.
TEST_F(SocketCheck, ServerAnswers) {
  cfg.Probes.TimeoutsMs.Socket = 600;
  struct Case {
    const char* name;
    testing::SocketMode mode;
    int closeCode, refuseStatus;
    std::string st, key;
    Values values;
  } cases[] = {
      {"closed in range", testing::SocketMode::Close, 4400, 0, "ok", "socketOk", {}},
      {"closed at the range's end", testing::SocketMode::Close, 4409, 0, "ok", "socketOk", {}},
      {"ping first", testing::SocketMode::PingThenClose, 4401, 0, "ok", "socketOk", {}},
      {"closed normally", testing::SocketMode::Close, 1000, 0, "intercepted", "socketCut", {{"code", int64_t{1000}}}},
      {"closed for policy", testing::SocketMode::Close, 1008, 0, "intercepted", "socketCut", {{"code", int64_t{1008}}}},
      {"just past the range", testing::SocketMode::Close, 4410, 0, "intercepted", "socketCut",
       {{"code", int64_t{4410}}}},
      {"data instead of a close", testing::SocketMode::DataFrame, 0, 0, "intercepted", "socketCut",
       {{"code", int64_t{0}}}},
      {"nothing comes back", testing::SocketMode::Silent, 0, 0, "intercepted", "socketCut", {{"code", int64_t{0}}}},
      {"upgrade refused", testing::SocketMode::Refuse, 0, 403, "intercepted", "socketRefused",
       {{"status", int64_t{403}}}},
      {"upgrade required", testing::SocketMode::Refuse, 0, 426, "intercepted", "socketRefused",
       {{"status", int64_t{426}}}},
      {"wrong accept", testing::SocketMode::BadAccept, 0, 0, "intercepted", "socketRefused", {{"status", int64_t{101}}}},
      {"upgrade never answered", testing::SocketMode::NoUpgradeAnswer, 0, 0, "timeout", "socketTimeout", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Behaviour b;
    b.Socket = c.mode;
    b.CloseCode = c.closeCode;
    b.RefuseStatus = c.refuseStatus;
    svc.Set(b);
    Result row = check(runner());
    EXPECT_EQ(row.ID, "websocket");
    EXPECT_EQ(row.Group, "kelva");
    EXPECT_EQ(row.Status, c.st);
    EXPECT_EQ(row.Key, c.key);
    EXPECT_EQ(row.Values, c.values);
    EXPECT_EQ(row.Failure, "");
    if (c.mode == testing::SocketMode::Silent || c.mode == testing::SocketMode::NoUpgradeAnswer) {
      EXPECT_GE(row.Ms, 550);
      EXPECT_LT(row.Ms, testing::HangLimitMs);
    }
  }
}

// The upgrade carries the user agent, and the one message is the authentication text.
TEST_F(SocketCheck, WhatTheServiceReceives) {
  Result row = check(runner());
  EXPECT_EQ(row.Key, "socketOk");
  auto messages = svc.SocketMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], R"({"type":"auth","token":"kz-netcheck-1"})");
  auto reqs = svc.Requests();
  ASSERT_FALSE(reqs.empty());
  // The upgrade is the last request the service has noted, so it is taken from the back.
  const testing::HTTPRequest& up = reqs.back();
  EXPECT_EQ(up.Method, "GET");
  EXPECT_EQ(up.Target, "/sessions");
  EXPECT_EQ(up.Header("User-Agent"), "KelvaZozure/1");
  EXPECT_EQ(up.Header("Upgrade"), "websocket");
  EXPECT_EQ(up.Header("Sec-WebSocket-Version"), "13");
  // The port belongs in the Host header because the service does not listen on the default port
  // for wss.
  EXPECT_EQ(up.Header("Host"), "live.kelva.localhost:" + std::to_string(svc.Port()));
  EXPECT_EQ(up.Header("Sec-WebSocket-Protocol"), "");
}

// Failures before any answer to the upgrade: a refused connection and a proxy that refuses the tunnel.
TEST_F(SocketCheck, Refusals) {
  testing::Listener reset([](testing::Peer& p) { p.Reset(); });
  testing::Listener gone([](testing::Peer&) {});
  // The port is read while the listener still runs; after Stop nothing listens there, which gives
  // an address that refuses connections.
  const uint16_t gonePort = gone.Port();
  gone.Stop();
  for (uint16_t port : {reset.Port(), gonePort}) {
    SCOPED_TRACE(port == gonePort ? "nothing listening" : "reset at once");
    cfg.Probes.Websocket.URL = "wss://127.0.0.1:" + std::to_string(port) + "/sessions";
    Result refused = check(runner());
    EXPECT_EQ(refused.Status, "blocked");
    EXPECT_EQ(refused.Key, "socketRefused");
    EXPECT_TRUE(refused.Values.empty());
    EXPECT_EQ(refused.Failure, "");
  }

  // The loop above overwrote the socket's URL, so the service's own catalogue is put back before
  // the proxy case.
  cfg = svc.Catalogue();
  testing::ProxyOptions po;
  po.Refuse = 403;
  testing::TestProxy proxy(po);
  CheckSetup s = setup();
  // The chooser holds its own copy of the proxy's URL and gives the same answer for every address
  // asked.
  s.Proxy.For = [url = proxy.URL()](std::string_view) { return std::optional<std::string>(url); };
  // The proxy's refusal answers the tunnel, not the upgrade, which was never sent: no status.
  Result denied = check(s);
  EXPECT_EQ(denied.Status, "blocked");
  EXPECT_EQ(denied.Key, "socketRefused");
  EXPECT_TRUE(denied.Values.empty());
  auto seen = proxy.Requests();
  // Exactly one request: the refused tunnel is not tried again.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Method, "CONNECT");
  EXPECT_EQ(seen[0].Target, "live.kelva.localhost:" + std::to_string(svc.Port()));
}

// A proxy that asks for a sign-in: without credentials the tunnel's 407 gives "proxyAuth" with the
// offered schemes (not "socketRefused"); with them in the proxy URL the socket opens as direct.
TEST_F(SocketCheck, ProxySignIn) {
  const std::string live = "live.kelva.localhost";
  testing::ProxyOptions po;
  po.Hosts[live] = "127.0.0.1";
  po.AskSignIn = true;
  po.AcceptAuth = {"Basic dGVhY2hlcjpzM2NyZXQ="};  // teacher:s3cret
  po.RefuseHeaders = {{"Proxy-Authenticate", "Basic realm=\"school\""}};
  testing::TestProxy proxy(po);
  for (bool withCredentials : {false, true}) {
    SCOPED_TRACE(withCredentials ? "credentials" : "none");
    std::string url = proxy.URL();
    if (withCredentials) url.insert(url.find("://") + 3, "teacher:s3cret@");
    Runner r = runner();
    r.Proxy.For = [url](std::string_view) { return std::optional<std::string>(url); };
    Result row = check(r);
    if (withCredentials) {
      EXPECT_EQ(row.Key, "socketOk");
      continue;
    }
    EXPECT_EQ(row.Status, "blocked");
    EXPECT_EQ(row.Key, "proxyAuth");
    EXPECT_EQ(testing::TextValue(row.Values, "schemes"), "Basic");
    EXPECT_EQ(testing::TextValue(row.Values, "realm"), "school");
    EXPECT_EQ(testing::TextValue(row.Values, "host"), live);
  }
}

// Through a proxy's tunnel the exchange is the same as direct; behind a TLS-intercepting proxy
// with an untrusted authority, a refused upgrade is "certInvalid" and a relayed socket is judged by
// its close code alone.
TEST_F(SocketCheck, ThroughProxies) {
  const std::string live = "live.kelva.localhost";
  {
    testing::ProxyOptions po;
    // The proxy is told where the live name leads, as the name is passed to it in the CONNECT
    // request.
    po.Hosts[live] = "127.0.0.1";
    testing::TestProxy proxy(po);
    CheckSetup s = setup();
    s.Proxy.For = [url = proxy.URL()](std::string_view) { return std::optional<std::string>(url); };
    EXPECT_EQ(check(s).Key, "socketOk");
    // Shows that the socket really went through the proxy and not straight to the service.
    EXPECT_EQ(proxy.Requests().size(), 1u);
  }
  testing::TestCA forger({{"Fortinet"}, "Fortinet Root"}, {{"Fortinet"}, "Fortinet_CA_SSL"});
  {
    testing::ProxyOptions po;
    po.Hosts[live] = "127.0.0.1";
    po.InterceptCA = &forger;
    // The proxy answers the upgrade itself, inside the TLS session it has taken over. The dial
    // therefore fails with status 403, which alone would read as "socketRefused"; the certificate
    // error recorded in the handshake turns the row into "certInvalid".
    po.InterceptAnswer = [](const testing::HTTPRequest&, testing::HTTPConn& conn) {
      conn.Respond(403, {{"Content-Type", "text/html"}}, "<html>FortiGuard: WebSocket blocked</html>");
    };
    testing::TestProxy proxy(po);
    CheckSetup s = setup();
    s.Proxy.For = [url = proxy.URL()](std::string_view) { return std::optional<std::string>(url); };
    Result row = check(s);
    EXPECT_EQ(row.Status, "intercepted");
    EXPECT_EQ(row.Key, "certInvalid");
    EXPECT_EQ(testing::TextValue(row.Values, "host"), live);
    EXPECT_NE(testing::TextValue(row.Values, "reason"), "");
    // Only "host" and "reason": the certificate verdict replaces the earlier one as a whole, so no
    // "status" is left.
    EXPECT_EQ(row.Values.size(), 2u);
  }
  {
    testing::ProxyOptions po;
    po.Hosts[live] = "127.0.0.1";
    po.InterceptCA = &forger;
    // Without an answer of its own, this proxy relays the upgrade to the service and the socket
    // opens.
    testing::TestProxy proxy(po);
    CheckSetup s = setup();
    s.Proxy.For = [url = proxy.URL()](std::string_view) { return std::optional<std::string>(url); };
    testing::Behaviour b;
    b.CloseCode = 4405;
    svc.Set(b);
    // The certificate error is looked at only after a failed dial, so here 4405 gives "socketOk"
    // and 1000 gives "socketCut", as on a direct connection.
    EXPECT_EQ(check(s).Key, "socketOk");
    b.CloseCode = 1000;
    svc.Set(b);
    Result cut = check(s);
    EXPECT_EQ(cut.Key, "socketCut");
    EXPECT_EQ(cut.Values, (Values{{"code", int64_t{1000}}}));
  }
}

// A pass cancelled while the socket waits ends the check at once.
TEST_F(SocketCheck, Cancelled) {
  testing::Behaviour b;
  b.Socket = testing::SocketMode::Silent;
  svc.Set(b);
  cfg.Probes.TimeoutsMs.Socket = 600000;  // only the cancellation ends it before a hang limit
  Context pass = Context::Background().WithCancel();
  // Cancelled once the socket waits for its answer: the service has the socket's message (a cancel
  // that came before, while the socket is still dialled, would be another case).
  std::jthread canceller([this, pass] {
    testing::WaitUntil([&] { return !svc.SocketMessages().empty(); });
    pass.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  CheckSetup s = setup();
  Result row = checkSocket(pass, s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, testing::HangLimit) << "the cancellation did not end the check";
  EXPECT_EQ(row.Key, "socketCut");
}

}  // namespace
}  // namespace zozure
