// Filter signals: the small pure matchers that hold a filter's signals (issuer words, block-page
// markers, headers, DNS sinkholes) against what one request observed. Filters are walked in
// catalogue order, each signal list in its written order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zozure/catalogue/config.h"
#include "zozure/diagnosis/evidence.h"
#include "zozure/diagnosis/observation.h"
#include "zozure/net/fetch.h"

namespace zozure {

// Whether part occurs in text, both lower-cased character by character (Unicode); false for an
// empty part.
bool containsFold(std::string_view text, std::string_view part);
// Whether the issuer label names a public certificate authority.
bool isPublicIssuer(std::string_view label);

struct FilterMatch {
  const FilterDef* Filter = nullptr;  // none when nothing matched
  std::string Text;                   // the text (or address) that matched
};

FilterMatch MatchIssuer(const std::vector<FilterDef>& filters, const std::vector<std::string>& texts);
std::vector<Evidence> MatchBlockPage(const std::vector<FilterDef>& filters, std::string_view text);
std::vector<Evidence> MatchHeaders(const std::vector<FilterDef>& filters, const HeaderMap& header);
FilterMatch MatchDNS(const std::vector<FilterDef>& filters, const std::vector<std::string>& addresses);
// Private, loopback, unspecified or link-local (IPv4-mapped IPv6 as IPv4); false for a non-address.
bool IsPrivateAnswer(std::string_view address);
// A 3xx whose Location is https on the same host (case-insensitive, port ignored).
bool isHTTPSRedirect(const HTTPAnswer& answer, std::string_view host);
// 1 for the generic markers "Access Denied" and "Accès interdit", 3 for every other.
int markerWeight(std::string_view marker);
// Fewer than 20000 body bytes arrived.
bool isBlockSized(const Fetched& f);

}  // namespace zozure
