/*
 * Collects the output up to end of file, then has closeCommand wait, so a full pipe cannot block
 * the command.
 */
#include "testing/command.h"

#include <array>

namespace zozure::testing {

CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* p = openCommand(command);
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.Out.append(buf.data(), n);
  r.Exit = closeCommand(p);
  return r;
}

}  // namespace zozure::testing
