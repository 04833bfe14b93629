/*
 * Verifies a presented TLS chain, leaf first, for a host and turns OpenSSL's verdict into an
 * optional Error, where nullopt means success. verifyChain picks the trust source: given roots
 * fill a temporary store for verifyWithStore, otherwise verifyForSystem decides. hostMismatch
 * compares the leaf's names alone, without building a chain.
 */
#include "zozure/net/trust.h"

#include <memory>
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

}  // namespace

std::optional<Error> verifyChain(const std::optional<CertChain>& roots, std::string_view host,
                                 const CertChain& presented) {
  if (presented.empty() || !presented.front()) return Error("no certificate");
  // An empty list is not the same as none: it gives an empty store, in which no chain finds a
  // trusted root.
  if (!roots) return verifyForSystem(host, presented);
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return Error("x509: out of memory");
  for (const auto& c : *roots)
    if (c) X509_STORE_add_cert(store.get(), c.get());
  return verifyWithStore(store.get(), host, presented);
}

// Needs a non-empty chain, since front() is read without a check; verifyChain ensures that.
std::optional<Error> verifyWithStore(x509_store_st* store, std::string_view host, const CertChain& presented) {
  STACK_OF(X509)* inter = sk_X509_new_null();
  // For leaf, A, B the stack holds A and B: they help build the path but are not trusted for being
  // sent.
  for (size_t i = 1; i < presented.size(); ++i)
    if (presented[i]) sk_X509_push(inter, presented[i].get());
  X509_STORE_CTX* vctx = X509_STORE_CTX_new();
  std::optional<Error> out;
  if (vctx == nullptr || X509_STORE_CTX_init(vctx, store, presented.front().get(), inter) != 1) {
    out = Error("x509: verifier could not start");
  } else {
    // Requires a leaf usable for a TLS server, so a client-only certificate fails.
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
  // Frees the stack alone; its certificates still belong to presented.
  sk_X509_free(inter);
  return out;
}

std::optional<Error> hostMismatch(const Cert& leaf, std::string_view host) {
  // With no leaf or host there is nothing to compare, so nullopt here does not prove a match.
  if (!leaf || host.empty()) return std::nullopt;
  std::string h(host);
  if (IsIPLiteral(h)) {
    if (X509_check_ip_asc(leaf.get(), h.c_str(), 0) == 1) return std::nullopt;
    return Error(std::string("x509: ") + X509_verify_cert_error_string(X509_V_ERR_IP_ADDRESS_MISMATCH));
  }
  if (X509_check_host(leaf.get(), h.c_str(), h.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr) == 1)
    return std::nullopt;
  return Error(std::string("x509: ") + X509_verify_cert_error_string(X509_V_ERR_HOSTNAME_MISMATCH));
}

std::string verifyErrorText(int code) { return std::string("x509: ") + X509_verify_cert_error_string(code); }

}  // namespace zozure
