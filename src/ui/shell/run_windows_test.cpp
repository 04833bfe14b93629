// Window mode of the Windows program over the web view library it carries: with the stand-in
// library (tests/windows/webview_stand_in.cpp, in a variant of the program built for the tests)
// the calls, the window and its close; with a library that cannot be used, and with the real one
// under wine (which has no WebView2 runtime), the fall-back to the default browser. Each program
// gets a temporary folder of the test's own (TMP), so that what it leaves there can be seen.
#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/browser_stand_in.h"
#include "testing/env.h"
#include "testing/process.h"
#include "testing/screen_server.h"
#include "testing/wait.h"
#include "zozure/base/file.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zozure::testing::BrowserStandIn;
using zozure::testing::Process;

// A folder of the test's own that the programs it starts take as their temporary folder, and the
// stand-in library's record in it. Given a user's name, the user's folders (profile, local and
// roaming application data, temporary folder) are made under a folder of that name inside it, as
// Windows lays them out, and the programs are pointed at them.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string& user = "")
      : dir_(zozure::PathOfUTF8(zozure::testing::MakeTempDir("zozure-window-"))), temp_(dir_) {
    std::vector<std::pair<const char*, fs::path>> vars;
    if (!user.empty()) {
      const fs::path profile = dir_ / zozure::PathOfUTF8(user);
      temp_ = profile / "AppData" / "Local" / "Temp";
      vars = {{"USERPROFILE", profile},
              {"LOCALAPPDATA", profile / "AppData" / "Local"},
              {"APPDATA", profile / "AppData" / "Roaming"}};
      for (const auto& [name, path] : vars) fs::create_directories(path);
      fs::create_directories(temp_);
    }
    vars.emplace_back("TMP", temp_);
    vars.emplace_back("TEMP", temp_);
    for (const auto& [name, path] : vars) {
      saved_.emplace_back(name, zozure::testing::GetEnv(name).value_or(""));
      zozure::testing::SetEnv(name, zozure::UTF8OfPath(path));
    }
    zozure::testing::SetEnv("ZOZURE_WEBVIEW_LOG", zozure::UTF8OfPath(Log()));
  }
  ~ProgramFolder() {
    zozure::testing::UnsetEnv("ZOZURE_WEBVIEW_LOG");
    for (const auto& [name, value] : saved_) zozure::testing::SetEnv(name, value);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The programs' temporary folder.
  const fs::path& Dir() const { return temp_; }
  fs::path Log() const { return dir_ / "webview.log"; }
  std::vector<std::string> Lines() const {
    std::ifstream in(Log());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The record as one line, for a failure's message.
  std::string Calls() const {
    std::string all;
    for (const std::string& l : Lines()) all += (all.empty() ? "" : " | ") + l;
    return all.empty() ? "(none)" : all;
  }
  // Waits until the record holds line.
  bool WaitFor(const std::string& line, std::chrono::milliseconds limit = zozure::testing::HangLimit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      for (const auto& l : Lines())
        if (l == line) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  // The window folders ("kelva-zozure-...") the programs left in their temporary folder.
  std::vector<std::string> WindowFolders() const {
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp_, ec))
      if (zozure::UTF8OfPath(e.path().filename()).rfind("kelva-zozure-", 0) == 0)
        left.push_back(zozure::UTF8OfPath(e.path()));
    return left;
  }

 private:
  fs::path dir_;
  fs::path temp_;
  std::vector<std::pair<std::string, std::string>> saved_;  // the variables as they were
};

// The roaming application data folder, where the library keeps a profile named after the program,
// as the library and the program find it (the shell's folder, which the APPDATA variable a test
// sets need not change), and its entries.
fs::path roamingAppData() {
  wchar_t buf[MAX_PATH];
  return SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, buf) == S_OK ? fs::path(buf) : fs::path();
}
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(zozure::UTF8OfPath(e.path().filename()));
  return names;
}

// The system DPI wine gives new processes (the current user's LogPixels), set for as long as this
// lives and then put back.
class WineDPI {
 public:
  explicit WineDPI(DWORD dpi) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS)
      return;
    DWORD size = sizeof old_;
    had_ =
        RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_), &size) == ERROR_SUCCESS;
    set_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi) ==
           ERROR_SUCCESS;
  }
  ~WineDPI() {
    if (key_ == nullptr) return;
    if (had_)
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_), sizeof old_);
    else
      RegDeleteValueW(key_, L"LogPixels");
    RegCloseKey(key_);
  }
  bool Set() const { return set_; }

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool had_ = false, set_ = false;
};

