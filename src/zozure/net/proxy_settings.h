// Internals of proxy detection: the current user's proxy settings as the platform stores them, the
// platform's per-URL proxy lookup, and the choosers built over them. The platform files
// (proxy_windows.cpp, proxy_linux.cpp) define readIEConfig and proxyForURL; everything else is
// platform-free and tested with a fake lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zozure/net/proxy.h"

namespace zozure {

// The four fields of the user's proxy settings, copied out of the platform's record.
struct userProxySettings {
  bool AutoDetect = false;    // automatic discovery is on
  std::string AutoConfigURL;  // the PAC URL
  std::string Proxy;          // the manual proxy list, exactly as stored
  std::string ProxyBypass;    // the bypass list
};

// Reads the settings; none when they cannot be read (no WinHTTP, or the call failed).
std::optional<userProxySettings> readIEConfig();

// Asks the platform which proxy serves url under a PAC URL and/or automatic discovery: a proxy
// URL, or none (direct, or the lookup failed).
std::optional<std::string> proxyForURL(std::string_view url, std::string_view pacURL, bool autoDetect);

// The WinHTTP automatic-proxy flags for a lookup: CONFIG_URL (2) with a PAC URL, AUTO_DETECT (1)
// with discovery (then the detect flags DHCP | DNS_A, 3); both can be set.
struct autoProxyFlags {
  uint32_t Flags = 0;
  uint32_t AutoDetectFlags = 0;
};
autoProxyFlags proxyFlags(std::string_view pacURL, bool autoDetect);

using proxyLookup = std::function<std::optional<std::string>(std::string_view url, std::string_view pacURL, bool autoDetect)>;

// Detection from settings already read (none: not read) and a lookup: the mode, the server text
// and the chooser; settings not read give `environment` (the process's EnvironmentSystemProxy when
// not given). DetectProxy is detectProxyFrom(readIEConfig(), proxyForURL).
SystemProxy detectProxyFrom(const std::optional<userProxySettings>& settings, proxyLookup lookup);
SystemProxy detectProxyFrom(const std::optional<userProxySettings>& settings, proxyLookup lookup,
                            const SystemProxy& environment);

// The mode for settings: "pac", "auto", "manual" or "none", first that holds.
std::string proxyMode(const userProxySettings& s);

// The settings chooser over s in `mode`, with an empty per-pass cache. Safe for concurrent use;
// the cache's lock is never held during a lookup.
ProxyFunc settingsChooser(const userProxySettings& s, const std::string& mode, proxyLookup lookup);

// The environment chooser over variables read now through env (name -> value, empty when unset).
ProxyFunc environmentChooser(const std::function<std::string(const char*)>& env);
// The chooser over variables read now through env, with the mode and server text it stands for.
SystemProxy environmentProxyFrom(const std::function<std::string(const char*)>& env);

}  // namespace zozure
