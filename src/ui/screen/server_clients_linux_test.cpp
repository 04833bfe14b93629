// The screen server in a process of its own with few descriptors: the page's state call answered
// while slow, idle and oversized requests press on it at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/screen_server.h"
#include "testing/wait.h"
#include "ui/screen/server.h"

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif
using std::chrono::milliseconds;
using testing::RawExchange;

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string stateRequest(const testing::Serving& s, const std::vector<std::string>& extra = {}) {
  std::string r = "GET " + s.prefix + "api/state HTTP/1.1\r\nHost: " + s.host + "\r\n";
  for (const auto& h : extra) r += h + "\r\n";
  return r + "Connection: close\r\n\r\n";
}

// `kelva-zozure --serve --demo` in a process of its own, with at most `maxFiles` descriptors.
class Served {
 public:
  explicit Served(rlim_t maxFiles) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      rlimit lim{maxFiles, maxFiles};
      setrlimit(RLIMIT_NOFILE, &lim);
      dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::string bin = ZOZURE_BINARY;
      std::string a1 = "--serve", a2 = "--demo";
      char* argv[] = {bin.data(), a1.data(), a2.data(), nullptr};
      execv(bin.c_str(), argv);
      _exit(127);
    }
    ::close(fds[1]);
    std::string line;
    auto until = Clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && Clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      line += c;
    }
    out_ = fds[0];
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(http://(127\.0\.0\.1:([0-9]+))(/[0-9a-f]{32}/))"))) {
      srv.host = m[1];
      srv.port = std::stoi(m[2]);
      srv.prefix = m[3];
    }
  }
  ~Served() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The resident memory of the server process, in bytes (VmRSS, or VmHWM: its peak).
  size_t Memory(const char* key = "VmRSS:") const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
    return 0;
  }
  size_t OpenFiles() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }

  testing::Serving srv;  // only host, port and prefix are set

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Eight clients sending one byte a second, 2000 idle connections and one request of 200 MiB of
// 8 KB header lines, all at once against a server limited to 1024 descriptors: every state call of
// the page is answered (how long the slowest took is printed and recorded, a figure, not a limit),
// the server stays under 80 MB, and once the clients are gone it has closed their connections and
// still answers.
TEST(HTTPServerTest, PageIsAnsweredWhileClientsMisbehave) {
  // 1024 descriptors make the server run out of them. Not under the sanitizers: their runtime opens
  // pipes to check memory and reads every object as broken when it cannot.
  Served served(sanitized ? 16384 : 1024);
  const testing::Serving& s = served.srv;
  ASSERT_GT(s.port, 0);
  ASSERT_EQ(RawExchange(s.port, stateRequest(s)).Status, 200);
  const size_t filesBefore = served.OpenFiles();

  std::atomic<bool> stop{false};
  std::atomic<size_t> slowBytes{0}, idleOpened{0}, bigSent{0};
  std::vector<std::thread> clients;
  const std::string head = stateRequest(s);
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        int fd = connectTo(s.port);
        if (fd < 0) continue;
        for (size_t k = 0; k < head.size() && !stop; ++k) {
          if (::send(fd, &head[k], 1, MSG_NOSIGNAL) != 1) break;
          ++slowBytes;
          for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(milliseconds(100));
        }
        ::close(fd);
      }
    });
  }
  clients.emplace_back([&] {
    // Keeps 2000 connections open that never send: one the server closed is opened again.
    std::vector<int> fds;
    while (!stop) {
      while (fds.size() < 2000 && !stop) {
        int fd = connectTo(s.port);
        if (fd < 0) break;
        fds.push_back(fd);
        ++idleOpened;
      }
      std::vector<pollfd> ps;
      for (int fd : fds) ps.push_back({fd, POLLIN, 0});
      ::poll(ps.data(), ps.size(), 200);
      std::vector<int> open;
      for (const auto& p : ps) {
        if (p.revents != 0) {
          ::close(p.fd);
        } else {
          open.push_back(p.fd);
        }
      }
      fds.swap(open);
    }
    for (int fd : fds) ::close(fd);
  });
  clients.emplace_back([&] {
    // One request of 200 MiB of header lines, sent again whenever the server cuts it.
    const std::string line = "X-Big: " + std::string(8 * 1024 - 9, 'b') + "\r\n";
    const std::string start = "GET " + s.prefix + "api/state HTTP/1.1\r\nHost: " + s.host + "\r\n";
    while (!stop && bigSent < (size_t{200} << 20)) {
      int fd = connectTo(s.port);
      if (fd < 0) continue;
      timeval tv{0, 200000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      bool ok = ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) > 0;
      while (ok && !stop && bigSent < (size_t{200} << 20)) {
        ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (n <= 0) ok = false;
        else bigSent += static_cast<size_t>(n);
      }
      ::close(fd);
    }
  });

  // The page polls its state once they all press on the server.
  ASSERT_TRUE(zozure::testing::WaitUntil([&] { return slowBytes > 8 && idleOpened > 1000 && bigSent > 0; }))
      << "the clients did not get going: slow bytes " << slowBytes << ", idle opened " << idleOpened << ", big sent "
      << bigSent;
  size_t peak = 0;
  int64_t slowest = 0;
  int calls = 0;
  for (auto until = Clock::now() + std::chrono::seconds(8); Clock::now() < until; ++calls) {
    auto t0 = Clock::now();
    auto a = RawExchange(s.port, stateRequest(s));
    int64_t ms = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(a.Status, 200) << "call " << calls;
    slowest = std::max(slowest, ms);
    peak = std::max(peak, served.Memory());
    std::this_thread::sleep_for(milliseconds(100));
  }
  stop = true;
  for (auto& c : clients) c.join();
  peak = std::max(peak, served.Memory("VmHWM:"));
  // The bound holds for the program as shipped; AddressSanitizer's shadow memory and quarantine
  // alone take more than that.
  if (!sanitized) {
    EXPECT_LT(peak, size_t{80} << 20);
  }
  EXPECT_GT(slowBytes.load(), 8u);
  EXPECT_GT(idleOpened.load(), 1000u);
  RecordProperty("slowest_state_call_ms", std::to_string(slowest));
  RecordProperty("peak_rss_bytes", std::to_string(peak));
  std::printf("state calls %d, slowest %lld ms, peak RSS %.1f MB, idle opened %zu, slow bytes %zu, big sent %.1f MiB\n",
              calls, static_cast<long long>(slowest), peak / 1e6, idleOpened.load(), slowBytes.load(),
              bigSent.load() / 1048576.0);

  // Everything the clients opened is closed by the server too, and it still answers.
  EXPECT_TRUE(zozure::testing::WaitUntil([&] { return served.OpenFiles() <= filesBefore + 2; }))
      << "still open: " << served.OpenFiles() << " files, " << filesBefore << " before the clients";
  EXPECT_EQ(RawExchange(s.port, stateRequest(s)).Status, 200);
}

}  // namespace
}  // namespace ui
