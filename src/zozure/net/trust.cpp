#include "zozure/net/trust.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "zozure/base/ipaddr.h"

namespace zozure {
namespace {

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// The system's trusted roots. Loading the bundle costs milliseconds, so the store is kept while
// SSL_CERT_FILE and SSL_CERT_DIR stay the same (tests change them between cases).
X509_STORE* systemStore() {
  static std::mutex mu;
  static std::string key;
  static Store store;
  const char* file = getenv("SSL_CERT_FILE");
  const char* dir = getenv("SSL_CERT_DIR");
  std::string k = std::string(file ? file : "\x01") + '\0' + (dir ? dir : "\x01");
  std::lock_guard lock(mu);
  if (!store || k != key) {
    Store s(X509_STORE_new());
    if (!s) return nullptr;
    X509_STORE_set_default_paths(s.get());
    store = std::move(s);
    key = k;
  }
  X509_STORE_up_ref(store.get());
  return store.get();
}

}  // namespace

std::optional<Error> verifyChain(const std::optional<CertChain>& roots, std::string_view host,
                                 const CertChain& presented) {
  if (presented.empty() || !presented.front()) return Error("no certificate");
  Store store;
  if (roots) {
    store.reset(X509_STORE_new());
    if (!store) return Error("x509: out of memory");
    for (const auto& c : *roots)
      if (c) X509_STORE_add_cert(store.get(), c.get());
  } else {
    store.reset(systemStore());
    if (!store) return Error("x509: out of memory");
  }
  STACK_OF(X509)* inter = sk_X509_new_null();
  for (size_t i = 1; i < presented.size(); ++i)
    if (presented[i]) sk_X509_push(inter, presented[i].get());
  X509_STORE_CTX* vctx = X509_STORE_CTX_new();
  std::optional<Error> out;
  if (vctx == nullptr || X509_STORE_CTX_init(vctx, store.get(), presented.front().get(), inter) != 1) {
    out = Error("x509: verifier could not start");
  } else {
    X509_STORE_CTX_set_default(vctx, "ssl_server");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(vctx);
    std::string h(host);
    if (IsIPLiteral(h)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str());
    } else if (!h.empty()) {
      // Only the subject alternative names name a host, as browsers and the platform's verifiers
      // read them: a leaf with its name only in the CN is not trusted for that name.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      X509_VERIFY_PARAM_set1_host(param, h.c_str(), h.size());
    }
    if (X509_verify_cert(vctx) != 1) {
      int code = X509_STORE_CTX_get_error(vctx);
      out = Error(std::string("x509: ") + X509_verify_cert_error_string(code));
    }
  }
  X509_STORE_CTX_free(vctx);
  sk_X509_free(inter);
  return out;
}

}  // namespace zozure
