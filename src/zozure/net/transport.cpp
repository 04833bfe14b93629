#include "zozure/net/transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stop_token>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "zozure/base/ipaddr.h"
#include "zozure/base/url.h"
#include "zozure/net/curl_init.h"
#include "zozure/net/proxy.h"
#include "zozure/net/socket.h"
#include "zozure/net/trust.h"
#include "zozure/net/user_agent.h"

namespace zozure {
namespace {

struct HookState;

// The TLS hook's own context for one handshake of the hop (the proxy's first, then the target's),
// so the verified name never depends on what the TLS client announced.
struct Handshake {
  HookState* Hook = nullptr;
  std::string Host;
};

// What the TLS hook reads and writes while the hop runs.
struct HookState {
  TLSRecorder* Rec = nullptr;
  std::string Host;       // the requested host of the hop (the target)
  std::string ProxyHost;  // the host of an https proxy, verified on its own handshake
  int Handshakes = 0;     // hook calls of the hop
  std::deque<Handshake> Contexts;
  std::optional<Error> Refused;  // why a chain was refused (TrustPolicy::Refuse)
};

// The TLS hook: runs once per handshake when the peer's certificates have arrived. Records the
// presented chain and its verification for the host this handshake was made for; accepts, unless
// the policy refuses a chain that does not verify.
int verifyHandshake(X509_STORE_CTX* sctx, void* arg) {
  auto* hs = static_cast<Handshake*>(arg);
  if (hs == nullptr || hs->Hook == nullptr || hs->Hook->Rec == nullptr) return 1;
  HookState& hook = *hs->Hook;
  const TLSRecorder& rec = *hook.Rec;
  bool refuse = rec.Policy == TrustPolicy::Refuse;
  if (rec.Into == nullptr && !refuse) return 1;
  CertChain chain;
  // The untrusted stack is what the peer sent, leaf first.
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(sctx);
  if (sent != nullptr) {
    for (int i = 0; i < sk_X509_num(sent); ++i) chain.push_back(Cert::Share(sk_X509_value(sent, i)));
  } else if (X509* leaf = X509_STORE_CTX_get0_cert(sctx)) {
    chain.push_back(Cert::Share(leaf));
  }
  std::optional<Error> verifyErr = verifyChain(rec.Roots, hs->Host, chain);
  if (rec.Into != nullptr) {
    Fetched& f = *rec.Into;
    f.TLSReached = true;
    f.VerifyErr = verifyErr;
    f.Chain = std::move(chain);
  }
  if (refuse && verifyErr) {
    hook.Refused = std::move(verifyErr);
    X509_STORE_CTX_set_error(sctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}

// curl calls this for every TLS context it creates: once for an https proxy, once for the target.
CURLcode installHook(CURL*, void* sslctx, void* userp) {
  auto* hook = static_cast<HookState*>(userp);
  int index = hook->Handshakes++;
  bool proxyHandshake = index == 0 && !hook->ProxyHost.empty();
  hook->Contexts.push_back({hook, proxyHandshake ? hook->ProxyHost : hook->Host});
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslctx), verifyHandshake, &hook->Contexts.back());
  return CURLE_OK;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// curl's open-socket hook: every socket of a hop through OpenSocket, never inherited.
curl_socket_t openForCurl(void*, curlsocktype, curl_sockaddr* a) {
  Socket s = OpenSocket(a->family, a->socktype, a->protocol);
  return s.Valid() ? static_cast<curl_socket_t>(s.Release()) : CURL_SOCKET_BAD;
}

// What curl's progress hook holds a run to: the run's cancellation, the earlier of its context's
// deadline and the hop's own time limit. curl reads a proxy's answer to CONNECT one byte at a time
// and returns from the multi handle only when the socket has nothing more, so a proxy that keeps
// sending (a huge 407 body, endless header lines) would hold the run past every limit; the hook is
// called between those bytes, and ends the transfer there.
struct RunLimit {
  std::stop_token Stop;
  std::optional<std::chrono::steady_clock::time_point> Deadline;
  bool Hit = false;  // the hook ended the transfer
};

int checkLimit(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* limit = static_cast<RunLimit*>(userp);
  if (limit->Stop.stop_requested() || (limit->Deadline && std::chrono::steady_clock::now() >= *limit->Deadline)) {
    limit->Hit = true;
    return 1;
  }
  return 0;
}

template <class T>
bool set(CURL* h, CURLoption o, T v) {
  return curl_easy_setopt(h, o, v) == CURLE_OK;
}

}  // namespace

struct Transport::Hop {
  // Owned; the handle is taken out of the multi handle before both are cleaned up.
  CURL* Easy = nullptr;
  CURLM* Multi = nullptr;
  curl_slist* Header = nullptr;
  bool Added = false;

