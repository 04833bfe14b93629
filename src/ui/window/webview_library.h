// The webview library that the Windows program carries inside itself (a resource of the .exe): it
// is written into the window's temporary folder and loaded from there by its full path, and its
// functions are looked up by name. Implemented in webview_library_windows.cpp.
#pragma once

#include <memory>
#include <string>

#include "ui/window/webview_api.h"

namespace ui {

// The library's functions; the library stays loaded while this lives.
struct WebViewLibrary {
  webview::CreateFn Create = nullptr;
  webview::DestroyFn Destroy = nullptr;
  webview::RunFn Run = nullptr;
  webview::TerminateFn Terminate = nullptr;
  webview::GetWindowFn GetWindow = nullptr;
  webview::SetTitleFn SetTitle = nullptr;
  webview::SetSizeFn SetSize = nullptr;
  webview::NavigateFn Navigate = nullptr;
  webview::VersionFn Version = nullptr;

  WebViewLibrary() = default;
  WebViewLibrary(const WebViewLibrary&) = delete;
  WebViewLibrary& operator=(const WebViewLibrary&) = delete;
  ~WebViewLibrary();

  void* Module = nullptr;  // the loaded DLL (HMODULE)
};

// The file name the library is written under in the folder.
inline constexpr const char* WebViewLibraryFile = "libwebview.dll";

// Writes the library into folder and loads it. None when the program carries no library, when it
// cannot be written or loaded (no Visual C++ runtime, blocked by policy, damaged), when a function
// is missing, or when it is not of the release whose interface webview_api.h declares.
std::unique_ptr<WebViewLibrary> LoadWebViewLibrary(const std::string& folder);

}  // namespace ui
