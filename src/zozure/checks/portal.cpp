#include "zozure/checks/portal.h"

#include "zozure/base/ascii.h"
#include "zozure/base/url.h"

namespace zozure {

std::string PlainControlURL(std::string_view controlURL) {
  auto parts = ParseURL(controlURL);
  if (!parts || parts->Host.empty()) return "";
  std::string host = parts->Host.find(':') != std::string::npos ? "[" + parts->Host + "]" : parts->Host;
  return "http://" + host + parts->Path;
}

std::optional<std::string> PortalOf(const Fetched& plain, std::string_view controlHost) {
  if (plain.Status == 0 || plain.Status == 204) return std::nullopt;
  if (plain.Status == 511) return std::string();  // "network authentication required"
  if (plain.Status >= 400) return std::nullopt;
  if (plain.Status >= 300 && plain.Status < 400) {
    if (plain.Location.empty()) return std::nullopt;
    auto to = ParseURL(plain.Location);
    // A relative redirect stays on the name the portal answers for.
    if (!to) return std::string(controlHost);
    if (to->Scheme == "https" && AsciiEqualFold(to->Host, controlHost)) return std::nullopt;
    return to->Host;
  }
  return std::string();  // a page in place of the control's empty answer
}

}  // namespace zozure
