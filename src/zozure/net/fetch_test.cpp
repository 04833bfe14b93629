#include "zozure/net/fetch.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/ca.h"
#include "testing/env.h"
#include "testing/netns.h"
#include "testing/proxies.h"
#include "testing/tls_server.h"
#include "testing/wait.h"

namespace zozure {
namespace {

using testing::HTTPConn;
using testing::HTTPRequest;
using testing::HTTPServer;
using testing::TestCA;
using testing::TLSFiles;
using testing::ProxyOptions;
using testing::TestProxy;
using Headers = std::vector<std::pair<std::string, std::string>>;

TLSFiles filesFor(TestCA& ca, std::vector<std::string> names = {"localhost", "127.0.0.1"}) {
  auto leaf = ca.Issue(names);
  return TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr};
}

fetchOptions opts(const TestCA& ca, int64_t timeoutMs = testing::HangLimitMs) {
  fetchOptions o;
  o.TimeoutMs = timeoutMs;
  o.Roots = ca.Roots();
  return o;
}

std::string body(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// A trusted chain: no verification error, the chain leaf first as presented, the answer read.
TEST(Fetch, TrustedChainRecordedLeafFirst) {
  TestCA ca;
  auto leaf = ca.Issue({"localhost", "127.0.0.1"});
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {{"Content-Type", "text/plain"}}, "hello"); },
                 TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr});
  Fetched f = fetch(Context::Background(), srv.URL("/x"), opts(ca));
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Status, 200);
  EXPECT_EQ(f.Body, "hello");
  EXPECT_EQ(f.Bytes, 5);
  EXPECT_EQ(f.ContentLength, 5);
  EXPECT_EQ(f.ContentType, "text/plain");
  EXPECT_EQ(f.Kind, "");
  EXPECT_TRUE(f.TLSReached);
  EXPECT_FALSE(f.VerifyErr) << f.VerifyErr->Message();
  ASSERT_EQ(f.Chain.size(), 2u);
  EXPECT_EQ(X509_cmp(f.Chain[0].get(), leaf.Cert.get()), 0);
  EXPECT_EQ(X509_cmp(f.Chain[1].get(), ca.Intermediate().get()), 0);
}

// The system's roots come from SSL_CERT_FILE when no roots are given; a host name is verified too.
TEST(Fetch, SystemRootsAndHostName) {
  TestCA ca;
  testing::TrustOnly(ca.RootFile());
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "ok"); }, filesFor(ca));
  fetchOptions o;
  o.TimeoutMs = testing::HangLimitMs;
  std::string url = "https://localhost:" + std::to_string(srv.Port()) + "/";
  Fetched f = fetch(Context::Background(), url, o);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_FALSE(f.VerifyErr) << f.VerifyErr->Message();

  // A certificate for another name: recorded, not trusted for this host, the answer still read.
  HTTPServer other([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "ok"); }, filesFor(ca, {"other.example"}));
  f = fetch(Context::Background(), "https://localhost:" + std::to_string(other.Port()) + "/", o);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Status, 200);
  ASSERT_TRUE(f.VerifyErr);
  EXPECT_EQ(f.VerifyErr->Message(), "x509: hostname mismatch");
}

// An untrusted authority: VerifyErr set with OpenSSL's reason, and the body still read.
TEST(Fetch, UntrustedChainStillReadsTheAnswer) {
  TestCA ca;
  TestCA nobody({{"Nobody"}, "Nobody Root"}, {{"Nobody"}, "Nobody Sub"});
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(403, {}, "blocked by policy"); }, filesFor(nobody));
  Fetched f = fetch(Context::Background(), srv.URL("/"), opts(ca));
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Status, 403);
  EXPECT_EQ(f.Body, "blocked by policy");
  EXPECT_TRUE(f.TLSReached);
  ASSERT_TRUE(f.VerifyErr);
  EXPECT_EQ(f.VerifyErr->Message(), "x509: unable to get local issuer certificate");
  EXPECT_EQ(f.Chain.size(), 2u);
}

