// The shell against the real program and the real screen server: browser mode with a stand-in
// browser, and window mode in a real window under Xvfb.
#include "ui/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/command.h"
#include "testing/x11.h"
#include "ui/browser.h"
#include "ui/server.h"
#include "zozure/catalogue/config.h"

extern char** environ;

namespace ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path tempDir(const std::string& name) {
  std::string tmpl = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  return mkdtemp(tmpl.data());
}

std::string readFile(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a command and returns its standard output (first line, trimmed) and exit status.
std::pair<std::string, int> capture(const std::string& cmd) {
  auto r = zozure::testing::RunCommand(cmd);
  while (!r.Out.empty() && (r.Out.back() == '\n' || r.Out.back() == ' ')) r.Out.pop_back();
  return {r.Out, r.Exit};
}

// A stand-in xdg-open in dir that writes the address it was given into record.
void standInBrowser(const fs::path& dir, const fs::path& record) {
  {
    std::ofstream s(dir / "xdg-open");
    s << "#!/bin/sh\necho \"$@\" > '" << record.string() << "'\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
}

// Waits up to 20 seconds for the stand-in browser to write its record, and returns it.
std::string openedAddress(const fs::path& record) {
  auto end = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(100ms);
  return readFile(record);
}

// A child process with its own environment; killed if still running at the end.
struct Child {
  pid_t pid = -1;
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& errFile = "") {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!errFile.empty()) posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // The exit status, or -1 when it did not end within the limit.
  int wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Browser mode opens the page's URL with the stand-in, stays up while the page polls, and ends
// without error once the page has been idle past the limit.
TEST(ServeInBrowser, OpensThePageAndEndsWhenIdle) {
  fs::path dir = tempDir("zozure-browser");
  fs::path record = dir / "opened";
  standInBrowser(dir, record);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);

  auto cfg = zozure::DefaultConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  auto server = NewServer(*cfg, "1.0.0+test");
  ASSERT_TRUE(server.has_value()) << server.error().Message();
  (*server)->SetDemo();
  std::jthread serving([s = server->get()] { (void)s->Serve(); });

  // A page that polls for 600 ms, then goes away.
  std::atomic<bool> polling = true;
  std::jthread page([&] {
    std::string cmd = "curl -s -o /dev/null '" + (*server)->URL() + "api/state'";
    auto end = std::chrono::steady_clock::now() + 600ms;
    while (std::chrono::steady_clock::now() < end) {
      (void)capture(cmd);
      std::this_thread::sleep_for(50ms);
    }
    polling = false;
  });
  auto r = serveInBrowser(**server, BrowserWait{20ms, 300ms});
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(polling) << "returned while the page was still polling";
  (*server)->Close();
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(readFile(record), (*server)->URL() + "\n");
  fs::remove_all(dir);
}

// A browser command that cannot be started is the program's error, with its cause.
TEST(ServeInBrowser, BrowserThatCannotStart) {
  fs::path dir = tempDir("zozure-nobrowser");
  fs::path err = dir / "stderr";
  Child prog({ZOZURE_BINARY, "--browser", "--demo"}, {"PATH=" + dir.string(), "HOME=" + dir.string()}, err.string());
  ASSERT_GT(prog.pid, 0);
  EXPECT_EQ(prog.wait(30s), 1);
  std::string text = readFile(err);
  EXPECT_EQ(text.rfind("cannot open the browser: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("cannot open the browser: \n").size()) << "no cause: " << text;
  fs::remove_all(dir);
}

// Without a display, window mode falls back to the browser.
TEST(RunWindow, FallsBackToTheBrowserWithoutADisplay) {
  fs::path dir = tempDir("zozure-nodisplay");
  fs::path record = dir / "opened";
  standInBrowser(dir, record);
  Child prog({ZOZURE_BINARY, "--demo"}, {"PATH=" + dir.string() + ":/usr/bin:/bin", "HOME=" + dir.string(), "TMPDIR=" + dir.string()});
  ASSERT_GT(prog.pid, 0);
  std::string url = openedAddress(record);
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_EQ(prog.wait(200ms), -1) << "ended instead of waiting for the page";
  fs::remove_all(dir);
}

// The cloud-down switch alone does nothing: serve mode prints one URL and the pass is measured
// (a measured pass has the fixed "webgl" row, the canned one has none). The measured pass looks up
// the service's real names, so the program and the page's client run in a network namespace of
// their own, where nothing leaves the machine.
TEST(RunServe, CloudDownWithoutDemoMeasures) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root for a network namespace";
  fs::path dir = tempDir("zozure-serve");
  fs::path out = dir / "stdout";
  fs::path state = dir / "state";
  // Inside the namespace: loopback up, the program in serve mode, its one line read, the state
  // polled until a pass is done.
  std::string script =
      "ip link set lo up || exit 9\n"
      "'" + std::string(ZOZURE_BINARY) + "' --serve --demo-cloud-down > '" + out.string() + "' &\n"
      "pid=$!\n"
      "for i in $(seq 400); do [ -s '" + out.string() + "' ] && break; sleep 0.05; done\n"
      "url=$(head -n1 '" + out.string() + "')\n"
      "for i in $(seq 600); do\n"
      "  curl -s \"${url}api/state\" > '" + state.string() + "'\n"
      "  grep -q '\"done\":null' '" + state.string() + "' || break\n"
      "  sleep 0.1\n"
      "done\n"
      "kill -0 $pid || exit 8\n"
      "kill $pid\n";
  Child prog({"/usr/bin/unshare", "--net", "--", "/bin/sh", "-c", script}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + dir.string()});
  ASSERT_GT(prog.pid, 0);
  EXPECT_EQ(prog.wait(90s), 0) << "8: serve mode ended by itself; 9: no loopback";
  std::string printed = readFile(out);
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "not exactly one line: " << printed;
  EXPECT_EQ(printed.rfind("http://127.0.0.1:", 0), 0u) << printed;
  std::string answer = readFile(state);
  EXPECT_NE(answer.find("\"id\":\"webgl\""), std::string::npos) << answer;
  fs::remove_all(dir);
}

// An X server of the test's own, on a display number it picks itself.
struct Xvfb {
  Child* server = nullptr;
  std::string display;
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    server = new Child(args, {"PATH=/usr/bin:/bin"}, "/dev/null");
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n > 0) display = ":" + std::string(buf, static_cast<size_t>(n - (buf[n - 1] == '\n')));
  }
  ~Xvfb() { delete server; }
};

