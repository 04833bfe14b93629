// The test roots in the Windows user root store, and test certificates the chain engine accepts.
#include <openssl/x509.h>

// After the OpenSSL headers, whose names wincrypt.h would otherwise take.
#include "zozure/net/windows_crypto.h"

#include <vector>

#include <gtest/gtest.h>

#include "testing/ca.h"

namespace zozure::testing {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::vector<unsigned char> der(const Cert& c) {
  int n = i2d_X509(c.get(), nullptr);
  std::vector<unsigned char> out(static_cast<size_t>(n > 0 ? n : 0));
  unsigned char* p = out.data();
  if (n > 0) i2d_X509(c.get(), &p);
  return out;
}

struct ContextFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

Context contextOf(const Cert& c) {
  std::vector<unsigned char> d = der(c);
  return Context(CertCreateCertificateContext(kEncoding, d.data(), static_cast<DWORD>(d.size())));
}

// How many times the user's root store, read afresh, holds cert.
int copiesInUserStore(const Cert& cert) {
  std::vector<unsigned char> want = der(cert);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) return -1;
  int n = 0;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr)
    if (c->cbCertEncoded == want.size() && std::equal(want.begin(), want.end(), c->pbCertEncoded)) ++n;
  CertCloseStore(store, 0);
  return n;
}

// A later call replaces the roots of an earlier one in the store itself, and two authorities of the
// same names are two roots there.
TEST(TestRoots, ReplacedInTheUserStore) {
  TestCA first, second;
  TrustOnly(first.RootFile());
  EXPECT_EQ(copiesInUserStore(first.Root()), 1);
  TrustOnly(second.RootFile());
  EXPECT_EQ(copiesInUserStore(first.Root()), 0);
  EXPECT_EQ(copiesInUserStore(second.Root()), 1);
}

// Every signature of a test authority holds for the chain engine's own check (wine 8 rejects an
// ECDSA signature with a short r or s: about one in 128 signed at random).
TEST(TestRoots, SignaturesTheChainEngineAccepts) {
  TestCA ca;
  auto holds = [](const Cert& subject, const Cert& issuer) {
    Context s = contextOf(subject), i = contextOf(issuer);
    return s && i &&
           CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                             const_cast<CERT_CONTEXT*>(s.get()), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                             const_cast<CERT_CONTEXT*>(i.get()), 0, nullptr);
  };
  EXPECT_TRUE(holds(ca.Root(), ca.Root()));
  EXPECT_TRUE(holds(ca.Intermediate(), ca.Root()));
  int bad = 0;
  for (int i = 0; i < 300; ++i)
    if (!holds(ca.Issue({"app.kelva.localhost"}).Cert, ca.Intermediate())) ++bad;
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace zozure::testing
