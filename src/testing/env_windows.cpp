#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "testing/env.h"
#include "zozure/base/file.h"
#include "zozure/base/utf16.h"

namespace zozure::testing {

// Wide: the narrow calls read their text in the system's code page, not as UTF-8.
void SetEnv(const std::string& name, const std::string& value) {
  (void)_wputenv_s(ToUTF16(name).c_str(), ToUTF16(value).c_str());
}

// An empty value removes the variable.
void UnsetEnv(const std::string& name) { (void)_wputenv_s(ToUTF16(name).c_str(), L""); }

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring n = ToUTF16(name);
  DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring w(size, L'\0');
  size = GetEnvironmentVariableW(n.c_str(), w.data(), size);
  w.resize(size);
  return FromUTF16(w);
}

std::string MakeTempDir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = base / PathOfUTF8(prefix + std::to_string(rd()));
    if (std::filesystem::create_directory(p, ec)) return UTF8OfPath(p);
  }
  return "";
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Only wine's ntdll exports this function.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zozure::testing
