#include "zozure/net/transport.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "zozure/base/ipaddr.h"
#include "zozure/base/url.h"
#include "zozure/net/raw_socket.h"
#include "zozure/net/socket.h"
#include "zozure/net/trust.h"

namespace zozure {
namespace {

// The recording hook: runs once per handshake when the peer's certificates have arrived. Records
// the presented chain and its verification for the host this handshake was made for, and always
// accepts, so that the request goes on whatever the chain is.
int recordChain(X509_STORE_CTX* sctx, void* arg) {
  auto* hs = static_cast<TLSRecorder::Handshake*>(arg);
  if (hs == nullptr || hs->Rec == nullptr || hs->Rec->Into == nullptr) return 1;
  Fetched& f = *hs->Rec->Into;
  CertChain chain;
  // The untrusted stack is what the peer sent, leaf first.
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(sctx);
  if (sent != nullptr) {
    for (int i = 0; i < sk_X509_num(sent); ++i) chain.push_back(Cert::Share(sk_X509_value(sent, i)));
  } else if (X509* leaf = X509_STORE_CTX_get0_cert(sctx)) {
    chain.push_back(Cert::Share(leaf));
  }
  f.TLSReached = true;
  f.VerifyErr = verifyChain(hs->Rec->Roots, hs->Host, chain);
  f.Chain = std::move(chain);
  return 1;
}

// curl calls this for every TLS context it creates: once for an https proxy, once for the target.
CURLcode installHook(CURL*, void* sslctx, void* userp) {
  auto* rec = static_cast<TLSRecorder*>(userp);
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  int index = rec->Handshakes++;
  bool proxyHandshake = index == 0 && !rec->ProxyHost.empty();
  rec->Contexts.push_back({rec, proxyHandshake ? rec->ProxyHost : rec->Host});
  SSL_CTX_set_cert_verify_callback(ctx, recordChain, &rec->Contexts.back());
  return CURLE_OK;
}

template <class T>
bool set(CURL* h, CURLoption o, T v) {
  return curl_easy_setopt(h, o, v) == CURLE_OK;
}

}  // namespace

Expected<void> newTransport(CURL* h, std::string_view url, const fetchOptions& opts, int64_t timeoutMs,
                            TLSRecorder& rec) {
  auto parts = ParseURL(url);
  if (!parts) return Fail(parts.error());
  if (parts->Scheme != "http" && parts->Scheme != "https")
    return Fail("unsupported protocol scheme \"" + parts->Scheme + "\"");
  rec.Host = parts->Host;
  rec.ProxyHost.clear();
  rec.Proxy.clear();
  rec.Handshakes = 0;
  rec.Contexts.clear();
  rec.ErrorText[0] = '\0';

  std::optional<std::string> proxy;
  if (opts.Proxy) proxy = opts.Proxy(url);
  if (proxy && !proxy->empty()) {
    auto pp = ParseURL(*proxy);
    if (!pp) return Fail(Wrap("proxy", pp.error()));  // the URL may carry credentials: not written
    rec.Proxy = *proxy;
    if (pp->Scheme == "https") rec.ProxyHost = pp->Host;
    // A SOCKS5 proxy resolves the target's name itself, as the platform's clients let it do: the
    // local resolver (which a school may filter) is never asked.
    if (pp->Scheme == "socks5") rec.Proxy = "socks5h" + rec.Proxy.substr(rec.Proxy.find("://"));
  }

  if (timeoutMs < 1) timeoutMs = 1;
  std::string u(url);
  bool ok = set(h, CURLOPT_URL, u.c_str()) && set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
            set(h, CURLOPT_ERRORBUFFER, rec.ErrorText.data()) && set(h, CURLOPT_NOSIGNAL, 1L) &&
            // curl would otherwise read the proxy variables itself; "" is an explicit direct line.
            set(h, CURLOPT_PROXY, rec.Proxy.c_str()) && set(h, CURLOPT_NOPROXY, "") &&
            set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(h, CURLOPT_USERAGENT, "KelvaZozure/1") &&
            set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs)) &&
            set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs)) &&
            // Every measured time includes resolution, connect and handshake.
            set(h, CURLOPT_FORBID_REUSE, 1L) && set(h, CURLOPT_FRESH_CONNECT, 1L) &&
            set(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L) && set(h, CURLOPT_SSL_SESSIONID_CACHE, 0L) &&
            // A cancelled request must not wait for a resolver thread that is still busy.
            set(h, CURLOPT_QUICK_EXIT, 1L) &&
            set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
            set(h, CURLOPT_SSL_ENABLE_ALPN, 0L) && set(h, CURLOPT_FOLLOWLOCATION, 0L) &&
            // Verification is ours: the hook records and verifies, and the handshake always goes on.
            set(h, CURLOPT_SSL_VERIFYPEER, 0L) && set(h, CURLOPT_SSL_VERIFYHOST, 0L) &&
            set(h, CURLOPT_PROXY_SSL_VERIFYPEER, 0L) && set(h, CURLOPT_PROXY_SSL_VERIFYHOST, 0L) &&
            set(h, CURLOPT_SSL_CTX_FUNCTION, installHook) && set(h, CURLOPT_SSL_CTX_DATA, &rec) &&
            // No child process (browser, window, web view helper) ever holds a connection open.
            UninheritedSockets(h);
  // A proxy that asks for a sign-in gets the answer a browser gives it.
  ok = ok && SetProxySignIn(h, rec.Proxy, rec.Challenges);
  if (!ok) return Fail("the HTTP client could not be set up");
  return {};
}

