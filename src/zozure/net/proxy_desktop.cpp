#include "zozure/net/proxy_desktop.h"

#include <charconv>
#include <map>

#include "zozure/base/ascii.h"
#include "zozure/base/ipaddr.h"

namespace zozure {
namespace {

// Splits text at any of seps, trimming white space and dropping empty parts.
std::vector<std::string> splitList(std::string_view text, std::string_view seps) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find_first_of(seps, i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view part = TrimAsciiSpace(text.substr(i, j - i));
    if (!part.empty()) out.emplace_back(part);
    i = j + 1;
  }
  return out;
}

// "host:port" for a proxy host and port, IPv6 literals in brackets.
std::string hostPort(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
  return port > 0 ? h + ":" + std::to_string(port) : h;
}

// A KDE proxy value as a list entry: "http://host:port", or "http://host port" with the port
// after a space (as KDE's settings write it).
std::string kdeProxyEntry(std::string_view value) {
  value = TrimAsciiSpace(value);
  size_t space = value.find_last_of(" \t");
  if (space == std::string_view::npos) return std::string(value);
  std::string out(TrimAsciiSpace(value.substr(0, space)));
  std::string_view port = TrimAsciiSpace(value.substr(space + 1));
  return port.empty() || port == "0" ? out : out + ":" + std::string(port);
}

// The [Proxy Settings] keys of the kioslaverc texts, later files winning. A key's "[$e]" or
// "[$i]" marks are taken off; a localised key ("key[fr]") is not the key.
std::map<std::string, std::string> kdeProxyGroup(const std::vector<std::string>& files) {
  std::map<std::string, std::string> keys;
  for (const std::string& text : files) {
    bool inGroup = false;
    for (const std::string& rawLine : splitList(text, "\n")) {
      std::string_view line = TrimAsciiSpace(rawLine);
      if (line.empty() || line.front() == '#') continue;
      if (line.front() == '[') {
        inGroup = line.starts_with("[Proxy Settings]");
        continue;
      }
      if (!inGroup) continue;
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string key(TrimAsciiSpace(line.substr(0, eq)));
      if (size_t mark = key.find("[$"); mark != std::string::npos) key.erase(mark);
      if (key.find('[') != std::string::npos) continue;
      keys[key] = std::string(TrimAsciiSpace(line.substr(eq + 1)));
    }
  }
  return keys;
}

}  // namespace

std::string proxyDesktop(std::string_view currentDesktop) {
  for (const std::string& entry : splitList(currentDesktop, ":")) {
    std::string d = AsciiLower(entry);
    if (d == "kde") return "kde";
    if (d == "gnome" || d == "gnome-classic" || d == "gnome-flashback" || d == "unity" || d == "budgie" ||
        d == "pantheon" || d == "x-cinnamon" || d == "cinnamon" || d == "xfce")
      return "gnome";
  }
  return "";
}

std::string desktopBypassList(const std::vector<std::string>& hosts) {
  std::vector<std::string> entries;
  for (const std::string& raw : hosts) {
    std::string h = AsciiLower(TrimAsciiSpace(raw));
    if (h.empty()) continue;
    if (size_t slash = h.find('/'); slash != std::string::npos) {
      // An IPv4 range on whole octets becomes a pattern of its leading octets.
      auto ip = parseIP(h.substr(0, slash));
      auto v4 = ip ? AsIPv4(*ip) : std::nullopt;
      int bits = -1;
      std::string_view b(h.data() + slash + 1, h.size() - slash - 1);
      auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
      if (!v4 || ec != std::errc() || end != b.data() + b.size() || bits % 8 != 0 || bits < 0 || bits > 32) continue;
      std::string pattern;
      for (int i = 0; i < bits / 8; ++i) pattern += std::to_string((*v4)[i]) + ".";
      entries.push_back(bits == 32 ? pattern.substr(0, pattern.size() - 1) : pattern + "*");
      continue;
    }
    if (parseIP(h)) {
      entries.push_back(h);
      continue;
    }
    if (h.starts_with("*.")) h.erase(0, 2);
    while (!h.empty() && h.front() == '.') h.erase(0, 1);
    if (h.empty()) continue;
    entries.push_back(h);
    entries.push_back("*." + h);
  }
  std::string list;
  for (const std::string& e : entries) list += (list.empty() ? "" : ";") + e;
  return list;
}

