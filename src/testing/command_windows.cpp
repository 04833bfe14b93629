// Commands from a test on Windows go through cmd.exe (the C runtime's _popen).
#include <array>
#include <cstdio>

#include "testing/command.h"

namespace zozure::testing {

CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* p = _popen(command.c_str(), "rb");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.Out.append(buf.data(), n);
  r.Exit = _pclose(p);
  return r;
}

}  // namespace zozure::testing
