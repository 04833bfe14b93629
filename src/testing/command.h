// Running a shell command from a test and keeping what it printed.
#pragma once

#include <string>

namespace zozure::testing {

struct CommandResult {
  std::string Out;  // everything the command wrote on standard output
  int Exit = -1;    // its exit status; -1 when it could not run or did not exit normally
};

// Runs `command` with /bin/sh (cmd.exe on Windows) and waits for it.
CommandResult RunCommand(const std::string& command);

}  // namespace zozure::testing
