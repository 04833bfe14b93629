// The window host: the program's own window showing the page (WebView2 on Windows; on Linux a
// WebKitGTK window in the window program kelva-zozure-window, started only for it), and the display
// facts the window's size is computed from. One implementation per platform (window_windows.cpp,
// window_linux.cpp), and window_none.cpp for a build without any window.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace ui {

struct WindowOptions {
  std::string Title;
  unsigned Width = 0;   // pixels
  unsigned Height = 0;  // pixels
  std::string DataDir;  // the web view's own profile folder
  std::string Folder;   // the window's temporary folder (DataDir's parent), removed after the window;
                        // the host may keep files of its own in it while the window lives
};

class WindowHost {
 public:
  // A window with no parent, debugging off (no developer tools, no default context menu), the given
  // data folder, title and size, the default icon, centred on the screen, the page reached without
  // any proxy. None when no web view can be used (runtime missing, no display).
  static std::unique_ptr<WindowHost> Create(const WindowOptions& opts);
  virtual ~WindowHost() = default;
  virtual void Navigate(const std::string& url) = 0;
  // Runs the window's message loop on the calling thread until the user closes the window (or
  // Close is called).
  virtual void Run() = 0;
  // Closes the window as the user would, from any thread, also before Run; Run then returns. Not
  // called once Run has returned.
  virtual void Close() = 0;
};

// Asks the system to size windows in physical pixels (per-monitor where it can).
void makeDPIAware();
// The system's DPI, or none when the platform cannot tell.
std::optional<unsigned> SystemDPI();
// The screen's width and height in pixels, or none when the platform cannot tell.
struct ScreenSize {
  unsigned Width = 0;
  unsigned Height = 0;
};
std::optional<ScreenSize> ScreenMetrics();

}  // namespace ui