// Window mode: a real window with the title and the scaled size shows the page; closing it ends
// the program with exit 0 and leaves no temporary folder behind.
TEST(RunWindow, RealWindowUnderXvfb) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  fs::path dir = tempDir("zozure-window");
  fs::path err = dir / "stderr";
  Child prog({ZOZURE_BINARY, "--demo"},
             {"DISPLAY=" + x.display, "PATH=/usr/bin:/bin", "HOME=" + dir.string(), "TMPDIR=" + dir.string(),
              "XDG_RUNTIME_DIR=" + dir.string()},
             err.string());
  ASSERT_GT(prog.pid, 0);
  auto [id, rc] = capture("DISPLAY=" + x.display + " timeout 60 xdotool search --sync --onlyvisible --name '^Kelva Zozure$' | head -n1");
  ASSERT_EQ(rc, 0);
  ASSERT_FALSE(id.empty()) << "no window; stderr: " << readFile(err);
  auto [geom, grc] = capture("DISPLAY=" + x.display + " xdotool getwindowgeometry " + id);
  EXPECT_NE(geom.find("Geometry: 960x900"), std::string::npos) << geom;
  bool folder = false;
  for (auto& e : fs::directory_iterator(dir)) folder |= e.path().filename().string().rfind("kelva-zozure-", 0) == 0;
  EXPECT_TRUE(folder) << "the window's data folder is missing while it is open";
  if (const char* shot = getenv("ZOZURE_WINDOW_SCREENSHOT")) {
    std::this_thread::sleep_for(3s);
    (void)capture("DISPLAY=" + x.display + " import -window root '" + std::string(shot) + "'");
  }
  ASSERT_TRUE(zozure::testing::CloseWindow(x.display, std::stoul(id)));
  EXPECT_EQ(prog.wait(30s), 0) << readFile(err);
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind("kelva-zozure-", 0), 0u) << "left behind: " << e.path();
  fs::remove_all(dir);
}