bool lookupUnfinished(CURL* h, const TLSRecorder& rec) {
  std::string name = rec.Host;
  if (!rec.Proxy.empty()) {
    auto p = ParseURL(rec.Proxy);
    name = p ? p->Host : "";
  }
  if (name.empty() || IsIPLiteral(name)) return false;
  // curl notes the lookup's time once it has an address; it stays 0 while the lookup runs.
  curl_off_t lookupUs = 0;
  if (curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &lookupUs) != CURLE_OK) return false;
  return lookupUs == 0;
}

Error curlError(CURL* h, CURLcode rc, const TLSRecorder& rec, std::string_view prefix) {
  std::string detail = rec.ErrorText[0] != '\0' ? std::string(rec.ErrorText.data()) : curl_easy_strerror(rc);
  std::string text(prefix);
  if (!text.empty()) text += ": ";
  text += detail;

  long connectCode = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  long osErrno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  bool proxied = !rec.Proxy.empty();

  ErrCode code = ErrCode::Other;
  if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
    code = ErrCode::Resolve;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    code = lookupUnfinished(h, rec) ? ErrCode::Resolve : ErrCode::Timeout;
  } else if (connectCode == 407 || connectCode == 403 || rc == CURLE_PROXY || rec.Challenges.GaveUp) {
    code = ErrCode::Proxy;  // the proxy asked for credentials or refused the tunnel (SOCKS too)
  } else if (proxied && connectCode == 0 && rc == CURLE_COULDNT_CONNECT) {
    code = ErrCode::Proxy;  // every connection of a proxied hop goes to the proxy
  } else if (proxied && connectCode == 0 && !rec.ProxyHost.empty() && rec.Handshakes <= 1 &&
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

TransferEnd runTransfer(const Context& ctx, CURLM* multi, CURL* h) {
  TransferEnd end;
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
    if (done) return end;
    if (token.stop_requested()) {
      end.ctxErr = ctx.Err().value_or(Error("context canceled", ErrCode::Cancelled));
      return end;
    }
    int wait = 1000;  // curl's own timers shorten the wait
    if (auto remaining = ctx.Remaining()) wait = static_cast<int>(std::clamp<int64_t>(remaining->count() + 1, 1, 1000));
    int ready = 0;
    curl_multi_poll(multi, nullptr, 0, wait, &ready);
    if (ready == 0) {
      if (auto e = ctx.Err()) {
        end.ctxErr = *e;
        return end;
      }
    }
  }
}

}  // namespace zozure
