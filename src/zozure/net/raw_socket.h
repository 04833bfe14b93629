// A non-blocking TCP client socket and a wake-up that another thread fires: what the probes that
// speak on a raw socket need (the SNI probe's handshake). One implementation per platform
// (raw_socket_linux.cpp, raw_socket_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Starts connecting to the numeric address host (never a name to look up) and port: Done when
  // connected at once, Pending until a Wait for writing is Ready (then ConnectResult), or the failure.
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
  intptr_t sock_ = -1;  // a descriptor on Linux, a SOCKET on Windows
  [[maybe_unused]] intptr_t event_ = 0;    // Windows: the socket's network-event object
  [[maybe_unused]] long seen_ = 0;         // Windows: the network events seen and not yet used up
  [[maybe_unused]] int connectError_ = 0;  // Windows: the failure a connect event reported
};

}  // namespace zozure
