// The window host on Windows: the webview library (carried inside the program, see
// webview_library.h) hosting a WebView2 web view in a window of its own; and the display services,
// DPI awareness and screen metrics from user32, looked up by name in the system folder's copy so
// that a procedure missing on an older Windows only skips its step.
#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ui/window/webview_library.h"
#include "ui/window/window.h"
#include "zozure/base/utf16.h"

namespace ui {
namespace {

HMODULE user32() {
  static HMODULE h = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return h;
}

template <class F>
F proc(const char* name) {
  HMODULE h = user32();
  return h ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(h, name))) : nullptr;
}

// The library keeps the web view's profile in the roaming application data folder, in a folder
// named after the program's file; where that is.
std::filesystem::path roamingProfile() {
  wchar_t appData[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData) != S_OK) return {};
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::filesystem::path name = std::filesystem::path(std::wstring(self, n)).filename();
  if (name.empty()) return {};
  return std::filesystem::path(appData) / name;
}

bool present(const std::filesystem::path& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::exists(p, ec);
}

// Removes the roaming profile folder when this run made it, so that nothing stays in the user's
// roaming profile.
struct RoamingProfile {
  std::filesystem::path path;
  bool existed = true;
  void removeIfMade() const {
    if (existed || path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

class WebViewWindowHost final : public WindowHost {
 public:
  WebViewWindowHost(std::unique_ptr<WebViewLibrary> lib, webview::Handle w, RoamingProfile profile)
      : lib_(std::move(lib)), w_(w), profile_(std::move(profile)) {}
  ~WebViewWindowHost() override {
    lib_->Destroy(w_);
    lib_.reset();  // unloaded before its folder goes
    profile_.removeIfMade();
  }
  void Navigate(const std::string& url) override { lib_->Navigate(w_, url.c_str()); }
  void Run() override { lib_->Run(w_); }
  // The library's terminate may be called from any thread: it hands the end to the window's loop.
  void Close() override { lib_->Terminate(w_); }

 private:
  std::unique_ptr<WebViewLibrary> lib_;
  webview::Handle w_;
  RoamingProfile profile_;
};

// Puts the window in the middle of the screen, its title bar kept on the screen.
void centre(HWND window) {
  RECT r;
  auto screen = ScreenMetrics();
  if (window == nullptr || !screen || !GetWindowRect(window, &r)) return;
  long w = r.right - r.left, h = r.bottom - r.top;
  long x = (static_cast<long>(screen->Width) - w) / 2, y = (static_cast<long>(screen->Height) - h) / 2;
  SetWindowPos(window, nullptr, x > 0 ? x : 0, y > 0 ? y : 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The library takes the content size at 96 DPI and scales it to the window's DPI itself: the size
// in pixels, taken back to 96 DPI (rounded to the nearest).
int at96(unsigned pixels, unsigned dpi) { return static_cast<int>((pixels * 96ull + dpi / 2) / dpi); }

}  // namespace

std::unique_ptr<WindowHost> WindowHost::Create(const WindowOptions& opts) {
  // The web view must reach the loopback page directly, never through a system proxy.
  (void)_putenv_s("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--no-proxy-server");
  if (opts.Folder.empty()) return nullptr;
  // The profile in the window's folder, removed with it (the library names its own folder too,
  // under the roaming application data: see roamingProfile).
  // Set wide: the narrow call reads its text in the system's code page, not as UTF-8.
  (void)_wputenv_s(L"WEBVIEW2_USER_DATA_FOLDER", zozure::ToUTF16(opts.DataDir).c_str());
  RoamingProfile profile{roamingProfile()};
  profile.existed = profile.path.empty() || present(profile.path);

  auto lib = LoadWebViewLibrary(opts.Folder);
  if (!lib) return nullptr;
  webview::Handle w = lib->Create(0, nullptr);  // debugging off, no parent window
  // None when no WebView2 runtime can be used.
  if (w == nullptr) {
    profile.removeIfMade();
    return nullptr;
  }
  unsigned dpi = SystemDPI().value_or(96);
  if (dpi < 96) dpi = 96;
  lib->SetTitle(w, opts.Title.c_str());
  lib->SetSize(w, at96(opts.Width, dpi), at96(opts.Height, dpi), webview::HintNone);
  centre(static_cast<HWND>(lib->GetWindow(w)));
  return std::make_unique<WebViewWindowHost>(std::move(lib), w, std::move(profile));
}

void makeDPIAware() {
  using SetCtx = BOOL(WINAPI*)(HANDLE);
  using SetAware = BOOL(WINAPI*)();
  if (auto set = proc<SetCtx>("SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) != 0) return;
  }
  if (auto set = proc<SetAware>("SetProcessDPIAware")) set();
}

std::optional<unsigned> SystemDPI() {
  using GetDpi = UINT(WINAPI*)();
  auto get = proc<GetDpi>("GetDpiForSystem");
  if (get == nullptr) return std::nullopt;
  return get();
}

std::optional<ScreenSize> ScreenMetrics() {
  using GetMetrics = int(WINAPI*)(int);
  auto get = proc<GetMetrics>("GetSystemMetrics");
  if (get == nullptr) return std::nullopt;
  int w = get(0);  // SM_CXSCREEN
  int h = get(1);  // SM_CYSCREEN
  return ScreenSize{static_cast<unsigned>(w > 0 ? w : 0), static_cast<unsigned>(h > 0 ? h : 0)};
}

}  // namespace ui
