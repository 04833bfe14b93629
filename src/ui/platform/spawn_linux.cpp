#include "ui/platform/spawn.h"

#include <spawn.h>

#include <cstring>

extern char** environ;

namespace ui {

zozure::Expected<pid_t> spawnClean(const std::string& program, const std::vector<std::string>& args, SpawnFds fds) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return zozure::Fail("exec: \"" + program + "\": no memory");
  int rc = 0;
  if (fds.Stdin >= 0) rc = posix_spawn_file_actions_adddup2(&fa, fds.Stdin, 0);
  if (rc == 0 && fds.Status >= 0) rc = posix_spawn_file_actions_adddup2(&fa, fds.Status, 3);
  // Everything above the standard streams (and descriptor 3 when handed over) is closed in the
  // child, whatever its close-on-exec flag says.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, fds.Status >= 0 ? 4 : 3);
  posix_spawnattr_t attr;
  if (rc == 0) rc = posix_spawnattr_init(&attr);
  const bool haveAttr = rc == 0;
  if (rc == 0 && fds.OwnGroup) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = 0;
  if (rc == 0) {
    bool search = program.find('/') == std::string::npos;
    rc = search ? posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ)
                : posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  }
  if (haveAttr) posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return zozure::Fail("exec: \"" + program + "\": " + std::string(std::strerror(rc)));
  return pid;
}

}  // namespace ui
