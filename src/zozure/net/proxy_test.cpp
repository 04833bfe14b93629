#include "zozure/net/proxy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/env.h"
#include "testing/wait.h"
#include "zozure/net/proxy_settings.h"

namespace zozure {
namespace {

using Answer = std::optional<std::string>;

// A fake platform lookup: answers by the URL's host ("DIRECT" or absent: none) and records calls.
struct FakeLookup {
  // Keys are matched as the start of the URL's host, in map order, and the first match wins. A key
  // that is a prefix of another would therefore answer for both.
  std::map<std::string, std::string> byHost;
  struct Call {
    std::string url, pac;
    bool autoDetect;
  };
  // Held by pointer because fn() copies the whole struct into its closure: the copy and the
  // original then share one record, so a test can read the calls afterwards. byHost has no such
  // sharing and must be filled before fn() is called.
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();

  // The closure owns a copy of the fake, so it may outlive the object it came from.
  proxyLookup fn() const {
    auto self = *this;
    return [self](std::string_view url, std::string_view pac, bool autoDetect) -> Answer {
      {
        // The lock covers the record alone. The matching below reads the closure's own map, which
        // nothing changes, so it needs no lock.
        std::lock_guard lock(*self.mu);
        self.calls->push_back({std::string(url), std::string(pac), autoDetect});
      }
      std::string u(url);
      for (const auto& [host, answer] : self.byHost) {
        if (u.find("://" + host) != std::string::npos) {
          if (answer == "DIRECT") return std::nullopt;
          return parseProxyList(answer, "https");  // as the platform lookup does
        }
      }
      return std::nullopt;
    };
  }
};

// How a row's chooser is built: from its settings, from settings that could not be read (nullopt,
// with the environment as the fallback), or straight from environmentChooser.
enum class Source { Settings, NotRead, Env };

// The proxy rules as one table: settings with a fake lookup, manual lists, bypass lists, the
// environment chooser, and the row "proxy".
TEST(Proxy, Choosers) {
  struct Case {
    std::string name;
    Source source;
    userProxySettings settings;              // Settings
    std::map<std::string, std::string> env;  // Env and NotRead
    std::map<std::string, std::string> pac;  // the fake lookup's answers by host
    std::string url;
    Answer want;
    std::string mode, server, key;
  } cases[] = {
      // Settings: modes and rows.
      {"pac and auto both on", Source::Settings, {true, "http://wpad/p.pac", "", ""}, {}, {{"a.example", "pp:8080"}},
       "https://a.example/x", "http://pp:8080", "pac", "http://wpad", "proxyPac"},
      {"auto", Source::Settings, {true, "", "", ""}, {}, {{"a.example", "pp:8080"}}, "http://a.example/",
       "http://pp:8080", "auto", "", "proxyAuto"},
      {"pac says DIRECT, manual list used", Source::Settings, {false, "http://wpad/p.pac", "m:3128", ""}, {},
       {{"a.example", "DIRECT"}}, "https://a.example/", "http://m:3128", "pac", "http://wpad", "proxyPac"},
      {"pac lookup fails, no manual list: direct", Source::Settings, {false, "http://wpad/p.pac", "", ""}, {}, {},
       "https://a.example/", std::nullopt, "pac", "http://wpad", "proxyPac"},
      {"lookup naming p:3128 for http", Source::Settings, {true, "", "", ""}, {}, {{"a.example", "p:3128"}},
       "http://a.example/", "http://p:3128", "auto", "", "proxyAuto"},
      {"pac bypass list applies", Source::Settings, {false, "http://wpad/p.pac", "", "*.corp.lan"}, {},
       {{"a.corp.lan", "pp:1"}}, "https://a.corp.lan/", std::nullopt, "pac", "http://wpad", "proxyPac"},
      {"manual per scheme, https", Source::Settings, {false, "", "http=p1:8080;https=p2:3128", ""}, {}, {},
       "https://a.example/", "http://p2:3128", "manual", "http=p1:8080;https=p2:3128", "proxyManual"},
      {"manual per scheme, http", Source::Settings, {false, "", "http=p1:8080;https=p2:3128", ""}, {}, {},
       "http://a.example/", "http://p1:8080", "manual", "http=p1:8080;https=p2:3128", "proxyManual"},
      {"manual two plain entries: the last", Source::Settings, {false, "", "p1:8080 p2:8080", ""}, {}, {},
       "https://a.example/", "http://p2:8080", "manual", "p1:8080 p2:8080", "proxyManual"},
      {"manual key before fallback", Source::Settings, {false, "", "https=p:3128;p0:80", ""}, {}, {},
       "https://a.example/", "http://p:3128", "manual", "https=p:3128;p0:80", "proxyManual"},
      {"manual fallback for another scheme", Source::Settings, {false, "", "https=p:3128;p0:80", ""}, {}, {},
       "http://a.example/", "http://p0:80", "manual", "https=p:3128;p0:80", "proxyManual"},
      {"manual socks only: https direct", Source::Settings, {false, "", "socks=p:1080", ""}, {}, {},
       "https://a.example/", std::nullopt, "manual", "socks=p:1080", "proxyManual"},
      {"manual entry naming its scheme", Source::Settings, {false, "", "https=https://sp:443", ""}, {}, {},
       "https://a.example/", "https://sp:443", "manual", "https=https://sp:443", "proxyManual"},
      {"bypass <local>: single label direct", Source::Settings, {false, "", "p:80", "<local>"}, {}, {},
       "https://intranet/", std::nullopt, "manual", "p:80", "proxyManual"},
      {"bypass <local>: dotted name proxied", Source::Settings, {false, "", "p:80", "<local>"}, {}, {},
       "https://intranet.lan/", "http://p:80", "manual", "p:80", "proxyManual"},
      {"bypass *.corp.lan", Source::Settings, {false, "", "p:80", "*.corp.lan;10.*"}, {}, {},
       "https://a.corp.lan/", std::nullopt, "manual", "p:80", "proxyManual"},
      {"bypass 10.*", Source::Settings, {false, "", "p:80", "*.corp.lan;10.*"}, {}, {}, "https://10.0.0.5/",
       std::nullopt, "manual", "p:80", "proxyManual"},
      {"bypass *.corp.lan leaves corp.lan", Source::Settings, {false, "", "p:80", "*.corp.lan;10.*"}, {}, {},
       "https://corp.lan/", "http://p:80", "manual", "p:80", "proxyManual"},
      // Credentials in the settings: the chooser signs in with them, the info and the row show none.
      {"manual list with credentials", Source::Settings, {false, "", "https=jdupont:Az,9x@proxy.lycee.lan:3128", ""},
       {}, {}, "https://a.example/", "http://jdupont:Az,9x@proxy.lycee.lan:3128", "manual",
       "https=proxy.lycee.lan:3128", "proxyManual"},
      {"PAC URL with credentials", Source::Settings, {false, "http://jdupont:Az;9x@wpad.lycee.lan/proxy.pac", "", ""},
       {}, {{"a.example", "pp:8080"}}, "https://a.example/", "http://pp:8080", "pac", "http://wpad.lycee.lan",
       "proxyPac"},
      {"not read: HTTPS_PROXY with credentials", Source::NotRead, {}, {{"HTTPS_PROXY", "http://jd:Az;9x@env:1"}}, {},
       "https://a.example/", "http://jd:Az;9x@env:1", "manual", "https=http://env:1", "proxyManual"},
      {"nothing configured ignores HTTPS_PROXY", Source::Settings, {}, {{"HTTPS_PROXY", "http://env:1"}}, {},
       "https://a.example/", std::nullopt, "none", "", "proxyNone"},
      {"record that cannot be read: direct, no lookup, no environment", Source::Settings,
       {true, "http://wpad/p.pac", "m:3128", "", true}, {{"HTTPS_PROXY", "http://env:1"}}, {{"a.example", "pp:1"}},
       "https://a.example/", std::nullopt, "unreadable", "", "proxyUnreadable"},
      // Settings not read: the environment, mode "none".
      {"not read: HTTPS_PROXY", Source::NotRead, {}, {{"HTTPS_PROXY", "env:1"}}, {}, "https://a.example/",
       "http://env:1", "manual", "https=http://env:1", "proxyManual"},
      {"not read: nothing set", Source::NotRead, {}, {}, {}, "https://a.example/", std::nullopt, "none", "",
       "proxyNone"},
      // The environment chooser.
      {"env: capitals before lower case", Source::Env, {}, {{"HTTPS_PROXY", "up:1"}, {"https_proxy", "low:1"}}, {},
       "https://a.example/", "http://up:1", "", "", ""},
      {"env: lower case", Source::Env, {}, {{"https_proxy", "low:1"}}, {}, "https://a.example/", "http://low:1", "",
       "", ""},
      {"env: HTTP_PROXY in capitals", Source::Env, {}, {{"HTTP_PROXY", "http://hp:3128"}}, {}, "http://a.example/",
       "http://hp:3128", "", "", ""},
      {"env: http proxy not used for https", Source::Env, {}, {{"HTTP_PROXY", "hp:3128"}}, {}, "https://a.example/",
       std::nullopt, "", "", ""},
      {"env: socks5 kept", Source::Env, {}, {{"HTTPS_PROXY", "socks5://s:1080"}}, {}, "https://a.example/",
       "socks5://s:1080", "", "", ""},
      {"env: unparsable ignored", Source::Env, {}, {{"HTTPS_PROXY", "http://"}}, {}, "https://a.example/",
       std::nullopt, "", "", ""},
      {"env: loopback direct", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}}, {}, "https://127.0.0.1:8443/",
       std::nullopt, "", "", ""},
      {"env: localhost direct", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}}, {}, "https://localhost/", std::nullopt,
       "", "", ""},
      {"env: ::1 direct", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}}, {}, "https://[::1]:8443/", std::nullopt, "",
       "", ""},
      {"env: NO_PROXY *", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, {}, "https://a.example/",
       std::nullopt, "", "", ""},
      {"env: no_proxy domain and sub-domain", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "x.com, corp.lan"}},
       {}, "https://a.corp.lan/", std::nullopt, "", "", ""},
      {"env: domain itself", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "corp.lan"}}, {},
       "https://CORP.lan/", std::nullopt, "", "", ""},
      {"env: leading dot matches itself", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".corp.lan"}}, {},
       "https://corp.lan/", std::nullopt, "", "", ""},
      {"env: not a suffix of a label", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "corp.lan"}}, {},
       "https://xcorp.lan/", "http://p:1", "", "", ""},
      {"env: CIDR", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, {}, "https://10.2.3.4/",
       std::nullopt, "", "", ""},
      {"env: outside CIDR", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, {},
       "https://11.2.3.4/", "http://p:1", "", "", ""},
      {"env: IP literal", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "192.0.2.7"}}, {},
       "https://192.0.2.7/", std::nullopt, "", "", ""},
      {"env: IPv6 CIDR", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "fd00::/8"}}, {},
       "https://[fd12::1]/", std::nullopt, "", "", ""},
      {"env: port matches", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "a.example:443"}}, {},
       "https://a.example/", std::nullopt, "", "", ""},
      {"env: other port proxied", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "a.example:8443"}}, {},
       "https://a.example/", "http://p:1", "", "", ""},
      {"env: wss travels as https", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}}, {}, "wss://live.example/s",
       "http://p:1", "", "", ""},
      // Malformed exception entries are skipped; the rest of the list still applies.
      {"env: IPv6 prefix beyond int", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "::/4444444444"}}, {},
       "https://[::1:2]/", "http://p:1", "", "", ""},
      {"env: IPv4 prefix beyond int", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/99999999999"}},
       {}, "https://10.2.3.4/", "http://p:1", "", "", ""},
      {"env: prefix of many zeros", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/000000000008"}},
       {}, "https://10.2.3.4/", std::nullopt, "", "", ""},
      {"env: prefix beyond the address", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/33"}}, {},
       "https://10.2.3.4/", "http://p:1", "", "", ""},
      {"env: signed prefix", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/-8,10.0.0.0/+8"}}, {},
       "https://10.2.3.4/", "http://p:1", "", "", ""},
      {"env: empty prefix, bad ones, then a good entry", Source::Env, {},
       {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/,/8,::/99999999999999999999,[,:,a.example"}}, {},
       "https://a.example/", std::nullopt, "", "", ""},
      {"env: port beyond any port", Source::Env, {}, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "a.example:99999999999"}},
       {}, "https://a.example/", "http://p:1", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLookup fake;
    fake.byHost = c.pac;
    auto env = [&c](const char* name) -> std::string {
      auto it = c.env.find(name);
      return it == c.env.end() ? "" : it->second;
    };
    ProxyFunc chooser;
    if (c.source == Source::Env) {
      chooser = environmentChooser(env);
    } else {
      // Settings not read hand over the environment's chooser and mode (here over the fake environment).
      auto sp = c.source == Source::NotRead ? detectProxyFrom(std::nullopt, fake.fn(), environmentProxyFrom(env))
                                            : detectProxyFrom(c.settings, fake.fn());
      EXPECT_EQ(sp.Info.Mode, c.mode);
      EXPECT_EQ(sp.Info.Server, c.server);
      Verdict v = describeProxy(sp.Info.Mode, sp.Info.Server);
      EXPECT_EQ(v.Status, "ok");
      EXPECT_EQ(v.Key, c.key);
      if (c.server.empty()) {
        EXPECT_TRUE(v.Values.empty());
      } else {
        EXPECT_EQ(std::get<std::string>(v.Values.at("server")), c.server);
      }
      chooser = sp.For;
    }
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser(c.url), c.want);
    for (const auto& call : *fake.calls) {
      EXPECT_EQ(call.url, c.url);
      EXPECT_EQ(call.pac, c.settings.AutoConfigURL);
      EXPECT_EQ(call.autoDetect, c.settings.AutoDetect);
    }
  }
}

