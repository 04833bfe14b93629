// The logged-on user's proxy sign-in through SSPI, as every request of the program sets it up
// (SetProxySignIn), against a loopback proxy that asks for Negotiate or NTLM: the request answers the
// challenge with a token of one of them, and nothing else.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/tls_server.h"
#include "zozure/net/signin.h"

namespace zozure {
namespace {

// A proxy that asks every request without a Proxy-Authorization header to sign in with the schemes
// given, and lets a request that carries one through (a page of its own: no real target is reached).
// One request per connection, as the program's requests use.
class SignInProxy {
 public:
  explicit SignInProxy(std::vector<std::string> schemes)
      : schemes_(std::move(schemes)), server_([this](const testing::HTTPRequest& r, testing::HTTPConn& c) {
          if (r.Header("Proxy-Authorization").empty()) {
            std::vector<std::pair<std::string, std::string>> h;
            for (const std::string& s : schemes_) h.emplace_back("Proxy-Authenticate", s);
            h.emplace_back("Connection", "close");
            c.Respond(407, h, "sign in");
            return;
          }
          c.Respond(200, {{"Connection", "close"}}, "through");
        }) {}
  std::string URL() const { return server_.URL(""); }
  std::vector<testing::HTTPRequest> Requests() const { return server_.Requests(); }

 private:
  std::vector<std::string> schemes_;
  testing::HTTPServer server_;
};

// What a request through proxy answered: its status and the Proxy-Authorization it sent last
// (empty: none). signIn: whether the request is set up to sign in as the program's are.
struct Answered {
  long status = 0;
  std::string authorization;
};
Answered fetchThrough(SignInProxy& proxy, bool signIn) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, "http://app.kelva.example/");
  const std::string url = proxy.URL();
  curl_easy_setopt(curl, CURLOPT_PROXY, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t n, size_t m, void*) { return n * m; });
  ProxyChallengeLog log;
  if (signIn) {
    EXPECT_TRUE(SetProxySignIn(curl, url, log));
  }
  curl_easy_perform(curl);
  Answered a;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_cleanup(curl);
  std::vector<testing::HTTPRequest> got = proxy.Requests();
  EXPECT_FALSE(got.empty());
  if (!got.empty()) {
    EXPECT_EQ(got.front().Header("Proxy-Authorization"), "") << "nothing is sent before the proxy asks";
  }
  for (const auto& r : got)
    if (!r.Header("Proxy-Authorization").empty()) a.authorization = r.Header("Proxy-Authorization");
  return a;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Wine's NTLM goes through Samba's ntlm_auth (package winbind).
bool haveNTLMHelper() {
  DWORD attrs = GetFileAttributesW(L"Z:\\usr\\bin\\ntlm_auth");
  return attrs != INVALID_FILE_ATTRIBUTES;
}

// The build's libcurl has SSPI, and with it Negotiate (SPNEGO) and NTLM.
TEST(ProxySignIn, LibcurlHasSSPI) {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(v->features & CURL_VERSION_SSPI, 0);
  EXPECT_NE(v->features & CURL_VERSION_SPNEGO, 0);
  EXPECT_NE(v->features & CURL_VERSION_NTLM, 0);
}

// NTLM as the logged-on user: a proxy that offers it alone gets an NTLM token. Without the sign-in
// the request stays at 407 and sends nothing.
TEST(ProxySignIn, AnswersNTLMAsTheLoggedOnUser) {
  if (!haveNTLMHelper()) GTEST_SKIP() << "wine's NTLM needs Samba's ntlm_auth (package winbind)";
  {
    SignInProxy proxy({"NTLM"});
    Answered a = fetchThrough(proxy, true);
    EXPECT_TRUE(startsWith(a.authorization, "NTLM TlRMTVNTUAAB")) << a.authorization;  // a type 1 message
    EXPECT_EQ(a.status, 200);
  }
  SignInProxy proxy({"Negotiate", "NTLM"});
  Answered none = fetchThrough(proxy, false);
  EXPECT_EQ(none.status, 407);
  EXPECT_EQ(none.authorization, "");
}

// Negotiate with the user's Kerberos ticket (wine's SSPI uses the host's MIT Kerberos and its ticket
// cache): the request answers with a SPNEGO token for HTTP/<proxy>. It needs a realm whose KDC knows
// the proxy's service name and a ticket for the user, which only a run that made them gives
// (ZOZURE_TEST_KERBEROS=1).
TEST(ProxySignIn, AnswersNegotiateWithAKerberosTicket) {
  const char* flag = std::getenv("ZOZURE_TEST_KERBEROS");
  if (flag == nullptr || std::string(flag) != "1") GTEST_SKIP() << "no Kerberos realm and ticket made for this run";
  for (const std::vector<std::string>& offered :
       {std::vector<std::string>{"Negotiate", "NTLM"}, std::vector<std::string>{"Negotiate"}}) {
    SCOPED_TRACE(offered.size() == 2 ? "Negotiate and NTLM" : "Negotiate");
    SignInProxy proxy(offered);
    Answered a = fetchThrough(proxy, true);
    EXPECT_TRUE(startsWith(a.authorization, "Negotiate YII")) << a.authorization;  // SPNEGO, Kerberos inside
    EXPECT_EQ(a.status, 200);
  }
}

}  // namespace
}  // namespace zozure
