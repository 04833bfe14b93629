// The shell: makes the screen server, serves it on a background task and shows the page in the
// program's own window, in the default browser, or not at all (serve mode).
#include "ui/shell/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ui/shell/browser.h"
#include "ui/platform/platform.h"
#include "ui/platform/session_end.h"
#include "ui/screen/server.h"
#include "ui/shell/shell.h"
#include "ui/window/window.h"
#include "zozure/base/file.h"

namespace ui {
namespace {

// A temporary folder that is removed with everything in it when the owner goes out of scope. Its
// path is kept as the program's UTF-8 text and as a filesystem path made from it by the UTF-8 path
// conversion (a path made straight from the text would read it in the system's code page on
// Windows, and name another folder for a user whose name is not ASCII).
class TempDir {
 public:
  static zozure::Expected<TempDir> Make(const std::string& prefix) {
    auto made = makeTempDir(prefix);
    if (!made) return zozure::Fail(zozure::Wrap("cannot make the window's folder", made.error()));
    return TempDir(*made);
  }
  TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)), fsPath_(std::move(o.fsPath_)) {
    o.path_.clear();
    o.fsPath_.clear();
  }
  ~TempDir() { Remove(); }
  void Remove() {
    if (fsPath_.empty()) return;
    // The web view's own processes may hold files of its profile for a moment after the window is
    // gone (on Windows an open file cannot be removed): a few more tries, then it stays.
    for (int attempt = 0; attempt < 30; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(fsPath_, ec);
      if (!ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fsPath_.clear();
  }
  const std::string& Path() const { return path_; }
  // The path of a name inside the folder, as UTF-8 text.
  std::string Inside(const std::string& name) const { return zozure::UTF8OfPath(fsPath_ / zozure::PathOfUTF8(name)); }

 private:
  explicit TempDir(std::string p) : path_(std::move(p)), fsPath_(zozure::PathOfUTF8(path_)) {}
  std::string path_;
  std::filesystem::path fsPath_;
};

struct Shown {
  bool window = false;
};

// Shows the page in the program's own window until the user closes it or the session ends (the
// window is then closed as by the user). No window and no error when no web view can be used; the
// caller then falls back to the browser, unless the session has ended.
zozure::Expected<Shown> showWindow(const std::string& url) {
  auto dir = TempDir::Make("kelva-zozure-");
  if (!dir) return std::unexpected(dir.error());
  // The window once it is made, for the session's end to close from the watch's thread.
  std::mutex mu;
  WindowHost* open = nullptr;
  SessionEndWatch sessionEnd([&] {
    std::lock_guard lock(mu);
    if (open != nullptr) open->Close();
  });
  makeDPIAware();
  auto [w, h] = scaledWindowSize(960, 900, SystemDPI(), ScreenMetrics());
  auto window = WindowHost::Create(WindowOptions{"Kelva Zozure", w, h, dir->Inside("webview"), dir->Path()});
  const bool made = window != nullptr;
  bool ended = false;
  {
    std::lock_guard lock(mu);
    open = window.get();
    ended = sessionEnd.Ended();  // an end that came before open was set finds no window to close
  }
  if (made && !ended) {
    window->Navigate(url);
    window->Run();
  }
  {
    std::lock_guard lock(mu);
    open = nullptr;
  }
  window.reset();  // destroyed before its folder goes
  dir->Remove();
  sessionEnd.Finished();
  return Shown{made || sessionEnd.Ended()};
}

}  // namespace

zozure::Expected<void> serveInBrowser(Server& server, const BrowserWait& wait) {
  auto opened = openBrowser(server.URL());
  if (!opened) return zozure::Fail(zozure::Wrap("cannot open the browser", opened.error()));
  for (;;) {
    std::this_thread::sleep_for(wait.Sleep);
    if (idlePast(server.IdleSince(), wait)) return {};
  }
}

namespace {

// Serves the page of a server that is set up and shows it as the mode asks.
zozure::Expected<void> serveAndShow(std::unique_ptr<Server> server, ScreenMode mode) {
  // Serving runs beside the window or the wait; it ends when the server is closed, and the
  // server is closed on every way out of here before the task is joined.
  std::jthread serving([s = server.get()] { (void)s->Serve(); });
  struct Closer {
    Server* s;
    ~Closer() { s->Close(); }
  } closer{server.get()};

  if (mode == ModeServe) {
    std::printf("%s\n", server->URL().c_str());
    std::fflush(stdout);
    waitForever();
  }
  if (mode == ModeWindow) {
    auto shown = showWindow(server->URL());
    if (!shown) return std::unexpected(shown.error());
    if (shown->window) return {};
  }
  return serveInBrowser(*server, BrowserWait{});
}

}  // namespace

zozure::Expected<void> Run(const zozure::Config& cfg, const std::string& version, ScreenMode mode, bool demo,
                           bool demoCloudDown) {
  ServerOptions options;
  options.Demo = demo;
  options.DemoCloudDown = demo && demoCloudDown;
  auto made = NewServer(cfg, version, std::move(options));
  if (!made) return std::unexpected(made.error());
  std::unique_ptr<Server> server = std::move(*made);
  return serveAndShow(std::move(server), mode);
}

zozure::Expected<void> RunRead(const zozure::Config& cfg, const std::string& version, ScreenMode mode,
                               const zozure::ReadReport& report, const std::optional<zozure::ReadReport>& earlier) {
  ReadView view = MakeReadView(cfg, report);
  if (earlier) CompareWithLink(view, *earlier);
  ServerOptions options;
  options.Read = std::move(view);
  auto made = NewServer(cfg, version, std::move(options));
  if (!made) return std::unexpected(made.error());
  std::unique_ptr<Server> server = std::move(*made);
  return serveAndShow(std::move(server), mode);
}

}  // namespace ui
