// The few socket operations the screen's HTTP engine needs, behind the platform layer: a
// non-blocking loopback listener, non-blocking accept, reads and writes, waits and a wake-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <httplib.h>

namespace ui::sock {

using Socket = socket_t;
inline const Socket kNone = INVALID_SOCKET;

// A listening socket on 127.0.0.1 at a port the system picks, non-blocking. kNone on failure
// (err says why).
Socket ListenLoopback(int& port, std::string& err);

enum class Accepted { Socket, None, OutOfFiles, Failed };
// Accepts one waiting connection as a non-blocking socket.
Accepted Accept(Socket listener, Socket& out);

// Bytes read (> 0), 0 at the end of the stream, -1 when nothing is there now, -2 on an error.
long Receive(Socket s, char* buf, size_t size);
// Bytes written (>= 0; 0 when the socket cannot take more now), -2 on an error.
long SendSome(Socket s, const char* data, size_t size);

// Stops both directions (the peer sees the end), or only sending.
void Shutdown(Socket s, bool both);
void Close(Socket s);

// One socket waited for: readable and/or writable; the result says what it is (or broken).
struct Wait {
  Socket S = kNone;
  bool Read = false;
  bool Write = false;
  bool Readable = false;
  bool Writable = false;
  bool Broken = false;
};
// Waits up to timeoutMs (-1: no limit) for any of them; the number ready, or -1 on an error.
int Poll(std::vector<Wait>& waits, int timeoutMs);

// A socket pair whose reading end becomes readable when Wake is called.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool Ok() const { return read_ != kNone; }
  Socket ReadEnd() const { return read_; }
  void Wake();
  void Drain();

 private:
  Socket read_ = kNone;
  Socket write_ = kNone;
};

// The peer's and the local address of a connected socket as text and port.
void PeerOf(Socket s, std::string& ip, int& port);
void LocalOf(Socket s, std::string& ip, int& port);

}  // namespace ui::sock
