#include "zozure/diagnosis/verdict.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/ca.h"
#include "testing/filters.h"

namespace zozure {
namespace {

using testing::CatalogueFilters;
using testing::ConfigWithFilters;
using testing::NameParts;
using testing::TestCA;

// With the default arguments the endpoint expects neither keys nor a canary, so both body checks
// in HostVerdict pass for whatever body comes back.
HostDef hostDef(std::string url, std::vector<std::string> keys = {}, std::optional<Canary> canary = std::nullopt) {
  HostDef h;
  h.ID = "host";
  h.Group = "kelva";
  h.URL = std::move(url);
  // HostVerdict does not compare the answer with this number: the 204 and 302 rows below are
  // "reached" too.
  h.Expect.Status = 200;
  h.Expect.JSONKeys = std::move(keys);
  h.Expect.Canary = std::move(canary);
  return h;
}

// A fetch that got an HTTP answer: Kind stays unset, which is why verdicts built from it are
// expected with an empty failure.
Fetched answer(int status, std::string body, std::string contentType = "text/html; charset=utf-8") {
  Fetched f;
  f.Status = status;
  f.Body = std::move(body);
  f.Bytes = static_cast<int64_t>(f.Body.size());
  f.ContentType = contentType;
  // The type is stored twice because HostVerdict's HTML rule reads ContentType while the header
  // filters read the Header map. An empty type adds no header at all, as in the 204 and 302 rows.
  if (!contentType.empty()) f.Header["Content-Type"] = {contentType};
  return f;
}

// An HTML page of exactly `size` bytes holding `marker`.
std::string page(std::string_view marker, size_t size) {
  // The fixed markup takes 16 + 5 + 14 = 35 bytes; spaces fill the rest. A 10-byte marker in a
  // 3000-byte page gets 2955 spaces.
  std::string p = "<html><body><h1>";
  p += marker;
  p += "</h1>";
  std::string end = "</body></html>";
  // size must be at least 35 plus the marker's length: the subtraction is unsigned and would wrap
  // to a huge count.
  p += std::string(size - p.size() - end.size(), ' ');
  return p + end;
}

// Values are compared as a whole, so a value too many fails just like a missing or different one.
// The checks are EXPECTs, so one mismatch does not hide the others.
void expectVerdict(const Verdict& v, std::string status, std::string key, Values values, FailKind failure = "") {
  EXPECT_EQ(v.Status, status);
  EXPECT_EQ(v.Key, key);
  EXPECT_EQ(v.Values, values);
  EXPECT_EQ(v.Failure, failure);
}

const std::string canaryValue = "kz-canary-7f3d9a2c1b8e";

// --- FailureVerdict ---

TEST(FailureVerdict, ByKind) {
  struct Case {
    FailKind kind;
    std::string status, key;
  };
  // Only three kinds have a branch of their own; "fast", "error" and the empty kind reach the
  // final return. A timeout shares the key "blocked" with them but keeps its own status.
  const Case cases[] = {
      {"dns", "dns", "dnsFailed"},    {"proxy", "blocked", "proxyRefused"}, {"timeout", "timeout", "blocked"},
      {"fast", "blocked", "blocked"}, {"error", "blocked", "blocked"},      {"", "blocked", "blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Fetched f;
    f.Kind = c.kind;
    f.Err = Error("failed");
    expectVerdict(FailureVerdict(f, "cloud.kelva.example"), c.status, c.key,
                  {{"host", std::string("cloud.kelva.example")}}, c.kind);
  }
}

// A name that did not resolve through a proxy is the proxy's: the row names it beside the host,
// a name longer than any DNS name by its first 64 characters.
TEST(FailureVerdict, ProxyNameThatDoesNotResolve) {
  const std::string longName(65536, 'a');
  struct Case {
    std::string unresolved, shown;
  };
  const Case cases[] = {
      {"proxy.school.lan", "proxy.school.lan"},
      {std::string(253, 'p'), std::string(253, 'p')},
      {longName, std::string(64, 'a') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unresolved.size());
    Fetched f;
    f.Kind = "dns";
    f.Err = Error("failed");
    f.UnresolvedProxy = c.unresolved;
    expectVerdict(FailureVerdict(f, "cloud.kelva.example"), "dns", "dnsFailed",
                  {{"host", std::string("cloud.kelva.example")}, {"proxyHost", c.shown}}, "dns");
  }
}

// --- HostVerdict (Intercept's rules included) ---

// Every rule in its order, on answers as the fetcher records them.
TEST(HostVerdict, RulesInOrder) {
  Config cfg = ConfigWithFilters(CatalogueFilters());
  // The second name is that of the intermediate, which issues the leaf. The expected issuer is
  // therefore "Fortinet Fortinet_CA_SSL" and not the root's "Fortinet Fortinet_CA".
  TestCA fortinet({{"Fortinet"}, "Fortinet_CA"}, {{"Fortinet"}, "Fortinet_CA_SSL"});
  // The leaf has to come first, because Intercept takes the issuer from Chain.front().
  CertChain forged = {fortinet.Issue({"storage.kelva.example"}).Cert, fortinet.Intermediate()};
  const std::string host = "storage.kelva.example";
  // The port and path are there to show that the "host" value is the bare name,
  // storage.kelva.example.
  HostDef plainHost = hostDef("https://storage.kelva.example:8443/x");
  HostDef jsonHost = hostDef("https://storage.kelva.example/_status/maintenance.json", {"v", "maintenances"});
  HostDef app = hostDef("https://storage.kelva.example/api/network-check", {"now"}, Canary{"canary", canaryValue});

  // Takes its fetch by value, so the same certificate failure can be laid over an answer or over a
  // fetch that got none.
  auto untrusted = [&](Fetched f) {
    f.Chain = forged;
    f.VerifyErr = Error("x509: certificate signed by unknown authority");
    return f;
  };
  auto withHeader = [](Fetched f, std::string name, std::string value) {
    f.Header[name] = {value};
    return f;
  };
  // Status is not set here; HostVerdict recognises a fetch without an answer by Status 0 and then
  // looks only at Kind.
  auto noAnswer = [](FailKind kind) {
    Fetched f;
    f.Kind = kind;
    f.Err = Error("failed");
    return f;
  };
  // Holds one key more than jsonHost asks for; extra keys do not count as a modification.
  const std::string goodJSON = R"({"v":1,"maintenances":[],"incidents":[]})";
  const std::string appJSON = R"({"now":"2026-12-21T09:00:00Z","canary":")" + canaryValue + R"("})";
  // The expected key "now" is present, so the key check passes and only the canary comparison can
  // turn this body into "modified".
  const std::string wrongCanary = R"({"now":"2026-12-21T09:00:00Z","canary":"kz-canary-0000000000"})";

  using V = Values;
  auto hs = [&](int64_t status) { return V{{"host", host}, {"status", status}}; };
  // Some rows meet two rules at once to pin down which wins. "No answer, certificate seen" has a
  // VerifyErr but Status 0, so FailureVerdict decides and no issuer is reported. "Untrusted chain,
  // block page" is a 403 with a known marker, yet the certificate is checked first and gives
  // "certInvalid".
  struct Case {
    std::string name;
    Fetched fetched;
    HostDef def;
    std::string status, key;
    Values values;
    FailKind failure;
  };
  // From status 400 up, a block page counts under any content type, so the plain-text 403 is
  // "intercepted"; below 400 the type must contain "html", so the same kind of words in plain text
  // at 200 are "reached". The rows at 19999, 20000 and 40000 bytes show that size plays no part.
  // Where JSON keys are expected the HTML rule is skipped: the block page then fails as a JSON
  // object and comes out as "modified".
  const std::vector<Case> cases = {
      {"no answer, dns", noAnswer("dns"), plainHost, "dns", "dnsFailed", {{"host", host}}, "dns"},
      {"no answer, proxy", noAnswer("proxy"), plainHost, "blocked", "proxyRefused", {{"host", host}}, "proxy"},
      {"no answer, timeout", noAnswer("timeout"), plainHost, "timeout", "blocked", {{"host", host}}, "timeout"},
      {"no answer, fast", noAnswer("fast"), plainHost, "blocked", "blocked", {{"host", host}}, "fast"},
      {"no answer, error", noAnswer("error"), plainHost, "blocked", "blocked", {{"host", host}}, "error"},
      {"no answer, certificate seen",
       untrusted(noAnswer("error")),
       plainHost,
       "blocked",
       "blocked",
       {{"host", host}},
       "error"},
      {"untrusted chain, good body",
       untrusted(answer(200, goodJSON, "application/json")),
       jsonHost,
       "intercepted",
       "certInvalid",
       {{"host", host},
        {"issuer", std::string("Fortinet Fortinet_CA_SSL")},
        {"reason", std::string("certificate signed by unknown authority")}},
       ""},
      {"untrusted chain, block page",
       untrusted(answer(403, page("FortiGuard", 3000))),
       plainHost,
       "intercepted",
       "certInvalid",
       {{"host", host},
        {"issuer", std::string("Fortinet Fortinet_CA_SSL")},
        {"reason", std::string("certificate signed by unknown authority")}},
       ""},
      {"403 FortiGuard, trusted", answer(403, page("FortiGuard Web Filtering", 3000)), jsonHost, "intercepted",
       "intercepted", hs(403), ""},
      {"403 generic words", answer(403, "<h1>Access Denied</h1>", "text/plain"), plainHost, "intercepted",
       "intercepted", hs(403), ""},
      {"403 Latin-1 page", answer(403, "<h1>ACC\xC8S INTERDIT</h1>"), plainHost, "intercepted", "intercepted", hs(403),
       ""},
      {"x-squid-error, trusted",
       withHeader(answer(200, goodJSON, "application/json"), "X-Squid-Error", "ERR_ACCESS_DENIED 0"),
       jsonHost,
       "intercepted",
       "intercepted",
       {{"host", host}, {"status", int64_t{200}}, {"header", std::string("x-squid-error: ERR_ACCESS_DENIED 0")}},
       ""},
      {"via naming squid",
       withHeader(answer(200, goodJSON, "application/json"), "Via", "1.1 gw (squid/5.7)"),
       jsonHost,
       "intercepted",
       "intercepted",
       {{"host", host}, {"status", int64_t{200}}, {"header", std::string("via: 1.1 gw (squid/5.7)")}},
       ""},
      {"small html block page", answer(200, page("Access Denied", 5000)), plainHost, "intercepted", "intercepted",
       hs(200), ""},
      {"html block page one byte short", answer(200, page("Access Denied", 19999)), plainHost, "intercepted",
       "intercepted", hs(200), ""},
      {"html block page at 20000 bytes", answer(200, page("Access Denied", 20000)), plainHost, "intercepted",
       "intercepted", hs(200), ""},
      {"html block page of 40 KB", answer(200, page("FortiGuard Web Filtering", 40000)), plainHost, "intercepted",
       "intercepted", hs(200), ""},
      {"large html page without a marker", answer(200, page("Bienvenue", 40000)), plainHost, "ok", "reached",
       hs(200), ""},
      {"block page, content type in capitals", answer(200, page("e2guardian", 900), "TEXT/HTML"), plainHost,
       "intercepted", "intercepted", hs(200), ""},
      {"block page words in plain text", answer(200, page("Access Denied", 900), "text/plain"), plainHost, "ok",
       "reached", hs(200), ""},
      {"block page where JSON keys are expected", answer(200, page("Access Denied", 5000)), jsonHost, "intercepted",
       "modified", hs(200), ""},
      {"404 plain", answer(404, "<h1>Not Found</h1>"), plainHost, "ok", "answeredError", hs(404), ""},
      {"500 with JSON keys expected", answer(500, "oops", "text/plain"), jsonHost, "ok", "answeredError", hs(500), ""},
      {"keys present", answer(200, goodJSON, "application/json"), jsonHost, "ok", "reached", hs(200), ""},
      {"a key missing", answer(200, R"({"v":1})", "application/json"), jsonHost, "intercepted", "modified", hs(200),
       ""},
      {"cut-off JSON", answer(200, goodJSON.substr(0, 20), "application/json"), jsonHost, "intercepted", "modified",
       hs(200), ""},
      {"app answer", answer(200, appJSON, "application/json"), app, "ok", "reached", hs(200), ""},
      {"wrong canary", answer(200, wrongCanary, "application/json"), app, "intercepted", "modified", hs(200), ""},
      {"wrong canary behind a proxy",
       withHeader(answer(200, wrongCanary, "application/json"), "Via", "1.1 cache (varnish)"),
       app,
       "intercepted",
       "modified",
       {{"host", host}, {"status", int64_t{200}}, {"via", std::string("1.1 cache (varnish)")}},
       ""},
      {"empty via left out", withHeader(answer(200, wrongCanary, "application/json"), "Via", ""), app, "intercepted",
       "modified", hs(200), ""},
      {"204 empty", answer(204, "", ""), plainHost, "ok", "reached", hs(204), ""},
      {"redirect answer", answer(302, "", ""), plainHost, "ok", "reached", hs(302), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectVerdict(HostVerdict(cfg, c.fetched, c.def), c.status, c.key, c.values, c.failure);
  }
}

// The proxy's own error header is kept on a modified answer when no filter claims it.
TEST(HostVerdict, ModifiedKeepsProxyHeaders) {
  // With the catalogue's filters this Via value would already end in Intercept as "intercepted",
  // as the "via naming squid" row shows. Without filters the fetch gets as far as the body check.
  Config cfg = ConfigWithFilters({});  // no filter lists any header
  HostDef app = hostDef("https://app.kelva.example/api/network-check", {"now"}, Canary{"canary", canaryValue});
  // The body does not start with a brace, so parseJSONObject returns none, bodyHasKeys is false
  // and the canary is not looked at.
  Fetched f = answer(200, "<html>denied</html>");
  f.Header["Via"] = {"1.1 gw (squid/5.7)"};
  f.Header["X-Squid-Error"] = {"ERR_ACCESS_DENIED 0"};
  expectVerdict(HostVerdict(cfg, f, app), "intercepted", "modified",
                {{"host", std::string("app.kelva.example")},
                 {"status", int64_t{200}},
                 {"via", std::string("1.1 gw (squid/5.7)")},
                 {"squidError", std::string("ERR_ACCESS_DENIED 0")}});
}

// A chain that does not verify and was not even presented still names no issuer.
TEST(Intercept, UnverifiedWithoutChain) {
  Config cfg = ConfigWithFilters(CatalogueFilters());
  Fetched f = answer(200, "{}");
  // The chain stays empty here. Intercept must test for that before it calls front(), which is
  // undefined on an empty vector.
  f.VerifyErr = Error("no certificate");
  auto v = Intercept(cfg, f, "h.example");
  // An ASSERT, because the next statement dereferences the optional.
  ASSERT_TRUE(v.has_value());
  expectVerdict(
      *v, "intercepted", "certInvalid",
      {{"host", std::string("h.example")}, {"issuer", std::string("")}, {"reason", std::string("no certificate")}});
  EXPECT_FALSE(Intercept(cfg, answer(200, page("Access Denied", 500)), "h.example").has_value())
      << "a block page below 400 is for HostVerdict's own rule";
}

// --- bodyHasKeys ---

TEST(BodyHasKeys, EveryKeyAtTopLevel) {
  struct Case {
    std::string body;
    std::vector<std::string> keys;
    bool has;
  };
  const Case cases[] = {
      {R"({"v":1,"maintenances":[],"incidents":null})", {"v", "maintenances", "incidents"}, true},
      {R"({"v":1})", {}, true},
      {R"({"v":1})", {"v", "incidents"}, false},
      {R"({"a":{"v":1}})", {"v"}, false},
      {R"({"V":1})", {"v"}, false},
      {R"({"\u0076":1})", {"v"}, true},
      {R"([{"v":1}])", {"v"}, false},
      {"<html>v</html>", {}, false},
      {R"({"v":1,)", {"v"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(bodyHasKeys(c.body, c.keys), c.has);
  }
}

// --- bodyHasCanary ---

TEST(BodyHasCanary, ExactStringValue) {
  struct Case {
    std::string body;
    std::optional<Canary> canary;
    bool has;
  };
  const Canary k{"canary", "kz-1"};
  const Case cases[] = {
      {"not json at all", std::nullopt, true},
      {R"({"canary":"kz-1"})", k, true},
      {R"({ "now": 1, "canary" : "kz-1" })", k, true},
      {R"({"canary":"kz\u002d1"})", k, true},
      {R"({"canary":"KZ-1"})", k, false},
      {R"({"canary":"kz-1 "})", k, false},
      {R"({"canary":1})", Canary{"canary", "1"}, false},
      {R"({"canary":null})", k, false},
      {R"({"canary":["kz-1"]})", k, false},
      {R"({"other":"kz-1"})", k, false},
      {R"({"a":{"canary":"kz-1"}})", k, false},
      {R"(["canary","kz-1"])", k, false},
      {R"({"canary":"kz-1"} trailing)", k, false},
      {R"({"canary":"kz-1")", k, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(bodyHasCanary(c.body, c.canary), c.has);
  }
}

// --- parseJSONObject ---

TEST(ParseJSONObject, OneObjectWithRawValues) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::string body;
    std::optional<Map> object;
  };
  // An empty object gives an empty map, which differs from none. Keys are unescaped but values
  // keep their raw text, so "b" maps to "x" with its quotes and "c" keeps its inner space. The
  // braces and brackets inside strings would end a value too early if valueEnd counted them.
  const Case cases[] = {
      {"{}", Map{}},
      {" \n\t{\"a\": 1 }\r\n", Map{{"a", "1"}}},
      {R"({"a":1,"b":"x","c":[1, {"d":"}"}],"e":null,"f":{"g":"]"},"h":true,"i":-1.5e3})",
       Map{{"a", "1"},
           {"b", R"("x")"},
           {"c", R"([1, {"d":"}"}])"},
           {"e", "null"},
           {"f", R"({"g":"]"})"},
           {"h", "true"},
           {"i", "-1.5e3"}}},
      {R"({"s":"x\"}y"})", Map{{"s", R"("x\"}y")"}}},
      {R"({"a":1,"a":2})", Map{{"a", "2"}}},
      {R"({"k\"q":0})", Map{{"k\"q", "0"}}},
      {"[]", std::nullopt},
      {"[{}]", std::nullopt},
      {R"("text")", std::nullopt},
      {"42", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{", std::nullopt},
      {R"({"a":1)", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {R"({"a":1}{"b":2})", std::nullopt},
      {R"({a:1})", std::nullopt},
      {"<html></html>", std::nullopt},
      {"{\"a\":\"\xE9\"}", std::nullopt},  // a Latin-1 byte is no JSON text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parseJSONObject(c.body), c.object);
  }
}

// Every raw value reads back as the same JSON value that a full decoder finds under its key.
TEST(ParseJSONObject, RawValuesReadBack) {
  // Picked to trip a scanner: a string ending in an escaped backslash, brackets within strings,
  // spaces around colons and commas, and an integer above the signed 64-bit range.
  const char* bodies[] = {
      R"({"a":"back\\","b":"q\"","c":"\u00e9\ud83d\ude00","d":[],"e":{},"f":[[],{"x":[{"y":"}]"}]}],"g":-0.0})",
      R"({ "v" : 1 , "maintenances" : [ { "id" : 7 , "t" : "a, b" } ] , "incidents" : null })",
      R"({"nested":{"a":{"b":{"c":"{[\"]}"}}},"n":12345678901234567890,"t":true,"f":false})",
      "{\n  \"now\": \"2026-12-21T09:00:00Z\",\n  \"canary\": \"kz\"\n}\n",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto object = parseJSONObject(body);
    ASSERT_TRUE(object.has_value());
    nlohmann::json dom = nlohmann::json::parse(body);
    // The loop below visits only the keys that parseJSONObject found, so without this check a
    // dropped key would go unnoticed.
    ASSERT_EQ(object->size(), dom.size());
    for (const auto& [key, raw] : *object) {
      SCOPED_TRACE(key);
      // Must come before dom[key]: on a non-const object that operator inserts a null for a
      // missing key.
      ASSERT_TRUE(dom.contains(key));
      EXPECT_EQ(nlohmann::json::parse(raw), dom[key]);
    }
  }
}

