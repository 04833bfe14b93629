// The fetch's lookups against a name server that never answers: a network and mount namespace of
// the test's own, whose resolver settings name a silent socket on its loopback (Linux only).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "testing/tls_server.h"
#include "zozure/net/fetch.h"

namespace zozure {
namespace {

ProxyFunc always(std::string proxy) {
  return [proxy](std::string_view) -> std::optional<std::string> { return proxy; };
}

// Runs fn on a thread of its own network and mount namespaces where the only name server is a
// socket on the namespace's loopback that reads queries and never answers: every lookup hangs
// until its time limit. Nothing leaves the namespace. Returns why it could not be set up.
std::string WithSilentNameServer(const std::function<void()>& fn) {
  std::string why;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      why = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("mount private: ") + std::strerror(errno);
      return;
    }
    int up = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool lo = up >= 0 && ::ioctl(up, SIOCGIFFLAGS, &ifr) == 0 &&
              (ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP), ::ioctl(up, SIOCSIFFLAGS, &ifr) == 0);
    if (up >= 0) ::close(up);
    if (!lo) {
      why = "loopback could not be brought up";
      return;
    }
    int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (dns < 0 || ::bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      why = "no silent name server";
      if (dns >= 0) ::close(dns);
      return;
    }
    char conf[] = "/tmp/zozure-resolv-XXXXXX";
    int fd = ::mkstemp(conf);
    std::string text = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (written && ::mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0) {
      fn();
      ::umount2("/etc/resolv.conf", MNT_DETACH);
    } else {
      why = std::string("resolver settings: ") + std::strerror(errno);
    }
    ::unlink(conf);
    ::close(dns);
  });
  t.join();
  return why;
}

// A name that does not resolve within the time limit is "dns" too, not "timeout": the target's
// name, the proxy's own name, and under the caller's earlier deadline.
TEST(FetchProxy, LookupThatTimesOutIsDNS) {
  std::string why = WithSilentNameServer([] {
    struct Case {
      std::string name, proxy;
      int64_t passMs;  // 0: no deadline of the caller
    } cases[] = {
        {"target name", "", 0},
        {"proxy name", "http://proxy.school.example:3128", 0},
        {"target name, caller's deadline", "", 250},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fetchOptions o;
      o.TimeoutMs = c.passMs ? 5000 : 300;
      o.FastMs = 50;
      if (!c.proxy.empty()) o.Proxy = always(c.proxy);
      Context pass = c.passMs ? Context::Background().WithTimeout(std::chrono::milliseconds(c.passMs))
                              : Context::Background();
      Fetched f = fetch(pass, "https://app.kelva.example/", o);
      ASSERT_TRUE(f.Err);
      EXPECT_EQ(f.Status, 0);
      EXPECT_EQ(f.Kind, "dns") << f.Err->Message();
      EXPECT_LT(f.Ms, testing::HangLimitMs);
    }
    // A lookup that finished (an address) and then a silent peer stays "timeout".
    testing::Listener silent([](testing::Peer& p) { p.WaitClosed(); });
    fetchOptions o;
    o.TimeoutMs = 300;
    Fetched f = fetch(Context::Background(), "https://" + silent.Address() + "/", o);
    EXPECT_EQ(f.Kind, "timeout") << (f.Err ? f.Err->Message() : "");
    o.Proxy = always("http://" + silent.Address());
    f = fetch(Context::Background(), "https://app.kelva.example/", o);
    EXPECT_EQ(f.Kind, "timeout") << (f.Err ? f.Err->Message() : "");
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace zozure