// The row of an environment proxy names the proxies the pass uses, without their credentials.
TEST(Proxy, EnvironmentRowNamesTheProxyUsed) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string mode, server;
  } cases[] = {
      {"nothing set", {}, "none", ""},
      {"both the same", {{"https_proxy", "http://10.10.0.1:3128"}, {"http_proxy", "http://10.10.0.1:3128"}}, "manual",
       "http://10.10.0.1:3128"},
      {"no scheme", {{"HTTPS_PROXY", "p:3128"}, {"HTTP_PROXY", "p:3128"}}, "manual", "http://p:3128"},
      {"credentials left out", {{"HTTPS_PROXY", "http://eleve:secret@p:3128/"}, {"HTTP_PROXY", "http://eleve:secret@p:3128"}},
       "manual", "http://p:3128"},
      {"two proxies", {{"HTTP_PROXY", "p1:8080"}, {"HTTPS_PROXY", "https://p2:3129"}}, "manual",
       "http=http://p1:8080;https=https://p2:3129"},
      {"http only", {{"http_proxy", "p1:8080"}}, "manual", "http=http://p1:8080"},
      {"IPv6 proxy", {{"HTTPS_PROXY", "http://[fd00::1]:3128"}, {"HTTP_PROXY", "http://[fd00::1]:3128"}}, "manual",
       "http://[fd00::1]:3128"},
      {"unparsable ignored", {{"HTTPS_PROXY", "http://"}}, "none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&c](const char* name) -> std::string {
      auto it = c.env.find(name);
      return it == c.env.end() ? "" : it->second;
    };
    // Differs from environmentChooser in that it gives the mode and server for the row as well as
    // the chooser.
    SystemProxy sp = environmentProxyFrom(env);
    EXPECT_EQ(sp.Info.Mode, c.mode);
    EXPECT_EQ(sp.Info.Server, c.server);
    Verdict v = describeProxy(sp.Info.Mode, sp.Info.Server);
    EXPECT_EQ(v.Key, c.mode == "manual" ? "proxyManual" : "proxyNone");
    EXPECT_EQ(v.Status, "ok");
  }
}

