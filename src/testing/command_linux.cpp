/*
 * Turns pclose's wait status into an exit code, or -1 when a signal ended the shell.
 */
#include <sys/wait.h>

#include "testing/command.h"

namespace zozure::testing {

FILE* openCommand(const std::string& command) { return popen(command.c_str(), "r"); }

int closeCommand(FILE* p) {
  int st = pclose(p);
  return (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
}

}  // namespace zozure::testing