std::string after(const std::string& line, const std::string& head) {
  return line.rfind(head, 0) == 0 ? line.substr(head.size()) : "";
}

// The stand-in's window: the calls arrive in order with debugging off, no parent, the title, the
// size (the content at 96 DPI, which the library scales to the window's DPI) and the page's URL;
// the two variables are set at creation; the window is centred. Closing it ends the program with
// exit code 0, the page no longer answers, and neither the window's folder nor the library's
// roaming profile is left.
TEST(RunWindow, StandInLibraryShowsThePageAndCloses) {
  if (!zozure::testing::UnderWine()) GTEST_SKIP() << "sets the DPI through wine's setting";
  struct Case {
    DWORD dpi;
    const char* setSize;  // what the library is given
    const char* content;  // what the window's content then is, on a 1920x1080 screen
  };
  const Case cases[] = {
      {96, "set_size 960 900 0", "content 960 900 dpi 96"},
      {144, "set_size 960 648 0", "content 1440 972 dpi 144"},  // the height capped at 90 % of 1080
  };
  const fs::path profile = roamingAppData() / "kelva-zozure-stand-in.exe";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " DPI");
    WineDPI dpi(c.dpi);
    ASSERT_TRUE(dpi.Set());
    ProgramFolder folder;
    std::error_code ec;
    fs::remove_all(profile, ec);

    Process prog({{ZOZURE_STAND_IN_BINARY, "--demo"}});
    ASSERT_TRUE(prog.Started()) << prog.Error();
    ASSERT_TRUE(folder.WaitFor("run")) << "the window's loop did not start; the library's calls: "
                                       << folder.Calls() << "; stderr: " << prog.Err();
    std::vector<std::string> lines = folder.Lines();
    ASSERT_GE(lines.size(), 11u);
    const std::string dataDir = after(lines[3], "env WEBVIEW2_USER_DATA_FOLDER=");
    const std::string url = after(lines[8], "navigate ");
    const std::vector<std::string> want = {
        "version",
        "create debug=0 parent=none",
        "env WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--no-proxy-server",
        "env WEBVIEW2_USER_DATA_FOLDER=" + dataDir,
        "set_title Kelva Zozure",
        c.setSize,
        c.content,
        "get_window",
        "navigate " + url,
    };
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << "call " << i;
    EXPECT_EQ(lines[10], "screen 1920 1080") << "the tests' display is 1920x1080";
    EXPECT_EQ(zozure::PathOfUTF8(dataDir).filename(), "webview");
    const fs::path windowFolder = zozure::PathOfUTF8(dataDir).parent_path();
    EXPECT_EQ(zozure::UTF8OfPath(windowFolder.filename()).rfind("kelva-zozure-", 0), 0u) << dataDir;
    EXPECT_EQ(windowFolder.parent_path().lexically_normal(), folder.Dir().lexically_normal()) << dataDir;
    EXPECT_TRUE(fs::exists(windowFolder / "libwebview.dll")) << "the library is loaded from the window's folder";
    EXPECT_TRUE(fs::exists(profile)) << "the stand-in made the library's roaming profile";
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    EXPECT_NE(testing::GetBody(url + "api/state"), "") << "the page does not answer while the window is open";
    // Centred: the window's outer rectangle in the middle of the screen.
    std::istringstream rect(after(lines[9], "window "));
    long x = 0, y = 0, w = 0, h = 0;
    rect >> x >> y >> w >> h;
    EXPECT_EQ(x, (1920 - w) / 2) << lines[9];
    EXPECT_EQ(y, std::max(0L, (1080 - h) / 2)) << lines[9];

    HWND window = FindWindowW(L"kelva-zozure-webview-stand-in", L"Kelva Zozure");
    ASSERT_NE(window, nullptr) << "no window titled Kelva Zozure";
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(prog.Wait(zozure::testing::HangLimit), 0) << prog.Err();
    lines = folder.Lines();
    const std::vector<std::string> end(lines.end() - std::min<size_t>(lines.size(), 3), lines.end());
    EXPECT_EQ(end, (std::vector<std::string>{"closed", "run ended", "destroy"}));
    EXPECT_EQ(testing::GetBody(url + "api/state"), "") << "the page still answers";
    EXPECT_FALSE(fs::exists(windowFolder)) << windowFolder;
    EXPECT_TRUE(folder.WindowFolders().empty());
    EXPECT_FALSE(fs::exists(profile)) << "the roaming profile this run made is left: " << profile;
  }
}

