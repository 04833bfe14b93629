// The program's one door to the system's sockets, for the core, the screen and the tests alike: an
// endpoint (an address and a port, as values), a move-only socket that closes what it holds, listen,
// accept, connect, send and receive answering with one status, one poll and one waker, the
// system's name look-up (addresses, never text), and the start of the socket library (Winsock on
// Windows) inside it. Every socket made here is kept from child processes: close-on-exec from the
// moment it exists on Linux, not inheritable on Windows, so that a browser, the window program or a
// web view's helper started while a pass runs never holds one of its connections open at the
// school's proxy. The system calls are in socket_linux.cpp and socket_windows.cpp only; what the
// two systems spell alike is written once in socket_system.h, which only they include.
//
// A Socket is used by one thread at a time; Waker::Fire may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/base/ipaddr.h"

namespace zozure {

// Starts the system's socket library on the first call (Winsock 2.2 on Windows; Linux needs
// nothing); later calls only repeat the first answer. True when sockets can be used. Any thread.
// Every function below that makes a socket calls it.
bool StartSockets();

// An IPv4 or IPv6 address and a TCP or UDP port.
struct Endpoint {
  IPAddr Addr;
  uint16_t Port = 0;
};

// "a.b.c.d:port", or "[v6]:port" for IPv6: the form a person reads (a message, a test).
std::string EndpointText(const Endpoint& e);
// Reads that form back: a numeric address (IPv6 in brackets, IPv4 without) and a decimal port; none
// for anything else (a name, a missing or non-numeric port, one above 65535).
std::optional<Endpoint> ParseEndpoint(std::string_view text);
// 127.0.0.1 at port.
Endpoint LoopbackV4(uint16_t port);

// The outcome of a socket call: done, to be retried after a wait (nothing to take or give now),
// or ended: the peer closed in order, reset the connection, the process has no descriptor or
// memory left for a new socket, or something else failed.
enum class IoStatus { Done, Pending, Closed, Reset, Exhausted, Failed };

// What an operating-system error number of a socket call says (curl's CURLINFO_OS_ERRNO too: errno
// values on Linux, Winsock codes on Windows).
enum class SocketErrorKind { Refused, Reset, Other };
SocketErrorKind socketErrorKind(long code);

// The owner of one system socket: closed when it goes (or on Close), handed on by moving.
class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Valid() const { return handle_ != kNone; }
  // The system's handle (a descriptor on Linux, a SOCKET on Windows), still owned here, for a
  // library that reads and writes it itself (OpenSSL's SSL_set_fd, httplib's stream).
  intptr_t Native() const { return handle_; }
  // Gives the handle up to a caller that closes it itself (curl, the tests' plain handles).
  intptr_t Release();
  // Takes back a handle that Release gave up.
  static Socket Adopt(intptr_t handle) { return Socket(handle); }
  void Close();
  // Closes with a reset (RST) rather than in order.
  void Reset();
  // Stops sending (the peer reads the end), or both directions (a blocked read or write returns).
  void Shutdown(bool both);

  // Sends up to n bytes (sent: how many): Done, Pending (the socket takes nothing now), Reset or
  // Failed. A gone peer is Reset, never a signal.
  IoStatus Send(const char* data, size_t n, size_t& sent);
  // Receives up to n bytes (got: how many): Done, Pending (nothing there yet), Closed, Reset or
  // Failed.
  IoStatus Receive(char* buf, size_t n, size_t& got);
  // After a Connect that was Pending, once a poll found the socket writable or broken: Done, Reset
  // or Failed.
  IoStatus ConnectResult();

  // Makes sends and receives wait (the tests' plain clients) or not (everything else); false when
  // the system refused.
  bool SetBlocking(bool blocking);
  // Sends small writes at once (TCP_NODELAY).
  void SetNoDelay();
  // A blocking receive that waits longer than ms fails.
  void SetReceiveTimeout(int ms);

  // The peer's and the local endpoint of a connected (or bound) socket; none when the system says none.
  std::optional<Endpoint> Peer() const;
  std::optional<Endpoint> Local() const;

  static constexpr intptr_t kNone = -1;

 private:
  friend struct SocketAccess;
  explicit Socket(intptr_t handle) : handle_(handle) {}
  // The system's close of a handle, and its setting that makes the next close a reset (no
  // lingering), defined in the platform's file.
  static void closeHandle(intptr_t handle);
  static void lingerNone(intptr_t handle);
  intptr_t handle_ = kNone;
};

// The system's words for why a socket could not be made or bound, for a caller's message
// (strerror on Linux, "socket error N" on Windows).
std::string LastSocketError();

// A TCP socket listening at (port 0: one the system picks; Local() tells it), non-blocking, that
// never shares its port with another listener. None on failure (LastSocketError says why).
std::optional<Socket> Listen(const Endpoint& at);
// Takes one waiting connection as a non-blocking socket: Done, Pending (none waiting, or one that
// went away before it was taken), Exhausted (no descriptor or memory left) or Failed.
IoStatus Accept(const Socket& listener, Socket& out);
// Starts a TCP connection to to as a non-blocking socket: Done when connected at once, Pending
// until a poll finds it writable (then ConnectResult), Reset or Failed.
IoStatus Connect(const Endpoint& to, Socket& out);
// A new socket like the system's socket(family, type, protocol), blocking, for a library that
// connects it itself (curl's open-socket hook); not Valid on failure.
Socket OpenSocket(int family, int type, int protocol);
// Two connected stream sockets, blocking, for talking to a child process; false on failure.
bool LocalPair(Socket& a, Socket& b);
// The local address the system would send from towards to (nothing is sent); none without a route.
std::optional<IPAddr> SourceAddressToward(const Endpoint& to);

// A wake-up that another thread fires: polled with the sockets, it reads as readable from the
// first Fire until Drain.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool Valid() const { return read_ != Socket::kNone; }
  // Any thread.
  void Fire();
  // Takes back every Fire so far.
  void Drain();

 private:
  friend struct PollItem;
  intptr_t read_ = Socket::kNone;  // an eventfd on Linux, a UDP socket that sends to itself on Windows
};

// One socket (or waker) waited for: readable and/or writable; the poll says what it became.
struct PollItem {
  PollItem(const Socket& s, bool read, bool write) : Handle(s.Native()), Read(read), Write(write) {}
  explicit PollItem(const Waker& w) : Handle(w.read_), Read(true) {}
  intptr_t Handle;
  bool Read = false;
  bool Write = false;
  bool Readable = false;  // something to read, or the peer's end
  bool Writable = false;
  bool Broken = false;  // an error on the socket (a failed connect, say)
  bool Ready() const { return Readable || Writable || Broken; }
};
// Waits up to timeoutMs (-1: no limit) until any of items is ready: how many are, 0 when the time
// passed, -1 when the wait itself failed.
int Poll(std::span<PollItem> items, int timeoutMs);

// How a name look-up ended: addresses found, no DNS server answered (a time-out, none reachable,
// one that failed or refused instead of answering), no such name (or no address for it), or
// another failure.
enum class LookUpEnd { Found, NoAnswer, NoName, Failed };
struct LookUp {
  LookUpEnd End = LookUpEnd::Failed;
  std::string Text;            // the system's words for a failure
  std::vector<IPAddr> Addrs;   // in the order the system gave them, repeats kept
};
// The system's look-up (getaddrinfo) of name for stream sockets: every IPv4 and IPv6 address, or
// only the IPv4 ones. Blocks for as long as the system takes.
LookUp LookUpName(const std::string& name, bool ipv4Only = false);

}  // namespace zozure
