#include "zozure/net/signin.h"

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "testing/ca.h"
#include "testing/env.h"
#include "testing/proxies.h"
#include "testing/tls_server.h"
#include "zozure/net/fetch.h"
#include "zozure/net/transport.h"
#include "zozure/net/websocket.h"

namespace zozure {
namespace {

using testing::HTTPConn;
using testing::HTTPRequest;
using testing::HTTPServer;
using testing::ProxyOptions;
using testing::TestCA;
using testing::TestProxy;
using testing::TLSFiles;

constexpr const char* kAccepted = "Basic dGVhY2hlcjpzM2NyZXQ=";  // teacher:s3cret

ProxyFunc always(std::string proxy) {
  return [proxy](std::string_view) -> std::optional<std::string> { return proxy; };
}

std::string withCredentials(std::string proxyURL, std::string_view userinfo) {
  proxyURL.insert(proxyURL.find("://") + 3, std::string(userinfo) + "@");
  return proxyURL;
}

// The requests that carried a Proxy-Authorization, and how many came at all.
size_t signedRequests(const std::vector<HTTPRequest>& seen) {
  size_t n = 0;
  for (const HTTPRequest& r : seen) n += r.Header("Proxy-Authorization").empty() ? 0 : 1;
  return n;
}

class ProxySignInFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // No Kerberos ticket anywhere: Negotiate has nothing to answer with.
    testing::SetEnv("KRB5CCNAME", "FILE:/nonexistent/kelva-zozure-no-ticket");
    auto leaf = ca.Issue({"app.kelva.example"});
    tls = std::make_unique<HTTPServer>([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "through"); },
                                       TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr});
    plain = std::make_unique<HTTPServer>([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "plain"); });
  }

  fetchOptions opts(std::string proxy, int64_t timeoutMs = 5000) {
    fetchOptions o;
    o.TimeoutMs = timeoutMs;
    o.Roots = ca.Roots();
    o.Proxy = always(std::move(proxy));
    o.FastMs = 50;
    o.SignIns = std::make_shared<ProxySignInLog>();
    return o;
  }

  std::string httpsURL() const { return tls->HostURL("app.kelva.example", "/x"); }
  std::string httpURL() const { return "http://app.kelva.example:" + std::to_string(plain->Port()) + "/p"; }

  TestCA ca;
  std::unique_ptr<HTTPServer> tls;
  std::unique_ptr<HTTPServer> plain;
};

