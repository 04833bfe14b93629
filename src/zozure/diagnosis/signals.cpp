/*
 * Compares what a request observed with the signals configured for each filter, and sorts
 * addresses, redirects, markers and body sizes by fixed rules. The issuer and DNS matchers return
 * the first hit over all filters, while the block-page and header matchers collect at most one
 * Evidence per filter. Text is lowered on both sides before comparing, but DNS addresses are
 * compared exactly as written. Nothing is kept between calls.
 */
#include "zozure/diagnosis/signals.h"

#include <algorithm>
#include <array>

#include "zozure/base/ipaddr.h"
#include "zozure/base/unicode.h"
#include "zozure/base/url.h"

namespace zozure {
namespace {

// Lower-case markers of the public certificate authorities, tested as substrings of the lowered
// issuer label.
constexpr std::array<std::string_view, 33> publicIssuerMarkers = {
    "let's encrypt", "isrg",      "google trust services",
    "digicert",      "sectigo",   "comodo",
    "globalsign",    "amazon",    "microsoft",
    "cloudflare",    "godaddy",   "starfield",
    "entrust",       "zerossl",   "buypass",
    "actalis",       "certigna",  "gandi",
    "geotrust",      "rapidssl",  "thawte",
    "ssl.com",       "usertrust", "baltimore",
    "certum",        "harica",    "telia",
    "swisssign",     "identrust", "verisign",
    "gts root",      "r10",       "r11",
};

// The generic block-page words, which weigh less than a product's own marker.
constexpr std::array<std::string_view, 2> genericMarkers = {"Access Denied", "Accès interdit"};

bool equalFold(std::string_view a, std::string_view b) { return lowerText(a) == lowerText(b); }

bool inPrefix4(const uint8_t* a, uint8_t b0, uint8_t b1, int bits) {
  uint32_t v = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
  uint32_t net = (uint32_t{b0} << 24) | (uint32_t{b1} << 16);
  // Shifting a 32-bit value by 32 is undefined, so a zero-length prefix gets its mask separately;
  // bits must stay within 0 to 32.
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (v & mask) == (net & mask);
}

bool privateV4(const uint8_t* a) {
  return inPrefix4(a, 10, 0, 8) || inPrefix4(a, 172, 16, 12) || inPrefix4(a, 192, 168, 16) ||  // private
         inPrefix4(a, 127, 0, 8) ||                                                            // loopback
         (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) ||                                 // unspecified
         inPrefix4(a, 169, 254, 16);                                                           // link-local
}

}  // namespace

bool containsFold(std::string_view text, std::string_view part) {
  // find returns 0 for an empty string, so without this an empty marker would match every text.
  if (part.empty()) return false;
  return lowerText(text).find(lowerText(part)) != std::string::npos;
}

bool isPublicIssuer(std::string_view label) {
  std::string lowered = lowerText(label);
  // Only the label is lowered, so a marker holding a capital would never match.
  for (std::string_view marker : publicIssuerMarkers)
    if (lowered.find(marker) != std::string::npos) return true;
  return false;
}

// Filter points into the caller's vector, which must outlive the result and not be reallocated
// meanwhile; Text is a copy.
FilterMatch MatchIssuer(const std::vector<FilterDef>& filters, const std::vector<std::string>& texts) {
  for (const FilterDef& f : filters)
    for (const std::string& marker : f.Signals.Issuer)
      for (const std::string& text : texts)
        if (containsFold(text, marker)) return FilterMatch{&f, text};
  return {};
}

std::vector<Evidence> MatchBlockPage(const std::vector<FilterDef>& filters, std::string_view text) {
  std::vector<Evidence> found;
  std::string lowered = lowerText(text);
  for (const FilterDef& f : filters) {
    for (const std::string& marker : f.Signals.BlockPage) {
      if (marker.empty() || lowered.find(lowerText(marker)) == std::string::npos) continue;
      found.push_back(Evidence{"blockPage", f.ID, "", marker});
      // The first listed marker found stands for the filter, so a page with several of them still
      // yields one Evidence.
      break;
    }
  }
  return found;
}

std::vector<Evidence> MatchHeaders(const std::vector<FilterDef>& filters, const HeaderMap& header) {
  std::vector<Evidence> found;
  for (const FilterDef& f : filters) {
    for (const std::string& name : f.Signals.Headers) {
      std::string value = HeaderValue(header, name);
      if (value.empty()) continue;
      // Every proxy may add a Via header: it counts only when it names this filter's software.
      if (equalFold(name, "via") && !containsFold(value, f.ID)) continue;
      // The detail carries the header name as the filter spells it, not as the server sent it.
      found.push_back(Evidence{"header", f.ID, "", name + ": " + value});
      break;
    }
  }
  return found;
}

FilterMatch MatchDNS(const std::vector<FilterDef>& filters, const std::vector<std::string>& addresses) {
  for (const FilterDef& f : filters)
    for (const std::string& sinkhole : f.Signals.DNSSinkholes)
      for (const std::string& addr : addresses)
        if (addr == sinkhole) return FilterMatch{&f, addr};
  return {};
}

bool IsPrivateAnswer(std::string_view address) {
  std::optional<IPAddr> ip = parseIP(address);
  if (!ip) return false;
  const uint8_t* b = ip->Bytes.data();
  if (ip->V4) return privateV4(b);
  // ::ffff:a.b.c.d is the IPv4 address a.b.c.d.
  static constexpr uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // The IPv4 octets are the last four bytes: ::ffff:a00:1 ends in 10, 0, 0, 1 and so counts as
  // private.
  if (std::equal(b, b + 12, mappedPrefix)) return privateV4(b + 12);
  // With fifteen zero bytes, the last one alone tells :: from ::1.
  bool zeroUpTo15 = std::all_of(b, b + 15, [](uint8_t x) { return x == 0; });
  return (b[0] & 0xFE) == 0xFC ||                  // fc00::/7, unique local
         (zeroUpTo15 && b[15] == 1) ||             // ::1, loopback
         (zeroUpTo15 && b[15] == 0) ||             // ::, unspecified
         (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);  // fe80::/10, link-local
}

bool isHTTPSRedirect(const HTTPAnswer& answer, std::string_view host) {
  if (answer.Status < 300 || answer.Status > 399) return false;
  Expected<URLParts> url = ParseURL(answer.Location);
  if (!url.has_value()) return false;
  // Hosts must be equal as a whole, so a longer name that merely begins with host is refused.
  return lowerText(url->Scheme) == "https" && equalFold(url->Host, host);
}

int markerWeight(std::string_view marker) {
  for (std::string_view generic : genericMarkers)
    if (equalFold(marker, generic)) return 1;
  return 3;
}

bool isBlockSized(const Fetched& f) { return f.Bytes < 20000; }

}  // namespace zozure
