// A pass's connections stay with the program: a child process started while fetches are in flight
// and the screen server listens holds none of their sockets, whether the program starts it itself
// (as it starts the browser and the window program) or a library starts it closing nothing (as a
// web view starts its helper processes).
#include "ui/platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/tls_server.h"
#include "testing/wait.h"
#include "ui/screen/server.h"
#include "zozure/base/context.h"
#include "zozure/catalogue/config.h"
#include "zozure/net/fetch.h"

extern char** environ;

namespace ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The socket inodes among the descriptors a child listed ("socket:[INODE]" lines).
std::set<std::string> socketInodes(const std::string& listing) {
  std::set<std::string> out;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("socket:[");
    if (at == std::string::npos) continue;
    auto end = line.find(']', at);
    out.insert(line.substr(at + 8, end - at - 8));
  }
  return out;
}

// The inodes of this machine's TCP sockets (listening or connected), from /proc/net/tcp and tcp6.
std::set<std::string> tcpInodes() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(readFile(table));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string f;
      for (int i = 0; i < 10 && fields >> f; ++i) {
      }
      if (!f.empty()) out.insert(f);  // the tenth column is the inode
    }
  }
  return out;
}

pid_t spawnPlain(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void waitExit(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
}

TEST(ChildProcesses, HoldNoneOfThePassSockets) {
  // A peer that accepts and never answers keeps every fetch's connection open.
  zozure::testing::Listener silent([](zozure::testing::Peer& p) { p.WaitClosed(); });
  auto cfg = zozure::DefaultConfig();
  ASSERT_TRUE(cfg.has_value());
  auto server = NewServer(*cfg, "test");
  ASSERT_TRUE(server.has_value());

  zozure::Context pass = zozure::Context::Background().WithCancel();
  std::vector<std::thread> fetches;
  const int n = 4;
  for (int i = 0; i < n; ++i)
    fetches.emplace_back([&pass, &silent] {
      zozure::fetchOptions o;
      o.TimeoutMs = 600000;  // held open until the pass is cancelled
      (void)zozure::fetch(pass, "http://" + silent.Address() + "/", o);
    });
  ASSERT_TRUE(zozure::testing::WaitUntil([&] { return silent.Accepted() == n; }))
      << "connections accepted: " << silent.Accepted() << " of " << n;

  fs::path dir = fs::temp_directory_path() / ("zozure-inherit-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path own = dir / "own", plain = dir / "plain";
  auto lister = [](const fs::path& out) {
    return std::vector<std::string>{"/bin/sh", "-c", "ls -l /proc/self/fd/ > '" + out.string() + "'"};
  };
  auto started = spawnClean("/bin/sh", {lister(own)[1], lister(own)[2]});
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  waitExit(*started);
  pid_t p = spawnPlain(lister(plain));
  ASSERT_GT(p, 0);
  waitExit(p);

  // What the pass holds right now: its connections and the screen server's listener.
  std::set<std::string> tcp = tcpInodes();
  std::string mine;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    mine += fs::read_symlink(e.path(), ec).string() + "\n";
  }
  int held = 0;
  for (const auto& i : socketInodes(mine)) held += tcp.count(i) ? 1 : 0;
  EXPECT_GE(held, n + 1) << "the pass's sockets were not seen: " << mine;

  std::string ownList = readFile(own), plainList = readFile(plain);
  ASSERT_FALSE(ownList.empty());
  ASSERT_FALSE(plainList.empty());
  // Started by the program: nothing of it at all beyond the standard streams.
  EXPECT_TRUE(socketInodes(ownList).empty()) << ownList;
  // Started closing nothing: still none of the TCP sockets.
  for (const auto& i : socketInodes(plainList)) EXPECT_EQ(tcp.count(i), 0u) << "inherited TCP socket " << i << "\n" << plainList;

  pass.Cancel();
  for (auto& t : fetches) t.join();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ui
