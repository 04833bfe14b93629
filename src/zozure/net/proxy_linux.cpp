// The user's proxy settings on Linux are the desktop's: GNOME's org.gnome.system.proxy through
// GSettings (GIO, loaded by name only when the desktop in use is GNOME's kind, so that no other run
// loads it), or KDE's kioslaverc. Without a desktop setting (another desktop, none, or a setting
// of "no proxy" or "use the variables") they count as not read and detection falls back to the
// proxy variables. Lookups fetch the PAC script (or the WPAD script of automatic discovery) once
// per pass and run it (pac_script.h).
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "zozure/base/url.h"
#include "zozure/net/curl_init.h"
#include "zozure/net/pac_script.h"
#include "zozure/net/proxy_desktop.h"
#include "zozure/net/proxy_settings.h"
#include "zozure/net/user_agent.h"

namespace zozure {
namespace {

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The part of GIO that reads a schema's keys (opaque pointers: no GLib header needed).
struct GIO {
  using SourceDefaultFn = void* (*)();
  using SourceLookupFn = void* (*)(void*, const char*, int);
  using SchemaUnrefFn = void (*)(void*);
  using NewFn = void* (*)(const char*);
  using GetChildFn = void* (*)(void*, const char*);
  using GetStringFn = char* (*)(void*, const char*);
  using GetIntFn = int (*)(void*, const char*);
  using GetStrvFn = char** (*)(void*, const char*);
  using FreeFn = void (*)(void*);
  using StrfreevFn = void (*)(char**);
  using UnrefFn = void (*)(void*);
  SourceDefaultFn sourceDefault = nullptr;
  SourceLookupFn sourceLookup = nullptr;
  SchemaUnrefFn schemaUnref = nullptr;
  NewFn settingsNew = nullptr;
  GetChildFn getChild = nullptr;
  GetStringFn getString = nullptr;
  GetIntFn getInt = nullptr;
  GetStrvFn getStrv = nullptr;
  FreeFn free = nullptr;
  StrfreevFn strfreev = nullptr;
  UnrefFn objectUnref = nullptr;
  bool ok() const {
    return sourceDefault && sourceLookup && schemaUnref && settingsNew && getChild && getString && getInt && getStrv &&
           free && strfreev && objectUnref;
  }
};

template <typename F>
void bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
}

// Loaded once and kept: GIO cannot be unloaded.
const GIO& gio() {
  static GIO g;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    bind(lib, "g_settings_schema_source_get_default", g.sourceDefault);
    bind(lib, "g_settings_schema_source_lookup", g.sourceLookup);
    bind(lib, "g_settings_schema_unref", g.schemaUnref);
    bind(lib, "g_settings_new", g.settingsNew);
    bind(lib, "g_settings_get_child", g.getChild);
    bind(lib, "g_settings_get_string", g.getString);
    bind(lib, "g_settings_get_int", g.getInt);
    bind(lib, "g_settings_get_strv", g.getStrv);
    bind(lib, "g_free", g.free);
    bind(lib, "g_strfreev", g.strfreev);
    bind(lib, "g_object_unref", g.objectUnref);
  });
  return g;
}

// GNOME's values; none when GIO or the schema is not installed.
std::optional<gnomeProxyValues> readGnomeValues() {
  const GIO& g = gio();
  if (!g.ok()) return std::nullopt;
  void* source = g.sourceDefault();
  if (source == nullptr) return std::nullopt;
  // g_settings_new aborts the program for a schema that is not installed: look it up first.
  void* schema = g.sourceLookup(source, "org.gnome.system.proxy", 1);
  if (schema == nullptr) return std::nullopt;
  g.schemaUnref(schema);
  auto text = [&](void* settings, const char* key) {
    char* v = g.getString(settings, key);
    std::string out = v != nullptr ? v : "";
    g.free(v);
    return out;
  };
  gnomeProxyValues v;
  void* proxy = g.settingsNew("org.gnome.system.proxy");
  v.Mode = text(proxy, "mode");
  v.AutoconfigURL = text(proxy, "autoconfig-url");
  if (char** hosts = g.getStrv(proxy, "ignore-hosts"); hosts != nullptr) {
    for (char** h = hosts; *h != nullptr; ++h) v.IgnoreHosts.emplace_back(*h);
    g.strfreev(hosts);
  }
  for (const char* scheme : {"http", "https"}) {
    void* child = g.getChild(proxy, scheme);
    if (child == nullptr) continue;
    std::string host = text(child, "host");
    int port = g.getInt(child, "port");
    g.objectUnref(child);
    if (std::string_view(scheme) == "http") {
      v.HTTPHost = host;
      v.HTTPPort = port;
    } else {
      v.HTTPSHost = host;
      v.HTTPSPort = port;
    }
  }
  g.objectUnref(proxy);
  return v;
}