  // Constant after newTransport.
  std::string Proxy;  // the proxy chosen for the hop, empty when direct

  // Written by curl and the TLS hook while the hop runs.
  std::array<char, CURL_ERROR_SIZE> ErrorText{};  // curl's detailed message of the last failure
  HookState Hook;
  ProxyChallengeLog Challenges;  // the proxy's answers, for the hop's sign-in
  RunLimit Limit;                // set by Run before curl runs the transfer

  int64_t TimeoutMs = 0;  // the hop's own time limit (TransferOptions::TimeoutMs)

  Hop() = default;
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;
  ~Hop() {
    if (Added) curl_multi_remove_handle(Multi, Easy);
    if (Easy != nullptr) curl_easy_cleanup(Easy);
    if (Multi != nullptr) curl_multi_cleanup(Multi);
    curl_slist_free_all(Header);
  }

  bool setOptions(const std::string& url, const TransferOptions& o);
};

// Every option the program gives curl, for every hop of every client: the one place to add one.
bool Transport::Hop::setOptions(const std::string& url, const TransferOptions& o) {
  CURL* h = Easy;
  const bool refuse = Hook.Rec->Policy == TrustPolicy::Refuse;
  bool ok =
      set(h, CURLOPT_URL, url.c_str()) && set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
      set(h, CURLOPT_ERRORBUFFER, ErrorText.data()) && set(h, CURLOPT_NOSIGNAL, 1L) &&
      // curl would otherwise read the proxy variables itself; "" is an explicit direct line.
      set(h, CURLOPT_PROXY, Proxy.c_str()) && set(h, CURLOPT_NOPROXY, "") &&
      set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(h, CURLOPT_USERAGENT, std::string(UserAgent).c_str()) &&
      // Every measured time includes resolution, connect and handshake. A connect-only hop keeps its
      // connection after the connect phase (curl would close it at once with reuse forbidden); its
      // handle is fresh and discarded after the exchange, so nothing is reused all the same.
      set(h, CURLOPT_FORBID_REUSE, o.ConnectOnly ? 0L : 1L) && set(h, CURLOPT_FRESH_CONNECT, 1L) &&
      set(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L) && set(h, CURLOPT_SSL_SESSIONID_CACHE, 0L) &&
      // A cancelled request must not wait for a resolver thread that is still busy.
      set(h, CURLOPT_QUICK_EXIT, 1L) &&
      // HTTP/1.1 without ALPN, or a server may pick h2 (which a WebSocket upgrade does not have).
      set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
      set(h, CURLOPT_SSL_ENABLE_ALPN, 0L) && set(h, CURLOPT_FOLLOWLOCATION, 0L) &&
      // Verification is the hook's: it verifies and records every chain, and under the refusing
      // policy ends the handshake of one that does not verify, which needs curl's verification on
      // (curl's own bundle is never read: the hook alone decides).
      set(h, CURLOPT_SSL_VERIFYPEER, refuse ? 1L : 0L) && set(h, CURLOPT_SSL_VERIFYHOST, refuse ? 2L : 0L) &&
      set(h, CURLOPT_PROXY_SSL_VERIFYPEER, refuse ? 1L : 0L) &&
      set(h, CURLOPT_PROXY_SSL_VERIFYHOST, refuse ? 2L : 0L) &&
      (!refuse || (set(h, CURLOPT_CAINFO, nullptr) && set(h, CURLOPT_CAPATH, nullptr) &&
                   set(h, CURLOPT_PROXY_CAINFO, nullptr) && set(h, CURLOPT_PROXY_CAPATH, nullptr))) &&
      set(h, CURLOPT_SSL_CTX_FUNCTION, installHook) && set(h, CURLOPT_SSL_CTX_DATA, &Hook) &&
      // No child process (browser, window, web view helper) ever holds a connection open.
      set(h, CURLOPT_OPENSOCKETFUNCTION, openForCurl) && set(h, CURLOPT_OPENSOCKETDATA, nullptr) &&
      // The run's limits hold between any two bytes curl reads (RunLimit).
      set(h, CURLOPT_NOPROGRESS, 0L) && set(h, CURLOPT_XFERINFOFUNCTION, checkLimit) &&
      set(h, CURLOPT_XFERINFODATA, &Limit) &&
      // A proxy that asks for a sign-in gets the answer a browser gives it.
      SetProxySignIn(h, Proxy, Challenges);
  TimeoutMs = o.TimeoutMs;
  if (ok && o.TimeoutMs > 0)
    ok = set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.TimeoutMs)) &&
         set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.TimeoutMs));
  if (ok && o.ConnectOnly)
    // The upgrade is written by hand over the connection; a plain ws:// dial through an HTTP
    // proxy is tunnelled too.
    ok = set(h, CURLOPT_CONNECT_ONLY, 1L) && set(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  if (!ok || o.ConnectOnly) return ok;

  ok = set(h, CURLOPT_HTTPHEADER, Header) &&
       // Content encodings are the caller's (the fetcher decodes gzip itself).
       set(h, CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
       // The socket is read in large pieces (as the curl tool does) for the timed download; curl
       // still hands the body over in pieces of at most 16 KiB.
       set(h, CURLOPT_BUFFERSIZE, 102400L) &&
       set(h, CURLOPT_HEADERFUNCTION, o.OnHeader != nullptr ? o.OnHeader : discard) &&
       set(h, CURLOPT_HEADERDATA, o.HeaderData) &&
       set(h, CURLOPT_WRITEFUNCTION, o.OnBody != nullptr ? o.OnBody : discard) &&
       set(h, CURLOPT_WRITEDATA, o.BodyData);
  if (ok && o.Body)
    ok = set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.Body->size())) &&
         set(h, CURLOPT_COPYPOSTFIELDS, o.Body->data());
  if (ok && o.Method == "HEAD") {
    ok = set(h, CURLOPT_NOBODY, 1L);
  } else if (ok && o.Method != "GET" && !(o.Method == "POST" && o.Body)) {
    ok = set(h, CURLOPT_CUSTOMREQUEST, o.Method.c_str());
  }
  return ok;
}

