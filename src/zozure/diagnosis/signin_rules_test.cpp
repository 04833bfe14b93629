// The rules for a proxy that asks for a sign-in (407): the host verdicts, the filtering summary
// and the recognition, over whole passes as the fetcher records them.
#include <gtest/gtest.h>

#include "testing/filters.h"
#include "zozure/diagnosis/filtering.h"
#include "zozure/diagnosis/observation.h"
#include "zozure/diagnosis/recognition.h"
#include "zozure/diagnosis/verdict.h"
#include "zozure/net/signin.h"

namespace zozure {
namespace {

using testing::CatalogueFilters;
using testing::ConfigWithFilters;

// squid's own page for a request that has not signed in.
constexpr const char* kSquidSignInPage =
    "<html><head><title>ERROR: Cache Access Denied</title></head><body><h1>Access Denied</h1>"
    "<p>Sorry, you are not currently allowed to request http://example/ from this cache until you "
    "have authenticated yourself.</p></body></html>";

HostDef service(std::string id, std::string host) {
  HostDef h;
  h.ID = std::move(id);
  h.Group = "kelva";
  h.URL = "https://" + host + "/";
  h.Expect.Status = 200;
  return h;
}

// What a proxy that still asks for a sign-in leaves in the record of an HTTPS request: no answer,
// its tunnel refused with 407.
Fetched refusedTunnel(const std::vector<std::string>& challenges) {
  Fetched f;
  f.Err = Error("CONNECT tunnel failed, response 407", ErrCode::Proxy);
  f.Kind = "proxy";
  f.Ms = 3;
  f.SignIn.Refused = true;
  ParseChallenges(challenges, f.SignIn.Offered, f.SignIn.Realm);
  return f;
}

// A plain-HTTP request sent to that proxy: squid's sign-in page with its headers.
Fetched signInPage(const std::vector<std::string>& challenges) {
  Fetched f;
  f.Status = 407;
  f.Body = kSquidSignInPage;
  f.Bytes = static_cast<int64_t>(f.Body.size());
  f.ContentType = "text/html;charset=utf-8";
  f.Header["Content-Type"] = {f.ContentType};
  f.Header["X-Squid-Error"] = {"ERR_CACHE_ACCESS_DENIED 0"};
  f.Header["Proxy-Authenticate"] = challenges;
  f.SignIn.Refused = true;
  ParseChallenges(challenges, f.SignIn.Offered, f.SignIn.Realm);
  return f;
}

Fetched reached(std::string scheme) {
  Fetched f;
  f.Status = 200;
  f.Body = "ok";
  f.Bytes = 2;
  f.ContentType = "text/plain";
  f.Header["Content-Type"] = {"text/plain"};
  f.SignIn.Scheme = std::move(scheme);
  return f;
}

// A pass behind a proxy that asks for a sign-in: a table of challenges, whether the fetcher could
// sign in, and which requests the proxy asks it of.
TEST(ProxySignIn, PassRules) {
  enum class Asks { Everything, ControlOnly, ServiceOnly };
  struct Case {
    const char* name;
    std::vector<std::string> challenges;
    const char* signedInWith;  // empty: the sign-in could not be given
    Asks asks;
    // expected
    const char* key;
    const char* schemes;  // "" : no such value
    const char* realm;
    const char* state;
    const char* cause;
  };
  const Case cases[] = {
      {"basic, no credentials", {"Basic realm=\"Kelva school\""}, "", Asks::Everything,
       "proxyAuth", "Basic", "Kelva school", "offline", "proxyAuth"},
      {"basic, credentials", {"Basic realm=\"Kelva school\""}, "Basic", Asks::Everything,
       "reached", "", "", "none", ""},
      {"windows domain, no ticket", {"Negotiate", "NTLM"}, "", Asks::Everything,
       "proxyAuth", "Negotiate, NTLM", "", "offline", "proxyAuth"},
      {"windows domain, ticket", {"Negotiate", "NTLM"}, "Negotiate", Asks::Everything,
       "reached", "", "", "none", ""},
      {"ntlm only, no sign-in", {"NTLM"}, "", Asks::Everything,
       "proxyAuth", "NTLM", "", "offline", "proxyAuth"},
      {"ntlm only, signed in", {"NTLM"}, "NTLM", Asks::Everything,
       "reached", "", "", "none", ""},
      {"all three in one header", {"Negotiate, NTLM, Basic realm=\"x\""}, "", Asks::Everything,
       "proxyAuth", "Negotiate, NTLM, Basic", "x", "offline", "proxyAuth"},
      {"control only", {"Basic realm=\"outside\""}, "", Asks::ControlOnly,
       "reached", "", "", "none", ""},
      {"service only, basic", {"Basic realm=\"Kelva school\""}, "", Asks::ServiceOnly,
       "proxyAuth", "Basic", "Kelva school", "detected", "proxyAuth"},
      {"service only, negotiate", {"Negotiate"}, "", Asks::ServiceOnly,
       "proxyAuth", "Negotiate", "", "detected", "proxyAuth"},
      {"service only, signed in", {"Negotiate"}, "Negotiate", Asks::ServiceOnly,
       "reached", "", "", "none", ""},
  };
  const Config cfg = ConfigWithFilters(CatalogueFilters());
  const std::vector<HostDef> hosts = {service("app", "app.kelva.example"), service("site", "www.kelva.example")};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool signedIn = *c.signedInWith != '\0';
    bool serviceAsked = c.asks != Asks::ControlOnly && !signedIn;
    bool controlAsked = c.asks != Asks::ServiceOnly && !signedIn;

    std::vector<Result> rows;
    std::vector<HostObservation> observations;
    for (const HostDef& h : hosts) {
      Fetched https = serviceAsked ? refusedTunnel(c.challenges) : reached(c.signedInWith);
      Fetched plain = serviceAsked ? signInPage(c.challenges) : reached(c.signedInWith);
      rows.push_back(MakeResult(h.ID, h.Group, HostVerdict(cfg, https, h)));
      observations.push_back(Observe(h.ID, h.Host(), {}, &https, &plain));
      // The plain-HTTP page judged as an answer of its own, as a content probe would.
      EXPECT_EQ(HostVerdict(cfg, plain, h).Key, serviceAsked ? "proxyAuth" : "reached");
    }
    for (const Result& r : rows) {
      EXPECT_EQ(r.Key, c.key) << r.ID;
      EXPECT_EQ(r.Status, serviceAsked ? status::Blocked : status::OK) << r.ID;
      auto text = [&r](const char* name) {
        auto it = r.Values.find(name);
        return it == r.Values.end() ? std::string() : std::get<std::string>(it->second);
      };
      EXPECT_EQ(text("schemes"), c.schemes);
      EXPECT_EQ(text("realm"), c.realm);
      if (serviceAsked) {
        EXPECT_EQ(r.Failure, "proxy");
      }
    }

    Filtering f = Classify(rows, !controlAsked);
    ExplainSignIn(f, rows);
    ExplainOffline(f, rows, std::nullopt);
    EXPECT_EQ(f.State, c.state);
    EXPECT_EQ(f.Cause, c.cause);

    // squid's sign-in page ("Access Denied", X-Squid-Error) is no block page: no filter, no evidence.
    Recognition rec = Recognise(cfg, observations);
    EXPECT_EQ(rec.Filter, nullptr);
    EXPECT_TRUE(rec.Evidence.empty());
  }
}

// The same squid page answered with 403 (an ACL that denies) still names squid: only the 407 is
// taken out of recognition.
TEST(ProxySignIn, DenialStillNamesSquid) {
  const Config cfg = ConfigWithFilters(CatalogueFilters());
  Fetched plain = signInPage({"Basic realm=\"x\""});
  plain.Status = 403;
  plain.SignIn = {};
  plain.Header["X-Squid-Error"] = {"ERR_ACCESS_DENIED 0"};
  Fetched https = refusedTunnel({});
  https.SignIn = {};
  Recognition rec = Recognise(cfg, {Observe("site", "www.kelva.example", {}, &https, &plain)});
  ASSERT_NE(rec.Filter, nullptr);
  EXPECT_EQ(rec.Filter->ID, "squid");
  EXPECT_EQ(HostVerdict(cfg, https, service("site", "www.kelva.example")).Key, "proxyRefused");
}

// Challenges as proxies send them, malformed ones included: schemes each once, the first realm,
// nothing but token characters, and never more than a few.
TEST(ProxySignIn, ParseChallenges) {
  struct Case {
    std::vector<std::string> values;
    std::vector<std::string> schemes;
    std::string realm;
  };
  const Case cases[] = {
      {{"Basic realm=\"school\""}, {"Basic"}, "school"},
      {{"Negotiate", "NTLM"}, {"Negotiate", "NTLM"}, ""},
      {{"Negotiate YIIBhwYGKwYBBQUCoIIBezCCAXeg=="}, {"Negotiate"}, ""},
      {{"Digest realm=\"a, b\", nonce=\"x\", qop=\"auth\"", "Basic realm=\"c\""}, {"Digest", "Basic"}, "a, b"},
      {{"basic realm=school", "BASIC realm=other"}, {"basic"}, "school"},
      {{""}, {}, ""},
      {{"=== ,,, \"\""}, {}, ""},
      {{"Basic realm=\"unterminated"}, {"Basic"}, "unterminated"},
      {{"Basic realm=\"tab\there\x01\""}, {"Basic"}, "tabhere"},
      {{"A, B, C, D, E, F, G, H"}, {"A", "B", "C", "D", "E", "F"}, ""},
      {{"<script>alert(1)</script>"}, {"script"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.empty() ? "" : c.values.front());
    std::vector<std::string> schemes;
    std::string realm;
    ParseChallenges(c.values, schemes, realm);
    EXPECT_EQ(schemes, c.schemes);
    EXPECT_EQ(realm, c.realm);
  }
  std::vector<std::string> schemes;
  std::string realm;
  ParseChallenges({"Basic realm=\"" + std::string(500, 'r') + "\""}, schemes, realm);
  EXPECT_EQ(realm.size(), 64u);
}

}  // namespace
}  // namespace zozure
