// The raw TCP socket on Linux: poll on the socket and an eventfd that the waker writes to.
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zozure/net/raw_socket.h"

namespace zozure {

struct TcpSocket::State {
  int fd = -1;
};

namespace {

// EINTR and EINPROGRESS map to Pending beside a full or empty buffer, which suits Send and Recv;
// the connect calls turn a Pending that no wait would resolve into Failed.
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
  // An eventfd takes writes of exactly eight bytes and adds them to its counter. Nothing here
  // reads the counter back, so it stays readable and later Waits return Woken too.
  uint64_t one = 1;
  (void)!::write(static_cast<int>(handle_), &one, sizeof one);
}

TcpSocket::TcpSocket() : state_(std::make_unique<State>()) {}

TcpSocket::~TcpSocket() {
  if (state_->fd >= 0) ::close(state_->fd);
}

IoStatus TcpSocket::connectTo(const IPAddr& addr, uint16_t port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (addr.V4) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    // The address bytes are copied in the order they are held; only the port is swapped, so 443
    // (0x01BB) is stored as the bytes 01 BB.
    std::copy_n(addr.Bytes.begin(), 4, reinterpret_cast<uint8_t*>(&a->sin_addr));
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    std::copy_n(addr.Bytes.begin(), 16, reinterpret_cast<uint8_t*>(&a->sin6_addr));
    len = sizeof *a;
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return IoStatus::Failed;
  // Stored before connecting, so that the destructor closes the descriptor even when the connect
  // fails.
  state_->fd = fd;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) == 0) return IoStatus::Done;
  IoStatus s = fromErrno(errno);
  // Only EINPROGRESS means that a connect is under way. fromErrno leaves errno untouched, so it
  // still holds connect's error here.
  return s == IoStatus::Pending && errno != EINPROGRESS ? IoStatus::Failed : s;
}

IoStatus TcpSocket::ConnectResult() {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a failure is reported once: a second call could answer
  // Done.
  if (::getsockopt(state_->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return IoStatus::Failed;
  if (err == 0) return IoStatus::Done;
  IoStatus s = fromErrno(err);
  return s == IoStatus::Pending ? IoStatus::Failed : s;
}

IoStatus TcpSocket::Send(const char* data, size_t n, size_t& sent) {
  sent = 0;
  ssize_t w = ::send(state_->fd, data, n, MSG_NOSIGNAL);
  if (w >= 0) {
    sent = static_cast<size_t>(w);
    return IoStatus::Done;
  }
  return fromErrno(errno);
}

IoStatus TcpSocket::Recv(char* buf, size_t n, size_t& got) {
  got = 0;
  ssize_t r = ::recv(state_->fd, buf, n, 0);
  // Zero bytes is read as the peer's orderly close, so n must be above zero.
  if (r == 0) return IoStatus::Closed;
  if (r > 0) {
    got = static_cast<size_t>(r);
    return IoStatus::Done;
  }
  return fromErrno(errno);
}

Readiness TcpSocket::Wait(bool write, int ms, const SocketWaker& waker) {
  pollfd fds[2] = {{state_->fd, static_cast<short>(write ? POLLOUT : POLLIN), 0},
                   {static_cast<int>(waker.handle_), POLLIN, 0}};
  int r = ::poll(fds, 2, ms);
  if (r < 0 && errno != EINTR) return Readiness::Woken;  // poll itself failed: give up as if cancelled
  // Checked before the socket, so a fired waker wins when both are ready.
  if (fds[1].revents != 0) return Readiness::Woken;
  // poll reports POLLERR and POLLHUP unasked, so a refused connect is Ready as well and
  // ConnectResult tells the outcome.
  if (r > 0 && fds[0].revents != 0) return Readiness::Ready;
  // An interrupted poll also ends here, possibly before ms have passed.
  return Readiness::TimedOut;
}

}  // namespace zozure
