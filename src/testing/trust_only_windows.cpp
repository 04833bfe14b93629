// The tests' trusted roots on Windows: the current user's root store, which the chain engine reads
// (under wine no dialog asks the user first). The store is shared by every process of the user, so
// each root added here carries its process in its friendly name: a call replaces only its own
// process's roots, the roots go when the process ends, and roots left by a process that ended
// without cleaning up (killed at a time limit) are removed by the next call of any process. The
// store would otherwise grow with every test run, and each process would read all of it again.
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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ca.h"

namespace zozure::testing {
namespace {

constexpr wchar_t kTag[] = L"Kelva Zozure test root of process ";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A process as its id and creation time (ids are reused once a process ends).
std::wstring tagOf(HANDLE process, DWORD pid) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return L"";
  uint64_t t = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return kTag + std::to_wstring(pid) + L"." + std::to_wstring(t);
}

const std::wstring& ownTag() {
  static const std::wstring tag = tagOf(GetCurrentProcess(), GetCurrentProcessId());
  return tag;
}

// Whether the process that a tag names still runs.
bool stillRuns(const std::wstring& tag) {
  DWORD pid = static_cast<DWORD>(std::wcstoul(tag.c_str() + std::wcslen(kTag), nullptr, 10));
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to ask
  DWORD code = 0;
  bool runs = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE && tagOf(h, pid) == tag;
  CloseHandle(h);
  return runs;
}

std::wstring friendlyName(PCCERT_CONTEXT c) {
  DWORD n = 0;
  if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &n) || n < sizeof(wchar_t))
    return L"";
  std::wstring name(n / sizeof(wchar_t), L'\0');
  if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &n)) return L"";
  name.resize(std::wcslen(name.c_str()));
  return name;
}

HCERTSTORE openRoots() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
}

// Removes this process's test roots and those of processes that have ended.
void removeTestRoots(HCERTSTORE store) {
  std::vector<PCCERT_CONTEXT> doomed;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    std::wstring name = friendlyName(c);
    if (name.rfind(kTag, 0) != 0) continue;
    if (name == ownTag() || !stillRuns(name)) doomed.push_back(CertDuplicateCertificateContext(c));
  }
  for (PCCERT_CONTEXT d : doomed) CertDeleteCertificateFromStore(d);  // frees d
}

std::mutex mu;

void removeAtExit() {
  std::lock_guard lock(mu);
  if (HCERTSTORE store = openRoots()) {
    removeTestRoots(store);
    CertCloseStore(store, 0);
  }
}

}  // namespace

void TrustOnly(const std::string& file) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(removeAtExit); });
  std::lock_guard lock(mu);
  HCERTSTORE store = openRoots();
  if (store == nullptr) {
    ADD_FAILURE() << "cannot open the current user's root store: " << GetLastError();
    return;
  }
  removeTestRoots(store);
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot read " << file;
    CertCloseStore(store, 0);
    return;
  }
  const std::wstring& tag = ownTag();
  CRYPT_DATA_BLOB name{static_cast<DWORD>((tag.size() + 1) * sizeof(wchar_t)),
                       reinterpret_cast<BYTE*>(const_cast<wchar_t*>(tag.c_str()))};
  while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    int n = i2d_X509(x, nullptr);
    std::vector<unsigned char> der(static_cast<size_t>(n > 0 ? n : 0));
    unsigned char* p = der.data();
    if (n > 0) i2d_X509(x, &p);
    X509_free(x);
    if (der.empty()) continue;
    // Tagged before it is added, so that the store holds it with its owner from the start.
    PCCERT_CONTEXT c = CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
    if (c == nullptr || !CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &name) ||
        !CertAddCertificateContextToStore(store, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      ADD_FAILURE() << "cannot add a root to the store: " << GetLastError();
    if (c != nullptr) CertFreeCertificateContext(c);
  }
  std::fclose(f);
  CertCloseStore(store, 0);
}

}  // namespace zozure::testing
