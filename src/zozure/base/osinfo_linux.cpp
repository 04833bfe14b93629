// The operating-system label on Linux: the distribution's PRETTY_NAME from /etc/os-release and the
// kernel release, e.g. "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)".
#include <sys/utsname.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "zozure/base/file.h"
#include "zozure/base/osinfo.h"

namespace zozure {
namespace {

// PRETTY_NAME of an os-release file, without its quotes; empty when absent.
std::string prettyName(const char* path) {
  std::istringstream in(ReadWholeFile(path).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "PRETTY_NAME=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;  // shell-style escapes inside double quotes
      out += v[i];
    }
    return out;
  }
  return "";
}

}  // namespace

std::string OSLabel() {
  std::string name = prettyName("/etc/os-release");
  if (name.empty()) name = prettyName("/usr/lib/os-release");
  if (name.empty()) name = "Linux";
  struct utsname u {};
  if (uname(&u) == 0 && u.release[0] != '\0') name += std::string(" (kernel ") + u.release + ")";
  return name;
}

std::string ComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

}  // namespace zozure
