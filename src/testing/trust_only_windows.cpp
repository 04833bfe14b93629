// The tests' trusted roots on Windows: the current user's root store, which the chain engine reads
// (under wine no dialog asks the user first).
#include <openssl/pem.h>
#include <openssl/x509.h>

// After OpenSSL: wincrypt.h defines X509_NAME and other names of OpenSSL's as macros.
#include <windows.h>
#include <wincrypt.h>
#undef X509_NAME
#undef X509_EXTENSIONS
#undef X509_CERT_PAIR
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE

#include <cstdio>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ca.h"

namespace zozure::testing {

void TrustOnly(const std::string& file) {
  static std::mutex mu;
  static std::vector<std::vector<unsigned char>> added;  // what the last call put in the store
  std::lock_guard lock(mu);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) {
    ADD_FAILURE() << "cannot open the current user's root store: " << GetLastError();
    return;
  }
  const DWORD enc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  for (auto& d : added) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(enc, d.data(), static_cast<DWORD>(d.size()));
    if (c == nullptr) continue;
    if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, enc, 0, CERT_FIND_EXISTING, c, nullptr))
      CertDeleteCertificateFromStore(found);  // frees found
    CertFreeCertificateContext(c);
  }
  added.clear();
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot read " << file;
    CertCloseStore(store, 0);
    return;
  }
  while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    int n = i2d_X509(x, nullptr);
    std::vector<unsigned char> der(static_cast<size_t>(n > 0 ? n : 0));
    unsigned char* p = der.data();
    if (n > 0) i2d_X509(x, &p);
    X509_free(x);
    if (der.empty()) continue;
    if (!CertAddEncodedCertificateToStore(store, enc, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      ADD_FAILURE() << "cannot add a root to the store: " << GetLastError();
    else
      added.push_back(std::move(der));
  }
  std::fclose(f);
  CertCloseStore(store, 0);
}

}  // namespace zozure::testing
