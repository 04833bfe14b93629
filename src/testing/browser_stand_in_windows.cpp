#include <windows.h>

#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "testing/browser_stand_in.h"
#include "testing/env.h"
#include "zozure/base/file.h"
#include "zozure/base/utf16.h"

namespace zozure::testing {
namespace {

constexpr wchar_t kKey[] = L"Software\\Wine\\WineBrowser";
constexpr wchar_t kValue[] = L"Browsers";

// The Linux path of a file on one of wine's drives (wine's own kernel32 export); empty when there
// is none.
std::string unixPath(const std::filesystem::path& p) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  auto toUnix =
      k ? reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(k, "wine_get_unix_file_name"))) : nullptr;
  char* u = toUnix ? toUnix(p.wstring().c_str()) : nullptr;
  if (u == nullptr) return "";
  std::string s(u);
  HeapFree(GetProcessHeap(), 0, u);
  return s;
}

}  // namespace

struct BrowserStandIn::Setting {
  bool keyExisted = false;
  std::optional<std::pair<DWORD, std::vector<BYTE>>> old;  // the value's type and data before; none when unset
};

BrowserStandIn::BrowserStandIn() {
  if (!UnderWine()) {
    unavailable_ =
        "on Windows the browser is opened through the system's shell (rundll32), for which no stand-in "
        "can be put";
    return;
  }
  dir_ = PathOfUTF8(MakeTempDir("zozure-browser-"));
  const std::string dir = dir_.empty() ? "" : unixPath(dir_);
  if (dir.empty()) {
    unavailable_ = "no folder for the stand-in browser";
    return;
  }
  std::ofstream(dir_ / "xdg-open", std::ios::binary) << StandInScript(dir + "/opened");

  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    unavailable_ = "cannot open wine's browser setting";
    return;
  }
  setting_ = std::make_unique<Setting>();
  setting_->keyExisted = disposition == REG_OPENED_EXISTING_KEY;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, kValue, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
      data.resize(size);
      setting_->old = std::make_pair(type, std::move(data));
    }
  }
  // Wine splits the setting into a program and its arguments as a command line; the script is run
  // by the shell, since wine's files carry no mode that would make it a program.
  const std::wstring browser = L"/bin/sh \"" + ToUTF16(dir + "/xdg-open") + L"\"";
  if (RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(browser.c_str()),
                     static_cast<DWORD>((browser.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
    unavailable_ = "cannot set wine's browser setting";
  RegCloseKey(key);
}

BrowserStandIn::~BrowserStandIn() {
  if (setting_) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      if (setting_->old)
        RegSetValueExW(key, kValue, 0, setting_->old->first, setting_->old->second.data(),
                       static_cast<DWORD>(setting_->old->second.size()));
      else
        RegDeleteValueW(key, kValue);
      RegCloseKey(key);
    }
    if (!setting_->keyExisted) RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace zozure::testing
