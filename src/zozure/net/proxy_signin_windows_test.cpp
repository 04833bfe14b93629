// The logged-on user's proxy sign-in through SSPI, against a loopback proxy that asks for Negotiate
// or NTLM: the request answers the challenge with a token of one of them, and nothing else.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>
#include <vector>

#include "testing/tls_server.h"
#include "zozure/net/proxy_signin.h"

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

long fetchThrough(const std::string& proxy, bool signIn) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, "http://app.kelva.example/");
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t n, size_t m, void*) { return n * m; });
  if (signIn) EXPECT_TRUE(UseLoggedOnUserProxySignIn(curl));
  curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);
  return code;
}

// The build's libcurl has SSPI, and with it Negotiate (SPNEGO) and NTLM.
TEST(ProxySignIn, LibcurlHasSSPI) {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(v->features & CURL_VERSION_SSPI, 0);
  EXPECT_NE(v->features & CURL_VERSION_SPNEGO, 0);
  EXPECT_NE(v->features & CURL_VERSION_NTLM, 0);
}

// A proxy that offers Negotiate and NTLM, or only one of them: the request answers its challenge
// with a token of an offered scheme; without the sign-in it stays at 407 and sends none.
TEST(ProxySignIn, AnswersTheChallenge) {
  struct Case {
    std::vector<std::string> offered;
    std::vector<std::string> accepted;  // the schemes whose token may come back
  };
  const std::vector<Case> cases = {
      {{"Negotiate", "NTLM"}, {"Negotiate ", "NTLM "}},
      {{"NTLM"}, {"NTLM "}},
      {{"Negotiate"}, {"Negotiate "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.front() + (c.offered.size() > 1 ? " and " + c.offered.back() : ""));
    SignInProxy proxy(c.offered);
    long code = fetchThrough(proxy.URL(), true);
    std::vector<testing::HTTPRequest> got = proxy.Requests();
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got.front().Header("Proxy-Authorization"), "") << "nothing is sent before the proxy asks";
    std::string answer;
    for (const auto& r : got)
      if (!r.Header("Proxy-Authorization").empty()) answer = r.Header("Proxy-Authorization");
    bool offered = false;
    for (const std::string& prefix : c.accepted) offered = offered || answer.rfind(prefix, 0) == 0;
    EXPECT_TRUE(offered) << "answer: '" << answer << "', " << got.size() << " requests";
    EXPECT_EQ(code, offered ? 200 : 407);
  }
  SignInProxy proxy({"Negotiate", "NTLM"});
  EXPECT_EQ(fetchThrough(proxy.URL(), false), 407);
  for (const auto& r : proxy.Requests()) EXPECT_EQ(r.Header("Proxy-Authorization"), "");
}

}  // namespace
}  // namespace zozure
