// Running a shell command from a test and keeping what it printed.
#pragma once

#include <cstdio>
#include <string>

namespace zozure::testing {

struct CommandResult {
  std::string Out;  // everything the command wrote on standard output
  int Exit = -1;    // its exit status; -1 when it could not run or did not exit normally
};

// Runs `command` with /bin/sh (cmd.exe on Windows) and waits for it.
CommandResult RunCommand(const std::string& command);

// The platform's part of RunCommand (command_linux.cpp, command_windows.cpp): the command started
// with its standard output as a stream read in binary (null when it cannot start), and the end of
// it: its exit status, or -1.
FILE* openCommand(const std::string& command);
int closeCommand(FILE* p);

}  // namespace zozure::testing