TEST(VerifyChain, Errors) {
  TestCA ca;
  auto leaf = ca.Issue({"a.example", "10.1.2.3"});
  auto self = ca.IssueFromRoot({"b.example"});
  auto cnOnly = ca.IssueCommonNameOnly("d.example");
  struct Case {
    std::string name;
    CertChain chain;
    std::string host;
    std::string want;  // empty: trusted
  } cases[] = {
      {"empty", {}, "a.example", "no certificate"},
      {"trusted", {leaf.Cert, ca.Intermediate()}, "a.example", ""},
      {"ip literal", {leaf.Cert, ca.Intermediate()}, "10.1.2.3", ""},
      {"wrong ip", {leaf.Cert, ca.Intermediate()}, "10.1.2.4", "x509: IP address mismatch"},
      {"wrong name", {leaf.Cert, ca.Intermediate()}, "c.example", "x509: hostname mismatch"},
      {"missing intermediate", {leaf.Cert}, "a.example", "x509: unable to get local issuer certificate"},
      {"from root", {self.Cert}, "b.example", ""},
      {"root as leaf", {ca.Root()}, "a.example", "x509: unsuitable certificate purpose"},
      // Browsers no longer read a host name from the subject's CN: such a leaf names no host.
      {"name only in the CN", {cnOnly.Cert, ca.Intermediate()}, "d.example", "x509: hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = verifyChain(ca.Roots(), c.host, c.chain);
    EXPECT_EQ(err ? err->Message() : "", c.want);
  }
}

// MaxBody 0 stores 65536 bytes and stops reading; MaxBody 1 with ReadAll counts every byte.
TEST(Fetch, BodyLimits) {
  TestCA ca;
  std::string big = body(100000);
  HTTPServer srv([&](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, big); }, filesFor(ca));
  struct Case {
    std::string name;
    int64_t maxBody;
    bool readAll;
    size_t stored;
    int64_t minBytes, maxBytes;
  } cases[] = {
      {"default limit", 0, false, 65536, 65536, 99999},
      {"one byte, read all", 1, true, 1, 100000, 100000},
      {"limit below a piece", 10, false, 10, 10, 65536},
      {"read all, default limit", 0, true, 65536, 100000, 100000},
      {"limit above the body", 200000, false, 100000, 100000, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = opts(ca);
    o.MaxBody = c.maxBody;
    o.ReadAll = c.readAll;
    Fetched f = fetch(Context::Background(), srv.URL("/"), o);
    ASSERT_FALSE(f.Err) << f.Err->Message();
    EXPECT_EQ(f.Status, 200);
    EXPECT_EQ(f.Body.size(), c.stored);
    EXPECT_EQ(f.Body, big.substr(0, c.stored));
    EXPECT_GE(f.Bytes, c.minBytes);
    EXPECT_LE(f.Bytes, c.maxBytes);
    EXPECT_EQ(f.ContentLength, 100000);
    // The body's own time lies within the request's; the request went out after the connection and
    // its handshake, before its answer came; the answer came from the server's address.
    EXPECT_GE(f.BodyUs, 0);
    EXPECT_LT(f.BodyUs, (f.Ms + 1) * 1000);
    EXPECT_GT(f.AskedUs, 0);
    EXPECT_GE(f.AnsweredUs, f.AskedUs);
    EXPECT_LT(f.AnsweredUs, (f.Ms + 1) * 1000);
    EXPECT_EQ(f.PeerAddr, "127.0.0.1");
  }
}

// The request: GET for an empty method, the user agent, "Connection: close", caller headers in
// canonical form replacing earlier ones, gzip offered only without "Range".
TEST(Fetch, RequestHeaders) {
  TestCA ca;
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "x"); }, filesFor(ca));
  struct Case {
    std::string name;
    std::map<std::string, std::string> header;
    std::string ua, range, encoding, custom;
  } cases[] = {
      {"plain", {}, "KelvaZozure/1", "", "gzip", ""},
      {"range", {{"range", "bytes=0-9"}}, "KelvaZozure/1", "bytes=0-9", "", ""},
      {"replaced agent", {{"user-agent", "Other/2"}, {"x-probe-id", "7"}}, "Other/2", "", "gzip", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = opts(ca);
    o.Header = c.header;
    Fetched f = fetch(Context::Background(), srv.URL("/h"), o);
    ASSERT_FALSE(f.Err) << f.Err->Message();
    auto reqs = srv.Requests();
    ASSERT_FALSE(reqs.empty());
    const auto& r = reqs.back();
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Version, "HTTP/1.1");
    EXPECT_EQ(r.Header("User-Agent"), c.ua);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_EQ(r.Header("Range"), c.range);
    EXPECT_EQ(r.Header("Accept-Encoding"), c.encoding);
    EXPECT_EQ(r.Header("X-Probe-Id"), c.custom);
    EXPECT_EQ(r.SNI, "");  // an IP literal announces no name
    EXPECT_FALSE(r.OfferedALPN);  // HTTP/1.1 only: no h2 on offer
    int agents = 0;
    for (const auto& [k, v] : r.Headers) agents += (k == "User-Agent");
    EXPECT_EQ(agents, 1);
  }
}

