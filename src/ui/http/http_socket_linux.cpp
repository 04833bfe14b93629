/*
 * Implements the socket layer with POSIX calls on sockets that are non-blocking from creation, so
 * that one thread can serve many connections. Failures are folded into the few result codes the
 * HTTP engine acts on: nothing now, end of stream, or broken. Callers repeat Accept, Receive or
 * SendSome until nothing more can be done now, then go back to Poll.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ui/http/http_socket.h"

namespace ui::sock {
namespace {

// A family other than IPv4 and IPv6 leaves port as it was and ip empty.
void addressOf(const sockaddr_storage& ss, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

}  // namespace

Socket ListenLoopback(int& port, std::string& err) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = std::strerror(errno);
    return kNone;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose, so getsockname must follow bind to learn the number that is
  // returned.
  sa.sin_port = 0;
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    err = std::strerror(errno);
    ::close(fd);
    return kNone;
  }
  port = ntohs(sa.sin_port);
  return fd;
}

Accepted Accept(Socket listener, Socket& out) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    out = fd;
    return Accepted::Socket;
  }
  switch (errno) {
    // These concern a single connection or none at all, so the front simply polls again; the group
    // below makes it shed its oldest waiting connection.
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
      return Accepted::None;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return Accepted::OutOfFiles;
    default:
      return Accepted::Failed;
  }
}

long Receive(Socket s, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(s, buf, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

long SendSome(Socket s, const char* data, size_t size) {
  for (;;) {
    // Without MSG_NOSIGNAL, a write to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -2;
  }
}

void Shutdown(Socket s, bool both) { ::shutdown(s, both ? SHUT_RDWR : SHUT_WR); }
void Close(Socket s) { ::close(s); }

int Poll(std::vector<Wait>& waits, int timeoutMs) {
  std::vector<pollfd> fds(waits.size());
  for (size_t i = 0; i < waits.size(); ++i) {
    fds[i].fd = waits[i].S;
    fds[i].events = static_cast<short>((waits[i].Read ? POLLIN : 0) | (waits[i].Write ? POLLOUT : 0));
  }
  int n;
  do {
    n = ::poll(fds.data(), fds.size(), timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  for (size_t i = 0; i < waits.size(); ++i) {
    // A hang-up counts as readable so that the next Receive runs and reports the end of the
    // stream.
    waits[i].Readable = (fds[i].revents & (POLLIN | POLLHUP)) != 0;
    waits[i].Writable = (fds[i].revents & POLLOUT) != 0;
    waits[i].Broken = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
  }
  return n;
}

// On failure both ends stay kNone and Ok() is false. Non-blocking ends let Drain stop once the
// pair is empty and Wake return even when its buffer is full.
Waker::Waker() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return;
  read_ = fds[0];
  write_ = fds[1];
}

void PeerOf(Socket s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0) addressOf(ss, ip, port);
}

void LocalOf(Socket s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0) addressOf(ss, ip, port);
}

}  // namespace ui::sock
