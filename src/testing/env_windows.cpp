/*
 * Gives tests environment variables, temporary folders and a check for wine through the C runtime
 * and the Windows API.
 */
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "testing/env.h"

namespace zozure::testing {

void SetEnv(const std::string& name, const std::string& value) { (void)_putenv_s(name.c_str(), value.c_str()); }

// An empty value removes the variable.
void UnsetEnv(const std::string& name) { (void)_putenv_s(name.c_str(), ""); }

std::string MakeTempDir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = base / (prefix + std::to_string(rd()));
    // False when the folder already exists, so another random number is tried rather than sharing
    // it.
    if (std::filesystem::create_directory(p, ec)) return p.string();
  }
  return "";
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Only wine's ntdll exports this function.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zozure::testing
