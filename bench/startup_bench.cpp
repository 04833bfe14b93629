// The program's start-up, a headless pass and an idle screen server against the same code built
// without a window host (kelva-zozure-bare), side by side in one run; and the window's memory.
//
// Each iteration runs both programs back to back, so that a busy machine slows both alike; the
// counters are the program's time and peak memory (the largest resident set, from wait4) and its
// ratio to the bare build's. The headless pass runs offline: as root the benchmark moves itself
// into a network namespace of its own (nothing but its loopback) before it starts anything.
// The window's figure is the sum of the proportional set sizes (PSS) of every process of window
// mode under a private Xvfb, with the demo page shown.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "testing/netns.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ZOZURE_BENCH_PROGRAM names another build of the program to measure (an older one, say).
const char* const program = std::getenv("ZOZURE_BENCH_PROGRAM") ? std::getenv("ZOZURE_BENCH_PROGRAM") : ZOZURE_BINARY;
const char* const bare = ZOZURE_BARE_BINARY;

bool offline = false;

struct Ran {
  double seconds = 0;
  double peakMiB = 0;
};

pid_t start(const std::vector<std::string>& args, int out = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

Ran run(const std::vector<std::string>& args) {
  Ran r;
  auto t0 = Clock::now();
  pid_t pid = start(args);
  int st = 0;
  rusage ru{};
  if (pid > 0) wait4(pid, &st, 0, &ru);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peakMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return r;
}

// Runs `args` on both builds, alternating, and reports both and their ratios.
void sideBySide(benchmark::State& state, const std::vector<std::string>& args) {
  double t = 0, tb = 0, m = 0, mb = 0;
  int n = 0;
  for (auto _ : state) {
    std::vector<std::string> a = {program}, b = {bare};
    a.insert(a.end(), args.begin(), args.end());
    b.insert(b.end(), args.begin(), args.end());
    Ran x = run(a), y = run(b);
    t += x.seconds, tb += y.seconds, m += x.peakMiB, mb += y.peakMiB, ++n;
  }
  state.counters["ms"] = 1000 * t / n;
  state.counters["bare_ms"] = 1000 * tb / n;
  state.counters["time_ratio"] = t / tb;
  state.counters["peak_MiB"] = m / n;
  state.counters["bare_peak_MiB"] = mb / n;
  state.counters["peak_ratio"] = m / mb;
}

void BM_Version(benchmark::State& state) { sideBySide(state, {"--version"}); }
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_OfflineJSON(benchmark::State& state) {
  if (!offline) {
    state.SkipWithError("needs root for a network namespace of its own");
    return;
  }
  sideBySide(state, {"--json"});
}
BENCHMARK(BM_OfflineJSON)->Unit(benchmark::kMillisecond)->Iterations(20);

std::map<std::string, double> rollup(pid_t pid) {
  std::map<std::string, double> out;
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string key;
    double kib = 0;
    if (in >> key >> kib) out[key] = kib / 1024.0;
  }
  return out;
}

// The server's memory once it prints its address and its first (offline) pass has ended.
std::map<std::string, double> idleServe(const char* binary) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = start({binary, "--serve"}, fds[1]);
  close(fds[1]);
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') {
  }
  std::this_thread::sleep_for(3s);
  auto r = rollup(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  return r;
}

void BM_IdleServe(benchmark::State& state) {
  if (!offline) {
    state.SkipWithError("needs root for a network namespace of its own");
    return;
  }
  double rss = 0, rssb = 0, pss = 0, pssb = 0;
  int n = 0;
  for (auto _ : state) {
    auto a = idleServe(program), b = idleServe(bare);
    rss += a["Rss:"], rssb += b["Rss:"], pss += a["Pss:"], pssb += b["Pss:"], ++n;
  }
  state.counters["rss_MiB"] = rss / n;
  state.counters["bare_rss_MiB"] = rssb / n;
  state.counters["rss_ratio"] = rss / rssb;
  state.counters["pss_MiB"] = pss / n;
  state.counters["bare_pss_MiB"] = pssb / n;
}
BENCHMARK(BM_IdleServe)->Unit(benchmark::kMillisecond)->Iterations(3);

// The process ids below `root`, itself included.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(f)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char st;
    pid_t ppid = 0;
    rest >> st >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<pid_t> out = {root};
  for (size_t i = 0; i < out.size(); ++i)
    for (pid_t c : children[out[i]]) out.push_back(c);
  return out;
}

std::string comm(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(f, s);
  return s;
}

void BM_WindowPSS(benchmark::State& state) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) {
    state.SkipWithError("needs Xvfb");
    return;
  }
  // An X server of its own, on a display number it picks itself.
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_t x = start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten",
                   "tcp"});
  close(fds[1]);
  char buf[32] = {};
  ssize_t got = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  if (got <= 0) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  std::string display = ":" + std::string(buf, static_cast<size_t>(got - (buf[got - 1] == '\n')));
  fs::path home = fs::temp_directory_path() / ("zozure-window-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  double total = 0;
  std::map<std::string, double> each;
  int n = 0;
  for (auto _ : state) {
    pid_t pid = start({program, "--demo"});
    // The page is shown (and its first paint done) a few seconds after the window program starts
    // its web process and network process.
    auto end = Clock::now() + 30s;
    while (tree(pid).size() < 4 && Clock::now() < end) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(6s);
    for (pid_t p : tree(pid)) {
      double pss = rollup(p)["Pss:"];
      total += pss;
      each[comm(p)] += pss;
    }
    ++n;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(500ms);
  }
  state.counters["total_pss_MiB"] = total / n;
  for (const auto& [name, pss] : each) state.counters[name + "_pss_MiB"] = pss / n;
  kill(x, SIGTERM);
  waitpid(x, nullptr, 0);
  fs::remove_all(home);
}
BENCHMARK(BM_WindowPSS)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Offline: everything runs in a network namespace of its own, with nothing but its loopback.
  std::string why = zozure::testing::InIsolatedNetwork([] {
    offline = true;
    benchmark::RunSpecifiedBenchmarks();
  });
  if (!why.empty()) {
    std::fprintf(stderr, "not offline (%s): the pass and serve benchmarks are skipped\n", why.c_str());
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
