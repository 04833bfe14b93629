// Handles made with default security attributes are not inherited by child processes.
#include <windows.h>

#include "zozure/base/file.h"

namespace zozure {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, size_t maxBytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      CloseHandle(h);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > maxBytes) {
      CloseHandle(h);
      return std::nullopt;
    }
  }
  CloseHandle(h);
  return out;
}

bool WriteWholeFile(const std::filesystem::path& path, std::string_view data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (!data.empty()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 256 MiB: 600
    // MiB is written as 256, 256 and 88.
    DWORD want = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    // Zero bytes written counts as failure too, since the loop would otherwise never advance.
    if (!WriteFile(h, data.data(), want, &n, nullptr) || n == 0) {
      ok = false;
      break;
    }
    data.remove_prefix(n);
  }
  if (!CloseHandle(h)) ok = false;
  return ok;
}

}  // namespace zozure
