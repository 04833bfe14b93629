// The current user's proxy settings and per-URL lookups through WinHTTP, loaded by name from the
// system folder on first use (no import of winhttp.dll, so a system without it still starts).
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "zozure/base/utf16.h"
#include "zozure/net/connection_settings.h"
#include "zozure/net/proxy_settings.h"
#include "zozure/net/user_agent.h"

namespace zozure {
namespace {

// The platform's published records, fields in their order (natural alignment).
struct ieProxyConfig {  // WINHTTP_CURRENT_USER_IE_PROXY_CONFIG
  BOOL AutoDetect;
  LPWSTR AutoConfigURL;
  LPWSTR Proxy;
  LPWSTR ProxyBypass;
};

struct autoProxyOptions {  // WINHTTP_AUTOPROXY_OPTIONS
  DWORD Flags;
  DWORD AutoDetectFlags;
  LPCWSTR AutoConfigURL;
  LPVOID Reserved;
  DWORD ReservedDword;
  BOOL AutoLogonIfChall;
};

struct proxyInfo {  // WINHTTP_PROXY_INFO
  DWORD AccessType;
  LPWSTR Proxy;
  LPWSTR ProxyBypass;
};

constexpr DWORD kAccessTypeNoProxy = 1;     // WINHTTP_ACCESS_TYPE_NO_PROXY
constexpr DWORD kAccessTypeNamedProxy = 3;  // WINHTTP_ACCESS_TYPE_NAMED_PROXY
constexpr DWORD kAutoProxyAutoDetect = 1;   // WINHTTP_AUTOPROXY_AUTO_DETECT
constexpr DWORD kAutoProxyConfigURL = 2;    // WINHTTP_AUTOPROXY_CONFIG_URL (the other flags: proxyFlags)
// Why a lookup failed, as WinHTTP sets it.
constexpr DWORD kTimeout = 12002;                 // ERROR_WINHTTP_TIMEOUT
constexpr DWORD kInvalidURL = 12005;              // ERROR_WINHTTP_INVALID_URL
constexpr DWORD kUnrecognizedScheme = 12006;      // ERROR_WINHTTP_UNRECOGNIZED_SCHEME
constexpr DWORD kNameNotResolved = 12007;         // ERROR_WINHTTP_NAME_NOT_RESOLVED
constexpr DWORD kCannotConnect = 12029;           // ERROR_WINHTTP_CANNOT_CONNECT
constexpr DWORD kUnableToDownloadScript = 12167;  // ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT
constexpr DWORD kAutodetectionFailed = 12180;     // ERROR_WINHTTP_AUTODETECTION_FAILED

// How a failed lookup failed, for the row "proxy": a script that could not be fetched, none for a
// discovery that found no script (most networks without a proxy), otherwise a script that did not
// run or gave no answer. Windows says that last one with ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT; wine's
// WinHTTP returns failure with whatever error its script engine left behind (ERROR_SXS_KEY_NOT_FOUND
// for a syntax error or a throw), so any other error counts as the script's.
proxyAnswer failedLookup(DWORD why) {
  switch (why) {
    case kUnableToDownloadScript:
    case kInvalidURL:
    case kUnrecognizedScheme:
    case kNameNotResolved:
    case kCannotConnect:
    case kTimeout:
      return proxyAnswer::Failure("downloadFailed");
    case kAutodetectionFailed:
      return proxyAnswer();
    default:
      return proxyAnswer::Failure("scriptFailed");
  }
}

using GetIEProxyConfigFn = BOOL(WINAPI*)(ieProxyConfig*);
using OpenFn = LPVOID(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
using GetProxyForUrlFn = BOOL(WINAPI*)(LPVOID, LPCWSTR, autoProxyOptions*, proxyInfo*);
using CloseHandleFn = BOOL(WINAPI*)(LPVOID);
using GlobalFreeFn = HGLOBAL(WINAPI*)(HGLOBAL);

struct WinHTTP {
  GetIEProxyConfigFn getIEProxyConfig = nullptr;
  OpenFn open = nullptr;
  GetProxyForUrlFn getProxyForUrl = nullptr;
  CloseHandleFn closeHandle = nullptr;
  GlobalFreeFn globalFree = nullptr;
  bool ok() const { return getIEProxyConfig && open && getProxyForUrl && closeHandle && globalFree; }
};

// Loaded once; only from the system folder, never from the program's or the current folder.
const WinHTTP& winhttp() {
  static WinHTTP w;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE http = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE kernel = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (http != nullptr) {
      w.getIEProxyConfig = reinterpret_cast<GetIEProxyConfigFn>(
          reinterpret_cast<void*>(GetProcAddress(http, "WinHttpGetIEProxyConfigForCurrentUser")));
      w.open = reinterpret_cast<OpenFn>(reinterpret_cast<void*>(GetProcAddress(http, "WinHttpOpen")));
      w.getProxyForUrl =
          reinterpret_cast<GetProxyForUrlFn>(reinterpret_cast<void*>(GetProcAddress(http, "WinHttpGetProxyForUrl")));
      w.closeHandle =
          reinterpret_cast<CloseHandleFn>(reinterpret_cast<void*>(GetProcAddress(http, "WinHttpCloseHandle")));
    }
    if (kernel != nullptr)
      w.globalFree = reinterpret_cast<GlobalFreeFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalFree")));
  });
  return w;
}

// Copies a string that WinHTTP handed over, then frees it.
std::string take(const WinHTTP& w, LPWSTR p) {
  std::string s = p == nullptr ? std::string() : FromUTF16(p);
  if (p != nullptr) w.globalFree(p);
  return s;
}

// The user's settings record as bytes; none when there is none (or it is no binary value).
std::optional<std::vector<unsigned char>> settingsRecord() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
                    0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::vector<unsigned char>> out;
  DWORD type = 0, size = 0;
  // The value may grow between the two calls (a save meanwhile): asked again with the new size.
  for (int attempt = 0; attempt < 3 && !out; ++attempt) {
    if (RegQueryValueExW(key, L"DefaultConnectionSettings", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_BINARY)
      break;
    std::vector<unsigned char> data(size);
    LONG rc = RegQueryValueExW(key, L"DefaultConnectionSettings", nullptr, &type, data.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS || type != REG_BINARY) break;
    data.resize(size);
    out = std::move(data);
  }
  RegCloseKey(key);
  return out;
}

}  // namespace

