// Linux has no per-user WinHTTP settings: they count as not read, so detection falls back to the
// environment chooser with the mode "none".
#include "zozure/net/proxy_settings.h"

namespace zozure {

std::optional<userProxySettings> readIEConfig() { return std::nullopt; }

proxyAnswer proxyForURL(std::string_view, std::string_view, bool) { return proxyAnswer(); }

}  // namespace zozure