// A gzip answer is decoded: Body and Bytes count decoded bytes, ContentLength is -1. With "Range"
// nothing is offered and the bytes come as sent.
TEST(Fetch, GzipDecodedOnlyWhenOffered) {
  TestCA ca;
  std::string plain = body(5000);
  std::string packed = testing::Gzip(plain);
  HTTPServer srv(
      [&](const HTTPRequest& r, HTTPConn& c) {
        if (!r.Header("Range").empty()) {
          c.Respond(206, {{"Content-Range", "bytes 0-9/5000"}}, plain.substr(0, 10));
          return;
        }
        c.Respond(200, {{"Content-Encoding", "gzip"}}, packed);
      },
      filesFor(ca));
  Fetched f = fetch(Context::Background(), srv.URL("/"), opts(ca));
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Body, plain);
  EXPECT_EQ(f.Bytes, 5000);
  EXPECT_EQ(f.ContentLength, -1);
  EXPECT_EQ(HeaderValue(f.Header, "content-encoding"), "");

  auto o = opts(ca);
  o.Header["Range"] = "bytes=0-9";
  f = fetch(Context::Background(), srv.URL("/"), o);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Status, 206);
  EXPECT_EQ(f.Body, plain.substr(0, 10));
  EXPECT_EQ(f.ContentLength, 10);
}

// Only gzip is decoded, member after member; other encodings come as sent; a body that does not
// decode is a body that broke off.
TEST(Fetch, GzipEdges) {
  TestCA ca;
  std::string big = body(200000);
  std::string packed = testing::Gzip(big);
  std::map<std::string, std::pair<std::string, std::string>> answers = {
      {"/two", {"gzip", testing::Gzip("first ") + testing::Gzip("second")}},
      {"/br", {"br", "\x0b\x02raw"}},
      {"/corrupt", {"gzip", "\x1f\x8bnot really gzip at all"}},
      {"/truncated", {"GZIP", packed.substr(0, 40)}},  // a header and a little deflate data
      {"/big", {"gzip", packed}},
      {"/empty", {"gzip", ""}},
  };
  HTTPServer srv(
      [&](const HTTPRequest& r, HTTPConn& c) {
        const auto& [enc, data] = answers.at(r.Target);
        c.Respond(200, {{"Content-Encoding", enc}}, data);
      },
      filesFor(ca));
  struct Case {
    std::string path;
    bool failed;
    std::string body;  // expected Body (for /big: its first 65536 bytes)
    int64_t length;
  } cases[] = {
      {"/two", false, "first second", -1},
      {"/br", false, "\x0b\x02raw", 5},
      {"/corrupt", true, "", -1},
      {"/truncated", true, "", -1},
      {"/big", false, big.substr(0, 65536), -1},
      {"/empty", false, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Fetched f = fetch(Context::Background(), srv.URL(c.path), opts(ca));
    EXPECT_EQ(f.Status, 200);
    EXPECT_EQ(f.Err.has_value(), c.failed) << (f.Err ? f.Err->Message() : "");
    if (c.failed) {
      EXPECT_FALSE(f.Kind.empty());
      continue;
    }
    EXPECT_EQ(f.Body, c.body);
    EXPECT_EQ(f.ContentLength, c.length);
  }
  auto o = opts(ca);
  o.MaxBody = 1;
  o.ReadAll = true;
  Fetched f = fetch(Context::Background(), srv.URL("/big"), o);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Bytes, 200000);
  EXPECT_EQ(f.Body, "a");
}

// Redirects: NoFollow returns the 301 itself; otherwise each hop is a new request with the
// chooser asked again; ten requests are allowed and the eleventh refused.
TEST(Fetch, Redirects) {
  TestCA ca;
  HTTPServer srv(
      [](const HTTPRequest& r, HTTPConn& c) {
        // /r/N redirects N more times, then answers.
        if (r.Target.starts_with("/r/")) {
          int n = std::stoi(r.Target.substr(3));
          if (n > 0) {
            c.Respond(n % 2 ? 301 : 302, {{"Location", "/r/" + std::to_string(n - 1)}}, "moved");
            return;
          }
          c.Respond(200, {}, "final");
          return;
        }
        if (r.Target == "/elsewhere") {
          c.Respond(302, {{"Location", "ftp://127.0.0.1/file"}}, "");
          return;
        }
        c.Respond(404, {}, "");
      },
      filesFor(ca));

  auto o = opts(ca);
  o.NoFollow = true;
  Fetched f = fetch(Context::Background(), srv.URL("/r/1"), o);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Status, 301);
  EXPECT_EQ(f.Location, "/r/0");
  EXPECT_EQ(f.Body, "moved");

  std::mutex mu;
  std::vector<std::string> asked;
  o = opts(ca);
  o.Proxy = [&](std::string_view url) -> std::optional<std::string> {
    std::lock_guard lock(mu);
    asked.emplace_back(url);
    return std::nullopt;
  };
  f = fetch(Context::Background(), srv.URL("/r/9"), o);  // ten requests in all
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Status, 200);
  EXPECT_EQ(f.Body, "final");
  ASSERT_EQ(asked.size(), 10u);
  EXPECT_EQ(asked[0], srv.URL("/r/9"));
  EXPECT_EQ(asked[9], srv.URL("/r/0"));

  asked.clear();
  f = fetch(Context::Background(), srv.URL("/r/10"), o);  // the tenth answer redirects again
  ASSERT_TRUE(f.Err);
  EXPECT_EQ(f.Status, 0);
  EXPECT_EQ(f.Body, "");
  EXPECT_NE(f.Err->Message().find("stopped after 10 redirects"), std::string::npos);
  EXPECT_EQ(asked.size(), 10u);

  // A redirect to a scheme that is not fetched: no answer, and nothing sent there.
  o.FastMs = 0;
  f = fetch(Context::Background(), srv.URL("/elsewhere"), o);
  ASSERT_TRUE(f.Err);
  EXPECT_EQ(f.Status, 0);
  EXPECT_EQ(f.Kind, "error");
}