// Covers the four combinations of PAC URL and auto-detect as bits: a PAC URL sets 2, auto-detect
// sets 1, and both give 3. The detect flags follow auto-detect alone, so they are 3 or 0 whether
// or not a PAC URL is present.
TEST(Proxy, LookupFlags) {
  struct Case {
    std::string pac;
    bool autoDetect;
    uint32_t flags, detect;
  } cases[] = {{"", false, 0, 0}, {"http://wpad/p.pac", false, 2, 0}, {"", true, 1, 3}, {"http://wpad/p.pac", true, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pac + (c.autoDetect ? " auto" : ""));
    auto f = proxyFlags(c.pac, c.autoDetect);
    EXPECT_EQ(f.Flags, c.flags);
    EXPECT_EQ(f.AutoDetectFlags, c.detect);
  }
}

// Tests the string rules by themselves, below the choosers: picking a list entry for a scheme,
// matching a host against a bypass list, and adding a missing scheme to a proxy.
TEST(Proxy, ListsAndPatterns) {
  // Blank parts are skipped, so " ; ;p:1 ; " still yields p:1, and scheme keys compare without
  // regard to case. An entry for another scheme is no fallback: "http=p1:1" gives nothing for
  // https. Neither does "https=:80", which has a port but no host.
  struct ListCase {
    std::string list, scheme;
    Answer want;
  } lists[] = {
      {"", "https", std::nullopt},
      {"   ", "https", std::nullopt},
      {" ; ;p:1 ; ", "https", "http://p:1"},
      {"HTTPS=p:1", "https", "http://p:1"},
      {"http=p1:1", "https", std::nullopt},
      {"p\t1:2", "https", std::nullopt},  // a tab is no separator: "p\t1" is no host
      {"https=:80", "https", std::nullopt},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE("list " + c.list);
    EXPECT_EQ(parseProxyList(c.list, c.scheme), c.want);
  }
  // Case is ignored on both sides. "*" crosses dots, so "*.corp.lan" takes a.b.corp.lan, but the
  // dot is required and corp.lan itself is left out. "?" stands for exactly one character,
  // "[!a-c]" negates a set, and a backslash makes the next character literal. Commas and spaces
  // separate patterns, and a malformed pattern matches nothing instead of raising an error.
  struct BypassCase {
    std::string host, list;
    bool want;
  } bypass[] = {
      {"a.corp.lan", "*.CORP.lan", true},
      {"A.CORP.LAN", "*.corp.lan", true},
      {"a.b.corp.lan", "*.corp.lan", true},
      {"corp.lan", "*.corp.lan", false},
      {"host1", "host?", true},
      {"host12", "host?", false},
      {"hostb", "host[a-c]", true},
      {"hostd", "host[a-c]", false},
      {"hostd", "host[!a-c]", true},
      {"host*", "host\\*", true},
      {"hostx", "host\\*", false},
      {"hosta", "host[a", false},  // malformed: matches nothing
      {"x", "[", false},
      {"anything", "*", true},
      {"a.example", "x.example,a.example", true},
      {"a.example", "x.example a.example", true},
      {"a.example", "", false},
      {"nodots", "<local>", true},
      {"has.dot", "<LOCAL>", false},
  };
  for (const auto& c : bypass) {
    SCOPED_TRACE("bypass " + c.host + " / " + c.list);
    EXPECT_EQ(bypassed(c.host, c.list), c.want);
  }
  EXPECT_EQ(proxyURL("p:3128"), "http://p:3128");
  EXPECT_EQ(proxyURL("socks5://s:1080"), "socks5://s:1080");
  EXPECT_EQ(proxyURL(""), std::nullopt);
}

