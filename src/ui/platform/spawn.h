// Starting other programs on Linux (the browser, the window program): directly, without a shell,
// not waited for, and holding nothing of this process but its standard streams and the
// descriptors handed over on purpose. Every descriptor the program opens is close-on-exec as well;
// this also covers those that libraries open without the flag (curl's wake-up pairs, the screen
// server's accepted connections).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "zozure/base/error.h"

namespace ui {

// Descriptors the child gets on purpose: `Stdin` as its standard input and `Status` as its
// descriptor 3 (none when -1). With OwnGroup the child leads a process group of its own (its id is
// the child's), which the programs it starts join, so that the caller can tell when all of them
// have ended.
struct SpawnFds {
  int Stdin = -1;
  int Status = -1;
  bool OwnGroup = false;
};

// Starts `program` (looked up in PATH when it has no slash) with `args` after its name. The
// child's process id, or the error of the start ("exec: \"NAME\": REASON").
[[nodiscard]] zozure::Expected<pid_t> spawnClean(const std::string& program, const std::vector<std::string>& args,
                                                 SpawnFds fds = {});

}  // namespace ui
