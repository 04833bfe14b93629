/*
 * Builds fetches by hand, with certificates issued by a test authority, and checks the
 * HostObservation made from them. No network is used: the status, chain and verification error are
 * set directly, so each can vary without the others. The tests cover the names taken from a chain,
 * the trust flag, absent fetches or answers, and the decoding of a body.
 */
#include "zozure/diagnosis/observation.h"

#include <gtest/gtest.h>

#include "testing/ca.h"

namespace zozure {
namespace {

using testing::TestCA;

const std::string interName = "CN=R11,O=Let's Encrypt";
const std::string rootName = "CN=ISRG Root X1,O=Internet Security Research Group";

// Makes a fetch that got an answer, or, with status 0, one that did not. The body holds a byte
// that is not valid UTF-8 here, so a test can tell a decoded body from the stored bytes.
Fetched answered(int status, CertChain chain = {}) {
  Fetched f;
  f.Status = status;
  f.Header["Content-Type"] = {"text/html"};
  f.Body = "<p>Acc\xE8s interdit</p>";  // Latin-1
  f.Bytes = static_cast<int64_t>(f.Body.size());
  f.Chain = std::move(chain);
  return f;
}

// A three-certificate chain: the root's issuer repeats the intermediate's issuer and is left out of
// the display chain, while every name stays in the issuer texts.
TEST(Observe, DisplayChainAndIssuerTexts) {
  TestCA ca;
  CertChain chain = {ca.Issue({"storage.kelva.example"}).Cert, ca.Intermediate(), ca.Root()};
  Fetched secure = answered(200, chain);
  HostObservation o = Observe("storage", "storage.kelva.example", {"192.0.2.7"}, &secure, nullptr);
  EXPECT_EQ(o.ID, "storage");
  EXPECT_EQ(o.Host, "storage.kelva.example");
  EXPECT_EQ(o.Addrs, std::vector<std::string>{"192.0.2.7"});
  EXPECT_EQ(o.Chain, (std::vector<std::string>{"storage.kelva.example", "R11", "ISRG Root X1"}));
  // Five texts from three certificates: the leaf gives its issuer only, then the intermediate and
  // the root each give their issuer followed by their own subject. The root issued itself, so its
  // name ends the list twice.
  EXPECT_EQ(o.IssuerText, (std::vector<std::string>{interName, rootName, interName, rootName, rootName}));
  EXPECT_EQ(o.LeafIssuer, "Let's Encrypt R11");
  EXPECT_TRUE(o.CertTrusted);
  ASSERT_TRUE(o.HTTPS.has_value());
  EXPECT_EQ(o.HTTPS->Status, 200);
  EXPECT_FALSE(o.PlainHTTP.has_value());
}

// The display chain takes an issuer's common name, else its first organisation, else nothing.
TEST(Observe, ChainNames) {
  struct Case {
    std::string name;
    testing::NameParts root, inter;
    std::vector<std::string> chain;
  };
  // The issuers are read leaf first, so the intermediate's name comes before the root's. With
  // "Acme CA" for both, the second equals the last entry and is dropped; with neither a common
  // name nor an organisation, only the host remains.
  const Case cases[] = {
      {"common names",
       {{"Fortinet"}, "Fortinet_CA"},
       {{"Fortinet"}, "Fortinet_CA_SSL"},
       {"h.example", "Fortinet_CA_SSL", "Fortinet_CA"}},
      {"organisations", {{"Root Org", "Second"}, ""}, {{"Inter Org"}, ""}, {"h.example", "Inter Org", "Root Org"}},
      {"neither", {{}, "", {{"C", "FR"}}}, {{}, "", {{"OU", "Proxy"}}}, {"h.example"}},
      {"same name twice", {{"Acme"}, "Acme CA"}, {{"Acme"}, "Acme CA"}, {"h.example", "Acme CA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCA ca(c.root, c.inter);
    Fetched secure = answered(200, {ca.Issue({"h.example"}).Cert, ca.Intermediate()});
    HostObservation o = Observe("h", "h.example", {}, &secure, nullptr);
    EXPECT_EQ(o.Chain, c.chain);
    // One issuer for the leaf, then issuer and subject for the intermediate. The count holds even
    // where the display chain drops names, since the texts are not filtered.
    EXPECT_EQ(o.IssuerText.size(), 3u);
  }
}

TEST(Observe, TrustAnswersAndAbsence) {
  TestCA ca({{"Fortinet"}, "Fortinet_CA"}, {{"Fortinet"}, "Fortinet_CA_SSL"});
  CertChain chain = {ca.Issue({"h.example"}).Cert, ca.Intermediate()};

  // An untrusted chain is recorded all the same.
  Fetched forged = answered(200, chain);
  // This error alone makes the chain untrusted; the names of the issuers play no part in the flag.
  forged.VerifyErr = Error("x509: unable to get local issuer certificate");
  HostObservation o = Observe("h", "h.example", {}, &forged, nullptr);
  EXPECT_FALSE(o.CertTrusted);
  EXPECT_EQ(o.LeafIssuer, "Fortinet Fortinet_CA_SSL");
  EXPECT_EQ(o.Chain, (std::vector<std::string>{"h.example", "Fortinet_CA_SSL", "Fortinet_CA"}));

  // A handshake that presented a chain but got no HTTP answer: the chain, no answer.
  Fetched cut = answered(0, chain);
  // Observe does not read Kind; it is the status 0 that leaves HTTPS empty.
  cut.Kind = "error";
  o = Observe("h", "h.example", {}, &cut, nullptr);
  EXPECT_FALSE(o.HTTPS.has_value());
  EXPECT_EQ(o.LeafIssuer, "Fortinet Fortinet_CA_SSL");
  // Trust follows from the chain and the verification error, not from the HTTP answer, so a cut
  // connection can still count as trusted.
  EXPECT_TRUE(o.CertTrusted);

  // No chain: nothing about certificates, not trusted.
  Fetched plainAnswer = answered(301);
  plainAnswer.Location = "https://h.example/";
  plainAnswer.Header["Location"] = {"https://h.example/"};
  Fetched noChain = answered(200);
  o = Observe("h", "h.example", {"10.0.0.1", "10.0.0.2"}, &noChain, &plainAnswer);
  EXPECT_TRUE(o.Chain.empty());
  EXPECT_TRUE(o.IssuerText.empty());
  EXPECT_EQ(o.LeafIssuer, "");
  EXPECT_FALSE(o.CertTrusted);
  ASSERT_TRUE(o.PlainHTTP.has_value());
  EXPECT_EQ(o.PlainHTTP->Status, 301);
  EXPECT_EQ(o.PlainHTTP->Location, "https://h.example/");

  // A plain-HTTP fetch without an answer, and fetches not made at all.
  Fetched refused;
  // The status keeps its default of 0, so a fetch that was made but refused looks the same in the
  // observation as one that was not made.
  refused.Kind = "fast";
  o = Observe("h", "h.example", {}, &noChain, &refused);
  EXPECT_FALSE(o.PlainHTTP.has_value());
  o = Observe("h", "h.example", {}, nullptr, nullptr);
  EXPECT_FALSE(o.HTTPS.has_value());
  EXPECT_FALSE(o.PlainHTTP.has_value());
  EXPECT_TRUE(o.Chain.empty());
}

// --- answerOf ---

TEST(AnswerOf, DecodedBodyAndLocation) {
  EXPECT_FALSE(answerOf(Fetched{}).has_value());
  Fetched f = answered(302);
  f.Location = "http://filter.example/webadmin/deny";
  f.Header["Location"] = {f.Location};
  auto a = answerOf(f);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Status, 302);
  // The single byte E8 has become the letter it stands for in Latin-1, so the marker search works
  // on readable text.
  EXPECT_EQ(a->Body, "<p>Accès interdit</p>");
  EXPECT_EQ(a->Location, "http://filter.example/webadmin/deny");
  EXPECT_EQ(a->Header, f.Header);
}

}  // namespace
}  // namespace zozure
