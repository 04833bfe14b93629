#include "zozure/net/proxy_desktop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zozure {
namespace {

TEST(ProxyDesktop, DesktopInUse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GNOME", "gnome"},
      {"ubuntu:GNOME", "gnome"},
      {"GNOME-Classic:GNOME", "gnome"},
      {"Budgie:GNOME", "gnome"},
      {"X-Cinnamon", "gnome"},
      {"XFCE", "gnome"},
      {"KDE", "kde"},
      {"kde", "kde"},
      {"Unknown:KDE", "kde"},
      {"LXQt", ""},
      {"", ""},
      {"::", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(proxyDesktop(in), want) << in;
}

// Each GNOME record as the settings it stands for (none: no desktop setting).
TEST(ProxyDesktop, GnomeValues) {
  struct Case {
    std::string name;
    gnomeProxyValues v;
    std::optional<std::string> proxy, pac;
    bool autoDetect = false;
    std::string bypass = {};
  };
  const std::vector<std::string> ignore = {"localhost", "127.0.0.0/8", "::1", "*.corp.lan", ".school.lan"};
  const std::string bypass = "localhost;*.localhost;127.*;::1;corp.lan;*.corp.lan;school.lan;*.school.lan";
  const std::vector<Case> cases = {
      {"manual, both schemes",
       {"manual", "", ignore, "web.proxy.test", 8080, "tls.proxy.test", 3128},
       "http=web.proxy.test:8080;https=tls.proxy.test:3128",
       std::nullopt,
       false,
       bypass},
      {"manual, HTTP only: HTTPS goes through it too",
       {"manual", "", {}, "p.test", 3128, "", 0},
       "http=p.test:3128;https=p.test:3128",
       std::nullopt,
       false,
       ""},
      {"manual, HTTPS only",
       {"manual", "", {}, "", 8080, "tls.test", 443},
       "https=tls.test:443",
       std::nullopt,
       false,
       ""},
      {"manual, an IPv6 proxy",
       {"manual", "", {}, "fd00::1", 3128, "", 0},
       "http=[fd00::1]:3128;https=[fd00::1]:3128",
       std::nullopt,
       false,
       ""},
      {"manual without a host", {"manual", "", {}, "", 8080, "", 0}, std::nullopt, std::nullopt},
      {"auto with a PAC URL",
       {"auto", " http://wpad.school.lan/proxy.pac ", {}, "p.test", 3128, "", 0},
       "",
       "http://wpad.school.lan/proxy.pac",
       false,
       ""},
      {"auto without a URL: discovery", {"auto", "", {}, "", 0, "", 0}, "", "", true, ""},
      {"none", {"none", "http://x/proxy.pac", {}, "p.test", 3128, "", 0}, std::nullopt, std::nullopt},
      {"unknown mode", {"other", "", {}, "p.test", 3128, "", 0}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = gnomeProxySettings(c.v);
    ASSERT_EQ(s.has_value(), c.proxy.has_value());
    if (!s) continue;
    EXPECT_EQ(s->Source, "gnome");
    EXPECT_EQ(s->Proxy, *c.proxy);
    EXPECT_EQ(s->AutoConfigURL, c.pac.value_or(""));
    EXPECT_EQ(s->AutoDetect, c.autoDetect);
    EXPECT_EQ(s->ProxyBypass, c.bypass);
  }
}

// kioslaverc texts as KDE writes them, the user's file after the system's.
TEST(ProxyDesktop, KdeFiles) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::optional<std::string> proxy, pac;
    bool autoDetect = false;
    std::string bypass = {};
  };
  const std::string group = "[Proxy Settings]\n";
  const std::vector<Case> cases = {
      {"manual with spaces before the ports",
       {"[Other]\nProxyType=3\n\n" + group +
        "ProxyType=1\nhttpProxy=http://web.proxy.test 8080\nhttpsProxy=http://tls.proxy.test 3128\n"
        "NoProxyFor=.corp.lan,localhost,10.0.0.0/8\nReversedException=false\n"},
       "http=http://web.proxy.test:8080;https=http://tls.proxy.test:3128",
       std::nullopt,
       false,
       "corp.lan;*.corp.lan;localhost;*.localhost;10.*"},
      {"manual with colons, a marked key and a localised one",
       {group + "ProxyType[$i]=1\nhttpsProxy=tls.proxy.test:3128\nhttpsProxy[fr]=ignored:1\n"},
       "https=tls.proxy.test:3128",
       std::nullopt},
      {"reversed exceptions: the proxy serves every host",
       {group + "ProxyType=1\nhttpProxy=http://p.test 3128\nNoProxyFor=only.test\nReversedException=true\n"},
       "http=http://p.test:3128",
       std::nullopt},
      {"PAC script",
       {group + "ProxyType=2\nProxy Config Script=http://pac.school.lan/proxy.pac\n"},
       "",
       "http://pac.school.lan/proxy.pac"},
      {"PAC type without a script", {group + "ProxyType=2\n"}, std::nullopt, std::nullopt},
      {"discovery", {group + "ProxyType=3\n"}, "", "", true},
      {"the user's file wins over the system's",
       {group + "ProxyType=1\nhttpProxy=http://system.test 3128\n",
        group + "ProxyType=2\nProxy Config Script=file:///etc/p.pac\n"},
       "",
       "file:///etc/p.pac"},
      {"the system's setting stands without a user's file", {group + "ProxyType=3\n", ""}, "", "", true},
      {"no proxy", {group + "ProxyType=0\nhttpProxy=http://p.test 3128\n"}, std::nullopt, std::nullopt},
      {"the variables", {group + "ProxyType=4\nhttpProxy=http_proxy\n"}, std::nullopt, std::nullopt},
      {"manual without a proxy", {group + "ProxyType=1\n"}, std::nullopt, std::nullopt},
      {"no file", {"", ""}, std::nullopt, std::nullopt},
      {"another group only", {"[Cache]\nProxyType=1\nhttpProxy=http://p.test 3128\n"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = kdeProxySettings(c.files);
    ASSERT_EQ(s.has_value(), c.proxy.has_value());
    if (!s) continue;
    EXPECT_EQ(s->Source, "kde");
    EXPECT_EQ(s->Proxy, *c.proxy);
    EXPECT_EQ(s->AutoConfigURL, c.pac.value_or(""));
    EXPECT_EQ(s->AutoDetect, c.autoDetect);
    EXPECT_EQ(s->ProxyBypass, c.bypass);
  }
}

// A desktop's bypass list under the settings chooser's matching.
TEST(ProxyDesktop, BypassListMatches) {
  const std::string list =
      desktopBypassList({"corp.lan", "*.school.lan", "192.168.0.0/16", "10.1.2.3", "fe80::/10", "172.16.0.0/12", " "});
  EXPECT_EQ(list, "corp.lan;*.corp.lan;school.lan;*.school.lan;192.168.*;10.1.2.3");
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"corp.lan", true},   {"wiki.corp.lan", true}, {"notcorp.lan", false},
      {"school.lan", true}, {"192.168.4.1", true},   {"10.1.2.3", true},
      {"10.1.2.4", false},  {"172.16.0.1", false},   {"app.kelva.example", false},
  };
  for (const auto& [host, want] : hosts) EXPECT_EQ(bypassed(host, list), want) << host;
}

TEST(ProxyDesktop, DiscoveryAddresses) {
  EXPECT_EQ(searchDomains("# x\nnameserver 10.0.0.1\ndomain old.lan\nsearch a.b.school.example lan\n"),
            (std::vector<std::string>{"a.b.school.example", "lan"}));
  EXPECT_EQ(searchDomains("domain school.example\n"), (std::vector<std::string>{"school.example"}));
  EXPECT_EQ(searchDomains("nameserver 1.1.1.1\n"), std::vector<std::string>{});
  EXPECT_EQ(
      wpadURLs({"a.b.School.example.", "lan", "school.example"}),
      (std::vector<std::string>{"http://wpad.a.b.school.example/wpad.dat", "http://wpad.b.school.example/wpad.dat",
                                "http://wpad.school.example/wpad.dat", "http://wpad/wpad.dat"}));
  EXPECT_EQ(wpadURLs({}), std::vector<std::string>{"http://wpad/wpad.dat"});
}

TEST(ProxyDesktop, PACAnswers) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"PROXY p.test:3128", "http://p.test:3128"},
      {"  proxy p.test:3128 ; DIRECT", "http://p.test:3128"},
      {"HTTPS tls.test:443", "https://tls.test:443"},
      {"SOCKS s.test:1080", "socks5://s.test:1080"},
      {"SOCKS5 s.test:1080", "socks5://s.test:1080"},
      {"SOCKS4 s.test:1080", "socks4://s.test:1080"},
      {"DIRECT", std::nullopt},
      {"DIRECT; PROXY p.test:3128", std::nullopt},
      {"", std::nullopt},
      {"PROXY", std::nullopt},
      {"FTP p.test:21", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(pacAnswerProxy(in), want) << in;
}

}  // namespace
}  // namespace zozure
