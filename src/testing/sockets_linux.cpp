/*
 * Implements the test sockets directly on Linux descriptors, passed around as plain integer
 * handles that the caller closes. Dialling and listening share one address builder, and both
 * dialled and accepted connections get Nagle's algorithm turned off. A listener is opened,
 * accepted from in a loop, woken from another thread, then closed; its wake-up pipe outlives the
 * listening descriptor and goes only with the object.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "testing/sockets.h"

namespace zozure::testing {
namespace {

// Servers write to clients that may have gone away; a failed write must be an error, not a signal.
const bool kIgnoreSigpipe = [] {
  // Process-wide, set during static initialisation, so it also covers writes that do not go
  // through SendSome and its MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

socklen_t fill(sockaddr_storage& ss, const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &a->sin_addr);
  return sizeof *a;
}

void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

SocketHandle DialTCP(const std::string& host, uint16_t port) {
  sockaddr_storage ss{};
  socklen_t len = fill(ss, host, port);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  noDelay(fd);
  return fd;
}

long SendSome(SocketHandle s, const char* data, size_t n) {
  return static_cast<long>(::send(static_cast<int>(s), data, n, MSG_NOSIGNAL));
}

long RecvSome(SocketHandle s, char* buf, size_t n) { return static_cast<long>(::recv(static_cast<int>(s), buf, n, 0)); }

void CloseSocket(SocketHandle s) { ::close(static_cast<int>(s)); }

void ResetSocket(SocketHandle s) {
  // Lingering on with a zero timeout makes close drop unsent data and send the RST.
  linger l{1, 0};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(static_cast<int>(s));
}

// The descriptor stays open, so its number cannot be reused while another thread is still blocked
// on it; CloseSocket must still follow.
void ShutdownSocket(SocketHandle s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void SetReceiveTimeout(SocketHandle s, int ms) {
  // 1500 ms becomes 1 s and 500000 µs. Zero means no time limit.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int WaitReadable(SocketHandle a, SocketHandle b) {
  pollfd fds[2] = {{static_cast<int>(a), POLLIN, 0}, {static_cast<int>(b), POLLIN, 0}};
  if (::poll(fds, 2, -1) <= 0) return 0;
  // Any event counts, hang-up and error included, so the next read reports them; both ready gives
  // 3.
  return (fds[0].revents != 0 ? 1 : 0) | (fds[1].revents != 0 ? 2 : 0);
}

bool ReadableWithin(SocketHandle s, int ms) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

std::string LastSocketError() { return std::strerror(errno); }

ListenSocket::~ListenSocket() {
  Close();
  for (SocketHandle h : {wake_[0], wake_[1]})
    if (h != kNoSocket) ::close(static_cast<int>(h));
}

void ListenSocket::Close() {
  if (fd_ != kNoSocket) ::close(static_cast<int>(fd_));
  fd_ = kNoSocket;
}

std::string ListenSocket::Open(const std::string& host) {
  sockaddr_storage ss{};
  socklen_t len = fill(ss, host, 0);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return LastSocketError();
  // Stored before the steps that can fail, so that Close or the destructor releases it after an
  // error.
  fd_ = fd;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 256) != 0) return LastSocketError();
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // A closed descriptor does not wake a thread in accept on Linux: a pipe does.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return "pipe: " + LastSocketError();
  wake_[0] = p[0];
  wake_[1] = p[1];
  return "";
}

SocketHandle ListenSocket::Accept() {
  for (;;) {
    if (woken_) return kNoSocket;
    pollfd fds[2] = {{static_cast<int>(fd_), POLLIN, 0}, {static_cast<int>(wake_[0]), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return kNoSocket;
    }
    // The byte is never read, so the pipe stays readable and later calls end too.
    if (fds[1].revents != 0) return kNoSocket;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int c = ::accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    noDelay(c);
    return c;
  }
}

void ListenSocket::Wake() {
  // Set before the write: an Accept that has already passed its check of the flag is still ended
  // by the pipe.
  woken_ = true;
  if (wake_[1] != kNoSocket) {
    char b = 1;
    (void)!::write(static_cast<int>(wake_[1]), &b, 1);
  }
}

}  // namespace zozure::testing