std::optional<userProxySettings> gnomeProxySettings(const gnomeProxyValues& v) {
  userProxySettings s;
  s.Source = "gnome";
  s.ProxyBypass = desktopBypassList(v.IgnoreHosts);
  if (v.Mode == "auto") {
    s.AutoConfigURL = std::string(TrimAsciiSpace(v.AutoconfigURL));
    s.AutoDetect = s.AutoConfigURL.empty();
    return s;
  }
  if (v.Mode != "manual") return std::nullopt;
  std::string http = v.HTTPHost.empty() ? "" : hostPort(v.HTTPHost, v.HTTPPort);
  std::string https = v.HTTPSHost.empty() ? http : hostPort(v.HTTPSHost, v.HTTPSPort);
  if (http.empty() && https.empty()) return std::nullopt;
  if (!http.empty()) s.Proxy = "http=" + http;
  if (!https.empty()) s.Proxy += (s.Proxy.empty() ? "https=" : ";https=") + https;
  return s;
}

std::optional<userProxySettings> kdeProxySettings(const std::vector<std::string>& files) {
  auto keys = kdeProxyGroup(files);
  auto key = [&](const char* name) {
    auto it = keys.find(name);
    return it == keys.end() ? std::string() : it->second;
  };
  userProxySettings s;
  s.Source = "kde";
  // With ReversedException the list names the only hosts that use the proxy, which a bypass list
  // cannot say: the proxy then serves every host.
  if (AsciiLower(key("ReversedException")) != "true")
    s.ProxyBypass = desktopBypassList(splitList(key("NoProxyFor"), ","));
  std::string type = key("ProxyType");
  if (type == "2") {
    s.AutoConfigURL = key("Proxy Config Script");
    if (s.AutoConfigURL.empty()) return std::nullopt;
    return s;
  }
  if (type == "3") {
    s.AutoDetect = true;
    return s;
  }
  if (type != "1") return std::nullopt;
  std::string http = kdeProxyEntry(key("httpProxy"));
  std::string https = kdeProxyEntry(key("httpsProxy"));
  if (!http.empty()) s.Proxy = "http=" + http;
  if (!https.empty()) s.Proxy += (s.Proxy.empty() ? "https=" : ";https=") + https;
  if (s.Proxy.empty()) return std::nullopt;
  return s;
}

std::vector<std::string> searchDomains(std::string_view resolvConf) {
  std::vector<std::string> search, domain;
  for (const std::string& line : splitList(resolvConf, "\n")) {
    std::vector<std::string> words = splitList(line, " \t");
    if (words.empty()) continue;
    if (words[0] == "search") search.assign(words.begin() + 1, words.end());
    if (words[0] == "domain" && words.size() > 1) domain = {words[1]};
  }
  return search.empty() ? domain : search;
}

std::vector<std::string> wpadURLs(const std::vector<std::string>& domains) {
  std::vector<std::string> urls;
  auto add = [&](const std::string& u) {
    for (const std::string& have : urls)
      if (have == u) return;
    urls.push_back(u);
  };
  for (const std::string& raw : domains) {
    std::string d = AsciiLower(raw);
    while (!d.empty() && d.back() == '.') d.pop_back();
    for (;;) {
      if (d.find('.') == std::string::npos) break;  // never "wpad.lan": one label names no one's network
      add("http://wpad." + d + "/wpad.dat");
      d.erase(0, d.find('.') + 1);
    }
  }
  add("http://wpad/wpad.dat");
  return urls;
}

std::optional<std::string> pacAnswerProxy(std::string_view answer) {
  std::vector<std::string> entries = splitList(answer, ";");
  if (entries.empty()) return std::nullopt;
  std::vector<std::string> words = splitList(entries.front(), " \t");
  if (words.size() != 2) return std::nullopt;
  std::string kind = AsciiLower(words[0]);
  std::string scheme;
  if (kind == "proxy" || kind == "http")
    scheme = "http://";
  else if (kind == "https")
    scheme = "https://";
  else if (kind == "socks" || kind == "socks5")
    scheme = "socks5://";
  else if (kind == "socks4")
    scheme = "socks4://";
  else
    return std::nullopt;
  return proxyURL(scheme + words[1]);
}

}  // namespace zozure
