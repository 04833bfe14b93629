// The filtering summary: in one word whether the service's traffic is filtered, and the kind of
// interference each service row met.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zozure/base/result.h"

namespace zozure {

// "none", "detected", "offline" or "unknown".
using FilteringState = std::string;
// "modified", "websocket", "stripped", "dropped", "replaced", "refused"; empty for no kind.
using FilterKind = std::string;

struct Filtering {
  FilteringState State;
  std::optional<bool> Control;
  std::map<std::string, FilterKind> Services;
  std::vector<std::string> Order;
  // Why nothing answers, when the state is "offline" and the pass can tell: "portal" (the network
  // asks to sign in first), "dns" (no DNS server answers); in any state "proxyAuth" (the proxy asks
  // for a sign-in that the pass could not give) or "proxyDns" (the proxy's own name does not
  // resolve); empty otherwise.
  std::string Cause;
  std::string Portal;  // with "portal": the host of the sign-in page (empty when it is not known)
};

FilterKind KindOf(const Result& row);
Filtering Classify(const std::vector<Result>& rows, std::optional<bool> control);

// Adds the cause of an "offline" state: "portal" when the plain-HTTP control request met a sign-in
// page (`portal` set, holding its host or empty), else "dns" when a service row's lookup got no
// answer from any DNS server ("dns" value "noAnswer"). Other states, or a cause already given,
// are left as they are.
void ExplainOffline(Filtering& f, const std::vector<Result>& rows, const std::optional<std::string>& portal);

// Gives the cause "proxyAuth", whatever the state, when a service row or a content probe met a
// proxy that still asked for a sign-in (key "proxyAuth"). The state stays as Classify made it.
void ExplainSignIn(Filtering& f, const std::vector<Result>& rows);

// Gives the cause "proxyDns", whatever the state, when no cause is given yet and a service row or
// a content probe could not be reached because the proxy's own name did not resolve (a value
// "proxyHost"). The state stays as Classify made it.
void ExplainProxyName(Filtering& f, const std::vector<Result>& rows);

}  // namespace zozure
