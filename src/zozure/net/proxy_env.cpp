// The environment chooser: the conventional proxy variables, for systems whose proxy settings
// cannot be read, and for the report and ticket clients.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "zozure/base/ascii.h"
#include "zozure/base/ipaddr.h"
#include "zozure/base/url.h"
#include "zozure/net/proxy.h"
#include "zozure/net/proxy_settings.h"

namespace zozure {
namespace {

// An IP address in network byte order, 4 or 16 bytes; empty when text is no IP literal.
std::vector<unsigned char> ipBytes(const std::string& text) {
  auto ip = parseIP(text);
  if (!ip) return {};
  // An IPv4-mapped address compares as IPv4.
  if (auto v4 = AsIPv4(*ip)) return {v4->begin(), v4->end()};
  return {ip->Bytes.begin(), ip->Bytes.end()};
}

bool isLoopback(const std::string& host) {
  if (AsciiLower(host) == "localhost") return true;
  auto ip = ipBytes(host);
  if (ip.size() == 4) return ip[0] == 127;
  if (ip.size() == 16) {
    for (int i = 0; i < 15; ++i)
      if (ip[i] != 0) return false;
    return ip[15] == 1;
  }
  return false;
}

// One entry of an exception list.
struct NoProxyEntry {
  std::string domain;             // lower case, without a leading "." or "*."
  std::vector<unsigned char> ip;  // an address or a network
  int prefix = -1;                // CIDR prefix length; -1: the exact address
  std::string port;               // empty: any port
};

// The exception list in its conventional form: comma-separated (white space around entries
// ignored), "*" for every host, a domain (with or without a leading "." or "*.") matching itself
// and its sub-domains, IP literals and CIDR ranges, each with an optional ":port".
struct NoProxy {
  bool all = false;
  std::vector<NoProxyEntry> entries;

  static NoProxy parse(std::string_view list) {
    NoProxy np;
    size_t i = 0;
    while (i <= list.size()) {
      size_t j = list.find(',', i);
      if (j == std::string_view::npos) j = list.size();
      std::string e = AsciiLower(TrimAsciiSpace(list.substr(i, j - i)));
      i = j + 1;
      if (e.empty()) continue;
      if (e == "*") {
        np.all = true;
        continue;
      }
      NoProxyEntry entry;
      // CIDR: "10.0.0.0/8", "fd00::/8".
      if (auto slash = e.find('/'); slash != std::string::npos) {
        entry.ip = ipBytes(e.substr(0, slash));
        std::string bits = e.substr(slash + 1);
        if (entry.ip.empty() || bits.empty()) continue;
        // A prefix length beyond the address's bits (however many digits) makes no range.
        int prefix = 0;
        auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        if (ec != std::errc() || end != bits.data() + bits.size() || prefix < 0) continue;
        if (prefix > static_cast<int>(entry.ip.size() * 8)) continue;
        entry.prefix = prefix;
        np.entries.push_back(entry);
        continue;
      }
      std::string host = e;
      // A port: "host:80", "1.2.3.4:80", "[::1]:80"; a bare IPv6 address has no port.
      if (host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string::npos) continue;
        if (close + 2 < host.size() && host[close + 1] == ':') entry.port = host.substr(close + 2);
        host = host.substr(1, close - 1);
      } else if (std::count(host.begin(), host.end(), ':') == 1) {
        auto colon = host.find(':');
        entry.port = host.substr(colon + 1);
        host = host.substr(0, colon);
      }
      entry.ip = ipBytes(host);
      if (entry.ip.empty()) {
        if (host.starts_with("*.")) host = host.substr(2);
        while (!host.empty() && host.front() == '.') host.erase(0, 1);
        if (host.empty()) continue;
        entry.domain = host;
      }
      np.entries.push_back(entry);
    }
    return np;
  }

