/*
 * Gives the Winsock calls the result codes the engine expects, keyed on WSAGetLastError. Sockets
 * start out blocking here and are switched by nonBlocking before they are handed out.
 * ListenLoopback starts Winsock, so the Waker constructor, which goes through it, needs no start
 * of its own; it then builds its pair with this layer's Poll and Accept.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "ui/http/http_socket.h"
#include "zozure/net/socket.h"

namespace ui::sock {
namespace {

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

bool nonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

std::string lastError() { return "socket error " + std::to_string(WSAGetLastError()); }

}  // namespace

Socket ListenLoopback(int& port, std::string& err) {
  if (!zozure::StartSockets()) {
    err = "sockets are not available";
    return kNone;
  }
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    err = lastError();
    return kNone;
  }
  // Keeps another program from binding the same port with SO_REUSEADDR and taking its connections.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, SOMAXCONN) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || !nonBlocking(s)) {
    // Read before closesocket, which may set an error of its own.
    err = lastError();
    ::closesocket(s);
    return kNone;
  }
  port = ntohs(sa.sin_port);
  return s;
}

Accepted Accept(Socket listener, Socket& out) {
  SOCKET s = ::accept(listener, nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    // No child process (the browser) may hold the page's connection.
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0) || !nonBlocking(s)) {
      ::closesocket(s);
      return Accepted::None;
    }
    out = s;
    return Accepted::Socket;
  }
  switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    // WSAECONNRESET here means that a client gave up before it was accepted; the listener itself
    // still works.
    case WSAECONNRESET:
      return Accepted::None;
    case WSAEMFILE:
    case WSAENOBUFS:
      return Accepted::OutOfFiles;
    default:
      return Accepted::Failed;
  }
}

long Receive(Socket s, char* buf, size_t size) {
  // recv takes an int length, so one call is capped at 1 MiB (1 << 20 = 1048576 bytes).
  int n = ::recv(s, buf, static_cast<int>(size > 1 << 20 ? 1 << 20 : size), 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

long SendSome(Socket s, const char* data, size_t size) {
  // Capped like recv: a 3 MiB write needs at least three calls, and ConnStream::write advances by
  // the count returned and loops.
  int n = ::send(s, data, static_cast<int>(size > 1 << 20 ? 1 << 20 : size), 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -2;
}

void Shutdown(Socket s, bool both) { ::shutdown(s, both ? SD_BOTH : SD_SEND); }
void Close(Socket s) { ::closesocket(s); }

int Poll(std::vector<Wait>& waits, int timeoutMs) {
  std::vector<WSAPOLLFD> fds(waits.size());
  for (size_t i = 0; i < waits.size(); ++i) {
    fds[i].fd = waits[i].S;
    fds[i].events = static_cast<short>((waits[i].Read ? POLLRDNORM : 0) | (waits[i].Write ? POLLWRNORM : 0));
  }
  int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (n < 0) return -1;
  for (size_t i = 0; i < waits.size(); ++i) {
    // A closed peer may show only as POLLHUP; counting it as readable lets Receive find the end.
    waits[i].Readable = (fds[i].revents & (POLLRDNORM | POLLHUP)) != 0;
    waits[i].Writable = (fds[i].revents & POLLWRNORM) != 0;
    waits[i].Broken = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
  }
  return n;
}

// Windows has no socketpair: a connected pair over the loopback.
Waker::Waker() {
  int port = 0;
  std::string err;
  // The listener exists only until both ends are connected; each early return closes what was
  // opened and leaves Ok() false.
  SOCKET l = ListenLoopback(port, err);
  if (l == INVALID_SOCKET) return;
  SOCKET w = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<u_short>(port));
  // w is still blocking here, so connect returns with the connection made; the listener's backlog
  // completes it before Accept runs. A non-blocking connect would fail with WSAEWOULDBLOCK.
  if (w == INVALID_SOCKET || ::connect(w, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (w != INVALID_SOCKET) ::closesocket(w);
    ::closesocket(l);
    return;
  }
  std::vector<Wait> wait{{l, true}};
  SOCKET r = INVALID_SOCKET;
  // The listener is non-blocking, so Accept is tried only once Poll reports the connection, within
  // 5 seconds.
  if (Poll(wait, 5000) > 0) (void)Accept(l, r);
  ::closesocket(l);
  if (r == INVALID_SOCKET) {
    ::closesocket(w);
    return;
  }
  // Wake and Drain must not block, and r already became non-blocking in Accept.
  nonBlocking(w);
  read_ = r;
  write_ = w;
}

void PeerOf(Socket s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0) addressOf(ss, ip, port);
}

void LocalOf(Socket s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0) addressOf(ss, ip, port);
}

}  // namespace ui::sock
