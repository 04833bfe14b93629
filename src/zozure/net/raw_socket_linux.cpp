// The raw TCP socket on Linux: poll on the socket and an eventfd that the waker writes to.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "zozure/net/raw_socket.h"

namespace zozure {
namespace {

IoStatus fromErrno(int e) {
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == EINPROGRESS) return IoStatus::Pending;
  // A reset peer shows as ECONNRESET, or EPIPE on a send (never as a signal: MSG_NOSIGNAL).
  return (e == ECONNRESET || e == EPIPE) ? IoStatus::Reset : IoStatus::Failed;
}

}  // namespace

SocketErrorKind socketErrorKind(long code) {
  if (code == ECONNREFUSED) return SocketErrorKind::Refused;
  if (code == ECONNRESET || code == EPIPE) return SocketErrorKind::Reset;
  return SocketErrorKind::Other;
}

SocketWaker::SocketWaker() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWaker::~SocketWaker() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool SocketWaker::Valid() const { return handle_ >= 0; }

void SocketWaker::Fire() {
  uint64_t one = 1;
  (void)!::write(static_cast<int>(handle_), &one, sizeof one);
}

TcpSocket::~TcpSocket() {
  if (sock_ >= 0) ::close(static_cast<int>(sock_));
}

IoStatus TcpSocket::Connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) return IoStatus::Failed;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(res, freeaddrinfo);
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return IoStatus::Failed;
  sock_ = fd;
  if (::connect(fd, res->ai_addr, res->ai_addrlen) == 0) return IoStatus::Done;
  IoStatus s = fromErrno(errno);
  return s == IoStatus::Pending && errno != EINPROGRESS ? IoStatus::Failed : s;
}

IoStatus TcpSocket::ConnectResult() {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(static_cast<int>(sock_), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return IoStatus::Failed;
  if (err == 0) return IoStatus::Done;
  IoStatus s = fromErrno(err);
  return s == IoStatus::Pending ? IoStatus::Failed : s;
}

IoStatus TcpSocket::Send(const char* data, size_t n, size_t& sent) {
  sent = 0;
  ssize_t w = ::send(static_cast<int>(sock_), data, n, MSG_NOSIGNAL);
  if (w >= 0) {
    sent = static_cast<size_t>(w);
    return IoStatus::Done;
  }
  return fromErrno(errno);
}

IoStatus TcpSocket::Recv(char* buf, size_t n, size_t& got) {
  got = 0;
  ssize_t r = ::recv(static_cast<int>(sock_), buf, n, 0);
  if (r == 0) return IoStatus::Closed;
  if (r > 0) {
    got = static_cast<size_t>(r);
    return IoStatus::Done;
  }
  return fromErrno(errno);
}

Readiness TcpSocket::Wait(bool write, int ms, const SocketWaker& waker) {
  pollfd fds[2] = {{static_cast<int>(sock_), static_cast<short>(write ? POLLOUT : POLLIN), 0},
                   {static_cast<int>(waker.handle_), POLLIN, 0}};
  int r = ::poll(fds, 2, ms);
  if (r < 0 && errno != EINTR) return Readiness::Woken;  // poll itself failed: give up as if cancelled
  if (fds[1].revents != 0) return Readiness::Woken;
  if (r > 0 && fds[0].revents != 0) return Readiness::Ready;
  return Readiness::TimedOut;
}

}  // namespace zozure
