// The socket seam on Windows: Winsock, started once; sockets made not inheritable; WSAPoll (under
// wine a poll sees a waiting connection that a network event at times never reports); a UDP socket
// that sends to itself as the waker, since WSAPoll waits on sockets only.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>


#include "zozure/net/socket.h"
#include "zozure/net/socket_system.h"

namespace zozure {

struct SocketAccess {
  static Socket Make(SOCKET s) { return Socket(static_cast<intptr_t>(s)); }
};

namespace {

SOCKET sockOf(intptr_t h) { return static_cast<SOCKET>(h); }

IoStatus fromWSA(int e) {
  if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAEINPROGRESS) return IoStatus::Pending;
  return (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAENETRESET) ? IoStatus::Reset : IoStatus::Failed;
}

int lastWSA() { return WSAGetLastError(); }

const seam::Errors<int (*)(), IoStatus (*)(int)> kErrors{lastWSA, fromWSA, WSAEINTR, WSAEWOULDBLOCK};

bool nonBlocking(SOCKET s, bool on) {
  u_long value = on ? 1 : 0;
  return ioctlsocket(s, FIONBIO, &value) == 0;
}

}  // namespace

bool StartSockets() {
  // Never undone with WSACleanup: sockets are used until the program ends.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SocketErrorKind socketErrorKind(long code) {
  if (code == WSAECONNREFUSED) return SocketErrorKind::Refused;
  if (code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAENETRESET) return SocketErrorKind::Reset;
  return SocketErrorKind::Other;
}

std::string LastSocketError() { return "socket error " + std::to_string(WSAGetLastError()); }

// --- addresses ---

std::optional<IPAddr> parseIP(std::string_view text) { return seam::readAddress(text); }

std::string IPText(const IPAddr& a) { return seam::writeAddress(a); }

LookUp LookUpName(const std::string& name, bool ipv4Only) {
  if (!StartSockets()) return seam::lookUpOf(-1, nullptr, LookUpEnd::Failed, "sockets are not available");
  addrinfo hints = seam::lookUpHints(ipv4Only);
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  // WSATRY_AGAIN: no server answered (a time-out, or a server failure instead of an answer).
  LookUpEnd failure = rc == EAI_AGAIN                          ? LookUpEnd::NoAnswer
                      : (rc == EAI_NONAME || rc == EAI_FAIL) ? LookUpEnd::NoName
                                                               : LookUpEnd::Failed;
  return seam::lookUpOf(rc, res, failure, "error " + std::to_string(rc));
}

