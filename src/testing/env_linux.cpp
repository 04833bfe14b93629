#include <cstdlib>
#include <filesystem>

#include "testing/env.h"
#include "zozure/base/file.h"

namespace zozure::testing {

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

std::string MakeTempDir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = UTF8OfPath(base / PathOfUTF8(prefix + "XXXXXX"));
  return ::mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

bool UnderWine() { return false; }

}  // namespace zozure::testing