// A proxy that asks every request for a sign-in, as a table: the challenges it sends, the
// credentials in its URL, and what the tunnel (HTTPS) and the absolute-form request (plain HTTP)
// come to. The fetcher answers without asking anyone, never loops, and each answer goes out on a
// fresh connection (the proxy closes every connection after one answer).
TEST_F(ProxySignInFetch, Challenges) {
  struct Case {
    const char* name;
    std::vector<std::string> challenges;
    const char* userinfo;  // "" : none in the URL
    bool accept;           // the proxy accepts teacher:s3cret
    const char* scheme;    // the scheme that signed in; "" : refused
    std::vector<std::string> offered;
    const char* realm;
  };
  const Case cases[] = {
      {"basic, credentials", {"Basic realm=\"school\""}, "teacher:s3cret", true, "Basic", {}, ""},
      {"basic, escaped credentials", {"Basic realm=\"school\""}, "teacher:s3%63ret", true, "Basic", {}, ""},
      {"basic, none", {"Basic realm=\"school\""}, "", true, "", {"Basic"}, "school"},
      {"basic, wrong password", {"Basic realm=\"school\""}, "teacher:wrong", true, "", {"Basic"}, "school"},
      {"windows domain, no ticket", {"Negotiate", "NTLM"}, "", true, "", {"Negotiate", "NTLM"}, ""},
      {"negotiate then basic, credentials", {"Negotiate", "Basic realm=\"school\""}, "teacher:s3cret", true,
       "Basic", {}, ""},
      {"ntlm, credentials the proxy cannot check", {"NTLM"}, "teacher:s3cret", true, "", {"NTLM"}, ""},
      {"407 after every answer", {"Basic realm=\"school\""}, "teacher:s3cret", false, "", {"Basic"}, "school"},
      {"malformed negotiate", {"Negotiate !!!not-base64!!!"}, "", true, "", {"Negotiate"}, ""},
      {"malformed ntlm", {"NTLM %%%"}, "teacher:s3cret", true, "", {"NTLM"}, ""},
      {"no challenge at all", {}, "teacher:s3cret", true, "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyOptions po;
    po.Hosts = {{"app.kelva.example", "127.0.0.1"}};
    po.AskSignIn = true;
    if (c.accept) po.AcceptAuth = {kAccepted};
    for (const std::string& ch : c.challenges) po.RefuseHeaders.emplace_back("Proxy-Authenticate", ch);
    TestProxy proxy(po);
    std::string proxyURL = *c.userinfo ? withCredentials(proxy.URL(), c.userinfo) : proxy.URL();
    bool signs = *c.scheme != '\0';

    for (bool https : {true, false}) {
      SCOPED_TRACE(https ? "https" : "http");
      size_t before = proxy.Requests().size();
      fetchOptions o = opts(proxyURL);
      Fetched f = fetch(Context::Background(), https ? httpsURL() : httpURL(), o);
      EXPECT_EQ(f.SignIn.Scheme, c.scheme);
      EXPECT_EQ(f.SignIn.Refused, !signs);
      EXPECT_EQ(o.SignIns->Scheme(), c.scheme);
      if (signs) {
        ASSERT_FALSE(f.Err) << f.Err->Message();
        EXPECT_EQ(f.Status, 200);
        EXPECT_EQ(f.Body, https ? "through" : "plain");
      } else if (https) {
        // The tunnel refused: no answer, a "proxy" failure that names nothing secret.
        EXPECT_EQ(f.Status, 0);
        EXPECT_EQ(f.Kind, "proxy") << (f.Err ? f.Err->Message() : "");
        ASSERT_TRUE(f.Err);
        EXPECT_EQ(f.Err->Message().find("s3cret"), std::string::npos);
        EXPECT_EQ(f.Err->Message().find("teacher"), std::string::npos);
      } else {
        // squid's sign-in page itself is the answer.
        EXPECT_EQ(f.Status, 407);
        EXPECT_EQ(HeaderValue(f.Header, "X-Squid-Error"), "ERR_CACHE_ACCESS_DENIED 0");
      }
      EXPECT_EQ(f.SignIn.Offered, signs ? std::vector<std::string>{} : c.offered);
      EXPECT_EQ(f.SignIn.Realm, signs ? "" : c.realm);

      std::vector<HTTPRequest> seen = proxy.Requests();
      seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
      // One request to learn the challenge, at most a few answers to it: never a loop.
      EXPECT_GE(seen.size(), 1u);
      EXPECT_LE(seen.size(), 3u);
      // A sign-in goes only to a proxy that asked for one: never with the first request.
      EXPECT_EQ(seen.front().Header("Proxy-Authorization"), "");
      if (signs) {
        EXPECT_EQ(seen.back().Header("Proxy-Authorization"), kAccepted);
      }
      if (!*c.userinfo && c.challenges.size() == 1 && c.challenges[0].starts_with("Basic")) {
        EXPECT_EQ(signedRequests(seen), 0u);  // no credentials invented
      }
    }
  }
}

// A challenge whose 407 never ends (its body trickles for ever) ends the request as a failure at
// its time limit, with or without credentials to answer it.
TEST_F(ProxySignInFetch, EndlessChallengeEndsAtTheLimit) {
  ProxyOptions po;
  po.Hosts = {{"app.kelva.example", "127.0.0.1"}};
  po.AskSignIn = true;
  po.EndlessChallenge = true;
  po.RefuseHeaders = {{"Proxy-Authenticate", "Basic realm=\"school\""}};
  TestProxy proxy(po);
  for (std::string proxyURL : {proxy.URL(), withCredentials(proxy.URL(), "teacher:s3cret")}) {
    for (bool https : {true, false}) {
      SCOPED_TRACE(std::string(https ? "https " : "http ") + (proxyURL == proxy.URL() ? "none" : "credentials"));
      auto start = std::chrono::steady_clock::now();
      Fetched f = fetch(Context::Background(), https ? httpsURL() : httpURL(), opts(proxyURL, 1500));
      auto took = std::chrono::steady_clock::now() - start;
      ASSERT_TRUE(f.Err);
      EXPECT_EQ(f.Kind, "timeout") << f.Err->Message();
      EXPECT_LT(took, testing::HangLimit);  // a bound on a hang, not a speed
      EXPECT_EQ(f.SignIn.Scheme, "");
    }
  }
}

// Runs fn on a thread of its own and waits for it to end, for at most `bound`: a bound only a hang
// reaches. Past it the test fails and the proxy is stopped, so that the request ends all the same.
// With `ready`, waits (within the same bound) until it holds, then calls `then`, before waiting.
template <class F>
void endsOrFail(F fn, TestProxy& proxy, std::chrono::seconds bound, const std::string& what,
                std::function<bool()> ready = nullptr, std::function<void()> then = nullptr) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::thread t([&] {
    fn();
    ended.set_value();
  });
  if (ready) {
    while (!ready() && std::chrono::steady_clock::now() < until && done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    then();
  }
  if (done.wait_until(until) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting, after " << bound.count() << " s, for the end of " << what;
    proxy.Stop();
  }
  t.join();
}

// A proxy whose 407 to the tunnel keeps coming, faster than the client reads it or in small
// pieces: a huge body, ten thousand challenges. The fetch and the live socket's dial end at their
// time limit (or sooner, when the client's own bound on an answer's head ends it) with the proxy's
// sign-in verdict or a time-out, and a cancellation ends them while the answer still comes.
TEST_F(ProxySignInFetch, FloodedChallengeEndsAtTheLimit) {
  struct Case {
    const char* name;
    int challenges;
    int64_t body;
    int pauseMs;
    bool endless;
  };
  const Case cases[] = {
      {"a 10 MB body", 0, 10'000'000, 0, false},
      {"10,000 challenges", 10'000, 0, 0, false},
      {"10,000 challenges, sent slowly", 10'000, 0, 5, false},
      {"a body that does not end", 0, int64_t{1} << 40, 0, true},
  };
  const std::string wss = "wss://app.kelva.example:" + std::to_string(tls->Port()) + "/live";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyOptions po;
    po.Hosts = {{"app.kelva.example", "127.0.0.1"}};
    po.AskSignIn = true;
    po.RefuseHeaders = {{"Proxy-Authenticate", "Basic realm=\"school\""}};
    po.FloodChallenges = c.challenges;
    po.FloodBody = c.body;
    po.FloodPauseMs = c.pauseMs;
    TestProxy proxy(po);

    Fetched f;
    endsOrFail([&] { f = fetch(Context::Background(), httpsURL(), opts(proxy.URL(), 1500)); }, proxy,
               std::chrono::seconds(120), "the fetch");
    ASSERT_TRUE(f.Err);
    EXPECT_TRUE((f.Kind == "proxy" && f.SignIn.Refused) || f.Kind == "timeout")
        << f.Kind << ": " << f.Err->Message();

    Fetched recorded;
    TLSRecorder rec;
    rec.Into = &recorded;
    rec.Roots = ca.Roots();
    std::optional<DialFailure> failure;
    endsOrFail(
        [&] {
          auto conn = WebSocket::Dial(Context::Background(), wss, opts(proxy.URL()), 1500, rec, {});
          if (!conn) failure = conn.error();
        },
        proxy, std::chrono::seconds(120), "the dial");
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->TimedOut || recorded.SignIn.Refused) << failure->Err.Message();

    // Cancelled while the answer comes: only the cancellation ends a body that does not end.
    if (!c.endless) continue;
    for (bool dial : {false, true}) {
      SCOPED_TRACE(dial ? "dial, cancelled" : "fetch, cancelled");
      Context ctx = Context::Background().WithCancel();
      std::optional<Error> err;
      const int64_t before = proxy.FloodSent();
      endsOrFail(
          [&] {
            if (dial) {
              TLSRecorder none;
              auto conn = WebSocket::Dial(ctx, wss, opts(proxy.URL()), 600'000, none, {});
              if (!conn) err = conn.error().Err;
            } else {
              err = fetch(ctx, httpsURL(), opts(proxy.URL(), 600'000)).Err;
            }
          },
          proxy, std::chrono::seconds(120), "the cancelled request",
          [&] {
            // Once this request's answer has begun to come.
            return proxy.FloodSent() > before;
          },
          [&] { ctx.Cancel(); });
      ASSERT_TRUE(err);
      EXPECT_EQ(err->Code(), ErrCode::Cancelled) << err->Message();
    }
  }
}

// The live socket's tunnel: the dial records its sign-in beside the chain, and notes it in the
// pass's log.
TEST_F(ProxySignInFetch, SocketTunnel) {
  ProxyOptions po;
  po.Hosts = {{"app.kelva.example", "127.0.0.1"}};
  po.AskSignIn = true;
  po.AcceptAuth = {kAccepted};
  po.RefuseHeaders = {{"Proxy-Authenticate", "Negotiate"}, {"Proxy-Authenticate", "Basic realm=\"school\""}};
  TestProxy proxy(po);
  std::string url = "wss://app.kelva.example:" + std::to_string(tls->Port()) + "/live";
  for (bool creds : {false, true}) {
    SCOPED_TRACE(creds ? "credentials" : "none");
    fetchOptions o = opts(creds ? withCredentials(proxy.URL(), "teacher:s3cret") : proxy.URL());
    Fetched recorded;
    TLSRecorder rec;
    rec.Into = &recorded;
    rec.Roots = ca.Roots();
    auto conn = WebSocket::Dial(Context::Background(), url, o, 5000, rec, {});
    // The server is no WebSocket peer: the upgrade fails either way, after the tunnel.
    EXPECT_FALSE(conn.has_value());
    if (creds) {
      EXPECT_EQ(recorded.SignIn.Scheme, "Basic");
      EXPECT_TRUE(recorded.TLSReached);
      EXPECT_EQ(o.SignIns->Scheme(), "Basic");
    } else {
      EXPECT_TRUE(recorded.SignIn.Refused);
      EXPECT_EQ(recorded.SignIn.Offered, (std::vector<std::string>{"Negotiate", "Basic"}));
      EXPECT_EQ(recorded.SignIn.Realm, "school");
      EXPECT_EQ(o.SignIns->Scheme(), "");
    }
  }
}

// A direct request records nothing about a proxy, and a 407 from a server that is no proxy is
// no sign-in refused.
TEST_F(ProxySignInFetch, DirectRecordsNothing) {
  HTTPServer odd([](const HTTPRequest&, HTTPConn& c) {
    c.Respond(407, {{"Proxy-Authenticate", "Basic realm=\"x\""}}, "odd");
  });
  fetchOptions o = opts("");
  o.Proxy = nullptr;
  Fetched f = fetch(Context::Background(), odd.URL("/"), o);
  EXPECT_EQ(f.Status, 407);
  EXPECT_FALSE(f.SignIn.Refused);
  EXPECT_EQ(f.SignIn.Scheme, "");
}

}  // namespace
}  // namespace zozure