// Deep nesting from the network is read without recursion.
TEST(ParseJSONObject, DeepNesting) {
  const size_t depth = 1'000'000;
  // The value of "a" is 1,000,000 opening and as many closing brackets, hence the expected
  // 2,000,000 bytes. Finding "b" afterwards shows that valueEnd stopped at the matching bracket.
  std::string body = R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"b":2})";
  auto object = parseJSONObject(body);
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->at("a").size(), 2 * depth);
  EXPECT_EQ(object->at("b"), "2");
}

// --- issuerLabel ---

TEST(IssuerLabel, OrganisationsThenCommonName) {
  struct Case {
    std::string name;
    NameParts issuer;
    std::string label;
  };
  // Organisations come first, then the common name, joined by spaces; other attributes such as C
  // are left out. Only when both are missing is the one-line name used, with the attributes in
  // reverse order and the comma inside a value escaped.
  const Case cases[] = {
      {"one organisation and a common name", {{"Fortinet"}, "Fortinet_CA_SSL"}, "Fortinet Fortinet_CA_SSL"},
      {"two organisations, no common name", {{"Acme", "Acme Filtering"}, ""}, "Acme Acme Filtering"},
      {"common name only", {{}, "School Proxy CA"}, "School Proxy CA"},
      {"neither: the one-line name", {{}, "", {{"C", "FR"}, {"OU", "Proxy, Inc"}}}, "OU=Proxy\\, Inc,C=FR"},
      {"with other attributes", {{"Sophos"}, "Sophos SSL CA", {{"C", "GB"}}}, "Sophos Sophos SSL CA"},
      {"non-ASCII", {{"Établissement"}, "Pare-feu"}, "Établissement Pare-feu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's names go to the intermediate, so they appear as the issuer of the leaf.
    TestCA ca({{"Root"}, "Root CA"}, c.issuer);
    EXPECT_EQ(issuerLabel(ca.Issue({"host.example"}).Cert), c.label);
  }
  EXPECT_EQ(issuerLabel(Cert()), "");
}

// --- shortReason ---

TEST(ShortReason, ReasonAfterTheLastSeparator) {
  TestCA ca;
  TestCA other({{"Other"}, "Other Root"}, {{"Other"}, "Other CA"});
  // The leaf comes from ca but is verified against the roots of other, so no path to a trusted
  // root exists.
  testing::Leaf leaf = ca.Issue({"host.example"});
  // The fetcher's own verification of a chain from an authority it does not trust.
  std::optional<Error> verified = verifyChain(other.Roots(), "host.example", {leaf.Cert, ca.Intermediate()});
  ASSERT_TRUE(verified.has_value());
  Error unknownIssuer = *verified;
  // Pins the verifier's exact wording, which the first row of the table relies on.
  EXPECT_EQ(unknownIssuer.Message(), "x509: unable to get local issuer certificate");

  struct Case {
    std::string name;
    Error err;
    std::string reason;
  };
  const std::string long100(100, 'r');
  // Only a text starting with "x509" is shortened to what follows its last ": ", so the "tls:
  // handshake" text stays whole. The 80-byte limit applies to both kinds. In the last row 79
  // letters and a two-byte character make 81 bytes; a cut at 80 would split that character, so 79
  // bytes remain.
  const Case cases[] = {
      {"real verifier error", unknownIssuer, "unable to get local issuer certificate"},
      {"one separator", Error("x509: certificate signed by unknown authority"),
       "certificate signed by unknown authority"},
      {"several separators", Error("x509: chain: leaf: certificate has expired"), "certificate has expired"},
      {"not an x509 error", Error("tls: handshake: x509: bad"), "tls: handshake: x509: bad"},
      {"no certificate", Error("no certificate"), "no certificate"},
      {"x509 without separator", Error("x509 failure"), "x509 failure"},
      {"long x509 reason", Error("x509: " + long100), long100.substr(0, 80)},
      {"long other text", Error(long100 + ": end"), long100.substr(0, 80)},
      {"exactly 80", Error("x509: " + long100.substr(0, 80)), long100.substr(0, 80)},
      // A cut never splits a character: the reason is shown and written as JSON text.
      {"cut before a character", Error("x509: " + std::string(79, 'a') + "é"), std::string(79, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shortReason(c.err), c.reason);
  }
}

}  // namespace
}  // namespace zozure