std::optional<userProxySettings> readIEConfig() {
  // WinHTTP reads the record trusting its lengths: a damaged one is not handed over.
  if (auto record = settingsRecord(); record && !ReadConnectionSettings(*record)) {
    userProxySettings s;
    s.Unreadable = true;
    return s;
  }
  const WinHTTP& w = winhttp();
  if (!w.ok()) return std::nullopt;
  ieProxyConfig cfg{};
  if (w.getIEProxyConfig(&cfg) == FALSE) return std::nullopt;
  userProxySettings s;
  s.AutoDetect = cfg.AutoDetect != FALSE;
  s.Proxy = take(w, cfg.Proxy);
  s.ProxyBypass = take(w, cfg.ProxyBypass);
  s.AutoConfigURL = take(w, cfg.AutoConfigURL);
  return s;
}

proxyAnswer proxyForURL(std::string_view url, std::string_view pacURL, bool autoDetect) {
  const WinHTTP& w = winhttp();
  if (!w.ok()) return proxyAnswer();
  LPVOID session = w.open(ToUTF16(UserAgent).c_str(), kAccessTypeNoProxy, nullptr, nullptr, 0);
  if (session == nullptr) return proxyAnswer();
  std::wstring wurl = ToUTF16(url);
  std::wstring wpac = ToUTF16(pacURL);
  autoProxyOptions o{};
  o.AutoLogonIfChall = TRUE;
  autoProxyFlags flags = proxyFlags(pacURL, autoDetect);
  o.Flags = flags.Flags;
  o.AutoDetectFlags = flags.AutoDetectFlags;
  if ((flags.Flags & kAutoProxyConfigURL) != 0) o.AutoConfigURL = wpac.c_str();
  proxyInfo info{};
  // One lookup at a time in the process: lookups that run a PAC script at the same moment fail under
  // wine (ERROR_CAN_NOT_COMPLETE for some of them), which would send those hosts direct for the whole
  // pass; one at a time they do not fail. DetectProxy's lane (boundedLookup) serialises the calls,
  // and abandons one that runs past its limit, so that a script that never returns holds no one else.
  BOOL ok = w.getProxyForUrl(session, wurl.c_str(), &o, &info);
  // Wine's WinHTTP refuses discovery together with a PAC URL as an invalid parameter: ask with the
  // PAC URL alone, which is where Windows itself goes when discovery finds nothing.
  if (ok == FALSE && o.Flags == (kAutoProxyConfigURL | kAutoProxyAutoDetect) &&
      GetLastError() == ERROR_INVALID_PARAMETER) {
    o.Flags = kAutoProxyConfigURL;
    o.AutoDetectFlags = 0;
    info = proxyInfo{};
    ok = w.getProxyForUrl(session, wurl.c_str(), &o, &info);
  }
  const DWORD why = ok == FALSE ? GetLastError() : 0;
  w.closeHandle(session);
  if (ok == FALSE) return failedLookup(why);
  std::string proxy = take(w, info.Proxy);
  take(w, info.ProxyBypass);
  if (info.AccessType != kAccessTypeNamedProxy) return proxyAnswer();
  // WinHTTP names the proxy for this URL whatever its scheme.
  return parseProxyList(proxy, "https");
}

}  // namespace zozure