// A proxy chooser that takes longer than the request's whole time limit, on every hop (a PAC
// script that is slow, or one that never answers until its own look-up limit): the request is
// answered as without the wait, and its duration leaves every wait out.
TEST(Fetch, ProxyChoiceOutsideTheRequestsTime) {
  using Clock = std::chrono::steady_clock;
  TestCA ca;
  HTTPServer srv(
      [](const HTTPRequest& r, HTTPConn& c) {
        if (r.Target == "/r/1") {
          c.Respond(302, {{"Location", "/r/0"}}, "");
          return;
        }
        c.Respond(200, {}, "final");
      },
      filesFor(ca));
  // A limit that a loopback request meets even on a loaded machine under wine, and a chooser that
  // takes longer than it: a limit counted from before the choice would end every request.
  constexpr int64_t kLimitMs = 3000;
  std::mutex mu;
  Clock::duration waited{};
  auto o = opts(ca, kLimitMs);
  o.Proxy = [&](std::string_view) -> std::optional<std::string> {
    auto asked = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + 500));
    std::lock_guard lock(mu);
    waited += Clock::now() - asked;
    return std::nullopt;
  };
  for (const char* target : {"/", "/r/1"}) {
    SCOPED_TRACE(target);
    waited = {};
    const auto before = Clock::now();
    Fetched f = fetch(Context::Background(), srv.URL(target), o);
    const auto after = Clock::now();
    ASSERT_FALSE(f.Err) << f.Err->Message();
    EXPECT_EQ(f.Status, 200);
    EXPECT_EQ(f.Body, "final");
    // The request's own time is at most what passed around it less the chooser's waits.
    EXPECT_LE(f.Ms, std::chrono::duration_cast<std::chrono::milliseconds>(after - before - waited).count());
    EXPECT_LE(f.AnsweredUs, std::chrono::duration_cast<std::chrono::microseconds>(after - before - waited).count());
  }
}

// A server that presents its certificate and closes: no answer, but the chain is recorded.
TEST(Fetch, CertificateThenClose) {
  TestCA ca;
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Close(); }, filesFor(ca));
  auto o = opts(ca);
  o.FastMs = 50;
  Fetched f = fetch(Context::Background(), srv.URL("/"), o);
  ASSERT_TRUE(f.Err);
  EXPECT_EQ(f.Status, 0);
  EXPECT_TRUE(f.TLSReached);
  EXPECT_EQ(f.Chain.size(), 2u);
  EXPECT_FALSE(f.VerifyErr);
  EXPECT_FALSE(f.Kind.empty());
  EXPECT_EQ(f.Kind, ClassifyError(f.Err, f.Ms, 50));
}

// A body cut mid-way: the status is kept, Err and Kind are set, Ms runs to the cut.
TEST(Fetch, BodyCutMidway) {
  TestCA ca;
  HTTPServer srv(
      [](const HTTPRequest&, HTTPConn& c) {
        c.Head(200, {{"Content-Length", "100000"}});
        c.Write(std::string(30000, 'z'));
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        c.Reset();
      },
      filesFor(ca));
  auto o = opts(ca);
  o.MaxBody = 1;
  o.ReadAll = true;
  o.FastMs = 50;
  Fetched f = fetch(Context::Background(), srv.URL("/"), o);
  EXPECT_EQ(f.Status, 200);
  ASSERT_TRUE(f.Err);
  EXPECT_EQ(f.Bytes, 30000);
  EXPECT_EQ(f.Body, "z");
  EXPECT_GE(f.Ms, 120);
  EXPECT_LT(f.Ms, testing::HangLimitMs);
  if (testing::UnderWine())
    GTEST_SKIP() << "wine 8 reports a reset that arrives as an orderly close (recv 0): the body is cut short "
                    "there, not reset, so its kind is no reset's";
  EXPECT_EQ(f.Kind, "fast");  // a reset, whatever the time
}

