// The window host's display services on Windows: DPI awareness and screen metrics from user32,
// looked up by name in the system folder's copy so that a procedure missing on an older Windows
// only skips its step.
#include <windows.h>

#include <cstdlib>

#include "ui/window/window.h"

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

}  // namespace

// The WebView2 host is not part of this build: creation yields no window, and window mode falls
// back to the default browser as it does when the WebView2 runtime is missing.
std::unique_ptr<WindowHost> WindowHost::Create(const WindowOptions&) {
  // The web view must reach the loopback page directly, never through a system proxy.
  (void)_putenv_s("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--no-proxy-server");
  return nullptr;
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
