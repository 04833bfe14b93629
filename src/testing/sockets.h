// Loopback sockets for the test servers, proxies and raw clients, over the program's socket seam
// (zozure/net/socket.h). A handle is the seam's Socket::Native, owned by whoever holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "zozure/net/socket.h"

namespace zozure::testing {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = Socket::kNone;

// A blocking connection to to (TCP_NODELAY set), or kNoSocket.
SocketHandle DialTCP(const Endpoint& to);
// Sends up to n bytes: how many, or a negative number on failure (a gone peer is a failure, never a
// signal).
long SendSome(SocketHandle s, const char* data, size_t n);
// Receives up to n bytes: how many, 0 at the end, or a negative number on failure.
long RecvSome(SocketHandle s, char* buf, size_t n);
void CloseSocket(SocketHandle s);
// Closes with a reset (RST) instead of an orderly close.
void ResetSocket(SocketHandle s);
// Wakes blocked reads and writes on s.
void ShutdownSocket(SocketHandle s);
// A read that waits longer than ms fails.
void SetReceiveTimeout(SocketHandle s, int ms);
// Waits until a or b has something to read (or its end): bit 1 for a, bit 2 for b; 0 on failure.
int WaitReadable(SocketHandle a, SocketHandle b);
// Whether s has something to read (or its end) within ms.
bool ReadableWithin(SocketHandle s, int ms);

// Test servers write to clients that may have gone away, also through OpenSSL (whose writes carry
// no MSG_NOSIGNAL): a failed write must be an error, not a signal. Done once as the tests start
// (sockets.cpp); one implementation per platform (sockets_linux.cpp, sockets_windows.cpp).
void keepWritesFromSignalling();

// A listening socket on host (an IPv4 or IPv6 address) port 0 whose waiting Accept another thread
// can end.
class ListenSocket {
 public:
  ListenSocket() = default;
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;
  // Empty text, or why it cannot listen.
  std::string Open(const std::string& host);
  uint16_t Port() const { return port_; }
  // The next connection (blocking, TCP_NODELAY set), or kNoSocket once Wake was called.
  SocketHandle Accept();
  // Ends a waiting Accept, and every later one.
  void Wake();
  // Stops listening: a connection attempt from now on is refused. After Wake, once no Accept runs.
  void Close();

 private:
  Socket listener_;
  Waker wake_;
  std::atomic<bool> woken_{false};
  uint16_t port_ = 0;
};

}  // namespace zozure::testing
