#include "zozure/net/transport.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "testing/env.h"
#include "testing/ca.h"
#include "testing/proxies.h"
#include "testing/tls_server.h"
#include "zozure/net/fetch.h"
#include "zozure/net/proxy.h"

namespace zozure {
namespace {

using testing::HTTPConn;
using testing::HTTPRequest;
using testing::HTTPServer;
using testing::TestCA;
using testing::TLSFiles;

// A proxy that answers over TLS with a certificate for 127.0.0.1, in front of a target named
// live.kelva.example; both certificates from the test authority `ca`.
struct ProxiedTarget {
  explicit ProxiedTarget(TestCA& ca)
      : target(ca.Issue({"live.kelva.example"})),
        srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "ok"); },
            TLSFiles{target.ChainFile, target.KeyFile, nullptr}),
        proxyLeaf(ca.Issue({"127.0.0.1"})),
        proxy(options(proxyLeaf)) {}
  static testing::ProxyOptions options(const testing::Leaf& leaf) {
    testing::ProxyOptions po;
    po.Hosts = {{"live.kelva.example", "127.0.0.1"}};
    po.ListenTLS = TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr};
    return po;
  }
  TransferOptions transfer() const {
    TransferOptions o;
    std::string proxyURL = proxy.URL();
    o.URL = "https://live.kelva.example:" + std::to_string(srv.Port()) + "/";
    o.Proxy = [proxyURL](std::string_view) -> std::optional<std::string> { return proxyURL; };
    o.TimeoutMs = testing::HangLimitMs;
    return o;
  }
  testing::Leaf target;
  HTTPServer srv;
  testing::Leaf proxyLeaf;
  testing::TestProxy proxy;
};

// One hop through an HTTPS proxy, as the live socket check drives it: the hook runs for the
// proxy's handshake (verified for the proxy's name) and then the target's.
TEST(Transport, HookRunsForProxyThenTarget) {
  TestCA ca;
  ProxiedTarget p(ca);
  Fetched into;
  TLSRecorder rec;
  rec.Into = &into;
  rec.Roots = ca.Roots();
  auto t = newTransport(p.transfer(), rec);
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  TransferEnd end = t->Run(Context::Background());
  ASSERT_FALSE(end.ctxErr);
  ASSERT_EQ(end.rc, CURLE_OK) << t->Failure(end.rc, "").Message();
  EXPECT_EQ(t->HandshakeHosts(), (std::vector<std::string>{"127.0.0.1", "live.kelva.example"}));
  EXPECT_EQ(t->Proxy(), p.proxy.URL());
  EXPECT_TRUE(into.TLSReached);
  EXPECT_FALSE(into.VerifyErr) << into.VerifyErr->Message();
  ASSERT_FALSE(into.Chain.empty());
  EXPECT_EQ(X509_cmp(into.Chain[0].get(), p.target.Cert.get()), 0);
}

// The refusing policy (the cloud clients): through the same proxy, trusted chains go on, each
// verified for its own host; a chain of another authority ends the request with the verifier's
// text, as the recording policy lets it go on and records why it does not verify.
TEST(Transport, TrustPolicies) {
  TestCA ca, other;
  ProxiedTarget p(ca);
  struct Case {
    const char* name;
    TrustPolicy policy;
    const TestCA* roots;
    bool wantOK;
  } cases[] = {
      {"refuse, trusted", TrustPolicy::Refuse, &ca, true},
      {"refuse, untrusted", TrustPolicy::Refuse, &other, false},
      {"record, untrusted", TrustPolicy::Record, &other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fetched into;
    TLSRecorder rec;
    rec.Into = &into;
    rec.Roots = c.roots->Roots();
    rec.Policy = c.policy;
    auto t = newTransport(p.transfer(), rec);
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    auto err = t->EndError(t->Run(Context::Background()), "GET");
    EXPECT_EQ(!err, c.wantOK) << (err ? err->Message() : "");
    EXPECT_TRUE(into.TLSReached);
    EXPECT_EQ(!into.VerifyErr, c.roots == &ca);
    if (!c.wantOK) {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err->Message().starts_with("GET: x509: ")) << err->Message();
      EXPECT_EQ(t->HandshakeHosts().size(), 1u);  // the proxy's handshake was the one refused
    }
  }
}