// Cancelling the caller's context ends a fetch that waits on a silent server (for ten minutes
// otherwise).
TEST(Fetch, CancelEndsWaitPromptly) {
  TestCA ca;
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.WaitClosed(); }, filesFor(ca));
  Context pass = Context::Background().WithCancel();
  std::atomic<int64_t> cancelledAt{0};
  auto t0 = std::chrono::steady_clock::now();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelledAt = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    pass.Cancel();
  });
  Fetched f = fetch(pass, srv.URL("/"), opts(ca, 600000));
  auto total = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  canceller.join();
  ASSERT_TRUE(f.Err);
  EXPECT_TRUE(f.Err->Has(ErrCode::Cancelled)) << f.Err->Message();
  EXPECT_EQ(f.Status, 0);
  EXPECT_TRUE(f.TLSReached);
  EXPECT_LT(total - cancelledAt.load(), testing::HangLimitMs);
}

// The call's own deadline, and the caller's earlier one: "timeout".
TEST(Fetch, DeadlineIsTimeout) {
  TestCA ca;
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.WaitClosed(); }, filesFor(ca));
  auto o = opts(ca, 200);
  o.FastMs = 50;
  Fetched f = fetch(Context::Background(), srv.URL("/"), o);
  ASSERT_TRUE(f.Err);
  EXPECT_EQ(f.Kind, "timeout");
  EXPECT_GE(f.Ms, 150);
  EXPECT_LT(f.Ms, testing::HangLimitMs);

  Context pass = Context::Background().WithTimeout(std::chrono::milliseconds(150));
  f = fetch(pass, srv.URL("/"), opts(ca));
  EXPECT_EQ(f.Kind, "timeout");
  EXPECT_LT(f.Ms, testing::HangLimitMs);
}

// A refused target is "fast" at any time; an unusable URL or method is "error" and not sent.
TEST(Fetch, RefusedAndUnbuildable) {
  uint16_t closedPort;
  {
    testing::Listener l([](testing::Peer&) {});
    closedPort = l.Port();
  }
  fetchOptions o;
  o.TimeoutMs = testing::HangLimitMs;
  Fetched f = fetch(Context::Background(), "https://127.0.0.1:" + std::to_string(closedPort) + "/", o);
  ASSERT_TRUE(f.Err);
  EXPECT_TRUE(f.Err->Has(ErrCode::Refused)) << f.Err->Message();
  EXPECT_EQ(f.Kind, "fast");
  EXPECT_EQ(f.Kind, ClassifyError(f.Err, 100000, 50));
  EXPECT_FALSE(f.TLSReached);
  EXPECT_EQ(f.BodyUs, -1);
  EXPECT_EQ(f.AskedUs, -1);
  EXPECT_EQ(f.AnsweredUs, -1);

  struct Case {
    std::string url, method;
    std::map<std::string, std::string> header;
  } bad[] = {{"not a url", "", {}},
             {"ftp://127.0.0.1/", "", {}},
             {"https://127.0.0.1/", "GE T", {}},
             {"https://127.0.0.1/", "", {{"X-A", "one\r\nX-Injected: two"}}},
             {"https://127.0.0.1/", "", {{"Bad Name", "v"}}}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.url + " " + c.method);
    o.Method = c.method;
    o.Header = c.header;
    f = fetch(Context::Background(), c.url, o);
    ASSERT_TRUE(f.Err);
    EXPECT_EQ(f.Kind, "error");
    EXPECT_EQ(f.Status, 0);
    EXPECT_EQ(f.Ms, 0);
  }
}

TEST(ClassifyError, Rules) {
  struct Case {
    std::string name;
    std::optional<Error> err;
    int64_t ms, fast;
    std::string want;
  } cases[] = {
      {"none", std::nullopt, 5, 50, ""},
      {"dns", Error("x", ErrCode::Resolve), 5, 50, "dns"},
      {"dns wrapped, before proxy", Wrap("proxy", Error("x", ErrCode::Resolve), ErrCode::Proxy), 5, 50, "dns"},
      {"deadline", Wrap("get", Error("context deadline exceeded", ErrCode::Deadline)), 5, 50, "timeout"},
      {"timeout", Error("x", ErrCode::Timeout), 900, 50, "timeout"},
      {"proxy", Error("x", ErrCode::Proxy), 5, 50, "proxy"},
      {"refused late", Error("x", ErrCode::Refused), 5000, 50, "fast"},
      {"reset late", Error("x", ErrCode::Reset), 5000, 50, "fast"},
      {"other at 20 of 50", Error("x"), 20, 50, "fast"},
      {"other at exactly 50", Error("x"), 50, 50, "error"},
      {"other, no fast limit", Error("x"), 0, 0, "error"},
      {"cancelled late", Error("context canceled", ErrCode::Cancelled), 900, 50, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyError(c.err, c.ms, c.fast), c.want);
  }
}

