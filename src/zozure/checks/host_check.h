// The service host check: the name's resolution judged for DNS filtering (only when the request
// goes directly), the host's URL over HTTPS and its root over plain HTTP fetched at the same time,
// the host rules applied to the HTTPS answer, the SNI refinement of a quick connection failure, and
// "reachedInspected" for an answer behind a trusted authority that is not a public one.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zozure/base/context.h"
#include "zozure/base/error.h"
#include "zozure/base/ipaddr.h"
#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"
#include "zozure/checks/check_setup.h"
#include "zozure/diagnosis/observation.h"

namespace zozure {

// The row and the observation of one catalogue host. Never fails: a failure is the row's verdict.
// A cancelled ctx ends its requests early; their failures are the row.
std::tuple<Result, HostObservation> checkHost(const Context& ctx, const CheckSetup& s, const HostDef& host);

// The addresses of name in the byte order of their text forms, looked up under the catalogue's host
// time limit; the resolver's error (or the limit's) otherwise.
[[nodiscard]] Expected<std::vector<IPAddr>> lookup(const Context& ctx, const CheckSetup& s, const std::string& name);

// Whether the proxy chooser sends url through a proxy: false without a chooser, for a URL that does
// not parse, and for a direct (or empty) choice.
bool viaProxy(const CheckSetup& s, std::string_view url);

// The SNI refinement of a host's verdict: probes the address pickAddress takes from addrs on
// s.sniPort and adds "sni" and "addr" (the address's text) to v's values when the probe classifies the failure. Adds
// nothing without an address or a control URL that names a host, or when ctx ended meanwhile.
void addSNI(const Context& ctx, const CheckSetup& s, Verdict& v, const std::string& host,
            const std::vector<IPAddr>& addrs);

}  // namespace zozure