  bool exempt(const std::string& hostIn, const std::string& port) const {
    if (all) return true;
    std::string host = AsciiLower(hostIn);
    while (!host.empty() && host.back() == '.') host.pop_back();
    auto ip = ipBytes(host);
    for (const auto& e : entries) {
      if (!e.port.empty() && e.port != port) continue;
      if (!e.domain.empty()) {
        if (!ip.empty()) continue;
        if (host == e.domain) return true;
        if (host.size() > e.domain.size() && host.ends_with(e.domain) &&
            host[host.size() - e.domain.size() - 1] == '.')
          return true;
        continue;
      }
      if (ip.empty() || ip.size() != e.ip.size()) continue;
      int bits = e.prefix < 0 ? static_cast<int>(ip.size() * 8) : e.prefix;
      bool match = true;
      for (int b = 0; b < bits && match; ++b) {
        unsigned char mask = static_cast<unsigned char>(0x80 >> (b % 8));
        match = (ip[b / 8] & mask) == (e.ip[b / 8] & mask);
      }
      if (match) return true;
    }
    return false;
  }
};

struct EnvState {
  std::optional<std::string> http, https;  // proxy URLs; none when unset or unusable
  NoProxy noProxy;
};

std::optional<std::string> envProxy(const std::function<std::string(const char*)>& env, const char* upper,
                                    const char* lower) {
  std::string v = env(upper);
  if (v.empty()) v = env(lower);
  v = std::string(TrimAsciiSpace(v));
  if (v.empty()) return std::nullopt;
  return proxyURL(v);  // a value without a scheme names an http proxy; one that does not parse is ignored
}

std::shared_ptr<EnvState> readEnv(const std::function<std::string(const char*)>& env) {
  auto st = std::make_shared<EnvState>();
  st->https = envProxy(env, "HTTPS_PROXY", "https_proxy");
  st->http = envProxy(env, "HTTP_PROXY", "http_proxy");
  std::string np = env("NO_PROXY");
  if (np.empty()) np = env("no_proxy");
  st->noProxy = NoProxy::parse(np);
  return st;
}

// The mode the variables stand for: "manual" with the proxies used, or "none".
ProxyInfo envInfo(const EnvState& st) {
  std::string http = st.http ? shownProxy(*st.http, ProxyText::URL) : "";
  std::string https = st.https ? shownProxy(*st.https, ProxyText::URL) : "";
  if (http.empty() && https.empty()) return ProxyInfo{"none", ""};
  if (http == https) return ProxyInfo{"manual", https};
  std::string list;
  if (!http.empty()) list.append("http=").append(http);
  if (!https.empty()) {
    if (!list.empty()) list.push_back(';');
    list.append("https=").append(https);
  }
  return ProxyInfo{"manual", list};
}

ProxyFunc chooserOver(std::shared_ptr<EnvState> st) {
  return [st](std::string_view url) -> std::optional<std::string> {
    auto parts = ParseURL(url);
    if (!parts) return std::nullopt;
    std::string scheme = parts->Scheme == "wss" ? "https" : parts->Scheme == "ws" ? "http" : parts->Scheme;
    const std::optional<std::string>* proxy = nullptr;
    if (scheme == "https") proxy = &st->https;
    else if (scheme == "http") proxy = &st->http;
    if (proxy == nullptr || !*proxy) return std::nullopt;
    if (isLoopback(parts->Host)) return std::nullopt;
    std::string port = parts->Port.empty() ? (scheme == "https" ? "443" : "80") : parts->Port;
    if (st->noProxy.exempt(parts->Host, port)) return std::nullopt;
    return *proxy;
  };
}

}  // namespace

ProxyFunc environmentChooser(const std::function<std::string(const char*)>& env) { return chooserOver(readEnv(env)); }

SystemProxy environmentProxyFrom(const std::function<std::string(const char*)>& env) {
  auto st = readEnv(env);
  return SystemProxy{envInfo(*st), chooserOver(st)};
}

SystemProxy EnvironmentSystemProxy() {
  // The variables are read once, at the first use in the process.
  static const SystemProxy proxy = environmentProxyFrom([](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
  });
  return proxy;
}

ProxyFunc EnvironmentProxy() { return EnvironmentSystemProxy().For; }

}  // namespace zozure
