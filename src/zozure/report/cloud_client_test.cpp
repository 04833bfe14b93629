#include "zozure/report/cloud_client.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "testing/env.h"
#include "testing/ca.h"
#include "testing/tls_server.h"

namespace zozure {
namespace {

using testing::HTTPConn;
using testing::HTTPRequest;
using testing::HTTPServer;
using testing::TestCA;
using testing::TLSFiles;

class CloudClientTest : public ::testing::Test {
 protected:
  TLSFiles files() {
    auto leaf = ca_.Issue({"127.0.0.1"});
    return TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr};
  }
  CloudRequest request(const HTTPServer& srv, const std::string& path) const {
    CloudRequest r;
    r.URL = srv.URL(path);
    r.Roots = ca_.Roots();
    r.TimeoutMs = testing::HangLimitMs;
    r.MaxBody = 1024;
    return r;
  }
  TestCA ca_;
};

// A POST with its headers and body arrives as sent; the answer's status, headers and body come back.
TEST_F(CloudClientTest, PostAndAnswer) {
  HTTPServer srv(
      [](const HTTPRequest& req, HTTPConn& c) {
        c.Respond(201, {{"Content-Type", "application/json"}, {"Retry-After", "7"}}, "{\"echo\":\"" + req.Body + "\"}");
      },
      files());
  CloudRequest r = request(srv, "/api/x");
  r.Method = "POST";
  r.Headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  r.Body = "hello";
  auto a = CloudDo(Context::Background(), r);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(a->Status, 201);
  EXPECT_EQ(a->Body, "{\"echo\":\"hello\"}");
  EXPECT_EQ(a->Header("retry-after"), std::optional<std::string>("7"));
  EXPECT_EQ(a->Header("X-None"), std::nullopt);
  auto got = srv.Requests().at(0);
  EXPECT_EQ(got.Method, "POST");
  EXPECT_EQ(got.Target, "/api/x");
  EXPECT_EQ(got.Version, "HTTP/1.1");
  EXPECT_EQ(got.Body, "hello");
  EXPECT_EQ(got.Header("User-Agent"), "KelvaZozure/1");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.Header("Expect"), "");
}

// Only MaxBody bytes of the answer are kept; the rest is not read, and that is no error.
TEST_F(CloudClientTest, BodyLimit) {
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, std::string(200000, 'b')); }, files());
  for (size_t max : {size_t{0}, size_t{1}, size_t{4096}, size_t{65536}, size_t{300000}}) {
    SCOPED_TRACE(max);
    CloudRequest r = request(srv, "/");
    r.MaxBody = max;
    auto a = CloudDo(Context::Background(), r);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_EQ(a->Status, 200);
    EXPECT_EQ(a->Body.size(), std::min<size_t>(max, 200000));
  }
}

// A redirect is an answer like any other: it is not followed.
TEST_F(CloudClientTest, NoRedirects) {
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(307, {{"Location", "/elsewhere"}}, ""); }, files());
  auto a = CloudDo(Context::Background(), request(srv, "/"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Status, 307);
  EXPECT_EQ(srv.Requests().size(), 1u);
}

// A silent server: the request's own limit gives Timeout, the context's deadline gives Deadline,
// and a cancellation from another task ends the wait as Cancelled.
TEST_F(CloudClientTest, TimeLimitsAndCancellation) {
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.WaitClosed(); }, files());
  CloudRequest r = request(srv, "/");
  r.TimeoutMs = 200;
  auto a = CloudDo(Context::Background(), r);
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(a.error().Has(ErrCode::Timeout)) << a.error().Message();

  r.TimeoutMs = 60000;
  a = CloudDo(Context::Background().WithTimeout(std::chrono::milliseconds(200)), r);
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(a.error().Has(ErrCode::Deadline)) << a.error().Message();

  Context ctx = Context::Background().WithCancel();
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  a = CloudDo(ctx, r);
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(a.error().Has(ErrCode::Cancelled)) << a.error().Message();

  // An ended context sends nothing at all.
  size_t before = srv.Requests().size();
  a = CloudDo(ctx, r);
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(a.error().Has(ErrCode::Cancelled));
  EXPECT_EQ(srv.Requests().size(), before);
}

// Trust: the given roots, or the system's (SSL_CERT_FILE); another authority's server fails.
TEST_F(CloudClientTest, Trust) {
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(204, {}, ""); }, files());
  CloudRequest r = request(srv, "/");
  TestCA other;
  r.Roots = other.Roots();
  auto a = CloudDo(Context::Background(), r);
  EXPECT_FALSE(a.has_value());
  if (testing::UnderWine())
    GTEST_SKIP() << "wine's chain engine reads the root store once per process, so a change of the trusted roots "
                    "within one process is not seen (CloudClientTest.SystemRoots has each case in a process of its own)";
  testing::TrustOnly(other.RootFile());
  r.Roots.reset();
  EXPECT_FALSE(CloudDo(Context::Background(), r).has_value());
  testing::TrustOnly(ca_.RootFile());
  a = CloudDo(Context::Background(), r);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(a->Status, 204);
}

// The system's roots alone (SSL_CERT_FILE on Linux, the root store on Windows): a server of a root
// the system trusts is trusted; with only another authority trusted, it fails with the verifier's text.
TEST_F(CloudClientTest, SystemRoots) {
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(204, {}, ""); }, files());
  CloudRequest r = request(srv, "/");
  r.Roots.reset();
  testing::TrustOnly(ca_.RootFile());
  auto a = CloudDo(Context::Background(), r);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(a->Status, 204);
}

TEST_F(CloudClientTest, SystemRootsOfAnotherAuthority) {
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(204, {}, ""); }, files());
  CloudRequest r = request(srv, "/");
  if (testing::UnderWine())
    GTEST_SKIP() << "wine 8 takes a root of the issuer's name without checking its key, and the roots of earlier "
                    "test processes stay in the prefix's store";
  TestCA other({{"Other"}, "Other Root"}, {{"Other"}, "Other CA"});
  r.Roots.reset();
  testing::TrustOnly(other.RootFile());
  auto a = CloudDo(Context::Background(), r);
  ASSERT_FALSE(a.has_value());
  EXPECT_NE(a.error().Message().find("x509: "), std::string::npos) << a.error().Message();
}

// The proxy comes from the environment chooser alone, which sends loopback direct: curl's own
// reading of the proxy variables would send this request to a proxy that is not there.
TEST_F(CloudClientTest, ProxyOnlyFromTheChooser) {
  testing::SetEnv("https_proxy", "http://127.0.0.1:9");
  testing::SetEnv("HTTPS_PROXY", "http://127.0.0.1:9");
  testing::UnsetEnv("no_proxy");
  testing::UnsetEnv("NO_PROXY");
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "direct"); }, files());
  auto a = CloudDo(Context::Background(), request(srv, "/"));
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(a->Body, "direct");
}

// Nobody listening: a refused connection.
TEST_F(CloudClientTest, Refused) {
  std::string url;
  {
    HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, ""); }, files());
    url = srv.URL("/");
  }
  CloudRequest r;
  r.URL = url;
  r.TimeoutMs = testing::HangLimitMs;
  auto a = CloudDo(Context::Background(), r);
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(a.error().Has(ErrCode::Refused)) << a.error().Message();
}

}  // namespace
}  // namespace zozure
