// The socket seam on Linux: descriptors made close-on-exec, poll, an eventfd as the waker, and the C
// library's getaddrinfo, inet_pton and inet_ntop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zozure/net/socket.h"
#include "zozure/net/socket_system.h"

namespace zozure {

struct SocketAccess {
  static Socket Make(int fd) { return Socket(fd); }
};

namespace {

int fdOf(intptr_t h) { return static_cast<int>(h); }

IoStatus fromErrno(int e) {
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) return IoStatus::Pending;
  // A reset peer shows as ECONNRESET, or EPIPE on a send (never as a signal: MSG_NOSIGNAL).
  return (e == ECONNRESET || e == EPIPE) ? IoStatus::Reset : IoStatus::Failed;
}

int lastErrno() { return errno; }

const seam::Errors<int (*)(), IoStatus (*)(int)> kErrors{lastErrno, fromErrno, EINTR, EINPROGRESS};

}  // namespace

bool StartSockets() { return true; }

SocketErrorKind socketErrorKind(long code) {
  if (code == ECONNREFUSED) return SocketErrorKind::Refused;
  if (code == ECONNRESET || code == EPIPE) return SocketErrorKind::Reset;
  return SocketErrorKind::Other;
}

std::string LastSocketError() { return std::strerror(errno); }

// --- addresses ---

std::optional<IPAddr> parseIP(std::string_view text) { return seam::readAddress(text); }

std::string IPText(const IPAddr& a) { return seam::writeAddress(a); }

LookUp LookUpName(const std::string& name, bool ipv4Only) {
  addrinfo hints = seam::lookUpHints(ipv4Only);
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  // A temporary failure is the resolver's word for "no server answered": a time-out, no server
  // reachable, or a server that failed or refused instead of answering.
  LookUpEnd failure = rc == EAI_AGAIN                                             ? LookUpEnd::NoAnswer
                      : (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL) ? LookUpEnd::NoName
                                                                                  : LookUpEnd::Failed;
  return seam::lookUpOf(rc, res, failure, rc == 0 ? "" : gai_strerror(rc));
}

std::optional<IPAddr> SourceAddressToward(const Endpoint& to) {
  Socket s = OpenSocket(to.Addr.V4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
  return seam::sourceToward(s, fdOf(s.Native()), to);
}

// --- the socket ---

void Socket::closeHandle(intptr_t handle) { ::close(fdOf(handle)); }

void Socket::lingerNone(intptr_t handle) { seam::lingerNone(fdOf(handle)); }

void Socket::Shutdown(bool both) { ::shutdown(fdOf(handle_), both ? SHUT_RDWR : SHUT_WR); }

IoStatus Socket::Send(const char* data, size_t n, size_t& sent) {
  return seam::sendSome(fdOf(handle_), data, n, sent, MSG_NOSIGNAL, kErrors);
}

IoStatus Socket::Receive(char* buf, size_t n, size_t& got) { return seam::receiveSome(fdOf(handle_), buf, n, got, kErrors); }

IoStatus Socket::ConnectResult() { return seam::connectResult(fdOf(handle_), kErrors); }

bool Socket::SetBlocking(bool blocking) {
  int flags = ::fcntl(fdOf(handle_), F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fdOf(handle_), F_SETFL, flags) == 0;
}

void Socket::SetNoDelay() { seam::noDelay(fdOf(handle_)); }

void Socket::SetReceiveTimeout(int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fdOf(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::optional<Endpoint> Socket::Peer() const { return seam::nameOf(fdOf(handle_), true); }

std::optional<Endpoint> Socket::Local() const { return seam::nameOf(fdOf(handle_), false); }

// --- making sockets ---

Socket OpenSocket(int family, int type, int protocol) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? Socket() : SocketAccess::Make(fd);
}

std::optional<Socket> Listen(const Endpoint& at) {
  Socket s = OpenSocket(at.Addr.V4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (!s.Valid() || !seam::bindAndListen(fdOf(s.Native()), at)) return std::nullopt;
  return s;
}

IoStatus Accept(const Socket& listener, Socket& out) {
  int fd = ::accept4(fdOf(listener.Native()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    out = SocketAccess::Make(fd);
    return IoStatus::Done;
  }
  // None waiting (or one gone before it was taken), no descriptor or memory left, or a failure.
  int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED || e == EPROTO) return IoStatus::Pending;
  return (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) ? IoStatus::Exhausted : IoStatus::Failed;
}

IoStatus Connect(const Endpoint& to, Socket& out) {
  out = OpenSocket(to.Addr.V4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (!out.Valid()) return IoStatus::Failed;
  return seam::startConnect(fdOf(out.Native()), to, kErrors);
}

bool LocalPair(Socket& a, Socket& b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  a = SocketAccess::Make(fds[0]);
  b = SocketAccess::Make(fds[1]);
  return true;
}

// --- waiting ---

Waker::Waker() : read_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (read_ < 0) read_ = Socket::kNone;
}

Waker::~Waker() {
  if (read_ != Socket::kNone) ::close(fdOf(read_));
}

void Waker::Fire() {
  uint64_t one = 1;
  if (read_ != Socket::kNone) (void)!::write(fdOf(read_), &one, sizeof one);
}

void Waker::Drain() {
  uint64_t count = 0;
  if (read_ != Socket::kNone) (void)!::read(fdOf(read_), &count, sizeof count);
}

int Poll(std::span<PollItem> items, int timeoutMs) {
  auto wait = [](pollfd* fds, size_t n, int ms) {
    int r;
    do {
      r = ::poll(fds, n, ms);
    } while (r < 0 && errno == EINTR);
    return r;
  };
  return seam::pollWith<pollfd>(items, timeoutMs, wait, POLLIN, POLLOUT);
}

}  // namespace zozure
