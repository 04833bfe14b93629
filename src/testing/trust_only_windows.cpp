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
#include <cwchar>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ca.h"

namespace zozure::testing {
namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

HCERTSTORE openUserRoots() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
}

// Takes the certificates (DER) out of store, and out of the registry key that holds the user's roots
// (named by the SHA-1 thumbprint): wine 8 reports a deletion from the root store as done but keeps
// the key.
void removeFrom(HCERTSTORE store, const std::vector<std::vector<unsigned char>>& certs) {
  for (const auto& d : certs) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(kEncoding, d.data(), static_cast<DWORD>(d.size()));
    if (c == nullptr) continue;
    if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_EXISTING, c, nullptr))
      CertDeleteCertificateFromStore(found);  // frees found
    BYTE sha1[20];
    DWORD n = sizeof sha1;
    if (CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &n) && n == sizeof sha1) {
      wchar_t key[128];
      int at = swprintf(key, 128, L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\");
      for (BYTE b : sha1) at += swprintf(key + at, 128 - at, L"%02X", b);
      RegDeleteKeyW(HKEY_CURRENT_USER, key);
    }
    CertFreeCertificateContext(c);
  }
}

// What the last call put in the store. Taken out again when the process ends, so that the prefix's
// store does not gather the roots of every test process that ran in it.
struct Added {
  std::mutex mu;
  std::vector<std::vector<unsigned char>> roots;
  ~Added() {
    if (roots.empty()) return;
    if (HCERTSTORE store = openUserRoots()) {
      removeFrom(store, roots);
      CertCloseStore(store, 0);
    }
  }
};

}  // namespace

void TrustOnly(const std::string& file) {
  static Added added;
  std::lock_guard lock(added.mu);
  HCERTSTORE store = openUserRoots();
  if (store == nullptr) {
    ADD_FAILURE() << "cannot open the current user's root store: " << GetLastError();
    return;
  }
  removeFrom(store, added.roots);
  added.roots.clear();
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
    if (!CertAddEncodedCertificateToStore(store, kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      ADD_FAILURE() << "cannot add a root to the store: " << GetLastError();
    else
      added.roots.push_back(std::move(der));
  }
  std::fclose(f);
  CertCloseStore(store, 0);
}

}  // namespace zozure::testing
