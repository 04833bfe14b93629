#include "zozure/checks/check_setup.h"

#include <map>
#include <optional>

namespace zozure {

fetchOptions CheckSetup::opts(int64_t timeoutMs) const {
  fetchOptions o;
  o.TimeoutMs = timeoutMs;
  o.Proxy = Proxy.For;
  o.FastMs = Cfg ? Cfg->Probes.FastFailureMs : 0;
  o.SignIns = SignIns;
  return o;
}

namespace {

// The URL as its proxy is chosen: a WebSocket URL travels as its HTTP one.
std::string travelURL(std::string_view url) {
  if (url.starts_with("wss://")) return "https://" + std::string(url.substr(6));
  if (url.starts_with("ws://")) return "http://" + std::string(url.substr(5));
  return std::string(url);
}

}  // namespace

CheckSetup CheckSetup::choosingFirst(const std::vector<std::string>& urls) const {
  CheckSetup out = *this;
  if (!Proxy.For) return out;
  auto chosen = std::make_shared<std::map<std::string, std::optional<std::string>>>();
  for (const std::string& url : urls) {
    std::string key = travelURL(url);
    if (!chosen->contains(key)) (*chosen)[key] = Proxy.For(url);
  }
  out.Proxy.For = [chosen, ask = Proxy.For](std::string_view url) -> std::optional<std::string> {
    if (auto it = chosen->find(travelURL(url)); it != chosen->end()) return it->second;
    return ask(url);
  };
  return out;
}

DNSResolver& CheckSetup::resolver() const { return Resolver ? *Resolver : SystemResolver(); }

}  // namespace zozure
