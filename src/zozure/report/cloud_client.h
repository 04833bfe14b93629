// The client of the service's cloud API (report uploads and support tickets): one HTTPS request
// with headers and a body, an overall time limit, the caller's context, and a cap on the answer
// bytes kept. It runs on the fetcher's transport and fails with its error codes; unlike the
// fetcher it refuses a chain that does not verify (TrustPolicy::Refuse) and does not follow
// redirects. Its proxy comes from the usual environment variables only (EnvironmentProxy), never
// from the system's proxy settings. Safe to use from many tasks at once: every call has its own
// transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zozure/base/context.h"
#include "zozure/base/error.h"
#include "zozure/net/cert.h"
#include "zozure/net/request.h"

namespace zozure {

struct CloudRequest {
  std::string Method = "GET";
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;  // sent as given, besides "User-Agent"
  std::optional<std::string> Body;                           // none: no request body
  int64_t TimeoutMs = 0;                                     // whole exchange; 0: only the context's
  size_t MaxBody = 0;                                        // answer bytes kept; the rest is not read
  std::optional<CertChain> Roots;                            // trust anchors; none: the system's roots
};

struct CloudAnswer {
  int Status = 0;
  HeaderMap Headers;  // of the final answer
  std::string Body;   // at most MaxBody bytes
  // The first value of a header, looked up without regard to case; none when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

// Performs the request. On success returns the answer, whatever its status. On failure returns the
// transport's error, "cloud request: " and the detail, with the transport's codes: Resolve,
// Refused, Reset, Timeout (the request's own limit), Proxy, ShortBody or Other (a refused chain
// among them, with the verifier's text); when ctx ends first, ctx's error (Deadline or Cancelled)
// wrapped, as Resolve when it came during the name lookup. An ended ctx sends nothing.
[[nodiscard]] Expected<CloudAnswer> CloudDo(const Context& ctx, const CloudRequest& req);

}  // namespace zozure
