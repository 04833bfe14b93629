// The shell against the real program and the real screen server: browser mode with a stand-in
// browser, and serve mode measuring a pass. The window itself is in run_linux_test.cpp (under Xvfb)
// and run_windows_test.cpp (the web view library under wine).
#include "ui/shell/run.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/browser_stand_in.h"
#include "testing/env.h"
#include "testing/netns.h"
#include "testing/process.h"
#include "testing/screen_server.h"
#include "testing/wait.h"
#include "ui/shell/browser.h"
#include "ui/screen/server.h"
#include "zozure/base/file.h"
#include "zozure/catalogue/config.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zozure::testing::BrowserStandIn;
using zozure::testing::Process;

// Browser mode opens the page's URL with the stand-in, stays up while the page polls, and ends
// without error once the page has been idle past the limit. The idle time runs on a clock the test
// moves: between two polls it moves by half the limit, however long the polls take on a busy
// machine, so the page is never idle past the limit while it polls; once the page has stopped,
// the clock moves past the limit and the wait ends.
TEST(ServeInBrowser, OpensThePageAndEndsWhenIdle) {
  BrowserStandIn browser;
  if (!browser.Unavailable().empty()) GTEST_SKIP() << browser.Unavailable();
#ifndef _WIN32
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  zozure::testing::SetEnv("PATH", zozure::UTF8OfPath(browser.Dir()) + ":" + oldPath);
#endif

  auto cfg = zozure::DefaultConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  const BrowserWait wait{20ms, 300ms};
  std::atomic<std::chrono::steady_clock::duration::rep> moved{0};
  const auto start = std::chrono::steady_clock::now();
  ServerOptions options;
  options.Demo = true;
  options.IdleClock = [&] { return start + std::chrono::steady_clock::duration(moved.load()); };
  auto server = NewServer(*cfg, "1.0.0+test", std::move(options));
  ASSERT_TRUE(server.has_value()) << server.error().Message();
  auto move = [&](std::chrono::milliseconds d) {
    moved += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count();
  };
  std::jthread serving([s = server->get()] { (void)s->Serve(); });

  // A page that polls ten times, then goes away.
  std::atomic<bool> polling = true;
  std::atomic<int> answered = 0;
  std::jthread page([&] {
    for (int i = 0; i < 10; ++i) {
      if (!testing::GetBody((*server)->URL() + "api/state").empty()) ++answered;
      move(wait.IdleLimit / 2);
    }
    polling = false;
    move(wait.IdleLimit * 2);
  });
  auto r = serveInBrowser(**server, wait);
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(polling) << "returned while the page was still polling";
  page.join();
  EXPECT_EQ(answered, 10) << "the page's polls were not all answered";
  (*server)->Close();
#ifndef _WIN32
  zozure::testing::SetEnv("PATH", oldPath);
#endif
  EXPECT_EQ(browser.Opened(), (*server)->URL() + "\n");
}

// A browser command that cannot be started is the program's error, with its cause.
TEST(ServeInBrowser, BrowserThatCannotStart) {
#ifdef _WIN32
  GTEST_SKIP() << "the browser is started through rundll32 from the system folder, which a test cannot take away";
#endif
  std::string dir = zozure::testing::MakeTempDir("zozure-nobrowser-");
  ASSERT_FALSE(dir.empty());
  Process prog({{ZOZURE_BINARY, "--browser", "--demo"}, std::vector<std::string>{"PATH=" + dir, "HOME=" + dir}});
  ASSERT_TRUE(prog.Started()) << prog.Error();
  EXPECT_EQ(prog.Wait(zozure::testing::HangLimit), 1) << "still running: " << prog.Err();
  std::string text = prog.Err();
  EXPECT_EQ(text.rfind("cannot open the browser: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("cannot open the browser: \n").size()) << "no cause: " << text;
  fs::remove_all(dir);
}

// Without a display, window mode falls back to the browser (under wine the program always does:
// wine has no WebView2 runtime, so the web view library gives no window).
TEST(RunWindow, FallsBackToTheBrowserWithoutADisplay) {
  BrowserStandIn browser;
  if (!browser.Unavailable().empty()) GTEST_SKIP() << browser.Unavailable();
  const std::string dir = zozure::UTF8OfPath(browser.Dir());
#ifdef _WIN32
  std::optional<std::vector<std::string>> env;  // a Windows program needs its system's variables
#else
  std::optional<std::vector<std::string>> env =
      std::vector<std::string>{"PATH=" + dir + ":/usr/bin:/bin", "HOME=" + dir, "TMPDIR=" + dir};
#endif
  Process prog({{ZOZURE_BINARY, "--demo"}, env});
  ASSERT_TRUE(prog.Started()) << prog.Error();
  std::string url = browser.Opened();
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_EQ(prog.Wait(200ms), std::nullopt) << "ended instead of waiting for the page";
}

// The cloud-down switch alone does nothing: serve mode prints one URL and the pass is measured
// (a measured pass has the fixed "webgl" row, the canned one has none). The measured pass looks up
// the service's real names, so on Linux the program and the page's client run in a network
// namespace of their own, where nothing leaves the machine; the Windows suite already runs in one.
TEST(RunServe, CloudDownWithoutDemoMeasures) {
  std::string dir = zozure::testing::MakeTempDir("zozure-serve-");
  ASSERT_FALSE(dir.empty());
  std::string printed, answer;
  bool ranOn = false;
  auto serve = [&] {
#ifdef _WIN32
    std::optional<std::vector<std::string>> env;  // a Windows program needs its system's variables
#else
    std::optional<std::vector<std::string>> env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir};
#endif
    Process prog({{ZOZURE_BINARY, "--serve", "--demo-cloud-down"}, env});
    ASSERT_TRUE(prog.Started()) << prog.Error();
    (void)prog.WaitOut([](const std::string& out) { return out.find('\n') != std::string::npos; },
                       zozure::testing::HangLimit);
    printed = prog.Out();
    std::string url = printed.substr(0, printed.find('\n'));
    // The page's polls, until the pass is done.
    bool done = zozure::testing::WaitUntil([&] {
      answer = testing::GetBody(url + "api/state");
      return !answer.empty() && answer.find("\"done\":null") == std::string::npos;
    });
    EXPECT_TRUE(done) << "the measured pass did not end; last state: " << answer;
    ranOn = !prog.Wait(0ms).has_value();
  };
#ifdef _WIN32
  serve();
#else
  std::string why = zozure::testing::InIsolatedNetwork(serve);
  if (!why.empty()) GTEST_SKIP() << "needs a network namespace: " << why;
#endif
  fs::remove_all(dir);
  EXPECT_TRUE(ranOn) << "serve mode ended by itself";
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "not exactly one line: " << printed;
  EXPECT_EQ(printed.rfind("http://127.0.0.1:", 0), 0u) << printed;
  EXPECT_NE(answer.find("\"id\":\"webgl\""), std::string::npos) << answer;
}

}  // namespace
}  // namespace ui