// One lookup per scheme and host for the whole pass, direct answers included; manual mode needs none.
TEST(Proxy, SettingsCache) {
  FakeLookup fake;
  fake.byHost = {{"a.example", "p:1"}, {"b.example", "DIRECT"}};
  auto sp = detectProxyFrom(userProxySettings{false, "http://wpad/p.pac", "", ""}, fake.fn());
  // The changing path shows that it is not part of the cache key. Seven questions in this block
  // must cost three lookups; if the direct answer for b.example were not stored, its three repeats
  // would raise the count to five.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sp.For("https://a.example/" + std::to_string(i)), "http://p:1");
    EXPECT_EQ(sp.For("https://b.example/"), std::nullopt);
  }
  EXPECT_EQ(sp.For("http://a.example/"), "http://p:1");
  EXPECT_EQ(fake.calls->size(), 3u);  // https a, https b, http a

  // A separate fake, so that an empty record proves that the manual list was used without asking.
  FakeLookup unused;
  auto manual = detectProxyFrom(userProxySettings{false, "", "p:1", ""}, unused.fn());
  EXPECT_EQ(manual.For("https://a.example/"), "http://p:1");
  EXPECT_TRUE(unused.calls->empty());
}

// The cache's lock is not held during a lookup: a second host is looked up while the first waits.
TEST(Proxy, LookupRunsOutsideTheLock) {
  std::mutex mu;
  std::condition_variable cv;
  bool firstEntered = false, secondEntered = false;
  proxyLookup lookup = [&](std::string_view url, std::string_view, bool) -> Answer {
    std::unique_lock lock(mu);
    if (url.find("slow.example") != std::string_view::npos) {
      firstEntered = true;
      cv.notify_all();
      cv.wait_for(lock, testing::HangLimit, [&] { return secondEntered; });
      return secondEntered ? Answer("http://slow:1") : std::nullopt;
    }
    secondEntered = true;
    cv.notify_all();
    return Answer("http://fast:1");
  };
  auto sp = detectProxyFrom(userProxySettings{true, "", "", ""}, lookup);
  Answer slow;
  std::jthread t([&] { slow = sp.For("https://slow.example/"); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return firstEntered; });
  }
  EXPECT_EQ(sp.For("https://fast.example/"), "http://fast:1");
  t.join();
  EXPECT_EQ(slow, "http://slow:1");
}

