// The transport: the one HTTP client core of the program. A Transport is a libcurl easy handle set
// up for one hop with every option the program ever gives curl (all set in one function of
// transport.cpp, Hop::setOptions, which newTransport calls), driven on its own multi handle under a
// context, and its failures put into the
// error codes the rules classify (one classifier of curl's errors). The fetcher, the live socket
// check and the cloud clients (report sender, support tickets) all use it; they differ only in the
// options they ask for: the proxy chooser, the time limit, the trust policy, the request and where
// the answer goes.
//
// Every hop: no connection reuse (fresh connection, closed after use, no DNS cache, no TLS session
// resumption), HTTP/1.1 without ALPN, only http and https, the user agent UserAgent, curl's own
// certificate checks replaced by a hook that verifies each presented chain with verifyChain and
// records it through a TLSRecorder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "zozure/base/context.h"
#include "zozure/net/signin.h"
#include "zozure/net/request.h"

namespace zozure {

// What a transport's TLS hook does with a chain that does not verify.
enum class TrustPolicy {
  Record,  // the measurements: record it, and let the handshake and the request go on
  Refuse,  // the cloud clients: record it, and end the handshake (the request fails)
};

// Where the TLS hook records and what it verifies against. The caller's, for every hop of one
// request; it must outlive the transports opened with it.
struct TLSRecorder {
  Fetched* Into = nullptr;         // receives TLSReached, Chain, VerifyErr; none: nothing recorded
  std::optional<CertChain> Roots;  // none: the system's trusted roots
  TrustPolicy Policy = TrustPolicy::Record;
};

// One hop as its caller asks for it; everything else is the same for every hop.
struct TransferOptions {
  std::string URL;                   // http or https
  ProxyFunc Proxy;                   // asked for URL; empty, or no proxy chosen: direct
  int64_t TimeoutMs = 0;             // limit of the connect, of the TLS handshakes and of the whole
                                     // transfer; 0: none of its own (the context's alone)
  std::string Method = "GET";        // "HEAD" asks for no body; any other is sent as written
  std::vector<std::string> Header;   // request header lines "Name: value"; "Name:" keeps curl's own out
  std::optional<std::string> Body;   // the request body, sent whole with its length; none: no body
  bool ConnectOnly = false;          // only the connection (proxy tunnel and TLS included): the
                                     // caller speaks over it itself (the WebSocket dial)
  curl_write_callback OnHeader = nullptr;  // each line of the answer's head (curl's header callback)
  void* HeaderData = nullptr;
  curl_write_callback OnBody = nullptr;  // each piece of the body, at most 16 KiB (curl's write callback)
  void* BodyData = nullptr;
};

// How a transfer driven by Transport::Run ended: curl's result, or the context's end first.
struct TransferEnd {
  CURLcode rc = CURLE_OK;
  std::optional<Error> ctxErr;  // the context was cancelled or its deadline passed first
};

class Transport;

// The transport of one hop: a fresh handle set up with the proxy chosen by o.Proxy (the
// environment is never read by curl itself; a SOCKS5 proxy resolves the target's name), the time
// limits, the request, the callbacks and the TLS hook writing through rec (which the caller keeps
// alive). Errors: the URL does not parse or is not http/https, the chosen proxy does not parse, or
// the client could not be set up.
[[nodiscard]] Expected<Transport> newTransport(const TransferOptions& o, TLSRecorder& rec);

// One hop. Move-only; what curl and the TLS hook write into stays at one address when it moves.
// One task at a time.
class Transport {
 public:
  Transport(Transport&&) noexcept;
  Transport& operator=(Transport&&) noexcept;
  ~Transport();

  // Drives the transfer until curl says it is done or ctx ends. A cancellation wakes the wait at
  // once; a deadline is seen within a millisecond of passing. While curl is busy inside one step
  // (reading a proxy's answer that keeps coming), its progress hook ends the transfer at ctx's end
  // or at the hop's own time limit, whatever the peer sends; the latter ends as curl's time-out. The handle stays in the multi handle, so a
  // connect-only hop can go on with the connection (Handle, Multi).
  TransferEnd Run(const Context& ctx);

  // The failure of a run, as an Error with the code the rules classify, its text `prefix`, ": " and
  // the detail; none when the run ended well. A context that ended first gives its own error, as
  // Resolve when the hop's name lookup had not finished; curl's results go through Failure.
  std::optional<Error> EndError(const TransferEnd& end, std::string_view prefix) const;
  // curl's failure rc: the refusal of a chain (TrustPolicy::Refuse) with the verifier's text;
  // Resolve (target or proxy name, also when the lookup ran out of time), Timeout, Proxy (the proxy
  // cannot be dialled, its TLS handshake fails, or it answers the tunnel with 407 or 403),
  // ShortBody, Refused or Reset (from the socket's error), otherwise Other.
  Error Failure(CURLcode rc, std::string_view prefix) const;
  // Whether the hop ended before its name lookup finished: the proxy's name when a proxy is used,
  // the target's otherwise (an address literal needs none).
  bool LookupUnfinished() const;
  // What signing in to the hop's proxy came to (nothing to say for a direct hop), once the run is
  // over.
  ProxySignIn SignIn() const;
  // The address of the peer of the transfer's last connection (the proxy's when one was used), as
  // text; empty when no connection was made.
  std::string PeerAddress() const;
  // Microseconds from the transfer's start until its request went out (after the look-up, the
  // connections and their handshakes) and until the first bytes of the answer came in; none when
  // no answer came.
  std::optional<std::pair<int64_t, int64_t>> ExchangeUs() const;

  CURL* Handle() const;
  CURLM* Multi() const;
  // What the hop was set up with and went through, for tests: the proxy chosen (empty: direct),
  // and the host each TLS handshake was verified for, in order (an https proxy's first).
  const std::string& Proxy() const;
  std::vector<std::string> HandshakeHosts() const;

 private:
  struct Hop;
  friend Expected<Transport> newTransport(const TransferOptions& o, TLSRecorder& rec);
  explicit Transport(std::unique_ptr<Hop> hop);
  std::unique_ptr<Hop> hop_;
};

}  // namespace zozure