TEST(Headers, CanonicalKeyAndValue) {
  struct Case {
    std::string in, want;
  } cases[] = {{"content-type", "Content-Type"}, {"X-FORWARDED-FOR", "X-Forwarded-For"}, {"via", "Via"},
               {"", ""}, {"-a-", "-A-"}, {"www-authenticate", "Www-Authenticate"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want);
  }
  HeaderMap h{{"Location", {"/a", "/b"}}, {"Via", {}}};
  EXPECT_EQ(HeaderValue(h, "location"), "/a");
  EXPECT_EQ(HeaderValue(h, "Via"), "");
  EXPECT_EQ(HeaderValue(h, "Missing"), "");
}

// Informational answers and folded lines do not disturb the final header map.
TEST(Fetch, AnswerHeaders) {
  TestCA ca;
  HTTPServer srv(
      [](const HTTPRequest&, HTTPConn& c) {
        c.Write("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n");
        c.Write("HTTP/1.1 200 OK\r\nset-cookie: a=1\r\nSet-Cookie: b=2\r\nX-Long: one\r\n two\r\n"
                "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
      },
      filesFor(ca));
  Fetched f = fetch(Context::Background(), srv.URL("/"), opts(ca));
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Status, 200);
  EXPECT_EQ(f.Body, "hello");
  EXPECT_EQ(f.ContentLength, -1);
  EXPECT_EQ(f.Header.count("Link"), 0u);
  EXPECT_EQ(f.Header["Set-Cookie"], (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(HeaderValue(f.Header, "X-Long"), "one two");
}

ProxyFunc always(std::string proxy) {
  return [proxy](std::string_view) -> std::optional<std::string> { return proxy; };
}

// Through a CONNECT proxy: the target's name is never resolved here, the tunnel carries TLS to
// the target, whose chain verifies for its name; plain HTTP goes to the proxy in absolute form.
TEST(FetchProxy, TunnelAndAbsoluteForm) {
  TestCA ca;
  HTTPServer tls([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "through"); },
                 filesFor(ca, {"app.kelva.example"}));
  HTTPServer plain([](const HTTPRequest& r, HTTPConn& c) { c.Respond(200, {}, "plain " + r.Target); });
  ProxyOptions po;
  po.Hosts = {{"app.kelva.example", "127.0.0.1"}};
  TestProxy proxy(po);

  auto o = opts(ca);
  o.Proxy = always(proxy.URL());
  std::string url = tls.HostURL("app.kelva.example", "/x");
  Fetched f = fetch(Context::Background(), url, o);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Status, 200);
  EXPECT_EQ(f.Body, "through");
  EXPECT_TRUE(f.TLSReached);
  EXPECT_FALSE(f.VerifyErr) << f.VerifyErr->Message();
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Method, "CONNECT");
  EXPECT_EQ(seen[0].Target, "app.kelva.example:" + std::to_string(tls.Port()));
  EXPECT_EQ(seen[0].Header("User-Agent"), "KelvaZozure/1");
  ASSERT_EQ(tls.Requests().size(), 1u);
  EXPECT_EQ(tls.Requests()[0].SNI, "app.kelva.example");

  url = "http://app.kelva.example:" + std::to_string(plain.Port()) + "/p?q=1";
  f = fetch(Context::Background(), url, o);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Body, "plain /p?q=1");
  seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Method, "GET");
  EXPECT_EQ(seen[1].Target, url);
  EXPECT_EQ(seen[1].Header("Connection"), "close");
  EXPECT_EQ(seen[1].Header("Proxy-Connection"), "");
  EXPECT_EQ(seen[1].Header("User-Agent"), "KelvaZozure/1");
}

