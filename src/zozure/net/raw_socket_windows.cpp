// The raw TCP socket on Windows: the socket's network events (WSAEventSelect) and the waker's event
// object, waited on together. Events are kept until a call that would block uses them up, since
// Windows records a readiness once rather than reporting it on every wait.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>

#include "zozure/net/raw_socket.h"
#include "zozure/net/socket.h"

namespace zozure {

struct TcpSocket::State {
  SOCKET sock = INVALID_SOCKET;
  WSAEVENT event = WSA_INVALID_EVENT;  // the socket's network-event object
  long seen = 0;                       // the network events seen and not yet used up
  int connectError = 0;                // the failure a connect event reported
};

namespace {

IoStatus fromWSA(int e) {
  if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAEINPROGRESS) return IoStatus::Pending;
  return (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAENETRESET) ? IoStatus::Reset : IoStatus::Failed;
}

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

TcpSocket::TcpSocket() : state_(std::make_unique<State>()) {}

TcpSocket::~TcpSocket() {
  if (state_->sock != INVALID_SOCKET) closesocket(state_->sock);
  if (state_->event != WSA_INVALID_EVENT) WSACloseEvent(state_->event);
}

IoStatus TcpSocket::connectTo(const IPAddr& addr, uint16_t port) {
  (void)StartSockets();
  sockaddr_storage ss{};
  int len = 0;
  if (addr.V4) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    std::copy_n(addr.Bytes.begin(), 4, reinterpret_cast<uint8_t*>(&a->sin_addr));
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    std::copy_n(addr.Bytes.begin(), 16, reinterpret_cast<uint8_t*>(&a->sin6_addr));
    len = sizeof *a;
  }
  // Not inherited by programs this one starts.
  SOCKET s = WSASocketW(ss.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return IoStatus::Failed;
  state_->sock = s;
  WSAEVENT ev = WSACreateEvent();
  if (ev == WSA_INVALID_EVENT) return IoStatus::Failed;
  state_->event = ev;
  // Makes the socket non-blocking too.
  if (WSAEventSelect(s, ev, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) return IoStatus::Failed;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&ss), len) == 0) return IoStatus::Done;
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return IoStatus::Pending;
  IoStatus st = fromWSA(e);
  return st == IoStatus::Pending ? IoStatus::Failed : st;
}

IoStatus TcpSocket::ConnectResult() {
  if (state_->connectError == 0) return IoStatus::Done;
  IoStatus st = fromWSA(state_->connectError);
  return st == IoStatus::Pending ? IoStatus::Failed : st;
}

IoStatus TcpSocket::Send(const char* data, size_t n, size_t& sent) {
  sent = 0;
  int w = ::send(state_->sock, data, static_cast<int>(n > 1 << 30 ? 1 << 30 : n), 0);
  if (w >= 0) {
    sent = static_cast<size_t>(w);
    return IoStatus::Done;
  }
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) state_->seen &= ~(FD_WRITE | FD_CONNECT);
  return fromWSA(e);
}

IoStatus TcpSocket::Recv(char* buf, size_t n, size_t& got) {
  got = 0;
  int r = ::recv(state_->sock, buf, static_cast<int>(n > 1 << 30 ? 1 << 30 : n), 0);
  if (r == 0) return IoStatus::Closed;
  if (r > 0) {
    got = static_cast<size_t>(r);
    return IoStatus::Done;
  }
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) state_->seen &= ~FD_READ;
  return fromWSA(e);
}

Readiness TcpSocket::Wait(bool write, int ms, const SocketWaker& waker) {
  const long wanted = (write ? (FD_WRITE | FD_CONNECT) : FD_READ) | FD_CLOSE;
  State& st = *state_;
  HANDLE events[2] = {eventOf(waker.handle_), st.event};
  for (;;) {
    if (WaitForSingleObject(events[0], 0) == WAIT_OBJECT_0) return Readiness::Woken;
    if (st.seen & wanted) return Readiness::Ready;
    DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, static_cast<DWORD>(ms < 0 ? 0 : ms), FALSE);
    if (r == WSA_WAIT_TIMEOUT) return Readiness::TimedOut;
    if (r == WSA_WAIT_EVENT_0) return Readiness::Woken;
    if (r != WSA_WAIT_EVENT_0 + 1) return Readiness::Woken;  // the wait itself failed: give up as if cancelled
    WSANETWORKEVENTS ne{};
    if (WSAEnumNetworkEvents(st.sock, st.event, &ne) != 0) return Readiness::Woken;
    if (ne.lNetworkEvents & FD_CONNECT) st.connectError = ne.iErrorCode[FD_CONNECT_BIT];
    st.seen |= ne.lNetworkEvents;
    ms = 0;  // what was recorded is judged now; a further wait starts from the caller's loop
    if (!(st.seen & wanted)) return Readiness::TimedOut;
  }
}

}  // namespace zozure
