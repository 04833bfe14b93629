// A DNS filter that sends a blocked name to its own block server: the name resolves to the
// server's address, which shows the filter's block page over plain HTTP and refuses the rest. The
// address is the filter's, not the service's: allowing it in an IP filter fixes nothing, the name
// is to be allowed in the DNS filter.
#pragma once

#include <set>
#include <string>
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

}  // namespace zozure