// A lookup that never returns until the test lets it go (a PAC script in a loop, a PAC server that
// never answers), and one that answers at once; both count their calls.
struct StuckLookup {
  // Guards the flag and all four counters; tests take it too when they read them while lane
  // threads may still be running.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // concurrent counts calls now inside the lookup, stuck ones included, and mostConcurrent keeps
  // its highest value. One stuck call beside one answering call therefore gives 2.
  int stuck = 0, answered = 0, concurrent = 0, mostConcurrent = 0;

  proxyLookup fn() {
    return [this](std::string_view url, std::string_view, bool) -> proxyAnswer {
      std::unique_lock lock(mu);
      mostConcurrent = std::max(mostConcurrent, ++concurrent);
      if (url.find("loop.example") != std::string_view::npos) {
        ++stuck;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        --concurrent;
        return Answer("http://late:1");
      }
      ++answered;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lock.lock();
      --concurrent;
      return Answer("http://p:1");
    };
  }
  void release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
};

// A lookup that does not answer within its limit is silent and goes on without its caller. The
// other lookups of its group (one pass) are silent at once then, without running, also one that was
// waiting for the lane; the stuck call no longer holds the lane: the lookups of a later pass run,
// still one at a time, and answer.
TEST(ProxyLane, StuckLookupIsAbandonedAndFreesTheLane) {
  StuckLookup fake;
  {
    proxyLane lane(3);
    const auto limit = std::chrono::milliseconds(300);
    auto pass = boundedLookup(fake.fn(), limit, lane);
    const auto began = std::chrono::steady_clock::now();
    proxyAnswer waiting;
    std::jthread behind([&] {
      {
        // Behind the stuck call: it holds the lane once it has begun.
        std::unique_lock lock(fake.mu);
        fake.cv.wait(lock, [&] { return fake.stuck == 1; });
      }
      waiting = pass("https://a.example/", "", false);
    });
    proxyAnswer a = pass("https://loop.example/", "http://pac/", false);
    EXPECT_TRUE(a.Silent);
    EXPECT_EQ(a.Proxy, std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - began, limit);
    behind.join();
    EXPECT_TRUE(waiting.Silent);
    EXPECT_TRUE(pass("https://b.example/", "", false).Silent);

    // Lookups that answer: a limit that only a hang reaches, however loaded the machine.
    auto later = boundedLookup(fake.fn(), std::chrono::seconds(60), lane);
    std::vector<proxyAnswer> got(8);
    {
      std::vector<std::jthread> tasks;
      for (size_t i = 0; i < got.size(); ++i)
        tasks.emplace_back([&, i] { got[i] = later("https://h" + std::to_string(i) + ".example/", "", true); });
    }
    for (const proxyAnswer& g : got) {
      EXPECT_FALSE(g.Silent);
      EXPECT_EQ(g.Proxy, "http://p:1");
    }
    {
      std::lock_guard lock(fake.mu);
      EXPECT_EQ(fake.stuck, 1);
      EXPECT_EQ(fake.answered, 8);  // none for a.example or b.example
      // The stuck call, and one answering call beside it at most.
      EXPECT_LE(fake.mostConcurrent, 2);
    }
    fake.release();  // the lane's end waits for its threads
  }
}

