#include "zozure/diagnosis/recognition.h"

#include <gtest/gtest.h>

#include "testing/filters.h"

namespace zozure {
namespace {

using testing::CatalogueFilters;
using testing::ConfigWithFilters;

// An observation of a host reached through a public authority, with no answer yet.
HostObservation clean(std::string host) {
  HostObservation o;
  // The id is the part before the first dot, "storage" for "storage.kelva.example"; a name without
  // a dot is taken whole.
  o.ID = host.substr(0, host.find('.'));
  o.Host = host;
  o.Addrs = {"192.0.2.10"};
  o.Chain = {host, "R11", "ISRG Root X1"};
  o.IssuerText = {"CN=R11,O=Let's Encrypt,C=US", "CN=ISRG Root X1,O=Internet Security Research Group,C=US"};
  o.LeafIssuer = "Let's Encrypt R11";
  o.CertTrusted = true;
  return o;
}

// Starts from clean, so the address still matches no sinkhole, and replaces everything drawn from
// the certificates. The issuer text and the label must both be changed: Recognise searches the
// text for a known filter and falls back on the label when none claims it.
HostObservation forged(std::string host, std::string org, std::string cn) {
  HostObservation o = clean(host);
  o.Chain = {host, cn};
  o.IssuerText = {"CN=" + cn + ",O=" + org};
  o.LeafIssuer = org + " " + cn;
  o.CertTrusted = false;
  return o;
}

HTTPAnswer answer(int status, std::string body, HeaderMap header = {}, std::string location = "") {
  return HTTPAnswer{status, std::move(header), std::move(body), std::move(location), ""};
}

// One line per piece of evidence, in the order it was found. An empty filter shows as two bars
// side by side, as in "issuer||auth.kelva.example|...".
std::string evidenceText(const std::vector<Evidence>& evidence) {
  std::string s;
  for (const Evidence& e : evidence) s += e.Kind + "|" + e.Filter + "|" + e.Host + "|" + e.Detail + "\n";
  return s;
}

// The defaults describe a pass that found nothing, so a case can write {} for no filter, no
// evidence and no interception.
struct Want {
  std::string filter;  // empty: none
  std::string evidence;
  bool intercepted = false;
  std::string issuer = "";
  std::vector<std::string> chain = {};
};

void expectRecognition(const Recognition& r, const Want& w) {
  // A null filter is turned into an empty string, which is how Want spells "none".
  EXPECT_EQ(r.Filter ? r.Filter->ID : "", w.filter);
  EXPECT_EQ(evidenceText(r.Evidence), w.evidence);
  EXPECT_EQ(r.Intercepted, w.intercepted);
  EXPECT_EQ(r.Issuer, w.issuer);
  EXPECT_EQ(r.Chain, w.chain);
}

// The scores behind these cases are 3 for a DNS or issuer match, 2 for a header and the marker's
// own weight for a block page. They add up per filter over all hosts, and a later catalogue entry
// wins only with a strictly higher total.
TEST(Recognise, Cases) {
  Config cfg = ConfigWithFilters(CatalogueFilters());

  HostObservation storageSinkholed = clean("storage.kelva.example");
  storageSinkholed.Addrs = {"146.112.61.104"};
  HostObservation assetsSinkholed = clean("assets.kelva.example");
  // Only the second address is a sinkhole, and the evidence names that one alone rather than the
  // whole list.
  assetsSinkholed.Addrs = {"10.0.0.1", "146.112.61.108"};

  HostObservation fortiStorage = forged("storage.kelva.example", "Fortinet", "Fortinet_CA_SSL");
  HostObservation fortiAssets = forged("assets.kelva.example", "Fortinet", "FortiGate CA");
  HostObservation unknownAuth = forged("auth.kelva.example", "Acme School", "Inspection CA");

  HostObservation upgraded = clean("storage.kelva.example");
  // The body carries block page words on purpose: the redirect is skipped before the body is
  // searched. The capital letter and the explicit port 443 must not stop it from counting as the
  // same host.
  upgraded.PlainHTTP = answer(301, "<p>Access Denied</p>", {}, "https://Storage.kelva.example:443/");
  HostObservation denied = clean("storage.kelva.example");
  // The body is empty, so the marker can be found only in the location.
  denied.PlainHTTP = answer(302, "", {}, "http://filter.school.example/webadmin/deny?u=storage");

  HostObservation genericPage = clean("board.kelva.example");
  // The page shouts the words in capitals, yet the expected evidence reads "Access Denied":
  // matching ignores case and reports the marker's spelling, not the page's.
  genericPage.PlainHTTP = answer(200, "<title>ACCESS DENIED</title>");
  HostObservation squidHeader = clean("site.kelva.example");
  squidHeader.HTTPS = answer(200, "ok", {{"X-Squid-Error", {"ERR_ACCESS_DENIED 0"}}});

  HostObservation squidPage = clean("board.kelva.example");
  squidPage.HTTPS = answer(403, "ERR_ACCESS_DENIED");

  HostObservation viaBoth = clean("live.kelva.example");
  // Each answer is searched by itself, so one proxy seen on both gives two pieces of evidence and
  // 2 + 2 points.
  viaBoth.PlainHTTP = answer(200, "", {{"Via", {"1.1 gw (squid/5.7)"}}});
  viaBoth.HTTPS = answer(200, "", {{"Via", {"1.1 gw (squid/5.7)"}}});

  HostObservation publicOnly = clean("cloud.kelva.example");
  publicOnly.PlainHTTP = answer(301, "", {}, "https://cloud.kelva.example/");
  // A Via header alone is no sign of a filter; this one names no proxy from the catalogue.
  publicOnly.HTTPS = answer(200, R"({"ok":true})", {{"Via", {"1.1 varnish"}}});

  // Without addresses, issuer texts or answers, every check for this host is passed over.
  HostObservation unresolved;
  unresolved.ID = "site";
  unresolved.Host = "kelva.example";

  struct Case {
    std::string name;
    std::vector<HostObservation> obs;
    Want want;
  };
  // The recognised filter and the interception details can come from different hosts. With
  // unknownAuth before fortiAssets, fortinet is the only filter with a score, 3, but the issuer
  // and chain stay those of the auth host, because the first intercepted host fixes them. The
  // order of the observations therefore matters in these cases.
  const std::vector<Case> cases = {
      {"no observations", {}, {}},
      {"no signal", {publicOnly, unresolved}, {}},
      {"every host on a sinkhole",
       {storageSinkholed, assetsSinkholed},
       {"umbrella",
        "dns|umbrella|storage.kelva.example|146.112.61.104\n"
        "dns|umbrella|assets.kelva.example|146.112.61.108\n"}},
      {"two intercepted hosts",
       {fortiStorage, fortiAssets},
       {"fortinet",
        "issuer|fortinet|storage.kelva.example|CN=Fortinet_CA_SSL,O=Fortinet\n"
        "issuer|fortinet|assets.kelva.example|CN=FortiGate CA,O=Fortinet\n",
        true,
        "Fortinet Fortinet_CA_SSL",
        {"storage.kelva.example", "Fortinet_CA_SSL"}}},
      {"an unknown interceptor first keeps its issuer",
       {unknownAuth, fortiAssets},
       {"fortinet",
        "issuer||auth.kelva.example|Acme School Inspection CA\n"
        "issuer|fortinet|assets.kelva.example|CN=FortiGate CA,O=Fortinet\n",
        true,
        "Acme School Inspection CA",
        {"auth.kelva.example", "Inspection CA"}}},
      {"a non-public issuer no filter claims",
       {unknownAuth},
       {"",
        "issuer||auth.kelva.example|Acme School Inspection CA\n",
        true,
        "Acme School Inspection CA",
        {"auth.kelva.example", "Inspection CA"}}},
      {"a same-host HTTPS redirect is not searched", {upgraded}, {}},
      {"a redirect to a deny page elsewhere is searched",
       {denied},
       {"netsweeper", "blockPage|netsweeper|storage.kelva.example|/webadmin/deny\n"}},
      {"generic words (1) lose to one header (2)",
       {genericPage, squidHeader},
       {"squid",
        "blockPage|amon|board.kelva.example|Access Denied\n"
        "header|squid|site.kelva.example|x-squid-error: ERR_ACCESS_DENIED 0\n"}},
      {"generic words alone name their filter",
       {genericPage},
       {"amon", "blockPage|amon|board.kelva.example|Access Denied\n"}},
      // fortinet 3 (issuer), squid 3 (block page): the catalogue's order decides, not the evidence order.
      {"equal scores",
       {squidPage, fortiAssets},
       {"fortinet",
        "blockPage|squid|board.kelva.example|ERR_ACCESS_DENIED\n"
        "issuer|fortinet|assets.kelva.example|CN=FortiGate CA,O=Fortinet\n",
        true,
        "Fortinet FortiGate CA",
        {"assets.kelva.example", "FortiGate CA"}}},
      {"a via on both answers of one host",
       {viaBoth},
       {"squid",
        "header|squid|live.kelva.example|via: 1.1 gw (squid/5.7)\n"
        "header|squid|live.kelva.example|via: 1.1 gw (squid/5.7)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRecognition(Recognise(cfg, c.obs), c.want);
  }
}

// Within one host: DNS, then issuer, then the plain-HTTP answer (body and location), then HTTPS.
TEST(Recognise, EvidenceOrderAndWeights) {
  Config cfg = ConfigWithFilters(CatalogueFilters());
  // One host raises evidence at every step, so the expected text shows the whole order of the
  // checks.
  HostObservation o = forged("assets.kelva.example", "Squid", "Squid CA");
  o.Addrs = {"146.112.61.105"};
  o.PlainHTTP = answer(403, "Accès interdit - e2guardian", {}, "http://deny.example/webadmin/deny");
  o.HTTPS = answer(200, "", {{"Via", {"1.1 x (squid)"}}});
  Recognition r = Recognise(cfg, {o});
  EXPECT_EQ(evidenceText(r.Evidence),
            "dns|umbrella|assets.kelva.example|146.112.61.105\n"
            "issuer|squid|assets.kelva.example|CN=Squid CA,O=Squid\n"
            "blockPage|amon|assets.kelva.example|e2guardian\n"
            "blockPage|netsweeper|assets.kelva.example|/webadmin/deny\n"
            "header|squid|assets.kelva.example|via: 1.1 x (squid)\n");
  // umbrella 3, squid 3 + 2, amon 3, netsweeper 3.
  ASSERT_NE(r.Filter, nullptr);
  // No single piece of evidence for squid outweighs the others; it wins because its issuer and its
  // header add up to 5 against 3 for each rival.
  EXPECT_EQ(r.Filter->ID, "squid");
  // The result points into cfg.Filters, so cfg must outlive it. The index also ties this check to
  // the order of the test catalogue: moving squid there means changing the number here.
  EXPECT_EQ(r.Filter, &cfg.Filters[6]) << "the recognised filter is the catalogue's own entry";
}

// An issuer marker wins over the unknown-issuer note; a public leaf with issuer texts notes nothing.
TEST(Recognise, IssuerRules) {
  Config cfg = ConfigWithFilters(CatalogueFilters());
  // A forged chain whose leaf issuer looks public but whose intermediate names the filter.
  HostObservation disguised = clean("id.kelva.example");
  // Added after the two public names, so it is found only if all the issuer texts are searched and
  // not just the leaf's.
  disguised.IssuerText.push_back("CN=Zscaler Intermediate Root CA,O=Zscaler Inc.");
  Recognition r = Recognise(cfg, {disguised});
  EXPECT_EQ(evidenceText(r.Evidence),
            "issuer|generic|id.kelva.example|CN=Zscaler Intermediate Root CA,O=Zscaler Inc.\n");
  EXPECT_TRUE(r.Intercepted);
  // The reported issuer is the leaf's label, not the text that matched, so an intercepted host can
  // show a public name here.
  EXPECT_EQ(r.Issuer, "Let's Encrypt R11");

  // No issuer texts (no certificate): the label is not looked at.
  HostObservation noCert = clean("id.kelva.example");
  noCert.IssuerText.clear();
  // This label would count as an unknown interceptor if it were checked, but that check runs only
  // when there are issuer texts.
  noCert.LeafIssuer = "Acme Inspection";
  r = Recognise(cfg, {noCert});
  EXPECT_TRUE(r.Evidence.empty());
  EXPECT_FALSE(r.Intercepted);
}

// The built-in catalogue names Fortinet from a forged chain and a FortiGuard page.
TEST(Recognise, BuiltInCatalogue) {
  Expected<Config> cfg = DefaultConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  HostObservation storage = forged("storage.kelva.example", "Fortinet", "Fortinet_CA_SSL");
  HostObservation assets = clean("assets.kelva.example");
  assets.HTTPS = answer(403, "<h1>FortiGuard Intrusion Prevention - Access Blocked</h1>");
  Recognition r = Recognise(*cfg, {assets, storage});
  ASSERT_NE(r.Filter, nullptr);
  EXPECT_EQ(r.Filter->ID, "fortinet");
  EXPECT_EQ(r.Filter->Name, "Fortinet FortiGate");
  EXPECT_EQ(evidenceText(r.Evidence),
            "blockPage|fortinet|assets.kelva.example|FortiGuard\n"
            "issuer|fortinet|storage.kelva.example|CN=Fortinet_CA_SSL,O=Fortinet\n");
  EXPECT_TRUE(r.Intercepted);
  EXPECT_EQ(r.Issuer, "Fortinet Fortinet_CA_SSL");
}

// --- EvidenceJSON ---

TEST(EvidenceJSON, FilterLeftOutWhenEmpty) {
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(EvidenceJSON({"issuer", "", "h.example", "Acme CA"}).dump(),
            R"({"kind":"issuer","host":"h.example","detail":"Acme CA"})");
  EXPECT_EQ(EvidenceJSON({"dns", "umbrella", "h.example", "146.112.61.104"}).dump(),
            R"({"kind":"dns","filter":"umbrella","host":"h.example","detail":"146.112.61.104"})");
}

}  // namespace
}  // namespace zozure
