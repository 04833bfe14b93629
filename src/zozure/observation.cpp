// Placeholder until observations land.
#include "zozure/observation.h"

namespace zozure {
// Status 0 means no answer came and gives nullopt; an error status such as 404 still counts as an
// answer.
std::optional<HTTPAnswer> answerOf(const Fetched& f) {
  if (f.Status == 0) return std::nullopt;
  return HTTPAnswer{f.Status, f.Header, f.Body, f.Location};
}
HostObservation Observe(std::string id, std::string host, std::vector<std::string> addrs, const Fetched* secure,
                        const Fetched* plain) {
  HostObservation o;
  o.ID = std::move(id);
  o.Host = std::move(host);
  o.Addrs = std::move(addrs);
  // A null pointer leaves the field empty, as does a Fetched with status 0.
  if (secure) o.HTTPS = answerOf(*secure);
  if (plain && plain->Status > 0) o.PlainHTTP = answerOf(*plain);
  return o;
}
}  // namespace zozure
