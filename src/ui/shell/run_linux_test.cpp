// The window under a real X server (Xvfb): its title, size and data folder, the fallback to the
// browser when the window program is missing, and a saved report.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/browser_stand_in.h"
#include "testing/command.h"
#include "testing/env.h"
#include "testing/process.h"
#include "testing/wait.h"
#include "testing/x11.h"
#include "zozure/base/file.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zozure::testing::BrowserStandIn;
using zozure::testing::HangLimit;
using zozure::testing::Process;
using zozure::testing::WaitUntil;

// Runs a command and returns its standard output (first line, trimmed) and exit status.
std::pair<std::string, int> capture(const std::string& cmd) {
  auto r = zozure::testing::RunCommand(cmd);
  while (!r.Out.empty() && (r.Out.back() == '\n' || r.Out.back() == ' ')) r.Out.pop_back();
  return {r.Out, r.Exit};
}

// An X server of the test's own, on a display number it picks itself (and prints on its standard
// output).
struct Xvfb {
  Process server{{{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                  std::vector<std::string>{"PATH=/usr/bin:/bin"}}};
  std::string display;
  Xvfb() {
    if (!server.WaitOut([](const std::string& out) { return out.find('\n') != std::string::npos; }, HangLimit)) return;
    std::string out = server.Out();
    display = ":" + out.substr(0, out.find('\n'));
  }
};

// Window mode: a real window with the title and the scaled size shows the page; closing it ends
// the program with exit 0 and leaves no temporary folder behind.
TEST(RunWindow, RealWindowUnderXvfb) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  fs::path dir = zozure::testing::MakeTempDir("zozure-window-");
  Process prog({{ZOZURE_BINARY, "--demo"},
                std::vector<std::string>{"DISPLAY=" + x.display, "PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                         "TMPDIR=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string()}});
  ASSERT_TRUE(prog.Started()) << prog.Error();
  auto [id, rc] = capture("DISPLAY=" + x.display +
                          " timeout 120 xdotool search --sync --onlyvisible --name '^Kelva Zozure$' | head -n1");
  ASSERT_EQ(rc, 0);
  ASSERT_FALSE(id.empty()) << "no window; stderr: " << prog.Err();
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
  EXPECT_EQ(prog.Wait(HangLimit), 0) << prog.Err();
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind("kelva-zozure-", 0), 0u) << "left behind: " << e.path();
  fs::remove_all(dir);
}

// The window folders ("kelva-zozure-...") in dir.
std::vector<fs::path> windowFolders(const fs::path& dir) {
  std::vector<fs::path> found;
  for (auto& e : fs::directory_iterator(dir))
    if (zozure::UTF8OfPath(e.path().filename()).rfind("kelva-zozure-", 0) == 0) found.push_back(e.path());
  return found;
}

// The session's end in window mode: the signal that a logoff or shutdown (SIGTERM), a closed
// terminal (SIGHUP) or an interrupt (SIGINT) sends to the program alone closes its window and
// removes the window's folder, as a normal close does, and the program ends with exit code 0.
TEST(RunWindow, SessionEndRemovesTheWindowFolder) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path dir = zozure::PathOfUTF8(zozure::testing::MakeTempDir("zozure-window-end-"));
    const std::string d = zozure::UTF8OfPath(dir);
    Process prog({{ZOZURE_BINARY, "--demo"},
                  std::vector<std::string>{"DISPLAY=" + x.display, "PATH=/usr/bin:/bin", "HOME=" + d, "TMPDIR=" + d,
                                           "XDG_RUNTIME_DIR=" + d}});
    ASSERT_TRUE(prog.Started()) << prog.Error();
    auto [id, rc] = capture("DISPLAY=" + x.display +
                            " timeout 60 xdotool search --sync --onlyvisible --name '^Kelva Zozure$' | head -n1");
    ASSERT_EQ(rc, 0);
    ASSERT_FALSE(id.empty()) << "no window; stderr: " << prog.Err();
    ASSERT_EQ(windowFolders(dir).size(), 1u) << "the window's folder is missing while it is open";
    prog.Signal(sig);
    EXPECT_EQ(prog.Wait(60s), 0) << "did not end by itself after the signal; stderr: " << prog.Err();
    EXPECT_EQ(windowFolders(dir), std::vector<fs::path>{}) << "left behind";
    fs::remove_all(dir);
  }
}

