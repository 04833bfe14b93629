// The state folder on Windows: the user's local application data folder as LOCALAPPDATA names it.
// The variable holds UTF-16 text; it is read wide and handed on as UTF-8, the program's text.
#include "zozure/base/appdata.h"

#include <windows.h>

#include <string>

#include "zozure/base/utf16.h"

namespace zozure {

std::string LocalAppData() {
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (n == 0) return "";
  std::wstring w(n, L'\0');
  n = GetEnvironmentVariableW(L"LOCALAPPDATA", w.data(), n);
  if (n == 0) return "";
  w.resize(n);
  return FromUTF16(w);
}

}  // namespace zozure
