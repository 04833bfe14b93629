#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "testing/sockets.h"

namespace zozure::testing {
namespace {

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    (void)WSAStartup(MAKEWORD(2, 2), &d);
  });
}

int fill(sockaddr_storage& ss, const std::string& host, uint16_t port) {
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

SOCKET sockOf(SocketHandle s) { return static_cast<SOCKET>(s); }

// Not inherited by the programs that a test starts.
SOCKET newSocket(int family) {
  return WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void noDelay(SOCKET s) {
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

int clampLen(size_t n) { return static_cast<int>(n > (1u << 30) ? (1u << 30) : n); }

}  // namespace

SocketHandle DialTCP(const std::string& host, uint16_t port) {
  startWinsock();
  sockaddr_storage ss{};
  int len = fill(ss, host, port);
  SOCKET s = newSocket(ss.ss_family);
  if (s == INVALID_SOCKET) return kNoSocket;
  if (::connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  noDelay(s);
  return static_cast<SocketHandle>(s);
}

long SendSome(SocketHandle s, const char* data, size_t n) { return ::send(sockOf(s), data, clampLen(n), 0); }

long RecvSome(SocketHandle s, char* buf, size_t n) { return ::recv(sockOf(s), buf, clampLen(n), 0); }

void CloseSocket(SocketHandle s) { ::closesocket(sockOf(s)); }

void ResetSocket(SocketHandle s) {
  linger l{1, 0};
  ::setsockopt(sockOf(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  ::closesocket(sockOf(s));
}

void ShutdownSocket(SocketHandle s) { ::shutdown(sockOf(s), SD_BOTH); }

void SetReceiveTimeout(SocketHandle s, int ms) {
  DWORD t = static_cast<DWORD>(ms);
  ::setsockopt(sockOf(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
}

int WaitReadable(SocketHandle a, SocketHandle b) {
  WSAPOLLFD fds[2] = {{sockOf(a), POLLRDNORM, 0}, {sockOf(b), POLLRDNORM, 0}};
  if (WSAPoll(fds, 2, -1) <= 0) return 0;
  return (fds[0].revents != 0 ? 1 : 0) | (fds[1].revents != 0 ? 2 : 0);
}

std::string LastSocketError() { return "Winsock error " + std::to_string(WSAGetLastError()); }

// The listening socket is non-blocking and its accepts wait on its network event together with a
// wake-up event: closing a socket does not end another thread's accept under wine.
ListenSocket::~ListenSocket() {
  Close();
  for (SocketHandle h : wake_)
    if (h != kNoSocket) CloseHandle(reinterpret_cast<HANDLE>(h));
}

void ListenSocket::Close() {
  if (fd_ != kNoSocket) ::closesocket(sockOf(fd_));
  fd_ = kNoSocket;
}

std::string ListenSocket::Open(const std::string& host) {
  startWinsock();
  sockaddr_storage ss{};
  int len = fill(ss, host, 0);
  SOCKET s = newSocket(ss.ss_family);
  if (s == INVALID_SOCKET) return LastSocketError();
  fd_ = static_cast<SocketHandle>(s);
  // Never shares the port with another listener (Windows' SO_REUSEADDR would allow that).
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s, 256) != 0) return LastSocketError();
  ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  HANDLE accept = WSACreateEvent();
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wake_[0] = reinterpret_cast<SocketHandle>(accept);
  wake_[1] = reinterpret_cast<SocketHandle>(wake);
  if (accept == WSA_INVALID_EVENT || wake == nullptr) return "no event: " + std::to_string(GetLastError());
  if (WSAEventSelect(s, accept, FD_ACCEPT) != 0) return LastSocketError();
  return "";
}

SocketHandle ListenSocket::Accept() {
  HANDLE events[2] = {reinterpret_cast<HANDLE>(wake_[1]), reinterpret_cast<HANDLE>(wake_[0])};
  for (;;) {
    if (woken_) return kNoSocket;
    SOCKET c = ::accept(sockOf(fd_), nullptr, nullptr);
    if (c != INVALID_SOCKET) {
      // An accepted socket takes over the listener's event selection: back to a plain blocking socket.
      WSAEventSelect(c, nullptr, 0);
      u_long blocking = 0;
      ::ioctlsocket(c, FIONBIO, &blocking);
      noDelay(c);
      return static_cast<SocketHandle>(c);
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) Sleep(1);
    DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, 1000, FALSE);
    if (r == WSA_WAIT_EVENT_0) return kNoSocket;
    if (r == WSA_WAIT_EVENT_0 + 1) WSAResetEvent(events[1]);
  }
}

void ListenSocket::Wake() {
  woken_ = true;
  if (wake_[1] != kNoSocket) SetEvent(reinterpret_cast<HANDLE>(wake_[1]));
}

}  // namespace zozure::testing
