// The current user's proxy settings on Windows, as WinHTTP and the system's browser settings share
// them, set for one test: the record "DefaultConnectionSettings" under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections (wine reads the same
// value). Windows only (ie_proxy_windows.cpp). Every process of the user sees the change, so the
// tests that use it run one at a time (scripts/test-windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zozure::testing {

// The flags of the record, as the settings dialog writes them.
inline constexpr uint32_t kIEDirect = 1;         // PROXY_TYPE_DIRECT
inline constexpr uint32_t kIEProxy = 2;          // PROXY_TYPE_PROXY: the manual list is used
inline constexpr uint32_t kIEAutoConfigURL = 4;  // PROXY_TYPE_AUTO_PROXY_URL: the PAC URL is used
inline constexpr uint32_t kIEAutoDetect = 8;     // PROXY_TYPE_AUTO_DETECT: automatic discovery

struct IEProxySettings {
  uint32_t Flags = kIEDirect;
  std::string Proxy;          // the manual proxy list ("p:3128", "http=p1:80;https=p2:3128")
  std::string Bypass;         // the bypass list ("<local>;*.corp.lan")
  std::string AutoConfigURL;  // the PAC URL
};

// The record the settings dialog writes for s (version 0x46), with the change counter given.
std::vector<unsigned char> IEProxyRecord(const IEProxySettings& s, uint32_t counter);

// Sets the current user's settings for its lifetime and puts back what was there before (the
// earlier record, or no record at all, or no settings key). A failure to write is a test failure.
class ScopedIEProxy {
 public:
  explicit ScopedIEProxy(const IEProxySettings& s);
  // The record's bytes exactly as given (a damaged record, say).
  explicit ScopedIEProxy(const std::vector<unsigned char>& raw);
  ~ScopedIEProxy();
  ScopedIEProxy(const ScopedIEProxy&) = delete;
  ScopedIEProxy& operator=(const ScopedIEProxy&) = delete;

 private:
  void put(const std::optional<IEProxySettings>& s, const std::vector<unsigned char>& raw);

  bool set_ = false;
  bool createdKey_ = false;                             // the settings key was made for this record
  std::optional<std::vector<unsigned char>> previous_;  // none: there was no record
};

}  // namespace zozure::testing