// Without the window program beside it (or installed), window mode falls back to the browser,
// even with a display.
TEST(RunWindow, FallsBackToTheBrowserWithoutTheWindowProgram) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  BrowserStandIn browser;
  ASSERT_EQ(browser.Unavailable(), "");
  const fs::path& dir = browser.Dir();
  fs::create_directories(dir / "bin");
  fs::copy_file(ZOZURE_BINARY, dir / "bin" / "kelva-zozure");
  Process prog({{(dir / "bin" / "kelva-zozure").string(), "--demo"},
                std::vector<std::string>{"DISPLAY=" + x.display, "PATH=" + dir.string() + ":/usr/bin:/bin",
                                         "HOME=" + dir.string(), "TMPDIR=" + dir.string()}});
  ASSERT_TRUE(prog.Started()) << prog.Error();
  std::string url = browser.Opened();
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_EQ(prog.Wait(200ms), std::nullopt) << "ended instead of waiting for the page";
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind("kelva-zozure-", 0), 0u) << "left behind: " << e.path();
}

// "Save the report" in the window writes the file into the user's Downloads folder, where the page
// says it went, under a name that carries the pass's date and time (a second save of the same pass
// replaces its file; another pass's file has a name of its own). The keyboard reaches the button
// from the foot of the page: Shift+Tab twice, past the details.
TEST(RunWindow, SavedReportLandsInDownloads) {
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  fs::path dir = zozure::testing::MakeTempDir("zozure-window-save-");
  Process prog({{ZOZURE_BINARY, "--demo"},
                std::vector<std::string>{"DISPLAY=" + x.display, "PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                         "TMPDIR=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                                         "XDG_CONFIG_HOME=" + (dir / "config").string()}});
  ASSERT_TRUE(prog.Started()) << prog.Error();
  auto [id, rc] = capture("DISPLAY=" + x.display +
                          " timeout 120 xdotool search --sync --onlyvisible --name '^Kelva Zozure$' | head -n1");
  ASSERT_EQ(rc, 0);
  ASSERT_FALSE(id.empty()) << "no window; stderr: " << prog.Err();
  // Keys go to the focused window (GTK ignores synthetic events sent to a window directly).
  (void)capture("DISPLAY=" + x.display + " xdotool windowfocus --sync " + id);
  const std::string keys = "DISPLAY=" + x.display + " xdotool key ";
  // The page shows the report card once the demo pass has ended and the page has polled: its code,
  // at the foot of the page (End scrolls there; it moves no focus), then reads back from the screen.
  const std::string shot = zozure::UTF8OfPath(dir / "window.png");
  const std::string readCode = "/usr/bin/python3 -c \"from PIL import ImageGrab; ImageGrab.grab(xdisplay='" + x.display +
                               "').save('" + shot + "')\" && zbarimg -q --raw '" + shot + "'";
  std::string code;
  ASSERT_TRUE(WaitUntil([&] {
    (void)capture(keys + "End");
    code = capture(readCode).first;
    return code.rfind("https://support.kelva.example/", 0) == 0;
  })) << "the window never showed the report's code (read: " << code << "); stderr: " << prog.Err();
  fs::remove(shot);
  (void)capture(keys + "shift+Tab");
  (void)capture(keys + "shift+Tab");
  (void)capture(keys + "Return");
  // The one file the save made, named for the pass's local date and time.
  fs::path saved;
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir / "Downloads", ec)) saved = e.path();
    return !saved.empty();
  })) << "nothing saved; stderr: " << prog.Err();
  const std::string name = zozure::UTF8OfPath(saved.filename());
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(kelva-network-test-\d{4}-\d\d-\d\d-\d{6}\.txt)"))) << name;
  std::string text = zozure::ReadWholeFile(saved).value_or("");
  EXPECT_EQ(text.rfind("Kelva network test (KelvaZozure ", 0), 0u) << text;
  // The first save's time set an hour back: the second save's file has a time of its own.
  const auto first = fs::last_write_time(saved) - 1h;
  fs::last_write_time(saved, first);
  (void)capture(keys + "Return");
  EXPECT_TRUE(WaitUntil([&] { return fs::last_write_time(saved) != first; })) << "the second save of the pass replaced its file";
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir / "Downloads")) ++files;
  EXPECT_EQ(files, 1u);
  ASSERT_TRUE(zozure::testing::CloseWindow(x.display, std::stoul(id)));
  EXPECT_EQ(prog.Wait(HangLimit), 0) << prog.Err();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ui
