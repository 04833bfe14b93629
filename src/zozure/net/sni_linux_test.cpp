// The SNI probe in a process with no room left to start a thread: an address-space limit set just
// above what /proc says is in use (Linux only).
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "zozure/net/sni.h"

namespace zozure {
namespace {

constexpr const char* kService = "storage.kelva.example";
constexpr const char* kReference = "connectivitycheck.gstatic.com";

// Virtual memory of this process now, in bytes (from /proc/self/statm).
size_t addressSpaceInUse() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  int got = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return got == 1 ? pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// When no thread can be started (here: no room left for a thread's stack), the probe still runs
// both handshakes, one after the other, and classifies them.
TEST(SNI, ProbeWithoutASecondThread) {
  // A listening socket that the kernel completes connections for and nobody answers: no thread.
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(ls, 8), 0);
  ASSERT_EQ(::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Endpoint target = LoopbackV4(ntohs(a.sin_port));

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
  size_t used = addressSpaceInUse();
  ASSERT_GT(used, 0u);
  rlimit tight = before;
  tight.rlim_cur = used + 4 * 1024 * 1024;  // room for the handshakes, none for a thread's stack
  std::string cls;
  {
    // The limit is lifted on every way out, a thrown exception included.
    struct Restore {
      rlimit was;
      ~Restore() { ::setrlimit(RLIMIT_AS, &was); }
    } restore{before};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    cls = ProbeSNI(Context::Background(), target, kReference, kService, 100);
  }
  ::close(ls);
  EXPECT_EQ(cls, "ip");
}

}  // namespace
}  // namespace zozure
