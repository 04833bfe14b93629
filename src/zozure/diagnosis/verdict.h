// Host verdicts: the rules that turn one HTTPS fetch of a service endpoint into a Verdict.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/base/error.h"
#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"
#include "zozure/net/cert.h"
#include "zozure/net/fetch.h"

namespace zozure {

// The verdict of a fetch without an HTTP answer, decided by its Kind; a proxy that still asks for
// a sign-in is "proxyAuth" (SignInVerdict). A name that did not resolve is "dnsFailed", with the
// proxy's own name as "proxyHost" when that was the name (Fetched::UnresolvedProxy).
Verdict FailureVerdict(const Fetched& f, std::string_view host);
// A proxy that still asked for a sign-in after every answer the fetcher could give: status
// "blocked", key "proxyAuth", values "host", "schemes" (the schemes it offered, joined by ", ")
// and "realm" (each left out when empty), failure "proxy". Neither a block nor an outage: the
// proxy wants to know who is asking. None when the fetch's proxy did not refuse the sign-in.
std::optional<Verdict> SignInVerdict(const Fetched& f, std::string_view host);
// A verdict when the chain did not verify, the proxy still asks for a sign-in (a 407 answer, which
// is a sign-in page and never a block page), an error answer carries a block page, or a proxy
// header is present; none otherwise.
std::optional<Verdict> Intercept(const Config& cfg, const Fetched& f, std::string_view host);
// The verdict of a service endpoint's HTTPS fetch.
Verdict HostVerdict(const Config& cfg, const Fetched& f, const HostDef& host);

bool bodyHasKeys(std::string_view body, const std::vector<std::string>& keys);
bool bodyHasCanary(std::string_view body, const std::optional<Canary>& canary);
// One JSON object: its keys and the raw JSON text of each value; none for anything else.
std::optional<std::map<std::string, std::string>> parseJSONObject(std::string_view body);

// A verification error's short reason (at most 80 bytes).
std::string shortReason(const Error& err);

}  // namespace zozure
