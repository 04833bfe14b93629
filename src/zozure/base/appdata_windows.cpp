// The state folder on Windows: the user's local application data folder as LOCALAPPDATA names it.
// The variable holds UTF-16 text; it is read wide and handed on as UTF-8, the program's text.
#include "zozure/base/appdata.h"

#include <windows.h>

#include <string>

namespace zozure {

std::string LocalAppData() {
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (n == 0) return "";
  std::wstring w(n, L'\0');
  n = GetEnvironmentVariableW(L"LOCALAPPDATA", w.data(), n);
  if (n == 0) return "";
  w.resize(n);
  int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (len <= 0) return "";
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace zozure
