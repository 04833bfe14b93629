// The filtering summary: KindOf names the interference one row met, Classify sums up a pass.
#include "zozure/diagnosis/filtering.h"

#include <string_view>

namespace zozure {

FilterKind KindOf(const Result& row) {
  if (row.Status == status::OK || row.Status == status::Unsupported) return "";
  static const std::map<std::string_view, std::string_view> byKey = {
      {"clockOff", ""},           {"downloadSpeed", ""},
      {"modified", "modified"},   {"wasmType", "modified"},       {"wasmFailed", "modified"},
      {"socketCut", "websocket"}, {"socketRefused", "websocket"}, {"socketTimeout", "websocket"},
      {"rangeIgnored", "stripped"}, {"downloadStopped", "stripped"}, {"downloadTruncated", "stripped"},
  };
  if (auto it = byKey.find(row.Key); it != byKey.end()) return FilterKind(it->second);
  if (row.Status == status::Timeout) return "dropped";
  if (row.Status == status::Intercepted) return "replaced";
  return "refused";
}

Filtering Classify(const std::vector<Result>& rows, std::optional<bool> control) {
  Filtering f;
  f.Control = control;
  bool reachable = false;
  for (const Result& row : rows) {
    // Only the service's own rows and the content probes tell about filtering; optional hosts and
    // device rows do not.
    if (row.Group != "kelva" && row.Group != "transfer") continue;
    if (row.Group == "kelva" && row.Status == status::OK) reachable = true;
    FilterKind kind = KindOf(row);
    if (kind.empty()) continue;
    // A repeated id keeps its first place in the order and its latest kind.
    if (f.Services.insert_or_assign(row.ID, kind).second) f.Order.push_back(row.ID);
  }
  if (!control.has_value()) {
    f.State = "unknown";
  } else if (!*control && !reachable && !f.Services.empty()) {
    // Nothing answers, not even the control URL: no working connection rather than a filter.
    f.State = "offline";
    f.Services.clear();
    f.Order.clear();
  } else if (!f.Services.empty()) {
    f.State = "detected";
  } else {
    f.State = "none";
  }
  return f;
}

void ExplainOffline(Filtering& f, const std::vector<Result>& rows, const std::optional<std::string>& portal) {
  if (f.State != "offline" || !f.Cause.empty()) return;
  if (portal) {
    f.Cause = "portal";
    f.Portal = *portal;
    return;
  }
  for (const Result& row : rows) {
    if (row.Group != "kelva" && row.Group != "transfer") continue;
    auto it = row.Values.find("dns");
    if (it != row.Values.end() && std::holds_alternative<std::string>(it->second) &&
        std::get<std::string>(it->second) == "noAnswer") {
      f.Cause = "dns";
      return;
    }
  }
}

void ExplainSignIn(Filtering& f, const std::vector<Result>& rows) {
  for (const Result& row : rows) {
    if (row.Group != "kelva" && row.Group != "transfer") continue;
    if (row.Key == "proxyAuth") {
      f.Cause = "proxyAuth";
      f.Portal.clear();
      return;
    }
  }
}

void ExplainProxyName(Filtering& f, const std::vector<Result>& rows) {
  if (!f.Cause.empty()) return;
  for (const Result& row : rows) {
    if (row.Group != "kelva" && row.Group != "transfer") continue;
    if (row.Values.contains("proxyHost")) {
      f.Cause = "proxyDns";
      f.Portal.clear();
      return;
    }
  }
}

}  // namespace zozure
