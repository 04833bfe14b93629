// A test double of the webview library (libwebview.dll) for the Windows program's window tests,
// never shipped: the same C functions, each recording its call as a line in the file that
// ZOZURE_WEBVIEW_LOG names (the variables read wide, the lines written as UTF-8). At creation it
// also records the two WEBVIEW2_ variables, and makes the roaming profile folder the real library
// makes (%APPDATA%\<program file name>). It shows a real Win32 window, sized as the library sizes
// it (the content at 96 DPI, scaled to the window's DPI), and its message loop ends when the window
// is closed (a WM_CLOSE posted by the test). With ZOZURE_WEBVIEW_REFUSE set, creation gives no
// window, as the library does without WebView2.
#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/window/webview_api.h"

namespace {

constexpr wchar_t windowClass[] = L"kelva-zozure-webview-stand-in";

std::wstring wide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}

std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// A variable of the process's environment as the system holds it, UTF-16 (where the web view
// runtime reads it), or none.
bool envWide(const wchar_t* name, std::wstring& out) {
  wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  if (n == 0 || n >= 32768) return false;
  out.assign(value, n);
  return true;
}

// The same as UTF-8, or "(unset)".
std::string env(const char* name) {
  std::wstring v;
  return envWide(wide(name).c_str(), v) ? utf8(v) : "(unset)";
}

void record(const std::string& line) {
  std::wstring path;
  if (!envWide(L"ZOZURE_WEBVIEW_LOG", path)) return;
  if (FILE* f = _wfopen(path.c_str(), L"ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

UINT windowDpi(HWND h) {
  using GetDpi = UINT(WINAPI*)(HWND);
  auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = get ? get(h) : 0;
  return dpi ? dpi : 96;
}

LRESULT CALLBACK windowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      record("closed");
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

struct StandIn {
  HWND window = nullptr;
};

// The roaming profile folder the library keeps: %APPDATA%\<program file name>.
void makeRoamingProfile() {
  wchar_t appData[MAX_PATH], self[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData) != S_OK) return;
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring path(self, n);
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  CreateDirectoryW((std::wstring(appData) + L"\\" + name).c_str(), nullptr);
}

}  // namespace

extern "C" {

__declspec(dllexport) ui::webview::Handle webview_create(int debug, void* parent) {
  record("create debug=" + std::to_string(debug) + " parent=" + (parent ? "set" : "none"));
  record("env WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=" + env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"));
  record("env WEBVIEW2_USER_DATA_FOLDER=" + env("WEBVIEW2_USER_DATA_FOLDER"));
  if (env("ZOZURE_WEBVIEW_REFUSE") != "(unset)") {
    record("refused");
    return nullptr;
  }
  makeRoamingProfile();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = windowClass;
  RegisterClassExW(&wc);
  HWND h = CreateWindowExW(0, windowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr,
                           nullptr, wc.hInstance, nullptr);
  if (h == nullptr) {
    record("no window: error " + std::to_string(GetLastError()));
    return nullptr;
  }
  ShowWindow(h, SW_SHOW);
  return new StandIn{h};
}

__declspec(dllexport) ui::webview::Error webview_destroy(ui::webview::Handle w) {
  record("destroy");
  auto* s = static_cast<StandIn*>(w);
  if (s->window != nullptr && IsWindow(s->window)) DestroyWindow(s->window);
  delete s;
  return 0;
}

__declspec(dllexport) ui::webview::Error webview_run(ui::webview::Handle w) {
  auto* s = static_cast<StandIn*>(w);
  RECT r{};
  GetWindowRect(s->window, &r);
  record("window " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
         " " + std::to_string(r.bottom - r.top));
  record("screen " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + " " +
         std::to_string(GetSystemMetrics(SM_CYSCREEN)));
  record("run");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  record("run ended");
  return 0;
}

// As the library's, callable from any thread: the loop of the window's thread is ended.
__declspec(dllexport) ui::webview::Error webview_terminate(ui::webview::Handle w) {
  record("terminate");
  PostThreadMessageW(GetWindowThreadProcessId(static_cast<StandIn*>(w)->window, nullptr), WM_QUIT, 0, 0);
  return 0;
}

__declspec(dllexport) void* webview_get_window(ui::webview::Handle w) {
  record("get_window");
  return static_cast<StandIn*>(w)->window;
}

__declspec(dllexport) ui::webview::Error webview_set_title(ui::webview::Handle w, const char* title) {
  record(std::string("set_title ") + title);
  SetWindowTextW(static_cast<StandIn*>(w)->window, wide(title).c_str());
  return 0;
}

// As the library does: the content size at 96 DPI, scaled to the window's DPI, the frame added.
__declspec(dllexport) ui::webview::Error webview_set_size(ui::webview::Handle w, int width, int height, int hint) {
  record("set_size " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(hint));
  HWND h = static_cast<StandIn*>(w)->window;
  UINT dpi = windowDpi(h);
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE)));
  SetWindowPos(h, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  RECT c{};
  GetClientRect(h, &c);
  record("content " + std::to_string(c.right - c.left) + " " + std::to_string(c.bottom - c.top) + " dpi " +
         std::to_string(dpi));
  return 0;
}

__declspec(dllexport) ui::webview::Error webview_navigate(ui::webview::Handle, const char* url) {
  record(std::string("navigate ") + url);
  return 0;
}

__declspec(dllexport) const ui::webview::VersionInfo* webview_version() {
  record("version");
  static const ui::webview::VersionInfo info{{0, 12, 0}, "0.12.0", "", ""};
  return &info;
}

}  // extern "C"
