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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "zozure/net/socket.h"

namespace zozure {

struct SocketAccess {
  static Socket Make(int fd) { return Socket(fd); }
};

namespace {

int fdOf(intptr_t h) { return static_cast<int>(h); }

// The sockaddr of an endpoint; its length.
socklen_t fill(sockaddr_storage& ss, const Endpoint& e) {
  ss = {};
  if (e.Addr.V4) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(e.Port);
    std::copy_n(e.Addr.Bytes.begin(), 4, reinterpret_cast<uint8_t*>(&a->sin_addr));
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  a->sin6_family = AF_INET6;
  a->sin6_port = htons(e.Port);
  std::copy_n(e.Addr.Bytes.begin(), 16, reinterpret_cast<uint8_t*>(&a->sin6_addr));
  return sizeof *a;
}

// The address of an IPv4 or IPv6 sockaddr; none for another family.
std::optional<IPAddr> addressOf(const sockaddr* sa) {
  IPAddr a;
  if (sa->sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
    std::copy_n(reinterpret_cast<const uint8_t*>(&in), 4, a.Bytes.begin());
    a.V4 = true;
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    std::copy_n(reinterpret_cast<const uint8_t*>(&in6), 16, a.Bytes.begin());
    return a;
  }
  return std::nullopt;
}

std::optional<Endpoint> endpointOf(const sockaddr_storage& ss) {
  auto addr = addressOf(reinterpret_cast<const sockaddr*>(&ss));
  if (!addr) return std::nullopt;
  uint16_t port = ss.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&ss)->sin_port
                                          : reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port;
  return Endpoint{*addr, ntohs(port)};
}

IoStatus fromErrno(int e) {
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) return IoStatus::Pending;
  // A reset peer shows as ECONNRESET, or EPIPE on a send (never as a signal: MSG_NOSIGNAL).
  return (e == ECONNRESET || e == EPIPE) ? IoStatus::Reset : IoStatus::Failed;
}

}  // namespace

bool StartSockets() { return true; }

SocketErrorKind socketErrorKind(long code) {
  if (code == ECONNREFUSED) return SocketErrorKind::Refused;
  if (code == ECONNRESET || code == EPIPE) return SocketErrorKind::Reset;
  return SocketErrorKind::Other;
}

std::string LastSocketError() { return std::strerror(errno); }

// --- addresses ---

std::optional<IPAddr> parseIP(std::string_view text) {
  std::string s(text);  // inet_pton reads a terminated string: a text with a NUL inside is no address
  if (s.find('\0') != std::string::npos) return std::nullopt;
  IPAddr a;
  if (inet_pton(AF_INET, s.c_str(), a.Bytes.data()) == 1) {
    a.V4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.Bytes.data()) == 1) return a;
  return std::nullopt;
}

std::string IPText(const IPAddr& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(a.V4 ? AF_INET : AF_INET6, a.Bytes.data(), text, sizeof text) == nullptr) return "";
  return text;
}

LookUp LookUpName(const std::string& name, bool ipv4Only) {
  addrinfo hints{};
  hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  LookUp out;
  if (rc != 0) {
    out.Text = gai_strerror(rc);
    // A temporary failure is the resolver's word for "no server answered": a time-out, no server
    // reachable, or a server that failed or refused instead of answering.
    if (rc == EAI_AGAIN)
      out.End = LookUpEnd::NoAnswer;
    else if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL)
      out.End = LookUpEnd::NoName;
    return out;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(res, freeaddrinfo);
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next)
    if (auto a = addressOf(ai->ai_addr)) out.Addrs.push_back(*a);
  out.End = LookUpEnd::Found;
  return out;
}

