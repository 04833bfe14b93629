// The transport of one request: a libcurl easy handle set up the way every measurement needs it —
// the proxy chooser asked for the URL, no connection reuse, HTTP/1.1 only, the client's own
// certificate checks off and a recording hook that stores each presented chain and its
// verification into a Fetched. Shared by the fetcher and the live socket check.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "zozure/base/context.h"
#include "zozure/net/signin.h"
#include "zozure/net/request.h"

namespace zozure {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

// What the TLS hook needs while a handshake runs: where to record and what to verify against.
// newTransport fills Host, ProxyHost and Proxy for the hop; the caller sets Into and Roots.
// Must outlive the transfer of the handle it was installed on, and stay at one address meanwhile.
struct TLSRecorder {
  Fetched* Into = nullptr;         // receives TLSReached, Chain, VerifyErr
  std::optional<CertChain> Roots;  // none: the system's trusted roots
  std::string Host;                // the requested host of the current hop (the target)
  std::string ProxyHost;           // the host of an https proxy, verified on its own handshake
  std::string Proxy;               // the proxy chosen for the hop, empty when direct

  // Filled by the transport; read by curlError.
  std::array<char, CURL_ERROR_SIZE> ErrorText{};  // curl's detailed message of the last failure
  int Handshakes = 0;                             // hook calls of the current hop
  // One entry per handshake of the current hop (the proxy's first, then the target's); the hook's
  // own context, so the verified name never depends on what the TLS client announced.
  struct Handshake {
    TLSRecorder* Rec = nullptr;
    std::string Host;
  };
  std::deque<Handshake> Contexts;
  ProxyChallengeLog Challenges;  // the proxy's answers of the current hop, for ReadProxySignIn
};

// Sets up `h` for one hop to `url`: the proxy (from opts.Proxy, none means direct — the
// environment is never consulted by curl itself), time limits of timeoutMs for connect, TLS and the
// whole transfer, no reuse (fresh connection, closed after use, no DNS cache, no TLS session
// resumption), HTTP/1.1 without ALPN, only http and https, the user agent "KelvaZozure/1", and
// the recording hook writing through `rec` (which the caller keeps alive). It sets no request
// headers: the caller adds "Connection: close" with its own header list (fetch does).
// Errors: the URL does not parse, or an option could not be set.
[[nodiscard]] Expected<void> newTransport(CURL* h, std::string_view url, const fetchOptions& opts, int64_t timeoutMs,
                                          TLSRecorder& rec);

// Whether the hop ended before its name lookup finished: the proxy's name when a proxy is used,
// the target's otherwise (an address literal needs none). A time limit that passes then is a name
// that did not resolve.
bool lookupUnfinished(CURL* h, const TLSRecorder& rec);

// How a transfer driven by runTransfer ended: curl's result, or the context's end first.
struct TransferEnd {
  CURLcode rc = CURLE_OK;
  std::optional<Error> ctxErr;  // the context was cancelled or its deadline passed first
};

// Drives the transfer of `h`, already added to `multi`, until curl says it is done or `ctx` ends.
// A cancellation wakes the wait at once; a deadline is seen within a millisecond of passing. The
// clock is read only when a wait comes back idle, never per piece of a long body. The handle
// stays in `multi`.
TransferEnd runTransfer(const Context& ctx, CURLM* multi, CURL* h);

// curl's failure `rc` on a handle set up by newTransport, as an Error with the code the rules
// classify: Resolve (target or proxy name, also when the lookup ran out of time), Timeout, Proxy (the proxy cannot be dialled, or answers
// the tunnel with 407 or 403), Refused or Reset (from the socket's errno), otherwise Other.
// The text is `prefix` and curl's detailed message.
Error curlError(CURL* h, CURLcode rc, const TLSRecorder& rec, std::string_view prefix);

}  // namespace zozure