// A proxy refusing the tunnel: 407 and 403 are "proxy"; 502 is "fast" or "error" by its time.
TEST(FetchProxy, TunnelRefusals) {
  TestCA ca;
  struct Case {
    int status;
    int64_t fastMs;
    std::string want;
  } cases[] = {{407, 50, "proxy"}, {403, 50, "proxy"}, {502, 100000, "fast"}, {502, 0, "error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " fast " + std::to_string(c.fastMs));
    ProxyOptions po;
    po.Refuse = c.status;
    if (c.status == 407) po.RefuseHeaders = {{"Proxy-Authenticate", "Basic realm=\"school\""}};
    TestProxy proxy(po);
    auto o = opts(ca);
    o.Proxy = always(proxy.URL());
    o.FastMs = c.fastMs;
    Fetched f = fetch(Context::Background(), "https://app.kelva.example/", o);
    ASSERT_TRUE(f.Err);
    EXPECT_EQ(f.Status, 0);
    EXPECT_EQ(f.Kind, c.want) << f.Err->Message();
    EXPECT_FALSE(f.TLSReached);
  }
}

// A proxy port that refuses connections is "proxy" (not "fast"); a proxy name that does not
// resolve is "dns", naming the proxy's host, as is a target name without a proxy (naming none).
// Run where no name server is reachable.
TEST(FetchProxy, UnreachableProxy) {
  uint16_t closedPort;
  {
    testing::Listener l([](testing::Peer&) {});
    closedPort = l.Port();
  }
  fetchOptions o;
  o.TimeoutMs = testing::HangLimitMs;
  o.FastMs = 50;
  o.Proxy = always("http://127.0.0.1:" + std::to_string(closedPort));
  Fetched f = fetch(Context::Background(), "https://app.kelva.example/", o);
  ASSERT_TRUE(f.Err);
  EXPECT_EQ(f.Kind, "proxy") << f.Err->Message();

  std::string why = testing::InIsolatedNetwork([&] {
    o.Proxy = always("http://proxy.school.invalid:3128");
    f = fetch(Context::Background(), "https://app.kelva.example/", o);
    ASSERT_TRUE(f.Err);
    EXPECT_EQ(f.Kind, "dns") << f.Err->Message();
    EXPECT_EQ(f.UnresolvedProxy, "proxy.school.invalid");
    o.Proxy = nullptr;
    f = fetch(Context::Background(), "https://app.kelva.example/", o);
    ASSERT_TRUE(f.Err);
    EXPECT_EQ(f.Kind, "dns") << f.Err->Message();
    EXPECT_EQ(f.UnresolvedProxy, "");
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

// A TLS-intercepting proxy: the status and chain are the interceptor's, the chain does not
// verify, TLSReached is set. Both when it answers itself and when it relays to the real server.
TEST(FetchProxy, InterceptingProxy) {
  TestCA ca;
  TestCA filter({{"Fortinet"}, "Fortinet_CA_SSL"}, {{"Fortinet"}, "Fortinet_CA_SSL_Sub"});
  HTTPServer real([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "real page"); },
                  filesFor(ca, {"app.kelva.example"}));
  for (bool relay : {false, true}) {
    SCOPED_TRACE(relay ? "relaying" : "block page");
    ProxyOptions po;
    po.Hosts = {{"app.kelva.example", "127.0.0.1"}};
    po.InterceptCA = &filter;
    if (!relay)
      po.InterceptAnswer = [](const HTTPRequest&, HTTPConn& c) { c.Respond(403, {}, "Web Page Blocked"); };
    TestProxy proxy(po);
    auto o = opts(ca);
    o.Proxy = always(proxy.URL());
    Fetched f = fetch(Context::Background(), "https://app.kelva.example:" + std::to_string(real.Port()) + "/", o);
    ASSERT_FALSE(f.Err) << f.Err->Message();
    EXPECT_EQ(f.Status, relay ? 200 : 403);
    EXPECT_EQ(f.Body, relay ? "real page" : "Web Page Blocked");
    EXPECT_TRUE(f.TLSReached);
    ASSERT_TRUE(f.VerifyErr);
    ASSERT_EQ(f.Chain.size(), 2u);
    EXPECT_EQ(X509_cmp(f.Chain[1].get(), filter.Intermediate().get()), 0);
  }
}

// An HTTPS proxy: the hook runs for the proxy's handshake and then the target's; Chain is the
// target's, verified for the target's name.
TEST(FetchProxy, HTTPSProxy) {
  TestCA ca;
  TestCA proxyCA({{"Proxy Org"}, "Proxy Root"}, {{"Proxy Org"}, "Proxy Sub"});
  auto target = ca.Issue({"app.kelva.example"});
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "via https proxy"); },
                 TLSFiles{target.ChainFile, target.KeyFile, nullptr});
  auto proxyLeaf = proxyCA.Issue({"127.0.0.1"});
  ProxyOptions po;
  po.Hosts = {{"app.kelva.example", "127.0.0.1"}};
  po.ListenTLS = TLSFiles{proxyLeaf.ChainFile, proxyLeaf.KeyFile, nullptr};
  TestProxy proxy(po);
  ASSERT_TRUE(proxy.URL().starts_with("https://"));

  auto o = opts(ca);
  o.Proxy = always(proxy.URL());
  Fetched f = fetch(Context::Background(), "https://app.kelva.example:" + std::to_string(srv.Port()) + "/", o);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Body, "via https proxy");
  EXPECT_FALSE(f.VerifyErr) << f.VerifyErr->Message();
  ASSERT_FALSE(f.Chain.empty());
  EXPECT_EQ(X509_cmp(f.Chain[0].get(), target.Cert.get()), 0);

  // Plain HTTP through the HTTPS proxy: only the proxy's handshake, whose chain is recorded.
  HTTPServer plain([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "plain"); });
  f = fetch(Context::Background(), "http://app.kelva.example:" + std::to_string(plain.Port()) + "/", o);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Body, "plain");
  EXPECT_TRUE(f.TLSReached);
  ASSERT_FALSE(f.Chain.empty());
  EXPECT_EQ(X509_cmp(f.Chain[0].get(), proxyLeaf.Cert.get()), 0);
  ASSERT_TRUE(f.VerifyErr);  // the proxy's authority is not among the roots
}

}  // namespace
}  // namespace zozure

