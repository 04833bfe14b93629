// The C interface of the webview library (release 0.12) as far as the Windows window uses it: the
// types and the signatures of its functions, which the window host looks up by name in the loaded
// library. Declared here because the library comes as a built DLL without its header.
#pragma once

namespace ui::webview {

using Handle = void*;  // webview_t
using Error = int;     // webview_error_t: 0 is success

// webview_hint_t: the size is the window's content size, which the user may change.
inline constexpr int HintNone = 0;

struct Version {
  unsigned Major;
  unsigned Minor;
  unsigned Patch;
};

// webview_version_info_t
struct VersionInfo {
  Version Number;
  char VersionNumber[32];
  char PreRelease[48];
  char BuildMetadata[48];
};

extern "C" {
using CreateFn = Handle (*)(int debug, void* parentWindow);
using DestroyFn = Error (*)(Handle);
using RunFn = Error (*)(Handle);
using TerminateFn = Error (*)(Handle);
using GetWindowFn = void* (*)(Handle);
using SetTitleFn = Error (*)(Handle, const char* title);
// width and height are at 96 DPI: the library scales them to the window's DPI itself.
using SetSizeFn = Error (*)(Handle, int width, int height, int hint);
using NavigateFn = Error (*)(Handle, const char* url);
using VersionFn = const VersionInfo* (*)();
}

}  // namespace ui::webview