std::optional<IPAddr> SourceAddressToward(const Endpoint& to) {
  Socket s = OpenSocket(to.Addr.V4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
  if (!s.Valid()) return std::nullopt;
  sockaddr_storage ss{};
  socklen_t len = fill(ss, to);
  if (::connect(fdOf(s.Native()), reinterpret_cast<const sockaddr*>(&ss), len) != 0) return std::nullopt;
  auto me = s.Local();
  if (!me) return std::nullopt;
  return me->Addr;
}

// --- the socket ---

void Socket::Close() {
  if (handle_ != kNone) ::close(fdOf(handle_));
  handle_ = kNone;
}

void Socket::Reset() {
  if (handle_ == kNone) return;
  linger l{1, 0};
  ::setsockopt(fdOf(handle_), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

void Socket::Shutdown(bool both) { ::shutdown(fdOf(handle_), both ? SHUT_RDWR : SHUT_WR); }

IoStatus Socket::Send(const char* data, size_t n, size_t& sent) {
  sent = 0;
  for (;;) {
    ssize_t w = ::send(fdOf(handle_), data, n, MSG_NOSIGNAL);
    if (w >= 0) {
      sent = static_cast<size_t>(w);
      return IoStatus::Done;
    }
    if (errno != EINTR) return fromErrno(errno);
  }
}

IoStatus Socket::Receive(char* buf, size_t n, size_t& got) {
  got = 0;
  for (;;) {
    ssize_t r = ::recv(fdOf(handle_), buf, n, 0);
    if (r == 0) return IoStatus::Closed;
    if (r > 0) {
      got = static_cast<size_t>(r);
      return IoStatus::Done;
    }
    if (errno != EINTR) return fromErrno(errno);
  }
}

IoStatus Socket::ConnectResult() {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fdOf(handle_), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return IoStatus::Failed;
  if (err == 0) return IoStatus::Done;
  IoStatus s = fromErrno(err);
  return s == IoStatus::Pending ? IoStatus::Failed : s;
}

bool Socket::SetBlocking(bool blocking) {
  int flags = ::fcntl(fdOf(handle_), F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fdOf(handle_), F_SETFL, flags) == 0;
}

void Socket::SetNoDelay() {
  int one = 1;
  ::setsockopt(fdOf(handle_), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Socket::SetReceiveTimeout(int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fdOf(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::optional<Endpoint> Socket::Peer() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fdOf(handle_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return endpointOf(ss);
}

std::optional<Endpoint> Socket::Local() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fdOf(handle_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return endpointOf(ss);
}

// --- making sockets ---

Socket OpenSocket(int family, int type, int protocol) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? Socket() : SocketAccess::Make(fd);
}

std::optional<Socket> Listen(const Endpoint& at) {
  sockaddr_storage ss{};
  socklen_t len = fill(ss, at);
  Socket s = OpenSocket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (!s.Valid()) return std::nullopt;
  if (::bind(fdOf(s.Native()), reinterpret_cast<const sockaddr*>(&ss), len) != 0 ||
      ::listen(fdOf(s.Native()), SOMAXCONN) != 0)
    return std::nullopt;
  return s;
}

IoStatus Accept(const Socket& listener, Socket& out) {
  int fd = ::accept4(fdOf(listener.Native()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    out = SocketAccess::Make(fd);
    return IoStatus::Done;
  }
  switch (errno) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
      return IoStatus::Pending;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return IoStatus::Exhausted;
    default:
      return IoStatus::Failed;
  }
}

IoStatus Connect(const Endpoint& to, Socket& out) {
  sockaddr_storage ss{};
  socklen_t len = fill(ss, to);
  out = OpenSocket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (!out.Valid()) return IoStatus::Failed;
  if (::connect(fdOf(out.Native()), reinterpret_cast<const sockaddr*>(&ss), len) == 0) return IoStatus::Done;
  int e = errno;
  if (e == EINPROGRESS) return IoStatus::Pending;
  IoStatus s = fromErrno(e);
  return s == IoStatus::Pending ? IoStatus::Failed : s;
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
  std::vector<pollfd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = fdOf(items[i].Handle);
    fds[i].events = static_cast<short>((items[i].Read ? POLLIN : 0) | (items[i].Write ? POLLOUT : 0));
  }
  int n;
  do {
    n = ::poll(fds.data(), fds.size(), timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].Readable = (fds[i].revents & (POLLIN | POLLHUP)) != 0;
    items[i].Writable = (fds[i].revents & POLLOUT) != 0;
    items[i].Broken = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
  }
  return n;
}

}  // namespace zozure
