#include "zozure/net/transport.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/env.h"
#include "testing/ca.h"
#include "testing/proxies.h"
#include "testing/tls_server.h"
#include "zozure/net/fetch.h"

namespace zozure {
namespace {

using testing::HTTPConn;
using testing::HTTPRequest;
using testing::HTTPServer;
using testing::TestCA;
using testing::TLSFiles;

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One hop through an HTTPS proxy on a bare handle, as the live socket check drives it: the hook
// runs for the proxy's handshake (verified for the proxy's name) and then the target's.
TEST(Transport, HookRunsForProxyThenTarget) {
  TestCA ca;
  auto target = ca.Issue({"live.kelva.example"});
  HTTPServer srv([](const HTTPRequest&, HTTPConn& c) { c.Respond(200, {}, "ok"); },
                 TLSFiles{target.ChainFile, target.KeyFile, nullptr});
  auto proxyLeaf = ca.Issue({"127.0.0.1"});
  testing::ProxyOptions po;
  po.Hosts = {{"live.kelva.example", "127.0.0.1"}};
  po.ListenTLS = TLSFiles{proxyLeaf.ChainFile, proxyLeaf.KeyFile, nullptr};
  testing::TestProxy proxy(po);

  Fetched into;
  TLSRecorder rec;
  rec.Into = &into;
  rec.Roots = ca.Roots();
  fetchOptions o;
  std::string proxyURL = proxy.URL();
  o.Proxy = [proxyURL](std::string_view) -> std::optional<std::string> { return proxyURL; };
  CurlHandle h(curl_easy_init());
  std::string url = "https://live.kelva.example:" + std::to_string(srv.Port()) + "/";
  ASSERT_TRUE(newTransport(h.get(), url, o, 5000, rec).has_value());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, discard);
  CURLcode rc = curl_easy_perform(h.get());
  ASSERT_EQ(rc, CURLE_OK) << rec.ErrorText.data();
  EXPECT_EQ(rec.Handshakes, 2);
  ASSERT_EQ(rec.Contexts.size(), 2u);
  EXPECT_EQ(rec.Contexts[0].Host, "127.0.0.1");
  EXPECT_EQ(rec.Contexts[1].Host, "live.kelva.example");
  EXPECT_EQ(rec.Proxy, proxyURL);
  EXPECT_TRUE(into.TLSReached);
  EXPECT_FALSE(into.VerifyErr) << into.VerifyErr->Message();
  ASSERT_FALSE(into.Chain.empty());
  EXPECT_EQ(X509_cmp(into.Chain[0].get(), target.Cert.get()), 0);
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
  o.TimeoutMs = 5000;
  o.Roots = ca.Roots();
  Fetched f = fetch(Context::Background(), srv.URL("/"), o);
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) testing::UnsetEnv(var);
  ASSERT_FALSE(f.Err) << f.Err->Message();
  EXPECT_EQ(f.Body, "direct");
  EXPECT_TRUE(proxy.Requests().empty());
}

TEST(Transport, RefusesOtherSchemes) {
  CurlHandle h(curl_easy_init());
  TLSRecorder rec;
  fetchOptions o;
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "nonsense"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(newTransport(h.get(), url, o, 1000, rec).has_value());
  }
}

}  // namespace
}  // namespace zozure