// Direct means direct: curl does not pick a proxy from the environment behind our back.
TEST(Transport, DirectIgnoresTheEnvironment) {
  TestCA ca;
  auto leaf = ca.Issue({"127.0.0.1"});
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "direct"); },
                 TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr});
  testing::TestProxy proxy({});
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) testing::SetEnv(var, proxy.URL().c_str());
  testing::UnsetEnv("NO_PROXY");
  testing::UnsetEnv("no_proxy");
  fetchOptions o;
  o.TimeoutMs = testing::HangLimitMs;
  o.Roots = ca.Roots();
  Fetched f = fetch(Context::Background(), srv.URL("/"), o);
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) testing::UnsetEnv(var);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Body, "direct");
  EXPECT_TRUE(proxy.Requests().empty());
}

// A proxy the transfer cannot use, named with a name and a password: the transfer's error names
// the proxy by its scheme, host and port, never by its credentials (libcurl's own message writes
// the proxy's URL as it was given; the URL parser's writes it too).
TEST(Transport, ErrorsShowNoProxyCredentials) {
  struct Case {
    const char* name;
    std::string proxy;
    const char* shows;  // empty: names no proxy
  } cases[] = {
      {"a scheme libcurl has no proxy for", "ftp://jdupont:Az,9x@127.0.0.1:1", "ftp://127.0.0.1:1"},
      {"a socks proxy that is not there", "socks5://jdupont:Az;9x@127.0.0.1:1", ""},
      {"no URL", "http://jdupont:Az;9x@127.0.0.1:99999999", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferOptions o;
    o.URL = "https://live.kelva.example/";
    o.TimeoutMs = 5000;
    o.Proxy = [&c](std::string_view) -> std::optional<std::string> { return c.proxy; };
    TLSRecorder rec;
    std::string message;
    if (auto t = newTransport(o, rec)) {
      auto err = t->EndError(t->Run(Context::Background()), "GET");
      ASSERT_TRUE(err.has_value());
      message = err->Message();
    } else {
      message = t.error().Message();
    }
    for (const char* secret : {"jdupont", "Az", "9x"}) EXPECT_EQ(message.find(secret), std::string::npos) << message;
    if (*c.shows != '\0') {
      EXPECT_NE(message.find(c.shows), std::string::npos) << message;
    }
  }
}

// Error texts through a proxy: its URL shown as the row shows it, its credentials taken out
// wherever they were copied.
TEST(Transport, ErrorTextWithoutTheProxyURL) {
  struct Case {
    const char* text;
    const char* proxy;
    const char* want;
  } cases[] = {
      {"Unsupported proxy scheme for 'ftp://u:p@h:21'", "ftp://u:p@h:21", "Unsupported proxy scheme for 'ftp://h:21'"},
      {"proxy socks5h://jd:Az;9x@h:1080 twice socks5h://jd:Az;9x@h:1080", "socks5h://jd:Az;9x@h:1080",
       "proxy socks5h://h:1080 twice socks5h://h:1080"},
      {"login jd:Az,9x@h refused", "http://jd:Az,9x@h:3128", "login h refused"},
      {"Failed to connect to h port 3128", "http://jd:pw@h:3128", "Failed to connect to h port 3128"},
      {"no proxy at all", "", "no proxy at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutProxyURL(c.text, c.proxy), c.want) << c.text;
}

TEST(Transport, RefusesOtherSchemes) {
  TLSRecorder rec;
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "nonsense"}) {
    SCOPED_TRACE(url);
    TransferOptions o;
    o.URL = url;
    EXPECT_FALSE(newTransport(o, rec).has_value());
  }
}

}  // namespace
}  // namespace zozure
