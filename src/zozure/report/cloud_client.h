// The client of the service's cloud API (report uploads and support tickets): one HTTPS request
// with headers and a body, an overall time limit, the caller's context, and a cap on the answer
// bytes kept. Unlike the fetcher it verifies the server's certificate itself and fails on a bad
// one. Its proxy comes from the usual environment variables only (EnvironmentProxy), never from
// the system's proxy settings. Safe to use from many tasks at once: every call has its own handle.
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

namespace zozure {

struct CloudRequest {
  std::string Method = "GET";
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;  // sent as given, after "User-Agent"
  std::optional<std::string> Body;                           // none: no request body
  int64_t TimeoutMs = 0;                                     // whole exchange; 0: only the context's
  size_t MaxBody = 0;                                        // answer bytes kept; the rest is not read
  std::optional<CertChain> Roots;                            // trust anchors; none: the system's roots
};

struct CloudAnswer {
  int Status = 0;
  std::vector<std::pair<std::string, std::string>> Headers;  // of the final answer, in arrival order
  std::string Body;                                          // at most MaxBody bytes
  // The first value of a header, looked up without regard to case; none when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

// Performs the request. On success returns the answer, whatever its status. On failure returns a
// transport error: ErrCode::Resolve, Refused, Timeout (the request's own limit), Proxy or Other;
// when ctx ends first, ctx's error (Deadline or Cancelled). Does not follow redirects.
[[nodiscard]] Expected<CloudAnswer> CloudDo(const Context& ctx, const CloudRequest& req);

}  // namespace zozure
