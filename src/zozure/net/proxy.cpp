#include "zozure/net/proxy.h"

#include <map>
#include <memory>
#include <mutex>

#include "zozure/base/ascii.h"
#include "zozure/base/url.h"
#include "zozure/net/proxy_settings.h"

namespace zozure {
namespace {

// Shell-style matching of a whole name: '*' any run of characters but '/', '?' one character but
// '/', "[...]" a class ("[!...]" or "[^...]" negated, "a-z" ranges), '\' the next character taken
// literally. Returns none for a malformed pattern.
std::optional<bool> globMatch(std::string_view pat, std::string_view name);

// A class at pat[0] == '['. Sets `len` to the class's length in pat; none when malformed.
std::optional<bool> matchClass(std::string_view pat, char c, size_t& len) {
  size_t i = 1;
  bool negate = false;
  if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  for (;;) {
    if (i >= pat.size()) return std::nullopt;  // no closing bracket
    if (pat[i] == ']' && !first) break;
    first = false;
    auto one = [&](char& out) -> bool {
      if (i >= pat.size()) return false;
      if (pat[i] == '\\') {
        if (++i >= pat.size()) return false;
      }
      out = pat[i++];
      return true;
    };
    char lo = 0;
    if (!one(lo)) return std::nullopt;
    char hi = lo;
    if (i + 1 < pat.size() && pat[i] == '-' && pat[i + 1] != ']') {
      ++i;
      if (!one(hi)) return std::nullopt;
      if (hi < lo) return std::nullopt;
    }
    if (lo <= c && c <= hi) matched = true;
  }
  len = i + 1;
  return matched != negate;
}

// Checks that a pattern is well formed, so that a malformed one matches nothing whatever the name.
bool wellFormed(std::string_view pat) {
  for (size_t i = 0; i < pat.size();) {
    if (pat[i] == '\\') {
      if (i + 1 >= pat.size()) return false;
      i += 2;
    } else if (pat[i] == '[') {
      size_t len = 0;
      if (!matchClass(pat.substr(i), 'a', len)) return false;
      i += len;
    } else {
      ++i;
    }
  }
  return true;
}

bool globHere(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0;
  // Backtracking point of the last '*'.
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size() || p < pat.size()) {
    if (p < pat.size()) {
      char pc = pat[p];
      if (pc == '*') {
        starP = p++;
        starN = n;
        continue;
      }
      if (n < name.size()) {
        char c = name[n];
        if (pc == '?') {
          if (c != '/') {
            ++p;
            ++n;
            continue;
          }
        } else if (pc == '[') {
          size_t len = 0;
          auto m = matchClass(pat.substr(p), c, len);
          if (m && *m) {
            p += len;
            ++n;
            continue;
          }
        } else {
          char lit = pc;
          size_t step = 1;
          if (pc == '\\' && p + 1 < pat.size()) {
            lit = pat[p + 1];
            step = 2;
          }
          if (lit == c) {
            p += step;
            ++n;
            continue;
          }
        }
      }
    }
    // Mismatch: let the last '*' take one more character, never a '/'.
    if (starP != std::string_view::npos && starN < name.size() && name[starN] != '/') {
      p = starP + 1;
      n = ++starN;
      continue;
    }
    return false;
  }
  return true;
}

std::optional<bool> globMatch(std::string_view pat, std::string_view name) {
  if (!wellFormed(pat)) return std::nullopt;
  return globHere(pat, name);
}

// ws and wss travel like http and https.
std::string travelScheme(const std::string& scheme) {
  if (scheme == "wss") return "https";
  if (scheme == "ws") return "http";
  return scheme;
}

// The per-pass state of the settings chooser.
struct SettingsState {
  // Constant after construction.
  userProxySettings s;
  std::string mode;
  proxyLookup lookup;
  // State below is protected by mu.
  std::mutex mu;
  std::map<std::string, std::optional<std::string>> cache;
  bool silent = false;  // a lookup went unanswered: the script is not asked again in this pass
  std::string failed;   // why the first lookup that failed did; empty: none failed
};

// The host and port of one proxy URL or list entry value ("http://" understood when it names no
// scheme), with its scheme when one is written; "?" when the URL parser finds no host in it.
std::string shownProxyURL(std::string_view value) {
  auto url = proxyURL(value);
  if (!url) return "?";
  auto p = ParseURL(*url);
  if (!p) return "?";
  std::string host = p->Host;
  // An IPv6 zone ("fe80::1%eth0"), as RFC 6874 writes it. The parser takes anything up to the "]"
  // as the zone, an "@" included: one that is no interface's name is not shown.
  if (size_t zone = host.find('%'); zone != std::string::npos) {
    if (host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~", zone + 1) !=
        std::string::npos)
      return "?";
    host.insert(zone + 1, "25");
  }
  std::string out;
  if (value.find("://") != std::string_view::npos) out = p->Scheme + "://";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!p->Port.empty()) out += ":" + p->Port;
  return out;
}