namespace zozure {
namespace {

// Many fetches at once, as a pass makes them: each record holds its own answer and chain, and the
// one chooser they share is asked once per request.
TEST(Fetch, ConcurrentCalls) {
  testing::TestCA ca;
  testing::TestCA other({{"Other"}, "Other Root"}, {{"Other"}, "Other Sub"});
  auto goodLeaf = ca.Issue({"127.0.0.1"});
  auto badLeaf = other.Issue({"127.0.0.1"});
  auto handler = [](const testing::HTTPRequest& r, testing::HTTPConn& c) { c.Respond(200, {}, r.Target); };
  testing::HTTPServer good(handler, testing::TLSFiles{goodLeaf.ChainFile, goodLeaf.KeyFile, nullptr});
  testing::HTTPServer bad(handler, testing::TLSFiles{badLeaf.ChainFile, badLeaf.KeyFile, nullptr});
  std::atomic<int> asked{0};
  fetchOptions o;
  o.TimeoutMs = testing::HangLimitMs;
  o.Roots = ca.Roots();
  o.Proxy = [&asked](std::string_view) -> std::optional<std::string> {
    asked++;
    return std::nullopt;
  };
  constexpr int kTasks = 16;
  std::vector<Fetched> got(kTasks);
  {
    std::vector<std::jthread> tasks;
    for (int i = 0; i < kTasks; ++i)
      tasks.emplace_back([&, i] { got[i] = fetch(Context::Background(), (i % 2 ? bad : good).URL("/" + std::to_string(i)), o); });
  }
  for (int i = 0; i < kTasks; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(got[i].Err) << got[i].Err->Message();
    EXPECT_EQ(got[i].Body, "/" + std::to_string(i));
    ASSERT_EQ(got[i].Chain.size(), 2u);
    EXPECT_EQ(X509_cmp(got[i].Chain[0].get(), (i % 2 ? badLeaf : goodLeaf).Cert.get()), 0);
    EXPECT_EQ(got[i].VerifyErr.has_value(), i % 2 == 1);
  }
  EXPECT_EQ(asked.load(), kTasks);
}

// A SOCKS5 proxy is handed the target's name (nothing is resolved here), and its refusal is
// "proxy". Run where no name server is reachable, so a local lookup could only fail.
TEST(FetchProxy, Socks5) {
  std::string why = testing::InIsolatedNetwork([] {
    testing::TestCA ca;
    auto leaf = ca.Issue({"app.kelva.example"});
    testing::HTTPServer srv([](const testing::HTTPRequest&, testing::HTTPConn& c) { c.Respond(200, {}, "socks"); },
                            testing::TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr});
    for (int refuse : {0, 2}) {
      SCOPED_TRACE(refuse);
      testing::ProxyOptions po;
      po.Socks5 = true;
      po.SocksRefuse = refuse;
      po.Hosts = {{"app.kelva.example", "127.0.0.1"}};
      testing::TestProxy proxy(po);
      fetchOptions o;
      o.TimeoutMs = testing::HangLimitMs;
      o.FastMs = 50;
      o.Roots = ca.Roots();
      std::string proxyURL = proxy.URL();
      o.Proxy = [proxyURL](std::string_view) -> std::optional<std::string> { return proxyURL; };
      std::string target = "app.kelva.example:" + std::to_string(srv.Port());
      Fetched f = fetch(Context::Background(), "https://" + target + "/", o);
      ASSERT_EQ(proxy.Requests().size(), 1u);
      EXPECT_EQ(proxy.Requests()[0].Target, target);
      if (refuse == 0) {
        ASSERT_FALSE(f.Err) << f.Err->Message();
        EXPECT_EQ(f.Body, "socks");
        EXPECT_FALSE(f.VerifyErr);
      } else {
        ASSERT_TRUE(f.Err);
        EXPECT_EQ(f.Kind, "proxy") << f.Err->Message();
      }
    }
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace zozure
