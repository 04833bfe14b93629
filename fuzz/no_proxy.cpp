// The environment chooser: the first line is NO_PROXY, the second HTTPS_PROXY, the third the URL asked for.
#include <cstdint>
#include <string>
#include <string_view>

#include "zozure/net/proxy.h"
#include "zozure/net/proxy_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t nl = in.find('\n');
    // With no newline left, nl is npos and substr takes the whole rest, so "a\nb" gives "a", "b"
    // and an empty third part.
    parts[i] = std::string(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  auto env = [&](const char* name) -> std::string {
    std::string n = name;
    if (n == "NO_PROXY") return parts[0];
    if (n == "HTTPS_PROXY" || n == "HTTP_PROXY") return parts[1];
    return "";
  };
  auto chooser = zozure::environmentChooser(env);
  (void)chooser(parts[2]);
  (void)chooser("https://" + parts[2] + "/");
  (void)zozure::parseProxyList(parts[1], "https");
  (void)zozure::bypassed(parts[2], parts[0]);
  (void)zozure::proxyURL(parts[1]);
  return 0;
}