// One entry of a settings-style list: its label, when it is one that the settings write, and the
// proxy it names. The reader takes everything before the first "=" as the label, so a label it
// would not use may hold part of a name or password: such an entry is not shown.
std::string shownListEntry(std::string_view entry) {
  size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return shownProxyURL(entry);
  std::string_view label = entry.substr(0, eq);
  for (std::string_view known : {"http", "https", "ftp", "socks"}) {
    if (AsciiEqualFold(label, known)) return std::string(label) + "=" + shownProxyURL(entry.substr(eq + 1));
  }
  return "?";
}

// The "user[:password]" of a URL as written: between "://" and the first "@" of the authority
// (where the URL parser ends them); empty when it has none.
std::string_view userInfo(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.find('@');
  return at == std::string_view::npos ? std::string_view() : authority.substr(0, at);
}

}  // namespace

std::string shownProxy(std::string_view text, ProxyText kind) {
  text = TrimAsciiSpace(text);
  if (kind == ProxyText::URL) return text.empty() ? std::string() : shownProxyURL(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("; ", i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) out += shownListEntry(text.substr(i, end - i));
    if (end < text.size()) out += text[end];
    i = end + 1;
  }
  return out;
}

std::string withoutProxyURL(std::string_view text, std::string_view proxyURL) {
  std::string out(text);
  if (proxyURL.empty()) return out;
  const std::string shown = shownProxy(proxyURL, ProxyText::URL);
  for (size_t at = out.find(proxyURL); at != std::string::npos; at = out.find(proxyURL, at + shown.size()))
    out.replace(at, proxyURL.size(), shown);
  // The credentials as written, wherever libcurl may have copied them on their own.
  std::string_view info = userInfo(proxyURL);
  if (info.empty()) return out;
  const std::string written = std::string(info) + "@";
  for (size_t at = out.find(written); at != std::string::npos; at = out.find(written, at))
    out.erase(at, written.size());
  return out;
}

Verdict describeProxy(std::string_view mode, std::string_view server) {
  // The row leaves the computer: the proxy's host and port, never a name or password given with it.
  if (mode == "pac") return Verdict{status::OK, "proxyPac", {{"server", shownProxy(server, ProxyText::URL)}}, ""};
  if (mode == "manual")
    return Verdict{status::OK, "proxyManual", {{"server", shownProxy(server, ProxyText::List)}}, ""};
  if (mode == "auto") return Verdict{status::OK, "proxyAuto", {}, ""};
  if (mode == "unreadable") return Verdict{status::OK, "proxyUnreadable", {}, ""};
  return Verdict{status::OK, "proxyNone", {}, ""};
}

Verdict describeProxy(const SystemProxy& proxy) {
  Verdict v = describeProxy(proxy.Info.Mode, proxy.Info.Server);
  if (proxy.Unanswered && proxy.Unanswered()) {
    v.Values["lookup"] = std::string("noAnswer");
  } else if (std::string failed = proxy.LookupFailure ? proxy.LookupFailure() : ""; !failed.empty()) {
    v.Values["lookup"] = failed;
  }
  if (!proxy.Info.Source.empty()) v.Values["source"] = proxy.Info.Source;
  return v;
}

std::optional<std::string> proxyURL(std::string_view entry) {
  std::string text(entry);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto p = ParseURL(text);
  if (!p || p->Host.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> parseProxyList(std::string_view list, std::string_view scheme) {
  list = TrimAsciiSpace(list);
  if (list.empty()) return std::nullopt;
  std::string fallback;
  size_t i = 0;
  while (i < list.size()) {
    size_t j = list.find_first_of("; ", i);
    if (j == std::string_view::npos) j = list.size();
    std::string_view entry = list.substr(i, j - i);
    i = j + 1;
    if (entry.empty()) continue;
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) {
      if (AsciiLower(entry.substr(0, eq)) == AsciiLower(scheme)) return proxyURL(entry.substr(eq + 1));
      continue;
    }
    fallback = std::string(entry);  // the last plain entry wins
  }
  if (!fallback.empty()) return proxyURL(fallback);
  return std::nullopt;
}

bool bypassed(std::string_view hostIn, std::string_view listIn) {
  std::string host = AsciiLower(hostIn);
  std::string list = AsciiLower(listIn);
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find_first_of(";, ", i);
    if (j == std::string::npos) j = list.size();
    std::string_view entry(list.data() + i, j - i);
    i = j + 1;
    if (entry.empty()) continue;
    if (entry == "<local>") {
      if (host.find('.') == std::string::npos) return true;
      continue;
    }
    auto m = globMatch(entry, host);
    if (m && *m) return true;
  }
  return false;
}

