// The tests' trusted roots on Windows: the current user's root store, which the chain engine reads
// (under wine no dialog asks the user first). The store is shared by every process of the user, so
// each root added here carries its process in its friendly name: a call replaces only its own
// process's roots, the roots go when the process ends, and roots left by a process that ended
// without cleaning up (killed at a time limit) are removed by the next call of any process. The
// store would otherwise grow with every test run, and each process would read all of it again.
//
// Every change of the store, and the moment the process's chain engine first reads it, happen
// under one mutex that all processes share: wine reads the store key by key by index, so a root
// that another process deletes meanwhile makes the reader skip one of the others (its own, at
// times), and wine's chain engine keeps what it read first for the life of the process.
#include <openssl/pem.h>
#include <openssl/x509.h>

// After the OpenSSL headers, whose names wincrypt.h would otherwise take.
#include "zozure/net/windows_crypto.h"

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

// The user's own root store alone (the system store of that name also holds the machine's roots):
// a deletion through the combined store is not written back under wine.
HCERTSTORE openRoots() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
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

// The mutex of every test process that changes the store (and of the threads of this one).
class StoreLock {
 public:
  StoreLock() {
    static HANDLE shared = CreateMutexW(nullptr, FALSE, L"Local\\KelvaZozure-test-roots");
    h_ = shared;
    local_.lock();
    // An owner that ended without releasing it leaves it abandoned: ours then all the same.
    if (h_ != nullptr) WaitForSingleObject(h_, INFINITE);
  }
  ~StoreLock() {
    if (h_ != nullptr) ReleaseMutex(h_);
    local_.unlock();
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  static inline std::mutex local_;
  HANDLE h_;
};

// Builds a chain for cert with the process's chain engine, which reads the system's roots the
// first time (under wine it also reads and checks the host's whole bundle then, which takes a
// while on a busy machine: done here rather than in a check under its time limit).
// The chain's trust status (0 when the engine trusts cert as a root).
DWORD loadRoots(PCCERT_CONTEXT cert) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain) || chain == nullptr)
    return ~DWORD{0};
  DWORD status = chain->TrustStatus.dwErrorStatus & ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  CertFreeCertificateChain(chain);
  return status;
}

void removeAtExit() {
  StoreLock lock;
  if (HCERTSTORE store = openRoots()) {
    removeTestRoots(store);
    CertCloseStore(store, 0);
  }
}

}  // namespace

void TrustOnly(const std::string& file) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(removeAtExit); });
  StoreLock lock;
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
  std::vector<PCCERT_CONTEXT> added;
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
    if (c != nullptr) added.push_back(c);
  }
  std::fclose(f);
  CertCloseStore(store, 0);
  // Checked the first time only: wine's chain engine keeps the roots it read first for the life of
  // the process (Windows reads the store again when it changes).
  static bool first = true;
  if (!added.empty()) {
    DWORD status = loadRoots(added.front());
    if (first && status != 0)
      ADD_FAILURE() << "the chain engine does not trust the test root (trust status " << status << ")";
    first = false;
  }
  for (PCCERT_CONTEXT c : added) CertFreeCertificateContext(c);
}

}  // namespace zozure::testing