// A user whose name is not ASCII, with every folder of the user's under that name: the web view's
// data folder is the real one, inside the window's folder in the user's temporary folder, and
// after the window closes the window's folder and the roaming profile are gone.
TEST(RunWindow, UserNameNotASCII) {
  if (!zozure::testing::UnderWine()) GTEST_SKIP() << "closes the stand-in's window as under wine";
  const fs::path profile = roamingAppData() / "kelva-zozure-stand-in.exe";
  for (const char* user : {"Élève Ñoño", "Иван李明"}) {
    SCOPED_TRACE(user);
    ProgramFolder folder(user);
    ASSERT_NE(zozure::UTF8OfPath(folder.Dir()).find(user), std::string::npos) << zozure::UTF8OfPath(folder.Dir());
    std::error_code ec;
    fs::remove_all(profile, ec);

    Process prog({{ZOZURE_STAND_IN_BINARY, "--demo"}});
    ASSERT_TRUE(prog.Started()) << prog.Error();
    ASSERT_TRUE(folder.WaitFor("run")) << "the window's loop did not start; the library's calls: "
                                       << folder.Calls() << "; stderr: " << prog.Err();
    std::vector<std::string> lines = folder.Lines();
    ASSERT_GE(lines.size(), 4u);
    const std::string dataDir = after(lines[3], "env WEBVIEW2_USER_DATA_FOLDER=");
    const fs::path windowFolder = zozure::PathOfUTF8(dataDir).parent_path();
    EXPECT_EQ(zozure::PathOfUTF8(dataDir).filename(), "webview") << lines[3];
    EXPECT_EQ(windowFolder.parent_path().lexically_normal(), folder.Dir().lexically_normal()) << dataDir;
    EXPECT_TRUE(fs::is_directory(windowFolder)) << "the window's folder is not where the web view is told: " << dataDir;
    EXPECT_TRUE(fs::exists(windowFolder / "libwebview.dll")) << "the library is loaded from the window's folder";
    std::vector<std::string> open = folder.WindowFolders();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(zozure::PathOfUTF8(open[0]), windowFolder);

    HWND window = FindWindowW(L"kelva-zozure-webview-stand-in", L"Kelva Zozure");
    ASSERT_NE(window, nullptr) << "no window titled Kelva Zozure";
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(prog.Wait(60s), 0) << prog.Err();
    EXPECT_FALSE(fs::exists(windowFolder)) << dataDir;
    EXPECT_EQ(folder.WindowFolders(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(profile)) << "the roaming profile this run made is left: " << profile;
  }
}

// The session's end while the window is open (logoff, shutdown): the end-session message the
// system sends closes the window, and by the time the program has answered it (after which the
// system may end the process), the window's folder and the roaming profile are gone; the program
// then ends with exit code 0.
TEST(RunWindow, SessionEndRemovesTheWindowFolder) {
  if (!zozure::testing::UnderWine()) GTEST_SKIP() << "sends the session's end to the program's window";
  struct Case {
    const char* name;
    LPARAM why;
  };
  const Case cases[] = {{"logoff", ENDSESSION_LOGOFF}, {"shutdown", 0}};
  const fs::path profile = roamingAppData() / "kelva-zozure-stand-in.exe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    std::error_code ec;
    fs::remove_all(profile, ec);
    Process prog({{ZOZURE_STAND_IN_BINARY, "--demo"}});
    ASSERT_TRUE(prog.Started()) << prog.Error();
    ASSERT_TRUE(folder.WaitFor("run")) << "the window's loop did not start; the library's calls: "
                                       << folder.Calls() << "; stderr: " << prog.Err();
    ASSERT_EQ(folder.WindowFolders().size(), 1u);
    ASSERT_TRUE(fs::exists(profile));

    HWND session = FindWindowW(L"kelva-zozure-session-end", nullptr);
    ASSERT_NE(session, nullptr) << "no window receives the session's end";
    DWORD_PTR answer = 0;
    // A limit only a hang reaches.
    ASSERT_NE(SendMessageTimeoutW(session, WM_QUERYENDSESSION, 0, c.why, SMTO_NORMAL, 60000, &answer), 0);
    EXPECT_EQ(answer, TRUE) << "the program refused the session's end";
    ASSERT_NE(SendMessageTimeoutW(session, WM_ENDSESSION, TRUE, c.why, SMTO_NORMAL, 60000, &answer), 0)
        << "the end-session message was not answered";
    EXPECT_EQ(folder.WindowFolders(), std::vector<std::string>{}) << "left when the session's end was answered";
    EXPECT_FALSE(fs::exists(profile)) << "the roaming profile this run made is left: " << profile;
    EXPECT_EQ(prog.Wait(60s), 0) << prog.Err();
    const std::vector<std::string> lines = folder.Lines();
    const std::vector<std::string> end(lines.end() - std::min<size_t>(lines.size(), 3), lines.end());
    EXPECT_EQ(end, (std::vector<std::string>{"terminate", "run ended", "destroy"}));
  }
}

