// Trust on Linux: the system's roots are OpenSSL's default verify paths (the distribution's bundle,
// or SSL_CERT_FILE and SSL_CERT_DIR where set).
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "zozure/net/trust.h"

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

std::optional<Error> verifyForSystem(std::string_view host, const CertChain& presented) {
  Store store(systemStore());
  if (!store) return Error("x509: out of memory");
  return verifyWithStore(store.get(), host, presented);
}

}  // namespace zozure
