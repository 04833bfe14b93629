// The operating-system label on Windows: RtlGetVersion from ntdll (loaded by name, as GetVersionEx
// lies to programs without a compatibility manifest), then the label rule of WindowsLabel.
#include <windows.h>

#include "zozure/base/osinfo.h"
#include "zozure/base/utf16.h"

namespace zozure {

std::string OSLabel() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  // Zeroed, so a call that fills nothing reads as build 0.
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);  // 284: the extended record
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (fn != nullptr) fn(&info);  // its status is not looked at
  }
  return WindowsLabel(static_cast<uint32_t>(info.dwBuildNumber));
}

std::string ComputerName() {
  wchar_t name[256] = {};
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &n)) return "";
  return FromUTF16(std::wstring_view(name, n));
}

}  // namespace zozure
