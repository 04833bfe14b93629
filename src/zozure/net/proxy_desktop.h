// The Linux desktop's proxy settings as the user's proxy settings: which desktop's settings apply
// (GNOME's GSettings or KDE's kioslaverc), their values turned into userProxySettings, the WPAD
// script addresses tried by automatic discovery and the first proxy of a PAC script's answer.
// Reading the stores and running the script are proxy_linux.cpp's; everything here is text in,
// values out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/net/proxy_settings.h"

namespace zozure {

// The desktop whose settings apply, from XDG_CURRENT_DESKTOP (a colon-separated list such as
// "ubuntu:GNOME", the first known entry wins): "gnome" for GNOME and the desktops that keep their
// proxy in GNOME's settings (Unity, Budgie, Pantheon, Cinnamon, XFCE), "kde", or empty.
std::string proxyDesktop(std::string_view currentDesktop);

// org.gnome.system.proxy as GSettings gives it.
struct gnomeProxyValues {
  std::string Mode;  // "none", "manual" or "auto"
  std::string AutoconfigURL;
  std::vector<std::string> IgnoreHosts;
  std::string HTTPHost;
  int HTTPPort = 0;
  std::string HTTPSHost;
  int HTTPSPort = 0;
};

// The settings GNOME's values stand for (Source "gnome"): "auto" with a URL is the PAC script,
// "auto" without one automatic discovery, "manual" the per-scheme proxies (HTTPS going through the
// HTTP proxy when it has none of its own, as GNOME's own resolver does). None for "none", for an
// unknown mode and for "manual" without a proxy: no desktop setting, the variables apply.
std::optional<userProxySettings> gnomeProxySettings(const gnomeProxyValues& v);

// The settings of KDE's [Proxy Settings] group (Source "kde"), from the texts of the kioslaverc
// files, the system's first and the user's last (a later file's key wins). ProxyType 1 is manual
// (httpProxy, httpsProxy as "http://host:port" or "host port"), 2 the PAC script ("Proxy Config
// Script"), 3 automatic discovery; 0 (none), 4 (the variables) and anything else give none.
std::optional<userProxySettings> kdeProxySettings(const std::vector<std::string>& files);

// A desktop's list of hosts that go direct (GNOME's ignore-hosts, KDE's NoProxyFor) as a bypass
// list for bypassed(): a name matches itself and its sub-domains ("corp.lan", ".corp.lan" and
// "*.corp.lan" alike), an address itself, an IPv4 range on whole octets ("10.0.0.0/8") its
// addresses; other ranges are left out.
std::string desktopBypassList(const std::vector<std::string>& hosts);

// The resolver's search domains from the text of resolv.conf ("search", else "domain").
std::vector<std::string> searchDomains(std::string_view resolvConf);
// The WPAD script URLs that automatic discovery tries, in order: "http://wpad.DOMAIN/wpad.dat" for
// each search domain and its parents down to two labels, then "http://wpad/wpad.dat".
std::vector<std::string> wpadURLs(const std::vector<std::string>& domains);

// The proxy of a PAC answer ("PROXY p:3128; DIRECT"): its first entry as a proxy URL (PROXY and
// HTTP: "http://", HTTPS: "https://", SOCKS and SOCKS5: "socks5://", SOCKS4: "socks4://"); none
// when that entry is DIRECT or the answer names nothing usable.
std::optional<std::string> pacAnswerProxy(std::string_view answer);

}  // namespace zozure