Expected<Transport> newTransport(const TransferOptions& o, TLSRecorder& rec) {
  auto parts = ParseURL(o.URL);
  if (!parts) return Fail(parts.error());
  if (parts->Scheme != "http" && parts->Scheme != "https")
    return Fail("unsupported protocol scheme \"" + parts->Scheme + "\"");
  InitHTTPClient();
  auto hop = std::make_unique<Transport::Hop>();
  hop->Hook.Rec = &rec;
  hop->Hook.Host = parts->Host;

  std::optional<std::string> proxy;
  if (o.Proxy) proxy = o.Proxy(o.URL);
  if (proxy && !proxy->empty()) {
    auto pp = ParseURL(*proxy);
    // Not the parser's error: it holds the URL, which may carry credentials.
    if (!pp) return Fail("proxy: the chosen proxy is no URL");
    hop->Proxy = *proxy;
    if (pp->Scheme == "https") hop->Hook.ProxyHost = pp->Host;
    // A SOCKS5 proxy resolves the target's name itself, as the platform's clients let it do: the
    // local resolver (which a school may filter) is never asked.
    if (pp->Scheme == "socks5") hop->Proxy = "socks5h" + hop->Proxy.substr(hop->Proxy.find("://"));
  }

  hop->Easy = curl_easy_init();
  hop->Multi = curl_multi_init();
  bool ok = hop->Easy != nullptr && hop->Multi != nullptr;
  for (const auto& line : o.Header) {
    if (!ok) break;
    curl_slist* l = curl_slist_append(hop->Header, line.c_str());
    if (l == nullptr) ok = false;
    else hop->Header = l;
  }
  if (!ok || !hop->setOptions(o.URL, o)) return Fail("the HTTP client could not be set up");
  return Transport(std::move(hop));
}