// When every thread of the lane is held by a call that never returns, a further call waits no
// longer than its own limit, silent without having run; once a thread comes free calls answer.
TEST(ProxyLane, NoThreadLeftIsSilentWithinTheLimit) {
  StuckLookup fake;
  proxyLane lane(2);
  // Short, because three calls in a row each have to run it out.
  const auto limit = std::chrono::milliseconds(100);
  // Each call gets its own boundedLookup, hence its own group. Sharing one would make the later
  // calls silent because of the first, and the lane would not be tested.
  EXPECT_TRUE(boundedLookup(fake.fn(), limit, lane)("https://loop.example/1", "", true).Silent);
  EXPECT_TRUE(boundedLookup(fake.fn(), limit, lane)("https://loop.example/2", "", true).Silent);
  EXPECT_TRUE(boundedLookup(fake.fn(), limit, lane)("https://a.example/", "", true).Silent);
  {
    std::lock_guard lock(fake.mu);
    EXPECT_EQ(fake.stuck, 2);
    EXPECT_EQ(fake.answered, 0);
  }
  fake.release();
  // The longer limit leaves the released threads time to come free before this call gives up.
  proxyAnswer later = boundedLookup(fake.fn(), std::chrono::seconds(5), lane)("https://b.example/", "", true);
  EXPECT_FALSE(later.Silent);
  EXPECT_EQ(later.Proxy, "http://p:1");
  // Declared after the lane, so it is unlocked before the lane waits for its threads, which need
  // mu to finish.
  std::lock_guard lock(fake.mu);
  EXPECT_EQ(fake.answered, 1);  // the abandoned call to a.example never ran
}

