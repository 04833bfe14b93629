// The fetcher: one timed HTTP(S) request that keeps everything the network did to it — status,
// headers, first body bytes, byte count, time, the presented certificate chain (always, trusted or
// not), whether that chain verifies, and on failure the error with its FailKind.
#pragma once

#include <string_view>

#include "zozure/base/context.h"
#include "zozure/net/request.h"
#include "zozure/net/trust.h"

namespace zozure {

// Performs one request under ctx plus its own TimeoutMs deadline. Never fails: every failure is in
// the record. A cancelled ctx ends the request promptly (as a failure). The proxy of each hop is
// asked of opts.Proxy before that hop's time counts: the request's deadline and Ms leave out every
// wait for a proxy choice (a PAC script, discovery), however long.
Fetched fetch(const Context& ctx, std::string_view url, const fetchOptions& opts);

}  // namespace zozure
