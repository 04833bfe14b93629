#include "testing/netns.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zozure::testing {

std::string InIsolatedNetwork(const std::function<void()>& fn) {
  std::string why;
  std::thread t([&] {
    // A network namespace is a property of the thread: the rest of the process stays where it is.
    if (::unshare(CLONE_NEWNET) != 0) {
      why = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
      why = std::string("loopback: ") + std::strerror(errno);
    } else {
      ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
      if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) why = std::string("loopback up: ") + std::strerror(errno);
    }
    if (s >= 0) ::close(s);
    if (why.empty()) fn();
  });
  t.join();
  return why;
}

}  // namespace zozure::testing
