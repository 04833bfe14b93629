// Internals of proxy detection: the current user's proxy settings as the platform stores them, the
// platform's per-URL proxy lookup, and the choosers built over them. The platform files
// (proxy_windows.cpp, proxy_linux.cpp) define readIEConfig and proxyForURL; everything else is
// platform-free and tested with a fake lookup.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zozure/base/helper_pool.h"
#include "zozure/net/proxy.h"

namespace zozure {

// The four fields of the user's proxy settings, copied out of the platform's record, and where
// they came from.
struct userProxySettings {
  bool AutoDetect = false;    // automatic discovery is on
  std::string AutoConfigURL;  // the PAC URL
  std::string Proxy;          // the manual proxy list, exactly as stored
  std::string ProxyBypass;    // the bypass list
  bool Unreadable = false;    // the record is there but does not hold together: nothing of it is used
  std::string Source = {};    // whose settings: "gnome" or "kde" (a Linux desktop's), empty on Windows
};

// Reads the settings; none when they cannot be read (no WinHTTP, or the call failed; on Linux, no
// desktop setting, proxy_desktop.h); Unreadable when the record is damaged
// (ReadConnectionSettings), which is then never handed to WinHTTP.
std::optional<userProxySettings> readIEConfig();

// The WinHTTP automatic-proxy flags for a lookup: CONFIG_URL (2) with a PAC URL, AUTO_DETECT (1)
// with discovery (then the detect flags DHCP | DNS_A, 3); both can be set.
struct autoProxyFlags {
  uint32_t Flags = 0;
  uint32_t AutoDetectFlags = 0;
};
autoProxyFlags proxyFlags(std::string_view pacURL, bool autoDetect);

// What one lookup gave: a proxy URL, or none (direct, or the lookup failed). Silent: the lookup did
// not answer within its time limit (a PAC script that never returns, a PAC server or a discovery
// that never answers); Proxy is then none. Failed: how the script failed, as SystemProxy's
// LookupFailure says it ("downloadFailed", "scriptFailed"); empty when it did not.
struct proxyAnswer {
  proxyAnswer(std::optional<std::string> proxy = std::nullopt, bool silent = false)  // NOLINT: implicit
      : Proxy(std::move(proxy)), Silent(silent) {}
  static proxyAnswer Failure(std::string how) {
    proxyAnswer a;
    a.Failed = std::move(how);
    return a;
  }
  std::optional<std::string> Proxy;
  bool Silent = false;
  std::string Failed;
};

using proxyLookup = std::function<proxyAnswer(std::string_view url, std::string_view pacURL, bool autoDetect)>;

// Asks the platform which proxy serves url under a PAC URL and/or automatic discovery: a proxy
// URL, or none (direct, or the lookup failed, then with Failed saying how when the script failed).
// It has no time limit of its own and may never return (under wine a PAC script runs inside the
// call): DetectProxy calls it through boundedLookup.
proxyAnswer proxyForURL(std::string_view url, std::string_view pacURL, bool autoDetect);

// Runs lookups one call at a time on helper threads (concurrent calls into the platform's PAC engine
// fail under wine), each under a limit of its own counted from the call: past it the caller gets a
// silent answer at once and the call is abandoned on its thread. A caller waits for the lane itself,
// so only running calls hold threads; an abandoned call no longer holds the lane, and later calls go
// on beside it. A call that waited its whole limit for the lane (or for a thread) is silent without
// having run. Thread-safe.
class proxyLane {
 public:
  // threads: how many helper threads the lane may hold. A call stuck for good keeps one; when all
  // are stuck, later calls wait for a thread until their limit passes.
  explicit proxyLane(std::size_t threads);
  // Waits for the calls that are still running (a test's lane: its stuck lookups must be released).
  ~proxyLane() = default;
  proxyLane(const proxyLane&) = delete;
  proxyLane& operator=(const proxyLane&) = delete;

  // Calls of one group (one pass's chooser) after one of them went silent are silent at once,
  // without running, also those that wait for the lane then: a script that did not answer is not
  // run again by them, so that a pass leaves one stuck call at most.
  struct group {
    bool silent = false;  // protected by the lane's mu_
  };
  proxyAnswer ask(const proxyLookup& lookup, std::string url, std::string pac, bool autoDetect,
                  std::chrono::milliseconds limit, const std::shared_ptr<group>& g);

 private:
  // State below is protected by mu_.
  std::mutex mu_;
  std::condition_variable changed_;  // the lane came free, or a group went silent
  bool busy_ = false;                // a call holds the lane (its caller still waits for it)
  HelperPool pool_;
};

// The program's lane: created on first use, never destroyed (abandoned calls may still run on its
// threads when the program ends).
proxyLane& ProxyLane();

// lookup through `lane`, each call under limit, its calls one group.
proxyLookup boundedLookup(proxyLookup lookup, std::chrono::milliseconds limit, proxyLane& lane = ProxyLane());

// Detection from settings already read (none: not read) and a lookup: the mode, the server text
// and the chooser; settings not read give `environment` (the process's EnvironmentSystemProxy when
// not given). DetectProxy is detectProxyFrom(readIEConfig(), proxyForURL).
SystemProxy detectProxyFrom(const std::optional<userProxySettings>& settings, proxyLookup lookup);
SystemProxy detectProxyFrom(const std::optional<userProxySettings>& settings, proxyLookup lookup,
                            const SystemProxy& environment);

// The mode for settings: "unreadable", "pac", "auto", "manual" or "none", first that holds.
std::string proxyMode(const userProxySettings& s);

// The settings chooser over s in `mode`, with an empty per-pass cache. Safe for concurrent use;
// the cache's lock is never held during a lookup. Once a lookup of the chooser has been silent, the
// script is not asked again for the rest of the pass: later hosts go on as for a failed lookup.
// `silent`, when given, is set when that happened; `failed`, when given, says how the first lookup
// that failed did (proxyAnswer::Failed).
ProxyFunc settingsChooser(const userProxySettings& s, const std::string& mode, proxyLookup lookup,
                          std::function<bool()>* silent = nullptr, std::function<std::string()>* failed = nullptr);

// The environment chooser over variables read now through env (name -> value, empty when unset).
ProxyFunc environmentChooser(const std::function<std::string(const char*)>& env);
// The chooser over variables read now through env, with the mode and server text it stands for.
SystemProxy environmentProxyFrom(const std::function<std::string(const char*)>& env);

}  // namespace zozure