// A silent lookup counts as a failed one (the manual list, else direct), is cached, makes the
// chooser's Unanswered true and the row "proxy" say so; the script is not asked again in the pass.
TEST(Proxy, SilentLookupFallsBackAndIsReported) {
  for (const std::string manual : {"", "fallback:8080"}) {
    SCOPED_TRACE("manual list '" + manual + "'");
    int calls = 0;
    proxyLookup lookup = [&](std::string_view, std::string_view, bool) -> proxyAnswer {
      ++calls;
      return proxyAnswer(std::nullopt, true);
    };
    auto sp = detectProxyFrom(userProxySettings{false, "http://pac/p.pac", manual, ""}, lookup);
    ASSERT_TRUE(sp.Unanswered);
    EXPECT_FALSE(sp.Unanswered());
    EXPECT_EQ(describeProxy(sp).Values, (Values{{"server", std::string("http://pac")}}));
    const Answer want = manual.empty() ? Answer() : Answer("http://fallback:8080");
    EXPECT_EQ(sp.For("https://a.example/"), want);
    EXPECT_TRUE(sp.Unanswered());
    EXPECT_EQ(sp.For("https://b.example/"), want);
    EXPECT_EQ(sp.For("http://a.example/"), want);
    EXPECT_EQ(calls, 1);
    Verdict row = describeProxy(sp);
    EXPECT_EQ(row.Status, "ok");
    EXPECT_EQ(row.Key, "proxyPac");
    EXPECT_EQ(row.Values,
              (Values{{"server", std::string("http://pac")}, {"lookup", std::string("noAnswer")}}));
  }
  // Settings not read, or a mode without lookups, never go unanswered.
  auto manual = detectProxyFrom(userProxySettings{false, "", "p:1", ""}, nullptr);
  EXPECT_EQ(describeProxy(manual).Values, (Values{{"server", std::string("p:1")}}));
  EXPECT_EQ(describeProxy(SystemProxy{ProxyInfo{"none", ""}, {}, {}}).Key, "proxyNone");
}

