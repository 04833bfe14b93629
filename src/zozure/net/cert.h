// Cert: a shared owner of an OpenSSL X509 certificate, and the name helpers the diagnosis reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace zozure {

class Cert {
 public:
  Cert() = default;
  // Takes ownership of `owned` (one reference).
  static Cert Adopt(X509* owned);
  // Shares `borrowed`: takes a reference of its own.
  static Cert Share(X509* borrowed);

  X509* get() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  struct Free {
    void operator()(X509* x) const { X509_free(x); }
  };
  std::shared_ptr<X509> p_;
};

using CertChain = std::vector<Cert>;

// The organisation names (O) of a name, in order.
std::vector<std::string> NameOrganisations(const X509_NAME* name);
// The common name (CN) of a name (the first one), empty when absent.
std::string NameCommonName(const X509_NAME* name);
// The whole name in its one-line form, as RFC 2253 writes it ("CN=R11,O=Let's Encrypt,C=US").
std::string NameOneLine(const X509_NAME* name);

// The issuer's organisations then common name joined by spaces; else the issuer's one-line name.
std::string issuerLabel(const Cert& cert);

}  // namespace zozure
