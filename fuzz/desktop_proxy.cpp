// A desktop's proxy settings as read from its files: the input as a kioslaverc (and as GNOME's
// hosts to ignore, one a line, and a host asked for), as resolv.conf, and as a PAC script's answer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/net/proxy.h"
#include "zozure/net/proxy_desktop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (size_t i = 0; i <= text.size();) {
    size_t nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(i, nl - i));
    i = nl + 1;
  }
  if (auto s = zozure::kdeProxySettings({text})) {
    (void)zozure::parseProxyList(s->Proxy, "https");
    (void)zozure::bypassed(lines.front(), s->ProxyBypass);
  }
  zozure::gnomeProxyValues v;
  v.Mode = "manual";
  v.IgnoreHosts = lines;
  v.HTTPHost = lines.front();
  v.HTTPPort = static_cast<int>(size);
  if (auto s = zozure::gnomeProxySettings(v)) (void)zozure::bypassed(lines.back(), s->ProxyBypass);
  (void)zozure::wpadURLs(zozure::searchDomains(text));
  (void)zozure::pacAnswerProxy(text);
  (void)zozure::proxyDesktop(text);
  return 0;
}
