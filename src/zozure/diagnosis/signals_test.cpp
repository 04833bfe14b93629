/*
 * Checks the signal matchers and the DecodeBody helper with tables of cases, each run in a loop
 * that names the failing case. The matcher tests for issuers, block pages and DNS use the shared
 * catalogue from CatalogueFilters, so their expected winners depend on the order of its filters
 * and signal lists. The header test adds small filters of its own where the catalogue's order does
 * not show the rule. An empty expected filter name stands for no match.
 */
#include "zozure/diagnosis/signals.h"

#include <gtest/gtest.h>

#include "testing/filters.h"
#include "zozure/base/unicode.h"

namespace zozure {
namespace {

using testing::CatalogueFilters;

// Fills only the id and the header names, so the filter's other signals keep their defaults and
// the test controls the order in which headers are tried.
FilterDef filterWith(std::string id, std::vector<std::string> headers) {
  FilterDef f;
  f.ID = std::move(id);
  f.Signals.Headers = std::move(headers);
  return f;
}

// --- containsFold ---

TEST(ContainsFold, CaseBlindAcrossUnicode) {
  struct Case {
    std::string text, part;
    bool found;
  };
  // The pairs put the capitals now in the text, now in the part, because both sides must be
  // lowered. The accented and Cyrillic rows would fail with an ASCII-only lowering, which leaves È
  // and Ё as they are.
  const Case cases[] = {
      {"", "", false},  // an empty part is never found, not even in empty text
      {"anything", "", false},
      {"", "a", false},
      {"WELCOME TO FORTIGATE", "FortiGate", true},
      {"fortigate", "FORTIGATE", true},
      {"<h1>ACCÈS INTERDIT</h1>", "Accès interdit", true},
      {"<h1>accès interdit</h1>", "ACCÈS INTERDIT", true},
      {"<h1>ACCES INTERDIT</h1>", "Accès interdit", false},  // the accent is part of the marker
      {"ДОСТУП ЗАПРЕЩЁН", "запрещён", true},
      {"Forti", "FortiGate", false},
      {"Fortinet_CA_SSL", "fortinet_ca_ssl", true},
  };
  for (const Case& c : cases) {
    // The trace adds the case to any failure message, and EXPECT lets the remaining cases run
    // after a failure.
    SCOPED_TRACE(c.text + " / " + c.part);
    EXPECT_EQ(containsFold(c.text, c.part), c.found);
  }
}

// --- isPublicIssuer ---

// A known public issuer's name anywhere in the label, in any case, makes it public; an
// inspecting proxy's or a near-miss name does not.
TEST(IsPublicIssuer, KnownNamesAnywhereInAnyCase) {
  struct Case {
    std::string label;
    bool public_;
  };
  // "Lets Encrypt" lacks the apostrophe of the marker and has no other marker in it, so it is not
  // public. "Sophos SSL CA_ABC123" contains "ssl" but not "ssl.com", which is the whole marker.
  const Case cases[] = {
      {"Let's Encrypt R11", true},         {"Let's Encrypt r11", true},
      {"Amazon RSA 2048 M02", true},       {"Microsoft Corporation Microsoft Azure RSA TLS Issuing CA 03", true},
      {"Google Trust Services WR2", true}, {"", false},
      {"Fortinet Fortinet_CA_SSL", false}, {"Sophos SSL CA_ABC123", false},
      {"Acme School Inspection", false},   {"Lets Encrypt", false},
      {"SOME DIGICERT CA", true},          {"Sectigo RSA Domain Validation", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isPublicIssuer(c.label), c.public_);
  }
}

// --- MatchIssuer ---

TEST(MatchIssuer, FilterThenMarkerThenText) {
  // Kept outside the loop because each FilterMatch points into this vector.
  auto filters = CatalogueFilters();
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    std::string filter, text;
  };
  // In the marker order case both texts would match fortinet, but the marker listed first is tried
  // against all texts before the next marker is looked at. That is why the second text wins.
  const Case cases[] = {
      {"none", {"CN=R11,O=Let's Encrypt,C=US", "CN=ISRG Root X1,O=Internet Security Research Group,C=US"}, "", ""},
      {"no texts", {}, "", ""},
      {"inside a name",
       {"CN=R11,O=Let's Encrypt", "CN=FORTINET_CA_SSL,O=Acme,C=FR"},
       "fortinet",
       "CN=FORTINET_CA_SSL,O=Acme,C=FR"},
      // Sophos comes after Fortinet in the catalogue, whatever the order of the texts.
      {"catalogue order", {"CN=Sophos SSL CA", "O=Fortinet"}, "fortinet", "O=Fortinet"},
      // Within a filter, its first marker decides before the order of the texts.
      {"marker order", {"CN=FortiGate CA", "O=Fortinet Ltd"}, "fortinet", "O=Fortinet Ltd"},
      {"subject of an intermediate",
       {"CN=R11,O=Let's Encrypt", "CN=Zscaler Intermediate"},
       "generic",
       "CN=Zscaler Intermediate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterMatch m = MatchIssuer(filters, c.texts);
    // Filter is null on a miss, so it is turned into an empty name before comparing instead of
    // being dereferenced.
    EXPECT_EQ(m.Filter ? m.Filter->ID : "", c.filter);
    EXPECT_EQ(m.Text, c.text);
  }
}

// --- DecodeBody ---

TEST(DecodeBody, UTF8UnchangedElseLatin1) {
  struct Case {
    std::string name, bytes, text;
  };
  // In the mixed case C3 A9 alone would be a valid é, but the lone E9 at the end is not UTF-8.
  // Each byte is then read as one Latin-1 character: C3 gives Ã, A9 gives © and E9 gives é. In the
  // last case 80 becomes U+0080, written C2 80 in UTF-8. The case with a NUL passes its length,
  // since a plain literal would be cut after the "a".
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", "<p>blocked</p>", "<p>blocked</p>"},
      {"utf-8", "<p>Accès interdit €</p>", "<p>Accès interdit €</p>"},
      {"nul bytes", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"latin-1", "<p>Acc\xE8s interdit</p>", "<p>Accès interdit</p>"},
      {"latin-1 capitals", "ACC\xC8S INTERDIT", "ACCÈS INTERDIT"},
      // One bad byte makes the whole body Latin-1, valid sequences included.
      {"mixed", "\xC3\xA9 \xE9", "Ã© é"},
      {"high bytes", "\xFF\x80", "ÿ\xC2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeBody(c.bytes), c.text);
  }
}

// A French block page sent in ISO 8859-1 capitals still shows its marker once decoded.
TEST(DecodeBody, Latin1PageShowsTheMarker) {
  std::string page = "<html><h1>ACC\xC8S INTERDIT</h1></html>";
  // The raw page has the single byte C8, while the marker's è is C3 A8 in UTF-8, so they cannot
  // match. Decoding turns C8 into È, which lowers to è.
  EXPECT_FALSE(containsFold(page, "Accès interdit"));
  EXPECT_TRUE(containsFold(DecodeBody(page), "Accès interdit"));
}

// --- MatchBlockPage ---

TEST(MatchBlockPage, FirstMarkerPerFilterInFilterOrder) {
  auto filters = CatalogueFilters();
  struct Case {
    std::string name, text;
    std::vector<std::pair<std::string, std::string>> found;  // filter, detail
  };
  // "Access Denied by e2guardian" holds two markers of amon, and only the one listed first is
  // reported. "ERR_ACCESS_DENIED" has underscores where amon's generic marker has a space, so amon
  // is absent from the two-filter case. The last case shows that a URL in the text is searched
  // like any other words.
  const Case cases[] = {
      {"nothing", "<html>Welcome</html>", {}},
      {"empty", "", {}},
      {"first marker in list order", "Access Denied by e2guardian", {{"amon", "e2guardian"}}},
      {"generic alone", "<title>ACCESS DENIED</title>", {{"amon", "Access Denied"}}},
      {"catalogue spelling", "accès interdit", {{"amon", "Accès interdit"}}},
      {"two filters",
       "ERR_ACCESS_DENIED from fortiguard",
       {{"fortinet", "FortiGuard"}, {"squid", "ERR_ACCESS_DENIED"}}},
      {"in a location", "\nhttp://filter.school.example/webadmin/deny?u=x", {{"netsweeper", "/webadmin/deny"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Evidence> got = MatchBlockPage(filters, c.text);
    // ASSERT ends the whole test on a size mismatch, because the loop below indexes both lists by
    // the same i and could run past the shorter one.
    ASSERT_EQ(got.size(), c.found.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Kind, "blockPage");
      EXPECT_EQ(got[i].Filter, c.found[i].first);
      EXPECT_EQ(got[i].Host, "");
      // The detail is the marker as the catalogue spells it, so a page in capitals still expects
      // "Access Denied".
      EXPECT_EQ(got[i].Detail, c.found[i].second);
    }
  }
}

// --- MatchHeaders ---

TEST(MatchHeaders, ViaNamesTheFilterOtherHeadersByPresence) {
  // A filter that lists "via" before another header, to see the other header still tried.
  std::vector<FilterDef> viaFirst = {filterWith("squid", {"Via", "x-squid-error"})};
  struct Case {
    std::string name;
    std::vector<FilterDef> filters;
    HeaderMap header;
    std::vector<std::pair<std::string, std::string>> found;  // filter, detail
  };
  // The detail starts with the filter's own spelling: "via" from the catalogue, "Via" from
  // viaFirst. An absent header, one with no value and one whose first value is empty all count as
  // missing, so "ERR_X" in second place is not reported. In the last case b reports X-B1, listed
  // first by the filter, although X-B2 comes first in the headers given.
  const Case cases[] = {
      {"no headers", CatalogueFilters(), {}, {}},
      {"via naming squid",
       CatalogueFilters(),
       {{"Via", {"1.1 gw (squid/5.7)"}}},
       {{"squid", "via: 1.1 gw (squid/5.7)"}}},
      {"via naming squid in capitals",
       CatalogueFilters(),
       {{"Via", {"1.1 gw (SQUID/5.7)"}}},
       {{"squid", "via: 1.1 gw (SQUID/5.7)"}}},
      {"via name in other capitals", CatalogueFilters(), {{"VIA", {"1.1 Squid"}}}, {{"squid", "via: 1.1 Squid"}}},
      {"via of another proxy", CatalogueFilters(), {{"Via", {"1.1 varnish"}}}, {}},
      {"via without the id, next header tried",
       viaFirst,
       {{"Via", {"1.1 varnish"}}, {"X-Squid-Error", {"ERR_ACCESS_DENIED 0"}}},
       {{"squid", "x-squid-error: ERR_ACCESS_DENIED 0"}}},
      {"via with the id wins when listed first",
       viaFirst,
       {{"Via", {"1.1 squid"}}, {"X-Squid-Error", {"ERR_ACCESS_DENIED 0"}}},
       {{"squid", "Via: 1.1 squid"}}},
      {"sent in other capitals, catalogue spelling kept",
       CatalogueFilters(),
       {{"x-SQUID-Error", {"ERR_ACCESS_DENIED 0"}}},
       {{"squid", "x-squid-error: ERR_ACCESS_DENIED 0"}}},
      {"empty value", CatalogueFilters(), {{"X-Squid-Error", {""}}}, {}},
      {"no value", CatalogueFilters(), {{"X-Squid-Error", {}}}, {}},
      {"only the first value counts", CatalogueFilters(), {{"X-Squid-Error", {"", "ERR_X"}}}, {}},
      {"first value", CatalogueFilters(), {{"X-Squid-Error", {"ERR_A", "ERR_B"}}}, {{"squid", "x-squid-error: ERR_A"}}},
      {"one per filter, filter order",
       {filterWith("a", {"X-A"}), filterWith("b", {"X-B1", "X-B2"})},
       {{"X-B2", {"2"}}, {"X-B1", {"1"}}, {"X-A", {"0"}}},
       {{"a", "X-A: 0"}, {"b", "X-B1: 1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Evidence> got = MatchHeaders(c.filters, c.header);
    // Stops the test before the shared index could pass the end of either list.
    ASSERT_EQ(got.size(), c.found.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Kind, "header");
      EXPECT_EQ(got[i].Filter, c.found[i].first);
      EXPECT_EQ(got[i].Host, "");
      EXPECT_EQ(got[i].Detail, c.found[i].second);
    }
  }
}

// --- MatchDNS ---

TEST(MatchDNS, ExactTextInSinkholeOrder) {
  auto filters = CatalogueFilters();
  struct Case {
    std::string name;
    std::vector<std::string> addrs;
    std::string filter, addr;
  };
  // Addresses are not parsed before comparing, so a leading zero or the IPv4-mapped form of a
  // sinkhole does not match. In the sinkhole order case .105 wins although .106 was observed
  // first.
  const Case cases[] = {
      {"none", {"93.184.216.34", "2001:db8::1"}, "", ""},
      {"empty", {}, "", ""},
      {"one of several", {"10.0.0.1", "146.112.61.107"}, "umbrella", "146.112.61.107"},
      // The filter's list order decides between two observed sinkholes.
      {"sinkhole order", {"146.112.61.106", "146.112.61.105"}, "umbrella", "146.112.61.105"},
      {"written differently", {"146.112.061.104", "::ffff:146.112.61.104"}, "", ""},
      {"outside the list", {"146.112.61.103", "146.112.61.111"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterMatch m = MatchDNS(filters, c.addrs);
    EXPECT_EQ(m.Filter ? m.Filter->ID : "", c.filter);
    EXPECT_EQ(m.Text, c.addr);
  }
}

// --- IsPrivateAnswer ---

TEST(IsPrivateAnswer, FourFamiliesOnly) {
  struct Case {
    std::string addr;
    bool private_;
  };
  const Case cases[] = {
      {"10.20.0.5", true},
      {"10.255.255.255", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"192.168.1.1", true},
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"0.0.0.0", true},
      {"169.254.1.1", true},
      {"::", true},
      {"::1", true},
      {"fd00::1", true},
      {"fc00::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"::ffff:10.0.0.1", true},
      {"::ffff:a00:1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:169.254.0.1", true},
      {"100.64.0.1", false},
      {"192.0.2.1", false},
      {"198.51.100.7", false},
      {"224.0.0.1", false},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"192.169.0.1", false},
      {"11.0.0.1", false},
      {"0.0.0.1", false},
      {"169.255.0.1", false},
      {"8.8.8.8", false},
      {"::2", false},
      {"fe00::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"::ffff:8.8.8.8", false},
      {"::a00:1", false},
      {"64:ff9b::a00:1", false},
      {"not-an-address", false},
      {"", false},
      {"10.0.0.1 ", false},
      {"[::1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(IsPrivateAnswer(c.addr), c.private_);
  }
}

// --- isHTTPSRedirect ---

TEST(IsHTTPSRedirect, SameHostOverHTTPS) {
  struct Case {
    std::string name;
    int status;
    std::string location;
    bool redirect;
  };
  // Statuses 300 and 399 are the inclusive ends of the range, with 200 and 400 outside it. A
  // relative Location gives false even though a browser would resolve it against the same host,
  // because it names neither a scheme nor a host.
  const Case cases[] = {
      {"port and capitals", 301, "https://Storage.KELVA.example:443/x", true},
      {"plain", 302, "https://storage.kelva.example/", true},
      {"scheme in capitals", 307, "HTTPS://storage.kelva.example/", true},
      {"lowest 3xx", 300, "https://storage.kelva.example/", true},
      {"highest 3xx", 399, "https://storage.kelva.example/", true},
      {"another host", 301, "https://filter.school.example/deny", false},
      {"a longer host", 301, "https://storage.kelva.example.evil/", false},
      {"plain http", 301, "http://storage.kelva.example/", false},
      {"relative", 301, "/maintenance.json", false},
      {"no location", 301, "", false},
      {"not a redirect", 200, "https://storage.kelva.example/", false},
      {"an error", 400, "https://storage.kelva.example/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Status and Location are the only fields the function reads, so the rest keep their defaults.
    HTTPAnswer a;
    a.Status = c.status;
    a.Location = c.location;
    EXPECT_EQ(isHTTPSRedirect(a, "storage.kelva.example"), c.redirect);
  }
}

// --- markerWeight ---

TEST(MarkerWeight, GenericWordsWeighOne) {
  struct Case {
    std::string marker;
    int weight;
  };
  // A generic marker must match as a whole: the added "!" or the missing accent makes it a
  // different marker with weight 3. The empty marker equals neither generic one and also gets 3.
  const Case cases[] = {
      {"Access Denied", 1},  {"ACCESS DENIED", 1},  {"access denied", 1}, {"Accès interdit", 1}, {"ACCÈS INTERDIT", 1},
      {"Acces interdit", 3}, {"Access Denied!", 3}, {"e2guardian", 3},    {"FortiGuard", 3},     {"", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    EXPECT_EQ(markerWeight(c.marker), c.weight);
  }
}

// --- isBlockSized ---

TEST(IsBlockSized, BelowTwentyThousandBytes) {
  struct Case {
    int64_t bytes;
    bool small;
  };
  // 19999 and 20000 fix the limit as exclusive.
  const Case cases[] = {{0, true}, {19999, true}, {20000, false}, {262144, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Fetched f;
    f.Bytes = c.bytes;
    // Body is held to 100 characters at most, so a check on its length would call the 20000 and
    // 262144 cases small and fail here.
    f.Body = std::string(static_cast<size_t>(std::min<int64_t>(c.bytes, 100)), 'x');  // Bytes counts, not Body
    EXPECT_EQ(isBlockSized(f), c.small);
  }
}

}  // namespace
}  // namespace zozure