// Without the window program beside it (or installed), window mode falls back to the browser,
// even with a display.
TEST(RunWindow, FallsBackToTheBrowserWithoutTheWindowProgram) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  fs::path dir = tempDir("zozure-noprogram");
  fs::path record = dir / "opened";
  standInBrowser(dir, record);
  fs::create_directories(dir / "bin");
  fs::copy_file(ZOZURE_BINARY, dir / "bin" / "kelva-zozure");
  Child prog({(dir / "bin" / "kelva-zozure").string(), "--demo"},
             {"DISPLAY=" + x.display, "PATH=" + dir.string() + ":/usr/bin:/bin", "HOME=" + dir.string(),
              "TMPDIR=" + dir.string()});
  ASSERT_GT(prog.pid, 0);
  std::string url = openedAddress(record);
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_EQ(prog.wait(200ms), -1) << "ended instead of waiting for the page";
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind("kelva-zozure-", 0), 0u) << "left behind: " << e.path();
  fs::remove_all(dir);
}

// "Save the report" in the window writes the file into the user's Downloads folder, where the page
// says it went, and a second save replaces the first. The keyboard reaches the button: Tab five
// times, past run again, copy the request, send and copy the report.
TEST(RunWindow, SavedReportLandsInDownloads) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  fs::path dir = tempDir("zozure-window-save");
  fs::path err = dir / "stderr";
  Child prog({ZOZURE_BINARY, "--demo"},
             {"DISPLAY=" + x.display, "PATH=/usr/bin:/bin", "HOME=" + dir.string(), "TMPDIR=" + dir.string(),
              "XDG_RUNTIME_DIR=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string()},
             err.string());
  ASSERT_GT(prog.pid, 0);
  auto [id, rc] = capture("DISPLAY=" + x.display + " timeout 60 xdotool search --sync --onlyvisible --name '^Kelva Zozure$' | head -n1");
  ASSERT_EQ(rc, 0);
  ASSERT_FALSE(id.empty()) << "no window; stderr: " << readFile(err);
  fs::path saved = dir / "Downloads" / "kelva-network-test.txt";
  // Keys go to the focused window (GTK ignores synthetic events sent to a window directly).
  (void)capture("DISPLAY=" + x.display + " xdotool windowfocus --sync " + id);
  const std::string keys = "DISPLAY=" + x.display + " xdotool key ";
  // The page shows the report card once the demo pass has ended (600 ms) and the page has polled.
  std::this_thread::sleep_for(4s);
  for (int t = 0; t < 5; ++t) (void)capture(keys + "Tab");
  (void)capture(keys + "Return");
  for (int i = 0; i < 50 && !fs::exists(saved); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(saved)) << "stderr: " << readFile(err);
  std::string text = readFile(saved);
  EXPECT_EQ(text.rfind("Kelva network test (KelvaZozure ", 0), 0u) << text;
  auto first = fs::last_write_time(saved);
  std::this_thread::sleep_for(1100ms);
  (void)capture(keys + "Return");
  for (int i = 0; i < 50 && fs::last_write_time(saved) == first; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_NE(fs::last_write_time(saved), first) << "the second save replaced the first";
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir / "Downloads")) ++files;
  EXPECT_EQ(files, 1u);
  ASSERT_TRUE(zozure::testing::CloseWindow(x.display, std::stoul(id)));
  EXPECT_EQ(prog.wait(30s), 0) << readFile(err);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ui
