/*
 * Wraps the POSIX environment calls and mkdtemp behind the interface shared by both platforms.
 */
#include <cstdlib>
#include <filesystem>

#include "testing/env.h"

namespace zozure::testing {

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::string MakeTempDir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X in tmpl itself, so tmpl holds the new folder's name afterwards.
  return ::mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

bool UnderWine() { return false; }

}  // namespace zozure::testing
