// A non-blocking TCP client socket and a wake-up that another thread fires: what the probes that
// speak on a raw socket need (the SNI probe's handshake). The address is read in raw_socket.cpp;
// the system calls have one implementation per platform (raw_socket_linux.cpp, raw_socket_windows.cpp).
// Neither is safe for use by several threads at once, except SocketWaker::Fire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zozure/base/ipaddr.h"

namespace zozure {

// The outcome of a socket call: done, to be retried after a wait, or ended (the peer closed in
// order, reset the connection, or something else failed).
enum class IoStatus { Done, Pending, Closed, Reset, Failed };

enum class Readiness { Ready, Woken, TimedOut };

// What an operating-system error number of a socket call says (curl's CURLINFO_OS_ERRNO too: errno
// values on Linux, Winsock codes on Windows).
enum class SocketErrorKind { Refused, Reset, Other };
SocketErrorKind socketErrorKind(long code);

// Fired from any thread (a cancellation callback); a Wait that sees it returns Woken, now and after.
class SocketWaker {
 public:
  SocketWaker();
  ~SocketWaker();
  SocketWaker(const SocketWaker&) = delete;
  SocketWaker& operator=(const SocketWaker&) = delete;
  bool Valid() const;
  void Fire();

 private:
  friend class TcpSocket;
  intptr_t handle_;  // an eventfd on Linux, an event object on Windows
};

class TcpSocket {
 public:
  TcpSocket();
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Starts connecting to the numeric address host (never a name to look up) and the decimal port:
  // Done when connected at once, Pending until a Wait for writing is Ready (then ConnectResult), or
  // the failure (Failed for a host or port that is not numeric).
  IoStatus Connect(const std::string& host, const std::string& port);
  // After a Pending connect became ready: Done, Reset or Failed.
  IoStatus ConnectResult();
  // Sends up to n bytes (sent: how many): Done, Pending (nothing could be sent now), Reset or Failed.
  IoStatus Send(const char* data, size_t n, size_t& sent);
  // Receives up to n bytes (got: how many): Done, Pending (nothing there yet), Closed, Reset or Failed.
  IoStatus Recv(char* buf, size_t n, size_t& got);
  // Waits up to ms milliseconds until the socket is ready to write (or read), or waker fires.
  Readiness Wait(bool write, int ms, const SocketWaker& waker);

 private:
  // The platform's socket and what it keeps between calls, defined in the platform's file.
  struct State;
  // Connect once the address is read.
  IoStatus connectTo(const IPAddr& addr, uint16_t port);

  std::unique_ptr<State> state_;
};

}  // namespace zozure