std::optional<IPAddr> SourceAddressToward(const Endpoint& to) {
  Socket s = OpenSocket(to.Addr.V4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  return seam::sourceToward(s, sockOf(s.Native()), to);
}

// --- the socket ---

void Socket::closeHandle(intptr_t handle) { ::closesocket(sockOf(handle)); }

void Socket::lingerNone(intptr_t handle) { seam::lingerNone(sockOf(handle)); }

void Socket::Shutdown(bool both) { ::shutdown(sockOf(handle_), both ? SD_BOTH : SD_SEND); }

IoStatus Socket::Send(const char* data, size_t n, size_t& sent) {
  return seam::sendSome(sockOf(handle_), data, n, sent, 0, kErrors);
}

IoStatus Socket::Receive(char* buf, size_t n, size_t& got) { return seam::receiveSome(sockOf(handle_), buf, n, got, kErrors); }

IoStatus Socket::ConnectResult() { return seam::connectResult(sockOf(handle_), kErrors); }

bool Socket::SetBlocking(bool blocking) { return nonBlocking(sockOf(handle_), !blocking); }

void Socket::SetNoDelay() { seam::noDelay(sockOf(handle_)); }

void Socket::SetReceiveTimeout(int ms) {
  DWORD t = static_cast<DWORD>(ms);
  ::setsockopt(sockOf(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
}

std::optional<Endpoint> Socket::Peer() const { return seam::nameOf(sockOf(handle_), true); }

std::optional<Endpoint> Socket::Local() const { return seam::nameOf(sockOf(handle_), false); }

// --- making sockets ---

Socket OpenSocket(int family, int type, int protocol) {
  if (!StartSockets()) return Socket();
  // Overlapped like socket() itself makes them, and never inherited by a child process.
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? Socket() : SocketAccess::Make(s);
}

std::optional<Socket> Listen(const Endpoint& at) {
  Socket s = OpenSocket(at.Addr.V4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (!s.Valid()) return std::nullopt;
  SOCKET h = sockOf(s.Native());
  // Never shares the port with another listener (Windows' SO_REUSEADDR would allow that).
  BOOL exclusive = TRUE;
  ::setsockopt(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  if (!seam::bindAndListen(h, at) || !nonBlocking(h, true)) return std::nullopt;
  return s;
}

IoStatus Accept(const Socket& listener, Socket& out) {
  SOCKET s = ::accept(sockOf(listener.Native()), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    Socket owned = SocketAccess::Make(s);
    // No child process (the browser) may hold the connection.
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0) || !nonBlocking(s, true))
      return IoStatus::Pending;
    out = std::move(owned);
    return IoStatus::Done;
  }
  // None waiting (or one gone before it was taken), no socket or buffer left, or a failure.
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET) return IoStatus::Pending;
  return (e == WSAEMFILE || e == WSAENOBUFS) ? IoStatus::Exhausted : IoStatus::Failed;
}

IoStatus Connect(const Endpoint& to, Socket& out) {
  out = OpenSocket(to.Addr.V4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (!out.Valid() || !nonBlocking(sockOf(out.Native()), true)) return IoStatus::Failed;
  return seam::startConnect(sockOf(out.Native()), to, kErrors);
}

// Windows has no socketpair: a connected pair over the loopback.
bool LocalPair(Socket& a, Socket& b) {
  auto listener = Listen(LoopbackV4(0));
  if (!listener) return false;
  auto at = listener->Local();
  if (!at) return false;
  Socket ours;
  IoStatus c = Connect(*at, ours);
  if (c != IoStatus::Done && c != IoStatus::Pending) return false;
  Socket theirs;
  for (int tries = 0; tries < 50 && !theirs.Valid(); ++tries) {
    PollItem wait[] = {PollItem(*listener, true, false)};
    if (Poll(wait, 100) < 0) return false;
    if (Accept(*listener, theirs) == IoStatus::Failed) return false;
  }
  if (!theirs.Valid()) return false;
  PollItem connected[] = {PollItem(ours, false, true)};
  if (Poll(connected, 5000) <= 0 || ours.ConnectResult() != IoStatus::Done) return false;
  if (!ours.SetBlocking(true) || !theirs.SetBlocking(true)) return false;
  a = std::move(ours);
  b = std::move(theirs);
  return true;
}

// --- waiting ---

Waker::Waker() {
  Socket s = OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (!s.Valid()) return;
  sockaddr_storage ss{};
  int len = seam::fill(ss, LoopbackV4(0));
  if (::bind(sockOf(s.Native()), reinterpret_cast<const sockaddr*>(&ss), len) != 0 ||
      !nonBlocking(sockOf(s.Native()), true))
    return;
  read_ = s.Release();
}

Waker::~Waker() {
  if (read_ != Socket::kNone) ::closesocket(sockOf(read_));
}

void Waker::Fire() {
  if (read_ == Socket::kNone) return;
  sockaddr_storage ws{};
  int len = sizeof ws;
  if (::getsockname(sockOf(read_), reinterpret_cast<sockaddr*>(&ws), &len) == 0)
    ::sendto(sockOf(read_), "w", 1, 0, reinterpret_cast<sockaddr*>(&ws), len);
}

void Waker::Drain() {
  char buf[64];
  while (read_ != Socket::kNone && ::recv(sockOf(read_), buf, sizeof buf, 0) > 0) {
  }
}

int Poll(std::span<PollItem> items, int timeoutMs) {
  auto wait = [](WSAPOLLFD* fds, size_t n, int ms) { return ::WSAPoll(fds, static_cast<ULONG>(n), ms); };
  return seam::pollWith<WSAPOLLFD>(items, timeoutMs, wait, POLLRDNORM, POLLWRNORM);
}

}  // namespace zozure
