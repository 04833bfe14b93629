// Writes the webview library out of the program's resources into the window's folder and loads it
// by its full path: no search path is asked for the library itself, and what it imports is looked
// for beside it and in the system's folders (never in the current folder or the PATH).
#include <windows.h>

#include <string>
#include <string_view>

#include "ui/window/webview_library.h"
#include "zozure/base/utf16.h"

namespace ui {
namespace {

// The resource's name, as packaging/windows/webview.rc.in gives it.
constexpr const wchar_t* resourceName = L"WEBVIEWDLL";

// The library's bytes inside this program, or an empty view when it carries none.
std::string_view carried() {
  HRSRC res = FindResourceW(nullptr, resourceName, MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (res == nullptr) return {};
  HGLOBAL data = LoadResource(nullptr, res);
  DWORD size = SizeofResource(nullptr, res);
  const void* bytes = data != nullptr ? LockResource(data) : nullptr;
  if (bytes == nullptr || size == 0) return {};
  return {static_cast<const char*>(bytes), size};
}

bool writeNew(const std::wstring& path, std::string_view bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  return CloseHandle(f) && ok;
}

template <class F>
bool find(HMODULE m, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  return out != nullptr;
}

}  // namespace

WebViewLibrary::~WebViewLibrary() {
  if (Module != nullptr) FreeLibrary(static_cast<HMODULE>(Module));
}

std::unique_ptr<WebViewLibrary> LoadWebViewLibrary(const std::string& folder) {
  std::string_view bytes = carried();
  if (bytes.empty() || folder.empty()) return nullptr;
  std::wstring path = zozure::ToUTF16(folder) + L"\\" + zozure::ToUTF16(WebViewLibraryFile);
  if (!writeNew(path, bytes)) return nullptr;
  HMODULE m =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (m == nullptr) return nullptr;
  auto lib = std::make_unique<WebViewLibrary>();
  lib->Module = m;
  bool all = find(m, "webview_create", lib->Create) && find(m, "webview_destroy", lib->Destroy) &&
             find(m, "webview_run", lib->Run) && find(m, "webview_terminate", lib->Terminate) &&
             find(m, "webview_get_window", lib->GetWindow) && find(m, "webview_set_title", lib->SetTitle) &&
             find(m, "webview_set_size", lib->SetSize) && find(m, "webview_navigate", lib->Navigate) &&
             find(m, "webview_version", lib->Version);
  if (!all) return nullptr;
  // The signatures declared here are those of release 0.12.
  const webview::VersionInfo* v = lib->Version();
  if (v == nullptr || v->Number.Major != 0 || v->Number.Minor != 12) return nullptr;
  return lib;
}

}  // namespace ui