Transport::Transport(std::unique_ptr<Hop> hop) : hop_(std::move(hop)) {}
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;
Transport::~Transport() = default;

CURL* Transport::Handle() const { return hop_->Easy; }
CURLM* Transport::Multi() const { return hop_->Multi; }
const std::string& Transport::Proxy() const { return hop_->Proxy; }

std::vector<std::string> Transport::HandshakeHosts() const {
  std::vector<std::string> hosts;
  for (const auto& hs : hop_->Hook.Contexts) hosts.push_back(hs.Host);
  return hosts;
}

ProxySignIn Transport::SignIn() const { return ReadProxySignIn(hop_->Easy, hop_->Proxy, hop_->Challenges); }

std::string Transport::PeerAddress() const {
  char* ip = nullptr;
  if (curl_easy_getinfo(hop_->Easy, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || ip == nullptr) return "";
  return ip;
}

std::optional<std::pair<int64_t, int64_t>> Transport::ExchangeUs() const {
  curl_off_t sent = 0, answered = 0;
  if (curl_easy_getinfo(hop_->Easy, CURLINFO_PRETRANSFER_TIME_T, &sent) != CURLE_OK ||
      curl_easy_getinfo(hop_->Easy, CURLINFO_STARTTRANSFER_TIME_T, &answered) != CURLE_OK)
    return std::nullopt;
  if (answered <= 0 || sent <= 0 || answered < sent) return std::nullopt;
  return std::pair<int64_t, int64_t>{sent, answered};
}

bool Transport::LookupUnfinished() const {
  std::string name = hop_->Hook.Host;
  if (!hop_->Proxy.empty()) {
    auto p = ParseURL(hop_->Proxy);
    name = p ? p->Host : "";
  }
  if (name.empty() || IsIPLiteral(name)) return false;
  // curl notes the lookup's time once it has an address; it stays 0 while the lookup runs.
  curl_off_t lookupUs = 0;
  if (curl_easy_getinfo(hop_->Easy, CURLINFO_NAMELOOKUP_TIME_T, &lookupUs) != CURLE_OK) return false;
  return lookupUs == 0;
}

std::optional<Error> Transport::EndError(const TransferEnd& end, std::string_view prefix) const {
  if (end.ctxErr) {
    // The deadline met a lookup still running: the name did not resolve in time.
    ErrCode code = end.ctxErr->Code();
    if (code == ErrCode::Deadline && LookupUnfinished()) code = ErrCode::Resolve;
    return Wrap(prefix, *end.ctxErr, code);
  }
  if (end.rc != CURLE_OK) return Failure(end.rc, prefix);
  return std::nullopt;
}

Error Transport::Failure(CURLcode rc, std::string_view prefix) const {
  const Hop& hop = *hop_;
  if (hop.Hook.Refused) return Wrap(prefix, *hop.Hook.Refused);
  std::string detail = hop.ErrorText[0] != '\0' ? std::string(hop.ErrorText.data()) : curl_easy_strerror(rc);
  // libcurl writes the proxy's URL as it was given into some messages ("Unsupported proxy scheme
  // for '...'"), credentials and all.
  detail = withoutProxyURL(detail, hop.Proxy);
  std::string text(prefix);
  if (!text.empty()) text += ": ";
  text += detail;

  long connectCode = 0;
  curl_easy_getinfo(hop.Easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  long osErrno = 0;
  curl_easy_getinfo(hop.Easy, CURLINFO_OS_ERRNO, &osErrno);
  bool proxied = !hop.Proxy.empty();

  ErrCode code = ErrCode::Other;
  // A proxy whose own name does not resolve is a name that did not resolve, like the target's.
  if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
    code = ErrCode::Resolve;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    code = LookupUnfinished() ? ErrCode::Resolve : ErrCode::Timeout;
  } else if (connectCode == 407 || connectCode == 403 || rc == CURLE_PROXY || hop.Challenges.GaveUp) {
    code = ErrCode::Proxy;  // the proxy asked for credentials or refused the tunnel (SOCKS too)
  } else if (proxied && connectCode == 0 && rc == CURLE_COULDNT_CONNECT) {
    code = ErrCode::Proxy;  // every connection of a proxied hop goes to the proxy
  } else if (proxied && connectCode == 0 && !hop.Hook.ProxyHost.empty() && hop.Hook.Handshakes <= 1 &&
             (rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR)) {
    code = ErrCode::Proxy;  // the TLS handshake with an https proxy failed
  } else if (rc == CURLE_PARTIAL_FILE) {
    code = ErrCode::ShortBody;  // an orderly end of the connection, short of Content-Length
  } else if (socketErrorKind(osErrno) == SocketErrorKind::Refused) {
    code = ErrCode::Refused;
  } else if (socketErrorKind(osErrno) == SocketErrorKind::Reset) {
    code = ErrCode::Reset;
  }
  return Error(std::move(text), code);
}

TransferEnd Transport::Run(const Context& ctx) {
  TransferEnd end;
  CURLM* multi = hop_->Multi;
  CURL* h = hop_->Easy;
  if (!hop_->Added) {
    if (curl_multi_add_handle(multi, h) != CURLM_OK) {
      end.rc = CURLE_FAILED_INIT;
      return end;
    }
    hop_->Added = true;
    // curl's own time limit counts from here too.
    RunLimit& limit = hop_->Limit;
    limit.Deadline = ctx.Deadline();
    if (hop_->TimeoutMs > 0) {
      auto own = std::chrono::steady_clock::now() + std::chrono::milliseconds(hop_->TimeoutMs);
      if (!limit.Deadline || own < *limit.Deadline) limit.Deadline = own;
    }
  }
  hop_->Limit.Stop = ctx.Token();
  hop_->Limit.Hit = false;
  std::stop_callback wake(ctx.Token(), [multi] { curl_multi_wakeup(multi); });
  std::stop_token token = ctx.Token();
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end.rc = CURLE_FAILED_INIT;
      return end;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        end.rc = msg->data.result;
        done = true;
      }
    }
    if (done && end.rc == CURLE_ABORTED_BY_CALLBACK && hop_->Limit.Hit) {
      // The progress hook ended it: the context's end, or else the hop's own time limit, as curl
      // itself reports that one.
      if (auto e = ctx.Err()) {
        end.ctxErr = *e;
      } else {
        end.rc = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(hop_->ErrorText.data(), hop_->ErrorText.size(), "Operation timed out after %lld milliseconds",
                      static_cast<long long>(hop_->TimeoutMs));
      }
    }
    if (done) return end;
    if (token.stop_requested()) {
      end.ctxErr = ctx.Err().value_or(Error("context canceled", ErrCode::Cancelled));
      return end;
    }
    int ready = 0;
    curl_multi_poll(multi, nullptr, 0, WaitSliceMs(ctx.Deadline()), &ready);  // curl's own timers shorten it
    if (ready == 0) {
      if (auto e = ctx.Err()) {
        end.ctxErr = *e;
        return end;
      }
    }
  }
}

}  // namespace zozure