autoProxyFlags proxyFlags(std::string_view pacURL, bool autoDetect) {
  autoProxyFlags f;
  if (!pacURL.empty()) f.Flags |= 2;  // WINHTTP_AUTOPROXY_CONFIG_URL
  if (autoDetect) {
    f.Flags |= 1;            // WINHTTP_AUTOPROXY_AUTO_DETECT
    f.AutoDetectFlags = 3;   // WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A
  }
  return f;
}

std::string proxyMode(const userProxySettings& s) {
  if (s.Unreadable) return "unreadable";
  if (!s.AutoConfigURL.empty()) return "pac";
  if (s.AutoDetect) return "auto";
  if (!s.Proxy.empty()) return "manual";
  return "none";
}

ProxyFunc settingsChooser(const userProxySettings& s, const std::string& mode, proxyLookup lookup,
                          std::function<bool()>* silent, std::function<std::string()>* failed) {
  if (mode == "none" || mode == "unreadable") return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto st = std::make_shared<SettingsState>();
  st->s = s;
  st->mode = mode;
  st->lookup = std::move(lookup);
  if (silent != nullptr) {
    *silent = [st] {
      std::lock_guard lock(st->mu);
      return st->silent;
    };
  }
  if (failed != nullptr) {
    *failed = [st] {
      std::lock_guard lock(st->mu);
      return st->failed;
    };
  }
  return [st](std::string_view url) -> std::optional<std::string> {
    auto parts = ParseURL(url);
    if (!parts) return std::nullopt;
    std::string scheme = travelScheme(parts->Scheme);
    if (bypassed(parts->Host, st->s.ProxyBypass)) return std::nullopt;
    if (st->mode == "manual") return parseProxyList(st->s.Proxy, scheme);
    std::string key = scheme + "://" + parts->Host;
    bool ask = true;
    {
      std::lock_guard lock(st->mu);
      if (auto it = st->cache.find(key); it != st->cache.end()) return it->second;
      ask = !st->silent;
    }
    // The lookup may take seconds (a PAC script, discovery): the lock is not held meanwhile.
    proxyAnswer got;
    if (ask && st->lookup) got = st->lookup(url, st->s.AutoConfigURL, st->s.AutoDetect);
    std::optional<std::string> answer = got.Proxy;
    // No answer in time counts as a failed lookup.
    if (!answer && !st->s.Proxy.empty()) answer = parseProxyList(st->s.Proxy, scheme);
    std::lock_guard lock(st->mu);
    if (got.Silent) st->silent = true;
    if (st->failed.empty()) st->failed = got.Failed;
    st->cache[key] = answer;
    return answer;
  };
}

SystemProxy detectProxyFrom(const std::optional<userProxySettings>& settings, proxyLookup lookup) {
  if (!settings) return EnvironmentSystemProxy();
  return detectProxyFrom(settings, std::move(lookup), SystemProxy{});
}

SystemProxy detectProxyFrom(const std::optional<userProxySettings>& settings, proxyLookup lookup,
                            const SystemProxy& environment) {
  if (!settings) return environment;
  std::string mode = proxyMode(*settings);
  // The settings' own texts stay with the chooser; the info that travels to the report has only
  // what may be shown.
  std::string server;
  if (mode == "pac") server = shownProxy(settings->AutoConfigURL, ProxyText::URL);
  if (mode == "manual") server = shownProxy(settings->Proxy, ProxyText::List);
  SystemProxy sp{ProxyInfo{mode, server, settings->Source}, {}, {}};
  sp.For = settingsChooser(*settings, mode, std::move(lookup), &sp.Unanswered, &sp.LookupFailure);
  return sp;
}

SystemProxy DetectProxy(std::chrono::milliseconds lookupLimit) {
  return detectProxyFrom(readIEConfig(), boundedLookup(proxyForURL, lookupLimit));
}

}  // namespace zozure
