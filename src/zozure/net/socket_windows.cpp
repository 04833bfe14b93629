// The socket seam on Windows: Winsock, started once; sockets made not inheritable; WSAPoll (under
// wine a poll sees a waiting connection that a network event at times never reports); a UDP socket
// that sends to itself as the waker, since WSAPoll waits on sockets only.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <memory>

#include "zozure/net/socket.h"

namespace zozure {

struct SocketAccess {
  static Socket Make(SOCKET s) { return Socket(static_cast<intptr_t>(s)); }
};

namespace {

SOCKET sockOf(intptr_t h) { return static_cast<SOCKET>(h); }

int fill(sockaddr_storage& ss, const Endpoint& e) {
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
  u_short port = ss.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port;
  return Endpoint{*addr, ntohs(port)};
}

IoStatus fromWSA(int e) {
  if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAEINPROGRESS) return IoStatus::Pending;
  return (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAENETRESET) ? IoStatus::Reset : IoStatus::Failed;
}

bool nonBlocking(SOCKET s, bool on) {
  u_long value = on ? 1 : 0;
  return ioctlsocket(s, FIONBIO, &value) == 0;
}

int clampLen(size_t n) { return static_cast<int>(n > (1u << 30) ? (1u << 30) : n); }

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

// inet_pton and inet_ntop only convert; they need no WSAStartup.
std::optional<IPAddr> parseIP(std::string_view text) {
  std::string s(text);  // a text with a NUL inside is no address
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
  LookUp out;
  if (!StartSockets()) {
    out.Text = "sockets are not available";
    return out;
  }
  addrinfo hints{};
  hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    out.Text = "error " + std::to_string(rc);
    // WSATRY_AGAIN: no server answered (a time-out, or a server failure instead of an answer).
    if (rc == EAI_AGAIN)
      out.End = LookUpEnd::NoAnswer;
    else if (rc == EAI_NONAME || rc == EAI_FAIL)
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
  Socket s = OpenSocket(to.Addr.V4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (!s.Valid()) return std::nullopt;
  sockaddr_storage ss{};
  int len = fill(ss, to);
  if (::connect(sockOf(s.Native()), reinterpret_cast<const sockaddr*>(&ss), len) != 0) return std::nullopt;
  auto me = s.Local();
  if (!me) return std::nullopt;
  return me->Addr;
}

// --- the socket ---

void Socket::Close() {
  if (handle_ != kNone) ::closesocket(sockOf(handle_));
  handle_ = kNone;
}

void Socket::Reset() {
  if (handle_ == kNone) return;
  linger l{1, 0};
  ::setsockopt(sockOf(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  Close();
}

void Socket::Shutdown(bool both) { ::shutdown(sockOf(handle_), both ? SD_BOTH : SD_SEND); }

IoStatus Socket::Send(const char* data, size_t n, size_t& sent) {
  sent = 0;
  int w = ::send(sockOf(handle_), data, clampLen(n), 0);
  if (w >= 0) {
    sent = static_cast<size_t>(w);
    return IoStatus::Done;
  }
  return fromWSA(WSAGetLastError());
}

IoStatus Socket::Receive(char* buf, size_t n, size_t& got) {
  got = 0;
  int r = ::recv(sockOf(handle_), buf, clampLen(n), 0);
  if (r == 0) return IoStatus::Closed;
  if (r > 0) {
    got = static_cast<size_t>(r);
    return IoStatus::Done;
  }
  return fromWSA(WSAGetLastError());
}

IoStatus Socket::ConnectResult() {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(sockOf(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    return IoStatus::Failed;
  if (err == 0) return IoStatus::Done;
  IoStatus s = fromWSA(err);
  return s == IoStatus::Pending ? IoStatus::Failed : s;
}

bool Socket::SetBlocking(bool blocking) { return nonBlocking(sockOf(handle_), !blocking); }

void Socket::SetNoDelay() {
  BOOL one = TRUE;
  ::setsockopt(sockOf(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void Socket::SetReceiveTimeout(int ms) {
  DWORD t = static_cast<DWORD>(ms);
  ::setsockopt(sockOf(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
}

std::optional<Endpoint> Socket::Peer() const {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getpeername(sockOf(handle_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return endpointOf(ss);
}

std::optional<Endpoint> Socket::Local() const {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(sockOf(handle_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return endpointOf(ss);
}

// --- making sockets ---

Socket OpenSocket(int family, int type, int protocol) {
  if (!StartSockets()) return Socket();
  // Overlapped like socket() itself makes them, and never inherited by a child process.
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? Socket() : SocketAccess::Make(s);
}

std::optional<Socket> Listen(const Endpoint& at) {
  sockaddr_storage ss{};
  int len = fill(ss, at);
  Socket s = OpenSocket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (!s.Valid()) return std::nullopt;
  SOCKET h = sockOf(s.Native());
  // Never shares the port with another listener (Windows' SO_REUSEADDR would allow that).
  BOOL exclusive = TRUE;
  ::setsockopt(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  if (::bind(h, reinterpret_cast<const sockaddr*>(&ss), len) != 0 || ::listen(h, SOMAXCONN) != 0 ||
      !nonBlocking(h, true))
    return std::nullopt;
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
  switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNRESET:
      return IoStatus::Pending;
    case WSAEMFILE:
    case WSAENOBUFS:
      return IoStatus::Exhausted;
    default:
      return IoStatus::Failed;
  }
}

IoStatus Connect(const Endpoint& to, Socket& out) {
  sockaddr_storage ss{};
  int len = fill(ss, to);
  out = OpenSocket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (!out.Valid() || !nonBlocking(sockOf(out.Native()), true)) return IoStatus::Failed;
  if (::connect(sockOf(out.Native()), reinterpret_cast<const sockaddr*>(&ss), len) == 0) return IoStatus::Done;
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return IoStatus::Pending;
  IoStatus s = fromWSA(e);
  return s == IoStatus::Pending ? IoStatus::Failed : s;
}

// Windows has no socketpair: a connected pair over the loopback.
bool LocalPair(Socket& a, Socket& b) {
  auto listener = Listen(LoopbackV4(0));
  if (!listener) return false;
  auto at = listener->Local();
  if (!at) return false;
  Socket near;
  IoStatus c = Connect(*at, near);
  if (c != IoStatus::Done && c != IoStatus::Pending) return false;
  Socket far;
  for (int tries = 0; tries < 50 && !far.Valid(); ++tries) {
    PollItem wait[] = {PollItem(*listener, true, false)};
    if (Poll(wait, 100) < 0) return false;
    if (Accept(*listener, far) == IoStatus::Failed) return false;
  }
  if (!far.Valid()) return false;
  PollItem connected[] = {PollItem(near, false, true)};
  if (Poll(connected, 5000) <= 0 || near.ConnectResult() != IoStatus::Done) return false;
  if (!near.SetBlocking(true) || !far.SetBlocking(true)) return false;
  a = std::move(near);
  b = std::move(far);
  return true;
}

// --- waiting ---

Waker::Waker() {
  Socket s = OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (!s.Valid()) return;
  sockaddr_storage ss{};
  int len = fill(ss, LoopbackV4(0));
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
  std::vector<WSAPOLLFD> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = sockOf(items[i].Handle);
    fds[i].events = static_cast<short>((items[i].Read ? POLLRDNORM : 0) | (items[i].Write ? POLLWRNORM : 0));
  }
  int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (n < 0) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].Readable = (fds[i].revents & (POLLRDNORM | POLLHUP)) != 0;
    items[i].Writable = (fds[i].revents & POLLWRNORM) != 0;
    items[i].Broken = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
  }
  return n;
}

}  // namespace zozure
