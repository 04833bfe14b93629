// The transport of one request: a libcurl easy handle set up the way every measurement needs it —
// the proxy chooser asked for the URL, no connection reuse, HTTP/1.1 only, the client's own
// certificate checks off and a recording hook that stores each presented chain and its
// verification into a Fetched. Shared by the fetcher and the live socket check.
#pragma once

#include <memory>
#include <string_view>

#include <curl/curl.h>

#include "zozure/fetch.h"

namespace zozure {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

// What the TLS hook needs while a handshake runs: where to record and what to verify against.
// Must outlive the transfer of the handle it was installed on.
struct TLSRecorder {
  Fetched* Into = nullptr;              // receives TLSReached, Chain, VerifyErr
  std::optional<CertChain> Roots;       // none: the system's trusted roots
  std::string Host;                     // the requested host of the current hop (the target)
  std::string ProxyHost;                // the host of an https proxy, verified on its own handshake
};

// Sets up `h` for one hop to `url`: the proxy (from opts.Proxy, none means direct), time limits from
// timeoutMs, no reuse, "Connection: close", HTTP/1.1 without ALPN, the recording hook writing
// through `rec` (which the caller keeps alive). Errors: the URL or an option could not be set.
[[nodiscard]] Expected<void> newTransport(CURL* h, std::string_view url, const fetchOptions& opts, int64_t timeoutMs,
                                          TLSRecorder& rec);

}  // namespace zozure
