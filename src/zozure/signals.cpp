// Placeholder until the filter signals land.
#include "zozure/signals.h"

namespace zozure {
// Answers the matchers with empty results whatever they are given, so they yield no evidence; the
// text search, body copy and size test do depend on their input. An empty part never matches,
// although find alone would report it at position 0.
bool containsFold(std::string_view text, std::string_view part) { return !part.empty() && text.find(part) != text.npos; }
bool isPublicIssuer(std::string_view) { return true; }
FilterMatch MatchIssuer(const std::vector<FilterDef>&, const std::vector<std::string>&) { return {}; }
// The bytes are copied unchanged, so the result may outlive the view.
std::string DecodeBody(std::string_view bytes) { return std::string(bytes); }
std::vector<Evidence> MatchBlockPage(const std::vector<FilterDef>&, std::string_view) { return {}; }
std::vector<Evidence> MatchHeaders(const std::vector<FilterDef>&, const HeaderMap&) { return {}; }
FilterMatch MatchDNS(const std::vector<FilterDef>&, const std::vector<std::string>&) { return {}; }
bool IsPrivateAnswer(std::string_view) { return false; }
bool isHTTPSRedirect(const HTTPAnswer&, std::string_view) { return false; }
int markerWeight(std::string_view) { return 3; }
// The bound is exclusive: 19999 bytes qualifies, 20000 does not.
bool isBlockSized(const Fetched& f) { return f.Bytes < 20000; }
}  // namespace zozure