// A library that cannot be used falls back to the default browser, silently: one that does not
// load (the variant of the program carrying bytes that are no DLL), and one that gives no window
// (the stand-in refusing, as the library does without a WebView2 runtime). The window's folder is
// gone by then.
TEST(RunWindow, UnusableLibraryFallsBackToTheBrowser) {
  if (!zozure::testing::UnderWine()) GTEST_SKIP() << "needs wine's stand-in browser";
  struct Case {
    const char* name;
    const char* program;
    bool refuse;
  };
  const Case cases[] = {
      {"a library that does not load", ZOZURE_NOT_A_LIBRARY_BINARY, false},
      {"a library that gives no window", ZOZURE_STAND_IN_BINARY, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserStandIn browser;
    if (!browser.Unavailable().empty()) GTEST_SKIP() << browser.Unavailable();
    ProgramFolder folder;
    if (c.refuse) zozure::testing::SetEnv("ZOZURE_WEBVIEW_REFUSE", "1");
    Process prog({{c.program, "--demo"}});
    zozure::testing::UnsetEnv("ZOZURE_WEBVIEW_REFUSE");
    ASSERT_TRUE(prog.Started()) << prog.Error();
    std::string opened = browser.Opened();
    EXPECT_EQ(opened.rfind("http://127.0.0.1:", 0), 0u) << opened << "; stderr: " << prog.Err();
    EXPECT_EQ(prog.Wait(200ms), std::nullopt) << "ended instead of waiting for the page: " << prog.Err();
    EXPECT_TRUE(folder.WindowFolders().empty());
    if (c.refuse) {
      std::vector<std::string> lines = folder.Lines();
      EXPECT_TRUE(!lines.empty() && lines.back() == "refused") << "the stand-in was not asked for a window";
    }
  }
}

// The real library under wine, which has no WebView2 runtime: the page goes to the default browser
// once, with the page's secret URL; the window's folder is gone and nothing new is left in the
// roaming application data folder.
TEST(RunWindow, RealLibraryFallsBackWithoutWebView2) {
  if (!zozure::testing::UnderWine()) GTEST_SKIP() << "on Windows with WebView2 the real window would open";
  BrowserStandIn browser;
  if (!browser.Unavailable().empty()) GTEST_SKIP() << browser.Unavailable();
  ProgramFolder folder;
  const fs::path appData = roamingAppData();
  ASSERT_FALSE(appData.empty());
  const std::set<std::string> before = entries(appData);
  auto start = std::chrono::steady_clock::now();
  Process prog({{ZOZURE_BINARY, "--demo"}});
  ASSERT_TRUE(prog.Started()) << prog.Error();
  std::string opened = browser.Opened();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "the browser was asked " << took.count() << " ms after start\n";
  EXPECT_TRUE(std::regex_match(opened, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{32}/\n")))
      << "want the page's one secret address: " << opened << "; stderr: " << prog.Err();
  EXPECT_NE(testing::GetBody(opened.substr(0, opened.size() - 1) + "api/state"), "");
  EXPECT_EQ(prog.Wait(200ms), std::nullopt) << "ended instead of waiting for the page";
  EXPECT_TRUE(folder.WindowFolders().empty());
  EXPECT_EQ(entries(appData), before);
}

}  // namespace
}  // namespace ui
