// System proxy detection: the reported proxy mode for the row "proxy" and the per-request proxy
// chooser that every measurement of a pass uses.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zozure/base/result.h"

namespace zozure {

// The reported mode: "none", "pac", "auto", "manual", or "unreadable" (the settings are there but
// could not be read; requests go direct); Server is the PAC URL ("pac") or the manual list
// ("manual") as shownProxy shows it, otherwise empty. Source names the Linux desktop whose
// settings these are ("gnome", "kde"); empty for Windows' settings and the proxy variables.
struct ProxyInfo {
  std::string Mode;
  std::string Server;
  std::string Source = {};
};

// Chooses the proxy for one request, given its full URL: a proxy URL ("http://p:3128"), or none
// for a direct connection. Must be safe to call from many tasks at once. An empty function means
// every request goes direct.
using ProxyFunc = std::function<std::optional<std::string>(std::string_view url)>;

struct SystemProxy {
  ProxyInfo Info;
  ProxyFunc For;
  // Whether a lookup of this chooser went unanswered within its time limit (the PAC script, its
  // download or automatic discovery); empty: never. Safe to call at any time, from any task.
  std::function<bool()> Unanswered = {};
  // Why a lookup of this chooser failed, once one did: "downloadFailed" (the PAC script could not be
  // fetched: its server did not answer it, answered an error or redirected too often) or
  // "scriptFailed" (the script does not run, or gives no answer: a syntax error, a throw); empty:
  // none failed (a discovery that finds no script is no failure). Safe from any task.
  std::function<std::string()> LookupFailure = {};
};

// Reads the current user's proxy settings and builds the chooser for one pass, each of its lookups
// under lookupLimit (the catalogue's probes.timeoutsMs.proxyLookup; zero or less gives a lookup no
// time at all, so it goes unanswered). Never fails.
SystemProxy DetectProxy(std::chrono::milliseconds lookupLimit);

// The environment chooser: HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy and NO_PROXY/no_proxy,
// read once per process; loopback always direct. Also the proxy of the report and ticket clients.
ProxyFunc EnvironmentProxy();
// The same variables as a SystemProxy (read once per process, with EnvironmentProxy): the chooser
// and the mode it stands for — "manual" with the proxies it uses as shownProxy shows them
// ("http://p:3128", or "http=http://p1:8080;https=http://p2:3128" when they differ), or "none".
SystemProxy EnvironmentSystemProxy();

// The verdict of the row "proxy": always "ok", key "proxyNone"/"proxyAuto"/"proxyPac"/"proxyManual"/
// "proxyUnreadable"; the server text as shownProxy shows it (a URL for "pac", a list for "manual").
Verdict describeProxy(std::string_view mode, std::string_view server);

// What a proxy text is: a settings-style list ("http=p1:8080;https=p2:3128", a manual setting or
// the environment's proxies) or one URL (a PAC URL, one proxy URL).
enum class ProxyText { List, URL };
// A proxy text as the program shows, reports and stores it: every proxy it names as its scheme
// (when one is written), host and port only, never a name, a password, a path or a query written
// with it. A list is split into entries as parseProxyList splits it (at ";" and " ", after trimming
// white space; the separators are kept), a URL is taken whole, whatever it holds: only the URL
// parser says where the credentials end. An entry keeps its "http=", "https=", "ftp=" or "socks="
// label; an entry or URL that names no host the parser accepts, or has another label, is shown
// as "?". Showing a shown text again gives the same text.
std::string shownProxy(std::string_view text, ProxyText kind);
// An error text of a transfer through proxyURL with every copy of that URL in it shown as
// shownProxy shows it, and every "user:password@" of it taken out (libcurl writes the proxy's URL
// as it was given into some of its messages).
std::string withoutProxyURL(std::string_view text, std::string_view proxyURL);

// The same for a pass's proxy as it stands now: when one of its lookups went unanswered, the values
// also hold "lookup": "noAnswer" (the script, its download or discovery did not answer in time);
// otherwise, when one failed, "lookup" is its LookupFailure ("downloadFailed", "scriptFailed");
// settings of a Linux desktop add "source": "gnome" or "kde".
Verdict describeProxy(const SystemProxy& proxy);

// Picks the proxy for `scheme` from a settings-style proxy list ("http=p1:8080;https=p2:3128", "p:80").
std::optional<std::string> parseProxyList(std::string_view list, std::string_view scheme);
// One list entry as a proxy URL ("http://" put in front when it names no scheme), or none.
std::optional<std::string> proxyURL(std::string_view entry);
// Whether host is exempt from the proxy under a settings-style bypass list ("<local>;*.corp.lan").
bool bypassed(std::string_view host, std::string_view list);

}  // namespace zozure
