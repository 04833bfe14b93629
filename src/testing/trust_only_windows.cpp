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
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ca.h"

namespace zozure::testing {

namespace {

// The mark of the roots that TrustOnly adds. The store belongs to the user (under wine: to the
// prefix) and outlives the process, so every marked root is removed before new ones are added.
constexpr wchar_t kMark[] = L"zozure test root";

bool marked(PCCERT_CONTEXT c) {
  wchar_t name[64] = {};
  DWORD size = sizeof name;
  return CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, name, &size) && std::wstring(name) == kMark;
}

}  // namespace

void TrustOnly(const std::string& file) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) {
    ADD_FAILURE() << "cannot open the current user's root store: " << GetLastError();
    return;
  }
  const DWORD enc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) {
    if (!marked(c)) continue;
    PCCERT_CONTEXT gone = CertDuplicateCertificateContext(c);
    CertDeleteCertificateFromStore(gone);  // frees gone; c stays valid for the enumeration
  }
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
    PCCERT_CONTEXT added = nullptr;
    if (!CertAddEncodedCertificateToStore(store, enc, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
      ADD_FAILURE() << "cannot add a root to the store: " << GetLastError();
      continue;
    }
    CRYPT_DATA_BLOB mark{sizeof kMark, reinterpret_cast<BYTE*>(const_cast<wchar_t*>(kMark))};
    CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &mark);
    CertFreeCertificateContext(added);
  }
  std::fclose(f);
  CertCloseStore(store, 0);
}

}  // namespace zozure::testing
