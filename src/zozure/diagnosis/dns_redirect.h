// A DNS filter that sends a blocked name to its own block server: the name resolves to the
// server's address, which shows the filter's block page over plain HTTP and refuses the rest. The
// address is the filter's, not the service's: allowing it in an IP filter fixes nothing, the name
// is to be allowed in the DNS filter.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"
#include "zozure/diagnosis/observation.h"

namespace zozure {

// The block server the host's name was sent to: the address its plain-HTTP answer came from, when
// that is one of the addresses the name resolved to, the answer is a known filter's block page
// served there (not a redirect, nor a proxy's sign-in), and HTTPS got no answer at all. Empty
// otherwise: no plain-HTTP answer, one from another address (a proxy's), no known filter's page,
// or an HTTPS answer (a filter in the path shows itself there, and judges the row).
std::string BlockServerOf(const Config& cfg, const HostObservation& o);

// The block server of a host whose own answers did not show one: its name's only address is one
// that a known block page came from in this pass (`servers`). Empty otherwise.
std::string RedirectedTo(const std::vector<std::string>& addrs, const std::set<std::string>& servers);

// Says on a failed host row's values that the DNS sent the name to blockServer: "blockServer" is
// set, and the name probe's "sni" and "addr" go (the probe measured the block server, not the
// service, and its address is none to allow).
void MarkDNSRedirect(Values& values, const std::string& blockServer);

// The pass's own step: a block server seen by one failed host (BlockServerOf) explains the failure
// of every other failed row whose name it answers alone (RedirectedTo, with the addresses of the
// observation of that name), though its own requests showed nothing (an optional host makes no
// plain-HTTP request, the app check none at all). The rows are the hosts', the app's and those on
// the app's name ("range", "wasm", "download"), and the live socket's on its URL's name. Marks
// those rows (by id) with MarkDNSRedirect; rows that are ok, "dns", already marked, or whose URL
// `direct` says goes through a proxy are left as they are. A block page seen by a host that passed
// (a filter on plain HTTP only) marks nothing.
void MarkRedirectedRows(const Config& cfg, const std::vector<HostObservation>& observations,
                        std::map<std::string, Result>& rows, const std::function<bool(std::string_view url)>& direct);

}  // namespace zozure
