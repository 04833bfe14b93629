// The part of the socket seam that both systems spell alike: the BSD calls and types that Winsock
// keeps (sockaddr_in, sockaddr_in6, getaddrinfo, inet_pton, getsockname, poll's flags). Written once
// here, used by the seam's platform files only (socket_linux.cpp, socket_windows.cpp), and
// included by them after their system headers: it includes none itself, so that those two files
// stay the only ones that do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/net/socket.h"

namespace zozure::seam {

// The sockaddr of an endpoint; its length.
inline socklen_t fill(sockaddr_storage& ss, const Endpoint& e) {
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
inline std::optional<IPAddr> addressOf(const sockaddr* sa) {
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

inline std::optional<Endpoint> endpointOf(const sockaddr_storage& ss) {
  auto addr = addressOf(reinterpret_cast<const sockaddr*>(&ss));
  if (!addr) return std::nullopt;
  auto port = ss.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&ss)->sin_port
                                      : reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port;
  return Endpoint{*addr, ntohs(port)};
}

// inet_pton's reading of an IPv4 address, else an IPv6 one (it needs no start of the socket library).
inline std::optional<IPAddr> readAddress(std::string_view text) {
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

// inet_ntop's text of an address; empty when it cannot write it.
inline std::string writeAddress(const IPAddr& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(a.V4 ? AF_INET : AF_INET6, a.Bytes.data(), text, sizeof text) == nullptr) return "";
  return text;
}

// What the name look-up asks getaddrinfo for: stream sockets, of any family or IPv4 only.
inline addrinfo lookUpHints(bool ipv4Only) {
  addrinfo hints{};
  hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  return hints;
}

// The look-up that getaddrinfo's return code rc and answer res say (the answer freed): its IPv4 and
// IPv6 addresses in its order, or the failure the platform read from rc, in the system's words.
inline LookUp lookUpOf(int rc, addrinfo* res, LookUpEnd failure, std::string text) {
  LookUp out;
  if (rc != 0) {
    out.End = failure;
    out.Text = std::move(text);
    return out;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(res, freeaddrinfo);
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next)
    if (auto a = addressOf(ai->ai_addr)) out.Addrs.push_back(*a);
  out.End = LookUpEnd::Found;
  return out;
}

// The peer's (getpeername) or the local (getsockname) endpoint of s.
template <class Handle>
std::optional<Endpoint> nameOf(Handle s, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(s, sa, &len) : ::getsockname(s, sa, &len)) != 0) return std::nullopt;
  return endpointOf(ss);
}

// What the system's error numbers mean, and how to read the last one: errno and its codes on
// Linux, WSAGetLastError and the WSA codes on Windows.
template <class LastErrorFn, class StatusFn>
struct Errors {
  LastErrorFn last;
  StatusFn status;   // IoStatus of an error number
  int interrupted;   // a call cut short by a signal: made again
  int connecting;    // a non-blocking connect under way
};

// The largest piece one send or receive moves (Winsock counts in int).
inline int pieceOf(size_t n) { return static_cast<int>(n > (1u << 30) ? (1u << 30) : n); }

template <class Handle, class E>
IoStatus sendSome(Handle s, const char* data, size_t n, size_t& sent, int flags, const E& errors) {
  sent = 0;
  for (;;) {
    auto w = ::send(s, data, pieceOf(n), flags);
    if (w >= 0) {
      sent = static_cast<size_t>(w);
      return IoStatus::Done;
    }
    int e = errors.last();
    if (e != errors.interrupted) return errors.status(e);
  }
}

template <class Handle, class E>
IoStatus receiveSome(Handle s, char* buf, size_t n, size_t& got, const E& errors) {
  got = 0;
  for (;;) {
    auto r = ::recv(s, buf, pieceOf(n), 0);
    if (r == 0) return IoStatus::Closed;
    if (r > 0) {
      got = static_cast<size_t>(r);
      return IoStatus::Done;
    }
    int e = errors.last();
    if (e != errors.interrupted) return errors.status(e);
  }
}

// The outcome of a connect that was under way, from the error the socket holds (SO_ERROR).
template <class Handle, class E>
IoStatus connectResult(Handle s, const E& errors) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return IoStatus::Failed;
  if (err == 0) return IoStatus::Done;
  IoStatus st = errors.status(err);
  return st == IoStatus::Pending ? IoStatus::Failed : st;
}

// Starts connecting the non-blocking socket s to to: Done, Pending while under way, or the failure.
template <class Handle, class E>
IoStatus startConnect(Handle s, const Endpoint& to, const E& errors) {
  sockaddr_storage ss{};
  socklen_t len = fill(ss, to);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&ss), len) == 0) return IoStatus::Done;
  int e = errors.last();
  if (e == errors.connecting) return IoStatus::Pending;
  IoStatus st = errors.status(e);
  return st == IoStatus::Pending ? IoStatus::Failed : st;
}

// Binds s to at and listens there; false on failure.
template <class Handle>
bool bindAndListen(Handle s, const Endpoint& at) {
  sockaddr_storage ss{};
  socklen_t len = fill(ss, at);
  return ::bind(s, reinterpret_cast<const sockaddr*>(&ss), len) == 0 && ::listen(s, SOMAXCONN) == 0;
}

template <class Handle>
void noDelay(Handle s) {
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// No lingering on s: its close sends a reset (RST).
template <class Handle>
void lingerNone(Handle s) {
  linger l{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

// The local address s, a datagram socket of to's family, would send from towards to: a "connect"
// that sends nothing; none without a route.
template <class Handle>
std::optional<IPAddr> sourceToward(const Socket& owner, Handle s, const Endpoint& to) {
  if (!owner.Valid()) return std::nullopt;
  sockaddr_storage ss{};
  socklen_t len = fill(ss, to);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&ss), len) != 0) return std::nullopt;
  auto me = owner.Local();
  if (!me) return std::nullopt;
  return me->Addr;
}

// The poll of the seam over the system's own (poll or WSAPoll through wait, reading and writing
// asked for with in and out).
template <class PollFd, class WaitFn>
int pollWith(std::span<PollItem> items, int timeoutMs, WaitFn wait, short in, short out) {
  std::vector<PollFd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = static_cast<decltype(fds[i].fd)>(items[i].Handle);
    fds[i].events = static_cast<short>((items[i].Read ? in : 0) | (items[i].Write ? out : 0));
  }
  int n = wait(fds.data(), fds.size(), timeoutMs);
  if (n < 0) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].Readable = (fds[i].revents & (in | POLLHUP)) != 0;
    items[i].Writable = (fds[i].revents & out) != 0;
    items[i].Broken = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
  }
  return n;
}

}  // namespace zozure::seam