// The kioslaverc texts, the system's (XDG_CONFIG_DIRS, the first folder most important) first and
// the user's (XDG_CONFIG_HOME, else ~/.config) last.
std::vector<std::string> kdeFiles() {
  std::string dirs = envText("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  std::vector<std::string> system;
  for (size_t i = 0; i <= dirs.size();) {
    size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    if (j > i) system.push_back(dirs.substr(i, j - i));
    i = j + 1;
  }
  std::vector<std::string> files;
  for (auto it = system.rbegin(); it != system.rend(); ++it) files.push_back(fileText(*it + "/kioslaverc"));
  std::string home = envText("XDG_CONFIG_HOME");
  if (home.empty() && !envText("HOME").empty()) home = envText("HOME") + "/.config";
  if (!home.empty()) files.push_back(fileText(home + "/kioslaverc"));
  return files;
}

// The scripts fetched in this pass, by URL (none: could not be fetched), and the discovered one.
struct PassScripts {
  // State below is protected by mu.
  std::mutex mu;
  std::map<std::string, std::optional<std::string>> byURL;
  std::optional<std::optional<std::string>> discovered;
};

PassScripts& passScripts() {
  static PassScripts* s = new PassScripts;  // abandoned lookups may use it while the program ends
  return *s;
}

size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Fetches a script, direct (a proxy's script is never asked of a proxy); none unless it came
// whole with 200 (or from a file). Bounded so that a silent server frees its helper thread.
std::optional<std::string> download(const std::string& url) {
  InitHTTPClient();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return std::nullopt;
  std::string body;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE, 1L << 20);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, std::string(UserAgent).c_str());
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(c.get()) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 && !url.starts_with("file:")) return std::nullopt;
  return body;
}

std::optional<std::string> scriptAt(const std::string& url) {
  PassScripts& s = passScripts();
  {
    std::lock_guard lock(s.mu);
    if (auto it = s.byURL.find(url); it != s.byURL.end()) return it->second;
  }
  std::optional<std::string> got = download(url);
  std::lock_guard lock(s.mu);
  s.byURL[url] = got;
  return got;
}

// Automatic discovery: the first WPAD script that the search domains' candidates give.
std::optional<std::string> discoveredScript() {
  PassScripts& s = passScripts();
  {
    std::lock_guard lock(s.mu);
    if (s.discovered) return *s.discovered;
  }
  std::optional<std::string> got;
  for (const std::string& url : wpadURLs(searchDomains(fileText("/etc/resolv.conf")))) {
    got = download(url);
    if (got) break;
  }
  std::lock_guard lock(s.mu);
  s.discovered = got;
  return got;
}

}  // namespace

std::optional<userProxySettings> readIEConfig() {
  {
    // A new pass: its scripts are fetched anew.
    PassScripts& s = passScripts();
    std::lock_guard lock(s.mu);
    s.byURL.clear();
    s.discovered.reset();
  }
  std::string desktop = proxyDesktop(envText("XDG_CURRENT_DESKTOP"));
  if (desktop == "kde") return kdeProxySettings(kdeFiles());
  if (desktop != "gnome") return std::nullopt;
  auto values = readGnomeValues();
  if (!values) return std::nullopt;
  return gnomeProxySettings(*values);
}

proxyAnswer proxyForURL(std::string_view url, std::string_view pacURL, bool autoDetect) {
  std::optional<std::string> script;
  if (!pacURL.empty()) {
    script = scriptAt(std::string(pacURL));
    // A PAC URL that gives no script is a failed download, as WinHTTP reports it; discovery that
    // finds no script is only direct.
    if (!script && !autoDetect) return proxyAnswer::Failure("downloadFailed");
  }
  if (!script && autoDetect) script = discoveredScript();
  if (!script) return pacURL.empty() ? proxyAnswer() : proxyAnswer::Failure("downloadFailed");
  auto parts = ParseURL(url);
  if (!parts) return proxyAnswer();
  auto answer = RunPACScript(*script, url, parts->Host);
  if (!answer) return proxyAnswer::Failure("scriptFailed");
  return proxyAnswer(pacAnswerProxy(*answer));
}

}  // namespace zozure
