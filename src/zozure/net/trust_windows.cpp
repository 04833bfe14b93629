// Trust on Windows: the system's roots are the Windows certificate stores, and Windows adds roots
// it trusts on demand while it builds a chain, so the chain engine itself judges a presented chain:
// chain building for server authentication, then the SSL policy with the host name. The errors read
// as OpenSSL's (the same texts as on Linux). Names are also held to the subject alternative names
// alone, as on Linux.
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

// After the OpenSSL headers, whose names wincrypt.h would otherwise take.
#include "zozure/net/windows_crypto.h"

#include <memory>
#include <string>
#include <vector>

#include "zozure/base/ipaddr.h"
#include "zozure/base/utf16.h"
#include "zozure/net/trust.h"

namespace zozure {
namespace {

constexpr DWORD kIgnoreNameInvalid = 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID, in wininet.h

std::vector<unsigned char> der(const Cert& c) {
  int n = i2d_X509(c.get(), nullptr);
  if (n <= 0) return {};
  std::vector<unsigned char> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  i2d_X509(c.get(), &p);
  return out;
}

struct CertFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct StoreClose {
  void operator()(void* s) const { CertCloseStore(s, 0); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};

// A certificate of the presented chain that is not valid yet (rather than expired).
bool notYetValid(const CertChain& presented) {
  for (const auto& c : presented)
    if (c && X509_cmp_current_time(X509_get0_notBefore(c.get())) > 0) return true;
  return false;
}

// The chain engine's trust status as OpenSSL's verification error, or 0 when it has no fault.
int chainError(DWORD status, const CERT_CHAIN_CONTEXT* chain, const CertChain& presented) {
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return X509_V_ERR_CERT_SIGNATURE_FAILURE;
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
    bool leafAlone = chain->cChain > 0 && chain->rgpChain[0]->cElement == 1;
    return leafAlone ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
  }
  if (status & CERT_TRUST_IS_NOT_TIME_VALID)
    return notYetValid(presented) ? X509_V_ERR_CERT_NOT_YET_VALID : X509_V_ERR_CERT_HAS_EXPIRED;
  if (status & CERT_TRUST_IS_REVOKED) return X509_V_ERR_CERT_REVOKED;
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return X509_V_ERR_INVALID_PURPOSE;
  // Revocation that could not be checked is not a fault: no revocation check is asked for.
  const DWORD ignored = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  if (status & ~ignored) return X509_V_ERR_UNSPECIFIED;
  return 0;
}

// The SSL policy's verdict as OpenSSL's verification error, or 0.
int policyError(LONG err, bool ip, const CertChain& presented) {
  switch (static_cast<unsigned long>(err)) {
    case 0: return 0;
    case static_cast<unsigned long>(CERT_E_CN_NO_MATCH):
      return ip ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
    case static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT): return X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    case static_cast<unsigned long>(CERT_E_CHAINING): return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case static_cast<unsigned long>(CERT_E_EXPIRED):
      return notYetValid(presented) ? X509_V_ERR_CERT_NOT_YET_VALID : X509_V_ERR_CERT_HAS_EXPIRED;
    case static_cast<unsigned long>(CERT_E_WRONG_USAGE): return X509_V_ERR_INVALID_PURPOSE;
    case static_cast<unsigned long>(CRYPT_E_REVOKED): return X509_V_ERR_CERT_REVOKED;
    case static_cast<unsigned long>(TRUST_E_CERT_SIGNATURE): return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    default: return X509_V_ERR_UNSPECIFIED;
  }
}

}  // namespace

std::optional<Error> verifyForSystem(std::string_view host, const CertChain& presented) {
  const DWORD enc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  std::vector<unsigned char> leafDer = der(presented.front());
  if (leafDer.empty()) return Error("x509: verifier could not start");
  std::unique_ptr<const CERT_CONTEXT, CertFree> leaf(
      CertCreateCertificateContext(enc, leafDer.data(), static_cast<DWORD>(leafDer.size())));
  std::unique_ptr<void, StoreClose> extra(
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!leaf || !extra) return Error("x509: verifier could not start");
  // The rest of the presented chain is offered to the engine as intermediates, never as roots.
  for (size_t i = 1; i < presented.size(); ++i) {
    if (!presented[i]) continue;
    std::vector<unsigned char> d = der(presented[i]);
    if (!d.empty())
      CertAddEncodedCertificateToStore(extra.get(), enc, d.data(), static_cast<DWORD>(d.size()), CERT_STORE_ADD_ALWAYS,
                                       nullptr);
  }

  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf.get(), nullptr, extra.get(), &para, 0, nullptr, &built) ||
      built == nullptr)
    return Error("x509: verifier could not start");
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(built);

  // The trust status is read first and on its own: wine's SSL policy passes a chain that the
  // engine marked partial (no trusted root).
  if (int e = chainError(chain->TrustStatus.dwErrorStatus, chain.get(), presented)) return Error(verifyErrorText(e));

  bool ip = IsIPLiteral(std::string(host));
  std::wstring name = ToUTF16(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // An address is matched below, against the leaf's address names.
  ssl.fdwChecks = ip ? kIgnoreNameInvalid : 0;
  ssl.pwszServerName = host.empty() ? nullptr : name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
    return Error("x509: verifier could not start");
  if (int e = policyError(status.dwError, ip, presented)) return Error(verifyErrorText(e));
  return hostMismatch(presented.front(), host);
}

}  // namespace zozure
