// The screen's state poll under load: 8 clients poll `api/state` of `kelva-zozure --serve --demo`
// once its pass has ended (the whole answer, the done view with its QR code), against a minimal
// server that sends the same bytes for every request (httplib with one handler), both pinned to
// the same single core (taskset -c N), the clients on the other cores of the run. Every poll is a
// connection of its own, as the screen answers one request per connection.
//
// Each iteration polls both for the same time, one after the other, so that a busy machine slows
// both alike; the counters are each one's answers per second and their ratio (`vs_minimal`).
// ZOZURE_BENCH_PROGRAM names another build of the program to measure (an older one, say);
// ZOZURE_BENCH_CORE the core of the servers (default: the last one the run may use).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const program = std::getenv("ZOZURE_BENCH_PROGRAM") ? std::getenv("ZOZURE_BENCH_PROGRAM") : ZOZURE_BINARY;
constexpr int kClients = 8;
constexpr auto kPollFor = 2s;  // each side, each iteration

std::string self;  // this benchmark's own path, for the minimal server

// A child started as `args` with its standard output on a pipe; its first line is read by line().
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;

  Child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out != nullptr) fclose(out);
  }
  std::string line() {
    char buf[512];
    if (out == nullptr || std::fgets(buf, sizeof buf, out) == nullptr) return "";
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
};

// One GET on a connection of its own; the whole answer as it came, empty when it failed.
std::string get(int port, const std::string& head) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    char buf[65536];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

std::string bodyOf(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// A server to poll: its port and the request head of the state.
struct Target {
  int port = 0;
  std::string head;
};

struct Polled {
  double perSecond = 0;
  long failed = 0;
};

// kClients threads poll for kPollFor; an answer counts when it is whole (its body as long as want).
Polled poll(const Target& t, size_t want) {
  std::atomic<long> ok{0}, failed{0};
  const auto until = Clock::now() + kPollFor;
  std::vector<std::thread> clients;
  const auto begun = Clock::now();
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      while (Clock::now() < until) {
        std::string a = get(t.port, t.head);
        if (a.rfind("HTTP/1.1 200", 0) == 0 && bodyOf(a).size() == want) {
          ++ok;
        } else {
          ++failed;
        }
      }
    });
  for (auto& c : clients) c.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  return {static_cast<double>(ok.load()) / seconds, failed.load()};
}

std::vector<int> allowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

void BM_StatePoll(benchmark::State& state) {
  std::vector<int> cores = allowedCores();
  if (cores.size() < 2) {
    state.SkipWithError("needs two cores: one for the servers, the others for the clients");
    return;
  }
  const int core = std::getenv("ZOZURE_BENCH_CORE") ? std::atoi(std::getenv("ZOZURE_BENCH_CORE")) : cores.back();
  // The clients keep off the servers' core.
  cpu_set_t others;
  CPU_ZERO(&others);
  for (int c : cores)
    if (c != core) CPU_SET(c, &others);
  sched_setaffinity(0, sizeof others, &others);
  const std::string pin = std::to_string(core);

  // The screen, once its canned pass has ended.
  Child screen({"taskset", "-c", pin, program, "--serve", "--demo"});
  std::string url = screen.line();  // http://127.0.0.1:PORT/TOKEN/
  const std::string scheme = "http://";
  auto slash = url.find('/', scheme.size());
  if (url.rfind(scheme, 0) != 0 || slash == std::string::npos) {
    state.SkipWithError("the program printed no address");
    return;
  }
  const std::string host = url.substr(scheme.size(), slash - scheme.size());
  Target program;
  program.port = std::atoi(host.substr(host.find(':') + 1).c_str());
  program.head = "GET " + url.substr(slash) + "api/state HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  std::string body;
  for (int i = 0; i < 600; ++i) {
    body = bodyOf(get(program.port, program.head));
    if (body.find(R"("running":false)") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  if (body.find(R"("running":false)") == std::string::npos) {
    state.SkipWithError("the demo's pass did not end");
    return;
  }

  // The minimal server, given the same bytes.
  char dir[] = "/tmp/state-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  const std::string file = std::string(dir) + "/state.json";
  std::ofstream(file, std::ios::binary) << body;
  Child minimal({"taskset", "-c", pin, self, "--minimal-server", file});
  Target bare;
  bare.port = std::atoi(minimal.line().c_str());
  bare.head = "GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bare.port) + "\r\nConnection: close\r\n\r\n";
  if (bare.port <= 0) {
    state.SkipWithError("the minimal server did not start");
    return;
  }

  double a = 0, b = 0;
  long failed = 0;
  int n = 0;
  for (auto _ : state) {
    Polled x = poll(program, body.size()), y = poll(bare, body.size());
    a += x.perSecond, b += y.perSecond, failed += x.failed + y.failed, ++n;
  }
  std::remove(file.c_str());
  rmdir(dir);
  state.counters["state_per_s"] = a / n;
  state.counters["minimal_per_s"] = b / n;
  state.counters["vs_minimal"] = a / b;
  state.counters["answer_KiB"] = static_cast<double>(body.size()) / 1024.0;
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_StatePoll)->Unit(benchmark::kMillisecond)->Iterations(5);

// The minimal server: the bytes of `file` as application/json for every GET, on a port the system
// picks, printed on its first line.
int minimalServer(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string body = bytes.str();
  httplib::Server server;
  server.Get(".*",
             [&body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv[0]);
  if (argc == 3 && std::strcmp(argv[1], "--minimal-server") == 0) return minimalServer(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
