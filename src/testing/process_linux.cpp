// A child on Linux: posix_spawn with three pipes, in a process group of its own so that a kill also
// reaches what it started.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "testing/process.h"

extern char** environ;

namespace zozure::testing::process_platform {

std::string Start(const Launch& launch, Started& started) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1]}) ::close(fd);
    return std::string("pipe: ") + std::strerror(e);
  }
  std::vector<char*> argv, envp;
  for (const auto& a : launch.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (launch.Env) {
    for (const auto& e : *launch.Env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group; no signal blocked, and a broken pipe, an interrupt, a hang-up or a
  // termination ends it as it would from an interactive shell (a test run in the background
  // inherits some of them ignored).
  sigset_t none, byDefault;
  sigemptyset(&none);
  sigemptyset(&byDefault);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&byDefault, sig);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &byDefault);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const std::string& program = launch.Args.front();
  char** env = launch.Env ? envp.data() : environ;
  int rc = program.find('/') == std::string::npos ? posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), env)
                                                  : posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (rc != 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return "exec: \"" + program + "\": " + std::strerror(rc);
  }
  started.Child = pid;
  started.In = in[1];
  started.Out = out[0];
  started.Err = err[0];
  return "";
}

long ReadPipe(std::intptr_t pipe, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(pipe), buf, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return 0;
  }
}

bool WritePipe(std::intptr_t pipe, const std::string& data) {
  // A reader that is gone makes the write fail; the signal it raises is kept from this thread (the
  // writer's own), which ends soon after, and with it the pending signal.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(static_cast<int>(pipe), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ClosePipe(std::intptr_t pipe) { ::close(static_cast<int>(pipe)); }

std::optional<int> WaitChild(std::intptr_t child, std::intptr_t, std::chrono::milliseconds limit) {
  const pid_t pid = static_cast<pid_t>(child);
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at without reaping: while it is not reaped, its process group's id cannot be taken
    // by another process, so the leftovers of the group can be killed by that id.
    siginfo_t info{};
    int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc != 0 && errno == EINTR) continue;
    if (rc != 0) return std::nullopt;
    if (info.si_pid == pid) break;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)::kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void KillChild(std::intptr_t child, std::intptr_t) {
  const pid_t pid = static_cast<pid_t>(child);
  if (::kill(-pid, SIGKILL) != 0) (void)::kill(pid, SIGKILL);
}

void Release(std::intptr_t, std::intptr_t) {}

}  // namespace zozure::testing::process_platform

namespace zozure::testing {

void Process::Signal(int sig) {
  if (Started() && !exit_) (void)::kill(static_cast<pid_t>(child_), sig);
}

}  // namespace zozure::testing
