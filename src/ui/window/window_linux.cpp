// The window host on Linux: the window program (a GTK window holding a WebKitGTK web view) started
// beside this one, so that only window mode ever loads GTK and WebKit. The program is looked for
// beside this program's executable, then where it is installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "ui/platform/spawn.h"
#include "ui/window/window.h"
#include "zozure/base/file.h"
#include "zozure/net/socket.h"

#ifndef ZOZURE_WINDOW_PROGRAM_RELPATH
#define ZOZURE_WINDOW_PROGRAM_RELPATH "../libexec/kelva-zozure/kelva-zozure-window"
#endif

namespace ui {
namespace {

constexpr const char* programName = "kelva-zozure-window";

std::string windowProgram() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = self.parent_path();
  for (const fs::path& p : {dir / programName, (dir / ZOZURE_WINDOW_PROGRAM_RELPATH).lexically_normal()}) {
    if (access(p.c_str(), X_OK) == 0) return zozure::UTF8OfPath(p);
  }
  return {};
}

int waitChild(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return st;
}

// Waits until every process of the window program's group has ended: WebKit's web and network
// processes, which the program starts, may still write into the window's data folder for a moment
// after the program itself has gone, and the folder is removed only after them. They end when the
// program's connection to them closes; any still there after a few seconds are ended.
void awaitGroup(pid_t group) {
  auto gone = [group] { return ::kill(-group, 0) != 0 && errno == ESRCH; };
  for (int i = 0; i < 500 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (gone()) return;
  ::kill(-group, SIGKILL);
  for (int i = 0; i < 200 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class ProgramWindowHost final : public WindowHost {
 public:
  ProgramWindowHost(pid_t pid, zozure::Socket input) : pid_(pid), input_(std::move(input)) {}
  ~ProgramWindowHost() override {
    input_.Close();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitChild(pid_);
      awaitGroup(pid_);
    }
  }

  void Navigate(const std::string& url) override {
    // The address goes through the pipe, never the command line: its path is the page's secret.
    std::string line = url + "\n";
    const char* p = line.data();
    size_t n = line.size();
    while (n > 0 && input_.Valid()) {
      size_t w = 0;
      // A program gone is no signal, only a failed send.
      if (input_.Send(p, n, w) != zozure::IoStatus::Done || w == 0) break;
      p += w;
      n -= w;
    }
    input_.Close();
  }

  void Run() override {
    input_.Close();
    if (pid_ <= 0) return;
    // Waited for without reaping, so that its id stays its own (a zombie's) while Close may still
    // signal it; reaped once Close can no longer.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    pid_t group = pid_;
    {
      std::lock_guard lock(mu_);
      waitChild(pid_);
      pid_ = -1;
    }
    awaitGroup(group);
  }

  void Close() override {
    std::lock_guard lock(mu_);
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

 private:
  std::mutex mu_;  // guards pid_ between Run and Close
  pid_t pid_;
  zozure::Socket input_;  // the program's standard input
};

}  // namespace

std::unique_ptr<WindowHost> WindowHost::Create(const WindowOptions& opts) {
  std::string program = windowProgram();
  if (program.empty()) return nullptr;
  int status[2];
  zozure::Socket input, childInput;
  if (pipe2(status, O_CLOEXEC) != 0) return nullptr;
  if (!zozure::LocalPair(input, childInput)) {
    ::close(status[0]);
    ::close(status[1]);
    return nullptr;
  }
  auto pid = spawnClean(program,
                        {"--title", opts.Title, "--width", std::to_string(opts.Width), "--height",
                         std::to_string(opts.Height), "--data-dir", opts.DataDir},
                        SpawnFds{static_cast<int>(childInput.Native()), status[1], true});
  ::close(status[1]);
  childInput.Close();
  if (!pid) {
    ::close(status[0]);
    return nullptr;
  }
  auto host = std::make_unique<ProgramWindowHost>(*pid, std::move(input));
  // The program says "ready" once its window exists; it ends without a word when it cannot make
  // one (no display, no web view), and window mode then falls back to the browser.
  char buf[16];
  std::string said;
  for (;;) {
    ssize_t n = ::read(status[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
    if (said.find('\n') != std::string::npos) break;
  }
  ::close(status[0]);
  if (said != "ready\n") return nullptr;
  return host;
}

// The main program holds no display connection: the window program reads the display's scale and
// size and scales the 96-DPI size itself (the same rule, scaledWindowSize).
void makeDPIAware() {}
std::optional<unsigned> SystemDPI() { return std::nullopt; }
std::optional<ScreenSize> ScreenMetrics() { return std::nullopt; }

}  // namespace ui
