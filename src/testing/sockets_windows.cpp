#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "testing/sockets.h"
#include "zozure/net/socket.h"

namespace zozure::testing {
namespace {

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
  (void)StartSockets();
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

bool ReadableWithin(SocketHandle s, int ms) {
  WSAPOLLFD p{sockOf(s), POLLRDNORM, 0};
  return WSAPoll(&p, 1, ms) > 0;
}

std::string LastSocketError() { return "Winsock error " + std::to_string(WSAGetLastError()); }

// Accepts wait with WSAPoll on the listening socket and a wake-up socket (a UDP socket on loopback
// that Wake sends a byte to): closing a socket does not end another thread's accept under wine, and
// the listener's network event (WSAEventSelect) at times never fires there for a connection that
// is waiting, while a poll sees it.
ListenSocket::~ListenSocket() {
  Close();
  if (wake_[0] != kNoSocket) ::closesocket(sockOf(wake_[0]));
}

void ListenSocket::Close() {
  if (fd_ != kNoSocket) ::closesocket(sockOf(fd_));
  fd_ = kNoSocket;
}

std::string ListenSocket::Open(const std::string& host) {
  (void)StartSockets();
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
  // Non-blocking, so that an accept after the poll never waits for a connection that went away.
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return LastSocketError();
  SOCKET w = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (w == INVALID_SOCKET) return "no wake-up socket: " + LastSocketError();
  wake_[0] = static_cast<SocketHandle>(w);
  sockaddr_storage ws{};
  int wlen = fill(ws, "127.0.0.1", 0);
  if (::bind(w, reinterpret_cast<sockaddr*>(&ws), wlen) != 0) return "no wake-up socket: " + LastSocketError();
  return "";
}

SocketHandle ListenSocket::Accept() {
  for (;;) {
    if (woken_) return kNoSocket;
    WSAPOLLFD fds[2] = {{sockOf(fd_), POLLRDNORM, 0}, {sockOf(wake_[0]), POLLRDNORM, 0}};
    // A bounded wait, and woken_ read again after it: a poll that misses the wake-up ends anyway.
    if (WSAPoll(fds, 2, 200) < 0) {
      Sleep(1);
      continue;
    }
    if (fds[1].revents != 0) return kNoSocket;
    if ((fds[0].revents & POLLRDNORM) == 0) continue;
    SOCKET c = ::accept(sockOf(fd_), nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    // An accepted socket takes over the listener's mode: back to a plain blocking socket.
    u_long blocking = 0;
    ::ioctlsocket(c, FIONBIO, &blocking);
    noDelay(c);
    return static_cast<SocketHandle>(c);
  }
}

void ListenSocket::Wake() {
  woken_ = true;
  if (wake_[0] == kNoSocket) return;
  sockaddr_storage ws{};
  int len = sizeof ws;
  if (::getsockname(sockOf(wake_[0]), reinterpret_cast<sockaddr*>(&ws), &len) == 0)
    ::sendto(sockOf(wake_[0]), "w", 1, 0, reinterpret_cast<sockaddr*>(&ws), len);
}

}  // namespace zozure::testing
