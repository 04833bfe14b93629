// The raw TCP socket on Windows: the socket's network events (WSAEventSelect) and the waker's event
// object, waited on together. Events are kept until a call that would block uses them up, since
// Windows records a readiness once rather than reporting it on every wait.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>
#include <mutex>

#include "zozure/net/raw_socket.h"

namespace zozure {
namespace {

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    (void)WSAStartup(MAKEWORD(2, 2), &d);
  });
}

IoStatus fromWSA(int e) {
  if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAEINPROGRESS) return IoStatus::Pending;
  return (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAENETRESET) ? IoStatus::Reset : IoStatus::Failed;
}

SOCKET sockOf(intptr_t s) { return static_cast<SOCKET>(s); }
HANDLE eventOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

SocketErrorKind socketErrorKind(long code) {
  if (code == WSAECONNREFUSED) return SocketErrorKind::Refused;
  if (code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAENETRESET) return SocketErrorKind::Reset;
  return SocketErrorKind::Other;
}

SocketWaker::SocketWaker() : handle_(reinterpret_cast<intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

SocketWaker::~SocketWaker() {
  if (handle_ != 0) CloseHandle(eventOf(handle_));
}

bool SocketWaker::Valid() const { return handle_ != 0; }

void SocketWaker::Fire() { SetEvent(eventOf(handle_)); }

TcpSocket::~TcpSocket() {
  if (sock_ != -1) closesocket(sockOf(sock_));
  if (event_ != 0) WSACloseEvent(eventOf(event_));
}

IoStatus TcpSocket::Connect(const std::string& host, const std::string& port) {
  startWinsock();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) return IoStatus::Failed;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(res, freeaddrinfo);
  // Not inherited by programs this one starts.
  SOCKET s = WSASocketW(res->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return IoStatus::Failed;
  sock_ = static_cast<intptr_t>(s);
  WSAEVENT ev = WSACreateEvent();
  if (ev == WSA_INVALID_EVENT) return IoStatus::Failed;
  event_ = reinterpret_cast<intptr_t>(ev);
  // Makes the socket non-blocking too.
  if (WSAEventSelect(s, ev, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) return IoStatus::Failed;
  if (::connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen)) == 0) return IoStatus::Done;
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return IoStatus::Pending;
  IoStatus st = fromWSA(e);
  return st == IoStatus::Pending ? IoStatus::Failed : st;
}

IoStatus TcpSocket::ConnectResult() {
  if (connectError_ == 0) return IoStatus::Done;
  IoStatus st = fromWSA(connectError_);
  return st == IoStatus::Pending ? IoStatus::Failed : st;
}

IoStatus TcpSocket::Send(const char* data, size_t n, size_t& sent) {
  sent = 0;
  int w = ::send(sockOf(sock_), data, static_cast<int>(n > 1 << 30 ? 1 << 30 : n), 0);
  if (w >= 0) {
    sent = static_cast<size_t>(w);
    return IoStatus::Done;
  }
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) seen_ &= ~(FD_WRITE | FD_CONNECT);
  return fromWSA(e);
}

IoStatus TcpSocket::Recv(char* buf, size_t n, size_t& got) {
  got = 0;
  int r = ::recv(sockOf(sock_), buf, static_cast<int>(n > 1 << 30 ? 1 << 30 : n), 0);
  if (r == 0) return IoStatus::Closed;
  if (r > 0) {
    got = static_cast<size_t>(r);
    return IoStatus::Done;
  }
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) seen_ &= ~FD_READ;
  return fromWSA(e);
}

Readiness TcpSocket::Wait(bool write, int ms, const SocketWaker& waker) {
  const long wanted = (write ? (FD_WRITE | FD_CONNECT) : FD_READ) | FD_CLOSE;
  HANDLE events[2] = {eventOf(waker.handle_), eventOf(event_)};
  for (;;) {
    if (WaitForSingleObject(events[0], 0) == WAIT_OBJECT_0) return Readiness::Woken;
    if (seen_ & wanted) return Readiness::Ready;
    DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, static_cast<DWORD>(ms < 0 ? 0 : ms), FALSE);
    if (r == WSA_WAIT_TIMEOUT) return Readiness::TimedOut;
    if (r == WSA_WAIT_EVENT_0) return Readiness::Woken;
    if (r != WSA_WAIT_EVENT_0 + 1) return Readiness::Woken;  // the wait itself failed: give up as if cancelled
    WSANETWORKEVENTS ne{};
    if (WSAEnumNetworkEvents(sockOf(sock_), eventOf(event_), &ne) != 0) return Readiness::Woken;
    if (ne.lNetworkEvents & FD_CONNECT) connectError_ = ne.iErrorCode[FD_CONNECT_BIT];
    seen_ |= ne.lNetworkEvents;
    ms = 0;  // what was recorded is judged now; a further wait starts from the caller's loop
    if (!(seen_ & wanted)) return Readiness::TimedOut;
  }
}

}  // namespace zozure
