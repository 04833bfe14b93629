// The state folder on Linux: LOCALAPPDATA when set (as on Windows), else the XDG state folder.
#include "zozure/base/appdata.h"

#include <cstdlib>

namespace zozure {
namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}
}  // namespace

std::string LocalAppData() {
  if (std::string v = env("LOCALAPPDATA"); !v.empty()) return v;
  if (std::string v = env("XDG_STATE_HOME"); !v.empty()) return v;
  if (std::string v = env("HOME"); !v.empty()) return v + "/.local/state";
  return "";
}

}  // namespace zozure