// A script that fails (it cannot be downloaded, or it does not run) counts as a failed lookup (the
// manual list, else direct) and the row "proxy" says how it failed; a lookup that went unanswered
// says so first, whatever failed besides.
TEST(Proxy, FailedScriptFallsBackAndIsReported) {
  struct Case {
    const char* name;
    std::vector<proxyAnswer> answers;  // one per host asked, in turn
    std::string manual;
    Values extra;  // beside "server"
  };
  const proxyAnswer unanswered(std::nullopt, true);
  const Case cases[] = {
      {"download failed", {proxyAnswer::Failure("downloadFailed")}, "", {{"lookup", std::string("downloadFailed")}}},
      {"script failed, with a manual list",
       {proxyAnswer::Failure("scriptFailed")},
       "fallback:8080",
       {{"lookup", std::string("scriptFailed")}}},
      {"the first failure stands",
       {proxyAnswer::Failure("scriptFailed"), proxyAnswer::Failure("downloadFailed"), proxyAnswer()},
       "",
       {{"lookup", std::string("scriptFailed")}}},
      {"failed, then unanswered",
       {proxyAnswer::Failure("downloadFailed"), unanswered},
       "",
       {{"lookup", std::string("noAnswer")}}},
      {"answered", {proxyAnswer("http://p:1")}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t calls = 0;
    proxyLookup lookup = [&](std::string_view, std::string_view, bool) -> proxyAnswer {
      return c.answers[std::min(calls++, c.answers.size() - 1)];
    };
    auto sp = detectProxyFrom(userProxySettings{false, "http://pac/p.pac", c.manual, ""}, lookup);
    ASSERT_TRUE(sp.LookupFailure);
    EXPECT_EQ(sp.LookupFailure(), "");
    for (size_t i = 0; i < c.answers.size(); ++i) {
      const std::string url = "https://h" + std::to_string(i) + ".example/";
      std::optional<std::string> want = c.answers[i].Proxy;
      if (!want && !c.manual.empty()) want = "http://" + c.manual;
      EXPECT_EQ(sp.For(url), want) << url;
    }
    Values values{{"server", std::string("http://pac")}};
    values.insert(c.extra.begin(), c.extra.end());
    Verdict row = describeProxy(sp);
    EXPECT_EQ(row.Key, "proxyPac");
    EXPECT_EQ(row.Values, values);
  }
}

// Linux without a desktop whose settings it reads: mode "none" and the environment chooser (the
// desktops' settings: proxy_linux_test.cpp).
TEST(Proxy, DetectOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: no system proxy settings there (see the WinHTTP tests)";
#endif
  testing::UnsetEnv("XDG_CURRENT_DESKTOP");
  auto sp = DetectProxy(std::chrono::seconds(10));
  EXPECT_EQ(sp.Info.Mode, "none");
  EXPECT_EQ(sp.Info.Server, "");
  ASSERT_TRUE(sp.For);
  EXPECT_EQ(sp.For("https://127.0.0.1/"), std::nullopt);
}

}  // namespace
}  // namespace zozure
