#include "zozure/report/cloud_client.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <stop_token>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "zozure/base/ascii.h"
#include "zozure/base/url.h"
#include "zozure/net/proxy.h"
#include "zozure/net/signin.h"
#include "zozure/net/socket.h"
#include "zozure/net/transport.h"
#include "zozure/net/trust.h"

namespace zozure {
namespace {

struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the callbacks of one transfer write into.
struct Transfer {
  CloudAnswer answer;
  size_t maxBody = 0;
  bool capped = false;  // the answer had more bytes than maxBody; the transfer was stopped on purpose
  const std::optional<CertChain>* roots = nullptr;
  std::string host;                  // the name the server's certificate must hold
  std::optional<Error> untrusted;    // why the server's chain was refused
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A new status line (after an interim answer or a proxy's CONNECT answer) starts a new set.
  if (line.starts_with("HTTP/")) {
    t->answer.Headers.clear();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    t->answer.Headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->maxBody - t->answer.Body.size();
  if (len <= room) {
    t->answer.Body.append(data, len);
    return len;
  }
  t->answer.Body.append(data, room);
  t->capped = true;
  return 0;  // stops the transfer: the rest of the answer is not read
}

// Judges the server's chain as every check does (verifyChain: the given roots, or the system's
// trusted roots as the system decides them), instead of OpenSSL's own verification.
int onVerify(X509_STORE_CTX* vctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  CertChain presented;
  presented.push_back(Cert::Share(X509_STORE_CTX_get0_cert(vctx)));
  if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(vctx))
    for (int i = 0; i < sk_X509_num(rest); ++i)
      if (X509* c = sk_X509_value(rest, i); c != X509_STORE_CTX_get0_cert(vctx)) presented.push_back(Cert::Share(c));
  std::optional<CertChain> none;
  t->untrusted = verifyChain(t->roots != nullptr ? *t->roots : none, t->host, presented);
  if (!t->untrusted) return 1;
  X509_STORE_CTX_set_error(vctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslctx), onVerify, user);
  return CURLE_OK;
}

Error fromCurl(CURLcode code, const char* detail, bool viaProxy) {
  std::string text = "cloud request: ";
  text += (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  ErrCode ec = ErrCode::Other;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: ec = ErrCode::Resolve; break;
    case CURLE_COULDNT_RESOLVE_PROXY: ec = ErrCode::Proxy; break;
    case CURLE_COULDNT_CONNECT: ec = viaProxy ? ErrCode::Proxy : ErrCode::Refused; break;
    case CURLE_OPERATION_TIMEDOUT: ec = ErrCode::Timeout; break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: ec = ErrCode::Reset; break;
    default: break;
  }
  return Error(std::move(text), ec);
}

}  // namespace

std::optional<std::string> CloudAnswer::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers)
    if (AsciiEqualFold(k, name)) return v;
  return std::nullopt;
}

Expected<CloudAnswer> CloudDo(const Context& ctx, const CloudRequest& req) {
  if (auto err = ctx.Err()) return Fail(*err);
  globalInit();

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!easy || !multi) return Fail("cloud request: curl handle not created");
  CURL* e = easy.get();

  Transfer t;
  t.maxBody = req.MaxBody;
  t.roots = &req.Roots;
  if (auto h = hostOfURL(req.URL)) t.host = *h;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(e, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(e, CURLOPT_USERAGENT, "KelvaZozure/1");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  UninheritedSockets(e);  // no child process holds the connection

  // Trust: nothing from curl's built-in bundle; the context callback installs the verifier.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

  // The proxy comes from the environment chooser alone; an empty text keeps curl from reading the
  // variables by its own rules.
  std::optional<std::string> proxy;
  if (ProxyFunc choose = EnvironmentProxy()) proxy = choose(req.URL);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  // A proxy that asks for a sign-in gets the answer a browser gives it.
  ProxyChallengeLog challenges;
  if (!SetProxySignIn(e, proxy ? *proxy : std::string(), challenges))
    return Fail("cloud request: proxy sign-in not set up");

  curl_slist* list = nullptr;
  auto addHeader = [&list](const std::string& line) {
    if (curl_slist* l = curl_slist_append(list, line.c_str())) list = l;
  };
  for (const auto& [k, v] : req.Headers) addHeader(k + ": " + v);
  addHeader("Expect:");
  std::unique_ptr<curl_slist, ListFree> headers(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  if (req.Method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (req.Method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }
  if (req.Body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Body->data());
  }

  // The request's own limit is curl's; the context's deadline is watched by the loop below, so
  // each ends the request with its own error.
  if (req.TimeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.TimeoutMs));

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return Fail("cloud request: curl handle not added");
  TransferEnd end = runTransfer(ctx, multi.get(), e);
  curl_multi_remove_handle(multi.get(), e);
  if (end.ctxErr) return Fail(*end.ctxErr);
  CURLcode result = end.rc;
  if (result == CURLE_WRITE_ERROR && t.capped) result = CURLE_OK;
  if (result != CURLE_OK && t.untrusted) return Fail("cloud request: " + t.untrusted->Message());
  if (result != CURLE_OK) return Fail(fromCurl(result, errbuf, proxy.has_value()));

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.answer.Status = static_cast<int>(status);
  return std::move(t.answer);
}

}  // namespace zozure
