// Shell services on Windows: rundll32 for the default browser, and attaching the parent's console.
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/platform/platform.h"
#include "zozure/base/utf16.h"

namespace ui {
namespace {

// Searches only the system folder, so a DLL of the same name elsewhere is not picked up. The
// handle is loaded once and kept for the life of the process.
HMODULE kernel32() {
  static HMODULE h = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return h;
}

}  // namespace

zozure::Expected<void> openBrowser(const std::string& url) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::wstring exe = std::wstring(dir, n) + L"\\rundll32.exe";
  // The path is quoted in case it holds spaces. CreateProcessW may write into the command line,
  // hence the mutable cmd.data().
  std::wstring cmd = L"\"" + exe + L"\" url.dll,FileProtocolHandler " + zozure::ToUTF16(url);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return zozure::Fail("exec: rundll32: error " + std::to_string(GetLastError()));
  // Closing the handles does not end the started process; it only lets go of it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

zozure::Expected<std::string> makeTempDir(const std::string& prefix) {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return zozure::Fail("no temporary folder: error " + std::to_string(GetLastError()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char rnd[6];
    if (BCryptGenRandom(nullptr, rnd, sizeof rnd, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
      return zozure::Fail("no random bytes for the temporary folder");
    // GetTempPathW ends its path with a backslash, so the prefix follows directly. Six random
    // bytes then add twelve hex digits: 0xA7 becomes "a7".
    std::wstring name = std::wstring(base, n) + zozure::ToUTF16(prefix);
    for (unsigned char b : rnd) name += L"0123456789abcdef"[b >> 4], name += L"0123456789abcdef"[b & 15];
    // Creating the folder is itself the test for a free name: it fails on an existing one, and
    // only that failure earns another of the 100 attempts.
    if (CreateDirectoryW(name.c_str(), nullptr)) {
      return zozure::FromUTF16(name);
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return zozure::Fail("cannot make a temporary folder: error " + std::to_string(GetLastError()));
}

void waitForever() {
  for (;;) Sleep(INFINITE);
}

namespace {

void attachParentConsole() {
  using GetStd = HANDLE(WINAPI*)(DWORD);
  using Attach = BOOL(WINAPI*)(DWORD);
  HMODULE k = kernel32();
  if (k == nullptr) return;
  auto getStd = reinterpret_cast<GetStd>(reinterpret_cast<void*>(GetProcAddress(k, "GetStdHandle")));
  auto attach = reinterpret_cast<Attach>(reinterpret_cast<void*>(GetProcAddress(k, "AttachConsole")));
  if (getStd == nullptr || attach == nullptr) return;
  HANDLE out = getStd(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;  // already redirected somewhere
  if (!attach(ATTACH_PARENT_PROCESS)) return;
  FILE* f = nullptr;
  if (freopen_s(&f, "CONOUT$", "w", stdout) == 0) (void)freopen_s(&f, "CONOUT$", "w", stderr);
}

}  // namespace

// Attaching comes first: freopen_s opens the streams in the default text mode, so a binary mode
// set earlier would be lost.
void AttachConsole() {
  attachParentConsole();
  // The C runtime's text mode would write CR LF for every LF of the report and the link.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace ui
